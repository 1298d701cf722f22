#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dtm::testing {

void EnsureApplication() {
  // Never destroyed: tearing the application down among the other statics
  // at exit crashes, and the process ends right after anyway.
  static QApplication* app = nullptr;
  if (app) return;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_windows";
  static char* argv[] = {name, nullptr};
  app = new QApplication(argc, argv);
}

void ScriptedDialogs::Type(const QString& text) {
  script.push_back([text](QDialog& dialog) {
    auto* input = qobject_cast<QInputDialog*>(&dialog);
    if (!input) throw std::runtime_error("an input box was expected");
    input->setTextValue(text);
    return int(QDialog::Accepted);
  });
}

void ScriptedDialogs::CancelBox() {
  script.push_back([](QDialog&) { return int(QDialog::Rejected); });
}

void ScriptedDialogs::Choose(const std::string& path) {
  script.push_back([path](QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    if (!files) throw std::runtime_error("a file dialog was expected");
    files->selectFile(QString::fromStdString(path));
    return int(QDialog::Accepted);
  });
}

int ScriptedDialogs::Run(QDialog& dialog) {
  DialogSeen s;
  s.title = dialog.windowTitle();
  if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
    s.kind = DialogSeen::Message;
    s.text = box->text();
    s.okOnly = box->standardButtons() == QMessageBox::Ok && box->buttons().size() == 1;
    seen.push_back(s);
    if (onMessage) onMessage(dialog);
    return QDialog::Accepted;
  }
  if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
    s.kind = DialogSeen::Input;
    s.text = input->labelText();
    s.position = input->pos();
  } else if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
    s.kind = DialogSeen::File;
    s.filters = files->nameFilters();
    const QStringList offered = files->selectedFiles();
    // With no name to offer, the dialog reports its folder.
    if (!offered.isEmpty() && !QFileInfo(offered.first()).isDir()) s.offered = offered.first();
  }
  seen.push_back(s);
  if (script.empty()) {
    ADD_FAILURE() << "no scripted answer for the box \"" << s.text.toStdString() << "\"";
    throw std::runtime_error("the test script has no answer for a box");
  }
  Answer answer = std::move(script.front());
  script.pop_front();
  return answer(dialog);
}

std::vector<DialogSeen> ScriptedDialogs::Of(DialogSeen::Kind kind) const {
  std::vector<DialogSeen> out;
  for (const DialogSeen& s : seen)
    if (s.kind == kind) out.push_back(s);
  return out;
}

std::vector<QString> ScriptedDialogs::Messages() const {
  std::vector<QString> out;
  for (const DialogSeen& s : Of(DialogSeen::Message)) out.push_back(s.text);
  return out;
}

Session::Session() {
  EnsureApplication();
  form1 = std::make_unique<Form1>(state, platform);
  form1->show();
}

Session::~Session() {
  const bool exited = form1 && form1->Exited();
  form1.reset();
  platform.SetCrossHair(false);
  // Exit asks the application to quit, and Qt then ends every event loop as
  // soon as it starts, the modal loop of a box included, until the
  // application's own loop has run. The tests after this one in the same
  // process run real boxes: run that loop once, ended right away, so the
  // request is spent.
  if (exited) {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
  }
}

void Session::ChooseFiles(const std::string& ascii, const std::string& db, const std::string& dtm) {
  dialogs.Choose(ascii);
  form1->ff1->trigger();
  dialogs.Choose(db);
  form1->ff2->trigger();
  dialogs.Choose(dtm);
  form1->ff3->trigger();
}

void Session::Build(const std::string& ascii, const std::string& db, const std::string& dtm, const QString& cell) {
  ChooseFiles(ascii, db, dtm);
  dialogs.Type(cell);
  form1->Db1->trigger();
}

Form2& Session::OpenGridWindow() {
  form1->Mp3->trigger();
  Form2* form2 = form1->GridWindow();
  if (!form2) throw std::runtime_error("Create DTM did not open the interpolation window");
  return *form2;
}

void BuiltSession::SetUp() {
  s.platform.OverrideScreenTwips(QSizeF(28800, 16200));
  WriteFile(ascii, SurveyText(40));
  s.Build(ascii, db, dtm, "12.5");
  ASSERT_TRUE(s.state.Flags.DbLoaded());
  ASSERT_TRUE(s.dialogs.Messages().empty());
}

PipeWatchdog::PipeWatchdog(std::string path, std::chrono::seconds after) : path_(std::move(path)) {
  thread_ = std::thread([this, after] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, after, [this] { return done_; })) return;
    fired_ = true;
    // A writer that goes on would die of SIGPIPE once the reading end is gone.
    std::signal(SIGPIPE, SIG_IGN);
    const int reading = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // frees a waiting writer
    const int writing = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // frees a waiting reader
    if (writing >= 0) ::close(writing);  // that reader then reads the end of the file
    char sink[4096];
    while (!done_) {
      lock.unlock();
      pollfd p{reading, POLLIN, 0};
      if (reading >= 0 && ::poll(&p, 1, 50) > 0 && ::read(reading, sink, sizeof sink) <= 0) ::usleep(50000);
      if (reading < 0) ::usleep(50000);
      lock.lock();
    }
    if (reading >= 0) ::close(reading);
  });
}

PipeWatchdog::~PipeWatchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::string SurveyText(int count, unsigned seed, double width, double height) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> east(0, static_cast<int>(width * 100));
  std::uniform_int_distribution<int> north(0, static_cast<int>(height * 100));
  std::uniform_int_distribution<int> up(10000, 25000);
  std::string text;
  char line[128];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(line, sizeof line, "%d,%.2f,%.2f,%.2f\r\n", i, 5000 + east(random) / 100.0,
                  3000 + north(random) / 100.0, up(random) / 100.0);
    text += line;
  }
  text += "0,0,0,0\r\n";
  return text;
}

}  // namespace dtm::testing
