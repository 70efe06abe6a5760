#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillomer_core::crypto {

using Sha256 = std::array<std::uint8_t, 32>;
using Truncated = std::array<std::uint8_t, 16>;

// The SHA-256 digest of `bytes`.
[[nodiscard]] Sha256 sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] Sha256 sha256(std::string_view bytes);

// The first 16 bytes of SHA-256: the length of a Reticulum identity or
// destination hash.
[[nodiscard]] Truncated truncated_hash(std::span<const std::uint8_t> bytes);

}  // namespace quillomer_core::crypto
