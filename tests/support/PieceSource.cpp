/*
 * Hands out a text in pieces: each Read copies from the current position, moves it on and returns
 * 0 once the text is used up.
 */
#include "support/PieceSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dtm::testing {

PieceSource::PieceSource(std::string text, size_t piece)
    : PieceSource(std::move(text), [piece] { return piece; }) {}

PieceSource::PieceSource(std::string text, std::function<size_t()> pieceSize)
    : text_(std::move(text)), pieceSize_(std::move(pieceSize)) {}

size_t PieceSource::Read(char* buffer, size_t size) {
  const size_t n = std::min({size, pieceSize_(), text_.size() - at_});
  if (n > 0) std::memcpy(buffer, text_.data() + at_, n);
  // Kept before the position moves, so LastStart() gives this piece's beginning.
  lastStart_ = at_;
  at_ += n;
  return n;
}

}  // namespace dtm::testing
