#pragma once

// What the end-to-end flash tests share: bundles and images for a simulated
// t114, the board itself, one run helper that checks every run leaves no
// mount behind, and the transcript lines a good flash of it ends with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bundle/manifest.hpp"
#include "image/uf2.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/bundle_writer.hpp"
#include "testing/e2e/flash_boards.hpp"

namespace vexload::e2e {

namespace fs = std::filesystem;
namespace type = quillomer_core::envelope::frame_type;
using ::testing::IsEmpty;
using testing::SimBoardSpec;
using testing::SimFirmware;
using testing::e2e::FlashBoards;
using testing::e2e::Input;
using testing::e2e::Result;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNrf = 0xADA52840;
inline const fs::path kDemoBundle = fs::path(VEXLOAD_SOURCE_DIR) / "examples/bundle";

inline Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image of 256-byte blocks at `addrs`, numbered as a UF2 file numbers them.
inline image::uf2::Image image_at(const std::vector<std::uint32_t>& addrs) {
  image::uf2::Image image;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    image::uf2::Block block;
    block.target_addr = addrs[i];
    block.data.assign(256, static_cast<std::uint8_t>(addrs[i] >> 8));
    block.flags = image::uf2::kFlagFamilyIdPresent;
    block.family_id = kNrf;
    block.block_no = static_cast<std::uint32_t>(i);
    block.num_blocks = static_cast<std::uint32_t>(addrs.size());
    image.blocks.push_back(block);
  }
  return image;
}

inline Bytes encoded(const image::uf2::Image& image) {
  auto bytes = image.encode();
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : Bytes{};
}

// A bundle for the t114 in `dir`: the application image, and a SoftDevice
// remedy when one is given.
inline void write_t114_bundle(const fs::path& dir, const image::uf2::Image& app,
                              const std::optional<image::uf2::Image>& remedy) {
  testing::BundleWriter writer("1.2.3");
  writer.app("t114", {.file = "app.uf2", .bytes = testing::as_text(encoded(app)), .git_sha = "abc1234def"});
  if (remedy) writer.softdevice("t114", {.file = "sd.uf2", .bytes = testing::as_text(encoded(*remedy))});
  writer.write(dir);
}

// A t114 at `name` whose firmware answers the post-flash telemetry step.
inline SimBoardSpec t114(std::string name, std::string serial = "0123456789ABCDEF") {
  SimBoardSpec spec;
  spec.name = std::move(name);
  spec.serial = std::move(serial);
  spec.banner = {"[FW_BUILD] git_sha=abc1234 t=812\n"};
  spec.firmware = [](SimFirmware& sim) {
    sim.answer_capabilities({type::kTelemetryTarget});
    sim.on(type::kTelemetryTarget, SimFirmware::Ack{});
  };
  return spec;
}

inline const std::vector<std::string> kQuiet = {"--no-radio", "--no-telemetry", "--no-management"};

// Runs `bench` with `args` and the bundle given, the post-flash steps kept
// quiet unless `post_flash_asks`, and checks what every run must leave: no
// mount in its namespace and no mount point in its temporary directory.
inline Result run_flash(FlashBoards& bench, std::vector<std::string> args, const fs::path& bundle,
                        Input input = {}, bool post_flash_asks = false) {
  if (!post_flash_asks) args.insert(args.end(), kQuiet.begin(), kQuiet.end());
  args.push_back("--bundle");
  args.push_back(bundle.string());
  Result r = bench.run(std::move(args), std::move(input));
  EXPECT_THAT(r.mounts_left, IsEmpty()) << r;
  EXPECT_THAT(bench.tmp_entries(), IsEmpty()) << r;
  return r;
}

class EndToEndFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXLOAD_SKIP_WITHOUT_BENCH();
    write_t114_bundle(bundle_, app_, std::nullopt);
    write_t114_bundle(remedy_bundle_, app_, sd_);
  }

  Result run(std::vector<std::string> args, const fs::path& bundle, Input input = {}) {
    return run_flash(bench_, std::move(args), bundle, std::move(input));
  }

  FlashBoards bench_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND};
  fs::path bundle_ = bench_.dir() / "bundle";
  fs::path remedy_bundle_ = bench_.dir() / "remedy-bundle";
  image::uf2::Image app_ = image_at({0x27000, 0x27100});
  image::uf2::Image sd_ = image_at({0x0, 0x1000});
};

// The banner line with its one timing figure (how long after the flush the
// line came, which depends on the machine) written as "…".
inline std::vector<std::string> steady(std::vector<std::string> lines) {
  static const std::regex seconds(", [0-9]+\\.[0-9] s after that port was flushed");
  for (auto& line : lines) line = std::regex_replace(line, seconds, ", … s after that port was flushed");
  return lines;
}

inline std::string banner_line(const std::string& label, const std::string& sha, const std::string& serial,
                               const std::string& product, const std::string& tty, const std::string& stamp) {
  return fmt::format(
      "{}: running git_sha={}, read as a [FW_BUILD] banner line on /dev/serial/by-id/usb-Orvel_{}_{}-if00 "
      "(/dev/{}), … s after that port was flushed, the line stamped t={} ms of board uptime. Done.",
      label, sha, product, serial, tty, stamp);
}

inline void old_softdevice(SimBoardSpec& s) {
  s.flash_word = 6001001;
  s.softdevice_line = "S140 6.1.1";
}

inline const std::string kBanner =
    banner_line("3-2", "abc1234", "0123456789ABCDEF", "Orvel_T114", "ttyACM0", "812");
inline const std::string kTelemetryOff[] = {
    "3-2: sending the telemetry target to /dev/serial/by-id/usb-Orvel_Orvel_T114_0123456789ABCDEF-if02 — "
    "telemetry off — the stored target is cleared",
    "3-2: telemetry off — the board acknowledged the cleared target and stops reporting.",
};

}  // namespace vexload::e2e
