/*
 * Shows a DTM text or a raster as shaded relief, and writes it out again as a raster or a PNG
 * picture. Open builds surface, colour ramp and relief in local variables and then hands them to
 * the map, the legend and the members that the later commands read. Reshade and SavePictureAs work
 * from the surface held by the map, whereas ExportRaster reads the shown text from disk a second
 * time. Both save dialogs run in a loop: a refused target or a failed write brings the dialog
 * back, while success, a stop or a cancelled dialog ends it. The open point database is asked for
 * through openDatabase_ whenever it is needed, as it may change while the window is open.
 */
#include "windows/DtmView.h"

#include <sys/stat.h>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>
#include <filesystem>
#include <map>

#include "database/PointDatabase.h"
#include "gis/Contours.h"
#include "gis/Crs.h"
#include "gis/DtmExport.h"
#include "gis/RasterWriter.h"
#include "formats/DtmTextReader.h"
#include "grid/EmptyBlocks.h"
#include "base/Failure.h"
#include "base/SafeFile.h"
#include "windows/CommonDialog.h"
#include "windows/DialogRows.h"
#include "windows/QtPlatform.h"
#include "windows/StatusLine.h"
#include "windows/GuardedPaths.h"

namespace dtm {

namespace {

// The relief is shaded once, at most this large; the map scales it. A grid
// of a billion nodes then costs the screen no more than a small one.
const QSize kReliefSize(4096, 4096);

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What each raster format is, for people who do not know GDAL's names.
QString FormatCaption(const std::string& name) {
  // Built once, on the first call. "GTiff" becomes "GeoTIFF (GTiff)", and a name not listed here
  // is shown unchanged, so a new raster format needs no entry to be usable.
  static const std::map<std::string, const char*> captions = {{"GTiff", "GeoTIFF"},
                                                              {"COG", "Cloud Optimized GeoTIFF"},
                                                              {"AAIGrid", "ESRI ASCII grid"},
                                                              {"XYZ", "XYZ text"},
                                                              {"GS7BG", "Surfer 7 binary grid"},
                                                              {"GSBG", "Surfer 6 binary grid"}};
  auto it = captions.find(name);
  return it == captions.end() ? FromUtf8(name) : QString("%1 (%2)").arg(it->second, FromUtf8(name));
}

}  // namespace

// ---- the window ----

DtmView::DtmView(QtPlatform& platform, std::function<DtmDatabase()> openDatabase)
    : platform_(platform), openDatabase_(std::move(openDatabase)) {
  setObjectName("DtmView");
  setWindowTitle(QStringLiteral("DTM view"));

  auto* tools = addToolBar(QStringLiteral("DTM view"));
  tools->setObjectName("DtmViewTools");
  tools->setMovable(false);
  tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
  OpenAction = tools->addAction(QStringLiteral("Open DTM…"));
  OpenAction->setObjectName("DtmViewOpen");
  OpenAction->setShortcut(QKeySequence::Open);
  ExportAction = tools->addAction(QStringLiteral("Export…"));
  ExportAction->setObjectName("DtmViewExport");
  PictureAction = tools->addAction(QStringLiteral("Save picture…"));
  PictureAction->setObjectName("DtmViewPicture");
  tools->addSeparator();
  auto* exaggerationLabel = new QLabel(QStringLiteral(" Vertical exaggeration "), tools);
  Exaggeration = new QDoubleSpinBox(tools);
  Exaggeration->setObjectName("DtmViewExaggeration");
  Exaggeration->setRange(0.1, 100);
  Exaggeration->setDecimals(1);
  Exaggeration->setSingleStep(1);
  // Set before valueChanged is connected below: Reshade goes through map_, which is still null at
  // this point of the constructor.
  Exaggeration->setValue(light_.zFactor);
  Exaggeration->setPrefix(QStringLiteral("× "));
  // Without this, typing "12" would shade the relief for 1 and then again for 12; now the value is
  // reported on Enter, on a step or when the box loses the focus.
  Exaggeration->setKeyboardTracking(false);
  Exaggeration->setToolTip(QStringLiteral("How much steeper the shading draws the slopes"));
  tools->addWidget(exaggerationLabel);
  tools->addWidget(Exaggeration);
  connect(Exaggeration, &QDoubleSpinBox::valueChanged, this, [this](double value) { Reshade(value); });
  tools->addSeparator();
  FitAction = tools->addAction(QStringLiteral("Fit"));
  FitAction->setObjectName("DtmViewFit");
  FitAction->setToolTip(QStringLiteral("Show the whole DTM (or double-click the map)"));
  connect(OpenAction, &QAction::triggered, this, [this] { ChooseAndOpen(); });
  connect(ExportAction, &QAction::triggered, this, [this] { ExportRaster(); });
  connect(PictureAction, &QAction::triggered, this, [this] { SavePictureAs(); });

  auto* client = new QWidget(this);
  auto* layout = new QHBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  map_ = new DtmMap(client);
  legend_ = new DtmLegend(client);
  // The stretch of 1 gives the map the width that is left when the window grows; the legend has no
  // stretch of its own.
  layout->addWidget(map_, 1);
  layout->addWidget(legend_);
  setCentralWidget(client);
  connect(FitAction, &QAction::triggered, map_, &DtmMap::Fit);

  readout_ = new QLabel(this);
  readout_->setObjectName("DtmViewReadout");
  readout_->setMinimumWidth(380);
  note_ = new QLabel(this);
  note_->setObjectName("DtmViewNote");
  statusBar()->addWidget(readout_, 1);
  statusBar()->addPermanentWidget(note_);
  connect(map_, &DtmMap::ReadoutChanged, readout_, &QLabel::setText);

  // These wait for the first file: Open enables them when it succeeds, and Export then only for a
  // DTM text.
  ExportAction->setEnabled(false);
  PictureAction->setEnabled(false);
  FitAction->setEnabled(false);
  resize(1000, 680);
}

DtmView::~DtmView() = default;

QString DtmView::ReadoutText() const { return readout_->text(); }
QString DtmView::NoteText() const { return note_->text(); }

void DtmView::Note(const QString& text) { note_->setText(text); }

// Without a callback the result is a default DtmDatabase, whose null database and empty path stand
// for "none open".
DtmDatabase DtmView::DatabaseNow() const { return openDatabase_ ? openDatabase_() : DtmDatabase{}; }

// The null test comes first, as the grid means nothing without a database. A database of another
// grid is turned down because its empty blocks would blank the wrong nodes. The shared pointer
// returned keeps the database alive for the caller, even if the program closes it meanwhile.
std::shared_ptr<const PointDatabase> DtmView::DatabaseFor(const DtmDatabase& open, const DtmTextHeader& h) const {
  return open.database && DatabaseFitsDtm(open.grid, h) ? open.database : nullptr;
}

// Tries the file as a DTM text first and as a raster only when the text reader refuses it. The
// outcome of that trial is whether `reader` holds a value.
bool DtmView::Open(const std::string& path) {
  CommandScope command(platform_, this);
  platform_.SetProgressPlan({{"Reading", 3}, {"Shading", 2}, {"Colouring", 1}});
  try {
    auto surface = std::make_shared<Surface>();
    bool isText = false;
    std::string databasePath;
    std::optional<DtmTextReader> reader;
    // Checked before the reader touches the path, since opening something like a named pipe could
    // wait for a writer that never comes.
    if (const std::optional<std::string> kind = NonRegularFileKind(path))
      throw Failure(NonRegularFileRefusal("file", path, *kind, true, ""));
    try {
      reader.emplace(path);
    } catch (const DtmTextCutShort&) {
      throw;  // a DTM text, only too short for its header: no raster either
    } catch (const Failure& notText) {
      // The tests run from left to right, so GDAL is asked only about an existing regular file. If
      // all of them pass, this handler ends without throwing and `reader` is still empty, which
      // leads to the raster branch below. The addition about GDAL appears in the message only when
      // the path exists; for a missing file the reader's own words are enough.
      struct stat info {};
      // A file that is there but no DTM text may still be a raster.
      if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !OpensAsRaster(path))
        throw Failure(std::string(notText.what()) +
                      (::stat(path.c_str(), &info) == 0 ? "; nor is it a raster GDAL can open" : ""));
    }
    if (reader) {
      // Taken once, so that the grid, block size and path used below belong to the same database.
      const DtmDatabase open = DatabaseNow();
      const std::shared_ptr<const PointDatabase> db = DatabaseFor(open, reader->Header());
      NodataFlags nodata;
      if (db) {
        const DtmTextHeader h = reader->Header();
        // The callback owns what it needs: a share of the database and copies of the header and
        // block size. Called with a row number, it has the flags of that row filled from the
        // search blocks. With no fitting database `nodata` keeps its default value.
        nodata = [db, h, block = open.block](int32_t row, std::span<uint8_t> flags) {
          EmptyBlocksOfRow(*db, row, h.Nr, h.Nc, flags, block);
        };
        // Stays empty for a raster or for a text of another grid, so that ExportRaster does not
        // offer the coordinate system of an unrelated database.
        databasePath = open.path;
      }
      *surface = SurfaceOfDtmText(*reader, nodata, platform_);
      // A DTM text keeps no coordinate system; its database's sidecar may.
      if (db && surface->crsWkt.empty()) {
        try {
          surface->crsWkt = ReadDatabaseCrs(open.path);
        } catch (const Failure&) {
          // An unreadable sidecar only costs the legend and scale bar their unit.
        }
      }
      isText = true;
    } else {
      *surface = SurfaceOfRaster(path, platform_);
    }
    // The ramp depends on the surface and not on the light. It is kept in ramp_, so Reshade draws
    // with the same colours the legend shows.
    std::vector<ColourStop> ramp = ColourRamp(*surface);
    QImage relief = ShadedRelief(*surface, ramp, light_, kReliefSize, platform_);

    // The members change only now, after reading and shading have succeeded. A failure or a stop
    // further up therefore leaves path, ramp, legend and picture matching one another.
    shownPath_ = path;
    shownIsText_ = isText;
    databasePath_ = databasePath;
    lastFolder_ = QFileInfo(FromUtf8(path)).absolutePath().toStdString();
    // Must come before the two moves below, which empty `ramp` and `surface`; after them the
    // surface is reached through the map.
    legend_->SetRamp(ramp, surface->crsWkt);
    ramp_ = std::move(ramp);
    map_->SetPicture(std::move(surface), std::move(relief));
    setWindowTitle(QStringLiteral("DTM view - ") + QFileInfo(FromUtf8(path)).fileName());
    // The old text belongs to a point of the file shown before; the map's next ReadoutChanged
    // fills the line again.
    readout_->clear();
    // Rows come first: 300 rows of 500 columns read "300 x 500 nodes", the reverse of the width x
    // height order in the note of SavePictureAs.
    Note(isText ? QString("%1 x %2 nodes").arg(map_->CurrentSurface()->rows).arg(map_->CurrentSurface()->columns)
                : QStringLiteral("raster, %1 x %2 pixels")
                      .arg(map_->CurrentSurface()->rows)
                      .arg(map_->CurrentSurface()->columns));
    // ExportRaster reads the shown file with DtmTextReader, which has no use for a raster.
    ExportAction->setEnabled(isText);
    ExportAction->setToolTip(isText ? QStringLiteral("Write the DTM as a raster")
                                    : QStringLiteral("This file is a raster already; Export writes DTM texts"));
    PictureAction->setEnabled(true);
    FitAction->setEnabled(true);
    return true;
  } catch (const Cancelled&) {
    // A stop is the user's own choice, so it gets a quiet note and no message box.
    Note(QStringLiteral("Opening stopped; the view is as it was"));
    return false;
  } catch (const std::exception& error) {
    platform_.ShowMessage(Sentence(error.what()) +
                          "\n\nOpen a DTM file written by Create DTM (or by dtmgrid), or a raster such as a "
                          "GeoTIFF.");
    return false;
  }
}

// Works on a copy of the light and stores it at the end, so light_ always describes the relief on
// screen. With no file open the shading is skipped and the value is just kept for the next Open.
void DtmView::Reshade(double zFactor) {
  LightOptions light = light_;
  light.zFactor = zFactor;
  if (const Surface* surface = map_->CurrentSurface()) {
    CommandScope command(platform_, this);
    platform_.SetProgressPlan({{"Shading", 2}, {"Colouring", 1}});
    try {
      map_->ReplaceRelief(ShadedRelief(*surface, ramp_, light, kReliefSize, platform_));
    } catch (const std::exception& error) {
      // The relief shown and the pictures saved keep the exaggeration before.
      const QSignalBlocker quiet(Exaggeration);
      // With signals on, this would call Reshade again for the old value. If a change from 5 to 20
      // is stopped, light_ still holds 5 and the box goes back to 5 without another shading.
      Exaggeration->setValue(light_.zFactor);
      // A stop restores the box like a failure does, but needs no message.
      if (!dynamic_cast<const Cancelled*>(&error))
        platform_.ShowMessage(Sentence(error.what()) + "\n\nThe relief keeps its exaggeration before.");
      return;
    }
  }
  light_ = light;
}

void DtmView::ChooseAndOpen() {
  std::string chosen;
  {
    // This scope ends with the block, before Open starts a command of its own; `chosen` is
    // declared outside to outlive it.
    CommandScope command(platform_, this);
    QFileDialog dialog(this, QStringLiteral("Open DTM file"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(NameFilters("All Files|*.*|DTM Files|*.txt;*.img;*.dtm|Rasters|*.tif;*.tiff;*.asc;*.grd"));
    if (!shownPath_.empty())
      dialog.selectFile(FromUtf8(shownPath_));
    else if (!lastFolder_.empty())
      dialog.setDirectory(FromUtf8(lastFolder_));
    // The second test also protects first() below, which must not be called on an empty list.
    if (platform_.Runner().Run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    chosen = dialog.selectedFiles().first().toStdString();
  }
  Open(chosen);
}

// Collects the files the command would write, compares them in turn with the inputs in use and
// then asks KeptFileKind about them. The first conflict found is returned as a full sentence for
// the message box; an empty string means the target may be used.
std::string DtmView::RefusedTarget(const std::string& target, const std::string& what,
                                   const std::vector<std::string>& beside) const {
  if (target.empty()) return "Choose the file to write the " + what + " to.";
  // The database open now, whatever file the chooser of the main window
  // has named since, and the coordinate system file kept beside it.
  const DtmDatabase open = DatabaseNow();
  const std::string sidecar = CrsSidecarInUse(open.path);
  // The open database is protected even if its grid is not that of the DTM shown. The entries
  // point to strings that live until the method returns.
  const std::pair<const std::string*, const char*> inputs[] = {
      {&shownPath_, "the DTM file itself"},
      {&open.path, "the point database itself"},
      {&sidecar, "the coordinate system file of the point database"}};
  // The target goes first, so a conflict of its own is reported before one of its side files.
  std::vector<std::string> written = {target};
  written.insert(written.end(), beside.begin(), beside.end());
  for (const std::string& file : written) {
    // Two wordings, as the user did not type the name of a side file. A target gives "The file
    // out.tif is the DTM file itself; writing the raster there would destroy it." A side file
    // gives "The raster out.asc writes out.prj beside it, which is the coordinate system file of
    // the point database; writing the raster would destroy it."
    const std::string subject =
        file == target ? "The file " + target + " is "
                       : "The " + what + " " + target + " writes " + file + " beside it, which is ";
    const std::string end =
        "; writing the " + what + (file == target ? " there" : "") + " would destroy it. Choose another name.";
    for (const auto& [input, name] : inputs)
      if (SameFile(file, *input)) return subject + name + end;
    if (const std::optional<std::string> kind = KeptFileKind(file)) return subject + *kind + end;
  }
  return {};
}

void DtmView::ExportRaster() {
  // The method is public and can be called while its action is disabled, so the conditions are
  // tested here too.
  if (!map_->CurrentSurface() || !shownIsText_) return;
  CommandScope command(platform_, this);

  QDialog dialog(this);
  dialog.setObjectName("DtmExportDialog");
  dialog.setWindowTitle(QStringLiteral("Export the DTM as a raster"));
  auto* form = new QFormLayout(&dialog);
  auto* path = new QLineEdit(&dialog);
  path->setObjectName("ExportPath");
  auto* format = new QComboBox(&dialog);
  format->setObjectName("ExportFormat");
  // The caption is for reading; the raw name goes along as item data, which findData and
  // currentData below rely on.
  for (const std::string& name : RasterFormatNames()) format->addItem(FormatCaption(name), FromUtf8(name));
  auto* crs = new QLineEdit(&dialog);
  crs->setObjectName("ExportCrs");
  crs->setPlaceholderText(QStringLiteral("none, or EPSG:2193, WKT, a PROJ string, a .prj file"));
  // Sets the format from the extension of a file name and leaves it alone when the extension tells
  // nothing. findData gives -1 for a driver not in the list; max turns that into 0, the first
  // entry, where -1 would leave the box blank.
  auto pickFormatOf = [format](const QString& file) {
    if (std::optional<std::string> driver = RasterFormatOf(file.toStdString()))
      format->setCurrentIndex(std::max(0, format->findData(FromUtf8(*driver))));
  };
  form->addRow(QStringLiteral("Raster file"),
               PathField(&dialog, path, platform_.Runner(), QStringLiteral("Export the DTM as a raster"),
                         {QStringLiteral("Rasters (*.tif *.tiff *.asc *.xyz *.grd)"), QStringLiteral("All Files (*)")},
                         QFileDialog::AcceptSave, pickFormatOf));
  form->addRow(QStringLiteral("Format"), format);
  form->addRow(QStringLiteral("Coordinate system"), crs);
  EndForm(&dialog, form, QStringLiteral("Each pixel is centred on its node and holds its value to two decimals."),
          QStringLiteral("Export"));

  // Offered again as last given; the first time, beside the DTM.
  if (exportPath_.empty())
    path->setText(FromUtf8(std::filesystem::path(shownPath_).replace_extension(".tif").string()));
  else
    path->setText(FromUtf8(exportPath_));
  // The extension gives the first guess. A format remembered from an earlier try is applied after
  // it and so wins.
  pickFormatOf(path->text());
  if (!exportFormat_.empty()) format->setCurrentIndex(std::max(0, format->findData(FromUtf8(exportFormat_))));
  if (!exportCrs_.empty()) {
    crs->setText(FromUtf8(exportCrs_));
  } else if (!databasePath_.empty()) {
    try {
      const std::string wkt = ReadDatabaseCrs(databasePath_);
      // A short authority code such as EPSG:2193 is easier to check in the field than a long WKT,
      // which is offered only when no code is found.
      const std::string code = wkt.empty() ? std::string() : CrsAuthorityCode(wkt);
      crs->setText(FromUtf8(code.empty() ? wkt : code));
    } catch (const Failure&) {
      // Nothing to offer; the field stays empty for the user to fill.
    }
  }

  // A refused export keeps the dialog's answers for another try.
  while (platform_.Runner().Run(dialog) == QDialog::Accepted) {
    // The answers are stored before they are checked, so even a refused or failed try is offered
    // again when the dialog is next opened.
    const std::string target = path->text().trimmed().toStdString();
    exportPath_ = target;
    exportFormat_ = format->currentData().toString().toStdString();
    exportCrs_ = crs->text().trimmed().toStdString();
    // Used only to foresee which side files will appear beside the target; the writer itself is
    // given the format chosen in the dialog.
    const std::string driver = RasterFormatOf(target, exportFormat_).value_or(exportFormat_);
    if (const std::string refused = RefusedTarget(target, "raster", RasterSideFiles(target, driver));
        !refused.empty()) {
      platform_.ShowMessage(refused);
      continue;
    }
    try {
      // Asked again here and not kept from Open, so the empty nodes follow the database open at
      // the time of the export.
      const DtmDatabase open = DatabaseNow();
      RasterOptions options;
      options.path = target;
      options.format = exportFormat_;
      options.crs = exportCrs_;
      platform_.SetProgressPlan({{"Writing the raster", 1}});
      RasterWriter writer(options);
      // Reads the text from disk anew, so the shown file must still be in its place. The database
      // is matched against this fresh header and not against the one seen by Open.
      DtmTextReader reader(shownPath_);
      const std::shared_ptr<const PointDatabase> db = DatabaseFor(open, reader.Header());
      // ExportDtmText gets a bare pointer; `db` holds the database open until the export is done.
      const int64_t empty = ExportDtmText(reader, writer, db.get(), &platform_, open.block);
      // This form of arg fills both places in one pass, so a "%2" inside the file name stays as it
      // is.
      QString note = QString("Raster written to %1 (%2)").arg(FromUtf8(target), FromUtf8(writer.Format()));
      if (empty > 0) note += QString(", %1 nodes without points as nodata").arg(empty);
      Note(note);
      return;
    } catch (const Cancelled&) {
      // A stop leaves the loop, unlike the failures handled below, after which the dialog runs
      // again.
      platform_.ShowMessage("The export was stopped: no raster was written, and a file already at " + target +
                            " is as it was.");
      return;
    } catch (const std::exception& error) {
      platform_.ShowMessage(Sentence(error.what()) +
                            "\n\nNo raster was written; an old file of that name is as it was. Change the "
                            "file, format or coordinate system and export again.");
    }
  }
}

void DtmView::SavePictureAs() {
  // A bare pointer to the surface the map holds: the map must not be given another one until this
  // method returns, and that includes the time the dialog is open.
  const Surface* surface = map_->CurrentSurface();
  if (!surface) return;
  CommandScope command(platform_, this);

  QDialog dialog(this);
  dialog.setObjectName("DtmPictureDialog");
  dialog.setWindowTitle(QStringLiteral("Save picture"));
  auto* form = new QFormLayout(&dialog);
  auto* path = new QLineEdit(&dialog);
  path->setObjectName("PicturePath");
  auto* width = new QSpinBox(&dialog);
  width->setObjectName("PictureWidth");
  auto* height = new QSpinBox(&dialog);
  height->setObjectName("PictureHeight");
  // Qt shows the special text at the minimum, here 0. With the initial width of 1600 and height of
  // 0, the height box reads "from the other".
  for (QSpinBox* box : {width, height}) {
    box->setRange(0, 20000);
    box->setSuffix(QStringLiteral(" px"));
    box->setSpecialValueText(QStringLiteral("from the other"));
  }
  form->addRow(QStringLiteral("PNG file"),
               PathField(&dialog, path, platform_.Runner(), QStringLiteral("Save picture"),
                         {QStringLiteral("PNG pictures (*.png)"), QStringLiteral("All Files (*)")},
                         QFileDialog::AcceptSave, {}));
  form->addRow(QStringLiteral("Width"), width);
  form->addRow(QStringLiteral("Height"), height);
  EndForm(&dialog, form, QStringLiteral("The whole DTM with its legend, scale bar and north arrow."),
          QStringLiteral("Save"));
  // The first time dem.txt offers dem.png in the same folder; later the last name given is
  // offered.
  path->setText(FromUtf8(picturePath_.empty() ? std::filesystem::path(shownPath_).replace_extension(".png").string()
                                              : picturePath_));
  width->setValue(pictureWidth_);
  height->setValue(pictureHeight_);

  while (platform_.Runner().Run(dialog) == QDialog::Accepted) {
    const std::string target = path->text().trimmed().toStdString();
    picturePath_ = target;
    pictureWidth_ = width->value();
    pictureHeight_ = height->value();
    const PictureSidecarNames sidecars = PictureSidecars(target);
    // The world file and the coordinate system file are checked as targets of their own, not
    // through `beside`, so the message names them directly. Each check runs only if those before
    // it found nothing, and the first reason is the one shown.
    std::string refused = RefusedTarget(target, "picture");
    if (refused.empty()) refused = RefusedTarget(sidecars.worldFile, "picture's world file");
    if (refused.empty()) refused = RefusedTarget(sidecars.crsFile, "picture's coordinate system file");
    if (!refused.empty()) {
      platform_.ShowMessage(refused);
      continue;
    }
    try {
      PictureOptions options;
      // The same light as the relief on screen, so the picture has the exaggeration last shaded
      // successfully.
      options.light = light_;
      options.width = pictureWidth_;
      options.height = pictureHeight_;
      platform_.SetProgressPlan({{"Shading", 2}, {"Colouring", 1}, {"Writing", 1}});
      PictureGeoreference where;
      // Rendering also fills `where`, which SavePicture needs, so the order of the two calls
      // matters.
      const QImage picture = RenderPicture(*surface, options, platform_, &where);
      SavePicture(picture, target, where);
      // The size is taken from the finished picture, as one of the boxes may have been left at 0.
      Note(QString("Picture saved to %1 (%2 x %3 pixels)")
               .arg(FromUtf8(target))
               .arg(picture.width())
               .arg(picture.height()));
      return;
    } catch (const Cancelled&) {
      platform_.ShowMessage("Saving the picture was stopped: a file already at " + target + " is as it was.");
      return;
    } catch (const std::exception& error) {
      platform_.ShowMessage(Sentence(error.what()) +
                            "\n\nNo picture was saved; an old file of that name is as it was. Change the file "
                            "or the size and save again.");
    }
  }
}

}  // namespace dtm
