#pragma once
// The survey readers of the core library (coordinate file, point table, LAS)
// behind one PointReader, as the builder takes them.
#include <memory>
#include <string>
#include <vector>

#include "dtmgrid/Survey.h"
#include "database/DatabaseBuilder.h"
#include "survey/LasReader.h"
#include "survey/PointSource.h"
#include "survey/PointTable.h"

namespace dtm::library {

// "GND, TOP" as {"GND", "TOP"}: items between commas, blanks around them dropped.
std::vector<std::string> SplitList(const std::string& text);
// A table's columns by survey letters (PENZD, NEZ, - or X passes a column
// over), else the reader's own list.
std::string ColumnList(const std::string& text);
PointTableOptions TableOptionsOf(const dtmgrid::TableOptions& options);
// Throws Failure for a class outside 0 .. 255 and a return other than last or all.
LasOptions LasOptionsOf(const dtmgrid::LasOptions& options);
bool TableOptionsGiven(const dtmgrid::TableOptions& options);

// What the reading said, filled as the reader reads.
struct SurveyNotes {
  std::string kind = "coordinate file";
  std::string crsWkt;
  std::vector<std::string> report, warnings;
  int64_t skippedByFilter = 0, skippedRows = 0;
};
void TakeNotes(const PointList& list, SurveyNotes& notes);

// The reader of the survey of `request` (a table, a LAS file), or none for
// a coordinate file, which the builder reads itself (in bands when it must).
PointReader CoreReaderFor(const dtmgrid::SurveyRequest& request, std::shared_ptr<SurveyNotes> notes);
// A LAS file read a piece at a time, for a build within a memory budget.
BuildOptions::PointPieces CorePiecesFor(const dtmgrid::SurveyRequest& request, std::shared_ptr<SurveyNotes> notes);
// The points given in memory as the builder's reader.
PointReader MemoryReader(const std::vector<dtmgrid::Point>& points, std::shared_ptr<SurveyNotes> notes);

dtmgrid::Survey PublicSurvey(PointList&& list);

}  // namespace dtm::library
