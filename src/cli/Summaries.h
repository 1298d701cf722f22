#pragma once
// The summaries the commands print, lined up in two columns.
#include <iosfwd>
#include <string>

namespace dtm {

struct CliContext;
struct GridFigures;
struct QualityFigures;

// A line of a summary's two columns: the name, then the value from the
// 16th column on ("grid cell size  12.5", "Xmin            0"); a value
// keeps the sign position of a number (ShownFigure) or starts with a blank.
void FigureLine(std::ostream& out, const std::string& name, const std::string& value);

// "grid cell size  12.5" and the other figures of the main window, plus the
// number of points, rows and columns.
void PrintDatabaseFigures(const CliContext& context, std::ostream& out);
// Where the summary of a run that writes `dtm` goes: standard error when
// the DTM goes to standard output, else standard output.
std::ostream& SummaryStream(const CliContext& context, const std::string& dtm);
// A written file as a summary names it: its absolute path, or "standard
// output".
std::string ShownPath(const std::string& path);
// The summary of a run that writes the quality map alone (there is no grid
// run to sum up), lined up as the grid run's summary is.
void PrintQualitySummary(const CliContext& context, const std::string& path, const QualityFigures& figures,
                         bool withCellSize);
// Where the DTM went, the points, the grid size, the range of the written
// values and how many nodes had no point in their block (with a warning on
// standard error when there are any); with `withCellSize` also the cell
// size the grid was built with.
// An empty `dtm` leaves its line out; a `raster` gets a line of its own.
void PrintDtmSummary(const CliContext& context, const std::string& dtm, const GridFigures& figures,
                     bool withCellSize, const std::string& raster = {}, bool rasterNodata = false);

}  // namespace dtm
