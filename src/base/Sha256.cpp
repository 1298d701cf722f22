#include "base/Sha256.h"

#include <openssl/evp.h>

#include "base/Failure.h"

namespace dtm {

// OpenSSL's digest, which uses the processor's SHA instructions where it has
// them: four to five times the speed of a portable loop, and a merge hashes
// every byte of its parts twice.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
    throw Failure("cannot start a SHA-256 digest (OpenSSL refused)");
}

void Sha256::Update(const void* data, size_t size) {
  if (size > 0 && EVP_DigestUpdate(context_.get(), data, size) != 1)
    throw Failure("cannot go on with a SHA-256 digest (OpenSSL refused)");
}

Sha256::Digest Sha256::Final() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
    throw Failure("cannot finish a SHA-256 digest (OpenSSL refused)");
  return digest;
}

void Sha256::FreeContext::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

std::string HexText(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace dtm
