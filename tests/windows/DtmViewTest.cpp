// The DTM view driven through the main window's menu and its own tool bar
// under the offscreen platform: the readout under the pointer, zoom and
// pan, nodata, files it cannot show, the picture and the raster it writes.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "gis/Crs.h"
#include "gis/OpenedRaster.h"
#include "gis/RasterWriter.h"
#include "formats/DtmTextReader.h"
#include "formats/RunRecord.h"
#include "support/SurveyText.h"
#include "windows/DtmView.h"

namespace dtm::testing {
namespace {


void SendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton,
               Qt::MouseButtons buttons = Qt::NoButton) {
  // button is the one that changed and buttons are those held down: a move during a drag has no
  // button but carries the left one in buttons. sendEvent returns after the widget has handled the
  // event, so the caller can check the effect at once.
  QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

void SendWheel(QWidget* widget, QPointF at, int notches) {
  // Qt reports 120 units for one notch of a common wheel, so two notches are 240. A positive count
  // zooms in.
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(widget, &event);
}

// Two decimals, as the readout shows them.
QString Figure(double value) { return QString::number(value, 'f', 2); }

// A session whose grid run has written the DTM text of the holed lattice.
class DtmViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.platform.OverrideScreenTwips(QSizeF(28800, 16200));
    // The shift puts the lattice over 500..520 east and 700..720 north and its hole over 506..514
    // and 706..714, with the middle at (510, 710), the place the nodata checks use.
    WriteFile(ascii, HoledLatticeSurvey(500, 700));
    s.Build(ascii, db, dtm, "1");
    // A fatal failure in SetUp keeps the test body from running on a session without a database or
    // a DTM.
    ASSERT_TRUE(s.state.Flags.DbLoaded());
    Form2& grid = s.OpenGridWindow();
    s.dialogs.Type("-1");
    grid.Dtm1->trigger();
    ASSERT_TRUE(s.dialogs.Messages().empty());
    // Reads the file back for the figures the view is checked against, independently of the view.
    // The rows are appended one after another from the north, which is the layout Value() counts
    // on.
    DtmTextReader reader(dtm);
    h = reader.Header();
    std::vector<double> row(static_cast<size_t>(h.Nc));
    while (reader.ReadRow(row)) values.insert(values.end(), row.begin(), row.end());
    // The tests count messages, so those of the set-up must not be among them.
    s.dialogs.seen.clear();
  }

  // "Show last DTM", which must show the DTM.
  DtmView& ShowLast() {
    s.form1->Dv1->trigger();
    DtmView* view = s.form1->DtmViewWindow();
    // Thrown because ASSERT macros cannot be used in a function that returns a value; GoogleTest
    // reports the exception as a failure of the test.
    if (!view || view->ShownPath() != dtm) throw std::runtime_error("Show last DTM did not show the DTM");
    // Lets pending show and layout events be handled before a test asks the map for pixel
    // positions.
    QCoreApplication::processEvents();
    return *view;
  }

  double Easting(int column) const { return h.Xmin + column * h.Dx; }
  // Row 0 is the northernmost. With Ymax 720 and Dy 1, row 3 lies at 717.
  double Northing(int row) const { return h.Ymax - row * h.Dy; }
  // at() catches a row past the end, but a column of Nc or more would read from the next row, so
  // callers keep column below Nc.
  double Value(int row, int column) const { return values.at(static_cast<size_t>(row) * h.Nc + column); }

  // The readout with the pointer on node (row, column).
  QString ReadoutOnNode(DtmView& view, int row, int column) {
    // Goes through the map's own conversion from coordinates to pixels, so a readout that matches
    // confirms both directions at the current zoom and pan.
    SendMouse(view.Map(), QEvent::MouseMove, view.Map()->PositionOf(Easting(column), Northing(row)));
    return view.ReadoutText();
  }
  QString NodeReadout(int row, int column) const {
    return QString("E %1   N %2   Z %3")
        .arg(Figure(Easting(column)), Figure(Northing(row)), Figure(Value(row, column)));
  }

  // The order matters: the paths are built from dir, and members are destroyed in reverse, so the
  // session lets go of its files before the folder is removed.
  TempDir dir;
  std::string ascii = dir.File("lattice.txt"), db = dir.File("lattice.raf"), dtm = dir.File("lattice.dtm");
  Session s;
  DtmTextHeader h;
  std::vector<double> values;
};

TEST_F(DtmViewTest, ThePointerOnANodeReadsItsEastingNorthingAndElevation) {
  DtmView& view = ShowLast();
  ASSERT_GT(view.Map()->width(), 200);
  ASSERT_GE(h.Nr, 20);
  // The four corners show a grid that is flipped or off by one, and the node at row 3, column 17
  // one whose rows and columns are swapped.
  for (auto [row, column] :
       std::vector<std::pair<int, int>>{{0, 0}, {0, h.Nc - 1}, {h.Nr - 1, 0}, {3, 17}, {h.Nr - 1, h.Nc - 1}}) {
    SCOPED_TRACE(::testing::Message() << "node " << row << ", " << column);
    EXPECT_EQ(ReadoutOnNode(view, row, column).toStdString(), NodeReadout(row, column).toStdString());
  }
  SendMouse(view.Map(), QEvent::Leave, QPointF());
  EXPECT_TRUE(view.ReadoutText().isEmpty()) << "no readout once the pointer has left the map";
}

TEST_F(DtmViewTest, ZoomAndPanKeepTheMapUnderThePointer) {
  DtmView& view = ShowLast();
  DtmMap* map = view.Map();
  const double fitted = map->UnitsPerPixel();
  // A few pixels off a node and away from the middle of the map, so that zooming about the centre
  // or snapping to a node would fail the checks.
  const QPointF pointer = map->PositionOf(Easting(4), Northing(5)) + QPointF(3.25, -1.5);
  const QPointF under = map->MapOf(pointer);

  SendWheel(map, pointer, 2);
  // One notch changes the scale by 1.25, and two by 1.25 x 1.25 = 1.5625. The tolerance is
  // relative to the fitted scale.
  EXPECT_NEAR(map->UnitsPerPixel(), fitted / 1.5625, fitted * 1e-9);
  EXPECT_NEAR(map->MapOf(pointer).x(), under.x(), 1e-9);
  EXPECT_NEAR(map->MapOf(pointer).y(), under.y(), 1e-9);
  // Every node is where the new zoom puts it.
  EXPECT_EQ(ReadoutOnNode(view, 2, 15).toStdString(), NodeReadout(2, 15).toStdString());

  SendWheel(map, pointer, -1);
  // Two notches in and one out leave a single notch: 1.5625 / 1.25 = 1.25.
  EXPECT_NEAR(map->UnitsPerPixel(), fitted / 1.25, fitted * 1e-9);
  EXPECT_NEAR(map->MapOf(pointer).x(), under.x(), 1e-9);

  // A drag carries the map point along with the pointer.
  const QPointF to = pointer + QPointF(40, 25);
  SendMouse(map, QEvent::MouseButtonPress, pointer, Qt::LeftButton, Qt::LeftButton);
  // The stop on the way catches a pan that adds the distance from the press at each move: it would
  // shift the map by 10 + 40 = 50 pixels across where 40 are right.
  SendMouse(map, QEvent::MouseMove, pointer + QPointF(10, 5), Qt::NoButton, Qt::LeftButton);
  SendMouse(map, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  SendMouse(map, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  // The point that was under the pointer at the press must now lie under it at the release.
  EXPECT_NEAR(map->MapOf(to).x(), under.x(), 1e-9);
  EXPECT_NEAR(map->MapOf(to).y(), under.y(), 1e-9);
  EXPECT_EQ(ReadoutOnNode(view, 9, 1).toStdString(), NodeReadout(9, 1).toStdString());

  // A double click shows the whole DTM again.
  SendMouse(map, QEvent::MouseButtonDblClick, to, Qt::LeftButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(map->UnitsPerPixel(), fitted);
}

TEST_F(DtmViewTest, AnotherExaggerationShadesAgainAtTheSameZoom) {
  DtmView& view = ShowLast();
  DtmMap* map = view.Map();
  // Zoomed and off centre first, since a view that went back to the whole DTM on shading would
  // otherwise pass unnoticed.
  const QPointF pointer = map->PositionOf(Easting(6), Northing(4));
  SendWheel(map, pointer, 3);
  const double zoom = map->UnitsPerPixel();
  const QPointF under = map->MapOf(pointer);
  // QImage shares its pixels until one side changes, so this copy keeps the old shading when the
  // map makes a new one.
  const QImage before = map->Relief();
  view.Exaggeration->setValue(8);
  EXPECT_NE(map->Relief(), before);
  EXPECT_EQ(map->Relief().size(), before.size());
  // Exact equality, because shading again has no reason to compute the zoom or the position anew.
  EXPECT_EQ(map->UnitsPerPixel(), zoom);
  EXPECT_EQ(map->MapOf(pointer), under);
  EXPECT_EQ(ReadoutOnNode(view, 4, 6).toStdString(), NodeReadout(4, 6).toStdString());
}

TEST_F(DtmViewTest, NodesWithoutPointsReadNodataAndBeyondTheEdgeReadsOutside) {
  DtmView& view = ShowLast();
  // The node in the middle of the hole. Rounding is needed because the quotient may fall just
  // short of a whole number; with Ymax 720 and Dy 1 it is row 10. The nearest points on its row
  // and column are 5 m away, beyond the 4 x 4 block of 1 m cells.
  const int row = static_cast<int>(std::lround((h.Ymax - 710) / h.Dy));
  const int column = static_cast<int>(std::lround((510 - h.Xmin) / h.Dx));
  EXPECT_EQ(ReadoutOnNode(view, row, column).toStdString(),
            QString("E %1   N %2   Z nodata").arg(Figure(Easting(column)), Figure(Northing(row))).toStdString());
  EXPECT_EQ(ReadoutOnNode(view, row, 1).toStdString(), NodeReadout(row, 1).toStdString()) << "the lattice's edge";

  DtmMap* map = view.Map();
  // One whole spacing west of the first column, which is past the half cell that still belongs to
  // the edge node. The coordinates are shown there even though there is no elevation.
  const QPointF west = map->PositionOf(h.Xmin - h.Dx, Northing(3));
  SendMouse(map, QEvent::MouseMove, west);
  EXPECT_TRUE(view.ReadoutText().endsWith("outside the DTM")) << view.ReadoutText().toStdString();
  EXPECT_TRUE(view.ReadoutText().startsWith("E " + Figure(h.Xmin - h.Dx) + "   N " + Figure(Northing(3))));
}

TEST_F(DtmViewTest, FilesItCannotShowAreNamedAndLeaveTheViewAsItWas) {
  DtmView& view = ShowLast();
  WriteFile(dir.File("notes.txt"), "survey notes, no numbers\n");
  // The header announces 3 x 3 = 9 values and the file ends after 5.
  WriteFile(dir.File("cut.dtm"), " 3 , 3 , 0 , 10 , 5 , 5 \n1,2,3,4,5\n");
  struct Case {
    std::string path;
    const char* says;
  };
  const std::vector<Case> cases = {{dir.File("notes.txt"), "nor is it a raster GDAL can open"},
                                   {dir.File("cut.dtm"), "is cut short"},
                                   {dir.File("missing.dtm"), "No such file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    s.dialogs.seen.clear();
    EXPECT_FALSE(view.Open(c.path));
    const std::vector<QString> messages = s.dialogs.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(c.path))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(c.says)) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("Open a DTM file written by Create DTM")) << "what to do instead";
    EXPECT_EQ(view.ShownPath(), dtm);
    // The old path alone would not show that the old nodes are still there, so one of them is read
    // as well.
    EXPECT_EQ(ReadoutOnNode(view, 3, 4).toStdString(), NodeReadout(3, 4).toStdString());
  }
}

// Uses a bare session and not the fixture, whose set-up has already written a DTM.
TEST(DtmViewMenu, ShowLastDtmSaysWhatToDoBeforeThereIsOne) {
  TempDir dir;
  Session s;
  // Nothing is chosen yet at this point. The second try, after a file name has been chosen, must
  // name that file instead, and neither may create the view.
  s.form1->Dv1->trigger();
  s.dialogs.Choose(dir.File("new.dtm"));
  s.form1->ff3->trigger();
  s.form1->Dv1->trigger();
  const std::vector<QString> messages = s.dialogs.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].startsWith("No DTM has been written yet.")) << messages[0].toStdString();
  EXPECT_TRUE(messages[1].contains(QString::fromStdString(dir.File("new.dtm")) + " has not been written yet"))
      << messages[1].toStdString();
  EXPECT_EQ(s.form1->DtmViewWindow(), nullptr);
}

TEST_F(DtmViewTest, OpenDtmFileChoosesAFileInTheView) {
  // The copy does not end in .dtm, so the view has to recognise a DTM by what is in the file.
  const std::string copy = dir.File("copy.txt");
  std::filesystem::copy_file(dtm, copy);
  s.dialogs.Choose(copy);
  s.form1->Dv2->trigger();
  DtmView* view = s.form1->DtmViewWindow();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ShownPath(), copy);
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(s.dialogs.Messages().empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(ReadoutOnNode(*view, 7, 2).toStdString(), NodeReadout(7, 2).toStdString());
}

TEST_F(DtmViewTest, SavePictureWritesAPngOfTheAskedSize) {
  DtmView& view = ShowLast();
  const std::string png = dir.File("lattice.png");
  auto answer = [](std::string path, int width, int height) {
    // Captures by value, because the returned function runs when the dialog opens, long after the
    // arguments of answer() are gone.
    return [=](QDialog& dialog) {
      dialog.findChild<QLineEdit*>("PicturePath")->setText(QString::fromStdString(path));
      dialog.findChild<QSpinBox*>("PictureWidth")->setValue(width);
      dialog.findChild<QSpinBox*>("PictureHeight")->setValue(height);
      return int(QDialog::Accepted);
    };
  };
  // A folder that is not there is named, the DTM file is refused; the
  // dialog comes back for another try each time.
  const std::string dtmBytes = ReadFile(dtm);
  // Three answers for a single trigger: the two refused ones each bring a message and the dialog
  // again, and the third is accepted.
  s.dialogs.Then(answer(dir.File("no-such-folder/lattice.png"), 640, 400));
  s.dialogs.Then(answer(dtm, 640, 400));
  s.dialogs.Then(answer(png, 640, 400));
  view.PictureAction->trigger();
  const std::vector<QString> messages = s.dialogs.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].contains("no-such-folder")) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains("No picture was saved")) << messages[0].toStdString();
  EXPECT_TRUE(messages[1].contains("is the DTM file itself")) << messages[1].toStdString();
  EXPECT_EQ(ReadFile(dtm), dtmBytes);

  // The first four bytes of the PNG signature. The hex escape ends at 89 because P is not a hex
  // digit.
  ASSERT_EQ(ReadFile(png).substr(0, 4), "\x89PNG");
  const QImage picture(QString::fromStdString(png));
  EXPECT_EQ(picture.size(), QSize(640, 400));
  EXPECT_TRUE(view.NoteText().contains("640 x 400")) << view.NoteText().toStdString();
}

TEST_F(DtmViewTest, ExportWritesAGeoTiffOfTheNodesWithTheDatabasesCoordinateSystem) {
  // Stored beside the database before the export, which is expected to offer it as its short code
  // and not as the long text.
  WriteDatabaseCrs(db, CrsWkt("EPSG:32633"));
  DtmView& view = ShowLast();
  ASSERT_TRUE(view.ExportAction->isEnabled());
  const std::string tif = dir.File("lattice.tif");
  QString offeredCrs, offeredPath;
  // Notes what the dialog offers before anything is changed. The captured strings are filled
  // during the trigger below, so they can be checked after it.
  s.dialogs.Then([&](QDialog& dialog) {
    offeredCrs = dialog.findChild<QLineEdit*>("ExportCrs")->text();
    offeredPath = dialog.findChild<QLineEdit*>("ExportPath")->text();
    dialog.findChild<QLineEdit*>("ExportPath")->setText(QString::fromStdString(tif));
    auto* format = dialog.findChild<QComboBox*>("ExportFormat");
    format->setCurrentIndex(format->findData("GTiff"));
    return int(QDialog::Accepted);
  });
  view.ExportAction->trigger();
  ASSERT_TRUE(s.dialogs.Messages().empty()) << s.dialogs.Messages()[0].toStdString();
  EXPECT_EQ(offeredCrs.toStdString(), "EPSG:32633");
  // The offered name is the DTM's own with the ending replaced: lattice.dtm becomes lattice.tif in
  // the same folder.
  EXPECT_EQ(offeredPath.toStdString(), dir.File("lattice.tif"));

  OpenedRaster raster(tif);
  ASSERT_NE(raster.ds, nullptr);
  EXPECT_EQ(std::string(raster.ds->GetDriver()->GetDescription()), "GTiff");
  EXPECT_EQ(raster.ds->GetRasterXSize(), h.Nc);
  EXPECT_EQ(raster.ds->GetRasterYSize(), h.Nr);
  const std::array<double, 6> t = raster.Transform();
  // GDAL's origin is the outer corner of the first cell, whereas Xmin and Ymax are at the node in
  // its middle, hence the half cells. With Xmin 500, Ymax 720 and a spacing of 1 the origin is
  // (499.5, 720.5). The height is negative because the rows run south.
  const std::array<double, 6> expected = {h.Xmin - h.Dx / 2, h.Dx, 0, h.Ymax + h.Dy / 2, 0, -h.Dy};
  for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(t[i], expected[i]) << "geotransform " << i;
  ASSERT_NE(raster.ds->GetSpatialRef(), nullptr);
  EXPECT_STREQ(raster.ds->GetSpatialRef()->GetAuthorityCode(nullptr), "32633");
  // GetNoDataValue returns a number even when the band has none set, so this flag is what tells
  // the two apart.
  int hasNodata = 0;
  const double nodata = raster.ds->GetRasterBand(1)->GetNoDataValue(&hasNodata);
  ASSERT_TRUE(hasNodata);
  EXPECT_EQ(raster.At(510, 710), nodata) << "a node with no point in its block";
  EXPECT_NEAR(raster.At(Easting(3), Northing(17)), Value(17, 3), 1e-4);
  EXPECT_NEAR(raster.At(Easting(h.Nc - 1), Northing(0)), Value(0, h.Nc - 1), 1e-4);

  // The raster in the view reads as the DTM did; it is a raster already, so
  // it has nothing to export.
  ASSERT_TRUE(view.Open(tif));
  EXPECT_FALSE(view.ExportAction->isEnabled());
  EXPECT_EQ(ReadoutOnNode(view, 17, 3).toStdString(), NodeReadout(17, 3).toStdString());
  // Here the offsets are not divided by Dx and Dy, which works because the fixture's cell size is
  // 1.
  EXPECT_TRUE(
      ReadoutOnNode(view, static_cast<int>(std::lround(h.Ymax - 710)), static_cast<int>(std::lround(510 - h.Xmin)))
          .endsWith("Z nodata"));
}

TEST_F(DtmViewTest, TheExportOffersTheCoordinateSystemOfTheDatabaseOpenNotOfTheOneLastChosen) {
  WriteDatabaseCrs(db, CrsWkt("EPSG:32633"));
  const std::string other = dir.File("other.raf");
  WriteDatabaseCrs(other, CrsWkt("EPSG:2193"));
  // Chooses the other file without building or opening it, so the session still holds the database
  // that the DTM was made from.
  s.dialogs.Choose(other);
  s.form1->ff2->trigger();
  DtmView& view = ShowLast();
  QString offeredCrs;
  s.dialogs.Then([&](QDialog& dialog) {
    offeredCrs = dialog.findChild<QLineEdit*>("ExportCrs")->text();
    return int(QDialog::Rejected);
  });
  view.ExportAction->trigger();
  EXPECT_EQ(offeredCrs.toStdString(), "EPSG:32633");
}

TEST_F(DtmViewTest, EveryRasterFormatIsOfferedByWhatItIs) {
  DtmView& view = ShowLast();
  std::vector<std::pair<QString, QString>> offered;
  s.dialogs.Then([&](QDialog& dialog) {
    auto* format = dialog.findChild<QComboBox*>("ExportFormat");
    // The item's data is the driver's name and its text is what the user reads.
    for (int i = 0; i < format->count(); ++i) offered.emplace_back(format->itemData(i).toString(), format->itemText(i));
    return int(QDialog::Rejected);
  });
  view.ExportAction->trigger();
  ASSERT_EQ(offered.size(), RasterFormatNames().size());
  // Rebuilds the caption from its part before the bracket and the driver's name. "GeoTIFF (GTiff)"
  // comes out unchanged, but a bare "GTiff" would become "GTiff (GTiff)" and fail.
  for (const auto& [name, caption] : offered)
    EXPECT_EQ(caption.toStdString(), (caption.section(" (", 0, 0) + " (" + name + ")").toStdString())
        << "a format shown by its driver's name only";
}

// The grid window's run writes the run record beside its DTM, as the
// command line's does, so that the command line draws this DTM's mask with
// the window's block and refuses another database.
TEST_F(DtmViewTest, TheGridWindowsRunWritesTheRunRecord) {
  const std::string record = ReadFile(dtm + ".run");
  EXPECT_EQ(record.rfind("dtmgrid run record 1\nblock 4\nexponent ", 0), 0u) << record;
  // The line breaks on both sides make sure that the whole path stands on a line of its own and is
  // followed by the size.
  EXPECT_NE(record.find("\ndatabase " + db + "\ndatabase size "), std::string::npos) << record;
  // The record says 4, so asking for 6 contradicts it and throws; with no block asked for, the
  // recorded 4 is used.
  EXPECT_THROW(MaskBlock(dtm, db, 6), Failure);
  EXPECT_EQ(MaskBlock(dtm, db, std::nullopt), 4);
}

TEST_F(DtmViewTest, ARefusedExportNamesTheProblemAndLeavesFilesAsTheyWere) {
  DtmView& view = ShowLast();
  const std::string old = dir.File("old.tif");
  // A target that already exists, so that an export which empties or replaces the file before
  // checking the coordinate system is noticed.
  WriteFile(old, "an old raster");
  const std::string dtmBytes = ReadFile(dtm);
  struct Case {
    const char* name;
    std::string path, crs;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no file", "", "", "Choose the file to write the raster to."},
      {"the DTM itself", dtm, "", "is the DTM file itself"},
      {"the database itself", db, "", "is the point database itself"},
      {"an unknown coordinate system", old, "EPSG:99999999", "EPSG:99999999"},
      {"a folder that is not there", dir.File("none/out.tif"), "", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.dialogs.seen.clear();
    s.dialogs.Then([&](QDialog& dialog) {
      dialog.findChild<QLineEdit*>("ExportPath")->setText(QString::fromStdString(c.path));
      dialog.findChild<QLineEdit*>("ExportCrs")->setText(QString::fromStdString(c.crs));
      return int(QDialog::Accepted);
    });
    // The dialog comes back with the answers kept; this time it is cancelled.
    QString kept;
    s.dialogs.Then([&](QDialog& dialog) {
      kept = dialog.findChild<QLineEdit*>("ExportPath")->text();
      return int(QDialog::Rejected);
    });
    view.ExportAction->trigger();
    const std::vector<QString> messages = s.dialogs.Messages();
    // One message for the refusal; cancelling the dialog when it comes back must not add a second.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(c.says)) << messages[0].toStdString();
    EXPECT_EQ(kept.toStdString(), c.path);
    EXPECT_EQ(ReadFile(old), "an old raster");
    EXPECT_EQ(ReadFile(dtm), dtmBytes);
    // Guards the case that names the database as the target: the refusal must not close the one in
    // use.
    EXPECT_TRUE(s.state.Flags.DbLoaded());
  }
  // The survey, the database, the DTM and its run record, and the old raster.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 5) << "nothing else was written";
}

}  // namespace
}  // namespace dtm::testing
