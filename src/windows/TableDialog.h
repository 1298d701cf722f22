#pragma once
// The table dialog: before a point table is read into the database, its
// first rows, split into fields as the reader will split them, and the
// columns the reader takes for the point number, the coordinates and the
// code, with the delimiter and the decimal mark, for the user to check and
// change, and the codes to keep or leave out, beside the codes the code
// column holds. OK reads the table with what the dialog shows; Cancel reads
// nothing.
#include <QDialog>
#include <array>
#include <string>

#include "survey/PointTable.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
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
  // The codes of the chosen code column, as a code filter sees them (the
  // first word of each row's code, letters compared without regard to
  // case), most frequent first: "GND 120, TREE 8". Empty without a code
  // column.
  std::string CodesFoundText() const;

  QLabel* Intro = nullptr;
  QTableWidget* Rows = nullptr;
  QComboBox* Delimiter = nullptr;
  QComboBox* DecimalMark = nullptr;
  std::array<QComboBox*, kRoles> Column{};
  QLineEdit* KeepCodes = nullptr;  // as the command line's --code
  QLineEdit* DropCodes = nullptr;  // as --exclude-code
  QLabel* CodesFound = nullptr;
  QLabel* Note = nullptr;  // what keeps OK from reading the table
  QDialogButtonBox* Buttons = nullptr;

 private:
  // Shows the table as the reader splits it with `delimiter` (0: the one it
  // finds) and the columns it takes then.
  void Show(char delimiter);
  void Check();
  void ShowCodesFound();

  std::string path_;
  TablePreview preview_;
  // The rows further down, read for the codes they hold.
  TablePreview codeRows_;
  bool previewed_ = false;      // the last preview could be read
  bool decimalChanged_ = false;  // the user chose the decimal mark
};

}  // namespace dtm
