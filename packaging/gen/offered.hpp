#pragma once

// What the shell completions offer for each option the parser declares: the
// option set itself, and for a value the catalogue's boards, the radio
// presets, the telemetry profiles and the media switches.

#include <expected>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "completion.hpp"

namespace vexload::packaging {

// Every option of app::cli::option_specs, in its order, with what its value
// offers. Fails when an option given words here is no longer declared, or a
// word offered is not one its value parser takes.
[[nodiscard]] std::expected<std::vector<CompletedOption>, std::string> completed_options(
    const bundle::Catalogue& catalogue);

}  // namespace vexload::packaging
