// Every command of the program run both ways: as the real dtmgrid binary
// and through the library call that does its work, on the same inputs, and
// every output compared byte for byte. A row names the files both ways
// write, each into a folder of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "support/LasFile.h"
#include "support/TempDir.h"
#include "base/Numbers.h"
#include "dtmgrid/dtmgrid.h"
#include "dtmgrid/gis/Contours.h"
#include "dtmgrid/gis/Raster.h"
#include "dtmgrid/gis/Render.h"
#include "dtmgrid/gis/Survey.h"

namespace dtm::testing {
namespace {

// The inputs every row reads: a survey as a coordinate file, as a point
// table and as a LAS file, its database and a DTM of it (made by the
// program, so the library rows read what a user has).
struct Site {
  // Members are initialised in declaration order, so the folder must stay first: every path below
  // is made by calling it. It is also destroyed last.
  TempDir dir;
  std::string survey = dir.File("S.txt"), table = dir.File("T.csv"), las = dir.File("L.las");
  std::string database = dir.File("site.raf"), dtm = dir.File("site.dtm");
  // One folder for each way of running a row, so both can write the same file names without
  // overwriting each other.
  std::string program = dir.File("program"), library = dir.File("library");

  // Writes the three survey files first, then has the program build the database and grid the DTM
  // from them. A failed step is recorded by gtest but does not stop the constructor, so whoever
  // creates a Site checks for fatal failures before using it.
  Site() {
    std::ostringstream coordinates, table;
    table << "Point,East,North,Height,Code\n";
    std::vector<LasRecord> records;
    // The remainders scatter the points over 0 to 200 east and 0 to 150 north with no random
    // numbers, so every run has the same survey. Point 1 lies at 37.31, 53.77; point 6 wraps round
    // to 23.86, 22.62.
    for (int i = 1; i <= 400; ++i) {
      // A rolling surface, irregularly sampled, two decimals as surveyed.
      const double x = std::fmod(i * 37.31, 200), y = std::fmod(i * 53.77, 150);
      // Heights stay between 90 and 110, since the two waves add at most 6 and 4 to 100. Rounding
      // to hundredths lets the text files and the whole-number LAS records hold the same height.
      const double z = std::round((100 + 6 * std::sin(x / 30) + 4 * std::cos(y / 25)) * 100) / 100;
      coordinates << i << ',' << ExactText(x) << ',' << ExactText(y) << ',' << ExactText(z) << '\n';
      // Every seventh point is coded TREE: 57 of the 400, which leaves 343 when that code is
      // excluded.
      table << "P" << i << ',' << ExactText(x) << ',' << ExactText(y) << ',' << ExactText(z) << ','
            << (i % 7 == 0 ? "TREE" : "GND") << '\n';
      // LAS coordinates are whole hundredths, matching the 0.01 scale given to WriteLasFile, so
      // 23.86 is stored as 2386. Rounding rather than casting matters, because a product just
      // under 2386 would otherwise be cut to 2385. Every fifth point gets class 5, so 320 points
      // are left in class 2.
      records.push_back({static_cast<int32_t>(std::lround(x * 100)), static_cast<int32_t>(std::lround(y * 100)),
                         static_cast<int32_t>(std::lround(z * 100)), static_cast<uint8_t>(i % 5 == 0 ? 5 : 2)});
    }
    coordinates << "0,0,0,0\n";
    WriteFile(survey, coordinates.str());
    // The local stream has the same name as the member path, so the path needs this-> here.
    WriteFile(this->table, table.str());
    WriteLasFile(las, records, 0.01);
    std::filesystem::create_directory(program);
    std::filesystem::create_directory(library);
    // The order matters: grid reads the database that build has just written.
    RequireProgram({"build", survey, database, "--cell", "10"});
    RequireProgram({"grid", database, dtm});
  }

  // ASSERT_EQ can only be used in a function that returns void, and it leaves only this function.
  // After a failed build the constructor therefore still goes on to the next step.
  static void RequireProgram(const std::vector<std::string>& args) {
    const CliResult run = RunDtmgrid(CliMode::Binary, args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
  std::string Out(const std::string& folder, const std::string& name) const {
    return (std::filesystem::path(folder) / name).string();
  }
};

// One command in both forms. The test calls program and library with a different `out` folder
// each, then looks for every name in `files` in both folders. The last member is empty by default,
// so rows whose files compare directly leave it out.
struct Row {
  std::string name;
  // The program's arguments, writing into `out`.
  std::function<std::vector<std::string>(const Site& site, const std::string& out)> program;
  // The library calls, writing into `out`.
  std::function<void(const Site& site, const std::string& out)> library;
  // The files both write, compared byte for byte.
  std::vector<std::string> files;
  // The program's outputs turned into what the library call gives in figures
  // (validate's report), when the files are not both written as they are.
  std::function<void(const Site& site, const std::string& out)> programFigures = {};
};

std::string Path(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// Shared by all the library calls below, which take a progress object as an argument.
dtmgrid::Progress quiet;

dtmgrid::Database Open(const std::string& db) { return dtmgrid::OpenDatabase({db}, quiet); }

// The sinks are borrowed pointers: the caller owns them and must keep them alive until this
// returns. In the rows the owners are locals of the library function, so they are gone before the
// test reads the files.
void GridInto(const std::string& db, const dtmgrid::GridRequest& request, std::vector<dtmgrid::GridSink*> sinks) {
  dtmgrid::RunGrid(Open(db), request, sinks, quiet);
}

// Sets just what every build row needs; a row changes the returned request for codes, classes or
// memory, and the other fields keep their defaults.
dtmgrid::BuildRequest BuildOf(const std::string& survey, const std::string& db, dtmgrid::CellSize cell) {
  dtmgrid::BuildRequest request;
  request.survey.path = survey;
  request.database = db;
  request.cell = cell;
  return request;
}

// validate's figures as its report holds them, a line an exponent:
// exponent, estimated, not estimated, the errors, the point, R2 and
// whether the row is the recommended one.
std::string FigureLines(const std::vector<dtmgrid::ValidationFigures>& figures, double best) {
  std::string text;
  for (const dtmgrid::ValidationFigures& f : figures) {
    // Ten fields in the order of the report's columns 2 to 11, which ReportLines picks out. The
    // comparison is of text, so a number written in another format counts as a difference. The
    // final 1 needs `best` to equal the exponent exactly, with no tolerance.
    text += ExactText(f.exponent) + ',' + std::to_string(f.estimated) + ',' + std::to_string(f.notEstimated) + ',' +
            ExactText(f.meanError) + ',' + ExactText(f.meanAbsoluteError) + ',' + ExactText(f.rmse) + ',' +
            ExactText(f.largestError) + ',' + std::to_string(f.largestPoint) + ',' + ExactText(f.rSquared) + ',' +
            (f.exponent == best ? "1" : "0") + '\n';
  }
  return text;
}

// The same columns of validate's CSV report (cell and block left out, the
// library's call is for one grid).
std::string ReportLines(const std::string& csv) {
  std::istringstream in(csv);
  std::string line, text;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) fields.push_back(field);
    // Skips blank or short lines, and makes fields[11] below valid to read. A figure line lost
    // this way still shows up, because the library's text would have one line more.
    if (fields.size() < 12) continue;
    // Starts at 2 to pass over cell and block; the field at 11 ends the line, and the others are
    // followed by a comma.
    for (size_t k = 2; k <= 11; ++k) text += fields[k] + (k == 11 ? "\n" : ",");
  }
  return text;
}

const std::vector<Row>& Rows() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Being local, it is also ready when the test suite is registered during static
  // initialisation, whatever the order of the globals.
  static const std::vector<Row> rows = {
      {"BuildCoordinateFile",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"build", s.survey, Path(out, "b.raf"), "--cell", "10"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::BuildDatabase(BuildOf(s.survey, Path(out, "b.raf"), dtmgrid::CellSize::Of(10)), quiet);
       },
       {"b.raf"}},
      {"BuildProposedCell",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"build", s.survey, Path(out, "b.raf"), "--cell", "proposed"};
       },
       [](const Site& s, const std::string& out) {
         // No size is given on either side, so this row also checks that both ways propose the
         // same cell for the same survey.
         dtmgrid::BuildDatabase(BuildOf(s.survey, Path(out, "b.raf"), dtmgrid::CellSize::Proposed()), quiet);
       },
       {"b.raf"}},
      {"BuildPointTableWithoutCode",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"build", s.table, Path(out, "b.raf"), "--cell", "7.5", "--exclude-code",
                                         "TREE"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::BuildRequest request = BuildOf(s.table, Path(out, "b.raf"), dtmgrid::CellSize::Of(7.5));
         request.survey.table.excludeCodes = "TREE";
         dtmgrid::BuildDatabase(request, quiet);
       },
       {"b.raf"}},
      {"BuildLasGround",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"build", s.las, Path(out, "b.raf"), "--cell", "10", "--class", "2"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::BuildRequest request = BuildOf(s.las, Path(out, "b.raf"), dtmgrid::CellSize::Of(10));
         request.survey.las.classes = "2";
         dtmgrid::BuildDatabase(request, quiet);
       },
       {"b.raf"}},
      {"BuildLasInBands",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"build", s.las, Path(out, "b.raf"), "--cell", "10", "--memory", "4K"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::BuildRequest request = BuildOf(s.las, Path(out, "b.raf"), dtmgrid::CellSize::Of(10));
         request.memoryBudget = 4096;
         // Shows that 4096 bytes, the program's 4K, really is too little for an ordinary build.
         // Without this check the row could pass with neither side working in bands.
         EXPECT_TRUE(dtmgrid::BuildDatabase(request, quiet).inBands);
       },
       {"b.raf"}},
      {"GridExponentAndBlock",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"grid", s.database, Path(out, "g.dtm"), "--exponent", "3.5", "--block", "6"};
       },
       [](const Site& s, const std::string& out) {
         // Held in a local because GridInto gets just the bare pointer.
         auto text = dtmgrid::DtmTextSink(Path(out, "g.dtm"));
         dtmgrid::GridRequest request;
         request.method = dtmgrid::Method::Idw(3.5, 6);
         GridInto(s.database, request, {text.get()});
       },
       {"g.dtm"}},
      {"GridTin",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"grid", s.database, Path(out, "g.dtm"), "--method", "tin"};
       },
       [](const Site& s, const std::string& out) {
         auto text = dtmgrid::DtmTextSink(Path(out, "g.dtm"));
         dtmgrid::GridRequest request;
         // Chosen by the same word as on the command line, where the row above gives its exponent
         // and block as numbers.
         request.method = dtmgrid::Method::Named("tin");
         GridInto(s.database, request, {text.get()});
       },
       {"g.dtm"}},
      {"DtmNaturalAndNearest",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"dtm", s.survey, Path(out, "d.dtm"), "--cell", "9", "--method", "natural"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::DtmRequest request;
         request.survey.path = s.survey;
         request.dtm = Path(out, "d.dtm");
         request.cell = dtmgrid::CellSize::Of(9);
         // Only the kind is changed; the rest of the method keeps its defaults, as the program's
         // does when just --method is given.
         request.grid.method.kind = dtmgrid::MethodKind::Natural;
         // The .run file beside the DTM is compared too. The two runs write to different folders,
         // so it can match only if its content does not depend on the output path.
         dtmgrid::MakeDtm(request, quiet);
         // Another method is another surface.
         request.dtm = Path(out, "nearest.dtm");
         request.grid.method.kind = dtmgrid::MethodKind::Nearest;
         dtmgrid::MakeDtm(request, quiet);
         // If the method were ignored on both sides, the files would still match each other; this
         // shows that the choice changes the surface. nearest.dtm is written by the library alone,
         // so it is not among the files compared.
         EXPECT_NE(ReadFile(Path(out, "nearest.dtm")), ReadFile(Path(out, "d.dtm")));
       },
       {"d.dtm", "d.dtm.run"}},
      {"GridWithRaster",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"grid", s.database, Path(out, "g.dtm"), "--raster", Path(out, "g.tif")};
       },
       [](const Site& s, const std::string& out) {
         auto text = dtmgrid::DtmTextSink(Path(out, "g.dtm"));
         dtmgrid::gis::RasterRequest tif;
         tif.path = Path(out, "g.tif");
         auto raster = dtmgrid::gis::RasterSink(tif);
         // The empty request means default gridding, like the program without options. Both sinks
         // are fed by a single run.
         GridInto(s.database, {}, {raster.get(), text.get()});
       },
       {"g.dtm", "g.tif"}},
      {"DtmTemporaryDatabase",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"dtm", s.survey, Path(out, "d.dtm"), "--cell", "12", "--exponent", "1"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::DtmRequest request;
         request.survey.path = s.survey;
         request.dtm = Path(out, "d.dtm");
         request.cell = dtmgrid::CellSize::Of(12);
         request.grid.method.exponent = 1;
         // request.database is left unset, which matches the program's arguments without --db.
         dtmgrid::MakeDtm(request, quiet);
       },
       {"d.dtm", "d.dtm.run"}},
      {"DtmKeptDatabase",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"dtm", s.table, Path(out, "d.dtm"), "--cell", "proposed", "--db",
                                         Path(out, "d.raf")};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::DtmRequest request;
         request.survey.path = s.table;
         request.dtm = Path(out, "d.dtm");
         request.database = Path(out, "d.raf");
         // No cell is set here although the program is told "proposed", so the row also holds the
         // request's default to that choice.
         dtmgrid::MakeDtm(request, quiet);
       },
       {"d.dtm", "d.raf"}},
      {"DtmInBands",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"dtm", s.survey, Path(out, "d.dtm"), "--cell", "4", "--memory", "4K"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::DtmRequest request;
         request.survey.path = s.survey;
         request.dtm = Path(out, "d.dtm");
         request.cell = dtmgrid::CellSize::Of(4);
         request.memoryBudget = 4096;
         // The in-bands flag is nested in the build part of the result, since MakeDtm builds and
         // grids in one call.
         EXPECT_TRUE(dtmgrid::MakeDtm(request, quiet).build.inBands);
       },
       {"d.dtm", "d.dtm.run"}},
      {"DtmPointsInMemory",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"dtm", s.survey, Path(out, "d.dtm"), "--cell", "10"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::DtmRequest request;
         dtmgrid::SurveyRequest survey;
         survey.path = s.survey;
         // The survey is read beforehand and handed over as points, with request.survey.path left
         // empty. The surface must still equal the one the program makes from the file.
         request.points = dtmgrid::ReadSurvey(survey, quiet).points;
         request.dtm = Path(out, "d.dtm");
         request.cell = dtmgrid::CellSize::Of(10);
         dtmgrid::MakeDtm(request, quiet);
       },
       {"d.dtm"}},
      {"Validate",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"validate", s.database, "--exponent", "1,2,3.5", "--block", "6", "--report",
                                         Path(out, "v.csv")};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::ValidateRequest request;
         request.exponents = {1, 2, 3.5};
         request.block = 6;
         const dtmgrid::ValidateResult result = dtmgrid::Validate(Open(s.database), request, quiet);
         // The library returns figures, not a report, so they are written as text here. The row's
         // last function turns the program's v.csv into a v.txt of the same form, and those two
         // are compared.
         WriteFile(Path(out, "v.txt"), FigureLines(result.figures, result.bestExponent));
       },
       {"v.txt"},
       [](const Site&, const std::string& out) { WriteFile(Path(out, "v.txt"), ReportLines(ReadFile(Path(out, "v.csv")))); }},
      {"ExportGeoTiffWithDatabase",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"export", s.dtm, Path(out, "e.tif"), "--db", s.database};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::gis::ExportRequest request;
         request.dtm = s.dtm;
         request.raster.path = Path(out, "e.tif");
         request.database = s.database;
         // Checked just in this row, which gives a database; the ASCII grid row below gives none.
         EXPECT_GE(dtmgrid::gis::ExportDtm(request, quiet).emptyNodes, 0);
       },
       {"e.tif"}},
      {"ExportAsciiGrid",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"export", s.dtm, Path(out, "e.asc"), "--crs", "EPSG:2193"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::gis::ExportRequest request;
         request.dtm = s.dtm;
         request.raster.path = Path(out, "e.asc");
         request.raster.crs = "EPSG:2193";
         // The request names only e.asc, yet e.prj is compared as well, so the coordinate system
         // has to come out the same in both.
         dtmgrid::gis::ExportDtm(request, quiet);
       },
       {"e.asc", "e.prj"}},
      {"Render",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"render", s.dtm, Path(out, "r.png"), "--db", s.database, "--width", "360"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::gis::RenderRequest request;
         request.input = s.dtm;
         request.picture = Path(out, "r.png");
         request.database = s.database;
         request.width = 360;
         // Also writes r.pgw, the world file that places the picture on the ground; comparing it
         // catches a shifted position even when the pixels agree.
         dtmgrid::gis::Render(request, quiet);
       },
       {"r.png", "r.pgw"}},
      {"ContoursDxf",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"contours", s.dtm, Path(out, "c.dxf"), "--interval", "1", "--index-every",
                                         "5", "--db", s.database};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::gis::ContourRequest request;
         request.input = s.dtm;
         request.output = Path(out, "c.dxf");
         request.interval = 1;
         request.indexEvery = 5;
         request.database = s.database;
         // Two drawings without contours could match and prove nothing. Heights run from about 90
         // to 110, so an interval of 1 must give lines.
         EXPECT_GT(dtmgrid::gis::MakeContours(request, quiet).lines, 0);
       },
       {"c.dxf"}},
      {"ContoursGeoJson",
       [](const Site& s, const std::string& out) {
         return std::vector<std::string>{"contours", s.dtm, Path(out, "c.geojson"), "--interval", "2", "--crs",
                                         "EPSG:2193", "--co", "RFC7946=NO"};
       },
       [](const Site& s, const std::string& out) {
         dtmgrid::gis::ContourRequest request;
         request.input = s.dtm;
         request.output = Path(out, "c.geojson");
         request.interval = 2;
         request.crs = "EPSG:2193";
         // Passed as the same KEY=VALUE text that follows --co.
         request.creationOptions = {"RFC7946=NO"};
         dtmgrid::gis::MakeContours(request, quiet);
       },
       {"c.geojson"}},
  };
  return rows;
}

// The parameter is an index into Rows(), not a Row, so gtest has a plain number to copy and print.
class CommandTableTest : public ::testing::TestWithParam<size_t> {};

TEST_P(CommandTableTest, TheProgramAndTheLibraryWriteTheSameBytes) {
  const Row& row = Rows()[GetParam()];
  // Each row makes its own site, so no row can see files left by another; the price is one build
  // and one grid run per row.
  Site site;
  // A fatal failure inside the constructor does not end the test by itself. Without this line the
  // row would run on missing inputs.
  if (::testing::Test::HasFatalFailure()) return;
  const CliResult run = RunDtmgrid(CliMode::Binary, row.program(site, site.program));
  ASSERT_EQ(run.code, 0) << run.err;
  // Must come after the program has succeeded, since it reads the program's output, and before the
  // loop that looks for the file it makes.
  if (row.programFigures) row.programFigures(site, site.program);
  ASSERT_NO_THROW(row.library(site, site.library));
  // A missing file ends the test, because there is nothing to read; a difference is only recorded,
  // so the remaining files are still compared.
  for (const std::string& file : row.files) {
    const std::string program = Path(site.program, file), library = Path(site.library, file);
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    ASSERT_TRUE(std::filesystem::exists(library)) << library;
    const std::string expected = ReadFile(program);
    // Two empty files would be equal, so a match counts only when the program wrote something.
    EXPECT_FALSE(expected.empty()) << program;
    // Compared with == inside EXPECT_TRUE so that a mismatch prints the file's name and not the
    // contents, which may be a whole database or image.
    EXPECT_TRUE(ReadFile(library) == expected) << file << " differs between the program and the library";
  }
}

// The range stops before Rows().size(), so a new row is picked up without a change here. The row's
// name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Commands, CommandTableTest, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Rows()[info.param].name; });

}  // namespace
}  // namespace dtm::testing
