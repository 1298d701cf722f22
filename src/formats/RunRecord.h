#pragma once
// The run record: a small text file beside a DTM text (site.dtm.run for
// site.dtm) that says what the DTM's empty-node mask needs and the DTM's
// own text has no room for: the search block it was computed with, the
// exponent, and the database it came from. export, contours and render
// read it, so `--db` alone draws the mask the grid run had, and a
// database the DTM was not made from is refused.
//
// The format, version 1: lines of a name and a value, in this order.
//
//   dtmgrid run record 1
//   block 6
//   exponent 2
//   method tin                              only for a method other than idw
//   database site.raf                       the path as the run was given it
//   database size 123456                    bytes
//   database header sha256 9f86...          of its two header records (72 bytes)
//
// A run whose database was a temporary one (dtm without --db) writes
// "database none" and no size or header line. The path keeps a backslash,
// a newline and a carriage return as \\, \n and \r.
//
// The record goes in place with the DTM (a ReplacementFile, so it waits
// in the command's output set with the others). A DTM written to standard
// output or another stream gets none.
#include <cstdint>
#include <optional>
#include <string>

#include "formats/GridPart.h"
#include "methods/Method.h"

namespace dtm {

struct RunRecord {
  Method method{};  // a record names no method: IDW, with its block and exponent
  bool hasDatabase = false;  // false: "database none"
  std::string databasePath;  // as given
  DatabaseIdentity database;
};

// site.dtm.run for site.dtm.
std::string RunRecordPath(const std::string& dtm);
// Whether a DTM written to `dtm` gets a record: a file path, not standard
// output, a pipe or a device.
bool KeepsRunRecord(const std::string& dtm);

std::string RunRecordText(const RunRecord& record);
// The record of `text` read from `path` (named in messages); throws
// Failure naming the line that is wrong.
RunRecord ParseRunRecord(const std::string& text, const std::string& path);

// The record of the run that wrote `database` into a DTM: its identity read
// from `readable` (where the database can be read now; it may wait to take
// its place with the DTM), its path as `database`.
RunRecord RecordOfRun(const Method& method, const std::string& database, const std::string& readable);

// Writes the record beside `dtm` through a replacement file (it waits in
// the current output set). Does nothing for a DTM that KeepsRunRecord
// refuses, but for one sent to standard output that lands in a file
// (grid DB - > site.dtm): that file's old record is removed. Throws Failure.
void WriteRunRecord(const std::string& dtm, const RunRecord& record);
// Removes the record beside `dtm`, if any; throws Failure when it stays.
void RemoveRunRecord(const std::string& dtm);
// The record beside `dtm`, nullopt when there is none (or `dtm` is a
// stream). Throws Failure for one that is there but unreadable or damaged.
std::optional<RunRecord> ReadRunRecord(const std::string& dtm);

// The search block for the empty-node mask of `dtm` over the database
// `db`: the record's, when the DTM has one (a `given` --block that differs
// from it, or a database that is not the record's, is refused with a
// Failure naming both), else `given`, else 4. A DTM of a method whose
// empty nodes are not empty blocks (tin, natural, nearest) is refused.
int32_t MaskBlock(const std::string& dtm, const std::string& db, std::optional<int32_t> given);

}  // namespace dtm
