// dtmgrid validate SURVEY|DB [--exponent LIST] [--cell LIST] [--block LIST] [--threads N] [--residuals OUT] [--report OUT]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>

#include "cli/CliCommon.h"
#include "interactive/CreateGrid.h"
#include "cli/CommandFiles.h"
#include "cli/RasterOutput.h"
#include "cli/OutputFormats.h"
#include "cli/ResidualsFile.h"
#include "cli/SurveyReaders.h"
#include "cli/SurveyInput.h"
#include "cli/TerminalPlatform.h"
#include "cli/ValidationTable.h"
#include "database/PointDatabase.h"
#include "gis/Crs.h"
#include "gis/Residuals.h"
#include "grid/CrossValidation.h"
#include "methods/Methods.h"
#include "methods/tin/SurfaceGrid.h"
#include "grid/EmptyBlocks.h"
#include "grid/ExponentList.h"
#include "grid/NeighbourGathering.h"
#include "grid/Recommendation.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// Used twice: as the default the help shows, and as the text Run parses when --exponent was not
// given.
constexpr const char* kDefaultExponents = "1,2,3,4";

// Hands each comma-separated item of `text` to `item`, which returns what
// is wrong with it or nothing; the first complaint ends the reading.
template <typename Item>
std::string EachItem(const std::string& text, Item item) {
  // Empty items are handed on, not skipped: "5,,10" gives "5", "" and "10", "5," gives "5" and "",
  // and an empty text gives one empty item. It is up to `item` to refuse them.
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string wrong = item(text.substr(start, comma - start));
    if (!wrong.empty()) return wrong;
    // The last item ends at the end of the text; testing this before moving `start` keeps a
    // trailing comma's empty item from being lost.
    if (comma == text.size()) return {};
    start = comma + 1;
  }
}

// "5,10,20" or "proposed" among them: positive sizes, read as a typed answer is.
std::string ParseCellList(const std::string& text, std::vector<CellChoice>& out) {
  // Emptied first, so that parsing again replaces the list instead of adding to it.
  out.clear();
  return EachItem(text, [&](const std::string& item) -> std::string {
    if (item.empty()) return "has an empty item in \"" + text + "\"";
    CellChoice choice;
    if (item == "proposed") {
      // The size stays unset for "proposed"; a choice holds either the flag or a size.
      choice.proposed = true;
    } else {
      std::optional<double> size = AnswerNumber(item);
      if (!size) return "needs cell sizes or \"proposed\", not \"" + item + "\"";
      // A NaN is not <= 0, so finiteness has to be asked separately.
      if (!std::isfinite(*size) || *size <= 0) return "the cell size must be a positive number, not " + item;
      choice.size = size;
    }
    out.push_back(choice);
    return {};
  });
}

// "4,6,8": search blocks, even numbers from 2 to 64, each taken once.
std::string ParseBlockList(const std::string& text, std::vector<int32_t>& out) {
  out.clear();
  const std::string wrong = EachItem(text, [&](const std::string& item) -> std::string {
    int value = 0;
    const auto [stop, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    // The number must use up the whole item: from_chars reads 4 from "4x" without an error, and
    // only the stop position shows the rest.
    if (item.empty() || error != std::errc() || stop != item.data() + item.size() || !IsBlockSize(value))
      return "must be even numbers from 2 to 64 separated by commas, not \"" + item + "\"";
    // A repeated block would validate the same grid twice and give double rows, so "4,6,4" becomes
    // 4 and 6.
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
    return {};
  });
  // The items before the wrong one were already added; a refused list is left empty.
  if (!wrong.empty()) out.clear();
  return wrong;
}

// The node spacing a build made of the cell size, as the figures show it.
std::string SpacingText(const GridShape& g) {
  // Twelve significant digits drop the noise of binary fractions: 0.1 + 0.2 is shown as 0.3.
  auto shown = [](double spacing) {
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", spacing);
    return std::string(text);
  };
  const std::string across = shown(g.Dx), down = shown(g.Dy);
  // The texts are compared, not the doubles, so spacings that differ only beyond the shown digits
  // count as equal. Equal spacings of 10 give "10"; 10 across and 9.5 down give "10x9.5".
  return across == down ? across : across + "x" + down;
}

// Only `text` is put in lower case, so `end` must be given in lower case: "Worst.CSV" ends with
// ".csv". The cast to unsigned char matters, as tolower is undefined for negative values other
// than EOF.
bool EndsWith(std::string text, const std::string& end) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One bar for each grid that is validated: its build (or the opening of the
// database), then the estimates, which take about as long as a grid run.
const std::vector<PhaseShare>& BuiltPassPhases() {
  // The shares add up to 1, half for the build and half for the estimates. The last name is only
  // the beginning of the phase reported later, such as "Cross-validating (cell 10)".
  static const std::vector<PhaseShare> phases{{"Reading ", 0.25},
                                              {"Writing the scratch copy", 0.05},
                                              {"Ordering by cell", 0.05},
                                              {"Writing the database", 0.15},
                                              {"Cross-validating", 0.5}};
  return phases;
}
const std::vector<PhaseShare>& OpenedPassPhases() {
  // Nothing is built here, so the estimates get nearly the whole bar.
  static const std::vector<PhaseShare> phases{{"Reading the database", 0.15}, {"Cross-validating", 0.85}};
  return phases;
}

// An output that is filled now and put in place later. Run holds these by pointer, so that a file
// can be complete while its Commit still waits for another output.
class WrittenFile {
 public:
  explicit WrittenFile(const std::string& path) : file_(path) {}
  void Put(const std::string& text) { file_.Write(text.data(), text.size()); }
  void Commit() { file_.Commit(); }

 private:
  ReplacementFile file_;
};

// An option that takes a list: `parse` reads the text into a list or says
// what is wrong with it, which makes a usage error.
template <typename T, typename Parse>
CLI::Option* AddListOption(CLI::App& app, const std::string& name, std::vector<T>& into, Parse parse,
                           const std::string& help) {
  // The text is parsed twice: the validator tries it on a list of its own, and its complaint
  // becomes a usage error; then the callback fills `into`. `parse` is captured by value because
  // the option outlives this call, while `into` is held by reference and must live as long as the
  // app. A repeated option takes its last value.
  return app
      .add_option_function<std::string>(name, [&into, parse](const std::string& text) { parse(text, into); }, help)
      ->type_name("LIST")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CLI::Validator(
          [parse](std::string& text) {
            std::vector<T> list;
            return parse(text, list);
          },
          ""));
}

// The nodes of `grid` outside the hull of the database's points: those a
// grid run of `method` leaves empty.
class EmptyCount : public GridSink {
 public:
  // Counts the nodes whose flag is not zero and drops the values: flags 0, 1, 1 add 2. Nothing is
  // written, so Begin, Commit and Abandon have nothing to do.
  int64_t empty = 0;
  void Begin(const GridShape&, int64_t, int64_t) override {}
  void Values(int64_t, std::span<const double>, std::span<const uint8_t> flags) override {
    for (uint8_t f : flags) empty += f != 0;
  }
  void Commit() override {}
  void Abandon() noexcept override {}
};
int64_t NodesOutsideHull(const PointDatabase& points, const GridShape& grid, const Method& method) {
  EmptyCount count;
  GridSink* sinks[] = {&count};
  // A full grid run is made just for its flags, so the count follows the same rule for empty nodes
  // as a real grid of this method.
  RunWholeSurvey({points, grid, method, {}, kDefaultCrossingTolerance, 0}, 1, grid.NodeCount, sinks);
  return count.empty;
}

// Compares grids by leaving each point out and estimating it from the others. Run makes one pass
// per cell size, with a row for each block and exponent, or a single row for a method on a
// surface. It then picks a row, prints the table, makes the residuals of that row if asked, and
// puts the output files in place last.
class ValidateCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("INPUT", input_,
                   "A point database built earlier (a name ending in .raf); anything else is a survey, whose "
                   "grids are built in a temporary folder. " + std::string(kSurveyInputHelp))
        ->required();
    // The check below lets only the four names through, so the callback converts a known name.
    app.add_option_function<std::string>(
           "--method", [this](const std::string& name) { method_.kind = MethodKindNamed(name); },
           "The method to validate: idw (the default; its exponents and blocks are compared), or tin, natural or "
           "nearest, each point estimated from the triangulation of the others (its vertex taken out and put "
           "back; a point that shares its place takes the mean of the others there); a point outside the hull of "
           "the others is not estimated, and the empty nodes are those outside the hull of all")
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->default_str("idw")
        ->check(Unnamed(CLI::IsMember({"idw", "tin", "natural", "nearest"})));
    // The option is kept so that Run can tell a list that was typed from the default. The default
    // string is for the help alone; exponents_ stays empty until Run fills it.
    exponentOption_ = AddListOption(app, "--exponent", exponents_,
                  [](const std::string& text, std::vector<double>& list) { return ParseExponentList(text, list); },
                  "Exponents of the inverse-distance weights to compare: numbers from -32768 to 32767 (1.5 is "
                  "one), separated by commas, a:b for every number from a to b in steps of 1 (0:4), a:b:s in "
                  "steps of s (1:3:0.5); each point is gathered and ranked once for all of them")
        ->default_str(kDefaultExponents);
    AddListOption(app, "--cell", cells_, ParseCellList,
                  "Grid cell sizes to compare, separated by commas; \"proposed\" for the size the survey "
                  "suggests. Default: the database's own grid, or the proposed size for a survey. With a "
                  "database, other sizes build grids of its points");
    // Kept for the same reason as --exponent: Run refuses it with a method that has no search
    // block.
    blockOption_ = AddListOption(app, "--block", blocks_, ParseBlockList,
                  "Search blocks to compare, each an even number of cells on a side from 2 to 64, separated by "
                  "commas (4,6,8); 4 is the grid's own rule")
        ->default_str("4");
    app.add_option("--threads", threads_, "Threads, at most 4096; 0 uses every core. The figures are the same for any number")
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->default_str("0")
        ->check(Unnamed(CLI::Range(0, 4096)));
    app.add_option("--residuals", residuals_,
                   "Write each point's number, easting, northing, elevation, estimate and residual "
                   "(estimate - elevation) for the recommended cell size and exponent, in the database's "
                   "order, with its name, code and place in the survey's file (in_file: a table's line, a LAS "
                   "record, a layer's feature id, a coordinate file's n-th point): CSV (.csv), or a GeoPackage "
                   "point layer (.gpkg) to look at the worst points in a GIS; points alone in their block have "
                   "an empty estimate and residual")
        ->type_name("OUT.csv|OUT.gpkg");
    app.add_option("--report", report_, "Write the table for scripts as CSV (.csv) or JSON (.json)")
        ->type_name("OUT.csv|OUT.json");
    NeedingGis(app, [&] {
      AddCrsOption(app, crs_,
                   "Coordinate system of the GeoPackage of residuals: EPSG:2193, WKT or a PROJ string (default: "
                   "DB.raf.prj beside a database, or the survey's own)");
      AddToCrsOption(app, toCrs_);
    });
    AddSurveyInputOptions(app, survey_);
    NeedingGis(app, [&] { AddVectorLayerOptions(app, survey_); });
    app.footer(
        "Each point's elevation is estimated at its own easting and northing from the other points, as the grid\n"
        "estimates a node: the points of the block of cells (4 x 4, or --block) around the grid node nearest to the point\n"
        "(ties to the north-west), weighted by 1 / distance^exponent, the point itself left out (a duplicate at\n"
        "the same place stays in). A point alone in its block is not estimated. The residual is estimate -\n"
        "elevation; mean error is the mean residual, R2 is 1 - SS_res / SS_tot over the estimated points.\n"
        "The table shows the share of points estimated and the share of the grid's nodes whose block holds no\n"
        "point (empty nodes, which the DTM gives the lowest elevation). The recommended row is the one with the\n"
        "lowest RMSE among the rows that estimate at least 99 % of the share the best row estimates and, of\n"
        "those, leave the smallest share of empty nodes; the rows passed over are named with the reason.\n" + std::string(kSurveyInputFooter) +
        "\nExample:\n  dtmgrid validate survey.txt --cell 5,10,20 --exponent 1:4 --residuals worst.csv");
  }

  bool NeedsGis(const CLI::App& parsed) const override {
    // GDAL can be called for by three things: an option on the command line, the input itself, or
    // the format of the residuals file.
    return Command::NeedsGis(parsed) || SurveyNeedsGis(input_) || OutputNeedsGis(OutputKind::Residuals, residuals_);
  }

  void Run(CliContext& context) override {
    // True for the methods that work on one surface of the whole survey. Exponents and blocks mean
    // nothing to them, so giving either is an error, not something to ignore.
    const bool surface = NeighbourhoodOf(method_).wholeSurvey;
    for (const CLI::Option* option : {exponentOption_, blockOption_})
      if (surface && option && option->count() > 0)
        throw Failure(option->get_name() + " belongs to --method idw; the method " +
                      std::string(MethodName(method_.kind)) + " takes no " + option->get_name());
    // An empty list here means the option was not given, as the parser lets no wrong text through
    // to this point.
    if (exponents_.empty()) ParseExponentList(kDefaultExponents, exponents_);
    if (blocks_.empty()) blocks_.push_back(kStandardBlock);
    const std::string input = InputPath(input_);
    // A database is told by its name alone, in upper or lower case; its bytes are not looked at
    // here.
    const bool database = EndsWith(input_, ".raf");
    // The outputs are judged before any work.
    CommandFiles files;
    if (database) files.InputDatabase(input);
    else files.GisInput(input, "coordinate file");
    if (!report_.empty()) files.Output(report_, "report");
    if (EndsWith(residuals_, ".gpkg")) files.GeoPackageOutput(residuals_, "residuals file");
    else if (!residuals_.empty()) files.Output(residuals_, "residuals file");
    files.Check();
    if (!report_.empty() && !EndsWith(report_, ".csv") && !EndsWith(report_, ".json"))
      throw Failure("the report " + report_ + " must end in .csv or .json, which says its format");
    const bool geoPackage = EndsWith(residuals_, ".gpkg");
    if (!residuals_.empty() && !EndsWith(residuals_, ".csv") && !geoPackage)
      throw Failure("the residuals file " + residuals_ + " must end in .csv or .gpkg, which says its format");
    // A survey is checked as a build checks it: one in degrees is refused
    // unless --to-crs turns it; the residuals are then in the new system.
    if (database && !toCrs_.empty())
      throw Failure("--to-crs reprojects a survey's points before its database is built; " + input +
                    " is a database built already");
    // A database's points are taken as they are, so the survey's systems are set only for a
    // survey.
    if (!database) SetSurveyCrs(survey_, crs_, toCrs_);
    // The system of the residuals is the first found of --to-crs, --crs, the database's own and,
    // once the survey has been read, the survey's own.
    std::string crsWkt = !survey_.toCrsWkt.empty() ? survey_.toCrsWkt
                         : crs_.empty()            ? std::string()
                                                   : CrsWkt(crs_);
    if (crsWkt.empty() && database && geoPackage) crsWkt = DatabaseCrs(context, input);
    // Every cell size reads the survey anew. One size works even with --residuals, because its
    // grid is still open when they are made.
    if (input_ == "-" && cells_.size() > 1)
      throw Failure("standard input can be read only once; give the survey as a file to compare cell sizes");

    // Closes the database on every way out of Run, an exception included, so the state does not
    // keep it after the command.
    struct CloseDatabase {
      ProgramState& state;
      ~CloseDatabase() { state.Database.reset(); }
    } closeDatabase{context.state};
    std::unique_ptr<PrivateFolder> temp;
    std::vector<PointRecord> databasePoints;  // a database's points, to build other grids from
    std::vector<CellChoice> cells = cells_;
    if (database) {
      // With a cell list the plan is left empty here, since each grid built later brings its own.
      context.platform.SetProgressPlan(cells.empty() ? OpenedPassPhases() : std::vector<PhaseShare>{});
      OpenExistingDatabase(context, input);
      if (!cells.empty()) {
        // The points are copied out because building another grid replaces the database in the
        // state, and with it the records read here.
        for (PointRecord p : context.state.Database->Body()) {
          // Both fields are cleared so that nothing of the opened database's own grid is carried
          // into the grids built from these copies.
          p.Cell = 0;
          p.Placed = 0;
          databasePoints.push_back(p);
        }
      }
    } else if (cells.empty()) {
      // A survey always needs a grid built, so it gets one pass at the proposed size. From here on
      // an empty `cells` means a database validated on its own grid.
      cells.push_back(CellChoice{true, std::nullopt});
    }

    std::vector<ValidationRow> rows;
    std::shared_ptr<SurveyReport> surveyReport;
    // Builds the grid of cells[pass] from the survey or the database's
    // points; with a database and no cell list its own grid is open already.
    size_t openPass = 0;
    // With `identify`, who each point is in the survey is kept for the
    // residuals (at some cost in memory and, for a table, in speed).
    SourcePoints source;
    auto openGrid = [&](size_t pass, bool identify) {
      openPass = pass;
      // Dropped first, so that the identities of an earlier reading are not taken for those of
      // this grid.
      source = {};
      if (cells.empty()) return;
      // The folder is made at the first build and used again: every pass writes the same
      // points.raf, so there is one built grid on disk however many sizes are compared.
      if (!temp) temp = std::make_unique<PrivateFolder>(TemporaryFolder(), "dtmgrid-");
      const std::string db = (std::filesystem::path(temp->Path()) / "points.raf").string();
      PointReader reader;
      if (database) {
        // The reader hands over a copy, as later passes need the same points again. It holds
        // databasePoints by reference, which is fine while it is used within Run.
        reader = [&databasePoints, &input](dtmgrid::Progress&) {
          PointList list;
          list.points = databasePoints;
          list.kind = "point database " + input;
          return list;
        };
      } else {
        // A fresh report for each reading, otherwise the skipped rows and the reader's lines would
        // add up over the passes.
        surveyReport = std::make_shared<SurveyReport>();
        SurveyInputOptions options = survey_;
        options.keepIdentities = identify;
        reader = SurveyReaderFor(input, options, surveyReport);
        // Wraps the reader so that what is known of each point's origin stays in `source` after
        // the build; IdentifyResiduals uses it later.
        if (identify) reader = KeepingSource(std::move(reader), source);
      }
      context.platform.SetProgressPlan(BuiltPassPhases());
      BuildFromCoordinates(context, input, db, cells[pass], false, reader);
    };
    auto validate = [&](int32_t block, const std::vector<double>& exponents, bool keep) {
      // `keep` asks for the estimate of each point, which only the residuals need; the table gets
      // by with the figures.
      ValidationRequest request{*context.state.Database, GridShapeOf(context.state), exponents, threads_, keep,
                                IdwMethod(2, block)};
      // The block is named only when several are compared: "Cross-validating (cell 10, block 6)",
      // otherwise "Cross-validating (cell 10)".
      const std::string phase = "Cross-validating (cell " + SpacingText(request.grid) +
                                (blocks_.size() > 1 ? ", block " + std::to_string(block) : std::string()) + ")";
      TerminalPlatform& platform = context.platform;
      ValidationResult result = CrossValidate(request, platform, phase);
      platform.EndProgress();
      return result;
    };
    // A method on one surface: every point from the triangulation of the others.
    auto validateSurface = [&](bool) {
      const std::string phase = "Cross-validating (cell " + SpacingText(GridShapeOf(context.state)) + ", " +
                                std::string(MethodName(method_.kind)) + ")";
      TerminalPlatform& platform = context.platform;
      // Progress returns false once an interrupt has come, and the callback passes that on to the
      // validation.
      ValidationResult result = CrossValidateSurface(
          *context.state.Database, method_,
          [&](uint64_t done, uint64_t total) { return platform.Progress(phase, done, total); });
      platform.EndProgress();
      return result;
    };
    // With a database and no cell list, its own grid is the one pass.
    const size_t passes = cells.empty() ? 1 : cells.size();
    // One grid alone is the residuals' grid; of several, the recommended one
    // is made again, with the identities.
    for (size_t pass = 0; pass < passes; ++pass) {
      openGrid(pass, !residuals_.empty() && passes == 1);
      const PointDatabase& points = *context.state.Database;
      // Each point is estimated from others, so a single point leaves nothing to compare. The test
      // follows the build because the count is that of the database, after the reader has skipped
      // what it should.
      if (points.Body().size() < 2)
        throw Failure("cross-validation needs at least two points; " + input + " holds " +
                      std::to_string(points.Body().size()));
      const GridShape grid = GridShapeOf(context.state);
      if (surface) {
        const ValidationResult result = validateSurface(false);
        // One row per grid, as there are no exponents to compare. The standard block is only a
        // filler, which also keeps a block out of the row's name below.
        rows.push_back({SpacingText(grid), grid.Dx, kStandardBlock, pass, NodesOutsideHull(points, grid, method_),
                        int64_t{grid.Nr} * grid.Nc, result.figures[0], std::string(MethodName(method_.kind))});
        continue;
      }
      // All exponents come from one validation per block: three cell sizes, two blocks and four
      // exponents take six validations and give 24 rows.
      for (int32_t block : blocks_) {
        const ValidationResult result = validate(block, exponents_, false);
        // Which nodes are empty depends on the block and not on the exponent, so they are counted
        // once for all rows of this validation.
        const int64_t empty = CountEmptyNodes(points, grid.Nr, grid.Nc, block);
        // The node total is widened before multiplying: 50000 rows by 50000 columns make 2.5
        // billion, more than a signed 32-bit number holds.
        for (const ValidationFigures& f : result.figures)
          rows.push_back({SpacingText(grid), grid.Dx, block, pass, empty, int64_t{grid.Nr} * grid.Nc, f});
      }
    }
    std::vector<RowCoverage> coverage;
    std::vector<std::string> names;
    for (const ValidationRow& row : rows) {
      // Estimated and not estimated together are all the points of the row, the base for its share
      // of estimated points.
      coverage.push_back({row.figures.estimated, row.figures.estimated + row.figures.notEstimated, row.emptyNodes,
                          row.nodes, row.figures.rmse});
      // The name leaves out the exponent, so rows that differ only in it share one name. A block
      // other than the standard one is added, as in "cell 10, block 6".
      names.push_back("cell " + row.cell + (row.block != kStandardBlock ? ", block " + std::to_string(row.block) : ""));
    }
    const Recommendation choice = Recommend(coverage, names);
    // SIZE_MAX means no row could be chosen. This has to be settled before `recommended` is used
    // as an index.
    if (choice.row == SIZE_MAX)
      throw Failure("no point of " + input + " has another point in the block of cells around its nearest "
                    "node, so none could be estimated; try a larger cell size or --block");
    const size_t recommended = choice.row;
    PrintValidationTable(context.streams.out, rows, recommended, choice.passedOver, names);
    // The survey's report is of the last grid made, before the residuals
    // make the recommended one again (the duplicates are named in cell order).
    std::ostringstream surveyText;
    // There is no survey report for a database. The text is made now but printed at the very end,
    // after the files are in place.
    if (surveyReport) PrintSurveyReport(surveyText, *surveyReport, *context.state.Database);

    // The residuals are those of the recommended row: its grid is made
    // again unless it is the one open, and its exponent validated alone,
    // which gives the same estimates.
    ResidualRows best;
    if (!residuals_.empty()) {
      const ValidationRow& row = rows[recommended];
      // With several passes the last grid is the open one, which need not be the recommended one.
      // With a single pass the grid is open already, its identities kept, and only the bar is set
      // anew for the one phase left.
      if (passes > 1) openGrid(row.pass, true);
      else context.platform.SetProgressPlan({{"Cross-validating", 1}});
      ValidationResult result = surface ? validateSurface(true) : validate(row.block, {row.figures.exponent}, true);
      // Taken only after openGrid, which may have replaced the database. The estimates follow the
      // order of these records, so the points must come from the same grid.
      std::span<const PointRecord> body = context.state.Database->Body();
      best.points.assign(body.begin(), body.end());
      best.estimated = std::move(result.estimated);
      best.estimate = std::move(result.estimates);
      // Joins each point to its name, code and place in the survey's file; `source` is empty when
      // the points came from a database.
      IdentifyResiduals(best, source, CellGridOf(context.state));
    }

    // The report waits, complete, beside its old file while the residuals
    // are written, so a failure of either leaves the old report.
    std::unique_ptr<WrittenFile> report, residuals;
    if (!report_.empty()) {
      report = std::make_unique<WrittenFile>(report_);
      // Written in full but not committed; the old report stays until the residuals have
      // succeeded.
      report->Put(ValidationReport(EndsWith(report_, ".json"), rows, recommended, choice.passedOver, input));
    }
    if (geoPackage) {
      // The reader fills in the survey's own system as it reads, so it can be asked for only now,
      // and only when no other system was found.
      if (crsWkt.empty() && surveyReport) crsWkt = surveyReport->crsWkt;
      // The GeoPackage is written by this call itself, so `residuals` stays null. If it throws,
      // the report below is not committed.
      WriteResidualsGeoPackage(residuals_, best.points, best.estimate, best.estimated, best.Who(), crsWkt,
                               context.platform);
      context.platform.EndProgress();
    } else if (!residuals_.empty()) {
      residuals = WriteResiduals(best);
    }
    if (residuals) residuals->Commit();
    if (report) report->Commit();
    // Listed only after both commits, so the files named as written are those in place.
    if (!report_.empty()) context.written.push_back("the report " + EscapeControls(report_));
    if (!residuals_.empty()) context.written.push_back("the residuals " + EscapeControls(residuals_));
    context.streams.out << surveyText.str();
  }

 private:
  // Returns the file filled but not committed. Run decides when it replaces the old one.
  std::unique_ptr<WrittenFile> WriteResiduals(const ResidualRows& rows) const {
    auto file = std::make_unique<WrittenFile>(residuals_);
    ResidualsCsv(rows, [&](const std::string& text) { file->Put(text); });
    return file;
  }

  std::string input_, report_, residuals_, crs_;
  // Empty until Run puts in the defaults, as is blocks_.
  std::vector<double> exponents_;
  std::vector<int32_t> blocks_;
  Method method_{};
  // These two belong to the app that Describe was given; they are null before that, which Run
  // allows for.
  const CLI::Option* exponentOption_ = nullptr;
  const CLI::Option* blockOption_ = nullptr;
  // As typed, and not changed by Run, which works on a copy. Empty means the database's own grid,
  // or the proposed size for a survey.
  std::vector<CellChoice> cells_;
  int threads_ = 0;
  SurveyInputOptions survey_;
  std::string toCrs_;
};

}  // namespace

std::unique_ptr<Command> MakeValidateCommand() { return std::make_unique<ValidateCommand>(); }

}  // namespace dtm
