// End-to-end: whole flash sessions of the built binary against simulated
// boards that reset through their UF2 bootloader, with the drive really
// mounted (a bind mount standing in for vfat) in a private mount namespace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bench/flash_boards.hpp"

namespace vexload {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SimBoard;
using testing::SimBoardSpec;
using testing::bench::FlashBoards;
using testing::bench::Result;

class EndToEndFlash : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  FlashBoards bench_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND};
};

TEST_F(EndToEndFlash, Smoke) {
  SimBoardSpec spec;
  spec.banner = {"[FW_BUILD] git_sha=7d758099e6a8 t=812\n"};
  SimBoard& t114 = bench_.board(spec);
  const Result r =
      bench_.run({"--yes", "--no-radio", "--no-telemetry", "--no-management", "--bundle", "examples/bundle"});
  std::cout << r << std::endl;
  EXPECT_THAT(t114.written(), ElementsAre("APP.UF2"));
  EXPECT_THAT(r.mounts_left, IsEmpty());
  EXPECT_THAT(bench_.tmp_entries(), IsEmpty());
}

}  // namespace
}  // namespace vexload
