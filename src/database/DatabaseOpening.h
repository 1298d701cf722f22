#pragma once
// Opening a point database in memory: its header and body read and checked
// whole, so that a damaged or foreign file gets a message that names its
// problem instead of a crash or a wrong grid later.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Failure.h"
#include "dtmgrid/Progress.h"

namespace dtm {

class PointDatabase;
struct DatabaseHeader;

struct DatabaseOpenRequest {
  std::string path;
  // A missing file is created, empty (and then is no database), as the
  // window's opening always did; otherwise it cannot be opened.
  bool createMissing = false;
  // Called once the file is read and checked, before the database is set
  // up in memory (its cell index): a caller that holds another database
  // open lets go of it here, so that the two never take the memory at once.
  std::function<void()> beforeSetUp;
};

// A file that holds no point database (empty, too short for a header, or
// a first record that counts no points): what() says which file, and why.
class NoPointDatabase : public Failure {
 public:
  explicit NoPointDatabase(const std::string& explanation) : Failure(explanation) {}
};

// What is wrong with the header of a database of `fileSize` bytes that
// counts points, in the words that follow "is damaged: "; nullopt for a
// header that a grid run can rely on. The opening on disk
// (OutOfCoreOpening.h) accepts the same headers.
std::optional<std::string> HeaderProblem(const DatabaseHeader& h, uint64_t fileSize);

// Reads and checks the database at request.path. The body is read on all
// cores as the phase "Reading the database", which may be stopped
// (Cancelled). Throws NoPointDatabase, or Failure naming the problem of a
// damaged file.
std::shared_ptr<PointDatabase> OpenPointDatabase(const DatabaseOpenRequest& request, dtmgrid::Progress& progress);

}  // namespace dtm
