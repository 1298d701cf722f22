/*
 * Runs one file dialog from the Filter and FileName held in the object. ShowOpen seeds the dialog
 * from FileName and writes back only after an accepted choice, so the next opening starts there.
 * NameFilters turns the filter list into Qt's form.
 */
#include "windows/CommonDialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "windows/ModalRunner.h"

namespace dtm {

QStringList NameFilters(const std::string& filterList) {
  const QStringList parts = QString::fromStdString(filterList).split('|');
  QStringList filters;
  // Steps by pairs of description and patterns; a last description without patterns is dropped, so
  // "A|*.a|B" yields one filter.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      if (pattern == "*.*") pattern = "*";
    }
    filters << QString("%1 (%2)").arg(parts[i], patterns.join(' '));
  }
  return filters;
}

bool CommonDialog::ShowOpen(ModalRunner& runner, QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The database and the DTM file may be new files: the name need not exist.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(Filter));
  if (!FileName.empty()) {
    const QFileInfo last(QString::fromStdString(FileName));
    dialog.setDirectory(last.absolutePath());
    dialog.selectFile(last.fileName());
  }
  if (runner.Run(dialog) != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  FileName = QFileInfo(chosen.first()).absoluteFilePath().toStdString();
  return true;
}

}  // namespace dtm
