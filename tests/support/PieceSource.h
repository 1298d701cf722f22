#pragma once
// A text handed out a few bytes at a time, as a pipe hands on what another
// program writes: each read gives at most the piece's size, a fixed one or
// one drawn afresh for every read (so that a test meets every cut).
#include <cstddef>
#include <functional>
#include <string>

#include "survey/FieldReader.h"

namespace dtm::testing {

class PieceSource : public TextSource {
 public:
  // Pieces of at most `piece` bytes.
  PieceSource(std::string text, size_t piece);
  // Pieces of at most `pieceSize()` bytes, asked once a read.
  PieceSource(std::string text, std::function<size_t()> pieceSize);

  size_t Read(char* buffer, size_t size) override;
  // Where in the text the last read's piece began.
  size_t LastStart() const { return lastStart_; }

 private:
  std::string text_;
  std::function<size_t()> pieceSize_;
  size_t at_ = 0, lastStart_ = 0;
};

}  // namespace dtm::testing
