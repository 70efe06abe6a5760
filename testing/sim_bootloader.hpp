#pragma once

#include <sys/types.h>

// A simulated Orvel board that goes through the resets of a flash: running,
// it answers a 1200-baud touch on its debug port by leaving the bus and
// coming back as its UF2 bootloader; the bootloader's drive is a directory
// behind the mount seam; once an image is written (and the drive unmounted)
// it restarts: after SD.UF2 into its bootloader again with the new
// SoftDevice, after APP.UF2 as the running application, which prints its
// build banner on the debug port once the host has flushed the port.
//
// A thread drives the board; the captured sysfs tree is changed only by it
// once it has started.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bundle/catalogue.hpp"
#include "image/uf2.hpp"
#include "sys/mount.hpp"
#include "testing/fake_drive.hpp"
#include "testing/pty.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/sysfs_tree.hpp"

namespace vexload::testing {

// The CURRENT.UF2 of a board whose flash holds SoftDevice version word `word`
// (0 for none): one 256-byte block at 0x3000.
[[nodiscard]] image::uf2::Image current_image(std::uint32_t word);

struct SimBoardSpec {
  std::string name = "3-2";  // the USB device name, the board's label
  bundle::UsbId app_id{0x1209, 0x0001};
  bundle::UsbId bootloader_id{0x239a, 0x0071};
  std::string serial = "0123456789ABCDEF";
  std::optional<std::string> bootloader_serial;  // when the bootloader reports it differently
  std::string product = "Orvel T114";
  std::string block = "sda";
  std::string debug_tty = "ttyACM0";
  std::string control_tty = "ttyACM1";

  // INFO_UF2.TXT
  std::string title = "UF2 Bootloader 0.9.2";
  std::optional<std::string> board_id = "HT-n5262";
  std::optional<std::string> softdevice_line = "S140 7.3.0";
  // The version word in flash; 0 leaves CURRENT.UF2 without one.
  std::uint32_t flash_word = 7003000;
  // The version word (and SoftDevice line) once an SD.UF2 was written.
  std::uint32_t remedy_word = 7003000;
  std::optional<std::string> remedy_softdevice_line = "S140 7.3.0";

  bool in_bootloader = false;  // starts there instead of running
  bool answers_touch = true;   // a 1200-baud touch restarts it into its bootloader
  // The debug port hangs up on close (HUPCL), so closing it drops DTR; false
  // clears HUPCL, as `stty -hupcl` would, and the board then sees the touch
  // only through a DTR drop the program makes itself.
  bool hupcl = true;
  bool restarts = true;        // the bootloader restarts after an image
  bool app_comes_back = true;  // the application enumerates after APP.UF2
  bool debug_port = true;      // the new application's debug port gets a tty
  // Lines printed on the debug port once the host, after the boot, opened it
  // and flushed what came before.
  std::vector<std::string> banner = {"[FW_BUILD] git_sha=abc1234 t=812\n"};
  // Lines queued on the debug port at once after the boot, before the host opens it.
  std::vector<std::string> stale;
  // How long the bootloader is off the bus after taking SD.UF2: writing a
  // SoftDevice takes it a while, longer than one poll of the bus.
  std::chrono::milliseconds remedy_gap{600};
  // After SD.UF2 the board starts its old application instead of coming back
  // as its bootloader.
  bool remedy_boots_app = false;
  // After SD.UF2 the board comes back at all (as its bootloader, or as its
  // application with remedy_boots_app); false leaves it off the bus.
  bool remedy_comes_back = true;
  // Where the bootloader declines blocks: those that target addresses below it.
  std::uint32_t writable_start = 0x1000;
  // The firmware on the running application's control port (if02), set up
  // afresh on every boot; none leaves the port unanswered.
  std::function<void(SimFirmware&)> firmware;
  // The person at the seat, as a desktop serves them: the board's serial
  // ports and its drive's files are theirs, so a program run as that user
  // (not root) can use them.
  std::optional<uid_t> user;
};

// An image the bootloader took off its drive.
struct TakenImage {
  std::string name;         // "SD.UF2", "APP.UF2"
  image::uf2::Image image;  // its blocks as written
  std::size_t declined;     // blocks below the writable window, left unwritten
};

// Mounts each simulated board's drive by its block node.
class SimDrives final : public sys::Mounter {
 public:
  [[nodiscard]] int mount(const char* source, const char* target, const char* type,
                          unsigned long flags) override;
  [[nodiscard]] int umount(const char* target, int flags) override;

  void add(const std::filesystem::path& node, FakeDrive& drive);
  // Held while a drive is mounted or unmounted, and while a board looks at its files.
  std::mutex mutex;

 private:
  std::map<std::string, FakeDrive*> by_node_;
  std::map<std::string, FakeDrive*> by_target_;
};

class SimBoard {
 public:
  SimBoard(SysfsTree& tree, SimDrives& drives, std::filesystem::path drive_dir, SimBoardSpec spec);
  ~SimBoard();
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  // The drive shows up to a real mount as well: while the bootloader is on the
  // bus, its block node is a file in the tree's device-node directory and
  // `drives`/<block> is a link to the drive's files, which the bench's
  // preloaded mount binds. Call before start().
  void publish_drive(std::filesystem::path drives);
  // The program's changes of its ports' modem lines are written down in
  // `log`, by the bench's preloaded library (a pseudo-terminal has no DTR):
  // the board reads the drops of DTR on its debug port from there. Call
  // before start().
  void read_modem_lines(std::filesystem::path log);
  // Starts the board's thread.
  void start();
  // A person double-taps RESET: the running board restarts into its bootloader.
  void double_tap();
  // Someone pulls the board's cable: it leaves the bus for good, its ports
  // hung up under a program that holds them.
  void pull_cable();

  // The images the bootloader took, in order: "SD.UF2", "APP.UF2".
  [[nodiscard]] std::vector<std::string> written() const;
  // The bytes of the last image written under that name.
  [[nodiscard]] std::vector<std::uint8_t> image(const std::string& name) const;
  // Every image taken, in order.
  [[nodiscard]] std::vector<TakenImage> taken() const;
  // Every frame the firmware on its control port received, over all boots.
  [[nodiscard]] std::vector<Bytes> received() const;
  // How many 1200-baud touches reached it.
  [[nodiscard]] unsigned touches() const { return touches_; }
  [[nodiscard]] const FakeDrive& drive() const { return *drive_; }

 private:
  enum class State { Running, Bootloader, Booting, Off };
  void run();
  void plug_running();
  void plug_bootloader();
  // Off the bus: its sysfs entry, its nodes and its drive go.
  void unplug();
  void stop_firmware();
  // The name of an image complete on the drive, if one is.
  [[nodiscard]] std::optional<std::string> complete_image() const;
  void write_drive_files(std::uint32_t word, const std::optional<std::string>& softdevice_line);
  // Whether the program dropped DTR on the debug port since the last look.
  [[nodiscard]] bool dtr_dropped();

  SysfsTree& tree_;
  SimDrives& drives_;
  std::unique_ptr<FakeDrive> drive_;
  std::filesystem::path history_;
  SimBoardSpec spec_;
  std::unique_ptr<PtyPort> debug_;
  std::unique_ptr<PtyPort> control_;
  std::unique_ptr<SimFirmware> firmware_;
  std::optional<std::filesystem::path> drives_dir_;
  std::optional<std::filesystem::path> modem_log_;
  std::uintmax_t modem_log_read_ = 0;  // how far the log was read
  State state_ = State::Running;
  bool flashed_ = false;  // APP.UF2 was taken
  std::atomic<bool> tapped_{false};
  std::atomic<bool> pulled_{false};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> touches_{0};
  mutable std::mutex written_mutex_;
  std::vector<std::string> written_;
  std::vector<TakenImage> taken_;
  std::vector<Bytes> received_;
  std::thread thread_;
};

}  // namespace vexload::testing
