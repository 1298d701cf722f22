// Reading DTM texts back: every file the grid runs write reads back to its
// header and to values whose texts are the file's, row by row; damaged,
// cut and overlong files are refused with the line that is wrong.
#include "interpolation/DtmTextReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GridFixtures.h"
#include "RandomSurvey.h"
#include "database/DatabaseBuilder.h"
#include "interpolation/DtmFile.h"
#include "state/Failure.h"
#include "state/Numbers.h"

namespace dtm::testing {
namespace {

// DTM_SOURCE_DIR has to be a string literal, as the two are joined by the compiler.
const std::string kSample = DTM_SOURCE_DIR "/data/sample-survey.txt";

// What one reading delivered: the row numbers in the order they came and the values of those rows
// one behind the other.
struct ReadBack {
  DtmTextHeader header;
  std::vector<int32_t> rowNumbers;
  std::vector<double> values;
};

// Copies the values out of the callback's span into one vector. A failure leaves as an exception
// and takes the rows read so far with it, so a test that wants those rows passes a callback of its
// own.
ReadBack ReadAll(const std::string& path) {
  ReadBack back;
  back.header = ReadDtmText(path, [&](int32_t row, std::span<const double> values) {
    back.rowNumbers.push_back(row);
    back.values.insert(back.values.end(), values.begin(), values.end());
  });
  return back;
}

// The file at `path` reads back to its own header line and value texts.
void ExpectReadsBackToItsText(const std::string& path, const ProgramState& state) {
  const std::string text = ReadFile(path);
  const ReadBack back = ReadAll(path);
  EXPECT_EQ(back.header.Nr, state.Nr);
  EXPECT_EQ(back.header.Nc, state.Nc);
  const DtmTextHeader& h = back.header;
  // Writing the header's numbers again must give the file's first line, so a number that lost
  // digits in reading shows up here. DtmLines yields the line without its end, which is why CR LF
  // is added.
  EXPECT_EQ(DtmHeaderText(h.Nr, h.Nc, h.Xmin, h.Ymax, h.Dx, h.Dy), DtmLines(text)[0] + "\r\n");
  std::vector<int32_t> rows;
  for (int32_t r = 1; r <= state.Nr; ++r) rows.push_back(r);
  // Each row has to come once and in order, from 1 to Nr.
  EXPECT_EQ(back.rowNumbers, rows);
  const std::vector<std::string> texts = DtmValues(text);
  ASSERT_EQ(back.values.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // Texts are compared and not numbers, because the file holds rounded elevations and the exact
    // values of the run are not in it.
    if (ElevationText(back.values[i]) != texts[i]) {
      ADD_FAILURE() << "value " << i + 1 << ": " << texts[i] << " read as " << ElevationText(back.values[i]);
      // One wrong value is enough; going on could report thousands.
      return;
    }
  }
}

TEST(DtmTextReader, TheSampleSurveysDtmsReadBackToTheirTexts) {
  // The cell size is chosen both ways, as the proposed one and as the typed answer 10, which gives
  // two different headers to read back.
  for (const bool proposed : {false, true}) {
    SCOPED_TRACE(proposed ? "proposed cell" : "cell 10");
    TempDir dir;
    ProgramState state;
    ScriptedPlatform platform;
    state.AsciiPath = kSample;
    state.DbPath = dir.File("sample.raf");
    // BuildDatabase is called directly, so the test sets the two paths itself and raises the flags
    // that say they are chosen.
    state.Flags.Raise(ReadyFlags::kAsciiChosen);
    state.Flags.Raise(ReadyFlags::kDbChosen);
    BuildOptions options;
    if (proposed) options.useProposed = true; else options.cellAnswer = "10";
    ASSERT_TRUE(BuildDatabase(state, platform, options).ok);
    RunGrid(state, platform, dir.File("sample-dtm.txt"), 2);
    ExpectReadsBackToItsText(dir.File("sample-dtm.txt"), state);
  }
}

TEST(DtmTextReader, RandomSurveysDtmsReadBackToTheirTexts) {
  SurveyMaker maker(77);
  for (int survey = 0; survey < 25; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    // The whole exponents 0 to 3 are drawn at random, so the values differ in kind as well as in
    // place.
    RunGrid(state, platform, dir.File("grid.txt"), static_cast<int16_t>(maker.Pick(0, 3)));
    ExpectReadsBackToItsText(dir.File("grid.txt"), state);
  }
}

TEST(DtmTextReader, TheWritersValuePicturesReadBack) {
  // Zero, below one, whole, negative, rounded and large values, and a header
  // with a fraction and exponents.
  TempDir dir;
  const std::string path = dir.File("grid.txt");
  // Fourteen values for the 2 x 7 nodes of the header below. 7.005 and 2.675 have no exact binary
  // form, so their texts depend on how the writer rounds.
  const std::vector<double> values = {152.37, 150, 0.5, -3.1, 0, -0.004, 0.004, 123456.789, -0.5, 1e12,
                                      -99999.99, 7.005, 2.675, 12};
  {
    // The inner block ends the writer's life after Commit and before the file is read.
    DtmWriter writer(path);
    writer.WriteDtmHeader(2, 7, 1.5e16, -0.25, 2.0 / 3, 1e-05);
    writer.WriteValues(1, values.data(), values.size(), 14);
    writer.Commit();
  }
  // ExpectReadsBackToItsText takes only Nr and Nc from the state, so a bare one will do.
  ProgramState state;
  state.Nr = 2;
  state.Nc = 7;
  ExpectReadsBackToItsText(path, state);
  const DtmTextHeader h = ReadAll(path).header;
  EXPECT_EQ(h.Xmin, 1.5e16);
  EXPECT_EQ(h.Ymax, -0.25);
  // 2.0 / 3 was written with fifteen digits and comes back as that decimal number, which is not
  // the same double. The other three numbers come back exactly.
  EXPECT_EQ(h.Dx, 0.666666666666667);
  EXPECT_EQ(h.Dy, 1e-05);
}

TEST(DtmTextReader, AcceptsLineFeedsOtherLineBreaksAndTrailingBlankLines) {
  struct Case {
    const char* name;
    std::string text;
  };
  // All the cases hold the same four values, with "2." for 2 and "." for 0. In the case with one
  // value a line, a row spreads over two lines: rows are counted from the header's Nc and not from
  // the line breaks.
  const std::vector<Case> cases = {
      {"CR LF", " 2 , 2 , 0 , 10 , 1 , 1 \r\n1.5,2.,.,-4.25\r\n"},
      {"LF only", " 2 , 2 , 0 , 10 , 1 , 1 \n1.5,2.,.,-4.25\n"},
      {"no line end after the last value", " 2 , 2 , 0 , 10 , 1 , 1 \r\n1.5,2.,.,-4.25"},
      {"a CR without its LF at the end", " 2 , 2 , 0 , 10 , 1 , 1 \r\n1.5,2.,.,-4.25\r"},
      {"one value a line", " 2 , 2 , 0 , 10 , 1 , 1 \r\n1.5\r\n2.\r\n.\r\n-4.25\r\n"},
      {"blank lines after the last value", " 2 , 2 , 0 , 10 , 1 , 1 \r\n1.5,2.,.,-4.25\r\n\r\n  \r\n\n"},
      {"no blanks in the header", "2,2,0,10,1,1\r\n1.5,2.,.,-4.25\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("grid.txt"), c.text);
    ReadBack back;
    ASSERT_NO_THROW(back = ReadAll(dir.File("grid.txt")));
    EXPECT_EQ(back.values, (std::vector<double>{1.5, 2, 0, -4.25}));
    // Two rows come out whatever the number of lines in the file.
    EXPECT_EQ(back.rowNumbers, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(back.header.Ymax, 10);
  }
}

TEST(DtmTextReader, RefusesDamagedHeadersValuesAndLengthsNamingTheLine) {
  struct Case {
    std::string text;
    std::string message;  // a part of the failure's message
  };
  // A good header for 2 x 2 nodes, so the cases built on it need exactly four values, and value 4
  // is row 2, column 2.
  const std::string head = " 2 , 2 , 0 , 10 , 1 , 1 \r\n";
  const std::vector<Case> cases = {
      {"", "is empty: it has no header line"},
      {"\r\n1,2,3,4\r\n", "line 1: the header holds 1 item, not the six numbers"},
      {" 2 , 2 , 0 , 10 , 1 \r\n1,2,3,4\r\n", "line 1: the header holds 5 items, not the six numbers"},
      {" 2 , 2 , 0 , 10 , 1 , 1 , 1 \r\n1,2,3,4\r\n", "line 1: the header holds 7 items"},
      {" 2 , 2 , abc , 10 , 1 , 1 \r\n1,2,3,4\r\n", "line 1: Xmin \"abc\" is not a number"},
      {" 2 , 2 , 0 , , 1 , 1 \r\n1,2,3,4\r\n", "line 1: Ymax \"\" is not a number"},
      {" 2 , 2 , 0 , inf , 1 , 1 \r\n1,2,3,4\r\n", "line 1: Ymax \"inf\" is not a finite number"},
      {" 2 , 2 , 0 , 10 ,-nan , 1 \r\n1,2,3,4\r\n", "line 1: Dx \"-nan\" is not a finite number"},
      {" 2 , 2 , 0 , 10 , 1 , 1E+400 \r\n1,2,3,4\r\n", "line 1: Dy \"1E+400\" is not a finite number"},
      {" 1 , 2 , 0 , 10 , 1 , 1 \r\n1,2\r\n", "line 1: Nr \"1\" is below 2"},
      {" 2 ,-5 , 0 , 10 , 1 , 1 \r\n1,2\r\n", "line 1: Nc \"-5\" is below 2"},
      {" 2 , 2.5 , 0 , 10 , 1 , 1 \r\n1,2,3,4\r\n", "line 1: Nc \"2.5\" is not a whole number"},
      {" 3000000000 , 2 , 0 , 10 , 1 , 1 \r\n1,2,3,4\r\n", "line 1: Nr \"3000000000\" is beyond 32 bits"},
      {" 2 , 2 , 0 , 10 , 0 , 1 \r\n1,2,3,4\r\n", "line 1: Dx \"0\" is not positive"},
      {" 2 , 2 , 0 , 10 , 1 ,-1 \r\n1,2,3,4\r\n", "line 1: Dy \"-1\" is not positive"},
      {std::string(2000, '1') + "\r\n", "line 1: the header line is longer than any header"},
      {head + "1,x,3,4\r\n", "line 2: value 2 (row 1, column 2) \"x\" is not a number"},
      {head + "1,2\r\n3,nan\r\n", "line 3: value 4 (row 2, column 2) \"nan\" is not a number"},
      {head + "1,2\r\n3,1E+400\r\n", "line 3: value 4 (row 2, column 2) \"1E+400\" is not a number"},
      {head + "1,,3,4\r\n", "line 2: value 2 (row 1, column 2) is empty"},
      {head + "1,2 3,3,4\r\n", "line 2: value 2 (row 1, column 2) \"2 3\" is not a number"},
      {head + "1,2\r3,4\r\n", "line 2: value 2 (row 1, column 2) \"2\r3\" is not a number"},
      {head + "1,2\r\n\r\n3,4\r\n", "line 3: the line holds no value; value 3 of 4 was expected here"},
      {head, "is cut short: it ends after line 1 with 0 of the 4 values its header gives (2 x 2)"},
      {head + "1,2,3\r\n", "is cut short: it ends after line 2 with 3 of the 4 values its header gives (2 x 2)"},
      {head + "1,2\r\n3", "is cut short: it ends after line 3 with 3 of the 4 values"},
      {head + "1,2,3,4,5\r\n", "line 2: values behind the last one: the header gives 2 x 2 = 4 values"},
      {head + "1,2,3,4,\r\n", "line 2: values behind the last one"},
      {head + "1,2,3,4\r\n5\r\n", "line 3: values behind the last one"},
      {head + "1,2,3,4\r\n\r\n\r\n.\r\n", "line 5: values behind the last one"},
      {head + "1,2,3,4\r\n,", "line 3: values behind the last one"},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because one of the headers is 2000 digits long.
    SCOPED_TRACE(c.text.substr(0, 80));
    TempDir dir;
    const std::string path = dir.File("grid.txt");
    WriteFile(path, c.text);
    try {
      ReadAll(path);
      ADD_FAILURE() << "read without a failure; expected: " << c.message;
    } catch (const Failure& failure) {
      const std::string message = failure.what();
      // The path and the reason are looked for separately, so the wording between them may change.
      EXPECT_NE(message.find("the DTM file " + path), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(DtmTextReader, DeliversTheRowsBeforeADamagedOne) {
  // It reads as a stream: the rows before the damage are out already.
  TempDir dir;
  const std::string path = dir.File("grid.txt");
  // Twelve values are due, and "bad" is the ninth, in row 3. The 7 and 8 before it belong to an
  // unfinished row and are not delivered.
  WriteFile(path, " 4 , 3 , 0 , 10 , 1 , 1 \r\n1,2,3,4,5,6,7,8,bad,10\r\n11,12\r\n");
  std::vector<int32_t> rows;
  EXPECT_THROW(ReadDtmText(path, [&](int32_t row, std::span<const double>) { rows.push_back(row); }), Failure);
  EXPECT_EQ(rows, (std::vector<int32_t>{1, 2}));
}

TEST(DtmTextReader, ReadsRowsIntoTheCallersBufferAndSaysWhereAMissingFileIs) {
  TempDir dir;
  const std::string path = dir.File("grid.txt");
  WriteFile(path, " 2 , 3 , 5 , 10 , 2 , 2.5 \r\n1,2,3,4,5,6\r\n");
  DtmTextReader reader(path);
  // The buffer has room for one row, the three columns of the header.
  std::vector<double> row(3);
  ASSERT_TRUE(reader.ReadRow(row));
  EXPECT_EQ(row, (std::vector<double>{1, 2, 3}));
  ASSERT_TRUE(reader.ReadRow(row));
  EXPECT_EQ(row, (std::vector<double>{4, 5, 6}));
  EXPECT_FALSE(reader.ReadRow(row));
  // Asking again after the end gives the same answer, and RowsRead stays at 2.
  EXPECT_FALSE(reader.ReadRow(row));
  EXPECT_EQ(reader.RowsRead(), 2);

  try {
    // The constructor itself opens the file, so a missing one fails before any row is asked for.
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
