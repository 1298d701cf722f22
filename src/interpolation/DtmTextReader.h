#pragma once
// Reading a DTM text file back, as the DTM writer writes it: a header line
// "Nr,Nc,Xmin,Ymax,Dx,Dy" of printed numbers, then Nr x Nc elevations,
// row by row from north to south, separated by commas, any number to a line
// (the writer puts ten), CR LF or LF after every line.
//
// The file is read as a stream: the reader holds a small buffer and the
// value being read, never the file, so a grid of a billion nodes is read
// in the memory of one row. Every failure names the file and the line.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dtm {

// The grid a DTM text's header gives.
struct DtmTextHeader {
  int32_t Nr = 0, Nc = 0;                     // node rows and columns, 2 or more each
  double Xmin = 0, Ymax = 0, Dx = 0, Dy = 0;  // west column, north row, spacings (positive)
  int64_t NodeCount() const { return int64_t{Nr} * Nc; }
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
  // Rows delivered so far.
  int32_t RowsRead() const { return rowsRead_; }

 private:
  enum class Stop { Comma, LineEnd, FileEnd };
  // One field up to its comma, line end or the end of the file.
  Stop ReadField();
  double ReadValue();
  void CheckRest();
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
