/*
 * Rebuilds bytes as valid UTF-8 by alternating bulk copies of ASCII runs with one decode_at per
 * non-ASCII position. A valid character's bytes are copied, and an invalid sequence adds U+FFFD
 * and skips decoded.length bytes.
 */
#include "util/utf8_lossy.hpp"

#include "quillomer_core/utf8.hpp"

namespace vexload::util::utf8_lossy {

std::string decode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // A run of ASCII is copied as it stands, in one piece.
    const std::size_t ascii_end = quillomer_core::utf8::ascii_run_end(bytes, pos);
    text.append(bytes.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos == bytes.size()) break;
    const quillomer_core::utf8::Decoded decoded = quillomer_core::utf8::decode_at(bytes, pos);
    if (decoded.code_point < 0) {
      text += kReplacement;
    } else {
      text.append(bytes.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  return text;
}

std::string decode(std::span<const std::uint8_t> bytes) {
  // The same bytes viewed as chars, so both overloads share one decoder.
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vexload::util::utf8_lossy
