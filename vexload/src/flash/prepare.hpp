#pragma once

// Between opening a board's bootloader drive and writing to it: which board
// its own bootloader says it is, which SoftDevice it carries and whether that
// will do, and whether an image fits the board.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bundle/catalogue.hpp"
#include "bundle/manifest.hpp"
#include "drive/drive.hpp"
#include "flash/error.hpp"
#include "image/infouf2.hpp"
#include "image/softdevice.hpp"
#include "image/uf2.hpp"

namespace vexload::flash {

// A board confirmed from its bootloader, and what the bundle carries for it.
struct Identity {
  std::string board;
  bundle::manifest::Payloads payloads;
  const bundle::Board* catalogue_board =
      nullptr;  // the catalogue's `board`, which has a flashing half; set by confirm_identity
};

// The Board-ID in INFO_UF2.TXT, trimmed, must be exactly some flashable
// catalogue board's; `asked` (--board) must be that board; and the bundle
// must carry it. `port` is the label the errors name.
[[nodiscard]] std::expected<Identity, Error> confirm_identity(const bundle::Catalogue& catalogue,
                                                              const bundle::manifest::Manifest& bundle,
                                                              const image::infouf2::InfoUf2& info,
                                                              std::string_view port,
                                                              const std::optional<std::string>& asked);

// The installed SoftDevice, as the bootloader reports it and as flash holds it.
struct Installed {
  std::optional<image::softdevice::Version> reported;
  std::optional<image::softdevice::Version> in_flash;  // counts when known: the SoftDevice's own word

  // The version that counts, or nothing.
  [[nodiscard]] std::optional<image::softdevice::Version> best() const {
    return in_flash ? in_flash : reported;
  }
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const Installed&, const Installed&) = default;
};

// Both readings; an unreadable CURRENT.UF2 only leaves the flash reading unknown.
[[nodiscard]] Installed read_installed(const drive::Drive& drive, const image::infouf2::InfoUf2& info);

struct Precondition {
  struct Satisfied {
    friend bool operator==(const Satisfied&, const Satisfied&) = default;
  };
  struct Mismatch {
    std::string found;  // major.minor.bugfix
    std::string req;    // the constraint as written
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
  struct Unreadable {
    std::string req;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  std::variant<Satisfied, Mismatch, Unreadable> kind;

  friend bool operator==(const Precondition&, const Precondition&) = default;
};

[[nodiscard]] Precondition check_softdevice(const Installed& installed,
                                            const std::optional<image::softdevice::VersionReq>& req);

// After a SoftDevice remedy: RemedyDidNotTake unless the new reading satisfies `req`.
[[nodiscard]] std::expected<void, Error> remedy_took(const Installed& installed,
                                                     const std::optional<image::softdevice::VersionReq>& req,
                                                     std::string_view board);

// The payload's bytes (checksum verified), as a UF2 image for `board`:
// converted from Intel HEX with the board's family when the manifest says so,
// then checked for family and for the top of the writable window.
[[nodiscard]] std::expected<image::uf2::Image, Error> prepare(const bundle::manifest::Payload& payload,
                                                              const std::filesystem::path& bundle_dir,
                                                              std::string_view board,
                                                              const bundle::Flashing& flashing);

// "  {label}: {low}-{high}, {count} blocks{, of which … are declined …}"
[[nodiscard]] std::string describe_image(std::string_view label, const image::uf2::Image& image,
                                         std::uint32_t writable_start);

}  // namespace vexload::flash
