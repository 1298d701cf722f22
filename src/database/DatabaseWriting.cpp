/*
 * Lays a database out front to back: two header records, the encoded body, then the bytes by which
 * the replaced file was longer. Writes to the ReplacementFile carry no offset, so the order of the
 * calls alone fixes the layout. The scratch copy is written by offset instead and gets no header.
 */
#include "database/DatabaseWriting.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "database/DatabaseBuilder.h"
#include "database/EncodedBlocks.h"

namespace dtm {

void WriteScratch(RecordFile& scratch, std::span<const PointRecord> body, ProgressGate& progress) {
  // Records 1 and 2 of the scratch file are never used; its points start at
  // record 3 as in the database.
  uint64_t at = 2 * kRecordSize;
  WriteEncoded(body, [&](const unsigned char* bytes, size_t size, size_t done) {
    scratch.WriteBytes(at, bytes, size);
    // The offset is a running sum of block sizes, so the blocks must arrive in body order.
    at += size;
    progress.Step(done);
  });
}

void WriteHeader(ReplacementFile& out, const DatabaseHeader& header) {
  unsigned char head[2 * kRecordSize];
  EncodeRecord(header.Record1(), head);
  EncodeRecord(header.Record2(), head + kRecordSize);
  out.Write(head, sizeof head);
}

void CopyOldTail(ReplacementFile& out, uint64_t newSize) {
  if (out.Direct() || !out.Where().exists) return;
  const std::string& target = out.Where().target;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > newSize) {
    RecordFile old = RecordFile::Open(target, RecordFile::Mode::ReadOnly);
    std::vector<char> chunk(1 << 20);
    // Starting at newSize keeps old bytes at their old offsets, provided exactly newSize bytes
    // went out before. A tail of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB.
    for (uint64_t at = newSize; at < static_cast<uint64_t>(st.st_size);) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), st.st_size - at));
      old.ReadBytes(at, chunk.data(), n);
      out.Write(chunk.data(), n);
      at += n;
    }
  }
}

void WriteDatabase(const std::string& path, const DatabaseHeader& header, std::span<const PointRecord> body,
                   const BuildOptions& options, ProgressGate& progress, const std::function<void()>& written) {
  const bool durable = options.durable;
  // Ten points give 12 records, the header's two included.
  uint64_t newSize = (static_cast<uint64_t>(body.size()) + 2) * kRecordSize;
  ReplacementFile out(path);
  if (options.workingFile) out.CommitAlone();
  if (durable) out.WriteBackAsWritten();
  WriteHeader(out, header);
  WriteEncoded(body, [&](const unsigned char* bytes, size_t size, size_t done) {
    out.Write(bytes, size);
    progress.Step(done);
  });
  // Must follow the body, and precede Commit, which replaces the file the tail is read from.
  CopyOldTail(out, newSize);
  written();
  out.Commit(durable);
}

}  // namespace dtm
