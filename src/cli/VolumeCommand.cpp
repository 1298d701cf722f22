// dtmgrid volume BASE [TOP] [--level Z] [--boundary FILE] [--difference OUT] [--report OUT] [--control FILE]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <ostream>

#include "cli/CliCommon.h"
#include "cli/CommandFiles.h"
#include "cli/LibraryFront.h"
#include "cli/TerminalPlatform.h"
#include "cli/RasterOutput.h"
#include "gis/Crs.h"
#include "gis/RasterWriter.h"
#include "library/gis/GisJobs.h"
#include "base/Numbers.h"
#include "base/Printable.h"

namespace dtm {

namespace {

// Negative zero compares equal to 0, so it too is replaced by plain 0.0 and prints without a sign.
std::string VolumeFixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value == 0 ? 0.0 : value);  // no "-0.000"
  return text;
}

// Pads on the left to align right: "12.500" in a column of 15 gets nine spaces. A text as wide as
// the column or wider is kept whole with a space after it, since cutting a figure would falsify it
// and the unsigned subtraction would wrap.
std::string VolumeColumn(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : std::string(width - text.size(), ' ') + text;
}

// Measures cut and fill between two surfaces, or between a surface and a level plane, and can
// check the base surface against control points. Describe binds the options to the members, Run
// copies them into a request for the library job, and Print writes the result. Describe has to
// come first, because Run dereferences option pointers that are null until then.
class VolumeCommand : public Command {
 public:
  // The options hold references to the members and fill them during parsing, so this object must
  // outlive the parse.
  void Describe(CLI::App& app) override {
    app.add_option("BASE", base_.path,
                   "Lower surface (the existing ground, the first survey): a DTM text file written by grid or dtm, "
                   "or any raster GDAL opens (band 1, its nodata respected)")
        ->required();
    app.add_option("TOP", top_.path,
                   "Upper surface (the design, the later survey), as BASE; or give --level")
        ->type_name("TOP");
    // The option itself is kept because 0 is a valid elevation and also the default of level_, so
    // the value cannot tell whether --level was given.
    levelOption_ = AddDecimalOption(app, "--level", level_, false, "A level plane at elevation Z as TOP")
                       ->type_name("Z");
    blockOption_ = AddDatabaseOptions(app, base_.database, base_.block,
                                      "Point database a DTM text BASE was made from: its nodes with no point in "
                                      "their block are empty, reported and left out (its grid must be the DTM's)");
    app.add_option("--top-db", top_.database,
                   "The same for a DTM text TOP (its block from its run record TOP.run, else 4)")
        ->type_name("DB");
    app.add_option("--boundary", boundary_,
                   "Polygons to measure in (GeoPackage, Shapefile, GeoJSON, ...), each on its own and in total; "
                   "holes are left out")
        ->type_name("FILE");
    app.add_option("--boundary-name", boundaryName_,
                   "The boundary's attribute that names its polygons (default: its first text field, else the "
                   "feature id)")
        ->type_name("FIELD");
    app.add_option("--method", method_, "How the volume is summed: grid (prisms over the finer grid's nodes)")
        ->type_name("M")
        ->check(CLI::IsMember({"grid"}));
    app.add_option("--difference", difference_,
                   "Raster of TOP - BASE on the grid summed over (.tif GeoTIFF, .asc, .xyz, .grd), nodata where "
                   "either surface is empty; contours of it are the isopachs")
        ->type_name("OUT");
    app.add_option("--report", report_, "The figures as a CSV (.csv) or JSON (.json) file")->type_name("OUT");
    app.add_option("--control", control_,
                   "Control points to check BASE against: a coordinate file or a point table (any survey build "
                   "reads)")
        ->type_name("FILE");
    // --control-code and --survey each need the other, and the code excludes --control. It follows
    // that --survey cannot be combined with --control either, which Run relies on when it picks
    // one path for the control points.
    auto* code = app.add_option("--control-code", controlCode_,
                                "The control points are the points of this code in the survey --survey gives")
                     ->type_name("CTRL");
    auto* survey = app.add_option("--survey", survey_, "With --control-code: the survey that holds the control points")
                       ->type_name("FILE");
    code->needs(survey);
    survey->needs(code);
    // get_option throws for an unknown name, so --control must already have been added above.
    code->excludes(app.get_option("--control"));
    app.footer(
        "Fill is where TOP is above BASE, cut where it is below, net = fill - cut; volumes and areas are in the\n"
        "units of the coordinate system. Each node of the finer grid stands for its cell, the other surface\n"
        "taken there bilinearly; a node where either surface is empty or absent is uncovered, reported and\n"
        "never counted as no depth. A control point's residual is BASE there (bilinear) less its elevation;\n"
        "the accuracy at 95 % is 1.96 x RMSE. Isopach contours: dtmgrid contours DIFF.tif OUT --interval I.\n"
        "Examples:\n"
        "  dtmgrid volume ground.txt design.tif --db ground.raf --boundary lots.gpkg --report volumes.csv\n"
        "  dtmgrid volume pile-may.tif pile-june.tif --difference change.tif\n"
        "  dtmgrid volume ground.txt --level 212.5 --control checks.csv");
  }

  // Registers and checks the files, builds the request, runs the job, then reports. A failure
  // thrown on the way leaves before any figures are printed or outputs listed as written.
  void Run(CliContext& context) override {
    // Each path is registered with the role it plays before Check is called, so inputs and outputs
    // are checked together. A new file option needs its own registration above that call.
    CommandFiles files;
    files.GisInput(base_.path, "BASE");
    if (!top_.path.empty()) files.GisInput(top_.path, "TOP");
    if (!base_.database.empty()) files.InputDatabase(base_.database);
    if (!top_.database.empty()) files.InputDatabase(top_.database);
    if (!boundary_.empty()) files.GisInput(boundary_, "boundary");
    if (!control_.empty()) files.GisInput(control_, "control points");
    if (!survey_.empty()) files.GisInput(survey_, "survey");
    RasterOptions difference;
    difference.path = difference_;
    if (!difference_.empty()) files.RasterOutput(difference);
    if (!report_.empty()) files.Output(report_, "report");
    files.Check();
    // This dependency is tested here by hand, not through the parser as for --survey, and stops
    // the command before the job starts.
    if (!top_.database.empty() && top_.path.empty()) throw Failure("--top-db needs TOP, a DTM text");

    dtmgrid::gis::VolumeRequest request;
    request.base = base_;
    request.top = top_;
    // The level stays unset unless the option was given, so --level 0 means a plane at zero and
    // not an absent level. Print tests the same field to choose its wording.
    if (levelOption_->count() > 0) request.level = level_;
    // Must follow the copy of base_, which brings along the block bound to the option. When
    // GivenBlock yields no value, the request carries 0 instead of that member's value.
    request.base.block = GivenBlock(blockOption_, base_.block).value_or(0);
    request.boundary = boundary_;
    request.boundaryName = boundaryName_;
    request.difference = difference_;
    request.report = report_;
    // Both ways of giving control points end in this one path. At most one of the two members is
    // set, and the code in the next line is empty when --control was used.
    request.control.survey.path = control_.empty() ? survey_ : control_;
    request.control.survey.table.codes = controlCode_;
    request.maxNodes = context.maxNodes;
    library::Front front = FrontOf(context);
    const dtmgrid::gis::VolumeResult result = library::VolumeJob(request, front);
    // Progress display is ended before Print writes to the output stream.
    context.platform.EndProgress();
    // Listed only once the job has returned, so an output is not announced after a failure.
    if (!difference_.empty()) context.written.push_back("the raster " + EscapeControls(difference_));
    if (!report_.empty()) context.written.push_back("the report " + EscapeControls(report_));
    Print(context.streams.out, result, request);
  }

 private:
  // The volume section and the control section are independent: each is printed only if the result
  // says that part was done, so one run can show either or both.
  void Print(std::ostream& out, const dtmgrid::gis::VolumeResult& r, const dtmgrid::gis::VolumeRequest& q) const {
    // With no known unit the word "units" stands in, so the lines below still read as sentences.
    const std::string unit = r.unit.empty() ? "units" : r.unit;
    if (r.measured) {
      out << "volume between BASE " << EscapeControls(q.base.path) << " and "
          << (q.level ? "the level " + ShownNumber(*q.level) : "TOP " + EscapeControls(q.top.path)) << '\n';
      out << "grid           " << GridSizeText(r.rows, r.columns) << " of " << (r.onTop ? "TOP" : "BASE")
          << ", cells " << ShownNumber(r.dx) << " x " << ShownNumber(r.dy) << ' ' << unit << '\n';
      if (r.unit.empty())
        out << "units          the coordinates' cubed and squared (no coordinate system known)\n";
      else
        out << "units          volumes " << unit << "3, areas " << unit << "2\n";
      // The label column is 16 wide, followed by seven columns of 15. The heading and the rows
      // share these widths and must list the columns in the same order.
      const size_t name = 16, w = 15;
      out << std::string(name, ' ') << VolumeColumn("cut", w) << VolumeColumn("fill", w) << VolumeColumn("net", w)
          << VolumeColumn("cut area", w) << VolumeColumn("fill area", w) << VolumeColumn("area", w) << VolumeColumn("uncovered", w) << '\n';
      auto row = [&](const dtmgrid::gis::VolumeFigures& f, const std::string& label) {
        // Escaping comes before measuring, since it can lengthen the label. A label of 16
        // characters or more is cut to 14 plus a tilde, which makes 15 and leaves at least one
        // space before the first figure.
        std::string shown = EscapeControls(label);
        if (shown.size() >= name) shown = shown.substr(0, name - 2) + "~";
        out << shown << std::string(name - shown.size(), ' ') << VolumeColumn(VolumeFixed(f.cut, 3), w)
            << VolumeColumn(VolumeFixed(f.fill, 3), w) << VolumeColumn(VolumeFixed(f.net, 3), w) << VolumeColumn(VolumeFixed(f.cutArea, 2), w)
            << VolumeColumn(VolumeFixed(f.fillArea, 2), w) << VolumeColumn(VolumeFixed(f.area, 2), w) << VolumeColumn(VolumeFixed(f.uncoveredArea, 2), w)
            << '\n';
      };
      // Without a boundary there are no polygon rows and the total stands alone.
      for (const auto& f : r.polygons) row(f, f.name);
      row(r.total, "total");
      if (!r.polygons.empty())
        out << "boundary       " << r.polygons.size() << (r.polygons.size() == 1 ? " polygon" : " polygons")
            << " of " << EscapeControls(q.boundary) << ", "
            << (r.boundaryField.empty() ? std::string("named by feature id")
                                        : "named by " + EscapeControls(r.boundaryField))
            << ", area " << VolumeFixed(r.total.polygonArea, 2) << ' ' << unit << "2\n";
      // An unknown count is said to be unknown and not shown as 0, which would claim that the
      // surface has no empty nodes.
      out << "empty nodes    BASE " << (r.baseEmptyKnown ? std::to_string(r.baseEmptyNodes) : "not known");
      // A level plane has no nodes of its own, so the TOP count appears only when a TOP file was
      // given.
      if (!q.top.path.empty())
        out << ", TOP " << (r.topEmptyKnown ? std::to_string(r.topEmptyNodes) : "not known");
      out << "; uncovered " << std::to_string(r.total.uncoveredNodes) << " nodes\n";
      if (!r.baseEmptyKnown || !r.topEmptyKnown) out << EmptyNodesUnknownLine();
      // The format's name is filled in the result when a difference raster was made, and serves
      // here as the sign that there is one to mention.
      if (!r.differenceFormat.empty())
        out << "difference     TOP - BASE written to " << EscapeControls(q.difference) << " (" << r.differenceFormat
            << ")\n";
    }
    if (r.controlled) {
      const auto& c = r.control;
      out << "control points " << c.points.size() << " of " << EscapeControls(q.control.survey.path) << " ("
          << c.kind << (q.control.survey.table.codes.empty() ? "" : ", code " + q.control.survey.table.codes)
          << ") against BASE: " << c.checked << " checked, " << c.notChecked << " not checked\n";
      const size_t w = 14;
      out << VolumeColumn("point", 10) << VolumeColumn("easting", w) << VolumeColumn("northing", w) << VolumeColumn("elevation", w)
          << VolumeColumn("surface", w) << VolumeColumn("residual", w) << '\n';
      for (const auto& p : c.points) {
        out << VolumeColumn(std::to_string(p.id), 10) << VolumeColumn(VolumeFixed(p.x, 3), w) << VolumeColumn(VolumeFixed(p.y, 3), w)
            << VolumeColumn(VolumeFixed(p.z, 3), w);
        // A point that could not be checked keeps its row and coordinates, but the reason takes
        // the place of the surface and residual, which hold no measurement.
        if (p.checked)
          out << VolumeColumn(VolumeFixed(p.surface, 3), w) << VolumeColumn(VolumeFixed(p.residual, 3), w) << '\n';
        else
          out << "   not checked: " << p.why << '\n';
      }
      // The statistics need at least one checked point; with none, there is no mean and no largest
      // residual to name a point for.
      if (c.checked > 0) {
        out << "mean residual  " << VolumeFixed(c.mean, 3) << ' ' << unit << '\n'
            << "RMSE           " << VolumeFixed(c.rmse, 3) << ' ' << unit << '\n'
            << "std deviation  " << VolumeFixed(c.standardDeviation, 3) << ' ' << unit << '\n'
            << "largest        " << VolumeFixed(c.largest, 3) << ' ' << unit << " (point " << c.largestId << ")\n"
            << "accuracy 95 %  " << VolumeFixed(c.accuracy95, 3) << ' ' << unit << " (1.96 x RMSE)\n";
      }
    }
    // Outside both sections, because a report can be asked for whichever of them was printed.
    if (!report_.empty()) out << "report written to " << EscapeControls(report_) << '\n';
    out << std::flush;
  }

  // The options write straight into the path, database and block of these inputs, and Run copies
  // them whole into the request.
  dtmgrid::gis::SurfaceInput base_, top_;
  double level_ = 0;
  // Owned by the CLI app, not by this class; they are valid only while that app exists.
  CLI::Option* levelOption_ = nullptr;
  CLI::Option* blockOption_ = nullptr;
  // An empty string means the option was not given, which is what Run and Print test for.
  std::string boundary_, boundaryName_, method_ = "grid", difference_, report_, control_, controlCode_, survey_;
};

}  // namespace

// The class is local to this file, so other code can create the command only through this function
// and sees it as a plain Command.
std::unique_ptr<Command> MakeVolumeCommand() { return std::make_unique<VolumeCommand>(); }

}  // namespace dtm
