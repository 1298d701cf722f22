#pragma once
// The status line of a window: a label at the bottom that says how the last
// build or run ended. A label, not the status bar's own message, because
// that message is cleared as soon as the pointer passes over a menu.
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <string>

namespace dtm {

// Adds the status line to `window`; its text is cut at the window's edge
// rather than widening the window, and the whole text is its tool tip.
inline QLabel* AddStatusLine(QMainWindow& window, const char* objectName) {
  QStatusBar* bar = window.statusBar();
  bar->setSizeGripEnabled(false);
  auto* line = new QLabel(bar);
  line->setObjectName(objectName);
  line->setTextFormat(Qt::PlainText);
  line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(line, 1);
  return line;
}

// `text` in the line; `detail` (or the text) as its tool tip.
inline void ShowStatus(QLabel* line, const QString& text, const QString& detail = {}) {
  line->setText(text);
  line->setToolTip(detail.isEmpty() ? text : detail);
}

// The engine's messages begin in lower case and end without a stop, to be
// part of a sentence; a box shows them as one.
inline std::string Sentence(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  if (!s.isEmpty() && !s.endsWith('.') && !s.endsWith('!') && !s.endsWith('?')) s += '.';
  return s.toStdString();
}

}  // namespace dtm
