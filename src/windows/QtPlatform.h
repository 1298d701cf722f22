#pragma once
// The engine's platform in Qt: message and input boxes, the labels that the
// engine writes, the node panel, the progress of long work, the screen size
// in twips and the program-wide mouse pointer.
#include <QPointer>
#include <QSizeF>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "interactive/CommandProgress.h"
#include "interactive/Outcome.h"
#include "interactive/Platform.h"
#include "base/Failure.h"
#include "windows/ModalRunner.h"

class QLabel;
class QProgressDialog;
class QWidget;

namespace dtm {

class PicturePanel;

class QtPlatform : public Platform {
 public:
  // Without a runner the boxes are simply executed.
  explicit QtPlatform(ModalRunner* runner = nullptr);
  ~QtPlatform() override;
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  void ShowMessage(const std::string& text) override;
  std::string InputBox(const std::string& prompt, const std::string& title, int32_t leftTwips,
                       int32_t topTwips) override;
  void SetLabel(LabelId label, const std::string& text) override;
  DrawingPanel* NodePanel() override;
  bool Progress(std::string_view phase, uint64_t done, uint64_t total) override;
  // The phases of the command about to run: its dialog goes once from 0 to
  // 100 % across them, with the time left, as the command line's bar does.
  void SetProgressPlan(std::vector<PhaseShare> plan) { command_.Restart(std::move(plan)); }

  // Shows the message of a failed command, unless the engine showed it
  // itself already.
  void ShowFailure(const Outcome& outcome);

  // The controls that show the engine's labels and the node view.
  void AttachLabel(LabelId label, QLabel* control);
  void AttachNodePanel(PicturePanel* panel);

  ModalRunner& Runner() { return *runner_; }
  void SetRunner(ModalRunner* runner);

  // The window that owns the boxes of the running command.
  void SetOwner(QWidget* owner) { owner_ = owner; }
  QWidget* Owner() const { return owner_; }

  // The screen's size in twips; tests and the screenshot session may put
  // in a screen of their own.
  QSizeF ScreenTwips() const;
  void OverrideScreenTwips(std::optional<QSizeF> size) { screenOverride_ = size; }

  // The program-wide pointer: the cross-hair, or the default shape.
  void SetCrossHair(bool on);
  bool CrossHair() const { return crossHair_; }

  // A command runs between these two. The progress dialog of long work is
  // shown only once the command has worked for about a second since it
  // began or since its last box closed, and it goes away when it ends.
  void BeginCommand(QWidget* owner);
  void EndCommand();

  // How long work may go on without a progress dialog, in milliseconds.
  static constexpr qint64 kProgressDelay = 1000;
  // The clock the delay is measured with (milliseconds, monotonic); tests
  // put in a clock of their own instead of waiting.
  void SetClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
  // Called once each time the progress dialog appears.
  void OnProgressShown(std::function<void(QProgressDialog&)> hook) { progressShown_ = std::move(hook); }
  QProgressDialog* ProgressDialog() const;

 private:
  void RestartIdleClock();
  void CloseProgress();

  ModalRunner defaultRunner_;
  ModalRunner* runner_;
  QPointer<QWidget> owner_;
  std::map<LabelId, QPointer<QLabel>> labels_;
  QPointer<PicturePanel> nodePanel_;
  std::optional<QSizeF> screenOverride_;
  bool crossHair_ = false;

  std::function<qint64()> clock_;
  std::function<void(QProgressDialog&)> progressShown_;
  std::unique_ptr<QProgressDialog> progress_;
  CommandProgress command_{{}, [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_())); }};
  qint64 idleSince_ = 0;
  qint64 lastPump_ = 0;
  std::atomic<bool> cancelled_{false};
  int commandDepth_ = 0;
};

// Runs a command between BeginCommand and EndCommand, also when it throws.
class CommandScope {
 public:
  CommandScope(QtPlatform& platform, QWidget* owner) : platform_(platform) { platform_.BeginCommand(owner); }
  ~CommandScope() { platform_.EndCommand(); }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  QtPlatform& platform_;
};

}  // namespace dtm
