// The main window builds its database from point tables, LAS point clouds
// and GIS layers as well as from coordinate files: a table is shown in the
// table dialog first, whose choices must read it into the very database the
// equivalent coordinate file gives; the other kinds build without a dialog.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "gis/Crs.h"
#include "support/LasFile.h"
#include "windows/TableDialog.h"

namespace dtm::testing {
namespace {

// A point of the survey in hundredths, so that every kind of input can
// spell it exactly.
struct Spot {
  int id;
  int64_t x, y, z;  // hundredths
};

std::vector<Spot> Spots() {
  std::vector<Spot> spots;
  for (int i = 0; i < 14; ++i)
    spots.push_back({101 + i, 500000 + (i * 7919) % 20000, 300000 + (i * 4637) % 12000, 10000 + (i * 331) % 9000});
  return spots;
}

// 5012.34, or 5012,34 with a decimal comma.
std::string Decimal(int64_t hundredths, char mark = '.') {
  std::string digits = std::to_string(hundredths / 100) + mark;
  const int64_t cents = hundredths % 100;
  return digits + (cents < 10 ? "0" : "") + std::to_string(cents);
}

// The coordinate file of the spots, numbered by their ids or 1, 2, 3...
std::string CoordinateText(const std::vector<Spot>& spots, bool renumbered) {
  std::string text;
  for (size_t i = 0; i < spots.size(); ++i) {
    const Spot& s = spots[i];
    text += std::to_string(renumbered ? static_cast<int>(i + 1) : s.id) + "," + Decimal(s.x) + "," + Decimal(s.y) +
            "," + Decimal(s.z) + "\r\n";
  }
  return text + "0,0,0,0\r\n";
}

// A table of the spots: point, then the columns `order` names (E, N, Z),
// then a code.
std::string TableText(const std::vector<Spot>& spots, const std::string& header, char delimiter, char mark,
                      const std::string& order) {
  std::string text = header + "\r\n";
  for (const Spot& s : spots) {
    text += std::to_string(s.id);
    for (char c : order) text += delimiter + Decimal(c == 'E' ? s.x : c == 'N' ? s.y : s.z, mark);
    text += std::string(1, delimiter) + "GND\r\n";
  }
  return text;
}

// An uncompressed LAS 1.2 file of point format 0, coordinates in
// hundredths without an offset.
void WriteLas(const std::string& path, const std::vector<Spot>& spots) {
  std::vector<LasRecord> records;
  for (const Spot& s : spots)
    records.push_back({static_cast<int32_t>(s.x), static_cast<int32_t>(s.y), static_cast<int32_t>(s.z), 2});
  WriteLasFile(path, records, 0.01);
}

std::string GeoJsonText(const std::vector<Spot>& spots) {
  std::string text = "{\"type\":\"FeatureCollection\",\"crs\":{\"type\":\"name\",\"properties\":{\"name\":"
                     "\"EPSG:2193\"}},\"features\":[";
  for (size_t i = 0; i < spots.size(); ++i) {
    const Spot& s = spots[i];
    text += std::string(i ? "," : "") + "{\"type\":\"Feature\",\"properties\":{\"point\":" + std::to_string(s.id) +
            "},\"geometry\":{\"type\":\"Point\",\"coordinates\":[" + Decimal(s.x) + "," + Decimal(s.y) + "," +
            Decimal(s.z) + "]}}";
  }
  return text + "]}";
}

// What a build in the window leaves: the database's bytes and Frame1's
// figures.
struct Built {
  std::string bytes;
  std::vector<QString> labels;
};

Built Result(Session& s) {
  Built b;
  b.bytes = ReadFile(s.state.DbPath);
  b.labels.push_back(s.form1->Label7->text());
  for (QLabel* label : s.form1->Label9) b.labels.push_back(label->text());
  return b;
}

// The database and figures the window builds from a coordinate file.
Built FromCoordinates(const TempDir& dir, const std::string& text) {
  const std::string file = dir.File("reference.txt");
  WriteFile(file, text);
  Session s;
  s.Build(file, dir.File("reference.raf"), dir.File("reference.img"), "10");
  EXPECT_TRUE(s.dialogs.Messages().empty());
  EXPECT_TRUE(s.dialogs.Of(DialogSeen::Other).empty());
  return Result(s);
}

// The prompt of the cell size box, as a coordinate file's build asks it.
QString CellPrompt(const TempDir& dir) {
  WriteFile(dir.File("prompt.txt"), CoordinateText(Spots(), false));
  Session s;
  s.Build(dir.File("prompt.txt"), dir.File("prompt.raf"), dir.File("prompt.img"), "10");
  return s.dialogs.Of(DialogSeen::Input).at(0).text;
}

TableDialog& AsTableDialog(QDialog& dialog) {
  auto* table = qobject_cast<TableDialog*>(&dialog);
  if (!table) throw std::runtime_error("the table dialog was expected");
  return *table;
}

bool OkEnabled(TableDialog& t) { return t.Buttons->button(QDialogButtonBox::Ok)->isEnabled(); }

std::vector<int> Columns(TableDialog& t) {
  std::vector<int> columns;
  for (int r = 0; r < TableDialog::kRoles; ++r) columns.push_back(t.ColumnOf(static_cast<TableDialog::Role>(r)));
  return columns;
}

struct TableCase {
  const char* what;
  std::string header;
  char delimiter, mark;
  std::string order;           // the columns after the point number
  std::vector<int> guessed;    // the dialog's columns at first: id, easting, northing, elevation, code
  std::function<void(TableDialog&)> choose;
  bool renumbered;             // the database numbers the points 1, 2, 3 ...
};

TEST(SurveyInputWindow, TheTableDialogsChoicesBuildTheCoordinateFilesDatabase) {
  TempDir dir;
  const std::vector<Spot> spots = Spots();
  using R = TableDialog::Role;
  const std::vector<TableCase> cases = {
      {"a header that names the axes the wrong way round, swapped back", "Pt;North;East;Elev;Code", ';', ',', "ENZ",
       {1, 3, 2, 4, 5},
       [](TableDialog& t) {
         t.ChooseColumn(R::kEasting, 2);
         // Until the northing moves too, two roles share a column.
         EXPECT_FALSE(OkEnabled(t));
         EXPECT_EQ(t.Note->text().toStdString(), "Column 2 is chosen for both the easting and the northing.");
         t.ChooseColumn(R::kNorthing, 3);
         EXPECT_TRUE(OkEnabled(t));
       },
       false},
      {"the guesses taken as they are", "Point No,Y,X,Height (m),Description", ',', '.', "NEZ", {1, 3, 2, 4, 5},
       [](TableDialog&) {}, false},
      {"no point number column: numbered in table order", "Pt\tE\tN\tH\tCode", '\t', '.', "ENZ", {1, 2, 3, 4, 5},
       [](TableDialog& t) { t.ChooseColumn(R::kId, 0); },
       true},
      {"an elevation the header does not name, chosen", "Pt|E|N|Level above datum|Code", '|', '.', "ENZ",
       {1, 2, 3, 0, 5},
       [](TableDialog& t) {
         EXPECT_FALSE(OkEnabled(t));
         EXPECT_EQ(t.Note->text().toStdString(), "Choose the column of the elevation.");
         t.ChooseColumn(R::kElevation, 4);
         EXPECT_TRUE(OkEnabled(t));
       },
       false},
      {"another delimiter tried and put back", "Pt;E;N;H;Code", ';', ',', "ENZ", {1, 2, 3, 4, 5},
       [](TableDialog& t) {
         t.Delimiter->setCurrentIndex(t.Delimiter->findData(int(',')));
         // Split at the decimal commas, the header is one field, a row
         // four, and no column is known.
         EXPECT_EQ(t.Rows->columnCount(), 4);
         EXPECT_EQ(t.Rows->horizontalHeaderItem(0)->text().toStdString(), "1: Pt;E;N;H;Code");
         EXPECT_EQ(t.Rows->item(0, 0)->text().toStdString(),
                   std::to_string(Spots()[0].id) + ";" + std::to_string(Spots()[0].x / 100));
         EXPECT_EQ(Columns(t), std::vector<int>({0, 0, 0, 0, 0}));
         EXPECT_FALSE(OkEnabled(t));
         t.Delimiter->setCurrentIndex(t.Delimiter->findData(int(';')));
         EXPECT_EQ(Columns(t), std::vector<int>({1, 2, 3, 4, 5}));
         EXPECT_TRUE(OkEnabled(t));
       },
       false},
  };
  const Built byIds = FromCoordinates(dir, CoordinateText(spots, false));
  const Built renumbered = FromCoordinates(dir, CoordinateText(spots, true));
  const QString prompt = CellPrompt(dir);
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string table = dir.File("survey.csv"), db = dir.File("survey.raf");
    WriteFile(table, TableText(spots, c.header, c.delimiter, c.mark, c.order));
    Session s;
    s.ChooseFiles(table, db, dir.File("survey.img"));
    EXPECT_EQ(s.form1->Label1->text().toStdString(), table);
    EXPECT_EQ(s.state.AsciiPath, table);
    std::vector<int> guessed;
    s.dialogs.Then([&](QDialog& dialog) {
      TableDialog& t = AsTableDialog(dialog);
      guessed = Columns(t);
      EXPECT_EQ(t.Delimiter->currentData().toInt(), int(c.delimiter));
      EXPECT_EQ(t.DecimalMark->currentData().toInt(), int(c.mark));
      // The first ten rows, split as the reader splits them, under the
      // header's names.
      EXPECT_EQ(t.Rows->rowCount(), 10);
      EXPECT_EQ(t.Rows->columnCount(), 5);
      const size_t first = c.header.find(c.delimiter), second = c.header.find(c.delimiter, first + 1);
      EXPECT_EQ(t.Rows->horizontalHeaderItem(1)->text().toStdString(),
                "2: " + c.header.substr(first + 1, second - first - 1));
      EXPECT_EQ(t.Rows->item(0, 0)->text().toStdString(), std::to_string(spots[0].id));
      EXPECT_EQ(t.Rows->item(9, 4)->text().toStdString(), "GND");
      EXPECT_EQ(t.Column[R::kId]->itemText(0).toStdString(), "(none)");
      EXPECT_EQ(t.Column[R::kCode]->itemText(0).toStdString(), "(none)");
      c.choose(t);
      return int(QDialog::Accepted);
    });
    s.dialogs.Type("10");
    s.form1->Db1->trigger();
    EXPECT_EQ(guessed, c.guessed);
    EXPECT_TRUE(s.dialogs.Messages().empty()) << (s.dialogs.Messages().empty() ? "" : s.dialogs.Messages()[0].toStdString());
    ASSERT_TRUE(s.state.Flags.DbLoaded());
    // The table dialog, then the cell size box as for a coordinate file.
    ASSERT_EQ(s.dialogs.seen.size(), 5u);
    EXPECT_EQ(s.dialogs.seen[3].kind, DialogSeen::Other);
    EXPECT_EQ(s.dialogs.seen[3].title.toStdString(), "Point table");
    EXPECT_EQ(s.dialogs.seen[4].kind, DialogSeen::Input);
    EXPECT_EQ(s.dialogs.seen[4].text, prompt);
    const Built built = Result(s);
    const Built& expected = c.renumbered ? renumbered : byIds;
    EXPECT_TRUE(built.bytes == expected.bytes);
    EXPECT_EQ(built.labels, expected.labels);
    EXPECT_EQ(s.form1->Label1->text().toStdString(), table);
  }
}

TEST(SurveyInputWindow, ACancelledTableDialogBuildsNothing) {
  TempDir dir;
  const std::vector<Spot> spots = Spots();
  const std::string coords = dir.File("survey.txt"), table = dir.File("survey.csv"), db = dir.File("survey.raf");
  WriteFile(coords, CoordinateText(spots, true));
  WriteFile(table, TableText(spots, "Pt,E,N,H,Code", ',', '.', "NEZ"));
  Session s;
  s.Build(coords, db, dir.File("survey.img"), "10");
  ASSERT_TRUE(s.state.Flags.DbLoaded());
  const Built before = Result(s);
  const size_t seen = s.dialogs.seen.size();

  s.dialogs.Choose(table);
  s.form1->ff1->trigger();
  s.dialogs.CancelBox();
  s.form1->Db1->trigger();
  // The dialog, and no box after it: no cell size asked, no message.
  ASSERT_EQ(s.dialogs.seen.size(), seen + 2);
  EXPECT_EQ(s.dialogs.seen.back().kind, DialogSeen::Other);
  EXPECT_TRUE(s.dialogs.script.empty());
  EXPECT_TRUE(s.state.Flags.DbLoaded());
  const Built after = Result(s);
  EXPECT_TRUE(after.bytes == before.bytes);
  EXPECT_EQ(after.labels, before.labels);
}

TEST(SurveyInputWindow, AColumnTheReaderRefusesIsShownInAMessage) {
  TempDir dir;
  const std::string table = dir.File("survey.csv");
  WriteFile(table, TableText(Spots(), "Pt,E,N,H,Code", ',', '.', "ENZ"));
  Session s;
  s.ChooseFiles(table, dir.File("survey.raf"), dir.File("survey.img"));
  s.dialogs.Then([](QDialog& dialog) {
    AsTableDialog(dialog).ChooseColumn(TableDialog::kElevation, 5);
    AsTableDialog(dialog).ChooseColumn(TableDialog::kCode, 0);
    return int(QDialog::Accepted);
  });
  s.form1->Db1->trigger();
  ASSERT_EQ(s.dialogs.Messages().size(), 1u);
  EXPECT_EQ(s.dialogs.Messages()[0].toStdString(),
            table + " line 2: the elevation \"GND\" is not a number (column 5, Code)");
  EXPECT_FALSE(s.state.Flags.DbLoaded());
  EXPECT_TRUE(s.dialogs.Of(DialogSeen::Input).empty());
}

TEST(SurveyInputWindow, LasFilesAndGisLayersBuildWithoutADialog) {
  TempDir dir;
  const std::vector<Spot> spots = Spots();
  const Built renumbered = FromCoordinates(dir, CoordinateText(spots, true));
  const Built byIds = FromCoordinates(dir, CoordinateText(spots, false));
  const QString prompt = CellPrompt(dir);
  WriteLas(dir.File("cloud.las"), spots);
  WriteFile(dir.File("spots.geojson"), GeoJsonText(spots));
  const struct {
    const char* what;
    std::string file;
    const Built& expected;
    std::string crs;  // the coordinate system kept beside the database
  } cases[] = {
      {"a LAS point cloud, numbered in file order", dir.File("cloud.las"), renumbered, ""},
      {"a GeoJSON layer numbered by its point attribute", dir.File("spots.geojson"), byIds, "EPSG:2193"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.Build(c.file, dir.File("survey.raf"), dir.File("survey.img"), "10");
    EXPECT_TRUE(s.dialogs.Messages().empty()) << (s.dialogs.Messages().empty() ? "" : s.dialogs.Messages()[0].toStdString());
    ASSERT_TRUE(s.state.Flags.DbLoaded());
    EXPECT_TRUE(s.dialogs.Of(DialogSeen::Other).empty());
    ASSERT_EQ(s.dialogs.Of(DialogSeen::Input).size(), 1u);
    EXPECT_EQ(s.dialogs.Of(DialogSeen::Input)[0].text, prompt);
    const Built built = Result(s);
    EXPECT_TRUE(built.bytes == c.expected.bytes);
    EXPECT_EQ(built.labels, c.expected.labels);
    EXPECT_EQ(s.form1->Label1->text().toStdString(), c.file);
    const std::string prj = dir.File("survey.raf.prj");
    EXPECT_EQ(std::filesystem::exists(prj) ? CrsAuthorityCode(ReadFile(prj)) : std::string(), c.crs);
  }
}

}  // namespace
}  // namespace dtm::testing
