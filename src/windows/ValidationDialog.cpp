/*
 * Compares weight exponents by cross-validation and lets the user take the best one over into the
 * program state. The constructor builds the widgets and shows the state before a run. Validate
 * reads the typed list, runs the estimate and stores the figures and node counts, from which
 * ShowFigures fills the table, picks the recommended row and words the note and button.
 * UseRecommended then relies on that row, so the figures and the row must change together.
 */
#include "windows/ValidationDialog.h"
#include "interactive/CreateGrid.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "database/PointDatabase.h"
#include "grid/EmptyBlocks.h"
#include "grid/Recommendation.h"
#include "grid/GridRun.h"
#include "base/Failure.h"
#include "interactive/ProgramState.h"
#include "windows/QtPlatform.h"

namespace dtm {

namespace {

constexpr const char* kDefaultExponents = "1,2,3,4";
constexpr const char* kHeaders[] = {"exponent",   "estimated",      "not estimated", "estimated %",
                                    "empty nodes %", "mean error", "mean abs error", "RMSE",
                                    "largest error", "at point",   "R²"};
// Derived from the headers, so a new column needs a header here and a cell at the same position in
// ShowFigures.
constexpr int kColumns = static_cast<int>(std::size(kHeaders));

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Strips spaces and tabs only. For two blanks, "1,2" and a tab, first is 2 and last is 4, so 3
// characters are kept; text of blanks alone gives an empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The figures as the command line's table shows them.
QString Fixed(double value) {
  // An infinite or NaN figure has no value to print and shows as a dash.
  if (!std::isfinite(value)) return QStringLiteral("-");
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return QString::fromLatin1(text);
}

// The node spacing of the grid, as the command line shows it.
QString SpacingText(const GridShape& g) {
  auto shown = [](double spacing) {
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", spacing);
    return QString::fromLatin1(text);
  };
  const QString across = shown(g.Dx), down = shown(g.Dy);
  // The texts are compared, not the numbers, so spacings that agree to 12 significant digits show
  // as one: 25 and 25 give "25", 25 and 30 give "25x30".
  return across == down ? across : across + "x" + down;
}

}  // namespace

ValidationDialog::ValidationDialog(ProgramState& state, QtPlatform& platform, QWidget* parent)
    : QDialog(parent), state_(state), platform_(platform) {
  setObjectName("ValidationDialog");
  setWindowTitle(QStringLiteral("Cross-validation"));
  auto* layout = new QVBoxLayout(this);

  const GridShape grid = GridShapeOf(state_);
  Intro = new QLabel(
      QStringLiteral("Each of the %1 points of %2 is estimated at its own place from the other points, as the "
                     "grid of cell %3 with its %4 x %4 search block estimates a node, for each exponent of the "
                     "weights. The exponent with the lowest RMSE is recommended among those that estimate nearly "
                     "every point.")
          .arg(state_.Database ? static_cast<qulonglong>(state_.Database->Body().size()) : 0)
          .arg(FromUtf8(state_.Database ? state_.Database->Path() : state_.DbPath), SpacingText(grid))
          .arg(state_.SearchBlock),
      this);
  Intro->setObjectName("Intro");
  // Plain text keeps Qt from taking characters in the database path for markup.
  Intro->setTextFormat(Qt::PlainText);
  Intro->setWordWrap(true);
  layout->addWidget(Intro);

  auto* row = new QHBoxLayout;
  auto* caption = new QLabel(QStringLiteral("Exponents (1,2,3 or 1:4):"), this);
  row->addWidget(caption);
  Exponents = new QLineEdit(QString::fromLatin1(kDefaultExponents), this);
  Exponents->setObjectName("Exponents");
  caption->setBuddy(Exponents);
  row->addWidget(Exponents, 1);
  Run = new QPushButton(QStringLiteral("Validate"), this);
  Run->setObjectName("Run");
  Run->setDefault(true);
  row->addWidget(Run);
  layout->addLayout(row);

  Table = new QTableWidget(0, kColumns, this);
  Table->setObjectName("Table");
  QStringList headers;
  // The last header holds a character outside ASCII, so the names must be read as UTF-8.
  for (const char* h : kHeaders) headers << QString::fromUtf8(h);
  Table->setHorizontalHeaderLabels(headers);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionMode(QAbstractItemView::NoSelection);
  Table->verticalHeader()->setVisible(false);
  Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(Table, 1);

  Note = new QLabel(this);
  Note->setObjectName("Note");
  Note->setTextFormat(Qt::PlainText);
  Note->setWordWrap(true);
  layout->addWidget(Note);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  Use = new QPushButton(QStringLiteral("Use exponent"), this);
  Use->setObjectName("Use");
  Use->setEnabled(false);
  buttons->addWidget(Use);
  Close = new QPushButton(QStringLiteral("Close"), this);
  Close->setObjectName("Close");
  buttons->addWidget(Close);
  layout->addLayout(buttons);

  connect(Run, &QPushButton::clicked, this, [this] { Validate(); });
  connect(Use, &QPushButton::clicked, this, [this] { UseRecommended(); });
  // Close ends the dialog as rejected; the accepted result comes from UseRecommended.
  connect(Close, &QPushButton::clicked, this, &QDialog::reject);
  connect(Exponents, &QLineEdit::returnPressed, this, [this] { Validate(); });

  // Needs the table, the note and the Use button to exist already. With no figures yet it writes
  // the prompt to choose Validate.
  ShowFigures();
  resize(760, 420);
}

void ValidationDialog::Validate() {
  CommandScope command(platform_, this);
  std::vector<int16_t> exponents;
  const std::string text = Exponents->text().toStdString();
  // An empty or blank list gets its own message with examples; the parser below receives the text
  // untrimmed.
  if (Trimmed(text).empty()) {
    platform_.ShowMessage("Give the exponents to compare, such as 1,2,3,4 or 1:4.");
    return;
  }
  // An empty result means the list was read; otherwise the text is the middle of a sentence that
  // the message completes.
  const std::string wrong = ParseExponentList(text, exponents);
  if (!wrong.empty()) {
    platform_.ShowMessage("The list of exponents " + wrong + ".");
    return;
  }
  // The database is held for the run, whatever happens to the state.
  const std::shared_ptr<PointDatabase> database = state_.Database;
  if (!database) {
    platform_.ShowMessage(kNoDatabaseToValidate);
    return;
  }
  Outcome outcome;
  try {
    // A single point has no other to be estimated from. Throwing inside the try sends this case
    // through the same report as a failure of the run.
    if (database->Body().size() < 2)
      throw Failure("cross-validation needs at least two points; " + database->Path() + " holds " +
                    std::to_string(database->Body().size()));
    // The grid and the block are copied once, so the cross-validation and the count of empty nodes
    // describe the same settings.
    const GridShape grid = GridShapeOf(state_);
    const int32_t block = state_.SearchBlock;
    const ValidationRequest request{*database, grid, {exponents.begin(), exponents.end()}, 0, false, IdwMethod(2, block)};
    platform_.SetProgressPlan({{"Cross-validating", 1}});
    ValidationResult result = CrossValidate(
        request, [this](uint64_t done, uint64_t total) { return platform_.Progress("Cross-validating", done, total); });
    // Reached only when the run has finished: a Cancel or an error in CrossValidate leaves the
    // earlier figures in place.
    figures_ = std::move(result.figures);
    // One factor is widened before multiplying, so the product is 64-bit: 50,000 by 50,000 nodes
    // would be 2,500,000,000, more than a 32-bit integer holds.
    nodes_ = int64_t{grid.Nr} * grid.Nc;
    emptyNodes_ = CountEmptyNodes(*database, grid.Nr, grid.Nc, block);
    // Comes after the figures and both node counts are set, since it reads all three.
    ShowFigures();
  } catch (const Cancelled& stopped) {
    outcome = Outcome::Stopped(stopped);
  } catch (const std::exception& error) {
    outcome = Outcome::Fail(error.what());
  }
  // Reached after success too, with the outcome still as it was constructed.
  platform_.ShowFailure(outcome);
}

void ValidationDialog::ShowFigures() {
  // All rows share one grid, so its coverage is theirs alike; the rule is
  // the command line's all the same.
  std::vector<RowCoverage> coverage;
  // One entry for each figure in the same order, so the row chosen below is also the index into
  // the figures and the table. With 118 points estimated and 2 not, the entry reads 118 of 120.
  for (const ValidationFigures& f : figures_)
    coverage.push_back({f.estimated, f.estimated + f.notEstimated, emptyNodes_, nodes_, f.rmse});
  const Recommendation choice = Recommend(coverage, {});
  // SIZE_MAX stands for no choice and is kept as -1, which the tests for a negative row here and
  // in UseRecommended rely on.
  recommended_ = choice.row == SIZE_MAX ? -1 : static_cast<int>(choice.row);

  // Drops surplus rows when the new list is shorter than the last one.
  Table->setRowCount(static_cast<int>(figures_.size()));
  QFont bold = Table->font();
  bold.setBold(true);
  for (size_t r = 0; r < figures_.size(); ++r) {
    const ValidationFigures& f = figures_[r];
    // Without an estimated point there is no largest error to place, so the point column shows a
    // dash instead of a number.
    const bool any = f.estimated > 0;
    const QString cells[kColumns] = {QString::fromStdString(ExponentText(f.exponent)),
                                     QString::number(f.estimated),
                                     QString::number(f.notEstimated),
                                     QString::fromStdString(PercentText(f.estimated, f.estimated + f.notEstimated)),
                                     QString::fromStdString(PercentText(emptyNodes_, nodes_)),
                                     Fixed(f.meanError),
                                     Fixed(f.meanAbsoluteError),
                                     Fixed(f.rmse),
                                     Fixed(f.largestError),
                                     any ? QString::number(f.largestPoint) : QStringLiteral("-"),
                                     Fixed(f.rSquared)};
    // With -1 no row matches, and none is highlighted.
    const bool recommended = static_cast<int>(r) == recommended_;
    for (int c = 0; c < kColumns; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (recommended) {
        item->setBackground(QBrush(QColor(255, 232, 150)));
        item->setFont(bold);
      }
      // The table owns the item and deletes the one it replaces, so repeated runs need no
      // clearing.
      Table->setItem(static_cast<int>(r), c, item);
    }
  }

  const QString now = QStringLiteral("The interpolation window uses exponent %1.").arg(state_.WeightExponent);
  // Three cases: no figures, figures without a recommendation, and a recommended row. Only the
  // last enables the button.
  if (figures_.empty()) {
    Use->setText(QStringLiteral("Use exponent"));
    Use->setEnabled(false);
    Note->setText(QStringLiteral("Choose Validate to compare the exponents. ") + now);
  } else if (recommended_ < 0) {
    Use->setText(QStringLiteral("Use exponent"));
    Use->setEnabled(false);
    Note->setText(QStringLiteral("No point has another point in the %1 x %1 block of cells around its nearest node, "
                                 "so none could be estimated; build the database with a larger cell size, or choose "
                                 "a larger block with Search, Search block in the interpolation window. ")
                      .arg(state_.SearchBlock) +
                  now);
  } else {
    const ValidationFigures& best = figures_[static_cast<size_t>(recommended_)];
    // The button names the exponent of the very row that UseRecommended will read.
    Use->setText(QStringLiteral("Use exponent %1").arg(best.exponent));
    Use->setEnabled(true);
    Note->setText(QStringLiteral("Exponent %1 has the lowest RMSE (%2). ")
                      .arg(best.exponent)
                      .arg(Fixed(best.rmse)) +
                  now +
                  QStringLiteral(" \"Use exponent %1\" makes it the exponent of the interpolation window: Create "
                                 "Grid uses it, and Parameters, Exponent for Weight shows it.")
                      .arg(best.exponent));
  }
}

void ValidationDialog::UseRecommended() {
  // The method is public and can be called while the button is disabled; without this test, -1
  // would become a huge index.
  if (recommended_ < 0) return;
  // The list held whole 16-bit exponents only, so the figure is one.
  state_.WeightExponent = static_cast<int16_t>(figures_[static_cast<size_t>(recommended_)].exponent);
  accept();
}

}  // namespace dtm
