// merge_check_bench: what proving the parts of a banded run against their
// database costs, apart from the rest of the band jobs and the merge.
//
//   merge_check_bench REPS PART...
//     For each part, the band's own share: finding the records its rows
//     read (BandRecordRange) and hashing them (DigestRecordRanges, on every
//     core), as grid --rows A:B --part does before its run. Then the
//     merge's share: the parts' headers read and checked (CheckParts
//     without reading them through) and the database they name checked
//     (CheckPartsAgainstDatabase: its header, each band's records found
//     and hashed again, on every core). Each the best of REPS runs, the
//     database's pages warm.
//
// Output: one "name value" per line, for bench/run to collect.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchPlatform.h"
#include "database/PointDatabase.h"
#include "database/RecordDigest.h"
#include "grid/BandedGrid.h"
#include "formats/PartMerge.h"
#include "base/Failure.h"

namespace {

using dtm::bench::Clock;
using dtm::bench::SecondsBetween;

void Print(const std::string& name, double value) { std::printf("%-22s %.6f\n", name.c_str(), value); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: merge_check_bench REPS PART...\n");
    return 2;
  }
  try {
    const int reps = std::max(1, std::atoi(argv[1]));
    const std::vector<std::string> parts(argv + 2, argv + argc);
    const dtm::PartSet set = dtm::CheckParts(parts, {}, false);
    const std::string db = dtm::DatabaseOfParts(set);
    const dtm::RecordFile file = dtm::RecordFile::Open(db, dtm::RecordFile::Mode::ReadOnly);
    dtm::PointRecord first, second;
    if (!file.ReadRecord(1, first) || !file.ReadRecord(2, second)) throw dtm::Failure("no header in " + db);
    const dtm::DatabaseHeader header = dtm::DatabaseHeader::FromRecords(first, second);

    double largestBand = 1e300, allBands = 1e300, check = 1e300;
    for (int r = 0; r < reps; ++r) {
      double largest = 0, sum = 0;
      for (const dtm::PartHeader& h : set.headers) {
        const Clock::time_point start = Clock::now();
        const dtm::RecordRange range[] = {dtm::BandRecordRange(file, header, h.firstRow, h.lastRow, h.method.block)};
        const dtm::Sha256::Digest digest = dtm::DigestRecordRanges(file, range).front().digest;
        const double seconds = SecondsBetween(start, Clock::now());
        if (digest != h.recordsDigest) throw dtm::Failure("a part's digest is not that of its records");
        largest = std::max(largest, seconds);
        sum += seconds;
      }
      largestBand = std::min(largestBand, largest);
      allBands = std::min(allBands, sum);
      const Clock::time_point start = Clock::now();
      const dtm::PartSet again = dtm::CheckParts(parts, {}, false);
      dtm::CheckPartsAgainstDatabase(again, dtm::DatabaseOfParts(again));
      check = std::min(check, SecondsBetween(start, Clock::now()));
    }
    Print("band_digest_largest", largestBand);
    Print("band_digest_sum", allBands);
    Print("merge_check", check);
    std::printf("%-22s %llu\n", "database_bytes", static_cast<unsigned long long>(file.SizeBytes()));
  } catch (const dtm::Failure& f) {
    std::fprintf(stderr, "merge_check_bench: %s\n", f.what());
    return 1;
  }
  return 0;
}
