/*
 * Appends integers to a byte vector most significant byte first, and reads 16- and 32-bit values
 * back from a span the same way.
 */
#pragma once

// Big-endian field access shared by the frame encoders and decoders.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillomer_core::wire {

inline void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }

inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) {
  // The bits are kept as they are, so -250 goes out as FF FF FF 06.
  put_u32(out, static_cast<std::uint32_t>(v));
}

// Callers check the length before reading.
inline std::uint16_t get_u16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> in, std::size_t at) {
  // Each byte is widened to 32 bits before shifting, so a byte of 0x80 or more moved up 24 bits
  // stays an unsigned value.
  return (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) |
         (std::uint32_t{in[at + 2]} << 8) | std::uint32_t{in[at + 3]};
}

}  // namespace quillomer_core::wire
