#pragma once
// A deliberately literal grid run, kept as the reference that the fast
// engine is checked against: the database file read record by record, every
// candidate cell found by scanning the whole body, the exchange sort step by
// step, the weighted sums term by term and the DTM text built as strings.
// It is slow on purpose; only its output has to be the engine's.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "database/PointRecord.h"
#include "interactive/ProgramState.h"

namespace dtm::testing {

// A database file as the grid run sees it: the figures of its two header
// records and the body, records 3 to PointCount + 2.
struct LiteralDatabase {
  int32_t PointCount = 0;
  double Xmin = 0, Ymin = 0, Zmin = 0, Xmax = 0, Ymax = 0, Zmax = 0;
  int32_t Nr = 0, Nc = 0;
  std::vector<PointRecord> body;
};

// Reads the file one record at a time; throws on a short or unreadable file.
LiteralDatabase ReadLiteralDatabase(const std::string& path);

// Positions 1..16 (here 0..15): row offsets -2..+1 outer, column offsets
// -2..+1 inner; 0 where the cell lies outside the grid.
std::array<int32_t, 16> LiteralCandidateCells(int32_t row, int32_t column, int32_t nr, int32_t nc);

// The cells of the block of `block` cells on a side around node (row,
// column): row offsets -block/2 .. block/2 - 1 outer, column offsets the
// same inner, 0 where the cell is outside the grid. For 4, the candidates.
std::vector<int32_t> LiteralBlockCells(int32_t row, int32_t column, int32_t nr, int32_t nc, int32_t block);

// For every non-zero cell of the block, in position order, a scan of the
// body from its first record: a record of the cell is appended and marks the
// cell, the first record of another cell after a mark ends the scan.
std::vector<Neighbour> LiteralGather(const LiteralDatabase& db, int32_t row, int32_t column, int32_t block = 4);

// The points of node (row, column) gathered, measured (squares with the
// general power function) and ranked by the exchange sort.
std::vector<Neighbour> LiteralRankedNeighbours(const LiteralDatabase& db, int32_t row, int32_t column,
                                               int32_t block = 4);

// The weighted elevation, including the rules for points on the node and
// for powers that overflow: Zmin for no points; with an exponent above 0 and
// points on the node, their mean; the literal sums when every power is a
// finite non-zero number and the sums and their quotient are finite;
// otherwise the weights (dRef / d)^p, dRef the nearest distance for p > 0 and
// the farthest for p < 0, and the plain mean when that farthest one is 0.
double LiteralEstimate(const std::vector<Neighbour>& ranked, double exponent, double zmin);

// The number forms of the DTM file, built digit by digit from the value
// rounded to 15 significant digits.
std::string LiteralNumberText(int32_t value);
std::string LiteralNumberText(double value);
std::string LiteralElevationText(double value);

std::string LiteralDtmHeader(int32_t nr, int32_t nc, double xmin, double ymax, double dx, double dy);

// The whole DTM text of a grid run over `db`, one text per exponent (the
// gathering and ranking are shared, as they do not depend on it).
std::vector<std::string> LiteralDtmTexts(const LiteralDatabase& db, const std::vector<int16_t>& exponents);
// The same with any exponents and search block.
std::vector<std::string> LiteralDtmTexts(const LiteralDatabase& db, const std::vector<double>& exponents,
                                         int32_t block);
std::string LiteralDtmText(const LiteralDatabase& db, int16_t exponent);

}  // namespace dtm::testing
