#include "formats/DtmFile.h"

#include <cstring>

#include "base/Numbers.h"

namespace dtm {

namespace {

class StringTarget : public PrintTarget {
 public:
  std::string text;
  void WriteText(std::string_view t) override { text.append(t); }
  void LineEnd() override { text.append("\r\n"); }
};

constexpr size_t kBufferSize = size_t{4} << 20;

}  // namespace

std::string DtmHeaderText(int32_t nr, int32_t nc, double xmin, double ymax, double dx, double dy) {
  StringTarget target;
  PrintItems(target, {{nr}, {std::string(",")}, {nc}, {std::string(",")}, {xmin}, {std::string(",")},
                      {ymax}, {std::string(",")}, {dx}, {std::string(",")}, {dy, true}});
  return target.text;
}

DtmWriter::DtmWriter(const std::string& path)
    : file_(std::make_unique<ReplacementFile>(path)), buffer_(kBufferSize) {
  file_->WriteBackAsWritten();  // committed durably
}

DtmWriter::~DtmWriter() = default;  // an uncommitted file is abandoned

void DtmWriter::Flush() {
  if (used_ > 0) file_->Write(buffer_.data(), used_);
  used_ = 0;
}

void DtmWriter::Append(const char* bytes, size_t size) {
  Reserve(size);
  if (size > buffer_.size()) {
    file_->Write(bytes, size);
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes, size);
  used_ += size;
}

void DtmWriter::WriteDtmHeader(int32_t nr, int32_t nc, double xmin, double ymax, double dx, double dy) {
  std::string line = DtmHeaderText(nr, nc, xmin, ymax, dx, dy);
  Append(line.data(), line.size());
}

void DtmWriter::WriteDtmValue(double elevation, bool lineEnd) {
  Reserve(kElevationTextMax + 2);
  char* out = buffer_.data() + used_;
  int n = AppendElevationText(elevation, out);
  if (lineEnd) {
    out[n++] = '\r';
    out[n++] = '\n';
  } else {
    out[n++] = ',';
  }
  used_ += static_cast<size_t>(n);
}

void DtmWriter::WriteValues(int64_t firstNode, const double* values, size_t count, int64_t nodeCount) {
  for (size_t i = 0; i < count; ++i) {
    int64_t node = firstNode + static_cast<int64_t>(i);
    WriteDtmValue(values[i], ValueEndsLine(node, nodeCount));
  }
}

void DtmWriter::Begin(const GridShape& grid, int64_t firstNode, int64_t /*lastNode*/) {
  nodeCount_ = grid.NodeCount;
  if (firstNode == 1) WriteDtmHeader(grid.Nr, grid.Nc, grid.Xmin, grid.Ymax, grid.Dx, grid.Dy);
}

void DtmWriter::Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> /*emptyBlock*/) {
  // A node with an empty block holds Zmin, which the text shows as it is.
  WriteValues(firstNode, values.data(), values.size(), nodeCount_);
}

void DtmWriter::PrepareOnWorker(int64_t firstNode, std::span<const double> values, std::vector<char>& prepared) const {
  // The same bytes as WriteValues: each value's ending follows from its
  // node number alone, so stretches can be formatted apart.
  // Room for the usual values (a few characters each); a value as long as
  // the longest text can be grows the buffer first, so the rare huge
  // elevation does not make every buffer hundreds of bytes a value.
  constexpr size_t kRoom = static_cast<size_t>(kElevationTextMax) + 2;
  prepared.resize(values.size() * 12 + kRoom);
  char* out = prepared.data();
  for (size_t i = 0; i < values.size(); ++i) {
    if (static_cast<size_t>(prepared.data() + prepared.size() - out) < kRoom) {
      const size_t used = static_cast<size_t>(out - prepared.data());
      prepared.resize(prepared.size() * 2);
      out = prepared.data() + used;
    }
    out += AppendElevationText(values[i], out);
    if (ValueEndsLine(firstNode + static_cast<int64_t>(i), nodeCount_)) {
      *out++ = '\r';
      *out++ = '\n';
    } else {
      *out++ = ',';
    }
  }
  prepared.resize(static_cast<size_t>(out - prepared.data()));
}

void DtmWriter::ValuesPrepared(int64_t /*firstNode*/, std::span<const double> /*values*/,
                               std::span<const uint8_t> /*emptyBlock*/, std::span<const char> prepared) {
  Append(prepared.data(), prepared.size());
}

void DtmWriter::Abandon() noexcept {
  used_ = 0;
  file_->Abandon();
}

void DtmWriter::Commit() {
  Flush();
  file_->Commit();
}

}  // namespace dtm
