#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sys/error.hpp"

namespace vexload::watch {

// The watch's error: a setup failure or a failed write to the --out file.
struct Error {
  struct Io {  // a system error, as the system gave it
    sys::Error source;
  };
  struct QuietIntoVoid {};
  struct OpeningOut {
    std::string path;
    sys::Error source;
  };
  struct Candidates {  // the boards on the bus could not be listed
    sys::Error source;
  };
  struct NoRunningBoard {};
  struct SeveralRunning {
    std::vector<std::string> list;  // Candidate::describe of every running board
  };
  struct NoMatch {
    std::string text;  // the target as given
    std::vector<std::string> list;
  };
  struct NoDebugPort {
    std::string name;  // the device's name
  };

  std::variant<Io, QuietIntoVoid, OpeningOut, Candidates, NoRunningBoard, SeveralRunning, NoMatch,
               NoDebugPort>
      kind;

  [[nodiscard]] static Error io(sys::Error source) { return Error{Io{std::move(source)}}; }

  [[nodiscard]] std::string message() const;
  // The kind of system error this is: the underlying one where a system call
  // failed, else Other.
  [[nodiscard]] sys::Category category() const;
};

}  // namespace vexload::watch
