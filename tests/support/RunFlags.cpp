/*
 * Gets the empty-block flags by running a real grid into a sink that stores them and ignores the
 * values; the database variant first opens the file through a scripted platform, then does the
 * same run.
 */
#include "support/RunFlags.h"
#include "interactive/OpenDatabase.h"
#include "interactive/CreateGrid.h"

#include <gtest/gtest.h>

#include "database/DatabaseOpening.h"
#include "grid/GridRun.h"
#include "interactive/ProgramState.h"
#include "support/ScriptedPlatform.h"

namespace dtm::testing {

namespace {

// Keeps the flags of a run, nothing else.
class FlagSink : public GridSink {
 public:
  std::vector<uint8_t> flags;
  void Begin(const GridShape&, int64_t, int64_t) override {}
  void Values(int64_t, std::span<const double>, std::span<const uint8_t> empty) override {
    // Reduced to 0 or 1, so that flag vectors can be compared element by element.
    for (uint8_t e : empty) flags.push_back(e != 0);
  }
  void Commit() override {}
  void Abandon() noexcept override {}
};

}  // namespace

std::vector<uint8_t> EmptyBlockFlagsOfARun(const ProgramState& state, int threads) {
  FlagSink sink;
  GridSink* sinks[] = {&sink};
  RunGrid(GridRequest{*state.Database, GridShapeOf(state), IdwMethod(2), threads}, sinks);
  return sink.flags;
}

std::vector<uint8_t> EmptyBlockFlagsOfDatabase(const std::string& db) {
  ProgramState state;
  ScriptedPlatform platform;
  state.DbPath = db;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  const Outcome opened = OpenDatabase(state, platform);
  EXPECT_TRUE(opened.ok) << opened.message;
  // The run dereferences state.Database, so it is skipped after a failed opening; EXPECT_TRUE
  // records the failure but does not leave the function.
  return opened.ok ? EmptyBlockFlagsOfARun(state) : std::vector<uint8_t>{};
}

}  // namespace dtm::testing
