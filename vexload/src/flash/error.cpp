/*
 * Renders each flash Error kind as one transcript line. Wrapped errors (Manifest, Drive, Uf2,
 * Ihex, Io) pass their source's own message through unchanged. The kinds built here name the port
 * or board involved, and the ones that refuse a board before its drive is touched end in "Nothing
 * was written." Adding a kind to the variant without a lambda here fails to compile, because the
 * visit needs a case for every alternative.
 */
#include "flash/error.hpp"

#include <fmt/format.h>

#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::flash {

std::string Error::message() const {
  // Every lambda yields std::string, which keeps the visit's return types equal; this is why the
  // Cancelled case wraps its literal in std::string.
  return std::visit(
      util::Overloaded{
          [](const Manifest& e) { return e.source.message(); },
          [](const Drive& e) { return e.source.message(); },
          [](const Uf2& e) { return e.source.message(); },
          [](const Ihex& e) { return e.source.message(); },
          [](const Io& e) { return e.source.message(); },
          [](const NoBoardId& e) {
            return fmt::format(
                "the bootloader on {} published no Board-ID, so there is nothing to confirm and nothing may be written to it",
                e.port);
          },
          [](const UnknownBoard& e) {
            // The Board-ID is quoted so that the reader can see where it starts and ends, next to
            // the comma-joined list of boards the bundle carries.
            return fmt::format(
                "the board on {} says it is {}, which this bundle does not carry (it carries {}). Nothing was written.",
                e.port, util::text::quoted(e.board_id), util::text::join(e.available));
          },
          [](const WrongBoard& e) {
            return fmt::format(
                "asked to flash {}, but the board on {} says it is {} ({}). Nothing was written.", e.asked,
                e.port, e.found, util::text::quoted(e.board_id));
          },
          [](const NoBootloader& e) {
            return fmt::format("the board on {} never appeared in its bootloader", e.port);
          },
          [](const WrongFamily& e) {
            // {:#010x} prints 0x and eight hex digits, so a family of 0x1234 reads as 0x00001234,
            // whichever side of the comparison it is on.
            return fmt::format(
                "{}: this image is family {:#010x}, and {} takes {:#010x}. Nothing was written.", e.file,
                e.actual, e.board, e.expected);
          },
          [](const OutsideWindow& e) {
            // The bounds print unpadded with {:#x}; `high` arrives already clamped to 32 bits, so
            // it never prints wider than the window it is compared with.
            return fmt::format(
                "{}: covers {:#x}-{:#x}, which leaves the writable window {:#x}-{:#x} that {}'s bootloader accepts. Nothing was written.",
                e.file, e.low, e.high, e.start, e.end, e.board);
          },
          [](const NoRemedy& e) {
            return fmt::format(
                "{} needs SoftDevice {} and the board has {}, but this bundle carries no remedy for that. Nothing was written.",
                e.board, e.req, e.found);
          },
          [](const RemedyDidNotTake& e) {
            // No "Nothing was written" here, because the remedy itself was written; only the
            // application was held back.
            return fmt::format(
                "{} still reports SoftDevice {} after the remedy was written, and it needs {}. The application was NOT written — writing it onto the wrong SoftDevice produces a board that goes dark. The board is in its bootloader and can be flashed again.",
                e.board, e.found, e.req);
          },
          [](const Cancelled&) { return std::string("cancelled"); },
      },
      kind);
}

}  // namespace vexload::flash
