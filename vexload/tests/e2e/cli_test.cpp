// End-to-end: the built binary's command line (version, help, usage errors)
// in the bench's private namespace. These need root; without it they skip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/e2e/bench.hpp"
#include "testing/temp_dir.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;
using testing::e2e::Bench;
using testing::e2e::Input;
using testing::e2e::Result;

class EndToEndCli : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  Bench bench_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

TEST_F(EndToEndCli, VersionPrintsTheProgramAndItsVersion) {
  for (const char* flag : {"-V", "--version"}) {
    SCOPED_TRACE(flag);
    const Result r = bench_.run({flag});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "vexload 0.10.0-dev\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEndCli, HelpListsTheOptionsButNotTheHiddenOne) {
  struct Case {
    const char* flag;
    const char* shows;  // a text only that form of the help holds
  };
  const Case cases[] = {
      {"-h", "Check the bundle's manifest and payload checksums, then exit"},
      {"--help", "No network access, ever — everything it writes is in the bundle."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const Result r = bench_.run({c.flag});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.out, HasSubstr("--bundle"));
    EXPECT_THAT(r.out, HasSubstr("--check-bundle"));
    EXPECT_THAT(r.out, HasSubstr(c.shows));
    EXPECT_THAT(r.out, Not(HasSubstr("--sysfs")));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEndCli, UsageErrorsExitWithTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"},         {"-y"},
      {"--stamp-cost", "255"},      {"--set-ble-tx-gap", "5001"},
      {"--out", "watch.log"},       {"--summarize", "examples/watch-sample.log", "--out", "watch.log"},
      {"--set-time", "--set-time"}, {"--set-time", "--announce"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // A watch.log written anywhere would show here: the run starts in this directory.
    TempDir cwd;
    const Result r = bench_.run(args, Input{.cwd = cwd.path()});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

}  // namespace
}  // namespace vexload
