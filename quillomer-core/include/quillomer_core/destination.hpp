#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillomer_core {

struct Destination {
  using NameHash = std::array<std::uint8_t, 10>;

  // The Reticulum name hash of "app.aspect1.aspect2...": the first 10 bytes
  // of its SHA-256.
  [[nodiscard]] static NameHash compute_name_hash(std::string_view app_name,
                                                  const std::vector<std::string_view>& aspects);
};

}  // namespace quillomer_core
