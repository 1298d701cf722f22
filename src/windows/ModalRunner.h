#pragma once
// Every modal box of the program (message, input, file dialog) is run
// through one ModalRunner. The program's runner simply executes the box;
// tests and the screenshot session put in one that answers it, so that no
// automated run ever waits on a box that nobody will close.
class QDialog;

namespace dtm {

class ModalRunner {
 public:
  virtual ~ModalRunner() = default;
  // Runs the box modally and returns its result (QDialog::Accepted or
  // QDialog::Rejected).
  virtual int Run(QDialog& dialog);
};

}  // namespace dtm
