// Commands of the windows that would destroy a file the program reads, or
// hold the program at a file that never answers, refuse with a message
// instead: each row sets up a session whose database is open and whose DTM
// view shows the DTM of its last grid run, runs one command, and checks that
// it said why, asked nothing, and left every file in the folder as it was,
// with the database and the DTM view as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "database/PointDatabase.h"
#include "gis/Crs.h"
#include "windows/DtmView.h"

namespace dtm::testing {
namespace {

struct GuardedSession {
  GuardedSession() {
    s.platform.OverrideScreenTwips(QSizeF(28800, 16200));
    WriteFile(ascii, SurveyText(40));
    s.Build(ascii, db, dtm, "12.5");
    Form2& grid = s.OpenGridWindow();
    s.dialogs.Type("-1");
    grid.Dtm1->trigger();
    s.form1->Dv1->trigger();
    QCoreApplication::processEvents();
  }
  DtmView& View() const { return *s.form1->DtmViewWindow(); }
  // A chooser of Form1 answered with `path`.
  void Choose(QAction* chooser, const std::string& path) {
    s.dialogs.Choose(path);
    chooser->trigger();
  }
  // The dialog of Export… or Save picture… answered with `target`, then,
  // when it comes back after the refusal, cancelled.
  void WriteFromView(QAction* command, const char* pathField, const std::string& target, const char* format = "") {
    s.dialogs.Then([=](QDialog& dialog) {
      dialog.findChild<QLineEdit*>(pathField)->setText(QString::fromStdString(target));
      if (*format) {
        auto* formats = dialog.findChild<QComboBox*>("ExportFormat");
        formats->setCurrentIndex(formats->findData(QString(format)));
      }
      return int(QDialog::Accepted);
    });
    s.dialogs.Then([](QDialog&) { return int(QDialog::Rejected); });
    command->trigger();
  }

  TempDir dir;
  std::string ascii = dir.File("good.txt"), db = dir.File("good.raf"), dtm = dir.File("good.dtm");
  std::string other = dir.File("other.raf"), pipe = dir.File("pipe");
  Session s;
};

struct GuardedRow {
  const char* name;
  std::function<void(GuardedSession&)> plant;  // files made before the folder is recorded
  std::function<void(GuardedSession&)> act;
  const char* says;
};

void PrintTo(const GuardedRow& row, std::ostream* out) { *out << row.name; }

void MakeGuardedPipe(GuardedSession& g) { ASSERT_EQ(::mkfifo(g.pipe.c_str(), 0600), 0); }

const std::vector<GuardedRow>& GuardedRows() {
  static const std::vector<GuardedRow> rows = {
      // The chooser names another database after the one open was built:
      // the view's outputs are checked against the one open.
      {"ExportOverTheOpenDatabaseAfterChoosingAnother", {},
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff2, g.other);
         g.WriteFromView(g.View().ExportAction, "ExportPath", g.db);
       },
       "is the point database itself"},
      {"PictureOverTheOpenDatabaseAfterChoosingAnother", {},
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff2, g.other);
         g.WriteFromView(g.View().PictureAction, "PicturePath", g.db);
       },
       "is the point database itself"},
      {"ExportOverTheOpenDatabasesCoordinateSystemFile",
       [](GuardedSession& g) { WriteDatabaseCrs(g.db, CrsWkt("EPSG:2193")); },
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff2, g.other);
         g.WriteFromView(g.View().ExportAction, "ExportPath", CrsSidecarPath(g.db));
       },
       "is the coordinate system file of the point database"},
      {"ExportOverTheOpenDatabasesCoordinateSystemFileOfTheOldName",
       [](GuardedSession& g) { WriteFile(OldCrsSidecarPath(g.db), CrsWkt("EPSG:2193") + "\n"); },
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff2, g.other);
         g.WriteFromView(g.View().ExportAction, "ExportPath", OldCrsSidecarPath(g.db));
       },
       "is the coordinate system file of the point database"},
      {"ExportAsAnAsciiGridWhosePrjIsTheOpenDatabasesCoordinateSystemFile",
       [](GuardedSession& g) { WriteFile(OldCrsSidecarPath(g.db), CrsWkt("EPSG:2193") + "\n"); },
       [](GuardedSession& g) {
         g.WriteFromView(g.View().ExportAction, "ExportPath", g.dir.File("good.asc"), "AAIGrid");
       },
       "good.prj beside it, which is the coordinate system file of the point database; writing the raster"},
      // What only a mistake puts there, as the command line says.
      {"ExportOverAnotherPointDatabase", [](GuardedSession& g) { std::filesystem::copy_file(g.db, g.other); },
       [](GuardedSession& g) { g.WriteFromView(g.View().ExportAction, "ExportPath", g.other); },
       "is a point database"},
      {"PictureOverACoordinateSystemFile",
       [](GuardedSession& g) { WriteFile(g.dir.File("site.prj"), CrsWkt("EPSG:2193") + "\n"); },
       [](GuardedSession& g) { g.WriteFromView(g.View().PictureAction, "PicturePath", g.dir.File("site.prj")); },
       "is a coordinate system file"},
      {"CreateGridOverTheOpenDatabasesCoordinateSystemFile",
       [](GuardedSession& g) { WriteDatabaseCrs(g.db, CrsWkt("EPSG:2193")); },
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff3, CrsSidecarPath(g.db));
         g.s.OpenGridWindow().Dtm1->trigger();
       },
       "is the coordinate system file of the database open"},
      {"CreateGridOverAnotherPointDatabase", [](GuardedSession& g) { std::filesystem::copy_file(g.db, g.other); },
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff3, g.other);
         g.s.OpenGridWindow().Dtm1->trigger();
       },
       "is a point database"},
      {"BuildingADatabaseOverACoordinateSystemFile",
       [](GuardedSession& g) { WriteFile(g.dir.File("site.prj"), CrsWkt("EPSG:2193") + "\n"); },
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff2, g.dir.File("site.prj"));
         g.s.form1->Db1->trigger();
       },
       "is a coordinate system file"},
      // Building a database over the DTM the view shows, or with its
      // coordinate system file there.
      {"BuildingADatabaseOverTheDtmShown", {},
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff2, g.dtm);
         g.s.form1->Db1->trigger();
       },
       "is the DTM file open in the DTM view"},
      // Closed by its frame, the view keeps its DTM, and reads it again for
      // an export once it is shown again.
      {"BuildingADatabaseOverTheDtmOfTheViewClosed", {},
       [](GuardedSession& g) {
         g.View().close();
         g.Choose(g.s.form1->ff2, g.dtm);
         g.s.form1->Db1->trigger();
       },
       "is the DTM file open in the DTM view"},
      {"BuildingADatabaseWhoseCoordinateSystemFileIsTheDtmShown",
       [](GuardedSession& g) { std::filesystem::copy_file(g.dtm, CrsSidecarPath(g.other)); },
       [](GuardedSession& g) {
         ASSERT_TRUE(g.View().Open(CrsSidecarPath(g.other)));
         g.Choose(g.s.form1->ff2, g.other);
         g.s.form1->Db1->trigger();
       },
       "is the DTM file open in the DTM view"},
      // A header that promises far more than its file holds is refused as
      // the file is opened, before room is made for the nodes.
      {"ADtmOfFortySevenBytesWhoseHeaderGivesTwoBillionNodes",
       [](GuardedSession& g) {
         WriteFile(g.dir.File("big.dtm"), " 46341 , 46341 , 0 , 0 , 1 , 1 \r\n1.,2.,3.,4.5\r\n");
       },
       [](GuardedSession& g) {
         EXPECT_FALSE(g.View().Open(g.dir.File("big.dtm")));
         EXPECT_EQ(g.View().ShownPath(), g.dtm);
         EXPECT_FALSE(g.s.dialogs.Messages().at(0).contains("raster GDAL")) << "it is a DTM text";
       },
       "is cut short: its header gives 46341 rows x 46341 columns = 2147488281 values"},
      // Pipes: nobody is at their other end, and opening one would wait.
      {"APipeAsTheDtmFileAtCreateGrid", MakeGuardedPipe,
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff3, g.pipe);
         g.s.OpenGridWindow().Dtm1->trigger();
       },
       "is a pipe, not a regular file"},
      {"APipeOpenedInTheDtmView", MakeGuardedPipe, [](GuardedSession& g) { EXPECT_FALSE(g.View().Open(g.pipe)); },
       "is a pipe, not a regular file"},
      {"APipeAsTheLastDtm", MakeGuardedPipe,
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff3, g.pipe);
         g.s.form1->Dv1->trigger();
       },
       "is a pipe, not a regular file"},
      {"APipeAsTheCoordinateFile", MakeGuardedPipe,
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff1, g.pipe);
         g.s.form1->Db1->trigger();
       },
       "is a pipe, not a regular file"},
      {"APipeAsTheDatabaseFile", MakeGuardedPipe,
       [](GuardedSession& g) {
         g.Choose(g.s.form1->ff2, g.pipe);
         g.s.form1->Db1->trigger();
       },
       "is a pipe, not a regular file"},
  };
  return rows;
}

// Every entry of the folder: the bytes of a file, the kind of anything else.
std::map<std::string, std::string> GuardedFolderContents(const TempDir& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    contents[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadFile(entry.path().string())
                                : "kind " + std::to_string(static_cast<int>(entry.status().type()));
  return contents;
}

class GuardedFiles : public ::testing::TestWithParam<GuardedRow> {};

TEST_P(GuardedFiles, AreRefusedWithAMessageAndLeftAsTheyWere) {
  const GuardedRow& row = GetParam();
  GuardedSession g;
  ASSERT_TRUE(g.s.state.Flags.DbLoaded());
  ASSERT_NE(g.s.form1->DtmViewWindow(), nullptr);
  ASSERT_EQ(g.View().ShownPath(), g.dtm);
  ASSERT_TRUE(g.s.dialogs.Messages().empty()) << g.s.dialogs.Messages()[0].toStdString();
  if (row.plant) row.plant(g);
  const std::map<std::string, std::string> before = GuardedFolderContents(g.dir);
  const std::shared_ptr<PointDatabase> open = g.s.state.Database;
  g.s.dialogs.seen.clear();
  {
    PipeWatchdog watchdog(g.pipe);
    row.act(g);
    EXPECT_FALSE(watchdog.Fired()) << "the command waited at the pipe";
  }
  const std::vector<QString> messages = g.s.dialogs.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].contains(row.says)) << messages[0].toStdString();
  EXPECT_TRUE(g.s.dialogs.Of(DialogSeen::Input).empty()) << "nothing was asked";
  EXPECT_TRUE(GuardedFolderContents(g.dir) == before) << "every file is as it was, and nothing was added";
  EXPECT_EQ(g.s.state.Database, open) << "the database open stays open";
  EXPECT_EQ(g.View().NoteText().contains("saved") || g.View().NoteText().contains("written"), false)
      << g.View().NoteText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, GuardedFiles, ::testing::ValuesIn(GuardedRows()),
                         [](const ::testing::TestParamInfo<GuardedRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dtm::testing
