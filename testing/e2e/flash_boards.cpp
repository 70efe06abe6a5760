#include "testing/e2e/flash_boards.hpp"

#include <algorithm>
#include <fstream>

namespace vexload::testing::e2e {

namespace fs = std::filesystem;

namespace {
constexpr std::chrono::milliseconds kFlashRunLimit{90'000};
}  // namespace

SimBoardSpec rak4631_spec(std::string name) {
  SimBoardSpec spec;
  spec.name = std::move(name);
  spec.app_id = bundle::UsbId{0x1209, 0x0002};
  spec.bootloader_id = bundle::UsbId{0x239a, 0x0029};
  spec.serial = "5C3D2E1F0A9B8C7D";
  spec.product = "Orvel RAK4631";
  spec.board_id = "WisBlock-RAK4631-Board";
  spec.title = "UF2 Bootloader 0.9.2 lib/nrfx (v2.0.0) lib/tinyusb (0.12.0-145-g9775e7691)";
  return spec;
}

FlashBoards::FlashBoards(fs::path binary, fs::path cwd, fs::path vfat_bind)
    : bench_(std::move(binary), std::move(cwd)), vfat_bind_(std::move(vfat_bind)) {
  fs::create_directories(tmp());
  fs::create_directories(tree_.dev());
  tree_.plug(UsbDevice::root_hub(3));
  bench_.set_sysfs(tree_.root());
  bench_.set_dev_dir(tree_.dev());
}

FlashBoards::~FlashBoards() {
  // Boards stop before the tree and directories they change go.
  boards_.clear();
}

SimBoard& FlashBoards::board(SimBoardSpec spec) {
  const fs::path drive = dir_.path() / ("drive-" + spec.name);
  boards_.push_back(std::make_unique<SimBoard>(tree_, unused_, drive, std::move(spec)));
  boards_.back()->publish_drive(dir_.path() / "drives");
  boards_.back()->read_modem_lines(modem_log());
  return *boards_.back();
}

Result FlashBoards::run(std::vector<std::string> args, Input input) {
  if (!started_) {
    for (const auto& board : boards_) board->start();
    started_ = true;
  }
  // A flash run waits up to 20 s for a board to leave or come back and 15 s
  // for its banner; a poll that misses a short reset gap costs one such wait.
  // The limit only ends a run that hangs, so it is generous.
  input.limit = std::max(input.limit, kFlashRunLimit);
  input.env.emplace("TMPDIR", tmp().string());
  input.env.emplace("LD_PRELOAD", vfat_bind_.string());
  input.env.emplace("VEXLOAD_BENCH_DRIVES", (dir_.path() / "drives").string());
  input.env.emplace("VEXLOAD_BENCH_MOUNT_LOG", (dir_.path() / "mounts.log").string());
  input.env.emplace("VEXLOAD_BENCH_MODEM_LOG", modem_log().string());
  // A binary built with AddressSanitizer wants its runtime loaded first; the
  // preloaded stand-in comes before it and is harmless to it.
  input.env.emplace("ASAN_OPTIONS", "verify_asan_link_order=0");
  return bench_.run(std::move(args), input);
}

std::vector<std::string> FlashBoards::mount_log() const {
  std::vector<std::string> lines;
  std::ifstream log(dir_.path() / "mounts.log");
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FlashBoards::tmp_entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vexload::testing::e2e
