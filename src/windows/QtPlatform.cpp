/*
 * Carries the engine's requests to Qt widgets and brings the user's answers back. BeginCommand and
 * EndCommand frame the work; in between, Progress raises a dialog once the command has run long
 * enough without a box, and returns false after Cancel. Message and input boxes close that dialog
 * and restart its delay. Attached controls are held by guarded pointers, so a window may be
 * destroyed before the platform.
 */
#include "windows/QtPlatform.h"
#include "interactive/Outcome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QThread>
#include <limits>

#include "interactive/Messages.h"
#include "windows/PicturePanel.h"
#include "windows/Twips.h"

namespace dtm {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString TitleOrProgram(const std::string& title) {
  return title.empty() ? QString::fromUtf8(text::kProgramTitle) : FromUtf8(title);
}

// Counts from the first call, which starts the timer; only the difference between two readings
// means anything.
qint64 MonotonicMilliseconds() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.elapsed();
}

bool OnGuiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

QtPlatform::QtPlatform(ModalRunner* runner)
    : runner_(runner ? runner : &defaultRunner_), clock_(MonotonicMilliseconds) {}

QtPlatform::~QtPlatform() {
  CloseProgress();
  // The override cursor belongs to the application, so it would outlast this object if left set.
  SetCrossHair(false);
}

void QtPlatform::SetRunner(ModalRunner* runner) { runner_ = runner ? runner : &defaultRunner_; }

void QtPlatform::ShowMessage(const std::string& text) {
  // A box takes over from the progress dialog of the work before it.
  CloseProgress();
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(text::kProgramTitle), FromUtf8(text),
                  QMessageBox::Ok, owner_);
  // Keeps Qt from reading a message or file name with angle brackets as rich text.
  box.setTextFormat(Qt::PlainText);
  runner_->Run(box);
  RestartIdleClock();
}

std::string QtPlatform::InputBox(const std::string& prompt, const std::string& title, int32_t leftTwips,
                                 int32_t topTwips) {
  CloseProgress();
  QInputDialog box(owner_);
  box.setInputMode(QInputDialog::TextInput);
  box.setWindowTitle(TitleOrProgram(title));
  box.setLabelText(FromUtf8(prompt));
  box.setTextValue(QString());
  QScreen* screen = owner_ ? owner_->screen() : QGuiApplication::primaryScreen();
  // Twip positions count from the corner of the owner's screen, which need not be 0, 0 when there
  // are several.
  const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
  // Moving before it is shown also keeps Qt from centring it on its owner.
  box.move(origin + TwipScale::Of(screen).Point(leftTwips, topTwips));
  const bool accepted = runner_->Run(box) == QDialog::Accepted;
  RestartIdleClock();
  // Cancel and an empty answer look the same to the caller.
  return accepted ? box.textValue().toStdString() : std::string();
}

void QtPlatform::ShowFailure(const Outcome& outcome) {
  if (!outcome.ok && !outcome.shown && !outcome.message.empty()) ShowMessage(outcome.message);
  // The program's own message came first; this says which file and why.
  if (!outcome.ok && !outcome.explanation.empty()) ShowMessage(outcome.explanation);
}

void QtPlatform::AttachLabel(LabelId label, QLabel* control) { labels_[label] = control; }
void QtPlatform::AttachNodePanel(PicturePanel* panel) { nodePanel_ = panel; }

void QtPlatform::SetLabel(LabelId label, const std::string& text) {
  auto it = labels_.find(label);
  if (it != labels_.end() && it->second) it->second->setText(FromUtf8(text));
}

DrawingPanel* QtPlatform::NodePanel() { return nodePanel_.data(); }

QSizeF QtPlatform::ScreenTwips() const {
  if (screenOverride_) return *screenOverride_;
  return ScreenSizeTwips(owner_ ? owner_->screen() : nullptr);
}

void QtPlatform::SetCrossHair(bool on) {
  // Qt stacks override cursors, so each set needs exactly one restore; acting only on a change
  // keeps the two paired.
  if (on == crossHair_ || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (on)
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
  else
    QGuiApplication::restoreOverrideCursor();
  crossHair_ = on;
}

void QtPlatform::BeginCommand(QWidget* owner) {
  // Only the outermost of nested commands sets the owner and clears a cancel, so a command run
  // inside another cannot undo the user's Cancel.
  if (commandDepth_++ == 0) {
    owner_ = owner;
    cancelled_ = false;
  }
  RestartIdleClock();
}

void QtPlatform::EndCommand() {
  if (commandDepth_ > 0 && --commandDepth_ == 0) {
    CloseProgress();
    cancelled_ = false;
  }
}

void QtPlatform::RestartIdleClock() {
  // The work after a box earns a progress dialog of its own, after its own
  // delay.
  idleSince_ = clock_();
}

void QtPlatform::CloseProgress() {
  if (progress_) {
    progress_->hide();
    progress_.reset();
  }
}

QProgressDialog* QtPlatform::ProgressDialog() const { return progress_.get(); }

bool QtPlatform::Progress(std::string_view phase, uint64_t done, uint64_t total) {
  // Worker threads only learn whether the user asked to stop; the dialog
  // itself belongs to the user-interface thread.
  if (!OnGuiThread()) return !cancelled_;
  if (cancelled_) return false;
  // Followed whether or not the dialog shows yet, so the whole stays in step.
  const double fraction = command_.Fraction(phase, done, total);
  const qint64 now = clock_();
  if (!progress_) {
    if (now - idleSince_ < kProgressDelay) return true;
    progress_ = std::make_unique<QProgressDialog>(owner_);
    progress_->setWindowTitle(QString::fromUtf8(text::kProgramTitle));
    progress_->setCancelButtonText(QStringLiteral("Cancel"));
    // Blocks input to the other windows while processEvents runs below, so that the user cannot
    // start a second command in the middle of this one.
    progress_->setWindowModality(Qt::ApplicationModal);
    // Otherwise the dialog would reset or hide itself on reaching 1000, though the command may go
    // on.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    progress_->setRange(0, 1000);
    progress_->setMinimumWidth(360);
    // Far enough back to force a first repaint, and halved so that now - lastPump_ cannot
    // overflow.
    lastPump_ = std::numeric_limits<qint64>::min() / 2;
    progress_->show();
    if (progressShown_) progressShown_(*progress_);
  }
  // Repainting and reading the Cancel button some twenty times a second is
  // enough; more would slow the work down.
  if (now - lastPump_ >= 50 || progress_->wasCanceled()) {
    lastPump_ = now;
    QString label = QString::fromUtf8(phase.data(), static_cast<qsizetype>(phase.size())) + QStringLiteral("…");
    if (std::optional<double> left = command_.SecondsLeft(fraction))
      label += QStringLiteral("\n") + QString::fromStdString(TimeLeftText(*left));
    progress_->setLabelText(label);
    if (total == 0 && fraction == 0) {
      // An empty range makes Qt show a busy bar, for work whose size is unknown.
      progress_->setRange(0, 0);
    } else {
      progress_->setRange(0, 1000);
      progress_->setValue(static_cast<int>(1000.0 * fraction));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Latched here, so that later calls and worker threads see it until the outermost command ends.
  // The event loop above can run other code, hence the second test of progress_.
  if (progress_ && progress_->wasCanceled()) cancelled_ = true;
  return !cancelled_;
}

}  // namespace dtm
