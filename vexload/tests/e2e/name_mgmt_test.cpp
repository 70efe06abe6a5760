// End-to-end: --set-name / --clear-name and --management-identity /
// --clear-management of the built binary against simulated boards, whose
// control ports are pseudo-terminals in a private /dev.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillomer_core/envelope.hpp"
#include "testing/e2e/sim_boards.hpp"

namespace vexload {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using ::testing::ElementsAre;
using testing::SimFirmware;
using testing::e2e::Result;
using testing::e2e::SimBoard;
using testing::e2e::SimBoards;
using Bytes = std::vector<std::uint8_t>;

class EndToEndNameMgmt : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  // One running t114 at 3-2 whose control port is /dev/ttyACM1. The board
  // is read once the run is over.
  SimBoard& board(SimBoard::Configure configure) { return boards_.board("3-2", 0, std::move(configure)); }

  SimBoards boards_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

TEST_F(EndToEndNameMgmt, WithoutBoardsEachCommandSaysSoAndFails) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string name_line =
      "No running Orvel on the bus. --set-name talks to flashed boards; a board in its bootloader has no "
      "name to "
      "configure.";
  const std::string mgmt_line =
      "No running Orvel on the bus. --management-identity talks to flashed boards; a board in its bootloader "
      "has "
      "no allow-list to configure.";
  const Case cases[] = {
      {{"--set-name", "Bench 4"}, name_line},
      {{"--clear-name"}, name_line},
      {{"--management-identity"}, mgmt_line},
      {{"--clear-management"}, mgmt_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = boards_.run(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.out_lines(), ElementsAre(c.line));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEndNameMgmt, NameSetOnOneBoard) {
  const SimBoard& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kNodeName, type::kIdentityQuery});
    // custom; mesh "Bench 4"; Bluetooth "Bench 4"
    sim.on(type::kNodeName, SimFirmware::Report{type::kNodeNameReport,
                                                {0x01, 7, 'B', 'e', 'n', 'c', 'h', ' ', '4', 7, 'B', 'e', 'n',
                                                 'c', 'h', ' ', '4'}});
    // no probe or LXMF hash; identity 00 11 … ff
    Bytes identity{0x00};
    for (unsigned i = 0; i < 16; ++i) identity.push_back(static_cast<std::uint8_t>(i * 0x11));
    identity.resize(49, 0x00);
    sim.on(type::kIdentityQuery, SimFirmware::Report{type::kIdentityReport, identity});
  });
  const Result r = boards_.run({"--set-name", "Bench 4"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("3-2: name set — mesh=Bench 4 ble=Bench 4 src=flash. It survives resets; the board's own "
                  "[NAME ] line on if00 says the same.",
                  "3-2: identity=00112233445566778899aabbccddeeff probe=none lxmf=none."));
  EXPECT_THAT(b.payloads(type::kNodeName), ElementsAre(Bytes{0x01, 'B', 'e', 'n', 'c', 'h', ' ', '4'}));
}

// --dry-run previews a flash only; with --set-name it used to be ignored and
// every board renamed. The line is refused before any port is opened.
TEST_F(EndToEndNameMgmt, DryRunWithSetNameIsRefusedAndSendsNothing) {
  const SimBoard& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kNodeName});
    // custom; mesh "X"; Bluetooth "X"
    sim.on(type::kNodeName, SimFirmware::Report{type::kNodeNameReport, {0x01, 1, 'X', 1, 'X'}});
  });
  const Result r = boards_.run({"--set-name", "X", "--dry-run"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err_lines(),
              ::testing::Contains("error: --dry-run only previews a flash; --set-name would be sent to every "
                                  "running board, so nothing was done"));
  EXPECT_THAT(b.received(), ::testing::IsEmpty());

  // The same board takes the name when the line asks for nothing else.
  const Result named = boards_.run({"--set-name", "X"});
  EXPECT_THAT(b.payloads(type::kNodeName), ElementsAre(Bytes{0x01, 'X'})) << named;
}

TEST_F(EndToEndNameMgmt, AllowListReadBackFromOneBoard) {
  const SimBoard& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kMgmtAllowQuery});
    // from flash, serving; one identity 00 11 … ff
    Bytes state{0x03, 0x01};
    for (unsigned i = 0; i < 16; ++i) state.push_back(static_cast<std::uint8_t>(i * 0x11));
    sim.on(type::kMgmtAllowQuery, SimFirmware::Report{type::kMgmtAllowState, state});
  });
  const Result r = boards_.run({"--management-identity"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("3-2: allowed=1 serving=yes src=flash identities=00112233445566778899aabbccddeeff. The "
                  "identities above are on the page; the board is serving the list it read at boot until "
                  "it is reset."));
  EXPECT_THAT(b.payloads(type::kMgmtAllowQuery), ElementsAre(Bytes{}));
  EXPECT_THAT(b.payloads(type::kMgmtAllow), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vexload
