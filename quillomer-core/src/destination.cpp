/*
 * Joins the app name and each aspect with dots, hashes that text with SHA-256 and keeps the first
 * 10 bytes.
 */
#include "quillomer_core/destination.hpp"

#include <algorithm>
#include <string>

#include "quillomer_core/crypto/hashes.hpp"

namespace quillomer_core {

Destination::NameHash Destination::compute_name_hash(std::string_view app_name,
                                                     const std::vector<std::string_view>& aspects) {
  std::string full(app_name);
  // An empty aspect still adds its dot: "app" with {"", "x"} hashes "app..x".
  for (const auto aspect : aspects) {
    full += '.';
    full += aspect;
  }
  const auto digest = crypto::sha256(full);
  NameHash out{};
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

}  // namespace quillomer_core
