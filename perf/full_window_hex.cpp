/*
 * Builds the Intel HEX text of a pseudo-random image from kWindowStart up to kWindowEnd: 16-byte
 * data records, an upper-address record wherever the top 16 address bits change, then an end
 * record, all written by one emitter.
 */
#include "full_window_hex.hpp"

#include <fmt/format.h>

namespace vexload::perf {

std::string full_window_hex() {
  std::string text;
  text.reserve(2'800'000);
  // A fixed seed gives the same text on every call.
  std::uint32_t state = 0x12345678;
  auto emit = [&text](std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::uint8_t n) {
    // The checksum is the two's complement of the byte sum, so a record's bytes total zero mod
    // 256; the end record sums to 01 and so ends in FF.
    std::uint8_t sum = static_cast<std::uint8_t>(n + (offset >> 8) + (offset & 0xff) + type);
    text += fmt::format(":{:02X}{:04X}{:02X}", n, offset, type);
    for (std::uint8_t i = 0; i < n; ++i) {
      text += fmt::format("{:02X}", data[i]);
      sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    text += fmt::format("{:02X}\r\n", static_cast<std::uint8_t>(-sum));
  };
  for (std::uint32_t addr = kWindowStart; addr < kWindowEnd; addr += 16) {
    if (addr == kWindowStart || (addr & 0xffff) == 0) {
      const std::uint8_t upper[2] = {static_cast<std::uint8_t>(addr >> 24),
                                     static_cast<std::uint8_t>(addr >> 16)};
      emit(4, 0, upper, 2);
    }
    std::uint8_t data[16];
    for (auto& b : data) {
      state = state * 1664525 + 1013904223;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    emit(0, static_cast<std::uint16_t>(addr & 0xffff), data, 16);
  }
  emit(1, 0, nullptr, 0);
  return text;
}

}  // namespace vexload::perf
