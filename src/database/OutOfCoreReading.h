#pragma once
// Reading a coordinate file a piece at a time, for a build whose survey is
// larger than the memory it may hold: the points are handed on in file
// order, a batch at a time, and never held all at once. The file is read
// twice by such a build (once for its extent, once to sort its points into
// bands), so a survey that comes through a pipe is copied to a temporary
// file as it is read the first time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "database/PointRecord.h"
#include "database/RecordFile.h"
#include "survey/SurveyReader.h"
#include "survey/TextSlices.h"
#include "survey/FieldReader.h"

namespace dtm {

class ProgressGate;

// The points of one batch, in file order; `first` is the index (from 0) of
// the first of them in the survey. Cell and Placed are 0.
using PointBatch = std::function<void(std::span<PointRecord> points, uint64_t first)>;

// How the pieces are read: the text of a piece (it starts at a line start
// and ends at one) is read on all cores, as the reading of a whole file is,
// and its points are one batch; a file read from its start instead (see
// ReadSurveyInPieces) hands on `batchPoints` points at a time.
struct PieceReading {
  uint64_t pieceBytes = 0;  // 0: the builder's choice, from its memory budget
  SliceOptions slicing;
  size_t batchPoints = size_t{1} << 16;
};

struct PiecesRead {
  uint64_t points = 0;
  uint64_t listEnd = 0;     // the offset just behind the terminating group
  bool fromStart = false;   // the file was read from its start, not in pieces
};

// Hands the points of the coordinate file `bytes` (named `name` in
// messages) before its terminating group to `use`. The points, and the
// failures, are those of reading the whole file (ReadSurveyFile): pieces
// are read side by side only while every group stands on a line of its
// own; at the first piece that cannot promise that (or that has a problem
// to report, which the reading from the start names with its line), the
// file is read from its start instead, after `startOver` was called so that
// the caller can forget the batches it had. With `fromStart` the file is
// read from its start at once. Progress goes to `progress` as the offset
// reached (which may stop the reading: Cancelled).
PiecesRead ReadSurveyInPieces(const SurveyBytes& bytes, const std::string& name, const PieceReading& how,
                              bool fromStart, ProgressGate& progress, const PointBatch& use,
                              const std::function<void()>& startOver);

// The same reading from the start of a text that arrives in pieces (a
// pipe): the groups up to the terminating one, as ReadSurveyFromStart reads
// them, `batchPoints` at a time. Returns the points read.
uint64_t ReadSurveyStream(TextSource& source, const std::string& name, size_t batchPoints, ProgressGate& progress,
                          const PointBatch& use);

// A text source that keeps a copy of every byte it hands on in `copy`,
// from its start: the survey of a pipe, to be read a second time should it
// be too large to hold. A copy that cannot be written (a full disk) does
// not stop the reading: the copy is given up, and Failed() says why.
class CopyingSource : public TextSource {
 public:
  CopyingSource(TextSource& source, RecordFile& copy) : source_(source), copy_(copy) {}
  size_t Read(char* buffer, size_t size) override;
  uint64_t Copied() const { return copied_; }
  bool Whole() const { return failed_.empty(); }
  const std::string& Failed() const { return failed_; }

 private:
  TextSource& source_;
  RecordFile& copy_;
  uint64_t copied_ = 0;
  std::string failed_;
};

// The first `size` bytes of a file that is open already (the copy of a
// pipe's survey), for ReadSurveyInPieces.
class OpenFileBytes : public SurveyBytes {
 public:
  OpenFileBytes(const RecordFile& file, uint64_t size) : file_(file), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, char* buffer, size_t size) const override;

 private:
  const RecordFile& file_;
  uint64_t size_;
};

// The line feeds of `bytes`, counted side by side: what tells a build
// whether a survey's points can be held in memory before it reads them.
uint64_t CountLineFeeds(const SurveyBytes& bytes);

// The note a coordinate file gets when lines follow its terminating group,
// worded as the reading of the whole file words it; empty when none do.
std::string LinesLeftUnreadNote(const ListEnd& end, const std::string& path);

}  // namespace dtm
