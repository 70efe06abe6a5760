#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/catalogue.hpp"
#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "util/text.hpp"

// USB devices as the kernel lists them in sysfs, read afresh on every call.
// Nothing here opens a device node.
namespace vexload::bus::usb {

inline constexpr const char* kSysfsRoot = "/sys/bus/usb/devices";
inline constexpr const char* kDevDir = "/dev";
inline constexpr std::uint8_t kMassStorageClass = 8;
// How deep below an interface the SCSI subtree may hold the block device
// (host3/target3:0:0/3:0:0:0/block/sda is four levels).
inline constexpr unsigned kBlockSearchDepth = 5;

// One USB interface of a device.
struct Interface {
  std::optional<std::string> tty{};    // the tty node bound to it, such as ttyACM0
  std::optional<std::string> block{};  // a block device reached through it, such as sda
  std::uint8_t number = 0;             // bInterfaceNumber
  std::uint8_t class_code = 0;         // bInterfaceClass; 8 is mass storage

  friend bool operator==(const Interface&, const Interface&) = default;
};

// One USB device: a directory under the sysfs root whose name has no colon.
struct Device {
  std::string name{};                   // such as 1-1 or 3-2.4; stable while it stays on the same port
  std::vector<Interface> interfaces{};  // by number, ascending
  // The device's own strings, as its descriptors give them.
  std::optional<util::text::Outside> serial{};
  std::optional<util::text::Outside> manufacturer{};
  std::optional<util::text::Outside> product{};
  bundle::UsbId id{};  // 0 where idVendor or idProduct is missing or not hexadecimal

  // The node of the device's disk: the first mass-storage interface with a
  // block device, else the first interface with any; "/dev/" and its name.
  [[nodiscard]] std::optional<std::filesystem::path> block_device() const;
  // The interface that block_device names, or null.
  [[nodiscard]] const Interface* drive_interface() const;
  // The first interface with this number, or null.
  [[nodiscard]] const Interface* find_interface(std::uint8_t number) const;

  friend bool operator==(const Device&, const Device&) = default;
};

// A sysfs tree of USB devices, and the device-node directory its names live in.
class Sysfs {
 public:
  explicit Sysfs(std::filesystem::path root = kSysfsRoot, std::filesystem::path dev = kDevDir)
      : root_(std::move(root)), dev_(std::move(dev)) {}

  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
  [[nodiscard]] const std::filesystem::path& dev() const noexcept { return dev_; }

  // Every device, in name order (byte-wise). Fails only when the root itself
  // cannot be listed.
  [[nodiscard]] std::expected<std::vector<Device>, sys::Error> devices() const;
  // The device in directory `name`; whatever is missing is absent or zero.
  [[nodiscard]] Device device(std::string_view name) const;
  // The path to open the tty `tty` by: its link in serial/by-id, which
  // survives renumbering, else the node in the device directory.
  [[nodiscard]] std::filesystem::path stable_tty_path(std::string_view tty) const;

  // The node to mount a bootloader's drive from: the block device of its
  // drive interface in this tree's device directory.
  [[nodiscard]] std::optional<std::filesystem::path> drive_node(const Device& device) const;
  // The device number of that block device, from its `dev` attribute ("8:16"):
  // what the mount table lists a mount of its file system under.
  [[nodiscard]] std::optional<dev_t> drive_number(const Device& device) const;

 private:
  // The device in directory `name` of the open root, its interfaces taken
  // from `listed`, the root's entries.
  [[nodiscard]] Device device(std::string_view name, const sys::Dir& root,
                              const std::vector<sys::Dir::Entry>& listed) const;
  // Logs, under --verbose, each device a poll found new, changed or gone
  // since the poll before it.
  void trace_changes(const std::vector<Device>& devices) const;

  std::filesystem::path root_;
  std::filesystem::path dev_;
  // What the last poll the log saw found: each device as describe() gives it.
  mutable std::optional<std::vector<std::string>> seen_;
};

// A device as the --verbose log describes it: name, USB ID, serial, and the
// nodes of its interfaces.
[[nodiscard]] std::string describe(const Device& device);

// The attribute file `name` in `dir` as text without surrounding whitespace;
// absent when unreadable, not UTF-8, or empty.
[[nodiscard]] std::optional<std::string> attr(const std::filesystem::path& dir, std::string_view name);
// Base-16 numbers as sysfs writes them: surrounding whitespace, an optional
// "+", at least one digit, no "0x", within the width.
[[nodiscard]] std::optional<std::uint8_t> hex8(std::string_view text);
[[nodiscard]] std::optional<std::uint16_t> hex16(std::string_view text);
// The byte-wise smallest UTF-8 name in `dir`.
[[nodiscard]] std::optional<std::string> first_entry(const std::filesystem::path& dir);
// The block device in the SCSI subtree below `dir`, searched `depth` levels deep.
[[nodiscard]] std::optional<std::string> find_block(const std::filesystem::path& dir, unsigned depth);

// Whether two serial numbers name the same board: equal ignoring ASCII case,
// or equal once the 8-character halves of `a` are swapped.
[[nodiscard]] bool same_serial(std::string_view a, std::string_view b);

// Whether `listed` is the board `given` across a re-enumeration: matching
// serials when both report one (halves swapped allowed), else the same
// directory name.
[[nodiscard]] bool same_board(const Device& given, const Device& listed);
// A 16-hex-digit serial with its halves swapped; absent for anything else.
[[nodiscard]] std::optional<std::string> swap_words(std::string_view serial);

}  // namespace vexload::bus::usb
