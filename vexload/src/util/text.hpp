#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vexload::util::text {

// Outside text as it appears in messages: in double quotes, a backslash before
// `"` and `\`, control characters as \n, \r, \t or \u{hex}. A byte that is not
// part of valid UTF-8 shows as \x{hex}.
[[nodiscard]] std::string quoted(std::string_view text);

// What a display of outside text leaves as it is, beside printable text.
struct Keep {
  bool line_feeds = false;  // the program's own lines, which may hold several
  bool colours = false;     // SGR sequences (ESC [ digits and semicolons m): a log's colours
};

// Outside text (from a device, a board's log or a bundle) as a person may see
// it on a terminal: C0 controls but tab, DEL, the C1 controls and the
// bidirectional overrides and isolates show escaped as \n, \r or \u{hex}; a
// byte that is not part of valid UTF-8 shows as \x{hex}. Printable text,
// UTF-8 included, and backslashes are unchanged.
[[nodiscard]] std::string shown(std::string_view text, Keep keep = {});

// Text that came from outside the program: a device's sysfs strings, its
// bootloader's INFO_UF2.TXT, what its firmware printed or reported. Formatted
// with {fmt} it shows as `shown` gives it, so it never reaches a terminal
// raw; raw() is what came, for comparing and for machine-readable output.
class Outside {
 public:
  Outside() = default;
  Outside(std::string text) : raw_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Outside(const char* text) : raw_(text) {}             // NOLINT(google-explicit-constructor)
  explicit Outside(std::string_view text) : raw_(text) {}

  [[nodiscard]] const std::string& raw() const noexcept { return raw_; }
  [[nodiscard]] std::string shown() const { return text::shown(raw_); }
  [[nodiscard]] bool empty() const noexcept { return raw_.empty(); }

  friend bool operator==(const Outside& a, const Outside& b) { return a.raw_ == b.raw_; }
  template <typename Text>
    requires(std::convertible_to<const Text&, std::string_view> && !std::same_as<Text, Outside>)
  friend bool operator==(const Outside& a, const Text& b) {
    return a.raw_ == std::string_view(b);
  }

 private:
  std::string raw_;
};

// Removes leading and trailing Unicode White_Space characters.
[[nodiscard]] std::string_view trim(std::string_view text);

// The pieces of `text` between White_Space characters, empty ones dropped.
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text);

// The pieces of `text` between commas and White_Space characters, empty ones
// dropped: the list form of "a,b c" values on the command line.
[[nodiscard]] std::vector<std::string_view> split_items(std::string_view text);

// Joins `items` with `separator` (", " unless told).
[[nodiscard]] std::string join(const std::vector<std::string>& items, std::string_view separator = ", ");

}  // namespace vexload::util::text

template <>
struct fmt::formatter<vexload::util::text::Outside> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const vexload::util::text::Outside& text, Context& context) const {
    return fmt::formatter<std::string_view>::format(text.shown(), context);
  }
};
