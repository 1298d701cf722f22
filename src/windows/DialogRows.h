#pragma once
// Rows that the dialogs of the DTM view's commands share: a file path with
// its "Browse…" button, and the closing hint with the buttons.
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace dtm {

class ModalRunner;

// A line edit with a "Browse…" button that opens a file dialog through the
// program's runner, so tests and people answer it alike.
QWidget* PathField(QWidget* parent, QLineEdit* edit, ModalRunner& runner, const QString& title,
                   const QStringList& filters, QFileDialog::AcceptMode mode, std::function<void(QString)> chosen);

// The last rows of a command's dialog: a line that says what it writes,
// then its buttons.
void EndForm(QDialog* dialog, QFormLayout* form, const QString& hint, const QString& okText);

}  // namespace dtm
