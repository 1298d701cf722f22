#pragma once
// CommonDialog1: the one file dialog that the three file choosers of the
// main window share. It takes a filter list of description and pattern
// pairs separated by "|", keeps the file name last chosen with it and
// offers that name again the next time it opens, whichever chooser opens it.
#include <QString>
#include <QStringList>
#include <string>

class QWidget;

namespace dtm {

class ModalRunner;

// "All Files|*.*|Text Files|*.txt" as Qt name filters: "All Files (*)",
// "Text Files (*.txt)". "*.*" means every file, with or without a dot.
QStringList NameFilters(const std::string& filterList);

class CommonDialog {
 public:
  std::string Filter;    // set by each chooser before ShowOpen
  std::string FileName;  // full path of the file last chosen

  // Opens the dialog; true when the user chose a file, which is then in
  // FileName. The file need not exist yet. A cancel leaves FileName as it
  // was and gives false.
  bool ShowOpen(ModalRunner& runner, QWidget* parent);
};

}  // namespace dtm
