#pragma once
// The DTM view: the shaded relief of a DTM text (or of any raster GDAL
// opens) with its legend, the easting, northing and elevation under the
// mouse pointer, zoom and pan, and the two ways out of the view: the DTM
// written as a raster with a format and a coordinate system, and the
// picture `dtmgrid render` would draw of it.
#include <QImage>
#include <QMainWindow>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "grid/GridSink.h"
#include "picture/Picture.h"
#include "windows/DtmLegend.h"
#include "windows/DtmMap.h"

class QAction;
class QDoubleSpinBox;
class QLabel;

namespace dtm {

class PointDatabase;
class QtPlatform;
struct DtmTextHeader;

// The point database open in the program, if any. A DTM text of its grid
// shows the nodes whose search block holds no point as nodata and exports
// them as such; its DB.raf.prj offers the coordinate system of an export.
struct DtmDatabase {
  std::shared_ptr<const PointDatabase> database;  // null: none open
  GridShape grid;                                 // as grid runs use it
  std::string path;
  // The search block of the windows' grid runs: a node whose block of this
  // many cells on a side holds no point is empty.
  int32_t block = 4;
};
class DtmView : public QMainWindow {
  Q_OBJECT

 public:
  // `openDatabase` tells which database is open when a DTM is opened or
  // exported; without it there is none.
  explicit DtmView(QtPlatform& platform, std::function<DtmDatabase()> openDatabase = {});
  ~DtmView() override;

  // Reads and shades the DTM text or raster at `path`. A file that cannot
  // be shown gets a message and leaves the view as it was; false then.
  bool Open(const std::string& path);

  // The commands of the tool bar.
  void ChooseAndOpen();  // "Open DTM…"
  void ExportRaster();   // "Export…": the DTM text as a raster
  void SavePictureAs();  // "Save picture…"

  DtmMap* Map() const { return map_; }
  // The text of the readout line, and of the line beside it that says what
  // the last command did.
  QString ReadoutText() const;
  QString NoteText() const;
  // The file shown, or empty.
  const std::string& ShownPath() const { return shownPath_; }
  const DtmLegend* Legend() const { return legend_; }

  QAction *OpenAction = nullptr, *ExportAction = nullptr, *PictureAction = nullptr, *FitAction = nullptr;
  // The vertical exaggeration of the shading: gentle ground shows its
  // relief only exaggerated. The saved picture is shaded alike.
  QDoubleSpinBox* Exaggeration = nullptr;

 private:
  DtmDatabase DatabaseNow() const;
  // The database when its grid is the grid of the DTM text at `path` with
  // header `h`, else none.
  std::shared_ptr<const PointDatabase> DatabaseFor(const DtmDatabase& open, const DtmTextHeader& h) const;
  void Note(const QString& text);
  // Why `target`, or one of the `beside` files its format writes with it,
  // may not take the `what` ("raster", "picture"), or empty.
  std::string RefusedTarget(const std::string& target, const std::string& what,
                            const std::vector<std::string>& beside = {}) const;
  // Shades the relief again with the exaggeration `zFactor`.
  void Reshade(double zFactor);

  QtPlatform& platform_;
  std::function<DtmDatabase()> openDatabase_;
  DtmMap* map_ = nullptr;
  DtmLegend* legend_ = nullptr;
  QLabel* readout_ = nullptr;
  QLabel* note_ = nullptr;

  LightOptions light_;
  std::vector<ColourStop> ramp_;
  std::string shownPath_;
  bool shownIsText_ = false;
  std::string databasePath_;  // of the database the shown DTM text is of, or empty
  std::string lastFolder_;
  std::string exportPath_, exportFormat_, exportCrs_;
  std::string picturePath_;
  int pictureWidth_ = 1600, pictureHeight_ = 0;
};

}  // namespace dtm
