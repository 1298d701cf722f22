#pragma once
// Random surveys for the tests that check the engine against the literal
// run: points on nodes, on grid lines, on the edges, duplicated, and
// anywhere, over grids of a few cells with map-like or small coordinates.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "support/SurveyText.h"

namespace dtm::testing {

class SurveyMaker {
 public:
  explicit SurveyMaker(unsigned seed) : rng_(seed) {}

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng_); }

  // Elevations mostly to two decimals, so that means land on halves of a
  // hundredth often; some to three; some negative.
  double Elevation() {
    switch (Pick(0, 3)) {
      case 0: return Pick(-5000, 15000) / 1000.0;
      case 1: return Uniform(-20, 400);
      default: return Pick(-2000, 40000) / 100.0;
    }
  }

  // A survey over nx x ny cells of `cell` from (x0, y0): points on nodes, on
  // grid lines, on the edges, duplicated, and anywhere.
  std::vector<SurveyPoint> Points(double x0, double y0, double cell, int nx, int ny) {
    std::vector<SurveyPoint> points;
    auto add = [&](double x, double y) { points.push_back({NextId(), x, y, Elevation()}); };
    // The extent: opposite corners on the edges.
    add(x0, y0);
    add(x0 + nx * cell, y0 + ny * cell);
    int count = Pick(0, 3) == 0 ? Pick(0, 8) : Pick(10, 120);
    for (int i = 0; i < count; ++i) {
      int kind = Pick(0, 9);
      double x = Uniform(x0, x0 + nx * cell), y = Uniform(y0, y0 + ny * cell);
      if (kind <= 2) {  // on a node
        x = x0 + Pick(0, nx) * cell;
        y = y0 + Pick(0, ny) * cell;
      } else if (kind == 3) {  // on a vertical grid line
        x = x0 + Pick(0, nx) * cell;
      } else if (kind == 4) {  // on a horizontal grid line
        y = y0 + Pick(0, ny) * cell;
      } else if (kind == 5 && !points.empty()) {  // a duplicate, same spot
        SurveyPoint twin = points[static_cast<size_t>(Pick(0, static_cast<int>(points.size()) - 1))];
        twin.Id = NextId();
        if (Pick(0, 1) == 0) twin.Z = Elevation();
        points.push_back(twin);
        continue;
      } else if (kind == 6) {  // on the west or north edge
        if (Pick(0, 1) == 0) x = x0; else y = y0 + ny * cell;
      }
      add(x, y);
    }
    std::shuffle(points.begin(), points.end(), rng_);
    return points;
  }

  std::mt19937& Rng() { return rng_; }

 private:
  int32_t NextId() { return ++lastId_ * 7 % 100000 + 1; }
  std::mt19937 rng_;
  int32_t lastId_ = 0;
};

struct SurveyShape {
  double x0, y0, cell;
  int nx, ny;
  std::string cellAnswer;
};

inline SurveyShape RandomShape(SurveyMaker& maker) {
  static const std::vector<std::pair<double, std::string>> cells = {
      {1, "1"}, {2.5, "2.5"}, {10, "10"}, {0.5, "0.5"}, {3, "3"}, {12.5, "12.5"}};
  const auto& [cell, answer] = cells[static_cast<size_t>(maker.Pick(0, static_cast<int>(cells.size()) - 1))];
  SurveyShape s{0, 0, cell, maker.Pick(1, 9), maker.Pick(1, 9), answer};
  switch (maker.Pick(0, 3)) {
    case 0:  // map coordinates
      s.x0 = 480000 + maker.Pick(0, 400) * cell;
      s.y0 = 4210000 + maker.Pick(0, 400) * cell;
      break;
    case 1:  // west and south of the origin
      s.x0 = -maker.Pick(1, 80) * cell;
      s.y0 = -maker.Pick(1, 80) * cell;
      break;
    default:  // across the origin
      s.x0 = maker.Pick(-8, 3) * cell;
      s.y0 = maker.Pick(-8, 3) * cell;
  }
  return s;
}

// A random survey built, as the window's build does, into the database
// survey.raf of a folder of its own, and open in `state`.
struct RandomBuild {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  explicit RandomBuild(SurveyMaker& maker) {
    SurveyShape shape = RandomShape(maker);
    BuildInto(state, platform, dir, maker.Points(shape.x0, shape.y0, shape.cell, shape.nx, shape.ny),
              shape.cellAnswer);
  }
};

}  // namespace dtm::testing
