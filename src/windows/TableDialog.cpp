/*
 * Lets the user confirm how a point table is to be read, and turns the choices into
 * PointTableOptions. The constructor reads a preview and builds the controls; Show refills them
 * from preview_ whenever the delimiter changes, and Check then decides whether OK may be pressed.
 * Columns are counted from 1 in the choices, with 0 for no column, and travel as the item data of
 * the combo boxes. Options reads the controls as they stand, so its result is complete only while
 * Check finds no problem.
 */
#include "windows/TableDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/Failure.h"

namespace dtm {

namespace {

// Indexed by Role, like kRoleWords, Column, the guesses in Show and the slots in Options: a new
// role needs a place in all of them, in the same order.
constexpr const char* kRoleCaptions[TableDialog::kRoles] = {"Point number", "Easting", "Northing", "Elevation",
                                                            "Code"};
constexpr const char* kRoleWords[TableDialog::kRoles] = {"point number", "easting", "northing", "elevation", "code"};

struct Choice {
  const char* caption;
  char value;
};
constexpr Choice kDelimiters[] = {
    {"Comma (,)", ','}, {"Semicolon (;)", ';'}, {"Tab", '\t'}, {"Vertical bar (|)", '|'}, {"Blanks", ' '}};
constexpr Choice kDecimalMarks[] = {{"Point (.)", '.'}, {"Comma (,)", ','}};

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "2: East" as the table's header and the combo boxes name a column.
QString ColumnCaption(const TablePreview& preview, size_t column) {
  // Index 0 is shown as 1, the number that ColumnOf and ColumnRef use as well.
  QString caption = QString::number(column + 1);
  if (column < preview.header.size() && !preview.header[column].empty())
    caption += QStringLiteral(": ") + FromUtf8(preview.header[column]);
  return caption;
}

// The rows read for the codes found: enough for any survey a person looks
// through, without holding a cloud's worth of text.
constexpr size_t kCodeRows = 100000;
constexpr size_t kCodesShown = 12;

// "GND, TREE*" as the list of codes the reader takes.
std::vector<std::string> CodeList(const QString& text) {
  std::vector<std::string> codes;
  // Blank pieces are dropped, so "GND, ,TREE*" gives two codes and a field of blanks gives none,
  // which Check takes as no filter.
  for (const QString& code : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!code.trimmed().isEmpty()) codes.push_back(code.trimmed().toStdString());
  return codes;
}

void Select(QComboBox* box, int value) {
  // findData gives -1 for a value not in the box; the first entry then stands in, which in a
  // column box is the one for no column.
  const int at = box->findData(value);
  box->setCurrentIndex(at >= 0 ? at : 0);
}

}  // namespace

TableDialog::TableDialog(const std::string& path, QWidget* parent) : QDialog(parent), path_(path) {
  // A table that cannot be read shows no dialog: the caller says why.
  preview_ = PreviewPointTable(path_, {});
  // Set before Show runs below, which would otherwise read the preview a second time.
  previewed_ = true;

  setObjectName("TableDialog");
  setWindowTitle(QStringLiteral("Point table"));
  auto* layout = new QVBoxLayout(this);

  Intro = new QLabel(QStringLiteral("The first rows of %1 as they will be read. Check the columns that hold the "
                                    "points, then choose OK to build the database.")
                         .arg(QFileInfo(FromUtf8(path_)).fileName()),
                     this);
  Intro->setObjectName("Intro");
  Intro->setTextFormat(Qt::PlainText);
  Intro->setWordWrap(true);
  layout->addWidget(Intro);

  Rows = new QTableWidget(this);
  Rows->setObjectName("Rows");
  Rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Rows->setSelectionMode(QAbstractItemView::NoSelection);
  Rows->verticalHeader()->setVisible(false);
  // Rows as high as their text, so the ten shown fit without scrolling.
  Rows->verticalHeader()->setDefaultSectionSize(Rows->fontMetrics().height() + 6);
  Rows->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(Rows, 1);

  auto* grid = new QGridLayout;
  for (int r = 0; r < kRoles; ++r) {
    Column[r] = new QComboBox(this);
    Column[r]->setObjectName(QStringLiteral("Column%1").arg(r));
    auto* caption = new QLabel(QString::fromUtf8(kRoleCaptions[r]), this);
    caption->setBuddy(Column[r]);
    grid->addWidget(caption, r, 0);
    grid->addWidget(Column[r], r, 1);
  }
  Delimiter = new QComboBox(this);
  Delimiter->setObjectName("Delimiter");
  for (const Choice& c : kDelimiters) Delimiter->addItem(QString::fromUtf8(c.caption), int(c.value));
  DecimalMark = new QComboBox(this);
  DecimalMark->setObjectName("DecimalMark");
  for (const Choice& c : kDecimalMarks) DecimalMark->addItem(QString::fromUtf8(c.caption), int(c.value));
  grid->addWidget(new QLabel(QStringLiteral("Delimiter"), this), 0, 2);
  grid->addWidget(Delimiter, 0, 3);
  grid->addWidget(new QLabel(QStringLiteral("Decimal mark"), this), 1, 2);
  grid->addWidget(DecimalMark, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);

  // The code filters, as the command line's --code and --exclude-code.
  auto* codes = new QGridLayout;
  KeepCodes = new QLineEdit(this);
  KeepCodes->setObjectName("KeepCodes");
  KeepCodes->setPlaceholderText(QStringLiteral("every code, or GND,TOP or BRK*"));
  DropCodes = new QLineEdit(this);
  DropCodes->setObjectName("DropCodes");
  DropCodes->setPlaceholderText(QStringLiteral("none, or TREE*,BLD"));
  auto* keepCaption = new QLabel(QStringLiteral("Keep only codes"), this);
  keepCaption->setBuddy(KeepCodes);
  auto* dropCaption = new QLabel(QStringLiteral("Leave out codes"), this);
  dropCaption->setBuddy(DropCodes);
  codes->addWidget(keepCaption, 0, 0);
  codes->addWidget(KeepCodes, 0, 1);
  codes->addWidget(dropCaption, 1, 0);
  codes->addWidget(DropCodes, 1, 1);
  codes->setColumnStretch(1, 1);
  layout->addLayout(codes);
  CodesFound = new QLabel(this);
  CodesFound->setObjectName("CodesFound");
  CodesFound->setTextFormat(Qt::PlainText);
  CodesFound->setWordWrap(true);
  layout->addWidget(CodesFound);

  Note = new QLabel(this);
  Note->setObjectName("Note");
  Note->setTextFormat(Qt::PlainText);
  Note->setWordWrap(true);
  layout->addWidget(Note);

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Same delimiter as the preview just read, so that is not read again; the longer run of rows for
  // the codes is read here.
  Show(preview_.delimiter);
  // The user's choices, connected once the guesses are in.
  connect(Delimiter, &QComboBox::currentIndexChanged, this,
          [this] { Show(static_cast<char>(Delimiter->currentData().toInt())); });
  // Once the user has touched the mark, Show no longer replaces it, even after a change of
  // delimiter.
  connect(DecimalMark, &QComboBox::currentIndexChanged, this, [this] { decimalChanged_ = true; });
  for (QComboBox* box : Column) connect(box, &QComboBox::currentIndexChanged, this, [this] { Check(); });
  for (QLineEdit* edit : {KeepCodes, DropCodes}) connect(edit, &QLineEdit::textChanged, this, [this] { Check(); });
  resize(680, 600);
}

// Rebuilds the dialog's contents for a delimiter: the preview if needed, the rows searched for
// codes, the table, then the column boxes. Columns chosen by hand are replaced by the guesses for
// the new split.
void TableDialog::Show(char delimiter) {
  std::string failure;
  if (delimiter != preview_.delimiter || !previewed_) {
    PointTableOptions options;
    options.delimiter = delimiter;
    try {
      preview_ = PreviewPointTable(path_, options);
      previewed_ = true;
    } catch (const Failure& error) {
      // Another delimiter may read it; the note says what is wrong.
      preview_ = TablePreview{};
      preview_.delimiter = delimiter;
      previewed_ = false;
      failure = error.what();
    }
  }

  // The rows further down for the codes they hold; a table this cannot
  // read shows no codes (reading it will say why).
  codeRows_ = TablePreview{};
  if (previewed_) {
    PointTableOptions options;
    // Uses the delimiter the preview settled on, so both reads split the rows alike.
    options.delimiter = preview_.delimiter;
    try {
      codeRows_ = PreviewPointTable(path_, options, kCodeRows);
    } catch (const Failure&) {
    }
  }

  // Without the blockers, Select could fire the handlers connected in the constructor: Show would
  // call itself, and the mark would count as chosen by the user.
  const QSignalBlocker blockDelimiter(Delimiter), blockMark(DecimalMark);
  Select(Delimiter, preview_.delimiter);
  // A number with a mark in the rows shown sets the mark; without one the
  // reader finds it further on, unless the user chooses it.
  if (!decimalChanged_) Select(DecimalMark, preview_.decimalMark ? preview_.decimalMark : '.');

  Rows->clear();
  Rows->setColumnCount(static_cast<int>(preview_.columns));
  Rows->setRowCount(static_cast<int>(preview_.rows.size()));
  QStringList captions;
  for (size_t c = 0; c < preview_.columns; ++c) captions << ColumnCaption(preview_, c);
  Rows->setHorizontalHeaderLabels(captions);
  for (size_t r = 0; r < preview_.rows.size(); ++r)
    for (size_t c = 0; c < preview_.rows[r].size(); ++c)
      Rows->setItem(static_cast<int>(r), static_cast<int>(c), new QTableWidgetItem(FromUtf8(preview_.rows[r][c])));
  Rows->resizeColumnsToContents();

  // In Role order; a guess of 0, or of a column outside the table, selects the first entry.
  const int guesses[kRoles] = {preview_.id, preview_.easting, preview_.northing, preview_.elevation, preview_.code};
  for (int r = 0; r < kRoles; ++r) {
    QComboBox* box = Column[r];
    // Emptying and filling the box changes its index, which would run Check while later boxes
    // still hold the columns of the old table.
    const QSignalBlocker block(box);
    box->clear();
    // The point number and the code may have no column; a coordinate must
    // have one, and until it is chosen the box says so.
    box->addItem(r == kId || r == kCode ? QStringLiteral("(none)") : QStringLiteral("(choose a column)"), 0);
    // The data is one more than the index, leaving 0 for the entry above.
    for (size_t c = 0; c < preview_.columns; ++c) box->addItem(ColumnCaption(preview_, c), static_cast<int>(c + 1));
    Select(box, guesses[r]);
  }
  Check();
  // After Check, which writes the note itself and would replace the reader's message by its own
  // general one.
  if (!failure.empty()) Note->setText(FromUtf8(failure));
}

// Looks for the first problem in order: unreadable table, missing coordinate, column used twice,
// filter without a code column. The loops stop once problem is set, so the note names one at a
// time and OK is enabled only when none is left.
void TableDialog::Check() {
  QString problem;
  if (!previewed_) problem = QStringLiteral("The table cannot be read with this delimiter.");
  for (int r = kEasting; r <= kElevation && problem.isEmpty(); ++r) {
    if (ColumnOf(static_cast<Role>(r)) == 0)
      problem = QStringLiteral("Choose the column of the %1.").arg(QString::fromUtf8(kRoleWords[r]));
  }
  for (int a = 0; a < kRoles && problem.isEmpty(); ++a) {
    for (int b = a + 1; b < kRoles && problem.isEmpty(); ++b) {
      const int column = ColumnOf(static_cast<Role>(a));
      // The test for above 0 lets the point number and the code both be "(none)"; with column 2
      // for easting and code, the note names column 2 and both roles.
      if (column > 0 && column == ColumnOf(static_cast<Role>(b)))
        problem = QStringLiteral("Column %1 is chosen for both the %2 and the %3.")
                      .arg(column)
                      .arg(QString::fromUtf8(kRoleWords[a]), QString::fromUtf8(kRoleWords[b]));
    }
  }
  // Judged by the parsed lists, not the raw text, so a lone comma does not demand a code column.
  const bool codesGiven = !CodeList(KeepCodes->text()).empty() || !CodeList(DropCodes->text()).empty();
  if (problem.isEmpty() && codesGiven && ColumnOf(kCode) == 0)
    problem = QStringLiteral("Choose the column of the code to keep or leave out points by their codes.");
  ShowCodesFound();
  Note->setText(problem);
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

std::string TableDialog::CodesFoundText() const {
  const int column = ColumnOf(kCode);
  if (column <= 0) return {};
  // Counted as the reader counts them for the build's report.
  CodeTally tally;
  // A row too short for the column counts as an empty code: with column 5, a row of four cells
  // adds an empty string.
  for (const std::vector<std::string>& row : codeRows_.rows)
    tally.Add(static_cast<size_t>(column) <= row.size() ? row[static_cast<size_t>(column) - 1] : std::string());
  return tally.Text(kCodesShown);
}

void TableDialog::ShowCodesFound() {
  const std::string found = CodesFoundText();
  if (ColumnOf(kCode) == 0) {
    CodesFound->setText(QStringLiteral("Choose the column of the code to keep or leave out points by their codes."));
  } else {
    // Reaching kCodeRows means the table may hold more rows, so the text says how far the count
    // went.
    const QString where = codeRows_.rows.size() >= kCodeRows ? QStringLiteral(" in the first %1 rows").arg(kCodeRows)
                                                             : QString();
    CodesFound->setText(QStringLiteral("Codes found%1: %2. A code is the first word of the code column (TREE OAK "
                                       "18 is TREE); * and ? are wildcards, case does not matter.")
                            .arg(where, FromUtf8(found)));
  }
}

// A box without a current entry gives an invalid QVariant, whose toInt is 0, the value for no
// column.
int TableDialog::ColumnOf(Role role) const { return Column[role]->currentData().toInt(); }

void TableDialog::ChooseColumn(Role role, int column) { Select(Column[role], column); }

PointTableOptions TableDialog::Options() const {
  PointTableOptions options;
  options.delimiter = preview_.delimiter;
  // 0 leaves the mark to the reader: the box then shows a point that neither the user chose nor
  // the rows confirmed.
  options.decimalMark =
      decimalChanged_ || preview_.decimalMark ? static_cast<char>(DecimalMark->currentData().toInt()) : 0;
  std::optional<ColumnRef>* roleSlots[kRoles] = {&options.id, &options.easting, &options.northing, &options.elevation,
                                             &options.code};
  for (int r = 0; r < kRoles; ++r) {
    if (const int column = ColumnOf(static_cast<Role>(r)); column > 0) *roleSlots[r] = ColumnRef{column, {}};
  }
  // Without a code column the filters are left empty, as there would be nothing to match them
  // against.
  if (options.code) {
    options.keepCodes = CodeList(KeepCodes->text());
    options.skipCodes = CodeList(DropCodes->text());
  }
  // "(none)" for the point number: numbered in table order, even where a
  // column's header would name it the point number.
  options.numberRows = !options.id;
  return options;
}

}  // namespace dtm
