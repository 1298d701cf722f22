// dtmgrid tin SURVEY OUT.xml [--breaklines FILE] [--crossing-tolerance M] [--crs CRS] [--name NAME]
//                            [INPUT OPTIONS]
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <ostream>

#include "base/Numbers.h"
#include "base/SafeFile.h"
#include "cli/CliCommon.h"
#include "cli/CliOptions.h"
#include "cli/CommandFiles.h"
#include "cli/RasterOutput.h"
#include "cli/SurveyInput.h"
#include "cli/SurveyReaders.h"
#include "cli/TerminalPlatform.h"
#include "formats/LandXml.h"
#include "gis/BreaklineLayer.h"
#include "gis/Crs.h"
#include "methods/tin/DelaunaySurface.h"
#include "survey/SurveyReader.h"

namespace dtm {

namespace {

// LandXML's date and time of the file: SOURCE_DATE_EPOCH when it is set
// (for files that must come out the same on every run), otherwise now, UTC.
void StampNow(LandXmlOptions& options) {
  std::time_t when = std::time(nullptr);
  // An empty variable counts as unset. A value is read as seconds since the start of 1970 in UTC,
  // so 86400 stamps 1970-01-02 and 00:00:00.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) when = std::strtoll(epoch, nullptr, 10);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  std::strftime(time, sizeof time, "%H:%M:%S", &utc);
  options.date = date;
  options.time = time;
}

// Reads a survey, triangulates it with its breaklines and writes the mesh as LandXML. Run settles
// the paths and the coordinate system first, then reads the points, adds the breaklines of a file
// to those found by point codes, and opens the output only once the surface is known to have an
// area.
class TinCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("SURVEY", survey_, kSurveyInputHelp)->required();
    app.add_option("OUT", out_, "LandXML 1.2 file of the triangulation to write (.xml); an existing file is replaced "
                                "when it is complete")
        ->required();
    app.add_option("--name", name_, "The surface's name in the file (default: the survey's file name)")
        ->type_name("NAME");
    NeedingGis(app, [&] {
      AddBreaklineOptions(app, grid_, true);
      AddCrsOption(app, crs_,
                   "Coordinate system written into the file: EPSG:2193, WKT or a PROJ string (default: the "
                   "survey's own, when a LAS file or vector layer has one)");
    });
    AddSurveyInputOptions(app, input_);
    NeedingGis(app, [&] { AddVectorLayerOptions(app, input_); });
    app.footer(kSurveyInputFooter + std::string(
                                        "\nThe Delaunay triangulation of the survey's points, constrained by the "
                                        "breaklines, as the grid's --method tin uses it; points that share an "
                                        "easting and a northing are one point of their mean elevation.\nExample:\n"
                                        "  dtmgrid tin survey.txt survey.xml --breaklines ditch.gpkg --crs EPSG:2193"));
  }

  bool NeedsGis(const CLI::App& parsed) const override {
    // The survey's own name or first bytes can call for GDAL even when no option that needs it was
    // given.
    return Command::NeedsGis(parsed) || SurveyNeedsGis(survey_);
  }

  void Run(CliContext& context) override {
    const std::string survey = InputPath(survey_), out = OutputPath(out_);
    CommandFiles files;
    files.GisInput(survey, "coordinate file");
    if (!grid_.breaklines.empty()) files.GisInput(grid_.breaklines, "breaklines");
    files.Output(out, "LandXML file");
    files.Check();
    // This command has no --to-crs, hence the empty text: a survey in a geographic system cannot
    // be turned here and is refused by the reader.
    SetSurveyCrs(input_, crs_, "");
    // Breaklines by code need to know who each point is in its file. The flag also sends a
    // coordinate file through a reader, so the branch with ReadSurveyFile below is not taken then.
    if (!grid_.breaklineCodes.empty()) input_.keepIdentities = true;
    auto report = std::make_shared<SurveyReport>();
    PointReader reader = BreaklineCodeReader(SurveyReaderFor(survey, input_, report), grid_, survey);
    std::vector<PointRecord> points;
    // A system given with --crs wins; the input's own is taken only when this is empty.
    std::string crsWkt = input_.crsWkt;
    // An empty reader means a plain coordinate file, which is read directly and brings no
    // coordinate system of its own.
    if (reader) {
      PointList list = reader(context.platform);
      points = std::move(list.points);
      if (crsWkt.empty()) crsWkt = list.crsWkt;
    } else {
      RecordBlock block = ReadSurveyFile(survey, context.platform);
      // The records are copied out because the block ends with this branch.
      points.assign(block.Span().begin(), block.Span().end());
    }
    context.platform.EndProgress();
    std::vector<Breakline> breaklines;
    if (!grid_.breaklines.empty()) breaklines = ReadBreaklines(grid_.breaklines);
    // The coded breaklines are taken from grid_ only here, after the reader that was given grid_
    // has run; reading them earlier could miss what it found.
    breaklines.insert(breaklines.end(), grid_.codedBreaklines.begin(), grid_.codedBreaklines.end());
    const DelaunaySurface surface(points, breaklines, grid_.crossingTolerance);
    // Checked before the output is opened, so a survey without a triangle leaves an existing file
    // as it was.
    if (!surface.HasArea())
      throw Failure("the points of " + survey + " all lie on one line (or there are fewer than three): they make no "
                    "triangle");
    LandXmlOptions options;
    options.surfaceName = name_.empty() ? std::filesystem::path(survey).filename().string() : name_;
    // With both sources this reads "... of a.txt with the breaklines of b.gpkg and the breaklines
    // of its codes"; with codes alone the second part starts with " with" instead of " and".
    options.description = "Delaunay triangulation of " + std::filesystem::path(survey).filename().string() +
                          (grid_.breaklines.empty() ? "" : " with the breaklines of " +
                                                               std::filesystem::path(grid_.breaklines).filename().string()) +
                          (grid_.codedBreaklines.empty() ? "" : std::string(grid_.breaklines.empty() ? " with" : " and") +
                                                                    " the breaklines of its codes");
    options.crsWkt = crsWkt;
    StampNow(options);
    ReplacementFile file(out);
    // The whole text is made in memory before the first write, and the old file gives way only at
    // Commit, so a failure before that keeps it.
    const std::string text = LandXmlText(surface.Mesh(), breaklines, options);
    file.Write(text.data(), text.size());
    file.Commit();
    // Noted only after Commit, so the list names files that are really in place.
    context.written.push_back("the LandXML file " + EscapeControls(out));
    const SurfaceFigures& f = surface.Figures();
    std::ostream& stream = context.streams.out;
    stream << "LandXML written to " << EscapeControls(out) << '\n';
    FigureLine(stream, "points", ShownFigure(static_cast<double>(f.points)));
    if (f.duplicates > 0) FigureLine(stream, "shared places", " " + std::to_string(f.duplicates) + " points (their mean taken)");
    FigureLine(stream, "vertices", ShownFigure(static_cast<double>(f.places)));
    FigureLine(stream, "triangles", ShownFigure(static_cast<double>(f.triangles)));
    if (f.breaklineSegments > 0) {
      FigureLine(stream, "breaklines", " " + std::to_string(breaklines.size()) + " (" +
                                           std::to_string(f.breaklineSegments) + " segments, " +
                                           std::to_string(f.crossings) + " crossings)");
    }
    stream << std::flush;
  }

 private:
  // The texts as typed: "-" is turned into a stream's path in Run, and an empty name_ stands for
  // the survey's file name.
  std::string survey_, out_, name_, crs_;
  GridChoice grid_;
  SurveyInputOptions input_;
};

}  // namespace

std::unique_ptr<Command> MakeTinCommand() { return std::make_unique<TinCommand>(); }

}  // namespace dtm
