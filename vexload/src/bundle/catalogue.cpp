/*
 * Builds validated Board records from the board catalogue's TOML text, in two passes. First, the
 * reader functions copy the document onto Written records, keeping USB IDs and the SoftDevice
 * constraint as text. Anything the TOML reader enforces fails there as a TomlError.
 * Catalogue::parse then sorts the boards by name and runs validate on each one. validate checks
 * the rules that span a whole entry and converts the remaining text into typed values. The
 * resulting Catalogue keeps its boards sorted, and every lookup walks that vector from the start.
 */
#include "bundle/catalogue.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "bundle/catalogue_text.hpp"
#include "bundle/toml_reader.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::bundle {
namespace {

using manifest::Error;
using manifest::TomlError;
using manifest::toml_reader::Table;

// The UF2 family of bootloader self-update images: such an image rewrites the
// MBR, the bootloader and UICR, and a failed write there needs SWD to undo.
constexpr std::uint32_t kBootloaderFamilyId = 0xD663823C;

// Field names used in error reports, written as the catalogue spells them.
constexpr std::string_view kCandidateUsbField = "candidate_usb";
constexpr std::string_view kBootloaderUsbField = "flashing.identify.bootloader_usb";
constexpr std::string_view kSoftdeviceField = "flashing.requires.softdevice";
constexpr std::string_view kNoFlashingSection = "its catalogue entry states no flashing section";

// Maps "transport" text to the enum. to_string(Delivery) must return the same spelling for each
// value.
constexpr std::array<std::pair<std::string_view, Delivery>, 1> kDeliveries = {{
    {"uf2-msc", Delivery::Uf2Msc},
}};
// Maps each "entry" word to its BootEntry. to_string(BootEntry) must return the same spellings.
constexpr std::array<std::pair<std::string_view, BootEntry>, 2> kBootEntries = {{
    {"touch-1200", BootEntry::Touch1200},
    {"double-tap", BootEntry::DoubleTap},
}};

// One side of a vid:pid: base-16, an optional "+", at least one digit.
std::optional<std::uint16_t> parse_hex16(std::string_view side) {
  // Each side is trimmed first, so "1209 : 0001" parses like "1209:0001".
  return util::integers::parse<std::uint16_t>(util::text::trim(side), 16);
}

// Errors from rules the reader cannot check. They are named after the built-in catalogue, the only
// text loaded.
Error invalid(std::string message) {
  return Error{Error::Invalid{std::string(kCatalogueName), std::move(message)}};
}

// Wraps a reader failure under the same catalogue name.
Error toml_error(TomlError source) {
  return Error{Error::Toml{std::string(kCatalogueName), std::move(source)}};
}

// A board as the document writes it: the ID lists and the SoftDevice
// constraint still text, checked and converted only once every rule about
// the entry as a whole has passed.
struct WrittenFlashing {
  Flashing typed;  // everything but the two fields below
  std::vector<std::string> bootloader_usb;
  std::optional<std::string> softdevice;
};

// A board entry still as text. Nothing here has been checked beyond what the reader enforces.
struct WrittenBoard {
  std::string family;
  std::vector<std::string> candidate_usb;
  std::optional<WrittenFlashing> flashing;
  std::optional<std::string> not_flashable;
};

// Reading the document onto records. Everything the TOML reader enforces
// (types, ranges, required keys, enumeration values) fails here.
std::expected<WrittenFlashing, TomlError> read_flashing(const Table& table) {
  // The typed half is filled directly. Only bootloader_usb and softdevice wait as text for
  // validate.
  WrittenFlashing written;
  Flashing& flashing = written.typed;
  VEXLOAD_TRY(flashing.delivery, table.required_enum<Delivery>("transport", kDeliveries));
  VEXLOAD_TRY(flashing.boot_entries, table.required_enum_list<BootEntry>("entry", kBootEntries));

  // identify and flash are required subtables; a missing one fails the board as a TomlError.
  VEXLOAD_TRY(const Table identify, table.required_table("identify"));
  VEXLOAD_TRY(flashing.identify.info_uf2_board_id, identify.required_string("info_uf2_board_id"));
  VEXLOAD_TRY(written.bootloader_usb, identify.required_string_list("bootloader_usb"));
  VEXLOAD_TRY(flashing.identify.msc_label, identify.optional_string("msc_label"));

  VEXLOAD_TRY(const Table flash, table.required_table("flash"));
  VEXLOAD_TRY(flashing.flash.family_id, flash.required_u32("family_id"));
  VEXLOAD_TRY(flashing.flash.writable_start, flash.required_u32("writable_start"));
  VEXLOAD_TRY(flashing.flash.writable_end, flash.required_u32("writable_end"));
  VEXLOAD_TRY(flashing.flash.app_base, flash.required_u32("app_base"));

  // When requires is absent, softdevice stays empty. A requires table without the key also leaves
  // it empty.
  VEXLOAD_TRY(const auto requires_table, table.optional_table("requires"));
  if (requires_table) {
    VEXLOAD_TRY(written.softdevice, requires_table->optional_string("softdevice"));
  }

  // A double_tap table with neither key still gives a present DoubleTap whose two fields are
  // empty.
  VEXLOAD_TRY(const auto double_tap_table, table.optional_table("double_tap"));
  if (double_tap_table) {
    DoubleTap double_tap;
    VEXLOAD_TRY(double_tap.press, double_tap_table->optional_string("press"));
    VEXLOAD_TRY(double_tap.docs, double_tap_table->optional_string("docs"));
    flashing.double_tap = std::move(double_tap);
  }
  return written;
}

std::expected<WrittenBoard, TomlError> read_board(const Table& table) {
  WrittenBoard board;
  VEXLOAD_TRY(board.family, table.required_string("family"));
  VEXLOAD_TRY(board.candidate_usb, table.optional_string_list("candidate_usb"));
  // The flashing and not_flashable conflict is not checked here; validate rejects an entry that
  // has both or neither.
  VEXLOAD_TRY(const auto flashing_table, table.optional_table("flashing"));
  if (flashing_table) {
    VEXLOAD_TRY(board.flashing, read_flashing(*flashing_table));
  }
  VEXLOAD_TRY(board.not_flashable, table.optional_string("not_flashable"));
  return board;
}

std::expected<std::vector<std::pair<std::string, WrittenBoard>>, TomlError> read_catalogue(
    std::string_view text) {
  // Every board table is read before any is validated, so a reader error in any board ends the
  // parse first.
  VEXLOAD_TRY(const toml::table document, manifest::toml_reader::parse(text));
  const Table root(document, "");
  std::vector<std::pair<std::string, WrittenBoard>> boards;
  // With no board tables this yields an empty vector, which Catalogue::parse rejects.
  VEXLOAD_TRY(const auto tables, root.optional_tables("board"));
  for (const auto& [name, table] : tables) {
    VEXLOAD_TRY(WrittenBoard board, read_board(table));
    boards.emplace_back(name, std::move(board));
  }
  return boards;
}

// Hex with a 0x prefix, e.g. 0x26000, for the window messages.
std::string address(std::uint32_t value) { return fmt::format("{:#x}", value); }

// A missing constraint counts as success with nothing. A text that VersionReq::parse rejects
// becomes BadConstraint, naming the board and the requires.softdevice field and carrying the parse
// error.
std::expected<std::optional<image::softdevice::VersionReq>, Error> softdevice_req(
    std::string_view board, const std::optional<std::string>& written) {
  if (!written) return std::optional<image::softdevice::VersionReq>{};
  auto req = image::softdevice::VersionReq::parse(*written);
  if (!req) {
    return std::unexpected(Error{
        Error::BadConstraint{std::string(board), std::string(kSoftdeviceField), std::move(req).error()}});
  }
  return std::optional<image::softdevice::VersionReq>{std::move(*req)};
}

// The rules the TOML reader cannot check: a control-only board says why and
// can be found; a flashable board can be reached, recognised and confirmed,
// and its window makes sense. A board that passes comes out typed.
std::expected<Board, Error> validate(const std::string& name, WrittenBoard written) {
  // The checks run in this order, and the first failure returns.
  Board board;
  board.name = name;
  board.family = std::move(written.family);
  board.not_flashable = std::move(written.not_flashable);
  // candidate_usb is converted for every board, so a malformed ID fails even a control-only entry.
  VEXLOAD_TRY(board.candidate_usb, parse_ids(name, kCandidateUsbField, written.candidate_usb));
  // Control-only branch: the entry needs a reason that is not blank and at least one candidate ID.
  if (!written.flashing) {
    if (!board.not_flashable) {
      return std::unexpected(invalid(fmt::format(
          "board {}: no flashing section and no not_flashable saying why. A board this tool does not flash is a decision, and the user who is refused has to be told the reason",
          name)));
    }
    // Whitespace-only counts as empty: "  " trims to nothing.
    if (util::text::trim(*board.not_flashable).empty()) {
      return std::unexpected(invalid(
          fmt::format("board {}: not_flashable is empty, so the refusal would carry no reason", name)));
    }
    if (board.candidate_usb.empty()) {
      return std::unexpected(invalid(fmt::format(
          "board {}: control-only and no candidate_usb, so nothing could ever find it and the entry does nothing",
          name)));
    }
    return board;
  }

  // Flashing branch: the typed half is taken first, and the remaining checks fill in its converted
  // fields.
  Flashing flashing = std::move(written.flashing->typed);
  if (board.not_flashable) {
    return std::unexpected(invalid(fmt::format(
        "board {}: states both a flashing section and not_flashable; one of the two is wrong, and guessing which would either widen the flashing path or silently close it",
        name)));
  }
  // The same test applies here: an ID of only spaces is treated as empty.
  if (util::text::trim(flashing.identify.info_uf2_board_id).empty()) {
    return std::unexpected(invalid(fmt::format(
        "board {}: flashing.identify.info_uf2_board_id is empty, so no board could ever be confirmed and no write could ever be safe",
        name)));
  }
  if (flashing.boot_entries.empty()) {
    return std::unexpected(
        invalid(fmt::format("board {}: no entry mechanism, so the bootloader is unreachable", name)));
  }
  // Emptiness is checked on the text list before parsing, so an empty list gets this message
  // rather than an empty result from parse_ids.
  if (written.flashing->bootloader_usb.empty()) {
    return std::unexpected(invalid(fmt::format(
        "board {}: no flashing.identify.bootloader_usb, so the bootloader is unrecognisable", name)));
  }
  VEXLOAD_TRY(flashing.identify.bootloader_usb,
              parse_ids(name, kBootloaderUsbField, written.flashing->bootloader_usb));
  VEXLOAD_TRY(flashing.softdevice, softdevice_req(name, written.flashing->softdevice));

  const Flash& flash = flashing.flash;
  // A board must not name the bootloader family as its application family.
  if (flash.family_id == kBootloaderFamilyId) {
    return std::unexpected(invalid(fmt::format(
        "board {}: flash.family_id is the bootloader family; that image rewrites MBR, bootloader and UICR, and a failure there needs SWD to undo",
        name)));
  }
  // The window is half-open, so start must be strictly below end. For example, start 0x1000 with
  // end 0x1000 is rejected.
  if (flash.writable_start >= flash.writable_end) {
    return std::unexpected(invalid(fmt::format("board {}: flash window {}..{} is empty", name,
                                               address(flash.writable_start), address(flash.writable_end))));
  }
  // app_base must lie in [start, end). With window 0x26000..0xED000, 0x26000 passes and 0xED000
  // fails.
  if (flash.app_base < flash.writable_start || flash.app_base >= flash.writable_end) {
    return std::unexpected(invalid(fmt::format("board {}: app_base {} is outside the writable window {}..{}",
                                               name, address(flash.app_base), address(flash.writable_start),
                                               address(flash.writable_end))));
  }
  board.flashing = std::move(flashing);
  return board;
}

}  // namespace

// Splits at the first colon after trimming the whole text; text without a colon gives nothing. For
// example, " 1209:0001 " gives vid 0x1209 and pid 0x0001.
std::optional<UsbId> UsbId::parse(std::string_view text) {
  text = util::text::trim(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto vid = parse_hex16(text.substr(0, colon));
  const auto pid = parse_hex16(text.substr(colon + 1));
  if (!vid || !pid) return std::nullopt;
  return UsbId{*vid, *pid};
}

// Both numbers are zero-padded lower-case hex, so vid 0x239A with pid 0x71 prints as 239a:0071.
std::string UsbId::to_string() const { return fmt::format("{:04x}:{:04x}", vid, pid); }

// Stops at the first text that does not parse; the IDs already converted are dropped.
std::expected<std::vector<UsbId>, Error> parse_ids(std::string_view board, std::string_view field,
                                                   std::span<const std::string> texts) {
  std::vector<UsbId> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    const auto id = UsbId::parse(text);
    if (!id) return std::unexpected(Error{Error::BadUsbId{std::string(board), std::string(field), text}});
    ids.push_back(*id);
  }
  return ids;
}

// The return after the switch handles a value outside the enumerators and gives "?".
std::string_view to_string(Delivery delivery) {
  switch (delivery) {
    case Delivery::Uf2Msc:
      return "uf2-msc";
  }
  return "?";
}

std::string_view to_string(BootEntry entry) {
  switch (entry) {
    case BootEntry::Touch1200:
      return "touch-1200";
    case BootEntry::DoubleTap:
      return "double-tap";
  }
  return "?";
}

// The span points into this Board's flashing data and is valid only while the Board lives
// unchanged.
std::span<const UsbId> Board::bootloader_ids() const {
  if (!flashing) return {};
  return flashing->identify.bootloader_usb;
}

// The stated reason comes back trimmed. The fixed text is used only for a Board that has neither
// half, which validate never passes.
std::expected<std::reference_wrapper<const Flashing>, Error> Board::require_flashing() const {
  if (flashing) return std::cref(*flashing);
  const std::string why =
      not_flashable ? std::string(util::text::trim(*not_flashable)) : std::string(kNoFlashingSection);
  return std::unexpected(Error{Error::NotFlashable{name, why}});
}

std::expected<Catalogue, Error> Catalogue::builtin() { return parse(kBuiltinCatalogueText); }

// Boards are sorted before validation, so boards_ ends up sorted. A validation error is then
// reported for the first bad board in name order, not in document order.
std::expected<Catalogue, Error> Catalogue::parse(std::string_view text) {
  auto read = read_catalogue(text);
  if (!read) return std::unexpected(toml_error(std::move(read).error()));
  if (read->empty()) return std::unexpected(invalid("a catalogue with no boards in it"));
  std::ranges::sort(*read, {}, &std::pair<std::string, WrittenBoard>::first);
  Catalogue catalogue;
  for (auto& [name, written] : *read) {
    VEXLOAD_TRY(Board board, validate(name, std::move(written)));
    catalogue.boards_.push_back(std::move(board));
  }
  return catalogue;
}

// Linear search by exact name; the first match wins.
const Board* Catalogue::find(std::string_view name) const {
  const auto it = std::ranges::find(boards_, name, &Board::name);
  return it == boards_.end() ? nullptr : &*it;
}

// The error carries every known name so the message can list the choices.
std::expected<std::reference_wrapper<const Board>, Error> Catalogue::board(std::string_view name) const {
  if (const Board* found = find(name)) return std::cref(*found);
  return std::unexpected(Error{Error::UnknownBoard{std::string(name), names()}});
}

std::vector<std::string> Catalogue::names() const {
  std::vector<std::string> out;
  out.reserve(boards_.size());
  for (const Board& board : boards_) out.push_back(board.name);
  return out;
}

// Only boards with a flashing half are listed, kept in name order.
std::vector<std::string> Catalogue::flashable_names() const {
  std::vector<std::string> out;
  for (const Board& board : boards_) {
    if (board.flashing) out.push_back(board.name);
  }
  return out;
}

// The Board-ID is compared byte for byte, with no trimming. The returned references point into
// boards_ and live only as long as this Catalogue.
std::optional<BoardMatch> Catalogue::board_for_id(std::string_view board_id) const {
  for (const Board& board : boards_) {
    if (board.flashing && board.flashing->identify.info_uf2_board_id == board_id) {
      return BoardMatch{board.name, board, *board.flashing};
    }
  }
  return std::nullopt;
}

}  // namespace vexload::bundle
