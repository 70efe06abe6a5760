#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bundle/manifest_error.hpp"
#include "drive/drive.hpp"
#include "image/ihex.hpp"
#include "image/uf2.hpp"
#include "sys/error.hpp"
#include "util/text.hpp"

namespace vexload::flash {

// What ends a session, or one board of it. The kinds that refuse a board
// before its drive is touched end in "Nothing was written."
struct Error {
  struct Manifest {  // a catalogue or bundle error
    bundle::manifest::Error source;
  };
  struct Drive {  // a bootloader drive error
    drive::Error source;
  };
  struct Uf2 {  // an image that is not UF2, or cannot be written
    image::uf2::Error source;
  };
  struct Ihex {  // an Intel HEX image that does not read
    image::ihex::Error source;
  };
  struct Io {  // a system error
    sys::Error source;
  };
  struct NoBoardId {
    std::string port;
  };
  struct UnknownBoard {
    std::string port;
    std::string board_id;
    std::vector<std::string> available;
  };
  struct WrongBoard {
    std::string port;
    std::string asked;
    std::string found;
    std::string board_id;
  };
  struct NoBootloader {
    std::string port;
  };
  struct WrongFamily {
    util::text::Outside file;
    std::string board;
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
  };
  struct OutsideWindow {
    util::text::Outside file;
    std::string board;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  struct NoRemedy {
    std::string board;
    std::string req;
    std::string found;
  };
  struct RemedyDidNotTake {
    std::string board;
    std::string req;
    std::string found;
  };
  struct Cancelled {};

  std::variant<Manifest, Io, NoBootloader, Cancelled, Drive, Uf2, Ihex, NoBoardId, UnknownBoard, WrongBoard,
               WrongFamily, OutsideWindow, NoRemedy, RemedyDidNotTake>
      kind;

  [[nodiscard]] std::string message() const;
};

[[nodiscard]] inline Error io_error(sys::Error error) { return Error{Error::Io{std::move(error)}}; }
[[nodiscard]] inline Error manifest_error(bundle::manifest::Error error) {
  return Error{Error::Manifest{std::move(error)}};
}
[[nodiscard]] inline Error drive_error(drive::Error error) { return Error{Error::Drive{std::move(error)}}; }

}  // namespace vexload::flash
