// Reading DTM texts back: every file the grid runs write reads back to its
// header and to values whose texts are the file's, row by row; damaged,
// cut and overlong files are refused with the line that is wrong.
#include "formats/DtmTextReader.h"
#include "interactive/BuildDatabase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "RandomSurvey.h"
#include "database/DatabaseBuilder.h"
#include "formats/DtmFile.h"
#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm::testing {
namespace {

// DTM_SOURCE_DIR has to expand to a string literal, because the path is made by joining it to the
// literal beside it.
const std::string kSample = DTM_SOURCE_DIR "/data/sample-survey.txt";

// What one whole read of a file delivers. The values of all rows stand in one run, row after row,
// so value i (from 0) belongs to row i / Nc + 1 and column i % Nc + 1. rowNumbers gets one entry
// for each callback, which lets a test see rows that were skipped, repeated or out of order.
struct ReadBack {
  DtmTextHeader header;
  std::vector<int32_t> rowNumbers;
  std::vector<double> values;
};

// Collects through the row callback of ReadDtmText and lets its failures pass to the caller. The
// rows gathered before a failure are lost with the local result, so a test that wants them has to
// pass its own callback.
ReadBack ReadAll(const std::string& path) {
  ReadBack back;
  back.header = ReadDtmText(path, [&](int32_t row, std::span<const double> values) {
    back.rowNumbers.push_back(row);
    // Copied, so that nothing depends on the span once the callback has returned.
    back.values.insert(back.values.end(), values.begin(), values.end());
  });
  return back;
}

// The file at `path` reads back to its own header line and value texts.
void ExpectReadsBackToItsText(const std::string& path, const ProgramState& state) {
  // The comparison is between texts, not doubles: the file holds rounded decimals, so the doubles
  // that were written cannot be had back from it. What must hold is that writing the values read
  // gives the same text again. For example 0.004 is written as ".", reads as 0, and 0 is again
  // written as ".".
  const std::string text = ReadFile(path);
  const ReadBack back = ReadAll(path);
  // Only Nr and Nc are taken from the state, so a caller that wrote its file without a grid run
  // can pass a fresh state with just these two set. The other four header numbers are checked
  // against the file's own header line.
  EXPECT_EQ(back.header.Nr, state.Nr);
  EXPECT_EQ(back.header.Nc, state.Nc);
  const DtmTextHeader& h = back.header;
  EXPECT_EQ(DtmHeaderText(h.Nr, h.Nc, h.Xmin, h.Ymax, h.Dx, h.Dy), DtmLines(text)[0] + "\r\n");
  // The rows must arrive as 1 to Nr, in order, each of them once.
  std::vector<int32_t> rows;
  for (int32_t r = 1; r <= state.Nr; ++r) rows.push_back(r);
  EXPECT_EQ(back.rowNumbers, rows);
  const std::vector<std::string> texts = DtmValues(text);
  // The loop below uses one index for both vectors, so unequal lengths must end the helper here.
  // The assertion returns from this helper only; the calling test goes on.
  ASSERT_EQ(back.values.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // Stops at the first value that differs, since one misread in a file of thousands of values
    // would otherwise bury the log.
    if (ElevationText(back.values[i]) != texts[i]) {
      ADD_FAILURE() << "value " << i + 1 << ": " << texts[i] << " read as " << ElevationText(back.values[i]);
      return;
    }
  }
}

// Runs the whole path from survey text to database to grid to DTM file, once with a cell answer of
// 10 and once with the proposed cell.
TEST(DtmTextReader, TheSampleSurveysDtmsReadBackToTheirTexts) {
  for (const bool proposed : {false, true}) {
    SCOPED_TRACE(proposed ? "proposed cell" : "cell 10");
    TempDir dir;
    ProgramState state;
    ScriptedPlatform platform;
    state.AsciiPath = kSample;
    state.DbPath = dir.File("sample.raf");
    // The paths are set on the state directly and not by a choosing step, so the two flags that go
    // with them are raised by hand.
    state.Flags.Raise(ReadyFlags::kAsciiChosen);
    state.Flags.Raise(ReadyFlags::kDbChosen);
    BuildOptions options;
    if (proposed) options.useProposed = true; else options.cellAnswer = "10";
    // A failed build must end the test here: the grid run and the expected Nr and Nc depend on the
    // state it leaves.
    ASSERT_TRUE(BuildDatabase(state, platform, options).ok);
    RunGrid(state, platform, dir.File("sample-dtm.txt"), 2);
    ExpectReadsBackToItsText(dir.File("sample-dtm.txt"), state);
  }
}

TEST(DtmTextReader, RandomSurveysDtmsReadBackToTheirTexts) {
  // One maker with a fixed seed serves all the rounds, and each round also draws the run's last
  // argument from it. Adding or dropping a draw therefore changes the surveys that come after it.
  SurveyMaker maker(77);
  for (int survey = 0; survey < 25; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    // These names refer into `built`, so the directory and the state are good for this round only.
    auto& [dir, state, platform] = built;
    RunGrid(state, platform, dir.File("grid.txt"), static_cast<int16_t>(maker.Pick(0, 3)));
    ExpectReadsBackToItsText(dir.File("grid.txt"), state);
  }
}

TEST(DtmTextReader, AnyDoubleTheWriterWritesReadsBackToItsText) {
  // Values of every magnitude the writer can be handed, from random bits
  // and from random decimals near the halves that decide the rounding.
  std::mt19937_64 random(2027);
  std::vector<double> values;
  while (values.size() < 20000) {
    // The 64 random bits are copied into a double as they are, which spreads the values over all
    // exponents and both signs. A uniform distribution would hardly ever give a tiny number.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Bits with every exponent bit set are an infinity or a NaN, which have no decimal text.
    if (!std::isfinite(v)) continue;
    values.push_back(v);
    // The remainder runs from 0 to 2000000000 and is made signed before the subtraction, which
    // would otherwise wrap below zero. Divided by 200 it gives -5000000 to 5000000 in steps of
    // 0.005, so every odd numerator is half a hundredth: 1 / 200 = 0.005, 3 / 200 = 0.015.
    values.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000000001) - 1000000000) / 200.0);
  }
  values.push_back(DBL_MAX);
  values.push_back(-DBL_MAX);
  values.push_back(DBL_MIN);
  const int32_t nc = 7;
  const int32_t nr = static_cast<int32_t>(values.size()) / nc;
  values.resize(static_cast<size_t>(nr) * nc);
  TempDir dir;
  const std::string path = dir.File("grid.txt");
  {
    DtmWriter writer(path);
    writer.WriteDtmHeader(nr, nc, -1.5e16, 4.25e-7, 1e15, 2.0 / 3);
    writer.WriteValues(1, values.data(), values.size(), static_cast<int64_t>(values.size()));
    // Without the commit the writer abandons its output at the end of the scope, and there would
    // be no file to read.
    writer.Commit();
  }
  ProgramState state;
  state.Nr = nr;
  state.Nc = nc;
  ExpectReadsBackToItsText(path, state);
}

TEST(DtmTextReader, TheWritersValuePicturesReadBack) {
  // Zero, below one, whole, negative, rounded and large values, and a header
  // with a fraction and exponents.
  TempDir dir;
  const std::string path = dir.File("grid.txt");
  const std::vector<double> values = {152.37, 150, 0.5, -3.1, 0, -0.004, 0.004, 123456.789, -0.5, 1e12,
                                      -99999.99, 7.005, 2.675, 12};
  {
    DtmWriter writer(path);
    writer.WriteDtmHeader(2, 7, 1.5e16, -0.25, 2.0 / 3, 1e-05);
    writer.WriteValues(1, values.data(), values.size(), 14);
    writer.Commit();
  }
  ProgramState state;
  state.Nr = 2;
  state.Nc = 7;
  ExpectReadsBackToItsText(path, state);
  const DtmTextHeader h = ReadAll(path).header;
  EXPECT_EQ(h.Xmin, 1.5e16);
  EXPECT_EQ(h.Ymax, -0.25);
  // The header keeps 15 significant digits, so 2.0 / 3 comes back as the double nearest
  // .666666666666667 and not as 2.0 / 3 itself. The other three numbers have few digits and come
  // back exactly.
  EXPECT_EQ(h.Dx, 0.666666666666667);
  EXPECT_EQ(h.Dy, 1e-05);
}

TEST(DtmTextReader, AcceptsLineFeedsForCarriageReturnLineFeeds) {
  // A text tool or a version control system may turn CR LF into LF: the
  // values are the same, so both are read.
  struct Case {
    const char* name;
    std::string text;
  };
  // The four values of both rows share one line, because lines are filled by tens and not by rows.
  // A lone "." is the writer's zero.
  const std::vector<Case> cases = {
      {"CR LF", " 2 , 2 , 0 , 10 , 1 , 1 \r\n1.5,2.,.,-4.25\r\n"},
      {"LF only", " 2 , 2 , 0 , 10 , 1 , 1 \n1.5,2.,.,-4.25\n"},
      {"both", " 2 , 2 , 0 , 10 , 1 , 1 \n1.5,2.,.,-4.25\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("grid.txt"), c.text);
    // Declared outside the macro, which runs its statement in a scope of its own.
    ReadBack back;
    ASSERT_NO_THROW(back = ReadAll(dir.File("grid.txt")));
    EXPECT_EQ(back.values, (std::vector<double>{1.5, 2, 0, -4.25}));
    EXPECT_EQ(back.rowNumbers, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(back.header.Ymax, 10);
  }
}

TEST(DtmTextReader, EveryValueOfTheWritersPictureReadsBackToItsText) {
  // The forms of the picture at their edges: the longest whole parts (the
  // writer keeps 15 significant digits, zeros behind them), one decimal,
  // two, none, negatives, and the largest double.
  std::vector<std::string> texts = {".",  ".5", ".05", "-.01", "12.", "12.5", "-12.25", "123456789012345.",
                                    "1234567890123.45", "12345678901234.5", "123456789012345000000.",
                                    "-999999999999999."};
  // The largest double, 309 digits before the point. It begins 1.7976931348623157, so rounding to
  // 15 digits takes it up to 1.79769313486232, which lies beyond the range of a double. A plain
  // conversion would overflow, yet the value read must be finite enough to give this same text
  // again.
  texts.push_back("179769313486232" + std::string(294, '0') + ".");
  TempDir dir;
  for (const std::string& value : texts) {
    SCOPED_TRACE(value.substr(0, 40));
    // The value under test comes last, directly before the line end, and is therefore values[3].
    WriteFile(dir.File("grid.txt"), " 2 , 2 , 0 , 10 , 1 , 1 \r\n.,.,.," + value + "\r\n");
    ReadBack back;
    ASSERT_NO_THROW(back = ReadAll(dir.File("grid.txt")));
    EXPECT_EQ(ElevationText(back.values[3]), value);
  }
}

TEST(DtmTextReader, RefusesDamagedHeadersValuesAndLengthsNamingTheLine) {
  struct Case {
    std::string text;
    std::string message;  // a part of the failure's message
  };
  const std::string head = " 2 , 2 , 0 , 10 , 1 , 1 \r\n";
  // The common end of the messages for values that do parse as numbers but are spelled in a way
  // the writer never spells them.
  const std::string form = "is not in the form this program writes its elevations in";
  const std::vector<Case> cases = {
      {"", "is empty: it has no header line"},
      {"\r\n1.,2.,3.,4.\r\n", "line 1: the header holds 1 item, not the six numbers"},
      {" 2 , 2 , 0 , 10 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: the header holds 5 items, not the six numbers"},
      {" 2 , 2 , 0 , 10 , 1 , 1 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: the header holds 7 items"},
      {" 2 , 2 , abc , 10 , 1 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Xmin \"abc\" is not a number"},
      {" 2 , 2 , 0 , , 1 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Ymax \"\" is not a number"},
      {" 2 , 2 , 0 , inf , 1 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Ymax \"inf\" is not a finite number"},
      {" 2 , 2 , 0 , 10 ,-nan , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Dx \"-nan\" is not a finite number"},
      {" 2 , 2 , 0 , 10 , 1 , 1E+400 \r\n1.,2.,3.,4.\r\n", "line 1: Dy \"1E+400\" is not a finite number"},
      {" 1 , 2 , 0 , 10 , 1 , 1 \r\n1.,2.\r\n", "line 1: Nr \"1\" is below 2"},
      {" 2 ,-5 , 0 , 10 , 1 , 1 \r\n1.,2.\r\n", "line 1: Nc \"-5\" is below 2"},
      {" 2 , 2.5 , 0 , 10 , 1 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Nc \"2.5\" is not a whole number"},
      {" 3000000000 , 2 , 0 , 10 , 1 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Nr \"3000000000\" is beyond 32 bits"},
      {" 2 , 2 , 0 , 10 , 0 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Dx \"0\" is not positive"},
      {" 2 , 2 , 0 , 10 , 1 ,-1 \r\n1.,2.,3.,4.\r\n", "line 1: Dy \"-1\" is not positive"},
      {std::string(2000, '1') + "\r\n", "line 1: the header line is longer than any header"},
      // A header in another form than the writer's: each number with its
      // sign position and one blank behind, 15 digits at most.
      {"2,2,0,10,1,1\r\n1.,2.,3.,4.\r\n",
       "line 1: Nr \"2\" is not in the form this program writes its header in: \" 2 \""},
      {"\t2 , 2 , 0 , 10 , 1 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Nr \"\\t2 \" is not in the form"},
      {" 2 , 2 , 0.5 , 10 , 1 , 1 \r\n1.,2.,3.,4.\r\n",
       "line 1: Xmin \" 0.5 \" is not in the form this program writes its header in: \" .5 \""},
      {" 2 , 2 , 0 , 1e1 , 1 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Ymax \" 1e1 \" is not in the form"},
      {" 2 , 2 , 0 , 10 , .1234567890123456 , 1 \r\n1.,2.,3.,4.\r\n", "line 1: Dx \" .1234567890123456 \" is not"},
      {" 2 , 2 , 0 , 10 , 1 , 1  \r\n1.,2.,3.,4.\r\n", "line 1: Dy \" 1  \" is not in the form"},
      // Values that are no numbers.
      {head + "1.,x,3.,4.\r\n", "line 2: value 2 (row 1, column 2) \"x\" is not a number"},
      {head + "1.,2.,3.,nan\r\n", "line 2: value 4 (row 2, column 2) \"nan\" is not a number"},
      {head + "1.,2.,3.,1E+400\r\n", "line 2: value 4 (row 2, column 2) \"1E+400\" is not a number"},
      {head + "1.,,3.,4.\r\n", "line 2: value 2 (row 1, column 2) is empty"},
      {head + "1.,2. 3.,3.,4.\r\n", "line 2: value 2 (row 1, column 2) \"2. 3.\" is not a number"},
      {head + "1.,2.\r3.,4.\r\n", "line 2: value 2 (row 1, column 2) \"2.\\r3.\" is not a number"},
      // Numbers in forms the writer never writes.
      {head + "1.,1.5e4,3.,4.\r\n", "line 2: value 2 (row 1, column 2) \"1.5e4\" " + form},
      {head + "1.,149.e2,3.,4.\r\n", "value 2 (row 1, column 2) \"149.e2\" " + form},
      {head + "1.,2.,1E+300,4.\r\n", "value 3 (row 2, column 1) \"1E+300\" " + form},
      {head + "1.,2.,3.125,4.\r\n", "value 3 (row 2, column 1) \"3.125\" " + form},
      {head + "\t1.,2.,3.,4.\r\n", "value 1 (row 1, column 1) \"\\t1.\" " + form},
      {head + "1.,2.,3., 4.\r\n", "value 4 (row 2, column 2) \" 4.\" " + form},
      {head + "1,2.,3.,4.\r\n", "value 1 (row 1, column 1) \"1\" " + form},
      {head + "1.,0.5,3.,4.\r\n", "value 2 (row 1, column 2) \"0.5\" " + form},
      {head + "1.,2.50,3.,4.\r\n", "value 2 (row 1, column 2) \"2.50\" " + form},
      {head + "1.,2.0,3.,4.\r\n", "value 2 (row 1, column 2) \"2.0\" " + form},
      {head + "1.,-.,3.,4.\r\n", "value 2 (row 1, column 2) \"-.\" " + form},
      {head + "1.,+2.,3.,4.\r\n", "value 2 (row 1, column 2) \"+2.\" " + form},
      {head + "1.,1234567890123456.,3.,4.\r\n", "value 2 (row 1, column 2) \"1234567890123456.\" " + form},
      {head + "1.,123456789012345.5,3.,4.\r\n", "value 2 (row 1, column 2) \"123456789012345.5\" " + form},
      // Lines of other lengths than ten, and files cut or grown.
      {head + "1.,2.\r\n3.,4.\r\n",
       "line 2: the line ends after 2 values, at value 2 (row 1, column 2): this program writes ten values a line"},
      {" 3 , 4 , 0 , 10 , 1 , 1 \r\n1.,2.,3.,4.,5.,6.,7.,8.,9.,10.,11.\r\n12.\r\n",
       "line 2: a comma follows value 10 (row 3, column 2), the tenth of the line"},
      {head + "1.,2.\r\n\r\n3.,4.\r\n", "line 2: the line ends after 2 values"},
      {head, "is cut short: its header gives 2 rows x 2 columns = 4 values, which take 4 x 2 bytes at least, but 0 bytes "
             "follow the header"},
      {head + "1.25,2.5,3.75\r\n", "line 2: the line ends after 3 values"},
      {head + "1.25,2.5,3.75", "is cut short: it ends after line 2 with 3 of the 4 values its header gives (2 rows x 2 columns)"},
      {head + "1.25,2.5,3.75,4.5", "is cut short: its last line, line 2, has no line end"},
      {head + "1.25,2.5,3.75,4.5\r", "is cut short: its last line, line 2, has no line end"},
      {head + "1.,2.,3.,4.,5.\r\n", "line 2: values behind the last one: the header gives 2 rows x 2 columns = 4 values"},
      {head + "1.,2.,3.,4.,\r\n", "line 2: values behind the last one"},
      {head + "1.,2.,3.,4.\r\n5.\r\n", "line 3: values behind the last one"},
      {head + "1.,2.,3.,4.\r\n,", "line 3: values behind the last one"},
      {head + "1.,2.,3.,4.\r\n\r\n", "line 3: the file goes on behind its last value, with an empty line"},
      {head + "1.,2.,3.,4.\r\n  \r\n", "line 3: the file goes on behind its last value, with blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    TempDir dir;
    const std::string path = dir.File("grid.txt");
    WriteFile(path, c.text);
    // Caught by hand because the message matters as well as the type. It must name the file, and
    // it must contain the case's part wherever that stands.
    try {
      ReadAll(path);
      ADD_FAILURE() << "read without a failure; expected: " << c.message;
    } catch (const Failure& failure) {
      const std::string message = failure.what();
      EXPECT_NE(message.find("the DTM file " + path), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(DtmTextReader, RefusesAHeaderItsFileCannotHoldWhenItOpens) {
  // Every value takes two bytes at least ("." and its comma or line end),
  // so a header of more values than half the bytes behind it is a file cut
  // short, told before anything is allocated for its rows.
  struct Case {
    std::string text;
    bool opens;
  };
  const std::string head = " 2 , 3 , 0 , 10 , 1 , 1 \r\n";
  // The first header gives 2147483647 x 2147483647 = 2^62 - 2^32 + 1 values. Cut to 32 bits that
  // product would be 1, and the 7 bytes behind the header would seem enough. At two bytes a value
  // the need is still just below 2^63, so signed 64-bit arithmetic holds it.
  const std::vector<Case> cases = {
      {" 2147483647 , 2147483647 , 0 , 0 , 1 , 1 \r\n1.,2.\r\n", false},
      {" 2 , 1000000000 , 0 , 0 , 1 , 1 \r\n1.,2.\r\n", false},
      {head + ".,.,.,.,.,.", false},  // 11 bytes for 6 values
      {head + ".,.,.,.,.,.\n", true},  // 12: it opens, and reads
      {head + ".,.,.,.,.,.\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    TempDir dir;
    const std::string path = dir.File("grid.txt");
    WriteFile(path, c.text);
    if (c.opens) {
      // The braces matter: with round brackets the statement would declare a variable named path
      // instead of opening the file.
      EXPECT_NO_THROW(DtmTextReader{path});
      continue;
    }
    try {
      DtmTextReader reader(path);
      // Only the cut-short failure is caught below; an exception of an unrelated type leaves the
      // body and fails the test.
      ADD_FAILURE() << "opened";
    } catch (const DtmTextCutShort& failure) {
      EXPECT_NE(std::string(failure.what()).find("the DTM file " + path + " is cut short: its header gives"),
                std::string::npos)
          << failure.what();
    }
  }
}

TEST(DtmTextReader, ARowFromAPipeTakesTheMemoryOfTheValuesSentNotOfTheHeader) {
  // A pipe cannot be sized: what its header claims is found out by reading.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string text = " 2 , 400000000 , 0 , 10 , 1 , 1 \r\n1.5,2.,.";
  // The few bytes fit into the pipe's buffer, so the write does not wait for a reader. The write
  // end is closed straight after, which lets the reader meet the end of the data instead of
  // waiting for more.
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(ends[1]);
  // Gives the read end a path the reader can open. The descriptor has to stay open until then.
  const std::string path = "/dev/fd/" + std::to_string(ends[0]);
  // Outside the try block, so that its size and capacity can still be looked at after the failure.
  std::vector<double> row;
  try {
    DtmTextReader reader(path);
    reader.ReadRow(row);
    ADD_FAILURE() << "read a row of 400000000 values from 3";
  } catch (const Failure& failure) {
    // The total is 2 rows x 400000000 columns = 800000000 values, of which three were sent.
    EXPECT_NE(std::string(failure.what()).find("is cut short: it ends after line 2 with 3 of the 800000000 values"),
              std::string::npos)
        << failure.what();
  }
  ::close(ends[0]);
  EXPECT_LE(row.size(), 3u);
  // A row reserved from the header would take 400000000 x 8 bytes = 3.2 GB. The limit of 64 leaves
  // room for a vector that grows as values arrive.
  EXPECT_LT(row.capacity(), 64u);
}

TEST(DtmTextReader, DeliversTheRowsBeforeADamagedOne) {
  // It reads as a stream: the rows before the damage are out already.
  TempDir dir;
  const std::string path = dir.File("grid.txt");
  // With 3 columns the bad value is the ninth, at row 3, column 3. Rows 1 and 2 are complete and
  // go out although they share its line; 7 and 8 are good values, but their row is never completed
  // and so is not delivered.
  WriteFile(path, " 4 , 3 , 0 , 10 , 1 , 1 \r\n1.,2.,3.,4.,5.,6.,7.,8.,bad,10.\r\n11.,12.\r\n");
  std::vector<int32_t> rows;
  EXPECT_THROW(ReadDtmText(path, [&](int32_t row, std::span<const double>) { rows.push_back(row); }), Failure);
  EXPECT_EQ(rows, (std::vector<int32_t>{1, 2}));
}

TEST(DtmTextReader, ReadsRowsIntoTheCallersBufferAndSaysWhereAMissingFileIs) {
  TempDir dir;
  const std::string path = dir.File("grid.txt");
  WriteFile(path, " 2 , 3 , 5 , 10 , 2 , 2.5 \r\n1.,2.,3.,4.,5.,6.\r\n");
  DtmTextReader reader(path);
  std::vector<double> row(3);
  ASSERT_TRUE(reader.ReadRow(row));
  EXPECT_EQ(row, (std::vector<double>{1, 2, 3}));
  ASSERT_TRUE(reader.ReadRow(row));
  // The second read replaces the first row in the buffer and does not add to it.
  EXPECT_EQ(row, (std::vector<double>{4, 5, 6}));
  // Behind the last row the answer stays false however often it is asked, and the count of rows
  // read stays at 2.
  EXPECT_FALSE(reader.ReadRow(row));
  EXPECT_FALSE(reader.ReadRow(row));
  EXPECT_EQ(reader.RowsRead(), 2);

  try {
    // The failure comes from the constructor, before any row is asked for.
    DtmTextReader missing(dir.File("none.txt"));
    ADD_FAILURE() << "a missing file opened";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("cannot open the DTM file " + dir.File("none.txt")),
              std::string::npos)
        << failure.what();
  }
}

}  // namespace
}  // namespace dtm::testing
