#pragma once
// The table dialog: before a point table is read into the database, its
// first rows, split into fields as the reader will split them, and the
// columns the reader takes for the point number, the coordinates and the
// code, with the delimiter and the decimal mark, for the user to check and
// change. OK reads the table with what the dialog shows; Cancel reads
// nothing.
#include <QDialog>
#include <array>
#include <string>

#include "database/PointTable.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QTableWidget;

namespace dtm {

class TableDialog : public QDialog {
  Q_OBJECT

 public:
  // The roles in the order of the combo boxes.
  enum Role { kId, kEasting, kNorthing, kElevation, kCode, kRoles };

  // Reads the first rows of the table at `path`; throws Failure when they
  // cannot be read.
  TableDialog(const std::string& path, QWidget* parent);

  // The options that read the table as the dialog shows it.
  PointTableOptions Options() const;
  // The column chosen for a role, from 1; 0 for none.
  int ColumnOf(Role role) const;
  // Chooses a column for a role (0: none), as the user would.
  void ChooseColumn(Role role, int column);
  const TablePreview& Preview() const { return preview_; }

  QLabel* Intro = nullptr;
  QTableWidget* Rows = nullptr;
  QComboBox* Delimiter = nullptr;
  QComboBox* DecimalMark = nullptr;
  std::array<QComboBox*, kRoles> Column{};
  QLabel* Note = nullptr;  // what keeps OK from reading the table
  QDialogButtonBox* Buttons = nullptr;

 private:
  // Shows the table as the reader splits it with `delimiter` (0: the one it
  // finds) and the columns it takes then.
  void Show(char delimiter);
  void Check();

  std::string path_;
  TablePreview preview_;
  bool previewed_ = false;      // the last preview could be read
  bool decimalChanged_ = false;  // the user chose the decimal mark
};

}  // namespace dtm
