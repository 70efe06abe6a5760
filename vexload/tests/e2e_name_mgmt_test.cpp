// End-to-end: --set-name / --clear-name and --management-identity /
// --clear-management of the built binary against simulated boards, whose
// transport ports are pseudo-terminals in a private /dev.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillomer_core/envelope.hpp"
#include "testing/bench/bench.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
namespace type = quillomer_core::envelope::frame_type;
using ::testing::ElementsAre;
using testing::SimFirmware;
using testing::SysfsTree;
using testing::TempDir;
using testing::UsbDevice;
using testing::bench::Bench;
using testing::bench::PeerPort;
using testing::bench::Result;
using Bytes = std::vector<std::uint8_t>;

// Handed to the Bench as the source tree the built binary is run against.
const fs::path kSourceDir = VEXLOAD_SOURCE_DIR;
constexpr UsbId kT114App{0x1209, 0x0001};

// How the simulated board answers, and the payloads it received once the run
// is over.
struct Board {
  // Called once on the attached firmware, before serve starts waiting, so every answer is set up
  // before the program sends anything; an empty function is skipped.
  std::function<void(SimFirmware&)> configure;
  // Stays empty until serve has seen the stop signal, and also stays empty when the firmware
  // failed to attach.
  std::vector<Bytes> received;

  // Decodes each received frame in arrival order and keeps copies of the payloads of frames whose
  // type equals code; frames that do not decode are skipped without error.
  [[nodiscard]] std::vector<Bytes> payloads(std::uint8_t code) const {
    std::vector<Bytes> out;
    for (const auto& frame : received) {
      auto decoded = quillomer_core::envelope::decode_frame(frame);
      if (decoded && decoded->type == code)
        out.emplace_back(decoded->payload.begin(), decoded->payload.end());
    }
    return out;
  }
};

// Runs the simulated firmware on the port until the run is over.
void serve(Board& board, const PeerPort& port) {
  // Gives the firmware a duplicate of the master descriptor, independent of the one the PeerPort
  // holds.
  auto sim = SimFirmware::attach(::dup(port.master_fd()));
  // An ASSERT in a void function only returns from serve, so on failure received is left empty and
  // the test's own checks then fail.
  ASSERT_TRUE(sim) << sim.error().message();
  if (board.configure) board.configure(**sim);
  ::pollfd stop{port.stop_fd(), POLLIN, 0};
  // Blocks with no timeout until the stop descriptor is readable, and calls poll again whenever it
  // returns an error, such as after an interrupting signal.
  while (::poll(&stop, 1, -1) < 0) {
  }
  (*sim)->stop();
  // Taken after stop(), so the list holds every frame the run sent.
  board.received = (*sim)->received();
}

// Each test gets a fresh temporary directory, sysfs tree and Bench, so nothing plugged in one test
// is seen by another.
class EndToEndNameMgmt : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXLOAD_SKIP_WITHOUT_BENCH();
    // Bus 3's root hub goes in first, so a board plugged later at 3-2 sits under it; the bench is
    // then pointed at this tree.
    tree_.plug(UsbDevice::root_hub(3));
    bench_.set_sysfs(tree_.root());
  }

  // One running t114 at 3-2 whose transport port is /dev/ttyACM1. The board
  // is read once the run is over.
  Board& board(std::function<void(SimFirmware&)> configure) {
    // A running board at port 3-2, with a fixed serial and product name and two ttys; only ttyACM1
    // is given a peer, so only that port answers.
    const UsbDevice device =
        UsbDevice::running_board("3-2", kT114App, "0000000000000010", "Orvel T114", "ttyACM0", "ttyACM1");
    tree_.plug(device);
    board_.configure = std::move(configure);
    bench_.add_port({.node = "ttyACM1",
                     .by_id = SysfsTree::by_id_name(device, 2),
                     .peer = [this](const PeerPort& port) { serve(board_, port); }});
    // Returns the single member board_, so a second call in one test replaces configure rather
    // than adding a board.
    return board_;
  }

  TempDir dir_;
  // Declared after dir_ because it is built from dir_.path(), and members are initialised in
  // declaration order.
  SysfsTree tree_{dir_.path()};
  Bench bench_{VEXLOAD_BINARY, kSourceDir};
  Board board_;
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
  // Both name commands expect one refusal line and both management commands expect the other; each
  // must exit with status 1, print nothing on stderr and print exactly that one line.
  const Case cases[] = {
      {{"--set-name", "Bench 4"}, name_line},
      {{"--clear-name"}, name_line},
      {{"--management-identity"}, mgmt_line},
      {{"--clear-management"}, mgmt_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = bench_.run(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.out_lines(), ElementsAre(c.line));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEndNameMgmt, NameSetOnOneBoard) {
  const Board& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kNodeName, type::kIdentityQuery});
    // custom; mesh "Bench 4"; Bluetooth "Bench 4"
    sim.on(type::kNodeName, SimFirmware::Report{type::kNodeNameReport,
                                                {0x01, 7, 'B', 'e', 'n', 'c', 'h', ' ', '4', 7, 'B', 'e', 'n',
                                                 'c', 'h', ' ', '4'}});
    // no probe or LXMF hash; identity 00 11 … ff
    Bytes identity{0x00};
    // Byte 0x00 followed by i * 0x11 for i = 0..15, i.e. 00 11 … ee ff (i = 15 gives 0xff); resize
    // then appends 32 zero bytes, for 49 in all.
    for (unsigned i = 0; i < 16; ++i) identity.push_back(static_cast<std::uint8_t>(i * 0x11));
    identity.resize(49, 0x00);
    sim.on(type::kIdentityQuery, SimFirmware::Report{type::kIdentityReport, identity});
  });
  const Result r = bench_.run({"--set-name", "Bench 4"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("3-2: name set — mesh=Bench 4 ble=Bench 4 src=flash. It survives resets; the board's own "
                  "[NAME ] line on if00 says the same.",
                  "3-2: identity=00112233445566778899aabbccddeeff probe=none lxmf=none."));
  // The request the board received carries 0x01 and the bare name, without the length bytes the
  // report uses.
  EXPECT_THAT(b.payloads(type::kNodeName), ElementsAre(Bytes{0x01, 'B', 'e', 'n', 'c', 'h', ' ', '4'}));
}

TEST_F(EndToEndNameMgmt, AllowListReadBackFromOneBoard) {
  const Board& b = board([](SimFirmware& sim) {
    sim.answer_capabilities({type::kMgmtAllowQuery});
    // from flash, serving; one identity 00 11 … ff
    Bytes state{0x03, 0x01};
    // 0x03, 0x01, then the 16 identity bytes built as in NameSetOnOneBoard, 18 bytes in all.
    for (unsigned i = 0; i < 16; ++i) state.push_back(static_cast<std::uint8_t>(i * 0x11));
    sim.on(type::kMgmtAllowQuery, SimFirmware::Report{type::kMgmtAllowState, state});
  });
  const Result r = bench_.run({"--management-identity"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("3-2: allowed=1 serving=yes src=flash identities=00112233445566778899aabbccddeeff. The "
                  "identities above are on the page; the board is serving the list it read at boot until "
                  "it is reset."));
  // Reading the list sends one query with an empty payload and never sends a kMgmtAllow frame.
  EXPECT_THAT(b.payloads(type::kMgmtAllowQuery), ElementsAre(Bytes{}));
  EXPECT_THAT(b.payloads(type::kMgmtAllow), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vexload
