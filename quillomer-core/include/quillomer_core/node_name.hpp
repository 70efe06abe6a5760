#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace quillomer_core {

// Why a name was refused.
struct NodeNameError {
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct TooLong {
    std::size_t n;  // the byte length
    friend bool operator==(const TooLong&, const TooLong&) = default;
  };
  struct NotUtf8 {
    friend bool operator==(const NotUtf8&, const NotUtf8&) = default;
  };
  struct ControlCharacter {
    friend bool operator==(const ControlCharacter&, const ControlCharacter&) = default;
  };
  struct EdgeWhitespace {
    friend bool operator==(const EdgeWhitespace&, const EdgeWhitespace&) = default;
  };
  std::variant<Empty, TooLong, NotUtf8, ControlCharacter, EdgeWhitespace> kind;

  [[nodiscard]] std::string message() const;
  friend bool operator==(const NodeNameError&, const NodeNameError&) = default;
};

// A board's display name: at most 32 bytes of UTF-8 without control
// characters, stored inline.
class NodeName {
 public:
  static constexpr std::size_t kMaxBytes = 32;
  // Bluetooth device names are at most this long.
  static constexpr std::size_t kBleMaxBytes = 11;

  NodeName() = default;

  // A name the user typed: non-empty, no whitespace at either end.
  [[nodiscard]] static std::expected<NodeName, NodeNameError> parse(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static std::expected<NodeName, NodeNameError> parse(std::string_view text);
  // A name a board reported: may be empty and may carry edge whitespace.
  [[nodiscard]] static std::expected<NodeName, NodeNameError> decode(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::string_view as_str() const {
    return {reinterpret_cast<const char*>(bytes_.data()), length_};
  }
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const { return {bytes_.data(), length_}; }
  [[nodiscard]] std::uint8_t length() const { return length_; }

  friend bool operator==(const NodeName& a, const NodeName& b) { return a.as_str() == b.as_str(); }
  // Writes the name as text.
  friend std::ostream& operator<<(std::ostream& out, const NodeName& name);

 private:
  std::array<std::uint8_t, kMaxBytes> bytes_{};
  std::uint8_t length_ = 0;
};

// The longest prefix of `text` of at most `max` bytes that does not split a
// character, without trailing whitespace.
[[nodiscard]] std::string_view truncate_on_char_boundary(std::string_view text, std::size_t max);

}  // namespace quillomer_core

template <>
struct fmt::formatter<quillomer_core::NodeName> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const quillomer_core::NodeName& name, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(name.as_str(), ctx);
  }
};
