/*
 * Turns a survey request into a reader that yields a point list, and the list into the public
 * survey. A LAS file is tried first, then a table; for neither, CoreReaderFor gives an empty
 * reader and the caller reads a coordinate file. Text options are parsed while the reader is made,
 * so a bad one fails before any points are read. The notes are shared with the reader and filled
 * only when it has run.
 */
#include "library/Readers.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/Failure.h"
#include "base/Numbers.h"
#include "library/Bridge.h"
#include "survey/PointTableSlices.h"
#include "survey/SurveyReader.h"

namespace dtm::library {

namespace {

std::string Lower(std::string text) {
  // Taken as unsigned char because tolower is undefined for negative values, which a plain char
  // above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Any table option given makes the file a table, whatever it looks like.
bool IsTable(const dtmgrid::SurveyRequest& request) {
  return TableOptionsGiven(request.table) || LooksLikePointTable(request.path);
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  // The added comma closes the last item, so no extra step is needed after the loop. Empty items
  // vanish: "GND,, TOP " gives GND and TOP, and an empty text gives an empty list.
  for (char c : text + ",") {
    if (c == ',') {
      const size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
      if (a != std::string::npos) items.push_back(item.substr(a, b - a + 1));
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

// Survey programs name a table's columns by letters: PENZD is point,
// easting, northing, elevation, code; NEZ has the northing first. Anything
// else is the table reader's own list ("id,x,y,z", "x=East,y=North,z=3").
std::string ColumnList(const std::string& text) {
  // At least two characters, all from the survey letters, count as the short form; a single "x" or
  // anything with a comma or "=" goes to the table reader unchanged.
  const bool letters = text.size() >= 2 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
                         return std::string_view("PENZDXpenzdx-").find(static_cast<char>(c)) != std::string_view::npos;
                       });
  if (!letters) return text;
  std::string list;
  // One role for each letter, in column order: "PENZD" becomes "id,x,y,z,code" and "nez" becomes
  // "y,x,z". An X passes a column over here, while x as a role comes from E.
  for (char c : text) {
    const char* role = nullptr;
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'P': role = "id"; break;
      case 'E': role = "x"; break;
      case 'N': role = "y"; break;
      case 'Z': role = "z"; break;
      case 'D': role = "code"; break;
      default: role = "-"; break;  // X or -: a column passed over
    }
    list += std::string(list.empty() ? "" : ",") + role;
  }
  return list;
}

// Columns, delimiter and decimal mark are set only when given, so the defaults of
// PointTableOptions hold otherwise.
PointTableOptions TableOptionsOf(const dtmgrid::TableOptions& o) {
  PointTableOptions t;
  if (!o.columns.empty()) ParseColumnList(ColumnList(o.columns), t);
  if (!o.delimiter.empty()) t.delimiter = ParseDelimiter(o.delimiter);
  if (o.decimalComma) t.decimalMark = ',';
  t.keepCodes = SplitList(o.codes);
  t.skipCodes = SplitList(o.excludeCodes);
  t.skipBadRows = o.skipBadRows;
  return t;
}

LasOptions LasOptionsOf(const dtmgrid::LasOptions& o) {
  LasOptions las;
  // An empty text or "all" in any case leaves the class list empty.
  if (!o.classes.empty() && Lower(o.classes) != "all") {
    for (const std::string& item : SplitList(o.classes)) {
      std::optional<double> value = ParseDecimal(item);
      // Parsed as a decimal and then held to whole numbers: "2" and "2.0" both give class 2, while
      // "2.5", "-1" and "256" are refused. The null test comes first, since the later ones read
      // the value.
      if (!value || *value != std::floor(*value) || *value < 0 || *value > 255)
        throw Failure("--class takes classification numbers from 0 to 255 (2 is ground) or all, not " + item);
      las.classes.push_back(static_cast<int>(*value));
    }
  }
  const std::string returns = Lower(o.returns);
  if (!returns.empty() && returns != "last" && returns != "all")
    throw Failure("--return takes last or all, not " + o.returns);
  // An empty text and "all" both come out as false here; other words were refused above.
  las.lastReturnOnly = returns == "last";
  return las;
}

bool TableOptionsGiven(const dtmgrid::TableOptions& o) {
  return o.table || !o.columns.empty() || !o.delimiter.empty() || o.decimalComma || !o.codes.empty() ||
         !o.excludeCodes.empty() || o.skipBadRows;
}

// Copies rather than moves, because the list goes on to the caller after its notes are taken.
void TakeNotes(const PointList& list, SurveyNotes& notes) {
  notes.kind = list.kind;
  notes.crsWkt = list.crsWkt;
  notes.report = list.report;
  notes.warnings = list.warnings;
  notes.skippedByFilter = list.skippedByFilter;
  notes.skippedRows = list.skippedRows;
}

PointReader CoreReaderFor(const dtmgrid::SurveyRequest& request, std::shared_ptr<SurveyNotes> notes) {
  const std::string path = request.path;
  PointReader read;
  // The LAS test comes before the table test, so table options given with a LAS file do not turn
  // it into a table.
  if (IsLasFile(path)) {
    LasOptions las = LasOptionsOf(request.las);
    las.keepIdentities = request.keepIdentities;
    // Path and options are captured by value, so the reader may outlive the request.
    read = [path, las](dtmgrid::Progress& progress) { return ReadLas(path, las, progress); };
  } else if (IsTable(request)) {
    PointTableOptions table = TableOptionsOf(request.table);
    table.keepIdentities = request.keepIdentities;
    read = [path, table](dtmgrid::Progress& progress) { return ReadPointTableOnAllCores(path, table, progress); };
  } else {
    return {};
  }
  // Wraps either reader in the same way: read, pass the warnings to the progress, then fill the
  // notes. If the read throws, the notes keep what they held.
  return [read = std::move(read), notes](dtmgrid::Progress& progress) {
    PointList list = read(progress);
    for (const std::string& warning : list.warnings) progress.Warning(warning);
    TakeNotes(list, *notes);
    return list;
  };
}

BuildOptions::PointPieces CorePiecesFor(const dtmgrid::SurveyRequest& request, std::shared_ptr<SurveyNotes> notes) {
  BuildOptions::PointPieces pieces;
  // For anything but a LAS file the pieces go back as constructed, with no read function set.
  if (!IsLasFile(request.path)) return pieces;
  const std::string path = request.path;
  const LasOptions las = LasOptionsOf(request.las);
  pieces.points = LasRecordCount(path);
  pieces.size = LasReadingSize(path, las);
  pieces.read = [path, las, notes](ProgressGate& progress, uint64_t pieceBytes, const PointBatch& use) {
    // The budget comes in bytes and the LAS reader counts points, so it is divided by the size of
    // one record, rounding down. The notes are filled once, after the last piece has been used.
    TakeNotes(ReadLasInPieces(path, las, progress, pieceBytes / sizeof(PointRecord), use), *notes);
  };
  return pieces;
}

PointReader MemoryReader(const std::vector<dtmgrid::Point>& points, std::shared_ptr<SurveyNotes> notes) {
  // The points are captured by reference, not copied, so the vector must stay alive and unchanged
  // until the reader has run. The notes are held by shared ownership.
  return [&points, notes](dtmgrid::Progress&) {
    PointList list;
    list.kind = "points in memory";
    list.points.reserve(points.size());
    for (const dtmgrid::Point& p : points) list.points.push_back(EngineRecord(p));
    TakeNotes(list, *notes);
    return list;
  };
}

dtmgrid::Survey PublicSurvey(PointList&& list) {
  dtmgrid::Survey survey;
  survey.points.reserve(list.points.size());
  for (const PointRecord& r : list.points) survey.points.push_back(PublicPoint(r));
  survey.kind = std::move(list.kind);
  survey.crsWkt = std::move(list.crsWkt);
  survey.report = std::move(list.report);
  survey.warnings = std::move(list.warnings);
  survey.skippedByFilter = list.skippedByFilter;
  survey.skippedRows = list.skippedRows;
  // Without identities in the list, names, codes and classes stay empty, so a caller cannot count
  // on one entry for each point.
  if (list.identities) {
    survey.names = std::move(list.identities->names);
    survey.codes = std::move(list.identities->codes);
    survey.classes = std::move(list.identities->classes);
  }
  return survey;
}

}  // namespace dtm::library

namespace dtmgrid {

Survey ReadSurvey(const SurveyRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    auto notes = std::make_shared<dtm::library::SurveyNotes>();
    dtm::PointReader reader = dtm::library::CoreReaderFor(request, notes);
    dtm::PointList list;
    if (reader) {
      list = reader(progress);
    } else {
      // This path does not go through CoreReaderFor's wrapper, so the kind is set by hand.
      // PublicSurvey takes its remarks from the list itself, not from the notes.
      list.points = std::move(dtm::ReadSurveyFile(request.path, progress)).ToVector();
      list.kind = "coordinate file";
    }
    return dtm::library::PublicSurvey(std::move(list));
  });
}

}  // namespace dtmgrid
