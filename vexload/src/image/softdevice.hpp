#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace vexload::image::softdevice {

// Why a SoftDevice version or constraint text did not parse.
struct Error {
  // The text handed to the version parse, exactly as given.
  struct BadVersion {
    std::string text;
  };
  // One comparator of a constraint, trimmed, that starts with no relation.
  struct BadComparator {
    std::string text;
  };
  // A constraint with no comparator in it.
  struct EmptyConstraint {};

  using Kind = std::variant<BadVersion, BadComparator, EmptyConstraint>;
  Kind kind;

  [[nodiscard]] std::string message() const;
};

// A SoftDevice version as the bootloader reports it ("7.3.0"). Versions order
// by major, then minor, then bugfix.
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t bugfix = 0;

  // Three unsigned 32-bit decimal numbers joined by dots, with whitespace
  // allowed around the whole text only.
  [[nodiscard]] static std::expected<Version, Error> parse(std::string_view text);

  // "{major}.{minor}.{bugfix}" in decimal.
  [[nodiscard]] std::string to_string() const;

  friend auto operator<=>(const Version&, const Version&) = default;
};

// The relation a version must stand in to a comparator's version.
enum class Relation { Less, LessEqual, Equal, GreaterEqual, Greater };

// The relation's text in a constraint: "<", "<=", "=", ">=" or ">".
[[nodiscard]] std::string_view to_string(Relation relation);

struct Comparator {
  Relation relation = Relation::Equal;
  Version version;

  [[nodiscard]] bool matches(const Version& candidate) const;

  friend bool operator==(const Comparator&, const Comparator&) = default;
};

// A version constraint such as ">=7.0.1, <8.0.0": every comparator must hold.
struct VersionReq {
  std::vector<Comparator> comparators;  // never empty once parsed
  std::string text;                     // as written, outer whitespace removed

  [[nodiscard]] static std::expected<VersionReq, Error> parse(std::string_view text);

  [[nodiscard]] bool matches(const Version& candidate) const;

  friend bool operator==(const VersionReq&, const VersionReq&) = default;
};

}  // namespace vexload::image::softdevice

template <>
struct fmt::formatter<vexload::image::softdevice::Version> : fmt::formatter<std::string_view> {
  auto format(const vexload::image::softdevice::Version& version, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(version.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<vexload::image::softdevice::VersionReq> : fmt::formatter<std::string_view> {
  auto format(const vexload::image::softdevice::VersionReq& req, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(req.text, ctx);
  }
};

template <>
struct fmt::formatter<vexload::image::softdevice::Error> : fmt::formatter<std::string_view> {
  auto format(const vexload::image::softdevice::Error& error, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
