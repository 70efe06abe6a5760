/*
 * Checks made between opening a board's bootloader drive and writing to it. confirm_identity maps
 * the Board-ID in INFO_UF2.TXT to a catalogue board and the bundle's payloads for it.
 * read_installed, check_softdevice and remedy_took judge the installed SoftDevice against a
 * requirement, with the flash reading taking precedence over the bootloader's. prepare reads a
 * payload, turns it into a UF2 image and refuses one that has the wrong family or reaches past the
 * writable window; describe_image renders an image's plan line.
 */
#include "flash/prepare.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "image/ihex.hpp"
#include "image/placement.hpp"
#include "quillomer_core/utf8.hpp"
#include "util/text.hpp"
#include "util/try.hpp"
#include "util/utf8_lossy.hpp"

namespace vexload::flash {

std::expected<Identity, Error> confirm_identity(const bundle::Catalogue& catalogue,
                                                const bundle::manifest::Manifest& bundle,
                                                const image::infouf2::InfoUf2& info, std::string_view port,
                                                const std::optional<std::string>& asked) {
  const auto published = info.board_id();
  // A missing Board-ID and one that trims down to nothing both become an empty string, so both end
  // as NoBoardId.
  const std::string board_id{published ? util::text::trim(*published) : std::string_view{}};
  if (board_id.empty()) return std::unexpected(Error{Error::NoBoardId{std::string(port)}});

  // The lookup uses the trimmed text; a miss lists the names of the flashable boards so the
  // message can show them.
  const auto match = catalogue.board_for_id(board_id);
  if (!match) {
    return std::unexpected(
        Error{Error::UnknownBoard{std::string(port), board_id, catalogue.flashable_names()}});
  }
  // `asked` is compared with the catalogue board's name, not with the Board-ID, and only after the
  // ID is known. A board the catalogue lacks is therefore always UnknownBoard, even when --board
  // was given.
  if (asked && *asked != match->name) {
    return std::unexpected(Error{Error::WrongBoard{std::string(port), *asked, match->name, board_id}});
  }
  auto payloads = bundle.payloads(match->name);
  if (!payloads) return std::unexpected(manifest_error(std::move(payloads).error()));
  return Identity{match->name, payloads->get(), &match->board};
}

// Example: in_flash 7.2.0 with reported 7.0.1 gives "7.2.0 in flash, but the bootloader reports
// 7.0.1". The flash reading is named first because best() prefers it.
std::string Installed::describe() const {
  if (reported && in_flash) {
    if (*reported == *in_flash) return fmt::format("{} (bootloader and flash agree)", *in_flash);
    return fmt::format("{} in flash, but the bootloader reports {}", *in_flash, *reported);
  }
  if (reported) return fmt::format("{} (the bootloader's word for it)", *reported);
  if (in_flash) return fmt::format("{} (read from flash; the bootloader does not report it)", *in_flash);
  return "unknown";
}

Installed read_installed(const drive::Drive& drive, const image::infouf2::InfoUf2& info) {
  Installed installed;
  // Only the version half of the bootloader's SoftDevice entry is kept.
  if (auto sd = info.softdevice()) installed.reported = sd->second;
  // With no CURRENT.UF2, or none from which softdevice_version reads a version, in_flash stays
  // empty, and the bootloader's word is all that is left.
  if (auto current = drive.current()) installed.in_flash = image::uf2::softdevice_version(*current);
  return installed;
}

Precondition check_softdevice(const Installed& installed,
                              const std::optional<image::softdevice::VersionReq>& req) {
  // With no requirement, whatever is installed will do, even an unknown version.
  if (!req) return Precondition{Precondition::Satisfied{}};
  const auto version = installed.best();
  // A requirement that cannot be checked because neither reading is known is Unreadable, not a
  // Mismatch.
  if (!version) return Precondition{Precondition::Unreadable{req->text}};
  if (req->matches(*version)) return Precondition{Precondition::Satisfied{}};
  return Precondition{Precondition::Mismatch{version->to_string(), req->text}};
}

std::expected<void, Error> remedy_took(const Installed& installed,
                                       const std::optional<image::softdevice::VersionReq>& req,
                                       std::string_view board) {
  const auto precondition = check_softdevice(installed, req);
  // Both Mismatch and Unreadable mean the remedy did not take.
  if (std::holds_alternative<Precondition::Satisfied>(precondition.kind)) return {};
  return std::unexpected(Error{
      Error::RemedyDidNotTake{std::string(board), req ? req->text : std::string(), installed.describe()}});
}

namespace {

// Clamps a 64-bit address for the 32-bit message fields; for example, 0x100000000 prints as
// 0xFFFFFFFF.
std::uint32_t shown(std::uint64_t address) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(address, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::expected<image::uf2::Image, Error> prepare(const bundle::manifest::Payload& payload,
                                                const std::filesystem::path& bundle_dir,
                                                std::string_view board, const bundle::Flashing& flashing) {
  auto bytes = payload.read(bundle_dir);
  // A payload that cannot be read ends as a Manifest error before any image is built.
  if (!bytes) return std::unexpected(manifest_error(std::move(bytes).error()));

  image::uf2::Image image;
  if (payload.convert == bundle::manifest::Convert::HexToUf2) {
    // Intel HEX is ASCII: its bytes are parsed where they lie, and only a file
    // that is not UTF-8 goes through the lossy copy first.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Valid UTF-8 is parsed without a copy; anything else is decoded lossily first and then
    // parsed.
    auto spans = quillomer_core::utf8::valid(text) ? image::ihex::parse(text)
                                                   : image::ihex::parse(util::utf8_lossy::decode(text));
    if (!spans) return std::unexpected(Error{Error::Ihex{std::move(spans).error()}});
    // A converted image takes the board's own family, so it always passes the family check below.
    image = image::uf2::Image::from_spans(*spans, flashing.flash.family_id);
  } else {
    auto parsed = image::uf2::Image::parse(*bytes);
    if (!parsed) return std::unexpected(Error{Error::Uf2{std::move(parsed).error()}});
    image = std::move(*parsed);
  }
  // An empty image has no family and no extent to check, so it is returned as it stands.
  if (image.blocks.empty()) return image;

  const auto& first = image.blocks.front();
  // True only when every block carries a family and all of them share the first block's. For
  // example, blocks of two different families, or any block with no family, skip the family check
  // entirely.
  const bool one_family = std::all_of(
      image.blocks.begin(), image.blocks.end(),
      [&](const image::uf2::Block& b) { return b.has_family() && b.family_id == first.family_id; });
  if (one_family && first.family_id != flashing.flash.family_id) {
    return std::unexpected(Error{
        Error::WrongFamily{payload.file, std::string(board), flashing.flash.family_id, first.family_id}});
  }

  const image::uf2::Extent e = image::uf2::extent(image);
  // Only the top is checked. Blocks below writable_start are allowed and only counted as declined
  // by describe_image. Example: with writable_end 0xF4000, a high of 0xF4000 passes and 0xF4001 is
  // refused.
  if (e.high > flashing.flash.writable_end) {
    return std::unexpected(
        Error{Error::OutsideWindow{payload.file, std::string(board), e.low, shown(e.high),
                                   flashing.flash.writable_start, flashing.flash.writable_end}});
  }
  return image;
}

std::string describe_image(std::string_view label, const image::uf2::Image& image,
                           std::uint32_t writable_start) {
  const image::uf2::Extent e = image::uf2::extent(image);
  // Counts the blocks that lie below writable_start; the suffix only appears when there are some.
  const std::size_t declined = image::uf2::declined_blocks(image, writable_start);
  std::string suffix;
  if (declined != 0) {
    suffix = fmt::format(
        ", of which {} below {:#x} are declined by the bootloader (the MBR; harmless, and they never land)",
        declined, writable_start);
  }
  // Example: "  APP.UF2: 0x26000-0x4a000, 544 blocks".
  return fmt::format("  {}: {:#x}-{:#x}, {} blocks{}", label, e.low, shown(e.high), image.blocks.size(),
                     suffix);
}

}  // namespace vexload::flash
