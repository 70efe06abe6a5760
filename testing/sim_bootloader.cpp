#include "testing/sim_bootloader.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace vexload::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the board is off the bus while it restarts.
constexpr auto kResetGap = 150ms;
constexpr auto kTick = 20ms;

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

uf2::Image current_image(std::uint32_t word) {
  uf2::Block block;
  block.target_addr = 0x3000;
  block.data.assign(256, 0xFF);
  for (unsigned i = 0; i < 4; ++i) block.data[0x14 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  block.num_blocks = 1;
  block.flags = uf2::kFlagFamilyIdPresent;
  block.family_id = 0xADA52840;
  return uf2::Image{{block}};
}

int SimDrives::mount(const char* source, const char* target, const char* type, unsigned long flags) {
  std::lock_guard lock(mutex);
  const auto found = by_node_.find(source);
  if (found == by_node_.end()) return ENODEV;
  const int result = found->second->mount(source, target, type, flags);
  if (result == 0) by_target_[target] = found->second;
  return result;
}

int SimDrives::umount(const char* target, int flags) {
  std::lock_guard lock(mutex);
  const auto found = by_target_.find(target);
  if (found == by_target_.end()) return EINVAL;
  const int result = found->second->umount(target, flags);
  if (result == 0) by_target_.erase(found);
  return result;
}

void SimDrives::add(const fs::path& node, FakeDrive& drive) {
  std::lock_guard lock(mutex);
  by_node_[node.string()] = &drive;
}

SimBoard::SimBoard(SysfsTree& tree, SimDrives& drives, fs::path drive_dir, SimBoardSpec spec)
    : tree_(tree),
      drives_(drives),
      drive_(std::make_unique<FakeDrive>(drive_dir / "files")),
      history_(drive_dir / "written"),
      spec_(std::move(spec)) {
  fs::create_directories(history_);
  drives_.add(tree_.dev() / spec_.block, *drive_);
  write_drive_files(spec_.flash_word, spec_.softdevice_line);
  if (spec_.in_bootloader) {
    plug_bootloader();
    state_ = State::Bootloader;
  } else {
    plug_running();
  }
}

SimBoard::~SimBoard() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SimBoard::start() {
  thread_ = std::thread([this] { run(); });
}

void SimBoard::double_tap() { tapped_ = true; }

std::vector<std::string> SimBoard::written() const {
  std::lock_guard lock(written_mutex_);
  return written_;
}

std::vector<std::uint8_t> SimBoard::image(const std::string& name) const {
  std::ifstream in(history_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void SimBoard::write_drive_files(std::uint32_t word, const std::optional<std::string>& softdevice_line) {
  std::string info = spec_.title + "\r\nModel: Orvel\r\n";
  if (spec_.board_id) info += "Board-ID: " + *spec_.board_id + "\r\n";
  if (softdevice_line) info += "SoftDevice: " + *softdevice_line + "\r\n";
  std::ofstream(drive_->files() / "INFO_UF2.TXT", std::ios::binary) << info;
  auto current = current_image(word).encode();
  if (word != 0 && current) write_file(drive_->files() / "CURRENT.UF2", *current);
  if (word == 0) fs::remove(drive_->files() / "CURRENT.UF2");
}

void SimBoard::plug_running() {
  debug_ = std::make_unique<PtyPort>();
  transport_ = std::make_unique<PtyPort>();
  auto device = UsbDevice::running_board(spec_.name, spec_.app_id, spec_.serial, spec_.product,
                                         spec_.debug_tty, spec_.transport_tty);
  if (flashed_ && !spec_.debug_port) device.interfaces.front().tty.reset();
  debug_->link(tree_.dev(), spec_.debug_tty);
  transport_->link(tree_.dev(), spec_.transport_tty);
  tree_.plug(device);
}

void SimBoard::plug_bootloader() {
  tree_.plug(UsbDevice::uf2_bootloader(spec_.name, spec_.bootloader_id,
                                       spec_.bootloader_serial.value_or(spec_.serial), "UF2 Bootloader",
                                       spec_.block));
}

void SimBoard::run() {
  bool banner_sent = false;
  while (!stop_) {
    std::this_thread::sleep_for(kTick);
    switch (state_) {
      case State::Running: {
        const bool touched = debug_ && debug_->baud() == 1200 && !debug_->slave_open();
        if (touched) ++touches_;
        if ((touched && spec_.answers_touch) || tapped_.exchange(false)) {
          tree_.unplug(spec_.name);
          std::this_thread::sleep_for(kResetGap);
          plug_bootloader();
          state_ = State::Bootloader;
        } else if (touched) {
          // Ignored: the port goes back to its usual speed.
          debug_ = std::make_unique<PtyPort>();
          debug_->link(tree_.dev(), spec_.debug_tty);
        }
        break;
      }
      case State::Bootloader: {
        std::optional<std::string> took;
        {
          std::lock_guard lock(drives_.mutex);
          for (const char* name : {"SD.UF2", "APP.UF2"}) {
            const fs::path file = drive_->files() / name;
            if (!fs::exists(file)) continue;
            fs::rename(file, history_ / name);
            took = name;
            break;
          }
        }
        if (!took || !spec_.restarts) break;
        {
          std::lock_guard lock(written_mutex_);
          written_.push_back(*took);
        }
        tree_.unplug(spec_.name);
        std::this_thread::sleep_for(kResetGap);
        if (*took == "SD.UF2") {
          write_drive_files(spec_.remedy_word, spec_.remedy_softdevice_line);
          plug_bootloader();
        } else if (spec_.app_comes_back) {
          flashed_ = true;
          plug_running();
          for (const auto& line : spec_.stale) debug_->send(line);
          banner_sent = false;
          state_ = State::Booting;
        } else {
          state_ = State::Off;
        }
        break;
      }
      case State::Booting:
        if (!banner_sent && debug_->slave_open()) {
          std::this_thread::sleep_for(100ms);
          for (const auto& line : spec_.banner) debug_->send(line);
          banner_sent = true;
          state_ = State::Running;
        }
        break;
      case State::Off:
        break;
    }
  }
}

}  // namespace vexload::testing
