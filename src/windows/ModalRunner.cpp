/*
 * Blocks in the box's own event loop until it closes.
 */
#include "windows/ModalRunner.h"

#include <QDialog>

namespace dtm {

int ModalRunner::Run(QDialog& dialog) { return dialog.exec(); }

}  // namespace dtm
