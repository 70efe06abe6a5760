/*
 * Renders outside text for messages and terminals, and splits and joins lists. Both quoted and
 * shown walk the text code point by code point with the UTF-8 helpers. They copy printable
 * characters as their own bytes and escape the rest, so a byte that fails to decode appears as
 * \x{hh} and never reaches the output raw. shown also copies runs of printable ASCII whole and can
 * pass SGR colour sequences through. One split routine serves both word and item splitting and
 * returns views into the caller's text, which must outlive them.
 */
#include "util/text.hpp"

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"

namespace vexload::util::text {

namespace utf8 = quillomer_core::utf8;

std::string_view trim(std::string_view text) { return utf8::trim(text); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const long cp = utf8::next_code_point(text, pos);
    if (cp < 0) {
      // Only the byte at `begin` is shown, as two hex digits inside literal braces: a lone 0xC3
      // prints as \x{c3}.
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[begin]));
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (utf8::is_control(static_cast<char32_t>(cp))) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          // A printable character is copied as its own bytes, multibyte sequences included.
          out.append(text.substr(begin, pos - begin));
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// The bidirectional overrides and isolates, which reorder what follows them on
// a terminal that honours them.
bool is_bidi_control(long cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

// The length of the SGR sequence at the start of `text` (ESC [ digits and
// semicolons m), or 0.
std::size_t sgr_length(std::string_view text) {
  // "\x1b[1;31m" gives 7. An unterminated "\x1b[31" at the end of the text, or any other byte
  // before the m, gives 0, and the ESC is then escaped like any other control.
  if (!text.starts_with("\x1b[")) return 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'm') return i + 1;
    if ((c < '0' || c > '9') && c != ';') return 0;
  }
  return 0;
}

}  // namespace

std::string shown(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The fast copy never passes `run` and stops early at the first control byte or DEL.
    const std::size_t run = utf8::ascii_run_end(text, pos);
    // Printable ASCII goes as it is, a run at a time.
    std::size_t plain = pos;
    while (plain < run && text[plain] >= 0x20 && text[plain] != 0x7F) ++plain;
    out.append(text.substr(pos, plain - pos));
    pos = plain;
    // If the loop continues, `pos` sits on a control, DEL or a non-ASCII byte.
    if (pos >= text.size()) break;
    if (keep.colours) {
      // Only where the fast copy stopped, at an ESC, can a colour sequence start; its bytes pass
      // unescaped.
      if (const std::size_t n = sgr_length(text.substr(pos)); n > 0) {
        out.append(text.substr(pos, n));
        pos += n;
        continue;
      }
    }
    const std::size_t begin = pos;
    const long cp = utf8::next_code_point(text, pos);
    if (cp < 0) {
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[begin]));
    } else if (cp == '\t' || (cp == '\n' && keep.line_feeds)) {
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (utf8::is_control(static_cast<char32_t>(cp)) || is_bidi_control(cp)) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      out.append(text.substr(begin, pos - begin));
    }
  }
  return out;
}

namespace {

// Separators are dropped, and adjacent separators give no empty piece, so split_items on "a,, b"
// gives "a" and "b". A byte that fails to decode is never a separator and stays inside its piece.
template <class IsSeparator>
std::vector<std::string_view> split(std::string_view text, IsSeparator is_separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const long cp = utf8::next_code_point(text, pos);
    if (cp >= 0 && is_separator(static_cast<char32_t>(cp))) {
      if (here > start) pieces.push_back(text.substr(start, here - start));
      start = pos;
    }
  }
  // The piece after the last separator; text that ends in a separator adds nothing here.
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) { return split(text, utf8::is_white_space); }

std::vector<std::string_view> split_items(std::string_view text) {
  return split(text, [](char32_t c) { return c == ',' || utf8::is_white_space(c); });
}

// Empty items still get their separator: {"a", "", "b"} gives "a, , b", and an empty vector gives
// "".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace vexload::util::text
