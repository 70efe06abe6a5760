/*
 * Reads placement facts from a parsed UF2 Image by scanning its blocks, keeping no state between
 * calls. extent folds each block's address and payload length into a low/high pair, widening the
 * end to 64 bits so a block reaching 0xffffffff does not wrap. declined_blocks counts the blocks
 * below a threshold. softdevice_version takes the little-endian word at 0x3014 from the first
 * block covering it and splits it into decimal fields.
 */
#include "image/placement.hpp"

#include <algorithm>
#include <limits>

namespace vexload::image::uf2 {

Extent extent(const Image& image) {
  // low starts at the largest address so any block lowers it; with no blocks it would stay there,
  // hence the reset below.
  Extent e{std::numeric_limits<std::uint32_t>::max(), 0};
  for (const auto& block : image.blocks) {
    e.low = std::min(e.low, block.target_addr);
    e.high = std::max(e.high, std::uint64_t{block.target_addr} + block.data.size());
  }
  if (image.blocks.empty()) e.low = 0;
  return e;
}

std::size_t declined_blocks(const Image& image, std::uint32_t writable_start) {
  return static_cast<std::size_t>(
      std::ranges::count_if(image.blocks, [&](const Block& b) { return b.target_addr < writable_start; }));
}

std::optional<softdevice::Version> softdevice_version(const Image& image) {
  constexpr std::uint32_t kLast = kSoftDeviceVersionAddr + 3;
  for (const auto& block : image.blocks) {
    // Truncated to 32 bits, so a block running past the top of the address space gets a small end.
    // It then either fails the cover test or reaches the length check below.
    const auto end = static_cast<std::uint32_t>(block.target_addr + block.data.size());
    // A block covers the word when it starts at or before 0x3014 and ends after kLast, 0x3017.
    if (block.target_addr > kSoftDeviceVersionAddr || end <= kLast) continue;
    const std::size_t offset = kSoftDeviceVersionAddr - block.target_addr;
    // Only a sum that wrapped gets here with too short a payload.
    if (block.data.size() < offset + 4) return std::nullopt;
    const std::uint32_t word = static_cast<std::uint32_t>(block.data[offset]) |
                               static_cast<std::uint32_t>(block.data[offset + 1]) << 8 |
                               static_cast<std::uint32_t>(block.data[offset + 2]) << 16 |
                               static_cast<std::uint32_t>(block.data[offset + 3]) << 24;
    if (word == 0 || word == 0xFFFFFFFF) return std::nullopt;
    // Example: 7003000 splits into 7, 3 and 0, read as 7.3.0.
    return softdevice::Version{word / 1000000, (word / 1000) % 1000, word % 1000};
  }
  return std::nullopt;
}

}  // namespace vexload::image::uf2
