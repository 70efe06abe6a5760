#pragma once

#include <string>
#include <variant>

#include "manifest/error.hpp"
#include "sys/error.hpp"

namespace vexload::flow {

// What ends a session, or one board of it.
struct Error {
  struct Manifest {  // a catalogue or bundle error
    manifest::Error source;
  };
  struct Io {  // a system error
    sys::Error source;
  };
  struct NoBootloader {
    std::string port;
  };
  struct Cancelled {};

  std::variant<Manifest, Io, NoBootloader, Cancelled> kind;

  [[nodiscard]] std::string message() const;
};

[[nodiscard]] inline Error io_error(sys::Error error) { return Error{Error::Io{std::move(error)}}; }
[[nodiscard]] inline Error manifest_error(manifest::Error error) {
  return Error{Error::Manifest{std::move(error)}};
}

}  // namespace vexload::flow
