// End-to-end: a flash through the drive a desktop mounted, on the real binary.
// The bench's preload lists a desktop's mount of the simulated drive in the
// mount table the binary reads ($VEXLOAD_BENCH_DESKTOP_MOUNTS); nothing is
// mounted for it. A normal user is uid 65534, whose board's ports and drive
// files are theirs, as a desktop gives them to the person at the seat.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flash_support.hpp"
#include "testing/e2e/flash_boards.hpp"

namespace vexload {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace e2e;
using testing::SimBoard;

constexpr uid_t kNobody = 65534;

class EndToEndDesktopMount : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXLOAD_SKIP_WITHOUT_BENCH();
    write_t114_bundle(bundle_, image_at({0x27000, 0x27100}), std::nullopt);
    // A normal user must reach the bench's tree, bundle and drives.
    fs::permissions(bench_.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  }

  // The desktop's mount of the board's drive (sda, 8:0) as the mount table lists it.
  [[nodiscard]] std::string drive() const { return (bench_.dir() / "drives" / "sda").string(); }
  [[nodiscard]] Input desktop(const std::string& entry, std::optional<uid_t> user = std::nullopt) const {
    Input input;
    if (!entry.empty()) input.env.emplace("VEXLOAD_BENCH_DESKTOP_MOUNTS", entry);
    input.user = user;
    return input;
  }
  [[nodiscard]] std::string using_line() const {
    return "3-2: using the drive your desktop mounted at " + drive();
  }

  FlashBoards bench_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND};
  fs::path bundle_ = bench_.dir() / "bundle";
};

TEST_F(EndToEndDesktopMount, RootUsesTheDesktopsMountAndMountsNothing) {
  SimBoard& board = bench_.board(t114("3-2"));
  const Result r = run_flash(bench_, {"--yes"}, bundle_, desktop(drive() + "=8:0"));
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(), Contains(using_line())) << r;
  EXPECT_THAT(steady(r.out_lines()), Contains(kBanner));
  EXPECT_THAT(bench_.mount_log(), IsEmpty());
  EXPECT_THAT(board.written(), ElementsAre("APP.UF2"));
}

TEST_F(EndToEndDesktopMount, AMountThatIsReadOnlyOrNotVfatIsNotUsed) {
  SimBoard& board = bench_.board(t114("3-2"));
  for (const std::string spec : {"=8:0,ro", "=8:0,exfat"}) {
    SCOPED_TRACE(spec);
    const Result r = run_flash(bench_, {"--yes"}, bundle_, desktop(drive() + spec));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.out_lines(), Not(Contains(using_line())));
  }
  // Root mounted the drive itself each time.
  EXPECT_THAT(bench_.mount_log(), ElementsAre("/dev/sda rw", "/dev/sda rw"));
  EXPECT_THAT(board.written(), ElementsAre("APP.UF2", "APP.UF2"));
}

TEST_F(EndToEndDesktopMount, ANormalUserFlashesThroughTheDesktopsMount) {
  SimBoardSpec spec = t114("3-2");
  spec.user = kNobody;
  SimBoard& board = bench_.board(spec);
  const Result r = run_flash(bench_, {"--yes"}, bundle_, desktop(drive() + "=8:0", kNobody));
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(), Contains(::testing::StartsWith("Not running as root. A board is written only "
                                                            "through the drive your desktop mounts")));
  EXPECT_THAT(r.out_lines(), Contains(using_line()));
  EXPECT_THAT(steady(r.out_lines()), Contains(kBanner));
  EXPECT_THAT(bench_.mount_log(), IsEmpty());
  EXPECT_THAT(board.written(), ElementsAre("APP.UF2"));
}

TEST_F(EndToEndDesktopMount, ADryRunOfANormalUserReadsTheDesktopsReadOnlyMount) {
  SimBoardSpec spec = t114("3-2");
  spec.user = kNobody;
  spec.in_bootloader = true;
  (void)bench_.board(spec);
  const Result r = run_flash(bench_, {"--dry-run"}, bundle_, desktop(drive() + "=8:0,ro", kNobody));
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out_lines(), Contains(using_line()));
  EXPECT_THAT(r.out_lines(), Contains(::testing::StartsWith("3-2: confirmed t114 — Board-ID \"HT-n5262\"")));
  EXPECT_THAT(bench_.mount_log(), IsEmpty());
}

TEST_F(EndToEndDesktopMount, ANormalUserWithoutOneWaitsThenSaysBothWaysOut) {
  SimBoardSpec spec = t114("3-2");
  spec.user = kNobody;
  SimBoard& board = bench_.board(spec);
  Input input = desktop("", kNobody);
  input.limit = std::chrono::seconds(30);
  const Result r = run_flash(bench_, {"--yes"}, bundle_, input);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(
      r.out_lines(),
      Contains("3-2: waiting up to 5 s for your desktop to mount its drive — without root, vexload does "
               "not mount it itself"));
  EXPECT_THAT(
      r.out_lines(),
      Contains("3-2: no desktop mounted the bootloader drive within 5 s, and mounting it needs root: let "
               "your desktop mount it (open it in the file manager) and run vexload again, or run "
               "vexload with sudo"))
      << r;
  EXPECT_THAT(bench_.mount_log(), IsEmpty());
  EXPECT_THAT(board.written(), IsEmpty());
}

}  // namespace
}  // namespace vexload
