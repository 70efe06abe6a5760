/*
 * Validates node names and keeps them as a bounded copy of their bytes. decode accepts any text
 * within the byte limit that is UTF-8 and has no control character. parse also refuses an empty
 * name and whitespace at either end, then hands the bytes to decode for the copy. NodeNameError
 * turns each refusal into a message, and truncate_on_char_boundary shortens text to a byte limit
 * without splitting a character.
 */
#include "quillomer_core/node_name.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"

namespace quillomer_core {

namespace {

// Only a view over the same bytes, so it must not outlive the span it was made from.
std::string_view view_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// Code points that fail to decode are stepped over one byte at a time rather than reported;
// callers check UTF-8 before asking this.
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const long cp = utf8::next_code_point(text, pos);
    if (cp >= 0 && utf8::is_control(static_cast<char32_t>(cp))) return true;
  }
  return false;
}

}  // namespace

std::string NodeNameError::message() const {
  struct Visitor {
    std::string operator()(const Empty&) const {
      return "a node name cannot be empty; clear the name instead to go back to the derived default";
    }
    std::string operator()(const TooLong& e) const {
      return fmt::format(
          "a node name may be at most {} bytes of UTF-8 and this one is {}; the name travels in every "
          "announce, so the bound is airtime and not storage (note that a non-ASCII character costs 2 to 4 "
          "bytes)",
          NodeName::kMaxBytes, e.n);
    }
    std::string operator()(const NotUtf8&) const { return "a node name must be valid UTF-8"; }
    std::string operator()(const ControlCharacter&) const {
      return "a node name may not contain control characters; they corrupt the board's own log lines and "
             "are invisible in the name itself";
    }
    std::string operator()(const EdgeWhitespace&) const {
      return "a node name may not begin or end with whitespace: it is invisible, and the name would read "
             "back differently from the one that was typed";
    }
  };
  return std::visit(Visitor{}, kind);
}

std::expected<NodeName, NodeNameError> NodeName::decode(std::span<const std::uint8_t> bytes) {
  // Checked in this order so that an over-long text is reported by its length
  // even when it is not UTF-8.
  if (bytes.size() > kMaxBytes) return std::unexpected(NodeNameError{NodeNameError::TooLong{bytes.size()}});
  const std::string_view text = view_of(bytes);
  if (!utf8::valid(text)) return std::unexpected(NodeNameError{NodeNameError::NotUtf8{}});
  if (has_control_character(text)) return std::unexpected(NodeNameError{NodeNameError::ControlCharacter{}});
  // Empty text and edge whitespace are not checked here, so a name decoded from a report can be
  // empty even though parse refuses one.
  NodeName name;
  std::copy(bytes.begin(), bytes.end(), name.bytes_.begin());
  name.length_ = static_cast<std::uint8_t>(bytes.size());
  return name;
}

std::expected<NodeName, NodeNameError> NodeName::parse(std::span<const std::uint8_t> bytes) {
  const std::string_view text = view_of(bytes);
  if (bytes.size() > kMaxBytes) return std::unexpected(NodeNameError{NodeNameError::TooLong{bytes.size()}});
  if (!utf8::valid(text)) return std::unexpected(NodeNameError{NodeNameError::NotUtf8{}});
  if (bytes.empty()) return std::unexpected(NodeNameError{NodeNameError::Empty{}});
  if (has_control_character(text)) return std::unexpected(NodeNameError{NodeNameError::ControlCharacter{}});
  // trim drops whitespace code points from both ends, so any change in size means the name starts
  // or ends with whitespace.
  if (utf8::trim(text).size() != text.size()) {
    return std::unexpected(NodeNameError{NodeNameError::EdgeWhitespace{}});
  }
  // decode repeats the length, UTF-8 and control checks, which have already passed here, and makes
  // the copy.
  return decode(bytes);
}

std::expected<NodeName, NodeNameError> NodeName::parse(std::string_view text) {
  return parse(std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::ostream& operator<<(std::ostream& out, const NodeName& name) { return out << name.as_str(); }

std::string_view truncate_on_char_boundary(std::string_view text, std::size_t max) {
  std::size_t cut = text.size();
  if (text.size() > max) {
    // Step back past continuation bytes so the cut lands on a lead byte and the character
    // straddling the limit is dropped whole: "aé" is 61 C3 A9, max 2 finds byte 2 is A9, so cut
    // becomes 1 and only "a" is kept.
    cut = max;
    while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  }
  // Drop trailing whitespace a whole character at a time: keep everything up
  // to the end of the last character that is not whitespace.
  const std::string_view prefix = text.substr(0, cut);
  std::size_t keep = 0;
  std::size_t pos = 0;
  while (pos < prefix.size()) {
    const long cp = utf8::next_code_point(prefix, pos);
    // keep moves to the end of each character that is not whitespace, or past an undecodable byte,
    // so "ab  " finishes with keep at 2.
    if (cp < 0 || !utf8::is_white_space(static_cast<char32_t>(cp))) keep = pos;
  }
  return prefix.substr(0, keep);
}

}  // namespace quillomer_core
