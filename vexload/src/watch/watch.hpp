#pragma once

// Watching one running board's debug port: the firmware's log, cut into
// lines, each stamped with the local wall-clock time and written to standard
// output, to an append-only file, or both. The watch follows the board across
// resets, reflashes and unplugs, and runs until it is told to stop.

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "watch/error.hpp"
#include "watch/loop.hpp"
#include "watch/stamp.hpp"
#include "watch/target.hpp"

namespace vexload::watch {

// --quiet silences the terminal, so without --out a watch would keep nothing:
// QuietIntoVoid.
[[nodiscard]] std::expected<void, Error> check_options(bool quiet, bool has_out);

// Sets up the watch and runs it. Returns nothing once `options.stop` asked it
// to end; otherwise only with an error.
[[nodiscard]] std::expected<void, Error> watch(const bundle::Catalogue& catalogue,
                                               const bus::usb::Sysfs& sysfs, bool quiet,
                                               std::string_view target,
                                               const std::optional<std::filesystem::path>& out,
                                               std::ostream& terminal, const Options& options = {});

}  // namespace vexload::watch
