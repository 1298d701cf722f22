// dtmgrid contours DTM|RASTER OUT --interval I [--base B] [--index-every N] [--db DB] [--crs CRS] [--format F]
#include <CLI/CLI.hpp>
#include <cmath>
#include <optional>
#include <ostream>

#include "cli/CliCommon.h"
#include "cli/CommandFiles.h"
#include "cli/LibraryFront.h"
#include "library/gis/GisJobs.h"
#include "cli/RasterOutput.h"
#include "cli/TerminalPlatform.h"
#include "database/PointDatabase.h"
#include "gis/Contours.h"
#include "gis/Crs.h"
#include "formats/DtmTextReader.h"
#include "grid/EmptyBlocks.h"
#include "interactive/CreateGrid.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// Traces contour lines from a grid. Describe binds the arguments to the fields below, the parse
// fills them, and Run copies them into a request for ContoursJob and prints what comes back. The
// parser holds references to these fields, so the object must stay in place from Describe until
// the parse is over.
class ContoursCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("INPUT", input_, "DTM text file written by grid or dtm, or any raster GDAL opens (band 1, "
                                    "its nodata respected)")
        ->required();
    app.add_option("OUT", options_.path,
                   "Contour lines to write, in the format its extension says (.gpkg GeoPackage, .shp, .geojson or "
                   ".json, .dxf) or --format gives; an existing file is replaced only when the lines are complete")
        ->required();
    // Interval and base fix the levels together: with --base 0.2 and --interval 0.5 they include
    // 0.2, 0.7 and 1.2.
    AddDecimalOption(app, "--interval", options_.interval, true, "Elevation between contour levels (greater than 0)")
        ->type_name("I")
        ->required();
    AddDecimalOption(app, "--base", options_.base, false,
                     "Level the others are counted from: levels are B + k * I (default 0)")
        ->type_name("B");
    // The range starts at 1, so 0 is a usage error; leaving the option out is the way to have no
    // index lines. With base 0.2, interval 0.5 and N = 5, the levels 0.2, 2.7 and 5.2 are marked.
    app.add_option("--index-every", options_.indexEvery,
                   "Mark every N-th level, counted from the base, as an index contour (index_line = 1)")
        ->type_name("N")
        ->check(Unnamed(CLI::Range(int32_t{1}, int32_t{1000000})));
    // The returned option is kept because block_ has a default, and its value alone cannot tell
    // whether the user gave one.
    blockOption_ = AddDatabaseOptions(app, db_, block_,
                   "Point database a DTM text was made from: nodes with no point in their block of cells "
                   "are nodata, so no line crosses them (its grid must be the DTM's); its DB.raf.prj gives the "
                   "coordinate system when neither --crs nor a raster input has one");
    // Joined once for both the help and the error message; the test for an empty text keeps a
    // comma from leading the list.
    std::string formats;
    for (const std::string& name : ContourFormatNames()) formats += (formats.empty() ? "" : ", ") + name;
    // The validator runs at the parse, after Describe has returned, so it captures `formats` by
    // value; a reference would dangle.
    app.add_option("--format", options_.format, "Output format: " + formats + " (default: from the extension)")
        ->type_name("F")
        ->check(CLI::Validator(
            [formats](std::string& text) -> std::string {
              // An empty return means accepted, and other text is the error. This check comes
              // before RefuseEmptyValues sees the results, so an empty --format is refused here,
              // in the same words.
              if (text.empty()) return "needs a value, not an empty text";
              return ContourFormatOf("", text) ? std::string()
                                               : "unknown contour format " + text + "; the formats are " + formats;
            },
            ""));
    AddCrsOption(app, crs_,
                 "Coordinate system of the lines: EPSG:code, WKT, PROJ text or a .prj file "
                 "(default: the raster's own, else the database's DB.raf.prj)");
    app.add_flag("--labels", options_.labels,
                 "DXF: write the elevation along the index lines (--index-every), as labels on the DXF layer "
                 "CONTOUR_LABEL, as high as the nodes are apart");
    AddCreationOptions(app, options_.creationOptions,
                       "GDAL creation option NAME=VALUE of the format, a layer's or the file's (GeoJSON: RFC7946=NO "
                       "keeps the grid's own coordinates instead of WGS 84); may be given several times. An option "
                       "or value the format does not take is refused");
    app.footer(
        "Each line has the fields elevation (its level) and index_line (1 on every N-th level with --index-every\n"
        "N, else 0). DXF has no fields: there a line's elevation is its z (the polyline's elevation), and index\n"
        "lines are on the DXF layer CONTOUR_INDEX (darker, 0.50 mm), the others on CONTOUR (0.18 mm), in the\n"
        "drawing units of the coordinate system (metres, feet, US survey feet; else unitless); --labels writes\n"
        "the index lines' elevations on the layer CONTOUR_LABEL. GeoJSON holds WGS 84 longitudes and latitudes\n"
        "(RFC 7946), turned from the lines' coordinate system; --co RFC7946=NO keeps the grid's own.\n"
        "Example:\n"
        "  dtmgrid contours survey-dtm.txt survey-contours.gpkg --interval 0.5 --index-every 10 --db survey.raf");
  }

  // A Failure from Check or from the job leaves Run at once, so neither the record of the written
  // file nor the report is reached.
  void Run(CliContext& context) override {
    // Every path is judged before anything is read or written.
    CommandFiles files;
    files.GisInput(input_, "input");
    // Empty means not given, since CommandLine refuses an option given with an empty value.
    if (!db_.empty()) files.InputDatabase(db_);
    // The format goes along with the path because the files written beside the output depend on
    // it, and --format may differ from the extension.
    files.ContourOutput(options_.path, options_.format);
    files.Check();
    dtmgrid::gis::ContourRequest request;
    request.input = input_;
    request.output = options_.path;
    request.format = options_.format;
    request.interval = options_.interval;
    request.base = options_.base;
    request.indexEvery = options_.indexEvery;
    request.labels = options_.labels;
    request.database = db_;
    // When GivenBlock returns nothing the request carries 0, not the 4 that block_ starts with, so
    // the job can tell a missing block size from a chosen one.
    request.block = GivenBlock(blockOption_, block_).value_or(0);
    request.crs = crs_;
    request.creationOptions = options_.creationOptions;
    request.maxNodes = context.maxNodes;
    library::Front front = FrontOf(context);
    const dtmgrid::gis::ContourResult summary = library::ContoursJob(request, front);
    // Progress is ended before the first line of the report, so the two do not mix on a terminal.
    context.platform.EndProgress();
    // Recorded after the job has returned, so a failed run does not list the file as written.
    context.written.push_back("the contour file " + EscapeControls(options_.path));

    std::ostream& out = context.streams.out;
    out << "contours written to " << EscapeControls(options_.path) << " (" << summary.driver << ")\n"
        << "lines         " << ShownFigure(static_cast<double>(summary.lines)) << '\n';
    if (!summary.drawingUnits.empty()) out << "drawing units  " << summary.drawingUnits << '\n';
    // Goes by the flag, not the count: a user who asked for labels sees a 0 when none were
    // written.
    if (options_.labels) out << "labels        " << ShownFigure(static_cast<double>(summary.labels)) << '\n';
    // Without levels there is no lowest or highest to show, so the whole line is left out.
    if (summary.levels > 0)
      out << "levels        " << ShownFigure(static_cast<double>(summary.levels)) << " from "
          << ShownNumber(summary.lowest) << " to " << ShownNumber(summary.highest) << '\n';
    auto named = CrsShownName;
    out << "coordinates    " << named(summary.crsWkt);
    // Filled when the lines were turned after tracing; the report then names both systems, the
    // file's first and the grid's second.
    if (!summary.tracedCrsWkt.empty())
      out << " (WGS 84 longitude and latitude, as RFC 7946 has GeoJSON; turned from " << named(summary.tracedCrsWkt)
          << ")";
    out << '\n';
    if (!summary.crsFile.empty()) out << CrsBesideLine(summary.crsFile, "DXF");
    // A DTM text without its database gives no way to tell nodes with no point near them, so the
    // user is told; a raster brings its own nodata.
    if (summary.fromDtmText && db_.empty()) out << EmptyNodesUnknownLine();
    out << std::flush;
  }

 private:
  std::string input_, db_, crs_;
  int32_t block_ = 4;
  // Owned by the parser and null until Describe has run, which must therefore come before Run.
  CLI::Option* blockOption_ = nullptr;
  ContourOptions options_;
};

}  // namespace

// The class is local to this file, so the registry reaches it through this function; each call
// makes a new, undescribed command.
std::unique_ptr<Command> MakeContoursCommand() { return std::make_unique<ContoursCommand>(); }

}  // namespace dtm
