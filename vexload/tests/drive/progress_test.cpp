#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "drive/drive.hpp"
#include "testing/fake_drive.hpp"
#include "testing/mount_namespace.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::drive {
namespace {

namespace fs = std::filesystem;
using testing::FakeDrive;
using testing::TempDir;

image::uf2::Image image_of(std::size_t count) {
  image::uf2::Image image;
  for (std::size_t i = 0; i < count; ++i) {
    image::uf2::Block block;
    block.data.assign(256, static_cast<std::uint8_t>(i));
    block.flags = image::uf2::kFlagFamilyIdPresent;
    block.target_addr = static_cast<std::uint32_t>(0x27000 + 256 * i);
    block.block_no = static_cast<std::uint32_t>(i);
    block.num_blocks = static_cast<std::uint32_t>(count);
    block.family_id = 0xADA52840;
    image.blocks.push_back(std::move(block));
  }
  return image;
}

// Every call, in order: "start APP.UF2 100", "advance 32", "finish".
class Recorder final : public WriteProgress {
 public:
  void start(std::string_view name, std::size_t total) override {
    calls.push_back(fmt::format("start {} {}", name, total));
  }
  void advance(std::size_t done) override { calls.push_back(fmt::format("advance {}", done)); }
  void finish() override { calls.emplace_back("finish"); }
  std::vector<std::string> calls;
};

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The blocks before the last go in runs of 32, each counted once it is on the
// device; the last block on its own; and whatever the runs, the file is the
// image.
TEST(DriveProgress, CountsEachRunOfBlocksAndTheLastOnItsOwn) {
  struct Case {
    std::size_t blocks;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {1, {"start APP.UF2 1", "advance 1", "finish"}},
      {2, {"start APP.UF2 2", "advance 1", "advance 2", "finish"}},
      {33, {"start APP.UF2 33", "advance 32", "advance 33", "finish"}},
      {34, {"start APP.UF2 34", "advance 32", "advance 33", "advance 34", "finish"}},
      {100,
       {"start APP.UF2 100", "advance 32", "advance 64", "advance 96", "advance 99", "advance 100",
        "finish"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    TempDir temp;
    fs::create_directories(temp.path() / "tmp");
    fs::create_directories(temp.path() / "drive");
    FakeDrive drive{temp.path() / "drive"};
    Recorder recorder;
    const Host host{&drive, true, temp.path() / "tmp", &recorder};
    auto opened = Drive::open("/dev/sda", host);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    const auto image = image_of(c.blocks);
    auto written = opened->write_image("APP.UF2", image, 0);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(recorder.calls, c.calls);
    const auto encoded = image.encode().value();
    EXPECT_EQ(contents(written->path), std::string(encoded.begin(), encoded.end()));
    ASSERT_TRUE(std::move(*opened).close().has_value());
  }
}

// A write that fails part-way still ends its progress, so that a line on the
// terminal is erased before the error is reported; nothing it did not write
// is counted.
TEST(DriveProgress, AFailedWriteStillFinishes) {
  if (const auto why_not = testing::mount_namespace_unavailable()) GTEST_SKIP() << *why_not;
  TempDir temp;
  const auto report = testing::in_private_mount_namespace([&] {
    testing::SmallTmpfsMounter mounter;
    Recorder recorder;
    const Host host{&mounter, true, temp.path(), &recorder};
    auto opened = Drive::open("vexload-test", host);
    if (!opened) return "open: " + opened.error().message();
    auto written = opened->write_image("APP.UF2", image_of(64), 0);
    (void)std::move(*opened).close();
    return fmt::format("{}|{}", written.has_value(), fmt::join(recorder.calls, ","));
  });
  EXPECT_EQ(report, "false|start APP.UF2 64,finish");
}

}  // namespace
}  // namespace vexload::drive
