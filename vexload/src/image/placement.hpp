#pragma once

// Where a UF2 image lands in flash: the span it covers, the blocks the
// bootloader will decline, and the SoftDevice version word it carries.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/softdevice.hpp"
#include "image/uf2.hpp"

namespace vexload::image::uf2 {

// The SoftDevice version word of the SoftDevice information structure
// (0x3000 + 0x14), as major * 1000000 + minor * 1000 + bugfix.
inline constexpr std::uint32_t kSoftDeviceVersionAddr = 0x3014;

// The lowest address an image writes and one past its highest, the latter
// without wrapping at the top of the address space. An empty image spans 0..0.
struct Extent {
  std::uint32_t low = 0;
  std::uint64_t high = 0;
};
[[nodiscard]] Extent extent(const Image& image);

// How many blocks target an address below `writable_start`: the bootloader
// declines those.
[[nodiscard]] std::size_t declined_blocks(const Image& image, std::uint32_t writable_start);

// The SoftDevice version word in `image` (as CURRENT.UF2 shows flash): the
// first block holding all four bytes, little-endian; nothing when no block
// holds it or it reads as erased or zero.
[[nodiscard]] std::optional<softdevice::Version> softdevice_version(const Image& image);

}  // namespace vexload::image::uf2
