#include "windows/Form1.h"
#include "interactive/OpenDatabase.h"
#include "interactive/BuildDatabase.h"
#include "interactive/CreateGrid.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "database/DatabaseBuilder.h"
#include "database/DatabaseOpening.h"
#include "survey/LasReader.h"
#include "database/PointDatabase.h"
#include "survey/PointTable.h"
#include "survey/PointTableSlices.h"
#include "gis/Crs.h"
#include "gis/SurveyKind.h"
#include "gis/VectorPoints.h"
#include "grid/GridRun.h"
#include "base/Failure.h"
#include "interactive/Messages.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"
#include "base/WktText.h"
#include "windows/DtmView.h"
#include "windows/Form2.h"
#include "windows/QtPlatform.h"
#include "windows/GuardedPaths.h"
#include "windows/StatusLine.h"
#include "windows/TableDialog.h"
#include "windows/ValidationDialog.h"
#include "windows/Twips.h"

namespace dtm {

namespace {

// The parts of the information box. The disclaimer is empty on purpose; the
// parts are joined by single spaces, with two after the rights notice.
constexpr const char* kRightsNotice = "Copyright (c) 2026 the dtmgrid developers.";
constexpr const char* kTermsOfUse =
    "dtmgrid is free software under the MIT licence: you may use, copy, change and pass it on, and it "
    "comes without any warranty; see the file LICENSE.";
constexpr const char* kDisclaimer = "";
constexpr const char* kContact = "Contact: dtmgrid@example.org";

QAction* AddItem(QMenu* menu, const char* objectName, const char* caption) {
  QAction* item = menu->addAction(QString::fromUtf8(caption));
  item->setObjectName(objectName);
  return item;
}

QMenu* AddMenu(QMenuBar* bar, const char* objectName, const char* caption) {
  QMenu* menu = bar->addMenu(QString::fromUtf8(caption));
  menu->setObjectName(objectName);
  return menu;
}

// The other kinds of survey the coordinate file chooser offers after its
// own two filters.
constexpr const char* kSurveyFilters =
    "All Files|*.*|Text Files|*.txt|Point tables|*.csv;*.txt;*.tsv|LAS point clouds|*.las|"
    "GIS layers|*.gpkg;*.shp;*.geojson;*.json;*.dxf;*.kml";

Outcome Guard(const std::function<Outcome()>& command) {
  try {
    return command();
  } catch (const std::exception& error) {
    return Outcome::Fail(error.what());
  }
}

}  // namespace

QString Form1::InformationText() {
  return QString::fromUtf8(kRightsNotice) + "  " + QString::fromUtf8(kTermsOfUse) + " " +
         QString::fromUtf8(kDisclaimer) + " " + QString::fromUtf8(kContact);
}

Form1::Form1(ProgramState& state, QtPlatform& platform) : state_(state), platform_(platform) {
  // The load step, before the window is first shown.
  state_.LoadDefaults();

  setObjectName("Form1");
  setWindowTitle(QStringLiteral("Interpolation of elevations to create DTM"));

  QMenuBar* bar = menuBar();
  bar->setNativeMenuBar(false);
  F1 = AddMenu(bar, "F1", "File");
  ff1 = AddItem(F1, "ff1", "Open ASCII file of coordinates");
  ff2 = AddItem(F1, "ff2", "Open binary file of coordinates");
  ff3 = AddItem(F1, "ff3", "Open DTM file");
  ff4 = AddItem(F1, "ff4", "Exit");
  Db = AddMenu(bar, "Db", "Load data base");
  Db2 = AddItem(Db, "Db2", "Open existing DB");
  Db1 = AddItem(Db, "Db1", "Create DB from ASCII file");
  Mp = AddMenu(bar, "Mp", "Create DTM");
  Mp3 = AddItem(Mp, "Mp3", "Create DTM");
  Pl0 = AddMenu(bar, "Pl0", "Information/disclaimer/License");
  Pl11 = AddItem(Pl0, "Pl11", "Information/disclaimer/License");
  Dv = AddMenu(bar, "Dv", "View");
  Dv1 = AddItem(Dv, "Dv1", "Show last DTM");
  Dv2 = AddItem(Dv, "Dv2", "Open DTM file…");
  Dv3 = AddItem(Dv, "Dv3", "Cross-validate…");
  connect(ff1, &QAction::triggered, this, [this] { ChooseAsciiFile(); });
  connect(ff2, &QAction::triggered, this, [this] { ChooseDatabaseFile(); });
  connect(ff3, &QAction::triggered, this, [this] { ChooseDtmFile(); });
  connect(ff4, &QAction::triggered, this, [this] { ExitProgram(); });
  connect(Db2, &QAction::triggered, this, [this] { OpenExistingDb(); });
  connect(Db1, &QAction::triggered, this, [this] { CreateDbFromAscii(); });
  connect(Mp3, &QAction::triggered, this, [this] { CreateDtm(); });
  connect(Pl11, &QAction::triggered, this, [this] { ShowInformation(); });
  connect(Dv1, &QAction::triggered, this, [this] { ShowLastDtm(); });
  connect(Dv2, &QAction::triggered, this, [this] { OpenDtmInView(); });
  connect(Dv3, &QAction::triggered, this, [this] { CrossValidateExponents(); });
  // The main window's width leaves no room for another menu on the bar
  // (it would hide behind the bar's overflow button): the coordinate system
  // of a build is the last item of the appended menu.
  Sv1 = AddItem(Dv, "Sv1", "Coordinate system…");
  connect(Sv1, &QAction::triggered, this, [this] { AskCoordinateSystem(); });
  Status = AddStatusLine(*this, "Form1Status");

  auto* client = new QWidget(this);
  client->setObjectName("Form1Client");
  setCentralWidget(client);
  const TwipScale scale = TwipScale::Of(screen());

  Frame1 = new QFrame(client);
  Frame1->setObjectName("Frame1");
  Frame1->setFrameShape(QFrame::StyledPanel);
  Frame1->setFrameShadow(QFrame::Sunken);
  Frame1->setGeometry(scale.Rect(120, 1320, 7095, 2775));

  Label4 = AddLabel("Label4", "ASCII coordinates", 240, 360, 2055, 375);
  Label1 = AddLabel("Label1", "", 2280, 360, 4575, 375);
  Label5 = AddLabel("Label5", "Binary DB", 240, 720, 2055, 375);
  Label2 = AddLabel("Label2", "", 2280, 720, 4575, 375);
  Label6 = AddLabel("Label6", "DTM file", 240, 1080, 2055, 375);
  Label3 = AddLabel("Label3", "", 2280, 1080, 4575, 375);
  Label8 = AddLabel("Label8", "Grid cell size", 240, 1440, 2055, 375);
  Label7 = AddLabel("Label7", "0", 2280, 1440, 4575, 375);
  Label10[0] = AddLabel("Label10_0", "Xmin", 240, 1800, 615, 375);
  Label9[0] = AddLabel("Label9_0", "0", 840, 1800, 1935, 375);
  Label10[1] = AddLabel("Label10_1", "Xmax", 240, 2160, 615, 375);
  Label9[1] = AddLabel("Label9_1", "0", 840, 2160, 1935, 375);
  Label10[2] = AddLabel("Label10_2", "Ymin", 4320, 1800, 615, 375);
  Label9[2] = AddLabel("Label9_2", "0", 4920, 1800, 1935, 375);
  Label10[3] = AddLabel("Label10_3", "Ymax", 4320, 2160, 615, 375);
  Label9[3] = AddLabel("Label9_3", "0", 4920, 2160, 1935, 375);

  platform_.AttachLabel(LabelId::Form1Label1, Label1);
  platform_.AttachLabel(LabelId::Form1Label2, Label2);
  platform_.AttachLabel(LabelId::Form1Label3, Label3);
  platform_.AttachLabel(LabelId::Form1Label7, Label7);
  platform_.AttachLabel(LabelId::Form1Label9_0, Label9[0]);
  platform_.AttachLabel(LabelId::Form1Label9_1, Label9[1]);
  platform_.AttachLabel(LabelId::Form1Label9_2, Label9[2]);
  platform_.AttachLabel(LabelId::Form1Label9_3, Label9[3]);

  // The client area is 7395 x 4320 twips below the menu bar, the status
  // line below it.
  resize(scale.RoundPixelsX(7395),
         scale.RoundPixelsY(4320) + bar->sizeHint().height() + statusBar()->sizeHint().height());
}

Form1::~Form1() = default;

QLabel* Form1::AddLabel(const char* name, const char* text, int left, int top, int width, int height) {
  auto* label = new QLabel(QString::fromUtf8(text), Frame1);
  label->setObjectName(name);
  label->setFrameShape(QFrame::Box);
  label->setFrameShadow(QFrame::Plain);
  label->setLineWidth(1);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(TwipScale::Of(screen()).Rect(left, top, width, height));
  return label;
}

bool Form1::Choose(const char* filterList, std::string& path, QLabel* label, int flag) {
  CommandScope command(platform_, this);
  CommonDialog1.Filter = filterList;
  // A cancelled dialog changes nothing.
  if (!CommonDialog1.ShowOpen(platform_.Runner(), this)) return false;
  path = CommonDialog1.FileName;
  label->setText(QString::fromStdString(path));
  state_.Flags.Raise(flag);
  return true;
}

void Form1::ChooseAsciiFile() {
  Choose(kSurveyFilters, state_.AsciiPath, Label1, ReadyFlags::kAsciiChosen);
}

void Form1::ChooseDatabaseFile() {
  Choose("All Files|*.*|Random Files|*.raf", state_.DbPath, Label2, ReadyFlags::kDbChosen);
}

void Form1::ChooseDtmFile() {
  Choose("All Files|*.*|Text Files|*.txt|Map Files|*.img", state_.DtmPath, Label3, ReadyFlags::kDtmChosen);
}

void Form1::OpenExistingDb() {
  CommandScope command(platform_, this);
  platform_.SetProgressPlan({{"Reading the database", 1}});
  const Outcome outcome = Guard([this] { return OpenDatabase(state_, platform_); });
  if (outcome) ShowDatabaseStatus("Opened", nullptr);
  platform_.ShowFailure(outcome);
}

void Form1::CreateDbFromAscii() {
  CommandScope command(platform_, this);
  if (!state_.Flags.AsciiChosen() || !state_.Flags.DbChosen()) {
    platform_.ShowMessage(text::kFirstEnterFiles);
    return;
  }
  if (const std::string refused = RefusedBuild(); !refused.empty()) {
    platform_.ShowMessage(refused);
    return;
  }
  BuildOptions options;
  bool chosen = false;
  const Outcome reader = Guard([&] {
    chosen = ChooseReader(options);
    return Outcome::Success();
  });
  if (!reader) return platform_.ShowFailure(reader);
  if (!chosen) return;  // the table dialog was cancelled: nothing is built
  // The work after the table dialog earns its progress dialog after the
  // usual delay, as after any box.
  CommandScope build(platform_, this);
  platform_.SetProgressPlan(BuildPhases());
  // A LAS file or a layer may say its coordinate system: it is kept beside
  // the database, as the command line keeps it.
  // What the reader said, without its points, for the status line.
  PointList read;
  options.pointsRead = [&read](const PointList& list) {
    read.crsWkt = list.crsWkt;
    read.report = list.report;
    read.skippedByFilter = list.skippedByFilter;
    read.warnings = list.warnings;
  };
  const Outcome outcome = Guard([&] {
    Outcome built = BuildDatabase(state_, platform_, options);
    // The coordinate system given with View, Coordinate system comes
    // before the input's own, as --crs does.
    const std::string& wkt = crsWkt_.empty() ? read.crsWkt : crsWkt_;
    if (built && !wkt.empty()) WriteDatabaseCrs(state_.DbPath, wkt);
    return built;
  });
  if (outcome) ShowDatabaseStatus("Built", &read);
  else ShowStatus(Status, QStringLiteral("The database was not built."));
  platform_.ShowFailure(outcome);
  // A code chosen that matches no point is most likely a slip: the build
  // went on, and the box says which code to check.
  if (outcome)
    for (const std::string& warning : read.warnings) platform_.ShowMessage(Sentence(warning));
}

void Form1::ShowDatabaseStatus(const char* done, const PointList* read) {
  std::string crs;
  try {
    const std::string wkt = ReadDatabaseCrs(state_.DbPath);
    crs = wkt.empty() ? std::string() : CrsAuthorityCode(wkt);
    if (crs.empty() && !wkt.empty()) crs = "a coordinate system given as WKT";
  } catch (const Failure&) {
    // An unreadable sidecar is named when a command reads it.
  }
  const QString where = crs.empty() ? QStringLiteral("no coordinate system") : QString::fromStdString(crs);
  const QString leftOut = read && read->skippedByFilter > 0
                              ? QStringLiteral(", %1 left out by code").arg(read->skippedByFilter)
                              : QString();
  // The line names the file; its tool tip the path and what the reader said.
  const QString line = QStringLiteral("%1 %2: %3 points%4, %5 x %6 nodes, %7.")
                           .arg(QString::fromUtf8(done),
                                QString::fromStdString(std::filesystem::path(state_.DbPath).filename().string()))
                           .arg(state_.PointCount)
                           .arg(leftOut)
                           .arg(state_.Nr)
                           .arg(state_.Nc)
                           .arg(where);
  QString detail = QStringLiteral("%1 %2: %3 points%4, %5 x %6 nodes, cell %7, %8")
                       .arg(QString::fromUtf8(done), QString::fromStdString(state_.DbPath))
                       .arg(state_.PointCount)
                       .arg(leftOut)
                       .arg(state_.Nr)
                       .arg(state_.Nc)
                       .arg(Label7->text().trimmed(), where);
  if (read)
    for (const std::string& report : read->report) detail += QStringLiteral("; ") + QString::fromStdString(report);
  ShowStatus(Status, line, detail + QStringLiteral("."));
}

QString Form1::StatusText() const { return Status->toolTip(); }

void Form1::AskCoordinateSystem() {
  CommandScope command(platform_, this);
  const std::string prompt =
      "Coordinate system of the databases built from now on (EPSG:2193, WKT, a PROJ string or a .prj file; none "
      "for none). Now: " +
      (crs_.empty() ? std::string("none") : crs_);
  std::string answer = platform_.InputBox(prompt, "", text::kPromptLeft, text::kPromptTop);
  const size_t first = answer.find_first_not_of(" \t"), last = answer.find_last_not_of(" \t");
  if (first == std::string::npos) return;  // cancelled: nothing changes
  answer = answer.substr(first, last - first + 1);
  std::string lower = answer;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "none") {
    crs_.clear();
    crsWkt_.clear();
    ShowStatus(Status, QStringLiteral("Databases are built without a coordinate system of their own."));
    return;
  }
  try {
    crsWkt_ = CrsWkt(answer);
    crs_ = answer;
  } catch (const std::exception& error) {
    platform_.ShowMessage(error.what());
    return;
  }
  ShowStatus(Status, QStringLiteral("Databases built from now on are in ") + QString::fromStdString(crs_) +
                         QStringLiteral("."));
}

std::string Form1::RefusedBuild() const {
  if (const std::optional<std::string> kind = NonRegularFileKind(state_.AsciiPath))
    return NonRegularFileRefusal("coordinate file", state_.AsciiPath, *kind, true,
                              "Choose another with File, Open ASCII file of coordinates");
  if (const std::optional<std::string> kind = NonRegularFileKind(state_.DbPath))
    return NonRegularFileRefusal("database file", state_.DbPath, *kind, false,
                              "Choose another with File, Open binary file of coordinates");
  if (IsCrsFile(state_.DbPath))
    return "The database file " + state_.DbPath +
           " is a coordinate system file; building the database there would destroy it. Choose another with "
           "File, Open binary file of coordinates.";
  // The DTM view reads its file again for every export: a database (or
  // its coordinate system file) built over it would take its place unseen.
  const std::string shown = dtmView_ ? dtmView_->ShownPath() : std::string();
  for (const std::string& written : {state_.DbPath, CrsSidecarPath(state_.DbPath)})
    if (SameFile(written, shown))
      return "The file " + written + " is the DTM file open in the DTM view; building the database " +
             (written == state_.DbPath ? std::string("there") : "with its coordinate system file there") +
             " would destroy it. Choose another database file with File, Open binary file of coordinates.";
  return {};
}

bool Form1::ChooseReader(BuildOptions& options) {
  // The kinds told apart as the command line tells them: a LAS file by its
  // signature, a GIS layer by its extension when GDAL opens it, a point
  // table by its header; anything else is a coordinate file.
  const std::string path = state_.AsciiPath;
  switch (SurveyKindOf(path)) {
    case SurveyKind::Las:
      options.readPoints = [path](dtmgrid::Progress& progress) { return ReadLas(path, {}, progress); };
      break;
    case SurveyKind::Vector:
      options.readPoints = [path](dtmgrid::Progress& progress) { return ReadVectorPoints(path, {}, progress); };
      break;
    case SurveyKind::Table: {
      TableDialog dialog(path, this);
      if (platform_.Runner().Run(dialog) != QDialog::Accepted) return false;
      const PointTableOptions table = dialog.Options();
      options.readPoints = [path, table](dtmgrid::Progress& progress) {
        return ReadPointTableOnAllCores(path, table, progress);
      };
      break;
    }
    case SurveyKind::Coordinates:
      break;
  }
  return true;
}

void Form1::CreateDtm() {
  CommandScope command(platform_, this);
  if (!state_.Flags.DbLoaded()) {
    platform_.ShowMessage(text::kFirstLoadDatabase);
    return;
  }
  if (!form2_) form2_ = std::make_unique<Form2>(state_, platform_);
  form2_->show();
  form2_->raise();
  form2_->activateWindow();
  try {
    form2_->LayoutGridWindow();
  } catch (const std::exception& error) {
    platform_.ShowMessage(error.what());
  }
}

void Form1::ShowInformation() {
  CommandScope command(platform_, this);
  platform_.ShowMessage(InformationText().toStdString());
}

DtmView& Form1::ShownDtmView() {
  if (!dtmView_) {
    // The view asks each time, as a database may be built or opened while
    // it is open.
    dtmView_ = std::make_unique<DtmView>(platform_, [this] {
      DtmDatabase open;
      if (!state_.Flags.DbLoaded() || !state_.Database) return open;
      try {
        open.grid = GridShapeOf(state_);
      } catch (const Failure&) {
        return open;  // a grid no run can use has no DTM either
      }
      open.database = state_.Database;
      // The database's own path: the chooser may have named another file
      // since it was built or opened.
      open.path = state_.Database->Path();
      open.block = state_.SearchBlock;
      return open;
    });
  }
  dtmView_->show();
  dtmView_->raise();
  dtmView_->activateWindow();
  return *dtmView_;
}

void Form1::ShowLastDtm() {
  {
    CommandScope command(platform_, this);
    // The DTM file of Frame1 is the one the last grid run wrote.
    if (!state_.Flags.DtmChosen() || state_.DtmPath.empty()) {
      platform_.ShowMessage(
          "No DTM has been written yet. Choose the DTM file (File, Open DTM file) and run Create DTM, or open "
          "a DTM file with DTM view, Open DTM file.");
      return;
    }
    std::error_code error;
    if (!std::filesystem::exists(state_.DtmPath, error)) {
      platform_.ShowMessage("The DTM file " + state_.DtmPath +
                            " has not been written yet. Run Create DTM first, or open another DTM file with DTM "
                            "view, Open DTM file.");
      return;
    }
  }
  ShownDtmView().Open(state_.DtmPath);
}

void Form1::OpenDtmInView() { ShownDtmView().ChooseAndOpen(); }

void Form1::CrossValidateExponents() {
  std::unique_ptr<ValidationDialog> dialog;
  {
    CommandScope command(platform_, this);
    if (!state_.Flags.DbLoaded() || !state_.Database) {
      platform_.ShowMessage(kNoDatabaseToValidate);
      return;
    }
    try {
      dialog = std::make_unique<ValidationDialog>(state_, platform_, this);
    } catch (const std::exception& error) {
      platform_.ShowMessage(error.what());  // a grid no run can use
      return;
    }
  }
  // Each run in the dialog is a command of its own, so a run cancelled
  // there does not stop the next one.
  platform_.Runner().Run(*dialog);
}

void Form1::CloseEverything() {
  if (exited_) return;
  exited_ = true;
  // The view lets go of the database it shares.
  dtmView_.reset();
  // The point database stays open from its building or opening until now.
  state_.Database.reset();
  if (form2_) form2_->hide();
  platform_.SetCrossHair(false);
}

void Form1::ExitProgram() {
  CloseEverything();
  hide();
  QCoreApplication::exit(0);
}

void Form1::closeEvent(QCloseEvent* event) {
  // Closing the main window by its frame does what "Exit" does.
  CloseEverything();
  event->accept();
  QCoreApplication::exit(0);
}

}  // namespace dtm
