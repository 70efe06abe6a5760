#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"

namespace vexload::testing {

// USB interface classes as the kernel prints them.
inline constexpr std::uint8_t kClassCdcComm = 0x02;
inline constexpr std::uint8_t kClassMassStorage = 0x08;
inline constexpr std::uint8_t kClassHub = 0x09;
inline constexpr std::uint8_t kClassCdcData = 0x0a;

// One interface of a device to be written into a tree.
struct UsbInterface {
  std::uint8_t number = 0;
  std::uint8_t class_code = kClassCdcComm;
  std::optional<std::string> tty;    // a tty bound to it: <interface>/tty/<tty>
  std::optional<std::string> block;  // a disk behind it: <interface>/hostN/targetN:0:0/N:0:0:0/block/<block>
  std::string driver;                // the bound driver's name, when one is bound (cdc_acm, usb-storage, hub)
};

// One device to be written into a tree.
struct UsbDevice {
  std::string name;  // 1-2.4, or usbN for a root hub
  bundle::UsbId id;
  std::optional<std::string> serial;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::vector<UsbInterface> interfaces;

  // A running Orvel board: the debug port on interface 0 and the transport
  // port on interface 2, each a CDC ACM pair (control with the tty, then data).
  static UsbDevice running_board(std::string name, bundle::UsbId id, std::string serial, std::string product,
                                 std::string debug_tty, std::string control_tty);
  // A board in its UF2 bootloader: a CDC ACM pair on interfaces 0 and 1 (the
  // bootloader's own serial, no tty when `tty` is empty) and the drive on
  // interface 2, a mass-storage interface with the block device `block`.
  static UsbDevice uf2_bootloader(std::string name, bundle::UsbId id, std::string serial, std::string product,
                                  std::string block, std::string tty = {});
  // A root hub, usbN: the Linux Foundation's 1d6b:0002 with one hub interface.
  static UsbDevice root_hub(unsigned bus);
  // An external hub such as 1-2: a hub interface and nothing else.
  static UsbDevice hub(std::string name, bundle::UsbId id, std::string product);
};

// A sysfs tree of USB devices laid out as the kernel lays it out, with its
// device-node directory beside it:
//   <base>/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.4/...  the devices
//   <base>/sys/bus/usb/devices/1-2.4 -> ../../../devices/...        the listing
//   <base>/dev/serial/by-id/usb-<maker>_<product>_<serial>-if00 -> ../../ttyACM0
// Device nodes themselves (<base>/dev/ttyACM0) come from PtyPort::link.
class SysfsTree {
 public:
  explicit SysfsTree(std::filesystem::path base);

  [[nodiscard]] const std::filesystem::path& base() const noexcept { return base_; }
  // What Sysfs reads: <base>/sys/bus/usb/devices.
  [[nodiscard]] std::filesystem::path root() const;
  // The device-node directory: <base>/dev.
  [[nodiscard]] std::filesystem::path dev() const;
  [[nodiscard]] bus::usb::Sysfs sysfs() const;

  // Writes the device, its interfaces and their links; a device of the same
  // name is unplugged first. Throws on a file-system failure.
  void plug(const UsbDevice& device);
  // Removes the device, every device behind it (1-2 takes 1-2.4 along) and
  // their by-id links, as the kernel and udev do on a disconnect.
  void unplug(std::string_view name);

  // The real directory of a device or interface entry (1-2.4, 1-2.4:1.0).
  [[nodiscard]] std::filesystem::path entry_dir(std::string_view entry) const;
  // Overwrites (or creates) one attribute file of an entry with `content` as is.
  void write_attr(std::string_view entry, std::string_view attr, std::string_view content) const;
  // Removes one attribute file of an entry.
  void remove_attr(std::string_view entry, std::string_view attr) const;

  // The by-id link name udev gives interface `number` of `device`.
  [[nodiscard]] static std::string by_id_name(const UsbDevice& device, std::uint8_t number);

 private:
  [[nodiscard]] std::filesystem::path device_dir(std::string_view name) const;
  void link(const std::filesystem::path& link, const std::filesystem::path& target) const;

  std::filesystem::path base_;
  unsigned next_devnum_ = 2;
  unsigned next_scsi_host_ = 0;
};

}  // namespace vexload::testing
