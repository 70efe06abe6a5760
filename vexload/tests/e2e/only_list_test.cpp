// End-to-end: --only keeps a run's hands off every board it does not name,
// and --list shows what is attached without touching any of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_support.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/e2e/flash_boards.hpp"
#include "testing/e2e/sim_boards.hpp"
#include "testing/fixtures.hpp"

namespace vexload {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::e2e::FlashBoards;
using testing::e2e::Result;
using testing::e2e::SimBoards;
using namespace e2e;

// Tail of the success line for --announce; each test prefixes it with the board's port name, so
// one constant checks the whole line for any board.
constexpr std::string_view kAnnounced =
    ": announce sent. The board logs [ANNOUNCE] sent dst=… reason=host and the usual BLE_TX_PKT lines on its "
    "debug port (if00); read those to see which carriers took it.";

// Every test gets its own SimBoards, a private /dev and bus driving the built binary, and SetUp
// skips it where no bench is available.
class EndToEndOnly : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  SimBoards boards_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

// Tries two ways of naming the same board, by its port and by its serial; on each pass b must have
// taken exactly one announce frame and a must have received nothing at all.
TEST_F(EndToEndOnly, ACommandReachesOnlyTheBoardNamed) {
  // Boards get indices 0 and 1, so their serials differ and the serial loop below can only match
  // b.
  auto& a = boards_.board("3-2", 0, testing::e2e::SimBoard::applying(type::kAnnounce));
  auto& b = boards_.board("3-10", 1, testing::e2e::SimBoard::applying(type::kAnnounce));
  // running_t114(name, index) gives board `index` the serial 000000000000000{index}.
  const std::string serial_of_b = boards_.tree().sysfs().device("3-10").serial->raw();
  for (const std::string& value : {std::string("3-10"), serial_of_b}) {
    SCOPED_TRACE(value);
    const Result r = boards_.run({"--announce", "--only", value});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.out_lines(), ElementsAre("3-10" + std::string(kAnnounced)));
    EXPECT_EQ(b.count(type::kAnnounce), 1u);
    EXPECT_THAT(a.received(), IsEmpty()) << "the board left out saw a frame";
  }
}

// One --only value matching (3-2) is not enough: a second that matches nothing refuses the whole
// run with status 1, empty stdout and an error listing every attached board with its kind and
// serial, and the matching board still receives nothing.
TEST_F(EndToEndOnly, AValueNamingNoAttachedBoardIsRefusedWithNothingTouched) {
  auto& a = boards_.board("3-2", 0, testing::e2e::SimBoard::applying(type::kAnnounce));
  const std::string serial = boards_.tree().sysfs().device("3-2").serial->raw();
  const Result r = boards_.run({"--announce", "--only", "3-2", "--only", "3-2.4"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_EQ(r.err, "vexload: no attached board has serial or port 3-2.4; attached: 3-2 (t114, serial " +
                       serial + ")\n");
  EXPECT_THAT(a.received(), IsEmpty());
}

// The same selection on a flash run, with two bootloader boards on a FlashBoards bench: a value
// naming nobody is refused before either board is touched, then the serial picks exactly one.
TEST(EndToEndOnlyFlash, AFlashRunTouchesOnlyTheBoardNamed) {
  VEXLOAD_SKIP_WITHOUT_BENCH();
  FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
  testing::SimBoardSpec other = t114("3-1", "0011223344556677");
  testing::SimBoardSpec named = t114("3-2", "FEDCBA9876543210");
  // The named board gets its own tty names and block device; the mount log at the end expects its
  // drive, /dev/sdb, to be the only one mounted.
  named.debug_tty = "ttyACM2";
  named.control_tty = "ttyACM3";
  named.block = "sdb";
  testing::SimBoard& left_out = bench.board(other);
  testing::SimBoard& flashed = bench.board(named);
  const std::filesystem::path bundle = bench.dir() / "bundle";
  write_t114_bundle(bundle, image_at({0x27000, 0x27100}), std::nullopt);

  // Both boards' touch counts are checked as a sum, so a stray open of either one fails the test.
  const Result refused = run_flash(bench, {"--yes", "--only", "nobody"}, bundle);
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_THAT(refused.err,
              StartsWith("vexload: no attached board has serial or port nobody; attached: 3-1 "));
  EXPECT_EQ(flashed.touches() + left_out.touches(), 0u) << refused;

  // Selecting by serial alone must flash only the named board: it is written APP.UF2, and the
  // left-out board sees no touch, no frame and no file.
  const Result r = run_flash(bench, {"--yes", "--only", "FEDCBA9876543210"}, bundle);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(),
              ::testing::Contains("1 of 1 board(s) confirmed running the firmware in this bundle."));
  EXPECT_THAT(flashed.written(), ElementsAre("APP.UF2"));
  EXPECT_EQ(left_out.touches(), 0u);
  EXPECT_THAT(left_out.received(), IsEmpty());
  EXPECT_THAT(left_out.written(), IsEmpty());
  EXPECT_THAT(bench.mount_log(), ElementsAre("/dev/sdb rw"));
}

// One running board and one in its bootloader: --list prints a header and its ports for each, five
// lines in all, and sends no frame to the running board.
TEST_F(EndToEndOnly, ListShowsRunningBoardsAndBootloadersAndTouchesNone) {
  auto& running = boards_.board("3-2", 0, testing::e2e::SimBoard::applying(type::kAnnounce));
  boards_.tree().plug(testing::t114_bootloader("3-4", "0011223344556677", "sdb"));
  const auto device = boards_.tree().sysfs().device("3-2");
  const std::string serial = device.serial->raw();
  const std::string by_id = "/dev/serial/by-id/";
  const Result r = boards_.run({"--list"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // ASSERT rather than EXPECT, so the indexing of the five lines below never runs past a shorter
  // output.
  ASSERT_EQ(r.out_lines().size(), 5u) << r;
  EXPECT_EQ(r.out_lines()[0],
            "3-2 [1209:0001] serial " + serial + ": running its application (Orvel T114) — t114");
  // The bench serves only the transport port, so only it has a by-id link.
  EXPECT_EQ(r.out_lines()[1], "  debug port (if00): /dev/ttyACM0");
  EXPECT_THAT(r.out_lines()[2], StartsWith("  transport port (if02): /dev/ttyACM1 (" + by_id));
  EXPECT_EQ(r.out_lines()[3], "3-4 [239a:0071] serial 0011223344556677: in its bootloader — t114");
  EXPECT_EQ(r.out_lines()[4], "  drive: /dev/sdb");
  EXPECT_THAT(running.received(), IsEmpty());

  // --list with --only is a usage error (status 2), since --list never touches any board for
  // --only to narrow.
  const Result refused = boards_.run({"--list", "--only", "3-2"});
  EXPECT_EQ(refused.status, 2) << refused;
  EXPECT_THAT(
      refused.err,
      ::testing::HasSubstr("error: --only chooses the boards to touch; --list lists every board attached and "
                           "touches none, so nothing was done"));
}

}  // namespace
}  // namespace vexload
