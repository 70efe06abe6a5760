// The whole command line as the parser takes it: help or version output
// (status 0), a usage error with its message (status 2), or the options. The
// values inside are values_fuzz.cpp's. Arguments are separated by NUL bytes,
// as the kernel hands them over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/cli.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"vexload"};
  for (std::size_t pos = 0; pos <= text.size() && args.size() < 64;) {
    std::size_t end = text.find('\0', pos);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  const auto parsed = vexload::app::cli::parse(args);
  if (const auto* exit = std::get_if<vexload::app::cli::Exit>(&parsed)) {
    FUZZ_CHECK(exit->status == 0 || exit->status == 2);
    FUZZ_CHECK(exit->status == 0 ? !exit->out.empty() : !exit->err.empty());
    return 0;
  }
  // What the parser lets through is within what the boards accept.
  const auto& cli = std::get<vexload::app::cli::Cli>(parsed);
  if (cli.store_storm) {
    FUZZ_CHECK(cli.store_storm->count >= 1 && cli.store_storm->count <= 1000);
    FUZZ_CHECK(cli.store_storm->bytes <= 1024);
  }
  if (cli.stamp_cost) FUZZ_CHECK(*cli.stamp_cost <= 254);
  if (cli.peering_cost) FUZZ_CHECK(*cli.peering_cost <= 254);
  if (cli.set_ble_tx_gap) FUZZ_CHECK(*cli.set_ble_tx_gap <= 5000);
  if (cli.out) FUZZ_CHECK(cli.watch.has_value() && !cli.summarize.has_value());
  // The options of the flash session never reach a mode that would run without them.
  const bool command = cli.set_time || cli.set_tx_spacing || cli.announce || cli.set_ble_tx_gap ||
                       cli.store_storm || cli.stamp_cost || cli.peering_cost || cli.set_tx_power ||
                       cli.set_telemetry || cli.set_media || cli.management_identity ||
                       cli.clear_management || cli.set_name || cli.clear_name || cli.set_position ||
                       cli.clear_position;
  if (cli.dry_run || cli.board) FUZZ_CHECK(!command && !cli.watch && !cli.summarize);
  if (cli.check_bundle) FUZZ_CHECK(!command);
  return 0;
}
