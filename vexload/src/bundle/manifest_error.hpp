#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "image/softdevice.hpp"
#include "sys/error.hpp"

namespace vexload::bundle::manifest {

// The TOML reader's error: a syntax error found by the parser, or a document
// that does not fit the records it is read into (a missing key, a wrong type,
// an integer out of range, an unknown enumeration value).
struct TomlError {
  std::string key;       // dotted key of the value concerned; empty for a syntax error
  std::string problem;   // what is wrong with it
  std::size_t line = 0;  // where it is in the text, from 1; 0 when unknown
  std::size_t column = 0;

  // "{key}: {problem} (line {line}, column {column})", leaving out what is unknown.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const TomlError&, const TomlError&) = default;
};

// The one error type of the board catalogue and of the bundle manifest.
struct Error {
  struct NoBundle {
    std::vector<std::string> places;  // every directory tried, in order
  };
  struct Io {
    std::filesystem::path path;
    sys::Error source;
  };
  struct Toml {
    std::filesystem::path path;
    TomlError source;
  };
  struct Invalid {
    std::filesystem::path path;
    std::string message;
  };
  struct Checksum {
    std::filesystem::path file;
    std::string expected;  // as written in the manifest
    std::string actual;    // computed, lower-case hex
  };
  struct UnknownBoard {
    std::string wanted;
    std::vector<std::string> available;
  };
  struct NoImage {
    std::string wanted;
    std::vector<std::string> available;
  };
  struct NotFlashable {
    std::string board;
    std::string why;
  };
  struct BadConstraint {
    std::string board;
    std::string field;
    image::softdevice::Error source;
  };
  struct BadUsbId {
    std::string board;
    std::string field;
    std::string value;
  };

  using Kind = std::variant<NoBundle, Io, Toml, Invalid, Checksum, UnknownBoard, NoImage, NotFlashable,
                            BadConstraint, BadUsbId>;
  Kind kind;

  [[nodiscard]] std::string message() const;

  // The text of the error this one wraps (Io, Toml and BadConstraint keep their
  // source); nothing for the other kinds.
  [[nodiscard]] std::optional<std::string> cause() const;
};

}  // namespace vexload::bundle::manifest

template <>
struct fmt::formatter<vexload::bundle::manifest::Error> : fmt::formatter<std::string_view> {
  auto format(const vexload::bundle::manifest::Error& error, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
