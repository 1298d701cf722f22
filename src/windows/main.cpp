// dtmgrid-gui: the desktop program. One ProgramState for the whole run,
// owned here and handed to the windows by reference.
#include <QApplication>

#include "base/ProcessStart.h"
#include "interactive/ProgramState.h"
#include "windows/Form1.h"
#include "windows/QtPlatform.h"

int main(int argc, char** argv) {
  // Before Qt opens anything of its own.
  dtm::OpenMissingStandardDescriptors();
  dtm::IgnoreWriteSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("dtmgrid"));
  dtm::ProgramState state;
  dtm::QtPlatform platform;
  dtm::Form1 form1(state, platform);
  form1.show();
  return QApplication::exec();
}
