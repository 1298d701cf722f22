// The session that the README's screenshots show, on the bundled sample:
// choose the files, build with the cell size 10, open the interpolation
// window, run the grid with a few steps and then -1. It must write what the
// engine writes for the same input and answers. With DTM_SCREENSHOTS_DIR
// set (scripts/screenshots runs it so under Xvfb) it also saves pictures of
// both windows there, and DTM_SCREENSHOTS_WORK names the folder for the
// database and the DTM file that the pictures show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <filesystem>

#include "WindowTestSupport.h"
#include "interactive/BuildDatabase.h"
#include "database/DatabaseBuilder.h"
#include "interactive/CreateGrid.h"
#include "support/ScriptedPlatform.h"
#include "windows/PicturePanel.h"

namespace dtm::testing {
namespace {

const std::string kSample = std::string(DTM_SOURCE_DIR) + "/data/sample-survey.txt";

// Lets the window system show what was drawn before a picture is taken.
void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

void Save(QWidget& window, const QString& folder, const QString& name) {
  Settle();
  QScreen* screen = window.screen();
  // What the screen shows of the window, frame and all where there is one.
  QPixmap picture = screen->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(),
                                       window.frameGeometry().width(), window.frameGeometry().height());
  if (picture.isNull()) picture = window.grab();
  ASSERT_TRUE(picture.save(QDir(folder).filePath(name), "PNG")) << name.toStdString();
}

TEST(SampleSession, TheBundledSampleThroughTheWindows) {
  if (!std::filesystem::exists(kSample)) GTEST_SKIP() << "no bundled sample at " << kSample;
  const QString shots = qEnvironmentVariable("DTM_SCREENSHOTS_DIR");
  TempDir dir;
  // The pictures show the paths, so the screenshot session may put its
  // files in a folder of its own choosing.
  std::filesystem::path work = dir.Path();
  if (!shots.isEmpty() && qEnvironmentVariableIsSet("DTM_SCREENSHOTS_WORK")) {
    work = qEnvironmentVariable("DTM_SCREENSHOTS_WORK").toStdString();
    std::filesystem::create_directories(work);
  }
  const std::string db = (work / "sample.raf").string(), dtm = (work / "sample.img").string();
  std::filesystem::remove(db);

  Session s;
  s.form1->move(40, 40);
  s.ChooseFiles(std::filesystem::canonical(kSample).string(), db, dtm);
  s.dialogs.Type("10");
  s.form1->Db1->trigger();
  ASSERT_TRUE(s.dialogs.Messages().empty()) << s.dialogs.Messages()[0].toStdString();
  ASSERT_TRUE(s.state.Flags.DbLoaded());
  EXPECT_EQ(s.form1->Label7->text().toStdString(), " 10");
  if (!shots.isEmpty()) Save(*s.form1, shots, "main-window.png");

  Form2& f = s.OpenGridWindow();
  int prompts = 0;
  // A few steps with <Enter>, a picture of the step prompt over the node
  // view, then -1 for the rest of the run.
  auto step = [&](QDialog& box) {
    ++prompts;
    auto* input = qobject_cast<QInputDialog*>(&box);
    if (prompts < 8) {
      input->setTextValue("");
      return int(QDialog::Accepted);
    }
    if (!shots.isEmpty()) {
      input->setTextValue("-1");
      input->show();
      Save(f, shots, "interpolation-window-step.png");
      input->hide();
    }
    input->setTextValue("-1");
    return int(QDialog::Accepted);
  };
  for (int i = 0; i < 8; ++i) s.dialogs.Then(step);
  f.Dtm1->trigger();
  ASSERT_TRUE(s.dialogs.Messages().empty()) << s.dialogs.Messages()[0].toStdString();
  EXPECT_EQ(prompts, 8);
  EXPECT_EQ(s.state.NodeNumber, s.state.NodeCount);
  if (!shots.isEmpty()) Save(f, shots, "interpolation-window.png");

  ProgramState ref;
  ref.LoadDefaults();
  ref.AsciiPath = kSample;
  ref.DbPath = dir.File("reference.raf");
  ref.DtmPath = dir.File("reference.img");
  ref.Flags.Raise(ReadyFlags::kAsciiChosen);
  ref.Flags.Raise(ReadyFlags::kDbChosen);
  ScriptedPlatform platform;
  platform.answers = {"10"};
  ASSERT_TRUE(BuildDatabase(ref, platform).ok);
  ASSERT_TRUE(CreateGrid(ref, platform).ok);
  EXPECT_EQ(ReadFile(dtm), ReadFile(ref.DtmPath));
}

}  // namespace
}  // namespace dtm::testing
