#include "cli/BandedOutputs.h"
#include "interactive/Outcome.h"
#include "interactive/OpenDatabase.h"
#include "interactive/CreateGrid.h"

#include <sys/stat.h>

#include <memory>
#include <new>
#include <vector>

#include "cli/TerminalPlatform.h"
#include "database/GridSizeGuard.h"
#include "database/OutOfCore.h"
#include "database/RecordFile.h"
#include "grid/BandedGrid.h"
#include "formats/DtmFile.h"
#include "interactive/NodeView.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace dtm {

std::optional<DatabaseOnDisk> OpenWithinBudget(CliContext& context, const std::string& db, uint64_t budget,
                                               bool whole, bool justBuilt) {
  RequireReadableFile(db, "database");
  if (!whole) {
    // The header's point count tells whether the body fits; a file that
    // has none to tell is left to the opening in memory, and so is
    // anything but a regular file (opening a pipe would wait for a writer).
    PointRecord first;
    bool large = false;
    struct stat st;
    if (::stat(db.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      try {
        const RecordFile file = RecordFile::Open(db, RecordFile::Mode::ReadOnly);
        large = file.ReadRecord(1, first) && first.Id > 0 &&
                !GridFitsInMemory(static_cast<uint64_t>(first.Id), budget);
      } catch (const Failure&) {
        large = false;
      }
    }
    if (large) {
      ProgramState& state = ChooseDatabase(context, db);
      std::optional<DatabaseOnDisk> onDisk;
      try {
        // A body this run has just written in cell order needs no reading
        // to be trusted: the grid run reads it band by band anyway.
        onDisk = justBuilt ? OpenDatabaseHeaderOnly(state, context.platform)
                           : OpenDatabaseOnDisk(state, context.platform);
      } catch (const Cancelled& c) {
        context.platform.EndProgress();
        Require(Outcome::Stopped(c), context);
      }
      context.platform.EndProgress();
      if (onDisk) return onDisk;
      // Damaged, and the opening in memory names the damage; or only out
      // of cell order (not written by a build), which it opens.
      OpenExistingDatabase(context, db);
      context.platform.Notice("the database " + db + " is not in cell order, which a grid run in bands needs; "
                              "it was opened whole, beyond --memory");
      return std::nullopt;
    }
  }
  OpenExistingDatabase(context, db);
  return std::nullopt;
}

DatabaseOnDisk OpenDatabaseForBand(CliContext& context, const std::string& db) {
  ProgramState& state = ChooseDatabase(context, db);
  if (std::optional<DatabaseOnDisk> onDisk = OpenDatabaseHeaderOnly(state, context.platform)) return std::move(*onDisk);
  OpenExistingDatabase(context, db);
  throw Failure("the database " + db + " cannot be read band by band: it is not a regular file");
}

namespace {

// The grid run of RunGridInto (CreateGrid's outcome and messages) over a
// database on disk, band by band.
GridFigures RunGridInBands(CliContext& context, const std::string& dtm, const GridChoice& grid,
                           std::span<GridSink* const> moreSinks, const DatabaseOnDisk& database, uint64_t budget) {
  ProgramState& state = context.state;
  TerminalPlatform& platform = context.platform;
  if (!dtm.empty()) {
    RequireDistinctFiles(state.DbPath, "database", dtm, "DTM file");
    if (!state.AsciiPath.empty()) RequireDistinctFiles(state.AsciiPath, "coordinate file", dtm, "DTM file");
    state.DtmPath = dtm;
    state.Flags.Raise(ReadyFlags::kDtmChosen);
  }
  const bool writeText = !dtm.empty();
  const std::string unchanged = writeText ? "the DTM file " + state.DtmPath + " is" : "the outputs are";
  GridFigures figures;
  Outcome outcome;
  try {
    // The DTM text must never take the place of the database it comes from.
    if (writeText && SameFile(state.DtmPath, state.DbPath))
      throw Failure("the DTM file " + state.DtmPath + " is the open database; choose another DTM file");
    // A grid nobody can mean is refused before its file is made.
    if (state.Nr >= 2 && state.Nc >= 2) CheckGridSize(state.Nr, state.Nc, state.PointCount, context.maxNodes);
    std::unique_ptr<DtmWriter> writer;
    if (writeText) writer = std::make_unique<DtmWriter>(state.DtmPath);
    // The DTM text last, as the run over the whole database commits it.
    std::vector<GridSink*> sinks(moreSinks.begin(), moreSinks.end());
    if (writer) sinks.push_back(writer.get());
    if (sinks.empty()) throw Failure("a grid run was given no output to write");
    ShowGridSize(state, platform);
    const GridShape shape = GridShapeOf(state);
    state.Dx = shape.Dx;
    state.Dy = shape.Dy;
    const GridProgress progress(platform, "Computing the grid");
    BandedGridRequest request{database.file, database.header, shape, grid.method, grid.threads, budget, 0, 0, 0, false};
    figures = RunBandedGrid(request, sinks, progress);
  } catch (const Cancelled& c) {
    outcome = Outcome::Stopped(c);
  } catch (const Failure& f) {
    outcome = Outcome::Fail("the grid run stopped, " + unchanged + " unchanged: " + f.what());
  } catch (const std::bad_alloc&) {
    outcome = Outcome::Fail("not enough memory for the grid run; " + unchanged + " unchanged");
  }
  platform.EndProgress();
  Require(outcome, context);
  if (writeText) context.written.push_back("the DTM file " + EscapeControls(dtm));
  return figures;
}

}  // namespace

GridOutputs WriteGridOutputsInBands(CliContext& context, const std::string& dtm, const GridChoice& grid,
                                    RasterWriter* raster, const DatabaseOnDisk& database, uint64_t budget) {
  GridOutputs outputs;
  outputs.gridRun = !dtm.empty() || raster;
  if (outputs.gridRun) {
    GridSink* sinks[] = {raster};
    outputs.figures = RunGridInBands(context, dtm, grid,
                                     raster ? std::span<GridSink* const>(sinks) : std::span<GridSink* const>(),
                                     database, budget);
  } else {
    const ProgramState& s = context.state;
    CheckGridSize(s.Nr, s.Nc, s.PointCount, context.maxNodes);
  }
  if (raster) context.written.push_back("the raster " + EscapeControls(raster->Path()));
  return outputs;
}

}  // namespace dtm
