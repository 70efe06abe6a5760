#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillomer_core/envelope_records.hpp"

namespace vexload::app::cli {

using quillomer_core::StoreStormWire;

inline constexpr std::string_view kName = "vexload";
inline constexpr std::string_view kVersion = "0.10.0-dev";

// One field per option, in the order of the help output.
struct Cli {
  std::optional<std::filesystem::path> bundle;
  std::optional<std::string> board;
  std::vector<std::string> only;  // --only, every occurrence in order
  bool dry_run = false;
  bool yes = false;
  bool quiet = false;
  bool json = false;     // one JSON document on standard output, the transcript on standard error
  bool verbose = false;  // the log of the bus, ports, frames and drives on standard error
  bool check_bundle = false;
  bool set_time = false;
  std::optional<std::uint16_t> set_tx_spacing;
  bool announce = false;
  std::optional<std::uint16_t> set_ble_tx_gap;
  std::optional<StoreStormWire> store_storm;
  std::optional<std::uint8_t> stamp_cost;
  std::optional<std::uint8_t> peering_cost;
  std::optional<std::int32_t> set_tx_power;
  std::optional<std::string> set_position;
  bool clear_position = false;
  std::optional<std::string> set_media;  // empty when given without a value
  std::optional<std::string> set_name;   // empty when given without a value
  bool clear_name = false;
  std::optional<std::string> watch;  // empty when given without a value
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> summarize;
  bool list = false;
  bool set_telemetry = false;
  std::optional<std::string> telemetry;
  std::optional<std::string> telemetry_profile;
  std::optional<std::string> telemetry_key;
  bool no_telemetry = false;
  // Every occurrence in order; one without a value adds an empty text.
  std::optional<std::vector<std::string>> management_identity;
  bool clear_management = false;
  bool no_management = false;
  std::optional<std::uint32_t> radio_freq;
  std::optional<std::uint32_t> radio_bw;
  std::optional<std::uint8_t> radio_sf;
  std::optional<std::uint8_t> radio_cr;
  std::optional<std::int32_t> radio_txpower;
  std::optional<std::string> radio_preset;
  bool no_radio = false;
  std::optional<std::filesystem::path> sysfs;
};

// Parsing ended without a record: help, version or a usage error. The entry
// prints `out` to standard output, `err` to standard error and exits with
// `status`.
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
};

[[nodiscard]] std::variant<Cli, Exit> parse(const std::vector<std::string>& args);

// The --management-identity values that are not blank, untrimmed, in order.
[[nodiscard]] std::vector<std::string> management_flags(const std::vector<std::string>& values);

// One option as the parser declares it, for the shell completions generated
// from the option set at build time.
struct OptionSpec {
  std::string_view name{};        // "--bundle"
  std::string_view short_name{};  // "-q", or empty
  std::string_view value_name{};  // "PATH"; empty for a flag
  bool optional_value = false;    // the value may be left out
  bool repeatable = false;
  bool path = false;    // the value names a file or directory
  bool hidden = false;  // declared but left out of the help output
};

// Every option in help order, then the parser's own -h/--help and -V/--version.
[[nodiscard]] std::vector<OptionSpec> option_specs();

}  // namespace vexload::app::cli
