#include "quillomer_core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quillomer_core::utf8 {

Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  // The well-formed sequences: a lead byte fixes the length and the range of
  // the first continuation byte; every later one is 0x80..0xBF.
  std::size_t length = 0;
  char32_t cp = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {-1, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {-1, i};
    const unsigned char b = byte(pos + i);
    if (b < low || b > high) return {-1, i};
    cp = (cp << 6) | (b & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {static_cast<long>(cp), length};
}

long next_code_point(std::string_view text, std::size_t& pos) {
  const Decoded decoded = decode_at(text, pos);
  pos += decoded.code_point < 0 ? 1 : decoded.length;
  return decoded.code_point;
}

std::size_t ascii_run_end(std::string_view text, std::size_t pos) {
  // Text here is nearly all ASCII (logs, Intel HEX, sysfs attributes): 64
  // bytes at a time are looked at for a byte with its high bit set, then the
  // block that holds one byte by byte.
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  constexpr std::size_t kWords = 8;
  constexpr std::size_t kBlock = kWords * sizeof(std::uint64_t);
  while (text.size() - pos >= kBlock) {
    std::uint64_t words[kWords];
    std::memcpy(words, text.data() + pos, kBlock);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    if ((any & kHighBits) != 0) break;
    pos += kBlock;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

bool valid(std::string_view text) {
  std::size_t pos = ascii_run_end(text, 0);
  while (pos < text.size()) {
    if (next_code_point(text, pos) < 0) return false;
    pos = ascii_run_end(text, pos);
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    const long cp = next_code_point(text, next);
    if (cp < 0 || !is_white_space(static_cast<char32_t>(cp))) break;
    start = next;
  }
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < text.size()) {
    const long cp = next_code_point(text, pos);
    if (cp < 0 || !is_white_space(static_cast<char32_t>(cp))) end = pos;
  }
  return text.substr(start, end - start);
}

}  // namespace quillomer_core::utf8
