#pragma once
// Helpers for driving the real windows under the offscreen platform: one
// QApplication for the whole test program, a ModalRunner that answers every
// box from a script instead of waiting for a person, and a session that
// owns a ProgramState, the Qt platform and the main window.
#include <QPoint>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interactive/ProgramState.h"
#include "support/TempDir.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/ModalRunner.h"
#include "windows/QtPlatform.h"

class QDialog;

namespace dtm::testing {

// Creates the application on first use (offscreen unless a platform was
// chosen in the environment).
void EnsureApplication();

struct DialogSeen {
  enum Kind { Message, Input, File, Other } kind = Other;
  QString title;
  QString text;            // message text or input prompt
  QPoint position;         // where an input box was placed, in pixels
  QStringList filters;     // a file dialog's name filters
  QString offered;         // the file a file dialog offered at first
  bool okOnly = false;     // a message box with an OK button only
};

// Answers boxes without running them. Message boxes are confirmed with OK;
// input and file boxes take the next scripted answer. A box that finds no
// answer fails the test and stops the command by throwing, so a prompt that
// repeats can never keep a test waiting.
class ScriptedDialogs : public ModalRunner {
 public:
  using Answer = std::function<int(QDialog&)>;

  void Type(const QString& text);        // type into the input box, then OK
  void CancelBox();                      // Cancel on an input or file box
  void Choose(const std::string& path);  // a file dialog: this file, then Open
  void Then(Answer answer) { script.push_back(std::move(answer)); }

  int Run(QDialog& dialog) override;

  std::vector<DialogSeen> Of(DialogSeen::Kind kind) const;
  std::vector<QString> Messages() const;

  std::deque<Answer> script;
  std::vector<DialogSeen> seen;
  // Called with every message box before it is confirmed.
  std::function<void(QDialog&)> onMessage;
};

struct Session {
  Session();
  ~Session();
  ProgramState state;
  ScriptedDialogs dialogs;
  QtPlatform platform{&dialogs};
  std::unique_ptr<Form1> form1;

  // Chooses the three files through the menus of Form1.
  void ChooseFiles(const std::string& ascii, const std::string& db, const std::string& dtm);
  // Chooses the files and builds the database with the given cell size.
  void Build(const std::string& ascii, const std::string& db, const std::string& dtm, const QString& cell);
  Form2& OpenGridWindow();  // Mp3, which must succeed
};

// A session on a 28800 x 16200 twip screen with a database built from a
// survey of 40 points with the cell size 12.5.
class BuiltSession : public ::testing::Test {
 protected:
  void SetUp() override;
  TempDir dir;
  std::string ascii = dir.File("survey.txt"), db = dir.File("survey.raf"), dtm = dir.File("survey.img");
  Session s;
};

// Guards a test that hands a pipe to a command that must not open it: if
// the test is still running `after` the watchdog began, it opens the pipe's
// other ends, so that a command waiting in open() goes on (and the test
// fails on Fired()) instead of hanging the test program. What the command
// then writes is drained until the watchdog ends.
class PipeWatchdog {
 public:
  explicit PipeWatchdog(std::string path, std::chrono::seconds after = std::chrono::seconds(10));
  ~PipeWatchdog();
  PipeWatchdog(const PipeWatchdog&) = delete;
  PipeWatchdog& operator=(const PipeWatchdog&) = delete;
  bool Fired() const { return fired_; }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// A survey of `count` points spread over a rectangle, two-decimal figures,
// with the terminating 0 group.
std::string SurveyText(int count, unsigned seed = 1, double width = 200, double height = 120);

}  // namespace dtm::testing
