#pragma once
// Shared pieces of the database tests: coordinate files written from point
// lists, records decoded from file bytes, a snapshot of the figures that a
// failed command must leave alone, and a fixture with a fresh folder, a
// state whose two files are chosen and a scripted platform.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "LiteralOrder.h"
#include "interactive/Outcome.h"
#include "database/PointDatabase.h"
#include "database/PointRecord.h"
#include "base/Failure.h"
#include "interactive/ProgramState.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

namespace dtm::testing {

// "Id,X,Y,Z" per line with CR LF, every double written so that it reads
// back exactly, then the terminating 0,0,0,0 group.

// The whole records of a database file's bytes, from record 1.
std::vector<PointRecord> RecordsOf(const std::string& bytes);

// The names of the files in a folder.
std::set<std::string> FileNames(const TempDir& dir);

// Everything a failed build or opening must leave as it was.
struct Figures {
  double Xmin, Xmax, Ymin, Ymax, Zmin, Zmax, Dx, Dy;
  int32_t Nr, Nc, NodeCount, CellCount, PointCount;
  bool DbLoaded;
  const PointDatabase* Database;
  bool operator==(const Figures&) const = default;
};
Figures FiguresOf(const ProgramState& state);
void PrintTo(const Figures& f, std::ostream* os);

class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest();
  ~DatabaseTest() override;

  // Writes the coordinate file and builds with the scripted answers.
  Outcome Build(const std::string& coordinates, std::vector<std::string> answers);
  Outcome Build(const std::vector<LiteralPoint>& points, const std::string& answer) {
    return Build(CoordinateText(points), {answer});
  }
  // "Open existing DB" on `path` (DbPath set, DbChosen raised).
  Outcome Open(const std::string& path);
  // A fresh platform for the next command, so its record starts empty.
  void ResetPlatform() { platform = ScriptedPlatform{}; }

  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
};

}  // namespace dtm::testing
