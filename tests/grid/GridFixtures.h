#pragma once
// Databases for grid-run tests, written straight to a file or built from a
// coordinate file, loaded into a ProgramState, and grid runs over them.
#include <cstdint>
#include <string>
#include <vector>

#include "database/PointDatabase.h"
#include "interactive/CreateGrid.h"
#include "interactive/ProgramState.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

#include "support/SurveyText.h"

namespace dtm::testing {


// The header of a database over the extent Xmin..Xmax, Ymin..Ymax with
// nr x nc nodes; Zmin and Zmax are set by the writers below unless given.
DatabaseHeader GridHeader(double xmin, double xmax, double ymin, double ymax, int32_t nr, int32_t nc);

// Writes header and body exactly as given (the body need not be in cell
// order; PointCount is taken from the header).
void WriteRawDatabase(const std::string& path, const DatabaseHeader& header, const std::vector<PointRecord>& body);

// Writes a database as the builder would: every point in its cell, the
// body in cell order, PointCount from the points, Zmin and Zmax from their
// elevations unless `keepZRange`.
void WriteGridDatabase(const std::string& path, DatabaseHeader header, const std::vector<SurveyPoint>& points,
                       bool keepZRange = false);

// A coordinate file of the points with its terminating group.

// "Open existing DB" on `path`; throws when it does not succeed.
void OpenInto(ProgramState& state, ScriptedPlatform& platform, const std::string& path);

// Loads the database at `path` as it was written, with the figures an
// opening sets, but without the checks of an opening: for bodies no build
// writes (cells that disagree with their coordinates, records out of cell
// order), on which the gathering must still follow its record-scan rule.
void LoadAsWritten(ProgramState& state, const std::string& path);

// "Create DB from ASCII file" over the points with the given cell size
// answer, into dir/survey.raf; throws when it does not succeed.
void BuildInto(ProgramState& state, ScriptedPlatform& platform, const TempDir& dir,
               const std::vector<SurveyPoint>& points, const std::string& cellAnswer);

// A grid run to `dtmPath` with `exponent`; throws when it fails and gives
// back the file's bytes.
std::string RunGrid(ProgramState& state, Platform& platform, const std::string& dtmPath, int16_t exponent,
                    int threads = 0);

// The values of a DTM text in node order, and its lines without CR LF.
std::vector<std::string> DtmValues(const std::string& text);
std::vector<std::string> DtmLines(const std::string& text);

}  // namespace dtm::testing
