#pragma once
// Writing a database: its scratch copy, its header and body in place of
// the file at its path, and what an older, longer file held behind them.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/ProgressGate.h"
#include "base/SafeFile.h"
#include "database/PointDatabase.h"
#include "database/PointRecord.h"
#include "database/RecordFile.h"

namespace dtm {

struct BuildOptions;

// The body into the scratch file, from record 3 on.
void WriteScratch(RecordFile& scratch, std::span<const PointRecord> body, ProgressGate& progress);

// The database's two header records, the first bytes of the file.
void WriteHeader(ReplacementFile& out, const DatabaseHeader& header);

// Carries over whatever an older, longer file at the path held behind the
// new body of `newSize` bytes: the tail comes from the very file that the
// new one replaces.
void CopyOldTail(ReplacementFile& out, uint64_t newSize);

// Writes header and body in place of the file at `path`, keeping whatever
// an older, longer file held behind the new body. A durable database is on
// the disk before it takes the old one's place. `written` is called once
// every byte is written, before the file is put in place.
void WriteDatabase(const std::string& path, const DatabaseHeader& header, std::span<const PointRecord> body,
                   const BuildOptions& options, ProgressGate& progress, const std::function<void()>& written);

}  // namespace dtm
