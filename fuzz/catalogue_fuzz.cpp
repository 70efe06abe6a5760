// A board catalogue text: it parses or is refused with a message, never
// throws, and a catalogue that parses keeps every promise its validation
// makes: boards in name order, each either flashable (reachable, recognisable,
// a window that makes sense, found by its Board-ID) or saying why not.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "check.hpp"
#include "image/uf2.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto catalogue = vexload::bundle::Catalogue::parse(text);
  if (!catalogue) {
    FUZZ_CHECK(!catalogue.error().message().empty());
    return 0;
  }
  const auto boards = catalogue->boards();
  FUZZ_CHECK(!boards.empty());
  FUZZ_CHECK(catalogue->names().size() == boards.size());
  std::size_t flashable = 0;
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const vexload::bundle::Board& board = boards[i];
    if (i > 0) FUZZ_CHECK(boards[i - 1].name < board.name);
    FUZZ_CHECK(catalogue->names()[i] == board.name);
    FUZZ_CHECK(catalogue->find(board.name) == &board);
    FUZZ_CHECK(catalogue->board(board.name).has_value());
    FUZZ_CHECK(board.flashing.has_value() != board.not_flashable.has_value());
    if (!board.flashing) {
      FUZZ_CHECK(!vexload::util::text::trim(*board.not_flashable).empty());
      FUZZ_CHECK(!board.candidate_usb.empty());
      FUZZ_CHECK(!board.require_flashing().has_value());
      FUZZ_CHECK(board.bootloader_ids().empty());
      continue;
    }
    ++flashable;
    const vexload::bundle::Flashing& flashing = *board.flashing;
    FUZZ_CHECK(board.require_flashing().has_value());
    FUZZ_CHECK(!flashing.boot_entries.empty());
    FUZZ_CHECK(!flashing.identify.bootloader_usb.empty());
    FUZZ_CHECK(!vexload::util::text::trim(flashing.identify.info_uf2_board_id).empty());
    FUZZ_CHECK(flashing.flash.family_id != vexload::image::uf2::kBootloaderFamilyId);
    FUZZ_CHECK(flashing.flash.writable_start < flashing.flash.writable_end);
    FUZZ_CHECK(flashing.flash.writable_start <= flashing.flash.app_base &&
               flashing.flash.app_base < flashing.flash.writable_end);
    const auto match = catalogue->board_for_id(flashing.identify.info_uf2_board_id);
    FUZZ_CHECK(match.has_value());
    FUZZ_CHECK(match->flashing.identify.info_uf2_board_id == flashing.identify.info_uf2_board_id);
    FUZZ_CHECK(match->name <= board.name);
  }
  FUZZ_CHECK(catalogue->flashable_names().size() == flashable);
  return 0;
}
