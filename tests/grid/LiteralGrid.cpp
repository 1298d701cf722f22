/*
 * Works out the DTM text of a database the slow, direct way, for tests to hold other results
 * against. The file is first read into memory; then, for each node, the cells of its block are
 * listed, their points gathered, measured and ranked, and one elevation per exponent is formed and
 * appended as text. No state is kept between calls, so a test can also check a single step alone.
 */
#include "LiteralGrid.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "database/RecordFile.h"
#include "methods/idw/DistanceRanking.h"
#include "base/Power.h"

namespace dtm::testing {

// The header records reuse the point fields: in record 1 Id carries the point count, X, Y and Z
// the minima, Cell the rows and Placed the columns; record 2 adds the maxima.
LiteralDatabase ReadLiteralDatabase(const std::string& path) {
  RecordFile file = RecordFile::Open(path, RecordFile::Mode::ReadOnly);
  PointRecord first, second;
  if (!file.ReadRecord(1, first) || !file.ReadRecord(2, second))
    throw std::runtime_error(path + " has no header records");
  LiteralDatabase db;
  db.PointCount = first.Id;
  db.Xmin = first.X;
  db.Ymin = first.Y;
  db.Zmin = first.Z;
  db.Nr = first.Cell;
  db.Nc = first.Placed;
  db.Xmax = second.X;
  db.Ymax = second.Y;
  db.Zmax = second.Z;
  // The counter is 64 bits wide because PointCount + 2 would overflow int32_t for counts near its
  // limit.
  for (int64_t n = 3; n <= int64_t{db.PointCount} + 2; ++n) {
    PointRecord record;
    if (!file.ReadRecord(n, record)) throw std::runtime_error(path + " ends before record " + std::to_string(n));
    db.body.push_back(record);
  }
  return db;
}

// Cells are numbered from 1, row by row, with nc - 1 to a row. For node (3, 3) of a 5 x 6 grid,
// offsets -2, -2 give cell 1 at position 1, and offsets 1, 1 give R = 4, C = 4 and cell 4 + 5 * 3
// = 19 at position 16.
std::array<int32_t, 16> LiteralCandidateCells(int32_t row, int32_t column, int32_t nr, int32_t nc) {
  std::array<int32_t, 16> cells{};
  for (int r = -2; r <= 1; ++r) {
    for (int c = -2; c <= 1; ++c) {
      int k = 4 * (r + 2) + (c + 2) + 1;
      int64_t R = int64_t{row} + r, C = int64_t{column} + c;
      if (1 <= C && C <= int64_t{nc} - 1 && 1 <= R && R <= int64_t{nr} - 1) {
        cells[static_cast<size_t>(k - 1)] = static_cast<int32_t>(C + (int64_t{nc} - 1) * (R - 1));
      } else {
        cells[static_cast<size_t>(k - 1)] = 0;
      }
    }
  }
  return cells;
}

std::vector<int32_t> LiteralBlockCells(int32_t row, int32_t column, int32_t nr, int32_t nc, int32_t block) {
  std::vector<int32_t> cells;
  // Division truncates toward zero, so a block of 6 gives offsets -3 to 2, and an odd 5 gives -2
  // to 1, the same as 4.
  for (int r = -block / 2; r <= block / 2 - 1; ++r) {
    for (int c = -block / 2; c <= block / 2 - 1; ++c) {
      int64_t R = int64_t{row} + r, C = int64_t{column} + c;
      bool inside = 1 <= C && C <= int64_t{nc} - 1 && 1 <= R && R <= int64_t{nr} - 1;
      cells.push_back(inside ? static_cast<int32_t>(C + (int64_t{nc} - 1) * (R - 1)) : 0);
    }
  }
  return cells;
}

std::vector<Neighbour> LiteralGather(const LiteralDatabase& db, int32_t row, int32_t column, int32_t block) {
  const std::vector<int32_t> cells = LiteralBlockCells(row, column, db.Nr, db.Nc, block);
  std::vector<Neighbour> list;
  for (int32_t cell : cells) {
    // A record may itself carry cell 0, and scanning for it would take that record as a neighbour.
    if (cell == 0) continue;
    bool mark = false;
    for (int64_t n = 3; n <= int64_t{db.PointCount} + 2; ++n) {
      const PointRecord& record = db.body[static_cast<size_t>(n - 3)];
      if (record.Cell == cell) {
        list.push_back({record.X, record.Y, record.Z, record.Id, 0.0});
        mark = true;
      } else if (mark) {
        break;
      }
    }
  }
  return list;
}

std::vector<Neighbour> LiteralRankedNeighbours(const LiteralDatabase& db, int32_t row, int32_t column,
                                               int32_t block) {
  // The spacing divides by the number of intervals, so the grid needs at least two rows and two
  // columns.
  const double dx = (db.Xmax - db.Xmin) / (db.Nc - 1);
  const double dy = (db.Ymax - db.Ymin) / (db.Nr - 1);
  std::vector<Neighbour> list = LiteralGather(db, row, column, block);
  double nodeX = (column - 1) * dx + db.Xmin;
  // Row 1 lies on Ymax and rows run downward: with Ymax 1500, Ymin 1000 and 501 rows, dy is 1 and
  // row 501 falls on 1000.
  double nodeY = db.Ymax - (row - 1) * dy;
  for (Neighbour& n : list) {
    double ex = n.X - nodeX, ey = n.Y - nodeY;
    n.Distance = std::sqrt(GeneralPower(ex, 2.0) + GeneralPower(ey, 2.0));
  }
  // Ranking has to follow the measuring, as LiteralEstimate takes the front of the list as nearest
  // and the back as farthest.
  RankNeighboursLiteral(list);
  return list;
}

double LiteralEstimate(const std::vector<Neighbour>& ranked, double exponent, double zmin) {
  if (ranked.empty()) return zmin;
  const double p = exponent;
  if (p > 0) {
    double onNodeSum = 0;
    int onNode = 0;
    for (const Neighbour& n : ranked) {
      if (n.Distance == 0) {
        onNodeSum += n.Z;
        ++onNode;
      }
    }
    if (onNode > 0) return onNodeSum / onNode;
  }
  // Z 10 at distance 1 and Z 20 at distance 2 with p = 2 give first = 10 + 5 = 15, second = 1 +
  // 0.25 = 1.25 and an elevation of 12.
  double first = 0, second = 0;
  bool powersUsable = true;
  for (const Neighbour& n : ranked) {
    if (p < 0 && n.Distance == 0) continue;  // Z / inf and 1 / inf are 0
    double power = GeneralPower(n.Distance, p);
    // A tiny distance can underflow: 1e-200 squared is 0, and dividing by it gives infinity, so
    // the ratio form below takes over.
    if (!std::isfinite(power) || power == 0) powersUsable = false;
    first = first + n.Z / power;
    second = second + 1 / power;
  }
  if (powersUsable && std::isfinite(first) && std::isfinite(second) && second != 0 &&
      std::isfinite(first / second)) {
    return first / second;
  }
  // With this reference the ratio powers stay at or below 1 and the reference point itself weighs
  // 1, so the weights neither overflow nor sum to 0.
  double ref = p > 0 ? ranked.front().Distance : ranked.back().Distance;
  if (ref == 0) {
    double sum = 0;
    for (const Neighbour& n : ranked) sum = sum + n.Z;
    return sum / static_cast<double>(ranked.size());
  }
  first = 0;
  second = 0;
  for (const Neighbour& n : ranked) {
    double weight = GeneralPower(ref / n.Distance, p);
    first = first + n.Z * weight;
    second = second + weight;
  }
  return first / second;
}

namespace {

// The magnitude rounded to 15 significant digits: d.dddddddddddddd x 10^e.
std::string Digits15(double magnitude, int& exponent) {
  // 1234.5 prints as 1.23450000000000e+03, giving the digits 123450000000000 and exponent 3. The
  // fixed positions hold only for a value without a sign, which is why callers pass fabs.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14e", magnitude);
  std::string digits(1, buffer[0]);
  digits.append(buffer + 2, 14);
  exponent = std::atoi(buffer + 17);  // after "d.dddddddddddddde"
  return digits;
}

// Adds one to a string of digits, carrying through nines: 1299 becomes 1300 and 999 becomes 1000.
// An empty string becomes 1, which LiteralElevationText relies on for values such as 0.007.
std::string IncrementDecimal(std::string digits) {
  int i = static_cast<int>(digits.size()) - 1;
  while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
  if (i < 0) return "1" + digits;
  ++digits[static_cast<size_t>(i)];
  return digits;
}

}  // namespace

std::string LiteralNumberText(int32_t value) {
  // Widened first, because -2147483648 can't be negated in 32 bits.
  int64_t wide = value;
  // Appended, not "-" + text: GCC 12 at -O3 warns falsely (-Wrestrict) there.
  std::string text(1, wide < 0 ? '-' : ' ');
  return text.append(std::to_string(wide < 0 ? -wide : wide));
}

std::string LiteralNumberText(double value) {
  if (value == 0) return " 0";
  std::string sign = value < 0 ? "-" : " ";
  int e = 0;
  std::string d = Digits15(std::fabs(value), e);
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  // Plain form covers 0.0001 up to 15 whole digits: 0.05 has d = 5 and e = -2 and gives .05, while
  // 1500 has d = 15 and is padded to four digits. Beyond that, 1E+15 and 1.5E-07.
  if (e >= -4 && e < 15) {
    if (e < 0) return sign + "." + std::string(static_cast<size_t>(-e - 1), '0') + d;
    size_t whole = static_cast<size_t>(e + 1);
    std::string text = d.substr(0, std::min(whole, d.size()));
    while (text.size() < whole) text += '0';
    if (d.size() > whole) text.append(1, '.').append(d, whole);
    return sign + text;
  }
  std::string power = std::to_string(std::abs(e));
  if (power.size() < 2) power.insert(0, 1, '0');
  std::string mantissa = d.substr(0, 1);
  if (d.size() > 1) mantissa.append(1, '.').append(d, 1);
  return sign + mantissa + "E" + (e < 0 ? "-" : "+") + power;
}

// For 123.456, e is 2 and keep is 5, so 12345 is taken, the next digit 6 rounds it to 12346, and
// the text is 123.46. Trailing zeros go but the point stays: 12 gives "12.".
std::string LiteralElevationText(double value) {
  if (value == 0) return ".";
  int e = 0;
  std::string d = Digits15(std::fabs(value), e);
  // The whole number of hundredths: every digit of weight 10^-2 or more,
  // then the next digit rounds, halves away from zero.
  int keep = e + 3;
  std::string hundredths;
  for (int i = 0; i < keep; ++i) hundredths += i < 15 ? d[static_cast<size_t>(i)] : '0';
  if (keep >= 0 && keep < 15 && d[static_cast<size_t>(keep)] >= '5') hundredths = IncrementDecimal(hundredths);
  // Tested after rounding, so -0.004 gives a bare point without its sign.
  if (hundredths.find_first_not_of('0') == std::string::npos) return ".";
  while (hundredths.size() < 3) hundredths = "0" + hundredths;
  std::string whole = hundredths.substr(0, hundredths.size() - 2);
  std::string fraction = hundredths.substr(hundredths.size() - 2);
  // When the whole part is all zeros the search returns npos and erase clears it, so 0.5 gives .5
  // with no leading zero.
  whole.erase(0, whole.find_first_not_of('0'));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return (value < 0 ? "-" : "") + whole + "." + fraction;
}

std::string LiteralDtmHeader(int32_t nr, int32_t nc, double xmin, double ymax, double dx, double dy) {
  return LiteralNumberText(nr) + " " + "," + LiteralNumberText(nc) + " " + "," + LiteralNumberText(xmin) + " " +
         "," + LiteralNumberText(ymax) + " " + "," + LiteralNumberText(dx) + " " + "," + LiteralNumberText(dy) +
         " " + "\r\n";
}

std::vector<std::string> LiteralDtmTexts(const LiteralDatabase& db, const std::vector<int16_t>& exponents) {
  return LiteralDtmTexts(db, std::vector<double>(exponents.begin(), exponents.end()), 4);
}

std::vector<std::string> LiteralDtmTexts(const LiteralDatabase& db, const std::vector<double>& exponents,
                                         int32_t block) {
  const double dx = (db.Xmax - db.Xmin) / (db.Nc - 1);
  const double dy = (db.Ymax - db.Ymin) / (db.Nr - 1);
  const int64_t nodeCount = int64_t{db.Nr} * db.Nc;
  std::vector<std::string> texts(exponents.size(), LiteralDtmHeader(db.Nr, db.Nc, db.Xmin, db.Ymax, dx, dy));
  int64_t nodeNumber = 0;
  // Counts values on the current line and isn't reset at a new row, so lines of ten run on across
  // grid rows.
  int linePosition = 1;
  for (int32_t row = 1; row <= db.Nr; ++row) {
    for (int32_t column = 1; column <= db.Nc; ++column) {
      ++nodeNumber;
      std::vector<Neighbour> list = LiteralRankedNeighbours(db, row, column, block);
      std::string ending;
      // The tenth place is tested before the last node, but either way one line end is written, so
      // 20 nodes end without an empty line.
      if (linePosition == 10) {
        ending = "\r\n";
        linePosition = 1;
      } else if (nodeNumber == nodeCount) {
        ending = "\r\n";
      } else {
        ending = ",";
        ++linePosition;
      }
      for (size_t i = 0; i < exponents.size(); ++i)
        texts[i] += LiteralElevationText(LiteralEstimate(list, exponents[i], db.Zmin)) + ending;
    }
  }
  return texts;
}

std::string LiteralDtmText(const LiteralDatabase& db, int16_t exponent) {
  // Two arguments select the int16_t overload, and with it the block of 4.
  return LiteralDtmTexts(db, {exponent}).front();
}

}  // namespace dtm::testing
