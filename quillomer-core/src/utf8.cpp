#include "quillomer_core/utf8.hpp"

namespace quillomer_core::utf8 {

long next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    pos += 1;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1Fu, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0Fu, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07u, min = 0x10000;
  } else {
    pos += 1;
    return -1;
  }
  if (pos + extra >= text.size()) {
    pos += 1;
    return -1;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      pos += 1;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    pos += 1;
    return -1;
  }
  pos += extra + 1;
  return static_cast<long>(cp);
}

bool valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (next_code_point(text, pos) < 0) return false;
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
