#pragma once
// Fitting a grid to a survey: the extent of its points, the proposed cell
// size, the grid of the chosen size and the header that records it. The
// build in memory and the build in bands share every step, so both give
// the same figures and the same database.
#include <cstdint>
#include <string>

#include "database/PointDatabase.h"
#include "database/RecordBlock.h"

namespace dtm {

struct BuildOptions;

// What the grid is fitted to: the number of points and their extent.
struct SurveyFigures {
  std::string path;  // the coordinate file, for messages
  uint64_t count = 0;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
};

struct Survey : SurveyFigures {
  RecordBlock body;  // input order
};

// The count and extent of s.body, widened point by point in file order.
void MeasureExtent(Survey& s);

// The proposed cell size: the spacing of a grid with about as many cells
// as points over the points' extent; 0 when the survey is too long and
// narrow for one and `answerGiven` (the given size decides then). Throws
// Failure for a survey that cannot make a grid.
double ProposeCellSize(const SurveyFigures& s, bool answerGiven);

// The cell size the options choose, given the proposal: the proposal
// itself, a size checked already, an answer given or the one asked for
// (BuildOptions). Throws Failure for an answer that is no positive number.
double ChooseCellSize(double proposed, const BuildOptions& options);

// The grid of a survey at one cell size.
struct FittedGrid {
  double Xmin, Xmax, Ymin, Ymax;
  int32_t Nr, Nc, NodeCount, CellCount;
  double Dx, Dy;
};

// Throws Failure naming the cell size when the grid would be too large.
FittedGrid FitGrid(const SurveyFigures& s, double size);

// The cell size goes into header record 2 as a 32-bit whole number:
// throws Failure when it does not fit.
void CheckCellSizeFits(double cellSize);

DatabaseHeader HeaderOf(const SurveyFigures& s, const FittedGrid& grid, double cellSize);

}  // namespace dtm
