#pragma once
// The cross-validation dialog of the main window's "View" menu: every point
// of the open database estimated from the others for a few weight
// exponents, with the progress dialog of long work, the figures of each
// exponent in a table with the shares of points estimated and of empty
// nodes, the one with the lowest RMSE recommended, and a
// button that takes that exponent into the interpolation window.
#include <QDialog>
#include <string>
#include <vector>

#include "grid/CrossValidation.h"
#include "grid/ExponentList.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace dtm {

struct ProgramState;
class QtPlatform;

// Shown instead of the dialog while no database is open.
inline constexpr const char* kNoDatabaseToValidate =
    "No point database is open. Open one (Load data base, Open existing DB) or build one (Load data base, Create "
    "DB from ASCII file) first, then cross-validate it.";

class ValidationDialog : public QDialog {
  Q_OBJECT

 public:
  // The state must hold an open database with a usable grid; the caller
  // checks that before the dialog is made.
  ValidationDialog(ProgramState& state, QtPlatform& platform, QWidget* parent);

  // What "Validate" does: the exponents of the line edit over the open
  // database, with progress and Cancel. A bad list, a failure or a
  // cancelled run shows a message and leaves the table as it was.
  void Validate();
  // What "Use exponent N" does: the recommended exponent becomes the one
  // the interpolation window's grid run uses, and the dialog closes.
  void UseRecommended();

  // The figures the table shows, in the order of the list; empty before
  // the first run.
  const std::vector<ValidationFigures>& Figures() const { return figures_; }
  // The row with the lowest RMSE among the exponents that estimated any
  // point (the first among equals); -1 when there is none.
  int RecommendedRow() const { return recommended_; }

  QLabel* Intro = nullptr;
  QLineEdit* Exponents = nullptr;
  QPushButton* Run = nullptr;
  QTableWidget* Table = nullptr;
  QLabel* Note = nullptr;  // the recommendation and where it will be used
  QPushButton* Use = nullptr;
  QPushButton* Close = nullptr;

 private:
  void ShowFigures();

  ProgramState& state_;
  QtPlatform& platform_;
  std::vector<ValidationFigures> figures_;
  // The nodes of the grid validated, and those whose block holds no point.
  int64_t nodes_ = 0, emptyNodes_ = 0;
  int recommended_ = -1;
};

}  // namespace dtm
