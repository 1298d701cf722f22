#pragma once
// The DTM text file: a header line of PrintedNumberText items
// "Nr,Nc,Xmin,Ymax,Dx,Dy", then the node elevations as ElevationText, ten
// to a line, "," between values, CR LF after every line.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grid/GridSink.h"
#include "base/SafeFile.h"

namespace dtm {

// The header line, with its CR LF.
std::string DtmHeaderText(int32_t nr, int32_t nc, double xmin, double ymax, double dx, double dy);

// Writes a DTM file through one large buffer. A path that is a regular file
// or does not exist yet is written to a temporary file beside it and renamed
// over it by Commit(), so the old file stays until the new one is complete;
// a path that is not a regular file (a pipe, a device) is written directly.
// Destroying a writer that was not committed removes its temporary file.
//
// As a grid run's sink it writes the header line at Begin() when the run
// starts at node 1, and every value with the ending its node number over
// the whole grid calls for; so the files of banded runs over consecutive
// bands, put one after the other, are the file of the whole run.
class DtmWriter : public GridSink {
 public:
  explicit DtmWriter(const std::string& path);  // throws Failure
  ~DtmWriter() override;
  const std::string& Path() const { return file_->Path(); }
  // Written straight to its path (a pipe, a device): what it was given is
  // out, even when the run fails later.
  bool Direct() const { return file_->Direct(); }
  DtmWriter(const DtmWriter&) = delete;
  DtmWriter& operator=(const DtmWriter&) = delete;

  void WriteDtmHeader(int32_t nr, int32_t nc, double xmin, double ymax, double dx, double dy);
  // One value with its ending: "," or the line end.
  void WriteDtmValue(double elevation, bool lineEnd);
  // Writes the values of nodes firstNode .. firstNode + count - 1 (node
  // numbers from 1), choosing each ending from the node number.
  void WriteValues(int64_t firstNode, const double* values, size_t count, int64_t nodeCount);
  void Commit() override;  // flush, sync, rename into place; throws Failure

  // The sink: the header (from node 1 only), values, the buffer flushed at
  // Prepare(), the temporary file dropped at Abandon().
  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override;
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) override;
  void Prepare() override { Flush(); }
  void Abandon() noexcept override;
  // The text of a stretch of values is formatted on the workers.
  bool PreparesOnWorkers() const override { return true; }
  void PrepareOnWorker(int64_t firstNode, std::span<const double> values, std::vector<char>& prepared) const override;
  void ValuesPrepared(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock,
                      std::span<const char> prepared) override;

 private:
  void Flush();
  void Append(const char* bytes, size_t size);
  void Reserve(size_t size) {
    if (used_ + size > buffer_.size()) Flush();
  }
  std::unique_ptr<ReplacementFile> file_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  int64_t nodeCount_ = 0;  // of the grid a run began
};

// The ending of node k's value: true (line end) for the tenth value of a
// line and for the very last value.
inline bool ValueEndsLine(int64_t nodeNumber, int64_t nodeCount) {
  return nodeNumber % 10 == 0 || nodeNumber == nodeCount;
}

}  // namespace dtm
