// End-to-end: --set-tx-power and --set-telemetry of the built binary against
// one simulated board, whose control port is a pseudo-terminal in a private
// /dev.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillomer_core/envelope.hpp"
#include "quillomer_core/rnode.hpp"
#include "testing/e2e/sim_boards.hpp"
#include "testing/fixtures.hpp"

namespace vexload {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using ::testing::ElementsAre;
using testing::SimFirmware;
using ::testing::StartsWith;
using testing::e2e::Result;
using testing::e2e::SimBoard;
using testing::e2e::SimBoards;
using Bytes = std::vector<std::uint8_t>;

// Tests that run the built binary against one simulated board and check two things: what the
// binary prints, and the exact frame payloads the board received.
class EndToEndRadioTelemetry : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  // One simulated board at 3-2, its control port /dev/ttyACM1.
  SimBoard& board(SimBoard::Configure configure) { return boards_.board("3-2", 0, std::move(configure)); }

  // The runner for every board this fixture adds, and for each run of the binary; board()
  // registers the board "3-2" here before any run.
  SimBoards boards_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

TEST_F(EndToEndRadioTelemetry, SetTxPowerSendsTheReportedSettingsBackWithTheNewPower) {
  // The typical radio transmits at 22 dBm: the "22 ->" of the line below.
  const quillomer_core::RadioConfig reported = testing::with_frequency(testing::kTypicalRadio, 869'525'000);
  const SimBoard& b = board([&](SimFirmware& sim) {
    sim.answer_capabilities({type::kRadioQuery, type::kRadioConfig});
    // The radio query is answered with the reported configuration, so the binary reads the current
    // settings before sending new ones; the 869.525 MHz frequency is set here.
    sim.on(type::kRadioQuery,
           SimFirmware::Report{type::kRadioReport, quillomer_core::rnode::radio_config_payload(reported)});
    sim.on(type::kRadioConfig, SimFirmware::Ack{});
  });
  // The power is a negative number, -5, given as its own argument.
  const Result r = boards_.run({"--set-tx-power", "-5"});
  EXPECT_EQ(r.status, 0) << r;
  ASSERT_EQ(r.out_lines().size(), 1u) << r;
  // Only the start of the line is fixed; whatever follows "requested. " is not checked.
  EXPECT_THAT(r.out_lines()[0], StartsWith("3-2: transmit power 22 -> -5 dBm requested. "));
  EXPECT_EQ(r.err, "");
  // The expected frame is the reported configuration with only txpower changed, so every other
  // field must be echoed back byte for byte.
  quillomer_core::RadioConfig expected = reported;
  expected.txpower = -5;
  // ElementsAre demands exactly one radio-config frame, equal to the expected payload.
  EXPECT_THAT(b.payloads(type::kRadioConfig),
              ElementsAre(quillomer_core::rnode::radio_config_payload(expected)));
}

TEST_F(EndToEndRadioTelemetry, SetTelemetryOffOrToAnAddress) {
  struct Case {
    std::vector<std::string> args;
    Bytes payload;
    std::vector<std::string> lines;
  };
  // 18 bytes: one profile byte, the 16 address bytes and a final key byte.
  Bytes cleared(18, 0x00);  // profile off, no address, no key
  Bytes station{0x02};      // station, the address, no key
  const Bytes address{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // The station payload is 0x02, then the 16-byte address, then a 0x00 key byte: also 18 bytes,
  // the same as the cleared one.
  station.insert(station.end(), address.begin(), address.end());
  station.push_back(0x00);
  const Case cases[] = {
      {{"--set-telemetry", "--no-telemetry"},
       cleared,
       {"3-2: telemetry off — the board acknowledged the cleared target and stops reporting."}},
      {{"--set-telemetry", "--telemetry", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF", "--yes"},
       station,
       {"3-2: telemetry on — target=00112233445566778899aabbccddeeff profile=station key=resolved over the "
        "air.",
        "3-2: the node has no key for that address yet, so it asks the mesh for one; it reports [TELEMETRY] "
        "target=… state=awaiting-key on its debug port (if00) until an announce answers, then state=ready."}},
  };
  // One board, configured once, serves both cases below.
  const SimBoard& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kTelemetryTarget, type::kPositionSourceQuery});
    sim.on(type::kTelemetryTarget, SimFirmware::Ack{});
    sim.on(type::kPositionSourceQuery, SimFirmware::Report{type::kPositionSourceReport, {0x01}});
  });
  for (const auto& c : cases) {
    // The trace names each case by its last argument: "--no-telemetry" or "--yes".
    SCOPED_TRACE(c.args.back());
    const Result r = boards_.run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out_lines(), c.lines) << r;
    EXPECT_EQ(r.err, "");
    // Each case expects exactly one telemetry-target frame, byte-equal to its payload.
    EXPECT_THAT(b.payloads(type::kTelemetryTarget), ElementsAre(c.payload));
  }
}

}  // namespace
}  // namespace vexload
