#pragma once

// The boards vexload knows: where a running board enumerates, and for a board
// the tool may write, how to reach and recognise its bootloader, which flash
// window an image may write and which SoftDevice an image needs. The text is
// compiled in (catalogue_text.hpp) and validated on every run.

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bundle/manifest_error.hpp"
#include "image/softdevice.hpp"

namespace vexload::bundle {

// A USB vendor and product ID, written "1209:0001".
struct UsbId {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;

  // Two base-16 numbers joined by a colon, with whitespace allowed around the
  // whole and around each side; each side may carry one "+" and leading zeros.
  // The error carries nothing: callers report the text.
  [[nodiscard]] static std::optional<UsbId> parse(std::string_view text);

  // Both numbers as four lower-case hex digits: "239a:0071".
  [[nodiscard]] std::string to_string() const;

  friend auto operator<=>(const UsbId&, const UsbId&) = default;
};

// Converts `texts` in order; the first that does not parse gives BadUsbId for
// `board` and `field`, carrying that text unchanged.
[[nodiscard]] std::expected<std::vector<UsbId>, manifest::Error> parse_ids(
    std::string_view board, std::string_view field, std::span<const std::string> texts);

// How images reach the bootloader (the catalogue's "transport" key).
enum class Delivery {
  Uf2Msc,  // "uf2-msc": UF2 files written to the bootloader's mass-storage drive
};

// A way to bring a running board into its bootloader.
enum class BootEntry {
  Touch1200,  // "touch-1200": open the application's serial port at 1200 baud
  DoubleTap,  // "double-tap": a person double-taps reset
};

[[nodiscard]] std::string_view to_string(Delivery delivery);
[[nodiscard]] std::string_view to_string(BootEntry entry);

struct Identify {
  std::string info_uf2_board_id;      // the exact Board-ID in INFO_UF2.TXT
  std::vector<UsbId> bootloader_usb;  // where the bootloader enumerates
  std::optional<std::string> msc_label;

  friend bool operator==(const Identify&, const Identify&) = default;
};

struct Flash {
  std::uint32_t family_id = 0;       // UF2 family ID for application images
  std::uint32_t writable_start = 0;  // first address an image may write
  std::uint32_t writable_end = 0;    // end of the writable window, exclusive
  std::uint32_t app_base = 0;        // where the application is linked to begin

  friend bool operator==(const Flash&, const Flash&) = default;
};

struct DoubleTap {
  std::optional<std::string> press;  // the instruction for a person
  std::optional<std::string> docs;   // where to read more

  friend bool operator==(const DoubleTap&, const DoubleTap&) = default;
};

// The flashing half of a board entry.
struct Flashing {
  Delivery delivery = Delivery::Uf2Msc;
  std::vector<BootEntry> boot_entries;  // tried in this order
  Identify identify;
  Flash flash;
  // The SoftDevice an image needs on the board ("requires.softdevice");
  // nothing when the entry states none.
  std::optional<image::softdevice::VersionReq> softdevice;
  std::optional<DoubleTap> double_tap;

  friend bool operator==(const Flashing&, const Flashing&) = default;
};

struct Board {
  std::string name;
  std::string family;
  std::vector<UsbId> candidate_usb;  // where a running application enumerates
  std::optional<Flashing> flashing;  // present exactly when the board may be written
  std::optional<std::string> not_flashable;

  // The bootloader's IDs; empty for a control-only board.
  [[nodiscard]] std::span<const UsbId> bootloader_ids() const;

  // The flashing half, or NotFlashable saying why the board has none.
  [[nodiscard]] std::expected<std::reference_wrapper<const Flashing>, manifest::Error> require_flashing()
      const;

  friend bool operator==(const Board&, const Board&) = default;
};

// A board found by its Board-ID.
struct BoardMatch {
  const std::string& name;
  const Board& board;
  const Flashing& flashing;
};

// The boards, parsed and checked once: every lookup after that is a plain
// member.
class Catalogue {
 public:
  // Parses and validates the compiled-in catalogue.
  [[nodiscard]] static std::expected<Catalogue, manifest::Error> builtin();

  // Parses and validates a catalogue text; errors name it as the built-in
  // catalogue, since that is the only text the program loads.
  [[nodiscard]] static std::expected<Catalogue, manifest::Error> parse(std::string_view text);

  // Every board, in byte order of name.
  [[nodiscard]] std::span<const Board> boards() const { return boards_; }

  // The board called `name`, or nothing.
  [[nodiscard]] const Board* find(std::string_view name) const;

  // The board called `name`, or UnknownBoard listing every name.
  [[nodiscard]] std::expected<std::reference_wrapper<const Board>, manifest::Error> board(
      std::string_view name) const;

  // Every board name, in order.
  [[nodiscard]] std::vector<std::string> names() const;

  // The names of the boards that have a flashing half, in order.
  [[nodiscard]] std::vector<std::string> flashable_names() const;

  // The first board, by name, with a flashing half whose Board-ID equals
  // `board_id` byte for byte.
  [[nodiscard]] std::optional<BoardMatch> board_for_id(std::string_view board_id) const;

 private:
  std::vector<Board> boards_;  // sorted by name
};

}  // namespace vexload::bundle

template <>
struct fmt::formatter<vexload::bundle::UsbId> : fmt::formatter<std::string_view> {
  auto format(const vexload::bundle::UsbId& id, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<vexload::bundle::Delivery> : fmt::formatter<std::string_view> {
  auto format(vexload::bundle::Delivery delivery, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vexload::bundle::to_string(delivery), ctx);
  }
};

template <>
struct fmt::formatter<vexload::bundle::BootEntry> : fmt::formatter<std::string_view> {
  auto format(vexload::bundle::BootEntry entry, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vexload::bundle::to_string(entry), ctx);
  }
};
