/*
 * Runs a simulated board as a state machine on its own thread. In Running, run checks each tick
 * for a 1200-baud touch on the debug pty. In Bootloader it waits for a complete SD.UF2 or APP.UF2
 * on the drive, moves it to the history directory and restarts. In Booting it sends the banner
 * once the host has flushed the port. The plug methods build each state's ports, sysfs entry and
 * drive links, and unplug tears them down. SimDrives routes mounts by block node and unmounts by
 * target; written_mutex_ guards the lists tests read from other threads.
 */
#include "testing/sim_bootloader.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vexload::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the board is off the bus while it restarts.
constexpr auto kResetGap = 150ms;
// The board thread's polling period, so every check in run happens at most once per tick.
constexpr auto kTick = 20ms;

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `bytes` hold every block the first block announces: a host may
// still be writing the file.
bool whole_image(const std::vector<std::uint8_t>& bytes) {
  // Fewer bytes than one block, or a trailing partial block, means the file is still being
  // written.
  if (bytes.size() < image::uf2::kBlockSize || bytes.size() % image::uf2::kBlockSize != 0) return false;
  std::uint32_t blocks = 0;
  // Reads the block count as a little-endian 32-bit field at byte 24 of the first block.
  for (unsigned i = 0; i < 4; ++i) blocks |= static_cast<std::uint32_t>(bytes[24 + i]) << (8 * i);
  // For example, a first block announcing 3 blocks while only 2 are on disk gives false until the
  // third lands.
  return static_cast<std::size_t>(blocks) * image::uf2::kBlockSize == bytes.size();
}

}  // namespace

// Fills the 256 data bytes with 0xFF and stores `word` at data offset 0x14, low byte first.
image::uf2::Image current_image(std::uint32_t word) {
  image::uf2::Block block;
  block.target_addr = 0x3000;
  block.data.assign(256, 0xFF);
  for (unsigned i = 0; i < 4; ++i) block.data[0x14 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  block.num_blocks = 1;
  block.flags = image::uf2::kFlagFamilyIdPresent;
  block.family_id = 0xADA52840;
  return image::uf2::Image{{block}};
}

int SimDrives::mount(const char* source, const char* target, const char* type, unsigned long flags) {
  std::lock_guard lock(mutex);
  const auto found = by_node_.find(source);
  // An unknown block node gets ENODEV without reaching any drive.
  if (found == by_node_.end()) return ENODEV;
  const int result = found->second->mount(source, target, type, flags);
  // The target is recorded only when the mount worked, so umount finds the drive through it.
  if (result == 0) by_target_[target] = found->second;
  return result;
}

int SimDrives::umount(const char* target, int flags) {
  std::lock_guard lock(mutex);
  const auto found = by_target_.find(target);
  // A target not mounted through this object gets EINVAL.
  if (found == by_target_.end()) return EINVAL;
  const int result = found->second->umount(target, flags);
  if (result == 0) by_target_.erase(found);
  return result;
}

void SimDrives::add(const fs::path& node, FakeDrive& drive) {
  std::lock_guard lock(mutex);
  // Keyed by the path's string, so mount's source must spell the node exactly this way.
  by_node_[node.string()] = &drive;
}

SimBoard::SimBoard(SysfsTree& tree, SimDrives& drives, fs::path drive_dir, SimBoardSpec spec)
    : tree_(tree),
      drives_(drives),
      drive_(std::make_unique<FakeDrive>(drive_dir / "files")),
      history_(drive_dir / "written"),
      spec_(std::move(spec)) {
  // The history directory must exist before run renames taken images into it.
  fs::create_directories(history_);
  // The drive is registered and its files written before the board appears on the bus, so nothing
  // sees an empty drive.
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
  // stop_ is set before the join so the loop ends within a tick. The firmware is stopped only once
  // the thread can no longer replug it.
  if (thread_.joinable()) thread_.join();
  stop_firmware();
}

void SimBoard::publish_drive(fs::path drives) {
  fs::create_directories(drives);
  drives_dir_ = std::move(drives);
  // A board built in its bootloader was plugged before a drives directory was known, so it is
  // plugged again to create the link.
  if (state_ == State::Bootloader) plug_bootloader();
}

void SimBoard::read_modem_lines(fs::path log) { modem_log_ = std::move(log); }

bool SimBoard::dtr_dropped() {
  if (!modem_log_ || !debug_) return false;
  std::ifstream log(*modem_log_, std::ios::binary);
  if (!log) return false;
  // Reading resumes where the last look stopped, so each drop is reported once.
  log.seekg(static_cast<std::streamoff>(modem_log_read_));
  // The debug port is matched by the major:minor of its device number, such as "136:3".
  const std::string port = fmt::format("{}:{}", major(debug_->rdev()), minor(debug_->rdev()));
  bool dropped = false;
  // "136:3 bic 2": device, change, lines. A line still being written waits
  // for the next look.
  for (std::string line; std::getline(log, line) && !log.eof();) {
    // The extra byte is the newline that getline dropped.
    modem_log_read_ += line.size() + 1;
    std::istringstream fields(line);
    std::string device, change;
    unsigned lines = 0;
    if (!(fields >> device >> change >> std::hex >> lines) || device != port) continue;
    const bool dtr = (lines & TIOCM_DTR) != 0;
    // "bic" clears the listed lines, so a bic that includes DTR drops it. "set" replaces them, so
    // a set without DTR drops it too. With "136:3 bic 2", TIOCM_DTR is 2 and this counts as a
    // drop.
    if ((change == "bic" && dtr) || (change == "set" && !dtr)) dropped = true;
  }
  return dropped;
}

void SimBoard::start() {
  // The thread uses this object until the destructor joins it.
  thread_ = std::thread([this] { run(); });
}

void SimBoard::double_tap() { tapped_ = true; }

void SimBoard::pull_cable() { pulled_ = true; }

std::vector<std::string> SimBoard::written() const {
  std::lock_guard lock(written_mutex_);
  // Copied under the lock because the board thread appends to these lists.
  return written_;
}

std::vector<std::uint8_t> SimBoard::image(const std::string& name) const {
  return read_file(history_ / name);
}

std::vector<TakenImage> SimBoard::taken() const {
  std::lock_guard lock(written_mutex_);
  return taken_;
}

std::vector<Bytes> SimBoard::received() const {
  std::lock_guard lock(written_mutex_);
  std::vector<Bytes> all = received_;
  // Frames from earlier boots are kept in received_; those of the live firmware are read from it
  // directly.
  if (firmware_) {
    const auto now = firmware_->received();
    all.insert(all.end(), now.begin(), now.end());
  }
  return all;
}

void SimBoard::stop_firmware() {
  if (!firmware_) return;
  // The firmware is stopped before its frames are copied, so none arrive after the copy.
  firmware_->stop();
  std::lock_guard lock(written_mutex_);
  const auto got = firmware_->received();
  received_.insert(received_.end(), got.begin(), got.end());
  firmware_.reset();
}

void SimBoard::write_drive_files(std::uint32_t word, const std::optional<std::string>& softdevice_line) {
  std::string info = spec_.title + "\r\nModel: Orvel\r\n";
  if (spec_.board_id) info += "Board-ID: " + *spec_.board_id + "\r\n";
  if (softdevice_line) info += "SoftDevice: " + *softdevice_line + "\r\n";
  std::ofstream(drive_->files() / "INFO_UF2.TXT", std::ios::binary) << info;
  auto current = current_image(word).encode();
  // CURRENT.UF2 is written only when encoding works. A word of 0 removes the file, so that board
  // shows no flash version.
  if (word != 0 && current) write_file(drive_->files() / "CURRENT.UF2", *current);
  if (word == 0) fs::remove(drive_->files() / "CURRENT.UF2");
}

namespace {

// Gives `path` (and, for a directory, what it holds) to `user`, when there is one.
void give(const fs::path& path, const std::optional<uid_t>& user) {
  if (!user) return;
  std::error_code ignored;
  // Gives up quietly if chown fails; directories are handed over entry by entry through recursion.
  if (::chown(path.c_str(), *user, *user) != 0) return;
  if (fs::is_directory(path, ignored)) {
    for (const auto& entry : fs::directory_iterator(path, ignored)) give(entry.path(), user);
  }
}

}  // namespace

void SimBoard::plug_running() {
  debug_ = std::make_unique<PtyPort>();
  control_ = std::make_unique<PtyPort>();
  auto device = UsbDevice::running_board(spec_.name, spec_.app_id, spec_.serial, spec_.product,
                                         spec_.debug_tty, spec_.control_tty);
  // After a flash with debug_port false, the application's first interface enumerates without a
  // tty.
  if (flashed_ && !spec_.debug_port) device.interfaces.front().tty.reset();
  debug_->link(tree_.dev(), spec_.debug_tty);
  if (!spec_.hupcl) debug_->hang_up_on_close(false);
  give(debug_->slave_path(), spec_.user);
  give(control_->slave_path(), spec_.user);
  if (flashed_) {
    // The new application prints its banner once the host flushed the port;
    // what it printed before that is thrown away with the flush.
    debug_->watch_flushes();
    // These lines wait in the pty before the host opens it; they are the ones the host's flush
    // should discard.
    for (const auto& line : spec_.stale) debug_->send(line);
  }
  control_->link(tree_.dev(), spec_.control_tty);
  if (spec_.firmware) {
    // The firmware gets its own duplicate of the master descriptor, so replacing control_ does not
    // close it under the firmware.
    auto firmware = SimFirmware::attach(::dup(control_->master()));
    if (!firmware) throw std::runtime_error("simulated firmware: " + firmware.error().message());
    {
      // A test may be looking at what the firmware received meanwhile.
      std::lock_guard lock(written_mutex_);
      firmware_ = std::move(*firmware);
    }
    // The spec's hook sets up the new firmware on each boot.
    spec_.firmware(*firmware_);
  }
  // The sysfs entry is plugged last, once both ports are linked under the device directory.
  tree_.plug(device);
}

void SimBoard::plug_bootloader() {
  if (drives_dir_) {
    // Creates the block node as an empty regular file in the device directory.
    std::ofstream(tree_.dev() / spec_.block).flush();
    std::error_code ignored;
    // Any earlier link is removed first, because create_directory_symlink fails on an existing
    // path.
    fs::remove(*drives_dir_ / spec_.block, ignored);
    fs::create_directory_symlink(drive_->files(), *drives_dir_ / spec_.block);
    give(drive_->files(), spec_.user);
  }
  tree_.plug(UsbDevice::uf2_bootloader(spec_.name, spec_.bootloader_id,
                                       spec_.bootloader_serial.value_or(spec_.serial), "UF2 Bootloader",
                                       spec_.block));
}

void SimBoard::unplug() {
  tree_.unplug(spec_.name);
  std::error_code ignored;
  for (const auto& node : {spec_.debug_tty, spec_.control_tty}) fs::remove(tree_.dev() / node, ignored);
  if (drives_dir_) {
    fs::remove(*drives_dir_ / spec_.block, ignored);
    fs::remove(tree_.dev() / spec_.block, ignored);
  }
  // The firmware is stopped before its port goes, and its frames are saved in received_.
  stop_firmware();
  // The ports go with the board: a program still holding one reads its end.
  if (debug_) debug_->unplug();
  if (control_) control_->unplug();
}

std::optional<std::string> SimBoard::complete_image() const {
  // SD.UF2 is looked for first, so if both are complete the SoftDevice is taken first.
  for (const char* name : {"SD.UF2", "APP.UF2"}) {
    const fs::path file = drive_->files() / name;
    // Behind the mount seam a file shows up only once the host unmounted;
    // on a published drive the host may still be writing it.
    if (fs::exists(file) && (!drives_dir_ || whole_image(read_file(file)))) return name;
  }
  return std::nullopt;
}

void SimBoard::run() {
  bool banner_sent = false;
  while (!stop_) {
    std::this_thread::sleep_for(kTick);
    // exchange clears the request, and a pull arriving while the board is already Off is dropped.
    if (pulled_.exchange(false) && state_ != State::Off) {
      unplug();
      state_ = State::Off;
    }
    switch (state_) {
      case State::Running: {
        // The board restarts into its bootloader when DTR drops while its
        // port is at 1200 baud: the host drops it, or closing the port does
        // while HUPCL is set.
        const bool dropped = dtr_dropped();
        const bool touched =
            debug_ && debug_->baud() == 1200 && (dropped || (spec_.hupcl && !debug_->slave_open()));
        // Counted even when the board ignores it, so tests can see a touch that did not answer.
        if (touched) ++touches_;
        // If a touch answers, tapped_ is not read on this tick. A double tap otherwise restarts
        // the board whatever its baud.
        if ((touched && spec_.answers_touch) || tapped_.exchange(false)) {
          unplug();
          std::this_thread::sleep_for(kResetGap);
          plug_bootloader();
          state_ = State::Bootloader;
        } else if (touched) {
          // Ignored: the port goes back to its usual speed.
          debug_ = std::make_unique<PtyPort>();
          debug_->link(tree_.dev(), spec_.debug_tty);
          if (!spec_.hupcl) debug_->hang_up_on_close(false);
          give(debug_->slave_path(), spec_.user);
        }
        break;
      }
      case State::Bootloader: {
        // With restarts false the image stays on the drive and nothing is recorded.
        if (!spec_.restarts) break;
        std::optional<std::string> took;
        {
          // Holding the drives' mutex keeps a mount or unmount from coming between the check and
          // the rename.
          std::lock_guard lock(drives_.mutex);
          took = complete_image();
          // The last block is in: the bootloader writes the image and restarts.
          if (took) fs::rename(drive_->files() / *took, history_ / *took);
        }
        if (!took) break;
        {
          const auto bytes = image(*took);
          auto parsed = image::uf2::Image::parse(bytes);
          std::size_t declined = 0;
          if (parsed) {
            // Counts the blocks that target addresses below writable_start. With the default
            // 0x1000, a block at 0x3000 is written and one at 0x0 is declined.
            declined = static_cast<std::size_t>(std::count_if(
                parsed->blocks.begin(), parsed->blocks.end(),
                [&](const image::uf2::Block& block) { return block.target_addr < spec_.writable_start; }));
          }
          std::lock_guard lock(written_mutex_);
          written_.push_back(*took);
          // An image that fails to parse is recorded with an empty Image and 0 declined.
          taken_.push_back({*took, parsed ? std::move(*parsed) : image::uf2::Image{}, declined});
        }
        unplug();
        // After SD.UF2 the board is off for remedy_gap (600 ms by default), otherwise for 150 ms.
        std::this_thread::sleep_for(*took == "SD.UF2" ? spec_.remedy_gap : kResetGap);
        if (*took == "SD.UF2") {
          // The drive's files are rewritten before the board returns, so INFO_UF2.TXT and
          // CURRENT.UF2 show the SoftDevice just written.
          write_drive_files(spec_.remedy_word, spec_.remedy_softdevice_line);
          if (!spec_.remedy_comes_back) {
            state_ = State::Off;
          } else if (spec_.remedy_boots_app) {
            plug_running();
            state_ = State::Running;
          } else {
            // The state stays Bootloader, ready for the next image.
            plug_bootloader();
          }
        } else if (spec_.app_comes_back) {
          // flashed_ makes this and every later plug_running apply debug_port and stale.
          flashed_ = true;
          plug_running();
          // Each boot of the new application prints its banner afresh.
          banner_sent = false;
          state_ = State::Booting;
        } else {
          state_ = State::Off;
        }
        break;
      }
      case State::Booting:
        // Not before the host flushed its port: a banner that came earlier
        // would be thrown away with the flush.
        if (!banner_sent && debug_->input_flushed()) {
          // Sent once, after which the board counts as running and can be touched again.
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
