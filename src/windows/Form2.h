#pragma once
// Form2, the interpolation window: the node view Picture1, the side panel
// Picture2, the grid size in Label1, and the menus that set the weight
// exponent and start the grid run.
#include <QMainWindow>
#include <string>

#include "windows/GridLayout.h"

class QAction;
class QLabel;
class QMenu;

namespace dtm {

struct GridFigures;
struct Outcome;
struct ProgramState;
class QtPlatform;
class PicturePanel;

class Form2 : public QMainWindow {
  Q_OBJECT

 public:
  Form2(ProgramState& state, QtPlatform& platform);
  ~Form2() override;

  // Fits the window to the screen: its outer size, both panels, the six
  // layout figures of ProgramState; clears Picture2 and sets the cross-hair.
  void LayoutGridWindow();
  const GridLayout& Layout() const { return layout_; }

  // The commands of the menus.
  void AskExponent();  // Map3 "Exponent for Weight "
  void ExitWindow();   // Map2 "Exit"
  void RunGrid();      // Dtm1 "Create Grid"
  // The appended menu "Search": the search block's cells on a side, as the
  // command line's --block.
  void AskSearchBlock();  // Sb1

  // What the status line says after the last grid run (empty before).
  QString StatusText() const;

  PicturePanel* Picture1 = nullptr;
  PicturePanel* Picture2 = nullptr;
  QLabel* Label1 = nullptr;

  QMenu* Map1 = nullptr;
  QAction* Map3 = nullptr;
  QAction* Map2 = nullptr;
  QMenu* Dtm = nullptr;
  QAction* Dtm1 = nullptr;
  QMenu* Sb = nullptr;
  QAction* Sb1 = nullptr;
  QLabel* Status = nullptr;  // the status line

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Why "Create Grid" may not write the chosen DTM file, or empty.
  std::string RefusedDtmFile() const;
  // The status line's height, added below the client area.
  int StatusHeight() const;
  // What the status line says when a grid run ends.
  QString RunStatus(const Outcome& outcome, const GridFigures& figures) const;

  ProgramState& state_;
  QtPlatform& platform_;
  GridLayout layout_;
};

}  // namespace dtm
