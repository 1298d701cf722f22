// The cross-validation dialog of the main window's "View" menu, driven
// through its menu item: the figures it shows against the engine's own, the
// recommended exponent taken into the interpolation window, the exponent
// lists it reads, a run cancelled from its progress dialog, and the message
// without a database.
#include <gtest/gtest.h>

#include <QBrush>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "WindowTestSupport.h"
#include "interactive/CreateGrid.h"
#include "grid/CrossValidation.h"
#include "grid/EmptyBlocks.h"
#include "grid/ExponentList.h"
#include "grid/Recommendation.h"
#include "grid/GridRun.h"
#include "interactive/Messages.h"
#include "support/TempDir.h"
#include "windows/ValidationDialog.h"

namespace dtm::testing {
namespace {

// Throws instead of returning null, so a script that meets another kind of dialog stops there and
// never reaches a null reference.
ValidationDialog& AsValidationDialog(QDialog& dialog) {
  auto* validation = qobject_cast<ValidationDialog*>(&dialog);
  if (!validation) throw std::runtime_error("the cross-validation dialog was expected");
  return *validation;
}

// A cell without an item yields the text "(no item)", so a comparison fails with a readable value
// where a null pointer would have crashed.
std::string Cell(const ValidationDialog& d, int row, int column) {
  const QTableWidgetItem* item = d.Table->item(row, column);
  return item ? item->text().toStdString() : std::string("(no item)");
}

// Expected text of a figure in the table: four decimals, so 1.5 becomes "1.5000", and "-" for a
// NaN or an infinity.
std::string Shown(double value) {
  if (!std::isfinite(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// Reads the exponents back from column 0 in row order, so the result shows the order of the rows
// as well as their values. std::stoi throws on a cell that does not start with a number.
std::vector<int16_t> ExponentsShown(const ValidationDialog& d) {
  std::vector<int16_t> out;
  for (int r = 0; r < d.Table->rowCount(); ++r) out.push_back(static_cast<int16_t>(std::stoi(Cell(d, r, 0))));
  return out;
}

// SetUp in BuiltSession has already built and loaded a database from a 40-point survey and checked
// that no message appeared, so each test here starts with an open database and an empty message
// list.
class ValidationDialogTest : public BuiltSession {
 protected:
  // Opens the dialog from its menu item and lets `work` use it as the user
  // would; the dialog ends as `work` leaves it (closed when left open).
  void WithDialog(const std::function<void(ValidationDialog&)>& work) {
    bool opened = false;
    // The answer is queued before the menu item is triggered, because the dialog is answered while
    // trigger() is still running. A message box is answered without taking anything from the
    // script, so if the menu item only shows a message, `opened` stays false and the check below
    // reports it.
    s.dialogs.Then([&](QDialog& dialog) {
      opened = true;
      ValidationDialog& d = AsValidationDialog(dialog);
      work(d);
      return d.result();
    });
    s.form1->Dv3->trigger();
    EXPECT_TRUE(opened) << "the dialog did not open";
  }

  // The engine's figures for the open database's grid.
  ValidationResult Expected(std::vector<int16_t> exponents) {
    // Dereferences the open database, so it must only be called while one is loaded. The grid
    // shape comes from the same session state the window works on.
    const ValidationRequest request{*s.state.Database, GridShapeOf(s.state), {exponents.begin(), exponents.end()}, 1, false};
    return CrossValidate(request);
  }

  std::vector<QString> Messages() const { return s.dialogs.Messages(); }
};

TEST_F(ValidationDialogTest, TheTableShowsTheEnginesFiguresAndRecommendsTheLowestRmse) {
  // Uses the same exponents as the list the dialog starts with, "1,2,3,4", so the rows can be
  // compared one to one without typing anything.
  const ValidationResult expected = Expected({1, 2, 3, 4});
  WithDialog([&](ValidationDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Cross-validation");
    EXPECT_EQ(d.Exponents->text().toStdString(), "1,2,3,4");
    EXPECT_EQ(d.Table->rowCount(), 0);
    EXPECT_FALSE(d.Use->isEnabled());
    const std::vector<std::string> headers = {"exponent",   "estimated",      "not estimated", "estimated %",
                                              "empty nodes %", "mean error", "mean abs error", "RMSE",
                                              "largest error", "at point",   "R²"};
    // An ASSERT, since the loop below indexes `headers` by the table's column count. Inside these
    // lambdas a failed ASSERT leaves only the lambda; the test body after WithDialog still runs.
    ASSERT_EQ(d.Table->columnCount(), static_cast<int>(headers.size()));
    for (int c = 0; c < d.Table->columnCount(); ++c)
      EXPECT_EQ(d.Table->horizontalHeaderItem(c)->text().toStdString(), headers[static_cast<size_t>(c)]);

    d.Run->click();
    ASSERT_TRUE(Messages().empty()) << Messages()[0].toStdString();

    // The empty nodes of the grid, node by node.
    int64_t empty = 0;
    // Nodes are numbered from 1 up to and including Nr and Nc. Each empty one adds 1 to the count.
    for (int32_t r = 1; r <= s.state.Nr; ++r)
      for (int32_t c = 1; c <= s.state.Nc; ++c) empty += BlockIsEmpty(*s.state.Database, r, c, s.state.Nr, s.state.Nc);
    // With no empty node, the "empty nodes %" column would only be checked against zero.
    ASSERT_GT(empty, 0) << "the sample's grid should have empty nodes";
    ASSERT_EQ(d.Figures().size(), expected.figures.size());
    ASSERT_EQ(d.Table->rowCount(), static_cast<int>(expected.figures.size()));
    int lowest = -1;
    for (size_t r = 0; r < expected.figures.size(); ++r) {
      SCOPED_TRACE(r);
      const ValidationFigures& want = expected.figures[r];
      const ValidationFigures& got = d.Figures()[r];
      EXPECT_EQ(got.exponent, want.exponent);
      EXPECT_EQ(got.estimated, want.estimated);
      EXPECT_EQ(got.notEstimated, want.notEstimated);
      // The floating-point figures are compared exactly, with no tolerance, so the dialog has to
      // do the same calculation on the same input as Expected. A NaN on either side would fail
      // here too.
      EXPECT_EQ(got.meanError, want.meanError);
      EXPECT_EQ(got.meanAbsoluteError, want.meanAbsoluteError);
      EXPECT_EQ(got.rmse, want.rmse);
      EXPECT_EQ(got.largestError, want.largestError);
      EXPECT_EQ(got.largestPoint, want.largestPoint);
      EXPECT_EQ(got.rSquared, want.rSquared);
      ASSERT_GT(want.estimated, 0);
      const int row = static_cast<int>(r);
      // The estimated share is taken of all points tried: 38 estimated and 2 not gives 38 of 40.
      // The empty-node share depends on the grid alone, so it is the same in each row; its node
      // total is widened to 64 bits before multiplying so the product cannot overflow 32 bits.
      const std::vector<std::string> cells = {ExponentText(want.exponent),
                                              std::to_string(want.estimated),
                                              std::to_string(want.notEstimated),
                                              PercentText(want.estimated, want.estimated + want.notEstimated),
                                              PercentText(empty, int64_t{s.state.Nr} * s.state.Nc),
                                              Shown(want.meanError),
                                              Shown(want.meanAbsoluteError),
                                              Shown(want.rmse),
                                              Shown(want.largestError),
                                              std::to_string(want.largestPoint),
                                              Shown(want.rSquared)};
      for (int c = 0; c < static_cast<int>(cells.size()); ++c)
        EXPECT_EQ(Cell(d, row, c), cells[static_cast<size_t>(c)]) << "column " << c;
      // The strict comparison keeps the first row on a tie: with RMSEs 2.0, 1.5, 1.5 `lowest` goes
      // from 0 to 1 and stays there.
      if (lowest < 0 || want.rmse < expected.figures[static_cast<size_t>(lowest)].rmse) lowest = row;
    }

    ASSERT_EQ(d.RecommendedRow(), lowest);
    const ValidationFigures& best = expected.figures[static_cast<size_t>(lowest)];
    EXPECT_TRUE(d.Use->isEnabled());
    EXPECT_EQ(d.Use->text().toStdString(), "Use exponent " + ExponentText(best.exponent));
    // The recommended row, and only it, stands out.
    const QBrush marked = d.Table->item(lowest, 0)->background();
    for (int r = 0; r < d.Table->rowCount(); ++r)
      for (int c = 0; c < d.Table->columnCount(); ++c) {
        // The recommended row's first cell serves as the reference, so no particular colour is
        // fixed here. If nothing were highlighted, the other rows would match it and fail.
        const bool same = d.Table->item(r, c)->background() == marked;
        EXPECT_EQ(same, r == lowest) << r << "," << c;
        EXPECT_EQ(d.Table->item(r, c)->font().bold(), r == lowest) << r << "," << c;
      }
    d.Close->click();
  });
  // Closing takes nothing.
  EXPECT_EQ(s.state.WeightExponent, 2);
}

TEST_F(ValidationDialogTest, TheRecommendedExponentIsTheOneTheNextGridRunUses) {
  Form2& grid = s.OpenGridWindow();
  // The list run below is 1:4, so a value other than 6 afterwards can only have come from the
  // dialog.
  s.state.WeightExponent = 6;  // not among those compared
  int16_t recommended = 0;
  // Neither Rejected (0) nor Accepted (1), so a lambda that ends early is not mistaken for a
  // closed dialog.
  int result = -1;
  WithDialog([&](ValidationDialog& d) {
    d.Exponents->setText("1:4");
    d.Run->click();
    ASSERT_GE(d.RecommendedRow(), 0);
    recommended = d.Figures()[static_cast<size_t>(d.RecommendedRow())].exponent;
    EXPECT_NE(d.Note->text().indexOf("Exponent for Weight"), -1) << "it says where the exponent is used";
    d.Use->click();
    result = d.result();
  });
  ASSERT_TRUE(Messages().empty()) << Messages()[0].toStdString();
  EXPECT_EQ(result, QDialog::Accepted) << "the dialog closes";
  EXPECT_EQ(s.state.WeightExponent, recommended);

  // The interpolation window's prompt proposes it.
  s.dialogs.seen.clear();
  // Cancelling lets the prompt's text be recorded without giving an exponent.
  s.dialogs.CancelBox();
  grid.Map3->trigger();
  ASSERT_EQ(s.dialogs.seen.size(), 1u);
  EXPECT_EQ(s.dialogs.seen[0].text.toStdString(), std::string(text::kExponentPrompt) + " " + std::to_string(recommended));

  // Its grid run writes the grid of that exponent and not that of the one
  // before.
  s.dialogs.Type("-1");
  // The three grid runs get the same answer, "-1", so only the exponent differs between them. They
  // write to the same file, so each result is read before the next run.
  grid.Dtm1->trigger();
  const std::string taken = ReadFile(dtm);
  s.state.WeightExponent = 6;
  s.dialogs.Type("-1");
  grid.Dtm1->trigger();
  const std::string before = ReadFile(dtm);
  // The third run gets the exponent typed into the interpolation window's own prompt; its file
  // must equal the one made after the dialog's button.
  s.dialogs.Type(QString::number(recommended));
  grid.Map3->trigger();
  s.dialogs.Type("-1");
  grid.Dtm1->trigger();
  ASSERT_TRUE(Messages().empty()) << Messages()[0].toStdString();
  EXPECT_FALSE(taken.empty());
  EXPECT_NE(taken, before);
  EXPECT_EQ(ReadFile(dtm), taken);
}

TEST_F(ValidationDialogTest, ExponentListsAreReadAsTheCommandLineReadsThem) {
  struct Case {
    const char* text;
    std::vector<int16_t> exponents;  // the rows shown; for a bad list, those of the run before
    const char* message;             // empty for a good list
  };
  // The order matters: a refused list leaves the table alone, so its expected rows are those of
  // the last good list. "3, 1,3" drops the repeated 3 and keeps first-seen order, giving 3, 1, and
  // "4:1" after it must still show 3, 1. Moving or inserting a case means updating the rows of the
  // bad ones that follow.
  const std::vector<Case> cases = {
      {"1:4", {1, 2, 3, 4}, ""},
      {"3, 1,3", {3, 1}, ""},
      {"4:1", {3, 1}, "The list of exponents has the range 4:1, which runs backwards; write 1:4."},
      {"-1:1", {-1, 0, 1}, ""},
      {"+2,0:1", {2, 0, 1}, ""},
      {"1,,2", {2, 0, 1}, "The list of exponents has an empty item in \"1,,2\"."},
      {"2.5", {2, 0, 1},
       "The list of exponents must be whole numbers from -32768 to 32767 or ranges a:b of them, not \"2.5\"."},
      {"1:40000", {2, 0, 1},
       "The list of exponents must be whole numbers from -32768 to 32767 or ranges a:b of them, not \"1:40000\"."},
      {"two", {2, 0, 1},
       "The list of exponents must be whole numbers from -32768 to 32767 or ranges a:b of them, not \"two\"."},
      {" ", {2, 0, 1}, "Give the exponents to compare, such as 1,2,3,4 or 1:4."},
  };
  WithDialog([&](ValidationDialog& d) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      // Forgets the previous case's message, so the count below belongs to this run alone.
      s.dialogs.seen.clear();
      d.Exponents->setText(c.text);
      d.Run->click();
      const std::vector<QString> messages = Messages();
      if (*c.message) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].toStdString(), c.message);
      } else {
        // The streamed text is evaluated only when the expectation fails, that is, when
        // messages[0] exists.
        EXPECT_TRUE(messages.empty()) << messages[0].toStdString();
      }
      EXPECT_EQ(ExponentsShown(d), c.exponents);
    }
  });
}

TEST_F(ValidationDialogTest, ACancelledRunShowsNoNewTableAndChangesNothing) {
  // Every look at the clock finds another 400 ms gone, so the progress
  // dialog appears, and it is cancelled at once.
  qint64 now = 0;
  int shown = 0;
  auto cancelling = [&] {
    // The clock reads 400, 800, 1200 and so on, so time passes however fast the run really is.
    s.platform.SetClock([&] { return now += 400; });
    s.platform.OnProgressShown([&](QProgressDialog& dialog) {
      ++shown;
      auto* cancel = dialog.findChild<QPushButton*>();
      ASSERT_NE(cancel, nullptr);
      EXPECT_EQ(cancel->text().toStdString(), "Cancel");
      cancel->click();
    });
  };
  auto quick = [&] {
    // A clock that stands still: no time passes during a run, so the progress dialog does not come
    // up, and the cancelling handler is removed as well.
    s.platform.SetClock([&] { return now; });
    s.platform.OnProgressShown({});
  };
  const int16_t exponent = s.state.WeightExponent;
  WithDialog([&](ValidationDialog& d) {
    cancelling();
    d.Run->click();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(s.platform.ProgressDialog(), nullptr) << "gone when the run ends";
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].toStdString(), text::kCancelled);
    EXPECT_EQ(d.Table->rowCount(), 0);
    EXPECT_TRUE(d.Figures().empty());
    EXPECT_FALSE(d.Use->isEnabled());

    // The next run is not stopped by the last one.
    quick();
    s.dialogs.seen.clear();
    d.Exponents->setText("1,2");
    d.Run->click();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(ExponentsShown(d), (std::vector<int16_t>{1, 2}));
    // Kept to show that the cancelled run below leaves the recommendation in place along with the
    // rows.
    const int recommended = d.RecommendedRow();

    // A run cancelled after it keeps its table.
    cancelling();
    s.dialogs.seen.clear();
    d.Exponents->setText("3:4");
    d.Run->click();
    // The counter runs across both cancelled runs, so 2 means the progress dialog appeared once in
    // each.
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(ExponentsShown(d), (std::vector<int16_t>{1, 2}));
    EXPECT_EQ(d.RecommendedRow(), recommended);
    quick();
  });
  EXPECT_EQ(s.state.WeightExponent, exponent);
}

TEST_F(ValidationDialogTest, TheIntroductionNamesTheDatabaseOpenNotTheOneLastChosen) {
  // ff2 only chooses a file name; nothing is built or opened from it, so the database in use is
  // still `db`.
  s.dialogs.Choose(dir.File("other.raf"));
  s.form1->ff2->trigger();
  WithDialog([&](ValidationDialog& d) {
    // The text around the path makes the whole path count, not just a part of a longer one.
    EXPECT_TRUE(d.Intro->text().contains(QString::fromStdString(" points of " + db + " ")))
        << d.Intro->text().toStdString();
    d.reject();
  });
}

// A plain TEST with its own Session, because the fixture would build a database first.
TEST(ValidationDialog, WithoutADatabaseTheMessageSaysToOpenOrBuildOne) {
  TempDir dir;
  Session s;
  // Files chosen, but no database built or opened.
  s.ChooseFiles(dir.File("survey.txt"), dir.File("survey.raf"), dir.File("survey.img"));
  s.dialogs.seen.clear();
  // No answer is queued, so if a dialog opened here instead of a message, ScriptedDialogs::Run
  // would record a failure and throw.
  s.form1->Dv3->trigger();
  ASSERT_EQ(s.dialogs.seen.size(), 1u) << "the message and no dialog";
  EXPECT_EQ(s.dialogs.seen[0].kind, DialogSeen::Message);
  EXPECT_EQ(s.dialogs.seen[0].text.toStdString(),
            "No point database is open. Open one (Load data base, Open existing DB) or build one (Load data base, "
            "Create DB from ASCII file) first, then cross-validate it.");
  EXPECT_EQ(s.state.WeightExponent, 2);
}

}  // namespace
}  // namespace dtm::testing
