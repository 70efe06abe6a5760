/*
 * Turns TomlError and Error records into one-line texts for users. Error::message picks a format
 * for each variant kind through std::visit and an overload set, and the fmt::formatter declared
 * with Error prints through it. cause separately returns the wrapped error's text for the kinds
 * that wrap one.
 */
#include "bundle/manifest_error.hpp"

#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::bundle::manifest {
std::string TomlError::message() const {
  std::string out = key.empty() ? problem : fmt::format("{}: {}", key, problem);
  if (line != 0) out += fmt::format(" (line {}, column {})", line, column);
  return out;
}

// std::visit needs a case for every alternative of Kind, so a new kind fails to compile until it
// gets one here.
std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const NoBundle& e) {
            return fmt::format("no bundle found; looked in {}", util::text::join(e.places));
          },
          [](const Io& e) { return fmt::format("reading {}: {}", e.path.string(), e.source.message()); },
          [](const Toml& e) { return fmt::format("{}: {}", e.path.string(), e.source.message()); },
          [](const Invalid& e) { return fmt::format("{}: {}", e.path.string(), e.message); },
          [](const Checksum& e) {
            return fmt::format("{}: sha256 is {}, manifest says {}", e.file.string(), e.actual, e.expected);
          },
          [](const UnknownBoard& e) {
            return fmt::format("vexload knows no board {}; it knows {}", util::text::quoted(e.wanted),
                               util::text::join(e.available));
          },
          [](const NoImage& e) {
            return fmt::format("this bundle carries no image for {}; it carries {}",
                               util::text::quoted(e.wanted), util::text::join(e.available));
          },
          [](const NotFlashable& e) {
            return fmt::format("vexload does not flash {} by manifest: {}", e.board, e.why);
          },
          [](const BadConstraint& e) {
            return fmt::format("board {}: {} is not a version constraint: {}", e.board, e.field,
                               e.source.message());
          },
          [](const BadUsbId& e) {
            return fmt::format("board {}: {} is not a vid:pid: {}", e.board, e.field,
                               util::text::quoted(e.value));
          },
      },
      kind);
}

// The text returned here is also part of message() for these three kinds.
std::optional<std::string> Error::cause() const {
  if (const auto* io = std::get_if<Io>(&kind)) return io->source.message();
  if (const auto* toml = std::get_if<Toml>(&kind)) return toml->source.message();
  if (const auto* constraint = std::get_if<BadConstraint>(&kind)) return constraint->source.message();
  return std::nullopt;
}

}  // namespace vexload::bundle::manifest
