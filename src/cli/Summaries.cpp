// The summaries the commands print: the database's figures, and what a
// grid run or a quality map wrote.
#include "cli/Summaries.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "cli/CliCommon.h"
#include "cli/FileChecks.h"
#include "database/GridSizeGuard.h"
#include "grid/NeighbourGathering.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"

namespace dtm {

void FigureLine(std::ostream& out, const std::string& name, const std::string& value) {
  constexpr size_t kNameWidth = 15;
  std::string line = name;
  if (line.size() < kNameWidth) line.append(kNameWidth - line.size(), ' ');
  out << line << value << '\n';
}

// "12.5 %" of a part of a whole, with one decimal, "0 %" for none.
static std::string ShareText(int64_t part, int64_t whole) {
  if (part == 0 || whole == 0) return "0 %";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

static std::string CellSizeText(const ProgramState& s) {
  // The spacing of the grid's nodes, which a build makes the cell size: the
  // header keeps only its whole part, for the window's label. Far from the
  // origin the edges hold the spacing only to some 12 digits (10.9658888889
  // comes back as 10.9658888888852), so it is shown to 12.
  auto shown = [](double spacing) {
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", spacing);
    return ShownFigure(std::strtod(text, nullptr));
  };
  const std::string across = shown((s.Xmax - s.Xmin) / (s.Nc - 1)), down = shown((s.Ymax - s.Ymin) / (s.Nr - 1));
  return across == down ? across : across + " by" + down;
}

void PrintDatabaseFigures(const CliContext& context, std::ostream& out) {
  const ProgramState& s = context.state;
  FigureLine(out, "grid cell size", CellSizeText(s));
  FigureLine(out, "Xmin", ShownFigure(s.Xmin));
  FigureLine(out, "Xmax", ShownFigure(s.Xmax));
  FigureLine(out, "Ymin", ShownFigure(s.Ymin));
  FigureLine(out, "Ymax", ShownFigure(s.Ymax));
  FigureLine(out, "Zmin", ShownFigure(s.Zmin));
  FigureLine(out, "Zmax", ShownFigure(s.Zmax));
  FigureLine(out, "points", ShownFigure(s.PointCount));
  FigureLine(out, "rows (Nr)", ShownFigure(s.Nr));
  FigureLine(out, "columns (Nc)", ShownFigure(s.Nc));
}

std::ostream& SummaryStream(const CliContext& context, const std::string& dtm) {
  // A DTM sent to standard output must not get the summary mixed into it.
  return !dtm.empty() && IsSameFileAsDescriptor(dtm, context.streams.outFd) ? context.streams.err
                                                                            : context.streams.out;
}

std::string ShownPath(const std::string& path) {
  if (path == "/dev/stdout") return "standard output";
  std::error_code ec;
  auto where = std::filesystem::absolute(path, ec);
  return EscapeControls(ec ? path : where.lexically_normal().string());
}

void PrintQualitySummary(const CliContext& context, const std::string& path, const QualityFigures& figures,
                         bool withCellSize) {
  std::ostream& out = context.streams.out;
  const ProgramState& s = context.state;
  out << "quality map written to " << ShownPath(path) << '\n';
  FigureLine(out, "points", ShownFigure(s.PointCount));
  if (withCellSize) FigureLine(out, "grid cell size", CellSizeText(s));
  FigureLine(out, "grid size", " " + GridSizeText(s.Nr, s.Nc));
  FigureLine(out, "empty blocks", ShownFigure(static_cast<double>(figures.emptyBlocks)) + " nodes (" +
                                      ShareText(figures.emptyBlocks, figures.nodes) + ")");
  out << std::flush;
}

void PrintDtmSummary(const CliContext& context, const std::string& dtm, const GridFigures& figures,
                     bool withCellSize, const std::string& raster, bool rasterNodata) {
  std::ostream& out = SummaryStream(context, dtm);
  const ProgramState& s = context.state;
  auto shown = ShownPath;
  if (!dtm.empty()) out << "DTM written to " << shown(dtm) << '\n';
  if (!raster.empty()) out << "raster written to " << shown(raster) << '\n';
  FigureLine(out, "points", ShownFigure(s.PointCount));
  if (withCellSize) FigureLine(out, "grid cell size", CellSizeText(s));
  FigureLine(out, "grid size", " " + GridSizeText(s.Nr, s.Nc));
  if (figures.nodes > 0) {
    // The texts the file holds for these values: a lower value never has
    // a higher text.
    FigureLine(out, "elevations",
               ShownElevationFigure(figures.lowest) + " to" + ShownElevationFigure(figures.highest));
  }
  const std::string share = ShareText(figures.emptyBlocks, figures.nodes);
  const std::string block = std::to_string(figures.block) + " x " + std::to_string(figures.block);
  if (figures.outsideHull) {
    FigureLine(out, "outside hull", ShownFigure(static_cast<double>(figures.emptyBlocks)) + " nodes (" + share + ")");
  } else {
    if (figures.block != kStandardBlock) FigureLine(out, "search block", " " + block + " cells");
    FigureLine(out, "empty blocks", ShownFigure(static_cast<double>(figures.emptyBlocks)) + " nodes (" + share + ")");
  }
  out << std::flush;
  if (figures.emptyBlocks > 0) {
    // In the DTM text they look like any other value; only this says so.
    std::string where;
    if (!dtm.empty()) where = " took the survey's lowest elevation, " + ShownElevation(s.Zmin) + ", in the DTM text";
    if (!raster.empty())
      where += std::string(where.empty() ? "" : " and") +
               (rasterNodata ? " are nodata in the raster" : " hold the survey's lowest elevation in the raster");
    context.streams.err << "dtmgrid: warning: " << figures.emptyBlocks << " of " << figures.nodes << " nodes ("
                        << share << ")"
                        << (figures.outsideHull ? " lie outside the hull of the points and"
                                                : " had no point in their " + block + " block of cells and")
                        << where
                        << (figures.outsideHull ? "\n" : "; a larger cell size or --block leaves fewer such nodes\n")
                        << std::flush;
  }
}

}  // namespace dtm
