// End-to-end: --check-bundle of the built binary on the demo bundle and on
// copies of it changed on purpose. These need root; without it they skip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bundle/manifest.hpp"
#include "testing/e2e/bench.hpp"
#include "testing/temp_dir.hpp"

namespace vexload {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::e2e::Bench;
using testing::e2e::Input;
using testing::e2e::Result;

// The demo bundle in the source tree. Tests that change a bundle work on copies of it.
const fs::path kDemoBundle = fs::path(VEXLOAD_SOURCE_DIR) / "examples" / "bundle";

// The first line of every run on the demo bundle, printed before the checksum result.
constexpr std::string_view kDemoBanner =
    "vexload 0.10.0-dev — bundle 0.10.0-demo from 2025-06-01T12:00:00Z, built with arm-none-eabi-gcc 12.2.1 "
    "(demo images, not firmware), carrying rak4631, t114";
constexpr std::string_view kAllMatch = "Every image in this bundle matches its recorded checksum.";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EndToEndCheckBundle : public ::testing::Test {
 protected:
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  // Each test runs the built binary through this bench. SetUp skips the test when the bench cannot
  // run.
  Bench bench_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

TEST_F(EndToEndCheckBundle, TheDemoBundleMatchesWhereverItIsFound) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> out;
  };
  const std::vector<std::string> both{std::string(kDemoBanner), std::string(kAllMatch)};
  // $VEXLOAD_BUNDLE does the work of --bundle. --dry-run changes nothing here. --quiet drops both
  // lines but still exits 0 with an empty stderr.
  const Case cases[] = {
      {"--bundle", {"--check-bundle", "--bundle", "examples/bundle"}, {}, both},
      {"$VEXLOAD_BUNDLE", {"--check-bundle"}, {{"VEXLOAD_BUNDLE", kDemoBundle.string()}}, both},
      {"--dry-run changes nothing", {"--check-bundle", "--dry-run", "--bundle", "examples/bundle"}, {}, both},
      {"--quiet", {"--check-bundle", "--quiet", "--bundle", "examples/bundle"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = bench_.run(c.args, Input{.env = c.env});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out_lines(), c.out) << r;
    EXPECT_EQ(r.err, "");
  }
}

// A copy of the demo bundle with one byte of one image changed.
class CorruptedBundle {
 public:
  // Copies every file of the demo bundle into a fresh temp dir, flips one bit of the named image,
  // and records the digest of the changed bytes for the error message to name.
  explicit CorruptedBundle(const std::string& image) {
    for (const auto& entry : fs::directory_iterator(kDemoBundle)) {
      fs::copy_file(entry.path(), dir_.path() / entry.path().filename());
    }
    path_ = dir_.path() / image;
    std::string bytes = read_file(path_);
    // XOR with 1 flips only the lowest bit of the middle byte, so the size is unchanged and only
    // the digest differs.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    dir_.write(image, bytes);
    // actual_ holds the digest of the changed bytes, the value the run must report as the file's
    // real sha256.
    actual_ = bundle::manifest::hex_digest(bytes);
  }

  const fs::path& dir() const { return dir_.path(); }
  const fs::path& image() const { return path_; }
  const std::string& actual() const { return actual_; }

 private:
  TempDir dir_;
  fs::path path_;
  std::string actual_;
};

// A bundle's words cannot forge a transcript line or clear the screen: a
// version holding a line feed and an escape sequence shows them escaped.
TEST_F(EndToEndCheckBundle, TheBundlesOwnWordsShowEscaped) {
  const TempDir dir;
  for (const auto& entry : fs::directory_iterator(kDemoBundle)) {
    fs::copy_file(entry.path(), dir.path() / entry.path().filename());
  }
  std::string manifest = read_file(dir.path() / "manifest.toml");
  const std::string version = "version = \"0.10.0-demo\"";
  const auto at = manifest.find(version);
  ASSERT_NE(at, std::string::npos);
  manifest.replace(at, version.size(), R"(version = "9\n1 of 1 board(s) confirmed\u001b[2J")");
  dir.write("manifest.toml", manifest);
  const Result r = bench_.run({"--check-bundle", "--bundle", dir.path().string()});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(
      r.out_lines(),
      ElementsAre("vexload 0.10.0-dev — bundle 9\\n1 of 1 board(s) confirmed\\u{1b}[2J from "
                  "2025-06-01T12:00:00Z, built with arm-none-eabi-gcc 12.2.1 (demo images, not firmware), "
                  "carrying rak4631, t114",
                  std::string(kAllMatch)));
}

TEST_F(EndToEndCheckBundle, AChangedImageFailsTheRunNamingBothDigests) {
  // The demo manifest is loaded with the builtin catalogue to learn each board's app file and its
  // recorded sha256.
  const auto catalogue = bundle::Catalogue::builtin();
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const auto demo = bundle::manifest::load(kDemoBundle, *catalogue);
  ASSERT_TRUE(demo.has_value()) << demo.error().message();

  // rak4631 is checked first and t114 last: each must be caught.
  for (const std::string board : {"rak4631", "t114"}) {
    SCOPED_TRACE(board);
    const bundle::manifest::Payload& app = demo->board.at(board).app;
    const CorruptedBundle bundle(app.file.raw());
    const Result r = bench_.run({"--check-bundle", "--bundle", bundle.dir().string()});
    // A mismatch exits 1 with only the banner on stdout. Stderr names the image, its actual digest
    // and the manifest's digest.
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.out_lines(), ElementsAre(std::string(kDemoBanner)));
    EXPECT_EQ(r.err, "vexload: " + bundle.image().string() + ": sha256 is " + bundle.actual() +
                         ", manifest says " + app.sha256 + "\n");
  }
}

}  // namespace
}  // namespace vexload
