// dtmgrid grid DB [DTM] [--exponent P] [--threads N] [--raster OUT ...] [--quality OUT.tif] [--crs CRS]
//              [--memory SIZE]
// dtmgrid grid DB --rows A:B --part OUT [--exponent P] [--threads N] [--block N]
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <ostream>

#include "cli/BandedOutputs.h"
#include "interactive/CreateGrid.h"
#include "cli/CliCommon.h"
#include "cli/CommandFiles.h"
#include "cli/RasterOutput.h"
#include "cli/SurveyInput.h"
#include "cli/TerminalPlatform.h"
#include "database/GridSizeGuard.h"
#include "gis/Crs.h"
#include "gis/QualityRaster.h"
#include "formats/GridPart.h"
#include "grid/GridRun.h"
#include "interactive/ProgramState.h"
#include "base/Cores.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

struct RowRange {
  int32_t first = 0, last = 0;
};

// "A:B": two row numbers from 1, A <= B. What is wrong with `text`, or empty.
std::string ParseRows(const std::string& text, RowRange& rows) {
  const size_t colon = text.find(':');
  auto number = [](std::string_view digits, int32_t& value) {
    auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && stop == digits.data() + digits.size() && !digits.empty() && digits[0] != '-' &&
           digits[0] != '+' && value >= 1;
  };
  const std::string_view all(text);
  if (colon == std::string::npos || !number(all.substr(0, colon), rows.first) ||
      !number(all.substr(colon + 1), rows.last))
    return "must be A:B, the first and the last node row of the band (row 1 is the north row), not " + text;
  if (rows.first > rows.last) return "must name the first row before the last, not " + text;
  return {};
}

// Figure lines as the other summaries line them up.
void SummaryLine(std::ostream& out, const std::string& name, const std::string& value) {
  std::string line = name;
  if (line.size() < 15) line.append(15 - line.size(), ' ');
  out << line << value << '\n';
}

class GridCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("DB", db_, "Point database built earlier (.raf)")->required();
    app.add_option("DTM", dtm_, "DTM text file to write (- for standard output); an existing file is replaced when the run "
                                "is complete. May be left out when --raster or --quality is given");
    AddGridOptions(app, grid_);
    AddMemoryOptions(app, memory_, false);
    CLI::Option *raster = nullptr, *quality = nullptr, *crs = nullptr;
    NeedingGis(app, [&] {
      AddBreaklineOptions(app, grid_);
      raster = AddRasterOptions(app, raster_);
      quality = app.add_option("--quality", quality_,
                               "Also write a quality map: a two-band GeoTIFF of the points in each node's search "
                               "block of cells and the distance from the node to the nearest of them, nodata where "
                               "the block is empty")
                    ->type_name("OUT.tif");
      crs = AddCrsOption(app, raster_.crs,
                         "Coordinate system of the raster and the quality map: EPSG:2193, EPSG:2193+7839, WKT or a "
                         "PROJ string (default: the WKT in DB.raf.prj beside the database, if there is one)");
    });
    CLI::Option* rows =
        app.add_option_function<std::string>(
               "--rows", [this](const std::string& text) { ParseRows(text, rows_); },
               "Compute node rows A to B only (row 1 is the north row) and write them to the part file of "
               "--part, for a cluster run; dtmgrid plan proposes the bands, dtmgrid merge puts the parts together")
            ->type_name("A:B")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                  RowRange unused;
                  return ParseRows(text, unused);
                },
                ""));
    CLI::Option* part = app.add_option("--part", part_,
                                       "The part file of the rows of --rows: every node's full-precision estimate "
                                       "and where it comes from, for dtmgrid merge; an existing file is replaced "
                                       "when the run is complete. Not with --raster or --quality")
                            ->type_name("OUT");
    rows->needs(part);
    part->needs(rows);
    // Checked below rather than with excludes(): CLI11 lists excluded
    // options in the help in the order of their addresses in memory, so the
    // help text would not be the same from one run to the next.
    app.footer("Examples:\n  dtmgrid grid site.raf site.dtm --raster site.tif --crs EPSG:2193\n"
               "  dtmgrid grid site.raf --rows 1:400 --part site-1.part");
    app.parse_complete_callback([this, raster, quality, crs, part] {
      if (part->count() > 0) {
        if (raster->count() > 0) throw CLI::ExcludesError("--raster", "--part");
        if (quality->count() > 0) throw CLI::ExcludesError("--quality", "--part");
        if (!dtm_.empty()) throw CLI::ExcludesError("DTM", "--part (a band's part is merged into the DTM by dtmgrid merge)");
        return;
      }
      if (dtm_.empty() && raster_.path.empty() && quality_.empty())
        throw CLI::RequiredError("DTM, --raster, --quality or --rows with --part");
      if (crs->count() > 0 && raster->count() == 0 && quality->count() == 0)
        throw CLI::RequiresError("--crs", "--raster or --quality");
    });
  }

  // A band's part carries the database's coordinate system, which only
  // GDAL reads from its file (DB.raf.prj, or DB.prj by the old name): a
  // database without one keeps the band lean (a cluster starts a band job
  // for every band). A look at the names, no read.
  bool NeedsGis(const CLI::App& parsed) const override {
    return Command::NeedsGis(parsed) || (!part_.empty() && (db_.empty() || HasCrsSidecar(db_)));
  }

  void Run(CliContext& context) override {
    RequireMethodOptions(grid_);
    // --threads holds for the opening of the database too.
    const ThreadLimit threads(grid_.threads);
    if (!part_.empty()) {
      RunBand(context);
      return;
    }
    const std::string dtm_ = OutputPath(this->dtm_);
    // Every output path is judged before the database is read.
    CommandFiles files;
    files.InputDatabase(db_);
    if (!grid_.breaklines.empty()) files.GisInput(grid_.breaklines, "breaklines");
    if (!dtm_.empty()) files.DtmOutput(dtm_);
    if (!raster_.path.empty()) files.RasterOutput(raster_);
    if (!quality_.empty()) files.QualityOutput(quality_);
    files.Check();
    const std::string databaseCrs = raster_.crs.empty() && (!raster_.path.empty() || !quality_.empty())
                                        ? DatabaseCrs(context, db_)
                                        : std::string();
    std::unique_ptr<RasterWriter> raster;
    if (!raster_.path.empty()) {
      RasterOptions options = raster_;
      if (options.crs.empty()) options.crs = databaseCrs;
      raster = std::make_unique<RasterWriter>(options);
    }
    std::unique_ptr<QualityRaster> quality;
    if (!quality_.empty()) {
      quality = std::make_unique<QualityRaster>(quality_, raster_.crs.empty() ? databaseCrs : raster_.crs);
    }
    // A database too large for the memory is gridded band by band from its
    // file; a quality map measures the whole database at once.
    const uint64_t budget = memory_.Budget();
    const std::optional<DatabaseOnDisk> onDisk = OpenWithinBudget(context, db_, budget, quality != nullptr);
    const GridOutputs outputs = onDisk ? WriteGridOutputsInBands(context, dtm_, grid_, raster.get(), *onDisk, budget)
                                       : WriteGridOutputs(context, dtm_, grid_, raster.get(), quality.get(), quality_);
    const bool gridRun = outputs.gridRun;
    const GridFigures& figures = outputs.figures;
    const QualityFigures& qualityFigures = outputs.quality;
    if (!gridRun) {
      PrintQualitySummary(context, quality_, qualityFigures, false);
      return;
    }
    if (!dtm_.empty()) WriteRunRecordOf(dtm_, grid_, db_);
    PrintDtmSummary(context, dtm_, figures, false, raster_.path, !raster_.fillEmpty);
    if (raster) PrintRasterCrsBeside(SummaryStream(context, dtm_), *raster);
    if (quality) SummaryStream(context, dtm_) << "quality map written to " << ShownPath(quality_) << '\n' << std::flush;
  }

 private:
  // One band of rows into a part file, for a cluster run: the engine's own
  // banded run (RunGrid) with the part writer as its only sink, so a band
  // computes exactly the values a whole run gives its rows.
  void RunBand(CliContext& context) {
    const std::string part = OutputPath(part_);
    CommandFiles files;
    files.InputDatabase(db_);
    files.Output(part, "part");
    files.Check();
    const std::string crs = DatabaseCrs(context, db_);
    const DatabaseOnDisk database = OpenDatabaseForBand(context, db_);
    const ProgramState& s = context.state;
    CheckGridSize(s.Nr, s.Nc, s.PointCount, context.maxNodes);
    if (rows_.last > s.Nr)
      throw Failure("rows " + std::to_string(rows_.first) + " to " + std::to_string(rows_.last) +
                    " are not rows of the grid of the database " + db_ + ", which has " + std::to_string(s.Nr) +
                    " node rows (1 to " + std::to_string(s.Nr) + ")");
    TerminalPlatform& platform = context.platform;
    const GridProgress progress(platform, "Computing the grid");
    GridFigures figures;
    try {
      // Only the records of the band's cell rows are read, in pieces that
      // fit --memory.
      figures = WriteBandPart({database.file, database.header, GridShapeOf(s), grid_.method, grid_.threads, rows_.first,
                               rows_.last, memory_.Budget(), crs},
                              part, progress);
    } catch (const Cancelled&) {
      platform.EndProgress();
      throw;
    } catch (const Failure& f) {
      platform.EndProgress();
      throw Failure("the grid run stopped, the part " + part + " is unchanged: " + f.what());
    }
    platform.EndProgress();
    context.written.push_back("the part " + EscapeControls(part));

    // A part sent to standard output must not get the summary mixed in.
    std::ostream& out = SummaryStream(context, part);
    out << "part written to " << ShownPath(part) << '\n';
    SummaryLine(out, "rows", " " + std::to_string(rows_.first) + " to " + std::to_string(rows_.last) + " of " +
                                 std::to_string(s.Nr));
    SummaryLine(out, "points", ShownFigure(s.PointCount));
    SummaryLine(out, "grid size", " " + GridSizeText(s.Nr, s.Nc));
    if (figures.nodes > 0) {
        SummaryLine(out, "elevations",
                  ShownElevationFigure(figures.lowest) + " to" + ShownElevationFigure(figures.highest));
    }
    SummaryLine(out, "empty blocks", ShownFigure(static_cast<double>(figures.emptyBlocks)) + " nodes");
    out << std::flush;
  }

  std::string db_, dtm_;
  GridChoice grid_;
  MemoryChoice memory_;
  RasterOptions raster_;
  std::string quality_;
  RowRange rows_;
  std::string part_;
};

}  // namespace

std::unique_ptr<Command> MakeGridCommand() { return std::make_unique<GridCommand>(); }

}  // namespace dtm
