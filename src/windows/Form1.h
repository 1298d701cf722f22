#pragma once
// Form1, the main window: the three file choosers, building or opening the
// point database, the paths and grid figures in Frame1, opening the
// interpolation window, the information box, "Exit", and the DTM view.
#include <QMainWindow>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "windows/CommonDialog.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;

namespace dtm {

struct BuildOptions;
struct PointList;
struct ProgramState;
class QtPlatform;
class Form2;
class DtmView;

class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  // Loading the window gives ProgramState its defaults.
  Form1(ProgramState& state, QtPlatform& platform);
  ~Form1() override;

  // The commands of the menus.
  void ChooseAsciiFile();     // ff1
  void ChooseDatabaseFile();  // ff2
  void ChooseDtmFile();       // ff3
  void ExitProgram();         // ff4: closes every file and ends the program
  void OpenExistingDb();      // Db2
  void CreateDbFromAscii();   // Db1
  void CreateDtm();           // Mp3
  void ShowInformation();     // Pl11
  void ShowLastDtm();         // Dv1: the DTM file of Frame1 in the DTM view
  void OpenDtmInView();       // Dv2: a DTM file chosen in the DTM view
  void CrossValidateExponents();  // Dv3: the cross-validation dialog
  // The appended menu's "Coordinate system…": the coordinate system of the surveys built
  // from now on, as the command line's --crs; kept beside the database in
  // DB.raf.prj, from which the DTM view names its units.
  void AskCoordinateSystem();  // Sv1
  // The coordinate system given with Sv1 ("EPSG:2193", ...), empty for none.
  const std::string& CoordinateSystem() const { return crs_; }
  // What the status line says after the last build or opening, in full.
  QString StatusText() const;

  // The interpolation window, or null before the first "Create DTM".
  Form2* GridWindow() const { return form2_.get(); }
  // The DTM view, or null before it is first opened.
  DtmView* DtmViewWindow() const { return dtmView_.get(); }
  static QString InformationText();

  // True once "Exit" has run.
  bool Exited() const { return exited_; }

  CommonDialog CommonDialog1;
  QFrame* Frame1 = nullptr;
  QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
         *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr;
  std::array<QLabel*, 4> Label9{}, Label10{};

  QMenu *F1 = nullptr, *Db = nullptr, *Mp = nullptr, *Pl0 = nullptr;
  QAction *ff1 = nullptr, *ff2 = nullptr, *ff3 = nullptr, *ff4 = nullptr;
  QAction *Db2 = nullptr, *Db1 = nullptr, *Mp3 = nullptr, *Pl11 = nullptr;
  QMenu* Dv = nullptr;
  QAction *Dv1 = nullptr, *Dv2 = nullptr;
  QAction* Dv3 = nullptr;
  QAction* Sv1 = nullptr;
  QLabel* Status = nullptr;  // the status line

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* AddLabel(const char* name, const char* text, int left, int top, int width, int height);
  bool Choose(const char* filterList, std::string& path, QLabel* label, int flag);
  // How the build reads AsciiPath: a reader in `options` for a point
  // table, a LAS file or a GIS layer, none for a coordinate file. False when
  // the user cancels the table dialog.
  bool ChooseReader(BuildOptions& options);
  // Why "Create DB from ASCII file" may not build with the chosen files, or
  // empty.
  std::string RefusedBuild() const;
  void CloseEverything();
  DtmView& ShownDtmView();
  // The status line after a build or an opening: the database's figures and
  // what the reader said (codes found, points left out).
  void ShowDatabaseStatus(const char* done, const PointList* read);

  ProgramState& state_;
  QtPlatform& platform_;
  std::unique_ptr<Form2> form2_;
  std::unique_ptr<DtmView> dtmView_;
  bool exited_ = false;
  std::string crs_, crsWkt_;
};

}  // namespace dtm
