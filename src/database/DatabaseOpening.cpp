#include "database/DatabaseOpening.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "database/PointDatabase.h"
#include "database/RecordFile.h"
#include "platform/Platform.h"
#include "platform/Progress.h"
#include "state/Guarded.h"
#include "state/Messages.h"
#include "state/Numbers.h"
#include "state/ProgramState.h"

namespace dtm {

namespace {

void RefreshLabels(const ProgramState& state, Platform& platform, const std::string& cellText) {
  platform.SetLabel(LabelId::Form1Label7, cellText);
  platform.SetLabel(LabelId::Form1Label9_0, NumberText(state.Xmin));
  platform.SetLabel(LabelId::Form1Label9_1, NumberText(state.Xmax));
  platform.SetLabel(LabelId::Form1Label9_2, NumberText(state.Ymin));
  platform.SetLabel(LabelId::Form1Label9_3, NumberText(state.Ymax));
}

// Everything a grid run relies on, checked once here so that a damaged or
// foreign file gets a message that names its problem instead of a crash or
// a wrong grid later.
void CheckHeader(const DatabaseHeader& h, uint64_t fileSize, const std::string& path) {
  auto damaged = [&](const std::string& what) {
    throw Failure("the database " + path + " is damaged: " + what);
  };
  uint64_t needed = (static_cast<uint64_t>(h.PointCount) + 2) * kRecordSize;
  if (fileSize < needed) {
    damaged("its header announces " + std::to_string(h.PointCount) + " points, but the file holds only " +
            std::to_string(fileSize / kRecordSize < 2 ? 0 : fileSize / kRecordSize - 2));
  }
  if (h.Nr < 2 || h.Nc < 2)
    damaged("its grid has " + std::to_string(h.Nr) + " rows and " + std::to_string(h.Nc) +
            " columns; a grid needs at least 2 of each");
  if (static_cast<int64_t>(h.Nr) * h.Nc > INT32_MAX)
    damaged("its grid of " + std::to_string(h.Nr) + " rows and " + std::to_string(h.Nc) +
            " columns has more nodes than 2147483647");
  for (double v : {h.Xmin, h.Xmax, h.Ymin, h.Ymax, h.Zmin, h.Zmax})
    if (!std::isfinite(v)) damaged("its header holds a value that is not a finite number");
  if (!(h.Xmax > h.Xmin) || !(h.Ymax > h.Ymin))
    damaged("its grid edges are not in order (Xmin" + NumberText(h.Xmin) + ", Xmax" +
            NumberText(h.Xmax) + ", Ymin" + NumberText(h.Ymin) + ", Ymax" + NumberText(h.Ymax) + ")");
  if (!std::isfinite((h.Xmax - h.Xmin) / (h.Nc - 1)) || !std::isfinite((h.Ymax - h.Ymin) / (h.Nr - 1)))
    damaged("its grid spacing is not a finite number");
}

}  // namespace

Outcome OpenDatabase(ProgramState& state, Platform& platform) {
  std::string cellText = NumberText(int32_t{0});
  if (!state.Flags.DbChosen()) {
    platform.ShowMessage(text::kFirstEnterFiles);
    RefreshLabels(state, platform, cellText);
    return Outcome::Shown(text::kFirstEnterFiles);
  }
  Outcome outcome;
  try {
    // The file is read and checked whole before anything in ProgramState
    // changes, so a failed opening leaves an open database as it was.
    RecordFile file = RecordFile::Open(state.DbPath, RecordFile::Mode::OpenOrCreate);
    PointRecord first, second;
    if (!file.ReadRecord(1, first) || first.Id <= 0) {
      platform.ShowMessage(text::kDatabaseEmpty);
      outcome = Outcome::Shown(text::kDatabaseEmpty);
    } else {
      if (!file.ReadRecord(2, second)) second = PointRecord{};
      DatabaseHeader header = DatabaseHeader::FromRecords(first, second);
      CheckHeader(header, file.SizeBytes(), state.DbPath);
      int32_t nodeCount = CheckedMul32(header.Nc, header.Nr, "the number of nodes");
      int32_t cellCount = CheckedMul32(header.Nc - 1, header.Nr - 1, "the number of cells");
      std::vector<PointRecord> body;
      ProgressGate progress(platform, "Reading the database", static_cast<uint64_t>(header.PointCount));
      file.ReadRecords(3, header.PointCount, body);
      progress.Finish();
      for (size_t i = 0; i < body.size(); ++i) {
        const PointRecord& r = body[i];
        if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Z))
          throw Failure("the database " + state.DbPath + " is damaged: record " + std::to_string(i + 3) +
                        " holds a coordinate that is not a finite number");
      }
      state.Database.reset();
      state.Database = std::make_shared<PointDatabase>(std::move(file), header, std::move(body));
      state.PointCount = header.PointCount;
      state.Xmin = header.Xmin;
      state.Ymin = header.Ymin;
      state.Zmin = header.Zmin;
      state.Nr = header.Nr;
      state.Nc = header.Nc;
      state.Xmax = header.Xmax;
      state.Ymax = header.Ymax;
      state.Zmax = header.Zmax;
      state.NodeCount = nodeCount;
      state.CellCount = cellCount;
      state.Flags.Raise(ReadyFlags::kDbLoaded);
      cellText = NumberText(header.CellSize);
    }
  } catch (const Cancelled& c) {
    outcome = Outcome::Stopped(c);
  } catch (const Failure& f) {
    outcome = Outcome::Fail(f.what());
  } catch (const std::bad_alloc&) {
    outcome = Outcome::Fail("not enough memory to open the database " + state.DbPath);
  }
  // After a failure the database that was open before is still open; its
  // cell size is what Label7 should go on showing.
  if (!outcome.ok && state.Database) cellText = NumberText(state.Database->Header().CellSize);
  RefreshLabels(state, platform, cellText);
  return outcome;
}

}  // namespace dtm
