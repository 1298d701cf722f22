// dtmgrid render DTM|RASTER OUT.png [--band N] [--db DB] [--width W] [--height H] [--azimuth A] [--altitude H] [--z-factor Z] [--shade auto|on|off] [--crs CRS]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <cstdio>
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
#include "picture/Picture.h"
#include "interactive/Platform.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// An elevation as a person reads it: the digits a float holds, no noise,
// in the sign position of the summary's other figures.
std::string Shown(float value) {
  // Seven significant digits drop the tail that widening adds: the float nearest 123.4 becomes
  // 123.40000152 as a double, prints as "123.4", and strtod gives ShownFigure a double that is
  // 123.4 again.
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return ShownFigure(std::strtod(text, nullptr));
}

// Describe binds each option to a member by reference, so the object must outlive the parse; Run
// then copies the parsed values into a RenderRequest, hands it to library::RenderJob and prints
// the summary from the result it gets back.
class RenderCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("INPUT", input_, "DTM text file written by grid or dtm, or any raster GDAL opens (band 1 or "
                                    "--band, its nodata respected)")
        ->required();
    app.add_option("OUT", picture_, "PNG picture to write; an existing file is replaced only when the picture is "
                                    "complete")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              // Takes the part from the last dot on, so "survey.v2.png" passes and a name without
              // a dot gives an empty extension and is refused. Only this copy is put in lower
              // case; OUT.PNG passes and keeps its spelling. An empty string tells CLI11 the value
              // is good, any other text is the error shown.
              std::string extension = std::filesystem::path(text).extension().string();
              // The parameter is unsigned char because tolower is undefined for a negative char,
              // which a byte of a non-ASCII name can be.
              std::transform(extension.begin(), extension.end(), extension.begin(),
                             [](unsigned char c) { return std::tolower(c); });
              return extension == ".png" ? std::string()
                                         : "pictures are written as PNG; give a name ending in .png, not " + text;
            },
            ""));
    app.add_option("--band", band_number_,
                   "Band of a raster to draw, from 1 (default 1); band 2 of a quality map is the distance to "
                   "the nearest point")
        ->type_name("N")
        ->check(Unnamed(CLI::Range(1, 65535)));
    // The option is kept so that Run can ask GivenBlock about it: block_ holds a number even when
    // the user gave none.
    blockOption_ = AddDatabaseOptions(app, db_, block_,
                   "Point database a DTM text was made from: nodes with no point in their block of cells "
                   "are transparent (its grid must be the DTM's); its DB.raf.prj gives the coordinate system when "
                   "neither --crs nor a raster input has one");
    app.add_option("--width", options_.width,
                   "Width of the whole picture in pixels, legend included, at most 20000 (default: from --height, or one pixel "
                   "a node within 640 to 2000 pixels for the map)")
        ->type_name("W")
        ->check(Unnamed(CLI::Range(1, 20000)));
    app.add_option("--height", options_.height, "Height of the picture in pixels, at most 20000 (default: from the width)")
        ->type_name("H")
        ->check(Unnamed(CLI::Range(1, 20000)));
    // Kept for its count: the value in options_.light.azimuth cannot show whether the user chose a
    // direction or left the default.
    azimuth_ = AddDecimalOption(app, "--azimuth", options_.light.azimuth, false,
                     "Light from this one direction, in degrees clockwise from north (default: light from "
                     "several directions at once, which shows slopes facing any way)")
        ->type_name("A");
    AddDecimalOption(app, "--altitude", options_.light.altitude, true,
                     "Height of the light above the horizon in degrees (default 45)")
        ->type_name("DEG");
    AddNonNegativeDecimalOption(app, "--z-factor", options_.light.zFactor,
                                "Vertical exaggeration of the shading (default 1); 0: no relief, the colours alone")
        ->type_name("Z");
    // The transformer turns the word into its Shading value without regard to case ("ON" gives
    // kOn) and refuses words outside the map.
    app.add_option("--shade", options_.shading,
                   "Shade the relief: auto (default) shades elevations and draws a band of other values (a "
                   "quality map's count or distance) in plain colours; on or off for any band")
        ->type_name("auto|on|off")
        ->transform(Unnamed(CLI::CheckedTransformer(
            std::map<std::string, Shading>{{"auto", Shading::kAuto}, {"on", Shading::kOn}, {"off", Shading::kOff}},
            CLI::ignore_case)));
    AddCrsOption(app, crs_,
                 "Coordinate system, for the units of the scale bar and the legend: EPSG:code, WKT, PROJ text or "
                 "a .prj file (default: the raster's own, else the database's DB.raf.prj)");
    app.footer(
        "The picture shows the relief shaded and coloured by elevation, with a legend of the elevations, a\n"
        "scale bar and a north arrow; nodata is transparent. A band of other values (its description names no\n"
        "height) is drawn in plain colours from dark blue to yellow, its legend titled by its description. Beside it go its world file (NAME.pgw) and, with a\n"
        "coordinate system, GDAL's NAME.png.aux.xml, so that a GIS opens it in place.\n"
        "Example:\n"
        "  dtmgrid render survey-dtm.txt survey.png --db survey.raf --width 1600");
  }

  void Run(CliContext& context) override {
    CommandFiles files;
    files.GisInput(input_, "input");
    if (!db_.empty()) files.InputDatabase(db_);
    // The world file and the coordinate system file beside the picture are
    // written with it, so they must not be an input either.
    files.PictureOutput(picture_);
    // Stands after every file has been named and before the job runs, so a clash between inputs
    // and outputs stops the command before anything is drawn.
    files.Check();
    const PictureSidecarNames sidecars = PictureSidecars(picture_);
    dtmgrid::gis::RenderRequest request;
    request.input = input_;
    request.picture = picture_;
    request.database = db_;
    // When GivenBlock returns nothing the request carries 0, not the 4 that block_ starts with.
    request.block = GivenBlock(blockOption_, block_).value_or(0);
    request.band = band_number_;
    request.width = options_.width, request.height = options_.height;
    // Giving --azimuth at all, even with the default number, switches to light from one direction.
    // The azimuth is copied below either way, so this flag is what tells the two cases apart.
    request.multidirectional = azimuth_->count() == 0;
    request.azimuth = options_.light.azimuth;
    request.altitude = options_.light.altitude;
    request.zFactor = options_.light.zFactor;
    // The command line's enum and the library's are separate types; whatever is neither kOn nor
    // kOff becomes Auto.
    request.shading = options_.shading == Shading::kOn    ? dtmgrid::gis::Shading::On
                      : options_.shading == Shading::kOff ? dtmgrid::gis::Shading::Off
                                                          : dtmgrid::gis::Shading::Auto;
    request.crs = crs_;
    request.maxNodes = context.maxNodes;
    library::Front front = FrontOf(context);
    const dtmgrid::gis::RenderResult picture = library::RenderJob(request, front);
    // The progress display is closed before the summary, so the two do not mix on a terminal.
    context.platform.EndProgress();
    context.written.push_back("the picture " + EscapeControls(picture_));

    // An empty title means the band holds elevations. Otherwise the line is labelled "values" and
    // closes with the title and, if there is one, the unit: title "distance" and unit "m" give ":
    // distance (m)". The words " x" and " to" have no blank after them because ShownFigure's text
    // begins with its sign position.
    context.streams.out << "picture written to " << EscapeControls(picture_) << '\n'
                        << "picture size  " << ShownFigure(picture.width) << " x" << ShownFigure(picture.height)
                        << " pixels (width x height)\n"
                        << (picture.title.empty() ? "elevations    " : "values        ")
                        << Shown(static_cast<float>(picture.lowest)) << " to"
                        << Shown(static_cast<float>(picture.highest))
                        << (picture.title.empty()
                                ? std::string()
                                : ": " + EscapeControls(picture.title) +
                                      (picture.unit.empty() ? std::string() : " (" + EscapeControls(picture.unit) + ")"))
                        << '\n'
                        << "shading        " << ShadingText(picture) << '\n'
                        << "coordinates    " << CrsShownName(picture.crsWkt) << '\n';
    // The names come from PictureSidecars, but the result decides what is printed: no line without
    // a world file, and the coordinate system file is added only if it was written too.
    if (picture.worldFile)
      context.streams.out << "georeference   " << EscapeControls(sidecars.worldFile)
                          << (picture.crsFile ? " and " + EscapeControls(sidecars.crsFile) : std::string())
                          << " beside it, so a GIS opens it in place\n";
    // A DTM text drawn without --db leaves open which nodes had no points near them, so the
    // summary says so; a raster input gets no such line.
    if (picture.fromDtmText && db_.empty()) context.streams.out << EmptyNodesUnknownLine();
    context.streams.out << std::flush;
  }

 private:
  std::string input_, picture_, db_, crs_;
  int32_t block_ = 4;
  CLI::Option* blockOption_ = nullptr;
  PictureOptions options_;
  CLI::Option* azimuth_ = nullptr;
  // Bands count from 1, as the range check on --band requires.
  int band_number_ = 1;

  // Explains the outcome, not the request: picture.shaded is asked first, and the options are
  // consulted only to say why there is no relief. With both --z-factor 0 and --shade off the
  // reason given is the z-factor, because it is tested first. What is left after both tests is a
  // band that automatic shading took for something other than elevations.
  std::string ShadingText(const dtmgrid::gis::RenderResult& picture) const {
    if (picture.shaded) return "relief";
    if (options_.light.zFactor == 0) return "none (--z-factor 0): the colours alone";
    if (options_.shading == Shading::kOff) return "none (--shade off): the colours alone";
    return "none: the values are not elevations, so they are drawn in plain colours (--shade on shades them)";
  }
};

}  // namespace

// The class is local to this file, so other code gets it through this function and sees only a
// Command.
std::unique_ptr<Command> MakeRenderCommand() { return std::make_unique<RenderCommand>(); }

}  // namespace dtm
