// libcrypto's own SHA-256 functions rather than EVP: EVP fetches the digest
// through libcrypto's providers, which links most of libcrypto into the
// binary, and relocating that at every start cost more than a `vexload -V`
// otherwise takes. OpenSSL 3 marks these functions deprecated; they remain.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "quillomer_core/crypto/hashes.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>

namespace quillomer_core::crypto {

Sha256 sha256(std::span<const std::uint8_t> bytes) {
  Sha256 digest{};
  SHA256_CTX context;
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, bytes.data(), bytes.size()) != 1 ||
      SHA256_Final(digest.data(), &context) != 1) {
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
