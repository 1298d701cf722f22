#pragma once
// What must hold for any input, whatever its bytes: the checks that the fuzz
// targets run on every generated input and that the reliability suite runs
// on every saved one (tests/fuzz/corpus and tests/fuzz/regressions).
//
// Each check runs one input through the engine and returns a description of
// every property that did not hold, or an empty text when all held. They
// never use GoogleTest, so the fuzz build can link them without it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace dtm::reliability {

// A coordinate file and a cell size answer, then a build.
//
// Input: a first line, then the coordinate file. The first line is the cell
// size answer ("proposed" takes the proposal), at most 32 characters of it
// counting; "!N " in front of it makes every write fail once N bytes have
// been written, as a full disk would, and "@" in front of the answer has a
// database open when the build starts, which a failed build must leave
// open with its figures. The check reads the groups with FieldReader,
// from the text held whole and in pieces as from a pipe (the same groups or
// the same failure, and nothing asked for behind the terminator), builds
// the database over an older file, and then demands:
// on success a body sorted by cell (stably, Placed = 1) that holds exactly
// the groups read, a header that matches them, the older file's bytes kept
// behind the new body, a database that opens with the same figures, and
// nothing but numbers and separators before the end of the terminator (a
// field that is not a number, or not finite, never becomes a point); on
// failure a message and the older file unchanged byte for byte, and when
// the reading failed, the reader's message, free of control characters.
// Either way no scratch or temporary file is left.
std::string CheckSurveyInput(const uint8_t* data, size_t size, const std::string& folder);

// Number conversions on a text and, from its first 8 bytes, on a double:
// AnswerValue against a reference reading, AnswerNumber against
// AnswerValue, NumberText read back to 15 digits, ElevationText in its
// picture with no blank, "inf" or "nan" and equal to AppendElevationText,
// and the roundings against the C library.
std::string CheckNumberInput(const uint8_t* data, size_t size);

// A database file, opened and then gridded.
//
// Input: bytes 0-1 the weight exponent (16 bits, little-endian), byte 2
// options (bits 0-1: threads - 1; bit 2: a node view with step prompts;
// bit 3: compare with a run on one thread; bit 4: no earlier DTM file;
// bit 5: writes fail after 64 x byte 3 bytes; bit 6: another database is
// open, which a failed opening must leave open), byte 3 the number of step
// prompts answered before -1, then the database file. Grids of more than
// kMaxFuzzNodes nodes are opened but not run. Demands: the database file is
// never changed; an opened database has every record in the cell of its own
// coordinates and the header's elevations are those of its points; a failed
// opening or run gives a message and leaves the earlier DTM file (or its
// absence) as it was; a successful run writes the header of the opened grid
// and exactly NodeCount values, ten to a line, CR LF, each in the elevation
// picture and within the elevations of the file; no temporary file is
// left; and with a node view, every point it is given is finite and within
// kMaxViewTwips of the panel's corner.
inline constexpr int64_t kMaxFuzzNodes = 100000;
inline constexpr double kMaxViewTwips = 1e9;
std::string CheckDatabaseInput(const uint8_t* data, size_t size, const std::string& folder);

// A point table read in the ways the program reads one.
//
// Input: byte 0 the options, then the table text (at most kMaxTableBytes of
// it). Bits 0-1: the delimiter (taken from the first line, ',', ';', tab);
// bits 2-3: the decimal mark (found, '.', ','; 3 finds it too and, with
// `grownCopy`, also reads a copy of the rows grown past the size at which a
// table is read in slices, when the table has no quote, no filter and no
// skipped rows: cheap in a normal build, seconds an input under the
// sanitizers, so the fuzz target does it only when asked);
// bit 4: skipBadRows; bit 5: only codes "GND" and "2", never "tree"; bits
// 6-7: the header found, present, absent, or found with a column list
// picked by bits 0-1 (whose delimiter then still holds). Demands: the text
// held whole and handed out in pieces of 1 and of up to 7 bytes give the
// same points, kind and report, or the same Failure; the table written to a
// file reads the same with ReadPointTableOnAllCores on 1 and 4 threads;
// nothing but a Failure is ever thrown, and its message holds no control
// character; every point is finite; rows read, skipped and filtered out are
// never more than the text has lines; and the preview of a table that
// reads does not fail.
inline constexpr size_t kMaxTableBytes = size_t{64} << 10;
std::string CheckTableInput(const uint8_t* data, size_t size, const std::string& folder, bool grownCopy = true);

// A LAS file read on one thread and on three.
//
// Input: byte 0 the options, then the file. Bits 0-1: the classes kept
// (all, 2, 1 and 2, or 7, 2 and 7 again); bit 2: last returns only; bit 3:
// the bytes from the header's point offset on are repeated to about 640 KiB
// and the header's point counts multiplied alike, so that the records are
// decoded in several blocks on several threads. Demands: IsLasFile says
// what the first bytes say; both readings give the same points, kind,
// coordinate system and report, or the same Failure; nothing but a Failure
// is thrown, and its message holds no control character; every point is
// finite and numbered 1, 2, 3 ... in order; and the points read and
// filtered out are never more than the bytes behind the smallest header
// hold records of the smallest size.
std::string CheckLasInput(const uint8_t* data, size_t size, const std::string& folder);

// A DTM text, as export, contours and render read it.
//
// Input: the file. It is read from a file and from a pipe. Demands: only
// a Failure is thrown, naming the file, its message free of control
// characters; a text that reads is exactly the writer's text of the
// header and values read (CR LF or LF at each line end), with Nr x Nc
// finite values; a row never takes room for more values than the bytes
// could hold (two a value), from the file or from the pipe; and the pipe
// reads the same values, or fails too.
std::string CheckDtmTextInput(const uint8_t* data, size_t size, const std::string& folder);

// A part file of a banded run, through its public reader.
//
// Input: byte 0 the options (bit 0: the header checksum and the checksum
// at the end are made right over the bytes as they are, so that a change
// reaches the checks behind them), then the part. It is read as a stream
// (PartReader::Read) and in pieces (NextPiece, DecodeNodes, Finish).
// Demands: only a Failure is thrown, naming the part, its message free of
// control characters; a part that reads has rows inside its grid, exactly
// the nodes its rows hold, every value finite and every node without a
// point in its block at Zmin; and both ways read the same nodes or both
// fail.
std::string CheckPartInput(const uint8_t* data, size_t size, const std::string& folder);

// A folder for the checks, made empty before each input: under /dev/shm
// when there is one (a build syncs its files, which is cheap there), else
// under the temporary folder. Removed with its contents at the end.
class CheckFolder {
 public:
  CheckFolder();
  ~CheckFolder();
  CheckFolder(const CheckFolder&) = delete;
  CheckFolder& operator=(const CheckFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dtm::reliability
