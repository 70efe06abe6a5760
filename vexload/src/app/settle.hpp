#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/cli.hpp"
#include "settings/media.hpp"
#include "settings/mgmt.hpp"
#include "settings/name.hpp"
#include "settings/position.hpp"
#include "settings/radio.hpp"
#include "settings/telemetry.hpp"

namespace vexload::app {

// Every option value that needs interpretation, interpreted. Settling happens
// before anything is touched, so a bad value never reaches a board.
struct Settled {
  settings::radio::RadioPlan radio;
  settings::telemetry::TelemetryPlan telemetry;
  std::optional<settings::mgmt::MgmtRequest> management;  // --management-identity / --clear-management
  std::optional<settings::position::PositionRequest> position;
  std::optional<settings::media::MediaRequest> media;
  std::optional<settings::name::NameAction> name;
  std::optional<std::int8_t> tx_power;  // --set-tx-power, narrowed to its one-byte wire field
};

// Settles radio, telemetry, management, position, media, name and the
// transmit power, in that order, then checks the watch's options; the first
// bad value ends it with its message.
[[nodiscard]] std::expected<Settled, std::string> settle(const cli::Cli& cli);

}  // namespace vexload::app
