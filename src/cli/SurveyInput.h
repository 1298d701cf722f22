#pragma once
// The survey inputs of build and dtm: a coordinate file, a point table
// (CSV and its kin), a LAS point cloud or a GIS vector layer, told apart
// by their bytes and their options, and the report of what was read.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "database/DatabaseBuilder.h"
#include "database/Duplicates.h"
#include "survey/LasReader.h"
#include "survey/PointSource.h"
#include "survey/PointTable.h"
#include "gis/VectorPoints.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace dtm {

class PointDatabase;

struct SurveyInputOptions {
  bool table = false;  // --table
  std::string columns, delimiter, codes, excludeCodes;
  bool decimalComma = false, skipBadRows = false;
  std::string classes;      // --class 2,8 | all
  std::string returns;      // --return last | all
  VectorOptions vector;     // --layer --where --z-field --vertices
  // Keep who each point is in its file (PointList::identities), for a
  // residuals file; a coordinate file is then read by a reader too.
  bool keepIdentities = false;
  // The survey's coordinate system as --crs gave it (WKT; empty: the
  // input's own, if any), and the projected system --to-crs turns the
  // points into (WKT; empty: none). A survey in a geographic system is
  // refused unless it is turned.
  std::string crsWkt, toCrsWkt;
};

// The input argument's help, and the footer that says how inputs are told
// apart.
inline constexpr const char* kSurveyInputHelp =
    "Survey to read (- for standard input): a coordinate file (number, easting, northing, elevation per point, "
    "ended by 0,0,0,0), a point table with a header (CSV, semicolons, tabs), a LAS point cloud, or a GIS "
    "vector layer (GeoPackage, Shapefile, GeoJSON, DXF, KML)";
inline constexpr const char* kSurveyInputFooter =
    "The input's kind is told by its bytes: LAS files by their signature, vector layers by GDAL (and their\n"
    "extension), a point table by a first line that is a header (or --table, --columns); anything else is a\n"
    "coordinate file. Standard input is read as a coordinate file, or as a table with --table or --columns.";

// The options above on a command that reads a survey: those of tables
// and LAS files, then, apart as they need GDAL, those of vector layers.
void AddSurveyInputOptions(CLI::App& app, SurveyInputOptions& options);
void AddVectorLayerOptions(CLI::App& app, SurveyInputOptions& options);
// --to-crs CRS into `text`.
void AddToCrsOption(CLI::App& app, std::string& text);
// The survey's systems from the texts of --crs and --to-crs (either may be
// empty), as WKT into `options`; throws Failure for a text GDAL cannot read
// and for a --to-crs that is no projected system.
void SetSurveyCrs(SurveyInputOptions& options, const std::string& crs, const std::string& toCrs);

// What was read, for the summary.
struct SurveyReport {
  std::string kind = "coordinate file";
  std::vector<std::string> lines;  // the reader's own report
  std::string crsWkt;              // the input's coordinate system, if it has one
  int64_t skippedByFilter = 0, skippedRows = 0;
};

// The reader for the survey at `path` (already mapped from "-"), or an
// empty one for a coordinate file, which the builder reads itself (unless
// the identities are to be kept or the points reprojected: the same
// points, read the same way); the reader fills `report` as it reads, and
// reprojects the points (--to-crs) or refuses a survey in a geographic
// system before it hands them to the builder, so nothing is written then.
// Throws Failure when the options do not fit the kind of input (--class
// for a table, ...), and for a --crs that is geographic without --to-crs.

PointReader SurveyReaderFor(const std::string& path, const SurveyInputOptions& options,
                            std::shared_ptr<SurveyReport> report);

// The survey at `path` read a piece at a time, for a build within a memory
// budget (BuildOptions::readPieces), filling `report` as SurveyReaderFor's
// reader does: a LAS point cloud's; none (no `read`) for other kinds.
BuildOptions::PointPieces SurveyPiecesFor(const std::string& path, const SurveyInputOptions& options,
                                          std::shared_ptr<SurveyReport> report);

// A memory budget given (--memory) for a survey whose reader holds its
// points whole, a point table or a GIS vector layer, is refused: such a
// survey would be read whole whatever the budget. Throws Failure naming the
// reader and the ways out.
void RefuseMemoryBudget(const std::string& path, const SurveyInputOptions& options);

// "input ...", "points read ...", what was skipped, and the duplicates of
// the database just built.
void PrintSurveyReport(std::ostream& out, const SurveyReport& report, const PointDatabase& database);
// The same with the duplicates already found (a database built in bands
// finds them bucket by bucket).
void PrintSurveyReport(std::ostream& out, const SurveyReport& report, const Duplicates& duplicates);

// The path a command opens for `path`: standard input for "-".
std::string InputPath(const std::string& path);
// Standard output for "-".
std::string OutputPath(const std::string& path);

}  // namespace dtm
