/*
 * Prepares the state a database test starts from and turns what a command leaves behind into
 * values that can be compared. The constructor fills in both file paths and raises their flags, so
 * Build and Open can run the real commands on that state with the scripted platform. Files are
 * read back as records or names and the state as Figures, so snapshots taken before and after a
 * command show what it changed.
 */
#include "DatabaseFixtures.h"
#include "interactive/Outcome.h"
#include "interactive/OpenDatabase.h"
#include "interactive/BuildDatabase.h"

#include <cstdio>
#include <filesystem>

#include "database/DatabaseBuilder.h"
#include "database/DatabaseOpening.h"
#include "base/SafeFile.h"

namespace dtm::testing {

std::vector<PointRecord> RecordsOf(const std::string& bytes) {
  std::vector<PointRecord> records;
  // A tail shorter than a record is dropped: one record and 5 more bytes give one record.
  for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize)
    records.push_back(DecodeRecord(reinterpret_cast<const unsigned char*>(bytes.data() + at)));
  return records;
}

std::set<std::string> FileNames(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (!IsRunRecordBesideItsDtm(entry.path())) names.insert(entry.path().filename().string());
  return names;
}

Figures FiguresOf(const ProgramState& s) {
  // Filled by position, so the order must match the fields of Figures. The database goes in as an
  // address, so equality means the same object, not equal contents.
  return {s.Xmin, s.Xmax, s.Ymin, s.Ymax, s.Zmin,      s.Zmax,         s.Dx,       s.Dy,
          s.Nr,   s.Nc,   s.NodeCount, s.CellCount, s.PointCount, s.Flags.DbLoaded(), s.Database.get()};
}

void PrintTo(const Figures& f, std::ostream* os) {
  *os << "{X " << f.Xmin << ".." << f.Xmax << ", Y " << f.Ymin << ".." << f.Ymax << ", Z " << f.Zmin << ".."
      << f.Zmax << ", Dx " << f.Dx << ", Dy " << f.Dy << ", Nr " << f.Nr << ", Nc " << f.Nc << ", nodes "
      << f.NodeCount << ", cells " << f.CellCount << ", points " << f.PointCount << ", DbLoaded "
      << f.DbLoaded << ", database " << f.Database << "}";
}

DatabaseTest::DatabaseTest() {
  state.LoadDefaults();
  state.AsciiPath = dir.File("survey.txt");
  state.DbPath = dir.File("survey.raf");
  state.Flags.Raise(ReadyFlags::kAsciiChosen);
  state.Flags.Raise(ReadyFlags::kDbChosen);
}

// Runs after a failed test too, so that a write fault set in one test is not carried into the
// next.
DatabaseTest::~DatabaseTest() { SetWriteFaultAfterBytes(-1); }

Outcome DatabaseTest::Build(const std::string& coordinates, std::vector<std::string> answers) {
  WriteFile(state.AsciiPath, coordinates);
  // Replaces whatever answers an earlier build in the same test left over.
  platform.answers.assign(answers.begin(), answers.end());
  return BuildDatabase(state, platform);
}

Outcome DatabaseTest::Open(const std::string& path) {
  state.DbPath = path;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  return OpenDatabase(state, platform);
}

}  // namespace dtm::testing
