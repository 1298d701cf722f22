#pragma once
// What a grid run over an open database says of each node: whether its
// 4 x 4 block held no point. The flags other ways of finding empty blocks
// are checked against.
#include <cstdint>
#include <string>
#include <vector>

namespace dtm {
struct ProgramState;
}

namespace dtm::testing {

// The empty-block flags, in node order, of a grid run (exponent 2) over the
// database open in `state`, on `threads` threads.
std::vector<uint8_t> EmptyBlockFlagsOfARun(const ProgramState& state, int threads = 1);

// The same for the database file `db`, opened here (a failed opening fails
// the test and gives no flags).
std::vector<uint8_t> EmptyBlockFlagsOfDatabase(const std::string& db);

}  // namespace dtm::testing
