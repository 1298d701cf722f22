#pragma once
// The one program-wide record through which the commands of both windows
// (and of the command line) hand data to one another. Owned by the
// application object and passed by reference; there are no globals.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grid/Neighbour.h"

namespace dtm {

class PointDatabase;  // database/PointDatabase.h

// Twelve 16-bit flags, true when non-zero, raised by storing -1 and never
// lowered once raised.
class ReadyFlags {
 public:
  static constexpr int kDbChosen = 0;
  static constexpr int kDtmChosen = 1;
  static constexpr int kAsciiChosen = 2;
  static constexpr int kDbLoaded = 3;

  void Clear() { flags_.fill(0); }
  void Raise(int index) { flags_.at(static_cast<size_t>(index)) = -1; }
  bool Test(int index) const { return flags_.at(static_cast<size_t>(index)) != 0; }
  int16_t Raw(int index) const { return flags_.at(static_cast<size_t>(index)); }

  bool DbChosen() const { return Test(kDbChosen); }
  bool DtmChosen() const { return Test(kDtmChosen); }
  bool AsciiChosen() const { return Test(kAsciiChosen); }
  bool DbLoaded() const { return Test(kDbLoaded); }

 private:
  std::array<int16_t, 12> flags_{};
};

struct ProgramState {
  ProgramState();
  ~ProgramState();
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  // The load step of the main window: every flag cleared, exponent 2.
  void LoadDefaults();

  // Paths. ScratchPath is the name the last build's scratch copy had: it
  // has none where the file system can keep a file nameless, so it stays
  // empty there, and elsewhere it had a unique name for a moment only.
  std::string AsciiPath, DbPath, ScratchPath, DtmPath;

  ReadyFlags Flags;

  // Grid extent and size, set by building or opening a database.
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
  int32_t Nr = 0, Nc = 0, NodeCount = 0, CellCount = 0, PointCount = 0;
  double Dx = 0, Dy = 0;

  // Layout of the interpolation window, in twips. 32 bits wide, so that
  // screens beyond 32767 twips (22 inches at 1440 twips an inch) fit.
  int32_t ViewMargin = 0, ViewTop = 0, ViewWidth = 0, ViewHeight = 0;
  int32_t SideWidth = 0, SideHeight = 0;

  int16_t WeightExponent = 0;
  // The search block's cells on a side for the windows' grid runs and
  // cross-validation: 4, the grid's own rule, unless the user asks for a
  // larger block (the command line's --block).
  int32_t SearchBlock = 4;

  // The current node of a grid run and the points gathered around it.
  int32_t Row = 0, Column = 0, NodeNumber = 0;
  double NodeX = 0, NodeY = 0;
  std::array<int32_t, 16> CandidateCells{};
  std::vector<Neighbour> NeighbourList;  // entries 0 .. NeighbourCount-1
  int32_t NeighbourCount = 0;

  // The one open point database, or null. It stays open from a build or an
  // opening until the program ends or another database replaces it.
  std::shared_ptr<PointDatabase> Database;
};

}  // namespace dtm
