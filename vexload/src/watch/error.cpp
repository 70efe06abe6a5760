/*
 * Turns each kind of watch error into its user-facing message and a system error category. message
 * visits the variant with one lambda per alternative. It reuses the wrapped system error's text
 * for Io and Candidates and lists candidate boards one per line. category looks only inside Io and
 * OpeningOut; every other kind, Candidates included, reports Other.
 */
#include "watch/error.hpp"

#include <fmt/format.h>

#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::watch {

std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const Io& e) { return e.source.message(); },
          [](const QuietIntoVoid&) {
            return std::string(
                "--quiet without --out would watch into the void; give --out a file or drop --quiet");
          },
          [](const OpeningOut& e) { return fmt::format("opening {}: {}", e.path, e.source.message()); },
          [](const Candidates& e) { return e.source.message(); },
          [](const NoRunningBoard&) {
            return std::string(
                "no running Orvel on the bus. --watch reads a running board's debug log; a board in its bootloader has none.");
          },
          [](const SeveralRunning& e) {
            return "several running boards; name one with --watch <serial>:\n" +
                   util::text::join(e.list, "\n");
          },
          [](const NoMatch& e) {
            // The target goes through quoted, so odd characters a user typed show escaped inside
            // double quotes.
            return fmt::format("no running board answers to {}; attached and running are:\n{}",
                               util::text::quoted(e.text), util::text::join(e.list, "\n"));
          },
          [](const NoDebugPort& e) {
            return fmt::format("{}: the debug port (if00) never appeared", e.name);
          },
      },
      kind);
}

sys::Category Error::category() const {
  if (const auto* e = std::get_if<Io>(&kind)) return e->source.category;
  if (const auto* e = std::get_if<OpeningOut>(&kind)) return e->source.category;
  return sys::Category::Other;
}

}  // namespace vexload::watch
