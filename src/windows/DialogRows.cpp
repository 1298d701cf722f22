/*
 * Builds dialog rows from Qt widgets and wires their buttons. A browse click runs a file dialog
 * through the runner, and an accepted path goes into the edit before the callback hears of it.
 */
#include "windows/DialogRows.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "windows/ModalRunner.h"

namespace dtm {

QWidget* PathField(QWidget* parent, QLineEdit* edit, ModalRunner& runner, const QString& title,
                   const QStringList& filters, QFileDialog::AcceptMode mode, std::function<void(QString)> chosen) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit, 1);
  auto* browse = new QPushButton(QStringLiteral("Browse…"), row);
  layout->addWidget(browse);
  // The lambda copies the pointers, filters and mode but holds the runner by reference, so the
  // runner must outlive the row. With row as context, the connection ends when the row is
  // destroyed.
  QObject::connect(browse, &QPushButton::clicked, row, [=, &runner] {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(mode);
    // Saving may name a new file; opening needs one that exists.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (!edit->text().isEmpty()) dialog.selectFile(edit->text());
    if (runner.Run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    edit->setText(dialog.selectedFiles().first());
    if (chosen) chosen(edit->text());
  });
  return row;
}

void EndForm(QDialog* dialog, QFormLayout* form, const QString& hint, const QString& okText) {
  auto* label = new QLabel(hint, dialog);
  label->setWordWrap(true);
  form->addRow(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(okText);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  form->addRow(buttons);
}

}  // namespace dtm
