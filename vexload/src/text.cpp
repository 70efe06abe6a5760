/*
 * Turns text into forms fit for display: trim delegates to the UTF-8 helpers, quoted wraps text in
 * double quotes with escapes, and join puts a separator between strings.
 */
#include "text.hpp"

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"

namespace vexload::text {

namespace utf8 = quillomer_core::utf8;

std::string_view trim(std::string_view text) { return utf8::trim(text); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    // A negative result marks bytes that are not valid UTF-8; the byte at begin is shown as an
    // escape, so a byte ff appears as \x{ff}.
    const long cp = utf8::next_code_point(text, pos);
    if (cp < 0) {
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
          out.append(text.substr(begin, pos - begin));
        }
    }
  }
  out += '"';
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes only between items: {"a", "b"} with ", " gives "a, b", and an empty list
    // gives "".
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace vexload::text
