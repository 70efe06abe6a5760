#include "quillomer_core/crypto/hashes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

namespace quillomer_core::crypto {

Sha256 sha256(std::span<const std::uint8_t> bytes) {
  Sha256 digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();  // libcrypto cannot compute SHA-256: nothing sensible to do
  }
  return digest;
}

Sha256 sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Truncated truncated_hash(std::span<const std::uint8_t> bytes) {
  const Sha256 full = sha256(bytes);
  Truncated out{};
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

}  // namespace quillomer_core::crypto
