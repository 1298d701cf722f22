// dtmgrid merge PART... DTM [--raster OUT ...] [--crs CRS]
//
// Puts the parts of a banded run (dtmgrid grid DB --rows A:B --part OUT)
// together into the DTM text, and the raster, that one run over the whole
// grid writes, byte for byte. The parts may be given in any order; they are
// checked to the last byte before anything is written, then copied out one
// at a time in row order, so memory follows one read buffer, not the grid.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstring>
#include <memory>
#include <ostream>

#include "cli/CliCommon.h"
#include "cli/CommandFiles.h"
#include "cli/RasterOutput.h"
#include "cli/SurveyInput.h"
#include "cli/TerminalPlatform.h"
#include "formats/DtmFile.h"
#include "formats/PartMerge.h"
#include "formats/RunRecord.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// True when `path` is a file that begins as a part does. A DTM path that
// holds a part is almost always a part named last by mistake (the DTM file
// left out): replacing it would destroy that part.
bool LooksLikePart(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[8] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "DTMGPART", sizeof head) == 0;
}

constexpr const char* kRefused = "the parts cannot be merged, nothing was written: ";

// Runs a check of the parts with its progress line ended however it ends;
// its failure says that nothing was written.
template <typename Check>
void RefusingParts(TerminalPlatform& platform, Check&& check) {
  try {
    check();
  } catch (const Cancelled&) {
    platform.EndProgress();
    throw;
  } catch (const Failure& f) {
    platform.EndProgress();
    throw Failure(std::string(kRefused) + f.what());
  }
  platform.EndProgress();
}

class MergeCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("FILES", files_,
                   "The parts (in any order), then the DTM text file to write (- for standard output); an "
                   "existing DTM file is replaced when the merge is complete")
        ->type_name("PART... DTM")
        ->required();
    NeedingGis(app, [&] {
      CLI::Option* raster = AddRasterOptions(app, raster_);
      CLI::Option* crs = AddCrsOption(app, raster_.crs,
                                      "Coordinate system of the raster: EPSG:2193, WKT or a PROJ string (default: "
                                      "the one the parts carry from DB.raf.prj beside the database, if there was "
                                      "one)");
      crs->needs(raster);
    });
    app.add_option("--db", db_,
                   "The database the parts were computed from, to check them against (default: the path the "
                   "parts keep, where their bands opened it)")
        ->type_name("DB");
    app.footer(
        "The parts must come from one database, grid, exponent and search block and cover every row once, and the\n"
        "database must be as it was when they were computed: it is read once more to prove it.\n"
        "Example:\n  dtmgrid merge site-1.part site-2.part site-3.part site.dtm --raster site.tif");
    app.parse_complete_callback([this] {
      if (files_.size() < 2) throw CLI::RequiredError("PART... DTM (at least one part, then the DTM file)");
    });
  }

  void Run(CliContext& context) override {
    const std::string dtm = OutputPath(files_.back());
    const std::vector<std::string> parts(files_.begin(), files_.end() - 1);
    // Every path is judged before a part is read.
    CommandFiles files;
    for (const std::string& part : parts) files.Input(part, "part");
    files.DtmOutput(dtm);
    if (!raster_.path.empty()) files.RasterOutput(raster_);
    if (LooksLikePart(dtm))
      throw Failure("the DTM file " + dtm +
                    " is a part file; name the DTM file after the parts: dtmgrid merge PART... DTM");
    if (!raster_.path.empty() && LooksLikePart(raster_.path))
      throw Failure("the raster " + raster_.path + " is a part file");
    files.Check();

    TerminalPlatform& platform = context.platform;
    DtmWriter text(dtm);
    // Outputs that replace their files only once complete let a damaged
    // part be found while the outputs are written: each part is read once.
    // A pipe would have had half a DTM by then, so for one every part is
    // read through first.
    struct stat info {};
    const bool rasterDirect = !raster_.path.empty() && ::stat(raster_.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    const bool readThrough = text.Direct() || rasterDirect;
    PartSet set;
    RefusingParts(platform, [&] {
      set = CheckParts(
          parts,
          [&platform](uint64_t done, uint64_t total) { return platform.Progress("Checking the parts", done, total); },
          readThrough);
    });
    CheckDatabase(context, set, dtm);

    // The raster as grid writes it: the coordinate system given, else the
    // one of DB.raf.prj, which the parts carry.
    std::unique_ptr<RasterWriter> raster;
    if (!raster_.path.empty()) {
      RasterOptions options = raster_;
      if (options.crs.empty()) options.crs = set.whole.crs;
      raster = std::make_unique<RasterWriter>(options);
    }
    // The DTM text last, as a grid run commits it: a failure at any commit
    // leaves the DTM file as it was.
    std::vector<GridSink*> sinks;
    if (raster) sinks.push_back(raster.get());
    sinks.push_back(&text);
    GridFigures figures;
    try {
      figures = WriteParts(set, sinks, [&platform](uint64_t done, uint64_t total) {
        return platform.Progress("Writing the DTM", done, total);
      });
    } catch (const Cancelled&) {
      platform.EndProgress();
      throw;
    } catch (const PartRefused& f) {
      // Found while writing (the parts are read once): nothing is in place.
      platform.EndProgress();
      throw Failure(std::string(kRefused) + f.what());
    } catch (const Failure& f) {
      platform.EndProgress();
      throw Failure("the merge stopped, the DTM file " + dtm + " is unchanged: " + f.what());
    }
    platform.EndProgress();
    if (raster) context.written.push_back("the raster " + EscapeControls(raster->Path()));
    context.written.push_back("the DTM file " + EscapeControls(dtm));
    // The record a single run writes, of the database the merge checked.
    RunRecord record;
    record.method = set.whole.method;
    record.hasDatabase = true;
    record.databasePath = db_.empty() ? set.whole.databasePath : db_;
    record.database = set.whole.database;
    WriteRunRecord(dtm, record);

    // The summary a single grid run prints, from the figures the parts keep.
    ProgramState& s = context.state;
    s.Nr = set.whole.grid.Nr;
    s.Nc = set.whole.grid.Nc;
    s.Zmin = set.whole.grid.Zmin;
    s.PointCount = set.whole.pointCount;
    PrintDtmSummary(context, dtm, figures, false, raster_.path, !raster_.fillEmpty);
    if (raster) PrintRasterCrsBeside(SummaryStream(context, dtm), *raster);
    SummaryStream(context, dtm) << "parts merged    " << parts.size() << '\n' << std::flush;
  }

 private:
  // Every part must have been computed from the database as it is now: a
  // band keeps the digest of the records it read, and they are hashed
  // again here, all of them, before anything is written.
  void CheckDatabase(CliContext& context, const PartSet& set, const std::string& dtm) {
    std::string database;
    try {
      database = DatabaseOfParts(set, db_);
      RequireReadableFile(database, "database");
      struct stat info {};
      if (::stat(database.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Failure("the database " + EscapeControls(database) + " is not a regular file");
    } catch (const Failure& f) {
      throw Failure(std::string(kRefused) + f.what() +
                    (db_.empty() ? " (the parts name it; give its path with --db if it has moved)" : ""));
    }
    RequireDistinctFiles(database, "database", dtm, "DTM file");
    if (!raster_.path.empty()) RequireDistinctFiles(database, "database", raster_.path, "raster");
    TerminalPlatform& platform = context.platform;
    RefusingParts(platform, [&] {
      CheckPartsAgainstDatabase(set, database, 0, [&platform](uint64_t done, uint64_t total) {
        return platform.Progress("Checking the database", done, total);
      });
    });
  }

  std::string db_;
  std::vector<std::string> files_;
  RasterOptions raster_;
};

}  // namespace

std::unique_ptr<Command> MakeMergeCommand() { return std::make_unique<MergeCommand>(); }

}  // namespace dtm
