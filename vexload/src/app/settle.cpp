/*
 * Interprets the parsed command line into a Settled record before any board is touched. Radio,
 * telemetry, management, position, media, name and transmit power are each handed to their own
 * settings module, in that order. Each module's error is reduced to its message text, and the
 * first failure returns at once, so later options go unchecked. The watch options are only
 * validated; nothing from them is stored.
 */
#include "app/settle.hpp"

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "watch/watch.hpp"

namespace vexload::app {

namespace {

// Keeps the value on success. On failure it calls message() on the error, so any error type with a
// message() member fits here.
template <class T, class E>
std::expected<T, std::string> with_message(std::expected<T, E> result) {
  if (!result) return std::unexpected(result.error().message());
  return std::move(*result);
}

}  // namespace

std::expected<Settled, std::string> settle(const cli::Cli& cli) {
  Settled settled;

  settings::radio::RadioOptions radio_options;
  radio_options.no_radio = cli.no_radio;
  radio_options.preset = cli.radio_preset;
  radio_options.freq = cli.radio_freq;
  radio_options.bw = cli.radio_bw;
  radio_options.sf = cli.radio_sf;
  radio_options.cr = cli.radio_cr;
  radio_options.txpower = cli.radio_txpower;
  auto radio = with_message(settings::radio::settle_plan(radio_options));
  if (!radio) return std::unexpected(radio.error());
  settled.radio = std::move(*radio);

  settings::telemetry::TelemetryOptions telemetry_options;
  telemetry_options.no_telemetry = cli.no_telemetry;
  telemetry_options.address = cli.telemetry;
  telemetry_options.key = cli.telemetry_key;
  telemetry_options.profile = cli.telemetry_profile;
  auto telemetry = with_message(settings::telemetry::settle_plan(telemetry_options));
  if (!telemetry) return std::unexpected(telemetry.error());
  settled.telemetry = std::move(*telemetry);

  // An absent --management-identity becomes an empty list, so settle_request always gets a span.
  // The local vector keeps that span's storage alive for the call.
  const std::vector<std::string> no_identities;
  const auto& identities = cli.management_identity ? *cli.management_identity : no_identities;
  auto management = with_message(settings::mgmt::settle_request(cli.clear_management, std::span(identities)));
  if (!management) return std::unexpected(management.error());
  settled.management = std::move(*management);

  // --set-position wins when both position options are given. With neither, position stays empty.
  if (cli.set_position) {
    auto fixed = with_message(settings::position::parse_position(*cli.set_position));
    if (!fixed) return std::unexpected(fixed.error());
    settled.position = settings::position::PositionRequest::set(*fixed);
  } else if (cli.clear_position) {
    settled.position = settings::position::PositionRequest::clear();
  }

  if (cli.set_media) {
    auto media = with_message(settings::media::settle_request(*cli.set_media));
    if (!media) return std::unexpected(media.error());
    settled.media = std::move(*media);
  }

  // Unlike the optional steps around it, this runs even when neither name option is given;
  // settle_action decides what that yields.
  auto name = with_message(settings::name::settle_action(cli.set_name, cli.clear_name));
  if (!name) return std::unexpected(name.error());
  settled.name = std::move(*name);

  // The range is checked before the narrowing cast. For example, 20 fits, but 200 exceeds 127 and
  // would wrap if cast.
  if (cli.set_tx_power) {
    const std::int32_t dbm = *cli.set_tx_power;
    if (dbm < INT8_MIN || dbm > INT8_MAX) {
      return std::unexpected(fmt::format("--set-tx-power {} does not fit the one-byte wire field", dbm));
    }
    settled.tx_power = static_cast<std::int8_t>(dbm);
  }

  // Only whether the check fails matters; its result is dropped. Without --watch the check never
  // runs.
  if (cli.watch) {
    const auto watch_options = watch::check_options(cli.quiet, cli.out.has_value());
    if (!watch_options) return std::unexpected(watch_options.error().message());
  }
  return settled;
}

}  // namespace vexload::app
