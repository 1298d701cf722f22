#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;  // OpenSSL

namespace dtm {

// SHA-256 (FIPS 180-4), for the identity of a database and the checksums
// of a part.
class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;
  Sha256();  // throws Failure when the library cannot give a digest
  void Update(const void* data, size_t size);
  // The digest of everything given; the object starts afresh after it.
  Digest Final();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

// Lowercase hexadecimal, two digits a byte.
std::string HexText(std::span<const uint8_t> bytes);

}  // namespace dtm
