#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quillomer_core {

// Why a name was refused.
struct NodeNameError {
  struct Empty {};
  struct TooLong {
    std::size_t n;
  };
  struct NotUtf8 {};
  struct ControlCharacter {};
  struct EdgeWhitespace {};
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

private:
  std::array<std::uint8_t, kMaxBytes> bytes_{};
  std::uint8_t length_ = 0;
};

// The longest prefix of `text` of at most `max` bytes that does not split a
// character, without trailing whitespace.
[[nodiscard]] std::string_view truncate_on_char_boundary(std::string_view text, std::size_t max);

}  // namespace quillomer_core
