/*
 * Turns a run's method and database identity into a short text and back, and keeps that text in
 * step with the DTM it sits beside. Writing goes from RecordOfRun through RunRecordText into a
 * replacement file. Reading goes from ReadRunRecord, which bounds the size, into ParseRunRecord,
 * which takes the lines only in the order the writer puts them. MaskBlock sits on top and weighs
 * the stored values against what its caller was given.
 */
#include "formats/RunRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/Failure.h"
#include "base/SafeFile.h"
#include "base/Sha256.h"

namespace dtm {

namespace {

// The trailing space belongs to the match: the version's digits begin right after it.
constexpr const char* kFirstLine = "dtmgrid run record ";
// Both written and demanded, so raising it makes the parser refuse every record already on disk.
constexpr int kVersion = 1;
// A record is a few lines; anything larger is not one.
constexpr std::streamsize kLongestRecord = 64 * 1024;

// Keeps a path on one line, because the parser splits the record at newlines. The backslash itself
// is doubled so that a path that really holds a backslash followed by an n is not read back as a
// newline.
std::string Escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

// Undoes Escaped in one pass from the left, so two backslashes and an n give one backslash and an
// n. A backslash at the very end, or before a character Escaped never puts there, gives nullopt.
std::optional<std::string> Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // Steps onto the character after the backslash; the loop's own increment then passes it, so
    // the pair is consumed as one.
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\') out.push_back('\\');
    else if (text[i] == 'n') out.push_back('\n');
    else if (text[i] == 'r') out.push_back('\r');
    else return std::nullopt;
  }
  return out;
}

std::string Hex(const Sha256::Digest& digest) { return HexText({digest.data(), digest.size()}); }

}  // namespace

std::string RunRecordPath(const std::string& dtm) { return dtm + ".run"; }

bool KeepsRunRecord(const std::string& dtm) {
  if (dtm.empty() || dtm == "-" || dtm == "/dev/stdout" || dtm.starts_with("/dev/fd/") || dtm.starts_with("/proc/"))
    return false;
  // stat follows links, so a link to a regular file counts as a file and a link to a pipe does
  // not.
  struct stat info {};
  if (::stat(dtm.c_str(), &info) != 0) return true;  // a file yet to be made
  return S_ISREG(info.st_mode);
}

// The order of the lines is a contract with ParseRunRecord: a line added or moved here must be
// added or moved there.
std::string RunRecordText(const RunRecord& record) {
  char exponent[32];
  // Seventeen significant digits bring back the same double: 2 is written as 2, and 0.1 as
  // 0.10000000000000001. The longest such text has 24 characters, so it fits the buffer.
  std::snprintf(exponent, sizeof exponent, "%.17g", record.method.exponent);
  std::string text = kFirstLine + std::to_string(kVersion) + "\n";
  text += "block " + std::to_string(record.method.block) + "\n";
  text += std::string("exponent ") + exponent + "\n";
  // IDW's records name no method, as before there were others.
  if (record.method.kind != MethodKind::Idw) text += "method " + std::string(MethodName(record.method.kind)) + "\n";
  if (!record.hasDatabase) return text + "database none\n";
  text += "database " + Escaped(record.databasePath) + "\n";
  text += "database size " + std::to_string(record.database.size) + "\n";
  text += "database header sha256 " + Hex(record.database.header) + "\n";
  return text;
}

// `at` is the zero-based index of the line being judged and is shared by the lambdas below. It
// moves on only once a value is accepted, because damaged() takes its line number from it.
RunRecord ParseRunRecord(const std::string& text, const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline makes no extra line, but a blank line after it does, and is refused at the
  // end.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t at = 0;
  auto damaged = [&](const std::string& what) -> Failure {
    return Failure("the run record " + path + " is damaged at line " + std::to_string(at + 1) + " (" + what +
                   "); remove it, or grid the DTM again");
  };
  // The value of line `at`, which must start with `name` and a space.
  auto value = [&](const std::string& name) {
    if (at >= lines.size()) throw damaged("it ends before its " + name + " line");
    const std::string& line = lines[at];
    if (!line.starts_with(name + " ")) throw damaged("expected \"" + name + " ...\"");
    return line.substr(name.size() + 1);
  };
  // from_chars stops at the first character it cannot use, so the whole text must be consumed: 6
  // passes, 6x does not. A value too large for the type of `out` is refused as well.
  auto number = [&](const std::string& digits, auto& out) {
    auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (error != std::errc() || stop != digits.data() + digits.size() || digits.empty()) throw damaged("not a number");
  };
  RunRecord record;
  if (lines.empty() || !lines[0].starts_with(kFirstLine)) throw damaged("not a run record of this program");
  int version = 0;
  number(lines[0].substr(std::strlen(kFirstLine)), version);
  // Judged before the other lines, so a record of another version is reported as that and not as
  // damaged.
  if (version != kVersion)
    throw Failure("the run record " + path + " is of version " + std::to_string(version) +
                  ", which this program does not read (it reads version " + std::to_string(kVersion) + ")");
  ++at;
  number(value("block"), record.method.block);
  // MaskBlock hands this value on as it is, so the bounds are held here: 6 passes, 5 and 66 do
  // not.
  if (record.method.block < 2 || record.method.block > 64 || record.method.block % 2 != 0) throw damaged("no search block of this program");
  ++at;
  number(value("exponent"), record.method.exponent);
  ++at;
  // Looks at the line without value(), which would throw, because this line may be absent; the
  // method then keeps its default.
  if (at < lines.size() && lines[at].starts_with("method ")) {
    try {
      record.method.kind = MethodKindNamed(value("method"));
    } catch (const Failure&) {
      // Thrown anew so that the message carries the record's path and line.
      throw damaged("no method of this program");
    }
    ++at;
  }
  const std::string database = value("database");
  ++at;
  if (database == "none") {
    // If lines are left over, `at` stands on the first of them, which is the one the message
    // names.
    if (at != lines.size()) throw damaged("more than a record of no database");
    return record;
  }
  const std::optional<std::string> databasePath = Unescaped(database);
  if (!databasePath) {
    // `at` has already passed the database line; stepping back makes the message name it.
    --at;
    throw damaged("a path with a stray backslash");
  }
  record.hasDatabase = true;
  record.databasePath = *databasePath;
  number(value("database size"), record.database.size);
  ++at;
  const std::string hex = value("database header sha256");
  // Two digits for each of 32 bytes. The check also keeps the loop below inside the string.
  if (hex.size() != 64) throw damaged("not a SHA-256");
  for (size_t i = 0; i < 32; ++i) {
    unsigned byte = 0;
    // Reads exactly two characters: 9f gives 159, while 9g stops after the first and is refused.
    auto [stop, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, byte, 16);
    if (error != std::errc() || stop != hex.data() + 2 * i + 2) throw damaged("not a SHA-256");
    record.database.header[i] = static_cast<uint8_t>(byte);
  }
  ++at;
  if (at != lines.size()) throw damaged("more lines than a record has");
  return record;
}

RunRecord RecordOfRun(const Method& method, const std::string& database, const std::string& readable) {
  RunRecord record;
  record.method = method;
  if (database.empty()) return record;
  record.hasDatabase = true;
  record.databasePath = database;
  // Without a separate readable path, the database is read where it is named.
  record.database = IdentifyDatabase(readable.empty() ? database : readable);
  return record;
}

namespace {

// The file behind standard output when a DTM sent there lands in one
// (grid DB - > site.dtm), else empty.
std::string FileBehindStandardOutput(const std::string& dtm) {
  if (dtm != "-" && dtm != "/dev/stdout" && dtm != "/dev/fd/1" && dtm != "/proc/self/fd/1") return {};
  struct stat out {}, named {};
  if (::fstat(1, &out) != 0 || !S_ISREG(out.st_mode)) return {};
  std::error_code ec;
  const std::string path = std::filesystem::read_symlink("/proc/self/fd/1", ec).string();
  // The link's text can be out of date, as when the open file was deleted or another file has
  // taken its name. Equal device and inode numbers prove that the path still leads to the open
  // file; otherwise the record of an unrelated DTM could be removed.
  if (ec || path.empty() || path[0] != '/' || ::stat(path.c_str(), &named) != 0 || named.st_dev != out.st_dev ||
      named.st_ino != out.st_ino)
    return {};
  return path;
}

}  // namespace

void WriteRunRecord(const std::string& dtm, const RunRecord& record) {
  if (!KeepsRunRecord(dtm)) {
    // No record goes with a DTM sent to standard output, and an old one
    // beside the file it lands in would describe another run.
    if (const std::string file = FileBehindStandardOutput(dtm); !file.empty()) RemoveRunRecord(file);
    return;
  }
  const std::string text = RunRecordText(record);
  ReplacementFile file(RunRecordPath(dtm));
  try {
    file.Write(text.data(), text.size());
    file.Commit();
  } catch (...) {
    // The replacement is given up first, then the caller gets the original exception unchanged.
    file.Abandon();
    throw;
  }
}

void RemoveRunRecord(const std::string& dtm) {
  const std::string path = RunRecordPath(dtm);
  // A record that was not there counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw Failure("cannot remove the old run record " + path + ": " + std::strerror(errno));
}

std::optional<RunRecord> ReadRunRecord(const std::string& dtm) {
  if (dtm.empty() || dtm == "-" || dtm.starts_with("/dev/") || dtm.starts_with("/proc/")) return std::nullopt;
  const std::string path = RunRecordPath(dtm);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Only a path that cannot exist means no record. Other errors, such as a denied directory,
    // must throw: taken as absence, they would let MaskBlock fall back to another block without a
    // word.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Failure("cannot read the run record " + path + ": " + std::strerror(errno));
  }
  // Tested before opening, since opening a pipe for reading would wait for a writer.
  if (!S_ISREG(info.st_mode)) throw Failure("the run record " + path + " is not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read the run record " + path + ": " + std::strerror(errno));
  // One byte beyond the limit tells a record of exactly 65536 bytes, which is accepted, from a
  // longer one, without reading the rest.
  std::string text(static_cast<size_t>(kLongestRecord) + 1, '\0');
  in.read(text.data(), kLongestRecord + 1);
  // Reaching the end early sets the fail state but not the bad one, so a short record is no error
  // here and gcount() gives its length.
  if (in.bad()) throw Failure("cannot read the run record " + path);
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > static_cast<size_t>(kLongestRecord))
    throw Failure("the run record " + path + " is far too long to be one; remove it, or grid the DTM again");
  return ParseRunRecord(text, path);
}

int32_t MaskBlock(const std::string& dtm, const std::string& db, std::optional<int32_t> given) {
  const std::optional<RunRecord> record = ReadRunRecord(dtm);
  if (!record) return given.value_or(4);
  const std::string path = RunRecordPath(dtm);
  const Neighbourhood reach = NeighbourhoodOf(record->method);
  if (reach.wholeSurvey)
    throw Failure("the DTM " + dtm + " was computed with the method " + std::string(MethodName(record->method.kind)) +
                  " (its run record " + path + "), whose empty nodes lie outside the survey's hull rather than in " +
                  "empty blocks, so no block of the database marks them; leave --db out, or write its raster " +
                  "in the grid run (grid --method " + std::string(MethodName(record->method.kind)) +
                  " --raster), which leaves them nodata");
  if (given && *given != record->method.block)
    throw Failure("--block " + std::to_string(*given) + " contradicts the DTM " + dtm + ", which was computed with " +
                  "--block " + std::to_string(record->method.block) + " (its run record " + path +
                  "); leave --block out, or give --block " + std::to_string(record->method.block));
  // The database is read only when there is an identity to compare it with. The stored path serves
  // the message alone, so a database that was moved or renamed still matches.
  if (record->hasDatabase && !db.empty() && IdentifyDatabase(db) != record->database)
    throw Failure("the database " + db + " is not the one the DTM " + dtm + " was made from: its run record " + path +
                  " names " + record->databasePath +
                  ", of another size or header; give that database, or grid the DTM again from this one");
  return record->method.block;
}

}  // namespace dtm
