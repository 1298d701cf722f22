/*
 * Lets the user set the weight exponent and search block, checks the chosen DTM file and runs the
 * grid into it. The commands share ProgramState: the two prompts store their answers there, and
 * RunGrid reads them when it builds the interpolation method, so a change counts from the next
 * run. RunGrid asks RefusedDtmFile first, then computes, writes the run record and reports in the
 * status line and a message. LayoutGridWindow turns the cross-hair on and ExitWindow turns it off.
 */
#include "windows/Form2.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <cmath>

#include "database/PointDatabase.h"
#include "interactive/CreateGrid.h"
#include "grid/NeighbourGathering.h"
#include "grid/Recommendation.h"
#include "grid/GridRun.h"
#include "formats/RunRecord.h"
#include "base/Failure.h"
#include "interactive/Messages.h"
#include "base/Numbers.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"
#include "windows/PicturePanel.h"
#include "windows/QtPlatform.h"
#include "windows/GuardedPaths.h"
#include "windows/StatusLine.h"
#include "windows/Twips.h"

namespace dtm {

namespace {

constexpr const char* kExponentOutOfRange = " The exponent must be a whole number from -32768 to 32767";
// Ends in "Now " because AskSearchBlock appends the current block size.
constexpr const char* kBlockPrompt =
    "Cells on a side of the search block around each node: an even number from 2 to 64. 4 is the grid's own "
    "rule; a larger block reaches further where points are sparse or the cells small. Now ";

// The menu owns the returned action, so callers keep a plain pointer and never delete it. Captions
// are decoded as UTF-8, which the "…" of "Search block…" needs.
QAction* AddItem(QMenu* menu, const char* objectName, const char* caption) {
  QAction* item = menu->addAction(QString::fromUtf8(caption));
  item->setObjectName(objectName);
  return item;
}

}  // namespace

Form2::Form2(ProgramState& state, QtPlatform& platform) : state_(state), platform_(platform) {
  setObjectName("Form2");
  setWindowTitle(QStringLiteral("Node interpolation from closer points"));

  menuBar()->setNativeMenuBar(false);
  Map1 = menuBar()->addMenu(QStringLiteral("Parameters"));
  Map1->setObjectName("Map1");
  Map3 = AddItem(Map1, "Map3", "Exponent for Weight ");
  Map2 = AddItem(Map1, "Map2", "Exit");
  Dtm = menuBar()->addMenu(QStringLiteral("Create DTM"));
  Dtm->setObjectName("Dtm");
  Dtm1 = AddItem(Dtm, "Dtm1", "Create Grid");
  // Passing this as the context object ends the connections with the window, so no lambda runs on
  // a destroyed Form2.
  connect(Map3, &QAction::triggered, this, [this] { AskExponent(); });
  connect(Map2, &QAction::triggered, this, [this] { ExitWindow(); });
  connect(Dtm1, &QAction::triggered, this, [this] { RunGrid(); });
  // Appended after the window's own menus, which stay as they are.
  Sb = menuBar()->addMenu(QStringLiteral("Search"));
  Sb->setObjectName("Sb");
  Sb1 = AddItem(Sb, "Sb1", "Search block…");
  connect(Sb1, &QAction::triggered, this, [this] { AskSearchBlock(); });
  Status = AddStatusLine(*this, "Form2Status");

  auto* client = new QWidget(this);
  client->setObjectName("Form2Client");
  setCentralWidget(client);
  const TwipScale scale = TwipScale::Of(screen());

  Picture1 = new PicturePanel(client);
  Picture1->setObjectName("Picture1");
  Picture1->SetPlaceTwips(360, 600, 3615, 1695);
  Picture2 = new PicturePanel(client);
  Picture2->setObjectName("Picture2");
  Picture2->SetPlaceTwips(4200, 600, 3255, 5295);
  Label1 = new QLabel(client);
  Label1->setObjectName("Label1");
  Label1->setGeometry(scale.Rect(1080, 0, 3855, 375));

  client->setMinimumSize(0, 0);
  // The heights of the menu bar and status line are added so that they do not eat into the 6075
  // twips meant for the client area.
  resize(scale.RoundPixelsX(8070), scale.RoundPixelsY(6075) + menuBar()->sizeHint().height() + StatusHeight());

  platform_.AttachLabel(LabelId::Form2Label1, Label1);
  platform_.AttachNodePanel(Picture1);
}

Form2::~Form2() = default;

int Form2::StatusHeight() const { return statusBar()->sizeHint().height(); }

// Read from the tool tip, not from the label's own text.
QString Form2::StatusText() const { return Status->toolTip(); }

void Form2::LayoutGridWindow() {
  const QSizeF screenTwips = platform_.ScreenTwips();
  layout_ = ComputeGridLayout(static_cast<float>(screenTwips.width()), static_cast<float>(screenTwips.height()));

  // The layout gives the outer size, frame included; Qt sizes the inside.
  const TwipScale scale = TwipScale::Of(screen());
  // The frame's size is the difference between outer and inner geometry; it is zero while the
  // window has no frame yet, as before it is first shown.
  const QSize outer(scale.RoundPixelsX(layout_.W), scale.RoundPixelsY(layout_.H));
  const QSize frame = frameGeometry().size() - geometry().size();
  // A frame larger than the computed outer size would give a negative size, so each side is held
  // to at least one pixel.
  resize((outer - frame).expandedTo(QSize(1, 1)));

  // The panels take their places from the figures the state keeps, which
  // the node view reads too.
  StoreGridLayout(layout_, state_);
  Picture1->SetPlaceTwips(state_.ViewMargin, state_.ViewTop, state_.ViewWidth, state_.ViewHeight);
  Picture2->SetPlaceTwips(layout_.SideLeft, state_.ViewTop, state_.SideWidth, state_.SideHeight);

  // Picture1 keeps the view of the last node drawn.
  Picture2->Clear();
  platform_.SetCrossHair(true);
}

void Form2::AskExponent() {
  CommandScope command(platform_, this);
  const std::string prompt = std::string(text::kExponentPrompt) + NumberText(state_.WeightExponent);
  const std::string answer = platform_.InputBox(prompt, "", text::kPromptLeft, text::kPromptTop);
  if (answer.empty()) return;
  try {
    // The exponent is assigned only after both calls have returned, so an answer that raises
    // Failure leaves the old one in place.
    state_.WeightExponent = RoundHalfEven16(AnswerValue(answer));
  } catch (const Failure&) {
    platform_.ShowMessage(kExponentOutOfRange);
  }
}

void Form2::AskSearchBlock() {
  CommandScope command(platform_, this);
  const std::string prompt = kBlockPrompt + std::to_string(state_.SearchBlock);
  const std::string answer = platform_.InputBox(prompt, "", text::kPromptLeft, text::kPromptTop);
  // Read strictly: "6x" is a slip, not a 6. Nothing typed changes nothing.
  const size_t first = answer.find_first_not_of(" \t"), last = answer.find_last_not_of(" \t");
  // An answer of blanks only has no first character to find; returning here also keeps npos out of
  // the length computed below.
  if (first == std::string::npos) return;
  // The blanks around the number are cut off: for "  8 " first and last are both 2, the length is
  // 1 and "8" is parsed.
  const std::optional<double> value = ParseDecimal(std::string_view(answer).substr(first, last - first + 1));
  // The range is tested before the cast, so the conversion to an integer cannot overflow. It is
  // written as a negated "inside" test, which a NaN also fails. 6.5 is in range but differs from
  // its floor, 6, and is refused there; whole numbers go on to IsBlockSize.
  if (!value || !(*value >= 2 && *value <= kLargestBlock) || *value != std::floor(*value) ||
      !IsBlockSize(static_cast<int64_t>(*value))) {
    platform_.ShowMessage("The search block must be an even number of cells from 2 to 64, not " + answer + ".");
    return;
  }
  state_.SearchBlock = static_cast<int32_t>(*value);
  ShowStatus(Status,
             QStringLiteral("Create Grid searches a %1 x %1 block of cells around each node.").arg(state_.SearchBlock));
}

// The window is hidden, not destroyed, so its panels and status text are still there when it is
// shown again.
void Form2::ExitWindow() {
  hide();
  platform_.SetCrossHair(false);
}

std::string Form2::RefusedDtmFile() const {
  // The run's own refusals come first: no database, no DTM file, the DTM
  // file that is the database itself.
  const std::string& dtm = state_.DtmPath;
  // An empty result means no objection here, which leaves these cases to CreateGrid. The database
  // pointer is tested first because the last test dereferences it.
  if (!state_.Database || !state_.Flags.DbLoaded() || dtm.empty() || SameFile(dtm, state_.Database->Path()))
    return {};
  const std::string instead = "Choose another DTM file with File, Open DTM file";
  // Refused before the run opens it (GuardedPaths.h).
  if (const std::optional<std::string> kind = NonRegularFileKind(dtm))
    return NonRegularFileRefusal("DTM file", dtm, *kind, false, instead);
  std::string kind;
  // The open database's own coordinate system file is tested before the general kinds, so the
  // message can name it exactly.
  if (SameFile(dtm, CrsSidecarInUse(state_.Database->Path())))
    kind = "the coordinate system file of the database open";
  else if (const std::optional<std::string> other = KeptFileKind(dtm))
    kind = *other;
  if (kind.empty()) return {};
  return "The DTM file " + dtm + " is " + kind + "; writing the DTM there would destroy it. " + instead + ".";
}

void Form2::RunGrid() {
  CommandScope command(platform_, this);
  if (const std::string refused = RefusedDtmFile(); !refused.empty()) {
    platform_.ShowMessage(refused);
    return;
  }
  Outcome outcome;
  GridFigures figures;
  GridOptions options;
  options.method = IdwMethod(state_.WeightExponent, state_.SearchBlock);
  // The run fills this local through the pointer; RunStatus reads it afterwards.
  options.figures = &figures;
  try {
    platform_.SetProgressPlan({{"Computing the grid", 1}});
    outcome = ::dtm::CreateGrid(state_, platform_, options);
  } catch (const std::exception& error) {
    // An exception becomes a failed outcome, since it must not escape through the Qt signal that
    // started the command.
    outcome = Outcome::Fail(error.what());
  }
  // The record of the run beside the DTM, as the command line writes it,
  // so that its export, contours and render take this run's block; one
  // that cannot be written goes rather than describe an older run.
  Outcome shown = outcome;
  if (outcome.ok) {
    try {
      WriteRunRecord(state_.DtmPath,
                     RecordOfRun(*options.method, state_.DbPath, {}));
    } catch (const std::exception& error) {
      // A failure to remove the old record is swallowed, so that the message still gives the
      // reason the new one could not be written.
      try {
        RemoveRunRecord(state_.DtmPath);
      } catch (const std::exception&) {
      }
      shown = Outcome::Fail("The DTM file " + state_.DtmPath + " was written, but its run record " +
                            RunRecordPath(state_.DtmPath) + " could not be: " + error.what());
    }
  }
  // The status line gets the run's own outcome, not the one shown in the message: when only the
  // record failed, it still says the DTM was written.
  ShowStatus(Status, RunStatus(outcome, figures));
  platform_.ShowFailure(shown);
}

QString Form2::RunStatus(const Outcome& outcome, const GridFigures& figures) const {
  const QString dtm = QString::fromStdString(state_.DtmPath);
  // Cancellation is tested before ok, so a cancelled run that is also not ok is not reported as
  // unfinished.
  if (outcome.cancelled) return QStringLiteral("Create Grid was cancelled; %1 is as it was.").arg(dtm);
  if (!outcome.ok) return QStringLiteral("Create Grid did not finish; no DTM was written.");
  // The block is the one in the run's figures, and one argument fills both %5 places: 4 gives "4 x
  // 4".
  QString text = QStringLiteral("DTM written to %1: %2 x %3 nodes, exponent %4, %5 x %5 search block")
                     .arg(dtm)
                     .arg(state_.Nr)
                     .arg(state_.Nc)
                     .arg(state_.WeightExponent)
                     .arg(figures.block);
  if (figures.emptyBlocks > 0)
    text += QStringLiteral("; %1 nodes (%2) had no point in their block and hold the lowest elevation")
                .arg(figures.emptyBlocks)
                .arg(QString::fromStdString(PercentText(figures.emptyBlocks, figures.nodes)));
  return text + QStringLiteral(".");
}

void Form2::closeEvent(QCloseEvent* event) {
  // Closing the window by its frame does what its "Exit" does.
  ExitWindow();
  // Accepting lets the close go on; as WA_DeleteOnClose is not set here, Form2 outlives it.
  event->accept();
}

}  // namespace dtm
