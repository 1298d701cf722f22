#pragma once
// Between the public calls (include/dtmgrid) and the engine: the engine
// still reports through a Platform and an Outcome, the library through a
// Progress and exceptions of its own. Nothing here is public.
#include <string>
#include <string_view>
#include <vector>

#include "dtmgrid/Database.h"
#include "interactive/Outcome.h"
#include "dtmgrid/Error.h"
#include "dtmgrid/Grid.h"
#include "dtmgrid/Progress.h"
#include "dtmgrid/Survey.h"
#include "base/Failure.h"
#include "database/Duplicates.h"
#include "database/PointRecord.h"
#include "grid/GridSink.h"
#include "interactive/Platform.h"
#include "methods/Method.h"
#include "library/Jobs.h"

namespace dtm {
struct ProgramState;
struct DatabaseHeader;
struct PointList;
}

namespace dtm::library {

// The engine's Platform over a caller's Progress: progress and notes go
// through, messages are kept for the error they belong to, and a prompt,
// which a library call never answers, is a failure.
class ProgressPlatform : public Platform {
 public:
  explicit ProgressPlatform(dtmgrid::Progress& progress) : progress_(progress) {}
  void ShowMessage(const std::string& text) override { messages_.push_back(text); }
  std::string InputBox(const std::string& prompt, const std::string& title, int32_t leftTwips,
                       int32_t topTwips) override;
  void SetLabel(LabelId, const std::string&) override {}
  bool Progress(std::string_view phase, uint64_t done, uint64_t total) override {
    return progress_.Update(phase, done, total);
  }
  void Notice(const std::string& text) override { progress_.Notice(text); }
  void Warning(const std::string& text) override { progress_.Warning(text); }
  std::vector<std::string> TakeMessages() { return std::move(messages_); }

 private:
  dtmgrid::Progress& progress_;
  std::vector<std::string> messages_;
};

// Throws the failure of `outcome` with the messages the engine showed on the
// way, once each; the messages of a success are handed on as notices.
void Require(const Outcome& outcome, ProgressPlatform& platform);

// A job's front for a public call: the caller's Progress as the platform,
// a fresh state, failures thrown as the library's.
struct LibraryFront {
  explicit LibraryFront(dtmgrid::Progress& progress);
  ~LibraryFront();
  ProgressPlatform platform;
  std::unique_ptr<ProgramState> owned;
  ProgramState& state;
  Front front;
};

// Runs `work`, turning what the engine throws besides its failures (which
// are the library's own) into the library's.
template <typename Work>
auto Translated(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    throw dtmgrid::Failure("not enough memory for the work");
  }
}

inline dtmgrid::Point PublicPoint(const PointRecord& r) { return {r.Id, r.X, r.Y, r.Z}; }
inline PointRecord EngineRecord(const dtmgrid::Point& p) {
  PointRecord r;
  r.Id = p.id, r.X = p.x, r.Y = p.y, r.Z = p.z;
  return r;
}
dtmgrid::Duplicates PublicDuplicates(const Duplicates& duplicates);
dtmgrid::DatabaseFigures FiguresOf(const ProgramState& state);
dtmgrid::DatabaseFigures FiguresOf(const DatabaseHeader& header);
// The shape of a database's grid with the spacings every grid run uses;
// Failure for a grid of fewer than 2 rows or columns or without extent.
GridShape ShapeOf(const DatabaseHeader& header);
dtmgrid::GridShape PublicShape(const GridShape& shape);
GridShape EngineShape(const dtmgrid::GridShape& shape);

// The public sinks as the engine's, and back: a sink made by the library
// (the DTM text, a raster) is handed to the engine as it is.
class EngineSink : public dtmgrid::GridSink {
 public:
  virtual dtm::GridSink& Engine() = 0;
};
// An engine's writer (the DTM text, a raster) as a public sink: a grid run
// gets the writer itself; a caller that drives the sink by hand goes
// through the forwarding below.
template <typename Writer>
class EngineSinkOf : public EngineSink {
 public:
  template <typename... Args>
  explicit EngineSinkOf(Args&&... args) : writer_(std::forward<Args>(args)...) {}
  dtm::GridSink& Engine() override { return writer_; }
  void Begin(const dtmgrid::GridShape& grid, int64_t firstNode, int64_t lastNode) override {
    writer_.Begin(EngineShape(grid), firstNode, lastNode);
  }
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) override {
    writer_.Values(firstNode, values, emptyBlock);
  }
  void Prepare() override { writer_.Prepare(); }
  void Commit() override { writer_.Commit(); }
  void Abandon() noexcept override { writer_.Abandon(); }

 private:
  Writer writer_;
};
class PublicSinkAdapter : public dtm::GridSink {
 public:
  explicit PublicSinkAdapter(dtmgrid::GridSink& sink) : sink_(sink) {}
  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override {
    sink_.Begin(PublicShape(grid), firstNode, lastNode);
  }
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) override {
    sink_.Values(firstNode, values, emptyBlock);
  }
  void Prepare() override { sink_.Prepare(); }
  void Commit() override { sink_.Commit(); }
  void Abandon() noexcept override { sink_.Abandon(); }

 private:
  dtmgrid::GridSink& sink_;
};
// Owns the adapters for `sinks` and gives the engine's view of them.
class EngineSinks {
 public:
  explicit EngineSinks(std::span<dtmgrid::GridSink* const> sinks);
  std::span<dtm::GridSink* const> Span() const { return engine_; }

 private:
  std::vector<std::unique_ptr<PublicSinkAdapter>> adapters_;
  std::vector<dtm::GridSink*> engine_;
};

// Throws Failure unless `path` names a readable file (not a folder);
// `what` names it in the message ("coordinate file", "database"). A FIFO is
// only checked for access, never opened.
void RequireReadableInput(const std::string& path, const std::string& what);

// Checks a cell size, an exponent and a block as the command line checks
// its options; UsageError otherwise.
void CheckCellSize(const dtmgrid::CellSize& cell);
void CheckGridRequest(const dtmgrid::GridRequest& request);
// The engine's method of a request (UsageError for an unknown name).
Method MethodOf(const dtmgrid::GridRequest& request);

}  // namespace dtm::library

namespace dtmgrid {
struct Database::Impl {
  std::shared_ptr<dtm::PointDatabase> database;
  DatabaseFigures figures;
  dtm::GridShape shape;
  std::string path;
};
}  // namespace dtmgrid
