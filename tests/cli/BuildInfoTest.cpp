// dtmgrid build and dtmgrid info: the figures they print, the cell-size
// answer from --cell, and the errors that leave files alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "cli/CliRunner.h"
#include "support/PipeWriter.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Runs the build and info commands on small surveys and compares exit code, standard output,
// standard error and the files left behind. Each test runs once in process and once through the
// real program, as the CliMode parameter says, in a temporary folder of its own. Figures builds
// the block of grid figures that both commands print; its arguments carry the leading blank of a
// number text themselves. Most tests build a database first, because info only reads one.
std::string Figures(const std::string& cell, const std::string& xmin, const std::string& xmax,
                    const std::string& ymin, const std::string& ymax, const std::string& zmin,
                    const std::string& zmax, const std::string& points, const std::string& nr,
                    const std::string& nc) {
  return "grid cell size " + cell + "\nXmin           " + xmin + "\nXmax           " + xmax +
         "\nYmin           " + ymin + "\nYmax           " + ymax + "\nZmin           " + zmin +
         "\nZmax           " + zmax + "\npoints         " + points + "\nrows (Nr)      " + nr +
         "\ncolumns (Nc)   " + nc + "\n";
}

class BuildInfoTest : public ::testing::TestWithParam<CliMode> {
 protected:
  // Passes on the mode of the current test, so the test bodies need not know how the command is
  // run.
  CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunDtmgrid(GetParam(), args, input);
  }
  // Must stay declared before the paths below: members are initialized in order of declaration,
  // and the paths call dir.File.
  TempDir dir;
  std::string coords = dir.File("points.txt"), db = dir.File("points.raf");
};

TEST_P(BuildInfoTest, BuildThenInfoShowTheGridFigures) {
  WriteFile(coords, kThreePoints);
  CliResult built = Run({"build", coords, db, "--cell", "10"});
  ASSERT_EQ(built.code, 0) << built.err;
  // Rows and columns count grid lines, both edges included: X from 0 to 100 in steps of 10 gives
  // 11 columns, Y from 0 to 90 gives 10 rows.
  const std::string figures = Figures(" 10", " 0", " 100", " 0", " 90", " 10", " 12", " 3", " 10", " 11");
  // The build says what it read after the figures.
  EXPECT_EQ(built.out, figures + "input           coordinate file\nduplicates      0\n");
  EXPECT_EQ(built.err, "");
  // 180 bytes for three points: the file is larger than the points alone, at 36 bytes a record.
  EXPECT_EQ(std::filesystem::file_size(db), 5u * 36);
  EXPECT_FALSE(std::filesystem::exists(dir.File("points.scr")));

  CliResult info = Run({"info", db});
  ASSERT_EQ(info.code, 0) << info.err;
  // info names the coordinate system too: none was given.
  EXPECT_EQ(info.out, figures + "coordinates     no coordinate system\n");
}

TEST_P(BuildInfoTest, InfoShowsTheCellSizeOfTheGridNotItsWholePart) {
  // The header keeps only the whole part (12, or 0 for a 0.5 m cell) for
  // the window's label; the grid's spacing is the real size.
  WriteFile(coords, kThreePoints);
  // 12.5 would lose its fraction as a whole number, and 0.5 would become 0, which is no usable
  // cell size.
  for (const char* size : {"12.5", "0.5"}) {
    SCOPED_TRACE(size);
    CliResult built = Run({"build", coords, db, "--cell", size});
    ASSERT_EQ(built.code, 0) << built.err;
    // Two blanks follow the label here: one belongs to it and one is the sign position of the
    // number.
    EXPECT_EQ(built.out.substr(0, built.out.find('\n')), std::string("grid cell size  ") + size);
    CliResult info = Run({"info", db});
    ASSERT_EQ(info.code, 0) << info.err;
    // After the figures the two commands print different lines, so the text of info is cut before
    // its coordinate system line and compared with the start of the build output.
    const std::string figures = info.out.substr(0, info.out.find("coordinates "));
    EXPECT_EQ(built.out.substr(0, figures.size()), figures);
  }
}

TEST_P(BuildInfoTest, CellProposedTakesTheProposal) {
  WriteFile(coords, kThreePoints);
  CliResult built = Run({"build", coords, db, "--cell", "proposed"});
  ASSERT_EQ(built.code, 0) << built.err;
  // Dy0 = 43.25, Dx0 = 47.35: the larger one.
  EXPECT_EQ(built.out.substr(0, built.out.find('\n')), "grid cell size  47.35");
  EXPECT_NE(built.out.find("rows (Nr)       3\n"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("columns (Nc)    4\n"), std::string::npos) << built.out;
  // Given twice, the last one counts (a script's default can be overridden).
  CliResult twice = Run({"build", coords, db, "--cell", "proposed", "--cell", "10"});
  ASSERT_EQ(twice.code, 0) << twice.err;
  EXPECT_EQ(twice.out.substr(0, twice.out.find('\n')), "grid cell size  10");
}

TEST_P(BuildInfoTest, NoCellSizeWithoutTerminalFailsClearly) {
  WriteFile(coords, kThreePoints);
  // Standard input holds an answer, but it is not a terminal: nobody was
  // asked, so nothing is read from it.
  CliResult r = Run({"build", coords, db}, "10\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "dtmgrid: the cell size is needed: pass --cell SIZE or --cell proposed\n");
  EXPECT_EQ(r.out, "");
  // The refusal must come before the database is created, or a failed command would leave a file
  // that looks like a result.
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST_P(BuildInfoTest, AFieldThatIsNotANumberFailsNamingFileLineAndField) {
  // The bad field is on the second line, between good ones, so the message has to count lines
  // correctly. The lines end in CR LF, and the carriage return must not get into the quoted field
  // or the count.
  WriteFile(coords, "1,3.2,1.5,10\r\n2,97.9,abc,12\r\n3,50,40,11\r\n0,0,0,0\r\n");
  CliResult r = Run({"build", coords, db, "--cell", "10"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dtmgrid: " + coords + " line 2: the northing \"abc\" is not a number\n");
  EXPECT_FALSE(std::filesystem::exists(db));
}


// A FIFO or pipe gives its bytes once and cannot be rewound, so a build that read its input a
// second time, or asked for its size first, would go wrong here. The database must be byte for
// byte the one built from the ordinary file.
TEST_P(BuildInfoTest, ASurveyFromAFifoOrAPipeBuildsTheDatabaseOfTheFile) {
  const std::string survey = MakeSurvey(3000, 7);
  WriteFile(coords, survey);
  CliResult fromFile = Run({"build", coords, db, "--cell", "10"});
  ASSERT_EQ(fromFile.code, 0) << fromFile.err;
  const std::string expected = ReadFile(db);
  const std::string fifo = dir.File("survey.fifo"), viaFifo = dir.File("fifo.raf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // Opening a FIFO for reading normally waits until a writer opens it, so the writer has to
    // exist before the command runs. The inner block ends its life before the databases are
    // compared.
    PipeWriter writer(survey, fifo);
    CliResult r = Run({"build", fifo, viaFifo, "--cell", "10"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, fromFile.out);
  }
  EXPECT_EQ(ReadFile(viaFifo), expected);
  // Only the separate program can be given a standard input of its own by the shell.
  if (GetParam() == CliMode::Binary) {
    // cat survey | dtmgrid build /dev/stdin ...
    const std::string viaPipe = dir.File("pipe.raf");
    // DTM_BINARY_DIR is a string literal that the compiler joins with its neighbours. The single
    // quotes keep paths with blanks in one piece for the shell.
    const std::string command = "cat '" + coords + "' | '" DTM_BINARY_DIR "/bin/dtmgrid' build /dev/stdin '" +
                                viaPipe + "' --cell 10 > /dev/null";
    // The shell reports the status of the last command in the pipeline, so this checks dtmgrid and
    // not cat.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadFile(viaPipe), expected);
  }
}

TEST_P(BuildInfoTest, FailuresNameTheProblemAndLeaveTheDatabase) {
  WriteFile(coords, kThreePoints);
  ASSERT_EQ(Run({"build", coords, db, "--cell", "10"}).code, 0);
  // A good database is in place before the failing commands run, and its bytes are the measure for
  // what they leave behind.
  const std::string before = ReadFile(db);
  WriteFile(dir.File("unended.txt"), "1,3.2,1.5,10\n2,97.9,88,12\n");
  std::filesystem::create_directory(dir.File("folder"));
  struct Case {
    std::vector<std::string> args;
    std::string inMessage;
  };
  // Each case breaks one thing: a missing input, a folder as input, a survey without its end, the
  // output naming the input itself, and an output folder that does not exist.
  const std::vector<Case> cases = {
      {{"build", dir.File("missing.txt"), db, "--cell", "10"}, "missing.txt"},
      {{"build", dir.File("folder"), db, "--cell", "10"}, "folder"},
      {{"build", dir.File("unended.txt"), db, "--cell", "10"}, "unended.txt"},
      {{"build", coords, coords, "--cell", "10"}, "coordinate file"},
      {{"build", coords, dir.File("no/such/folder/x.raf"), "--cell", "10"}, "no/such/folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args.back());
    CliResult r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can only match at the start, so this tests that the message begins
    // with the program name.
    EXPECT_EQ(r.err.rfind("dtmgrid: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    // Compared inside the loop, so that damage is reported with the case that caused it.
    EXPECT_EQ(ReadFile(db), before);
  }
  // One case named the coordinate file as its own output; the survey must have survived that.
  EXPECT_EQ(ReadFile(coords), kThreePoints);
}

TEST_P(BuildInfoTest, InfoFailures) {
  // A missing database is reported and not created.
  CliResult missing = Run({"info", db});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("points.raf"), std::string::npos) << missing.err;
  // Opening the database for info must not create it, or a mistyped name would leave an empty
  // file.
  EXPECT_FALSE(std::filesystem::exists(db));
  // An empty file: the program's own message, without its leading blank.
  WriteFile(db, "");
  CliResult empty = Run({"info", db});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "dtmgrid: Data base is empty\ndtmgrid: the file " + db +
                           " is empty; it holds no point database\n");
  EXPECT_EQ(empty.out, "");
  // A database cut short.
  WriteFile(coords, kThreePoints);
  ASSERT_EQ(Run({"build", coords, db, "--cell", "10"}).code, 0);
  std::string whole = ReadFile(db);
  // Cuts exactly one record, 180 bytes down to 144. The length is still a multiple of 36, so a
  // check for broken records alone would not notice that one is gone.
  WriteFile(db, whole.substr(0, whole.size() - 36));
  CliResult cut = Run({"info", db});
  EXPECT_EQ(cut.code, 1);
  EXPECT_EQ(cut.err.rfind("dtmgrid: ", 0), 0u) << cut.err;
  EXPECT_EQ(cut.out, "");
}

// Runs every TEST_P above in both modes. The lambda puts the mode into the test name, which must
// be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, BuildInfoTest, ::testing::Values(CliMode::InProcess, CliMode::Binary),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
}  // namespace dtm::testing
