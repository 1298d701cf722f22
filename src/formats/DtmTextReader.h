#pragma once
// Reading a DTM text file back, as the DTM writer writes it: a header line
// "Nr,Nc,Xmin,Ymax,Dx,Dy" of printed numbers, then Nr x Nc elevations,
// row by row from north to south, separated by commas, any number to a line
// (the writer puts ten), CR LF or LF after every line.
//
// The file is read as a stream: the reader holds a small buffer and the
// value being read, never the file, so a grid of a billion nodes is read
// in the memory of one row. Every failure names the file and the line.
//
// A header is only a claim: a file of 50 bytes may say 2147483647 x
// 2147483647. A regular file is therefore sized against its header when it
// is opened (every value takes two bytes at least, its text and its comma
// or line end), and a row read into a growing vector grows with the values
// actually read, so what a pipe claims costs nothing before it is sent.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/Failure.h"

namespace dtm {

// The grid a DTM text's header gives.
struct DtmTextHeader {
  int32_t Nr = 0, Nc = 0;                     // node rows and columns, 2 or more each
  double Xmin = 0, Ymax = 0, Dx = 0, Dy = 0;  // west column, north row, spacings (positive)
  int64_t NodeCount() const { return int64_t{Nr} * Nc; }
};

// A file whose header is a DTM text's but whose size cannot hold the
// values the header gives: a DTM text cut short, not some other kind of
// file, so no other reading of it is tried.
class DtmTextCutShort : public Failure {
 public:
  using Failure::Failure;
};

class DtmTextReader {
 public:
  // Opens the file and reads its header line; throws Failure.
  explicit DtmTextReader(const std::string& path);
  ~DtmTextReader();
  DtmTextReader(const DtmTextReader&) = delete;
  DtmTextReader& operator=(const DtmTextReader&) = delete;

  const DtmTextHeader& Header() const { return header_; }
  const std::string& Path() const { return path_; }

  // Reads the next row, north to south, into `row`, which holds Nc values.
  // After the last row, checks that nothing but blank lines follows it and
  // returns false. Throws Failure for a value that is not a number, a file
  // that ends early, or values behind the last one.
  bool ReadRow(std::span<double> row);
  // The same into `row`, which is emptied and grows value by value as they
  // are read, to Nc values.
  bool ReadRow(std::vector<double>& row);
  // Rows delivered so far.
  int32_t RowsRead() const { return rowsRead_; }
  // The line that holds value `node` (from 1) of a file that reads: ten
  // values a line after the header line.
  static int64_t LineOfValue(int64_t node) { return 2 + (node - 1) / 10; }
  // "the DTM file PATH line L: value K (row R, column C)", for a message
  // about a value that was read but cannot be used.
  std::string WhereIsValue(int64_t node) const;

 private:
  enum class Stop { Comma, LineEnd, FileEnd };
  // One field up to its comma, line end or the end of the file.
  Stop ReadField();
  double ReadValue();
  void CheckRest();
  std::string BehindTheLast() const;
  // Refuses a regular file too short for the values its header gives.
  void SizeAgainstFile(int64_t headerBytes) const;
  [[noreturn]] void Short(int64_t lastLine) const;
  bool Fill();
  int Next();  // the next byte, or -1 at the end of the file
  [[noreturn]] void Fail(int64_t line, const std::string& what) const;

  std::string path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  bool eof_ = false;
  DtmTextHeader header_;
  std::string field_;
  int64_t line_ = 1;          // of the byte read next
  bool lineHasField_ = false; // a field began on the current line
  bool atFileEnd_ = false;    // the last field ended at the end of the file
  int64_t valuesRead_ = 0;
  int32_t rowsRead_ = 0;
  bool restChecked_ = false;
};

// Reads a whole DTM text, handing each row (numbered from 1, north first)
// to `onRow` as soon as it is read; returns the header. Throws Failure.
DtmTextHeader ReadDtmText(const std::string& path,
                          const std::function<void(int32_t row, std::span<const double> values)>& onRow);


}  // namespace dtm
