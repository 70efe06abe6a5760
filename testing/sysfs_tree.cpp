/*
 * Builds a fake sysfs USB tree and device-node directory under a base directory, so code reading
 * bus::usb::Sysfs can run against chosen devices. Tests describe devices as UsbDevice values made
 * by factory helpers. plug() writes the device's directory nested under a shared controller path
 * by its port chain, then its attribute files, interface subdirectories with tty or SCSI-disk
 * children, and serial by-id links. Last, it adds the device's own link in the sys/bus/usb/devices
 * listing. unplug() collects the device's ttys, removes the listing links for the device, its
 * interfaces and its descendants, and the matching by-id links, then deletes the directory. Device
 * and SCSI host numbers come from counters that only grow.
 */
#include "testing/sysfs_tree.hpp"

#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace vexload::testing {
namespace fs = std::filesystem;
namespace {

// The parent path under which every bus's usbN directory is placed, so all buses share one
// controller.
constexpr std::string_view kController = "devices/pci0000:00/0000:00:14.0";

// Missing parent directories are created and an existing file is overwritten. A failed open or
// write throws runtime_error.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("writing " + path.string());
}

// udev's form of a descriptor string in a link name: blanks become
// underscores, and only characters safe in a file name are kept.
std::string udev_safe(std::string_view text) {
  // Unsafe characters are dropped, not replaced: "My Board/2" becomes "My_Board2".
  std::string out;
  for (const char c : text) {
    if (c == ' ') {
      out += '_';
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("#+-.:=@_").find(c) != std::string_view::npos) {
      out += c;
    }
  }
  return out;
}

// Subclass and protocol the kernel would show beside each class.
std::pair<unsigned, unsigned> subclass_and_protocol(std::uint8_t class_code) {
  // Every other class, data and hub included, reports subclass 0 and protocol 0.
  switch (class_code) {
    case kClassCdcComm:
      return {0x02, 0x01};  // abstract control model, AT commands
    case kClassMassStorage:
      return {0x06, 0x50};  // SCSI, bulk-only
    default:
      return {0x00, 0x00};
  }
}

// CDC communication and hub interfaces get one endpoint; every other class gets two.
unsigned endpoints(std::uint8_t class_code) {
  switch (class_code) {
    case kClassCdcComm:
    case kClassHub:
      return 1;
    default:
      return 2;
  }
}

// The bus number of a device name: 1 for 1-2.4 and for usb1.
unsigned bus_of(std::string_view name) {
  // A root hub name gives the number after "usb". Any other name gives the digits before its first
  // dash: "3-10" gives 3. A name without leading digits makes stoul throw.
  if (name.starts_with("usb")) return static_cast<unsigned>(std::stoul(std::string(name.substr(3))));
  return static_cast<unsigned>(std::stoul(std::string(name.substr(0, name.find('-')))));
}

// The minor number of an sd disk: 0 for sda, 16 for sdb.
unsigned disk_minor(std::string_view block) {
  // Only sda through sdz map to a minor number; sdc gives 32. Any other name gives 0.
  if (block.size() == 3 && block.starts_with("sd") && block[2] >= 'a' && block[2] <= 'z') {
    return static_cast<unsigned>(block[2] - 'a') * 16;
  }
  return 0;
}

}  // namespace

// Two CDC communication/data pairs: the debug tty sits on interface 0 and the control tty on
// interface 2. The data interfaces carry no tty.
UsbDevice UsbDevice::running_board(std::string name, bundle::UsbId id, std::string serial,
                                   std::string product, std::string debug_tty, std::string control_tty) {
  UsbDevice device;
  device.name = std::move(name);
  device.id = id;
  device.serial = std::move(serial);
  device.manufacturer = "Orvel";
  device.product = std::move(product);
  device.interfaces = {
      {0, kClassCdcComm, std::move(debug_tty), std::nullopt, "cdc_acm"},
      {1, kClassCdcData, std::nullopt, std::nullopt, "cdc_acm"},
      {2, kClassCdcComm, std::move(control_tty), std::nullopt, "cdc_acm"},
      {3, kClassCdcData, std::nullopt, std::nullopt, "cdc_acm"},
  };
  return device;
}

// An empty `tty` leaves interface 0 without one. The disk belongs to the mass-storage interface 2,
// which uses the usb-storage driver.
UsbDevice UsbDevice::uf2_bootloader(std::string name, bundle::UsbId id, std::string serial,
                                    std::string product, std::string block, std::string tty) {
  UsbDevice device;
  device.name = std::move(name);
  device.id = id;
  device.serial = std::move(serial);
  device.manufacturer = "Adafruit Industries";
  device.product = std::move(product);
  device.interfaces = {
      {0, kClassCdcComm, tty.empty() ? std::nullopt : std::optional<std::string>(std::move(tty)),
       std::nullopt, "cdc_acm"},
      {1, kClassCdcData, std::nullopt, std::nullopt, "cdc_acm"},
      {2, kClassMassStorage, std::nullopt, std::move(block), "usb-storage"},
  };
  return device;
}

// plug() always gives a root hub device number 1.
UsbDevice UsbDevice::root_hub(unsigned bus) {
  UsbDevice device;
  device.name = fmt::format("usb{}", bus);
  device.id = bundle::UsbId{0x1d6b, 0x0002};
  device.serial = "0000:00:14.0";
  device.manufacturer = "Linux 6.1.0-13-amd64 xhci-hcd";
  device.product = "xHCI Host Controller";
  device.interfaces = {{0, kClassHub, std::nullopt, std::nullopt, "hub"}};
  return device;
}

// Manufacturer and serial are left unset, so plug() writes no files for them.
UsbDevice UsbDevice::hub(std::string name, bundle::UsbId id, std::string product) {
  UsbDevice device;
  device.name = std::move(name);
  device.id = id;
  device.product = std::move(product);
  device.interfaces = {{0, kClassHub, std::nullopt, std::nullopt, "hub"}};
  return device;
}

// The base is made absolute so that link() can work out relative targets between the paths built
// from it.
SysfsTree::SysfsTree(fs::path base) : base_(fs::absolute(std::move(base))) {
  fs::create_directories(root());
  fs::create_directories(dev());
}

fs::path SysfsTree::root() const { return base_ / "sys/bus/usb/devices"; }

fs::path SysfsTree::dev() const { return base_ / "dev"; }

// The reader is pointed at this tree's device listing and device-node directory.
bus::usb::Sysfs SysfsTree::sysfs() const { return bus::usb::Sysfs(root(), dev()); }

// Each hop of the port chain is one directory level. Example "1-2.4": usb1, then 1-2 for the
// prefix up to the first dot, then 1-2.4 for the full name.
fs::path SysfsTree::device_dir(std::string_view name) const {
  fs::path dir = base_ / "sys" / kController;
  const unsigned bus = bus_of(name);
  dir /= fmt::format("usb{}", bus);
  if (name.starts_with("usb")) return dir;
  // 1-2.4 lives in 1-2, which lives in usb1.
  const auto dash = name.find('-');
  std::string_view ports = name.substr(dash + 1);
  std::string path_name(name.substr(0, dash + 1));
  // Each pass appends the port chain up to the next dot to "bus-", so every level carries the full
  // prefix before it.
  for (std::size_t start = 0;;) {
    const auto dot = ports.find('.', start);
    path_name.resize(dash + 1);
    path_name += ports.substr(0, dot);
    dir /= path_name;
    if (dot == std::string_view::npos) return dir;
    start = dot + 1;
  }
}

// An entry is either a device name or an interface name of the form "device:config.interface". An
// interface directory lives inside its device's directory: "1-2:1.0" resolves to
// device_dir("1-2")/"1-2:1.0".
fs::path SysfsTree::entry_dir(std::string_view entry) const {
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos) return device_dir(entry);
  std::string owner(entry.substr(0, colon));
  // A root hub's interfaces are named after port 0 of its bus: 1-0:1.0.
  if (owner.ends_with("-0")) owner = "usb" + owner.substr(0, owner.size() - 2);
  return device_dir(owner) / std::string(entry);
}

// Lets a test change a single attribute after plug(), creating the file if it is missing.
void SysfsTree::write_attr(std::string_view entry, std::string_view attr, std::string_view content) const {
  write_file(entry_dir(entry) / attr, content);
}

// Removing an attribute that does not exist is no error; remove simply returns false.
void SysfsTree::remove_attr(std::string_view entry, std::string_view attr) const {
  fs::remove(entry_dir(entry) / attr);
}

// Any existing link is replaced. The target is stored relative to the link's directory, so it
// resolves inside the tree wherever the base directory lives.
void SysfsTree::link(const fs::path& link, const fs::path& target) const {
  fs::create_directories(link.parent_path());
  std::error_code ignored;
  // The error code is ignored because an absent link is the normal case.
  fs::remove(link, ignored);
  fs::create_symlink(target.lexically_relative(link.parent_path()), link);
}

// Manufacturer, product and serial are joined with underscores. Hex vid and pid stand in for a
// missing manufacturer or product, and a missing serial is left out. Example: "Acme Co", "T",
// "01", interface 2 gives usb-Acme_Co_T_01-if02.
std::string SysfsTree::by_id_name(const UsbDevice& device, std::uint8_t number) {
  std::string serial =
      device.manufacturer ? udev_safe(*device.manufacturer) : fmt::format("{:04x}", device.id.vid);
  serial += '_';
  serial += device.product ? udev_safe(*device.product) : fmt::format("{:04x}", device.id.pid);
  if (device.serial) serial += '_' + udev_safe(*device.serial);
  return fmt::format("usb-{}-if{:02x}", serial, number);
}

void SysfsTree::plug(const UsbDevice& device) {
  // Plugging a name again unplugs the old device first, so its interface links and by-id links do
  // not linger. is_symlink also catches a dangling link, which exists() misses.
  if (fs::exists(root() / device.name) || fs::is_symlink(root() / device.name)) unplug(device.name);
  const bool root_hub = device.name.starts_with("usb");
  const fs::path dir = device_dir(device.name);
  const unsigned bus = bus_of(device.name);
  // Any other device takes the next number, so a re-plugged device gets a new devnum.
  const unsigned devnum = root_hub ? 1 : next_devnum_++;
  // Whether a device is a hub is decided by its first interface's class alone.
  const bool is_hub = !device.interfaces.empty() && device.interfaces.front().class_code == kClassHub;
  const fs::path bus_dir = base_ / "sys/bus/usb";

  fs::create_directories(dir);
  write_file(dir / "idVendor", fmt::format("{:04x}\n", device.id.vid));
  write_file(dir / "idProduct", fmt::format("{:04x}\n", device.id.pid));
  write_file(dir / "bcdDevice", root_hub ? "0601\n" : "0100\n");
  write_file(dir / "bDeviceClass", is_hub ? "09\n" : "00\n");
  // The {:2} format pads the count to width two, giving " 4\n" for four interfaces.
  write_file(dir / "bNumInterfaces", fmt::format("{:2}\n", device.interfaces.size()));
  write_file(dir / "bConfigurationValue", "1\n");
  write_file(dir / "busnum", fmt::format("{}\n", bus));
  write_file(dir / "devnum", fmt::format("{}\n", devnum));
  write_file(dir / "speed", is_hub ? "480\n" : "12\n");
  write_file(dir / "version", " 2.00\n");
  // The minor number is (bus-1)*128 + devnum-1; bus 3 with devnum 5 gives 260. DEVNAME pads both
  // numbers to three digits: bus/usb/003/005.
  write_file(
      dir / "uevent",
      fmt::format("MAJOR=189\nMINOR={}\nDEVNAME=bus/usb/{:03}/{:03}\nDEVTYPE=usb_device\n"
                  "PRODUCT={:x}/{:x}/100\nBUSNUM={:03}\nDEVNUM={:03}\n",
                  (bus - 1) * 128 + devnum - 1, bus, devnum, device.id.vid, device.id.pid, bus, devnum));
  if (device.manufacturer) write_file(dir / "manufacturer", *device.manufacturer + "\n");
  if (device.product) write_file(dir / "product", *device.product + "\n");
  if (device.serial) write_file(dir / "serial", *device.serial + "\n");
  // An empty uevent file is written so the driver directory exists as a link target.
  link(dir / "subsystem", bus_dir);
  link(dir / "driver", bus_dir / "drivers/usb");
  write_file(bus_dir / "drivers/usb/uevent", "");

  // A root hub's interfaces are named "N-0:1.x"; any other device uses its own name, as in
  // "1-2:1.0".
  const std::string interface_prefix = root_hub ? fmt::format("{}-0", bus) : device.name;
  for (const auto& interface : device.interfaces) {
    const std::string entry = fmt::format("{}:1.{}", interface_prefix, interface.number);
    const fs::path idir = dir / entry;
    const auto [subclass, protocol] = subclass_and_protocol(interface.class_code);
    fs::create_directories(idir);
    write_file(idir / "bInterfaceNumber", fmt::format("{:02x}\n", interface.number));
    write_file(idir / "bAlternateSetting", " 0\n");
    write_file(idir / "bNumEndpoints", fmt::format("{:02x}\n", endpoints(interface.class_code)));
    write_file(idir / "bInterfaceClass", fmt::format("{:02x}\n", interface.class_code));
    write_file(idir / "bInterfaceSubClass", fmt::format("{:02x}\n", subclass));
    write_file(idir / "bInterfaceProtocol", fmt::format("{:02x}\n", protocol));
    // The modalias uses uppercase hex and fixed device class fields, while the other attribute
    // files use lowercase hex.
    write_file(
        idir / "modalias",
        fmt::format("usb:v{:04X}p{:04X}d0100dc00dsc00dp00ic{:02X}isc{:02X}ip{:02X}in{:02X}\n", device.id.vid,
                    device.id.pid, interface.class_code, subclass, protocol, interface.number));
    write_file(idir / "uevent", fmt::format("DEVTYPE=usb_interface\nINTERFACE={}/{}/{}\n",
                                            interface.class_code, subclass, protocol));
    link(idir / "subsystem", bus_dir);
    // An interface with an empty driver gets no driver link.
    if (!interface.driver.empty()) {
      write_file(bus_dir / "drivers" / interface.driver / "uevent", "");
      link(idir / "driver", bus_dir / "drivers" / interface.driver);
    }
    // Each interface is listed beside the devices, under its own name.
    link(root() / entry, idir);

    if (interface.tty) {
      const fs::path tty_dir = idir / "tty" / *interface.tty;
      // The minor number is read from the first run of digits, so ttyACM3 gives 3; a name with no
      // digits gives 0.
      const auto digits = interface.tty->find_first_of("0123456789");
      const unsigned minor =
          digits == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(interface.tty->substr(digits)));
      write_file(tty_dir / "dev", fmt::format("166:{}\n", minor));
      write_file(tty_dir / "uevent", fmt::format("MAJOR=166\nMINOR={}\nDEVNAME={}\n", minor, *interface.tty));
      // The tree never creates the target under dev(), so the link dangles until a node is placed
      // there.
      link(dev() / "serial/by-id" / by_id_name(device, interface.number), dev() / *interface.tty);
    }
    if (interface.block) {
      // Each disk interface takes a new SCSI host number N, naming hostN, targetN:0:0 and N:0:0:0.
      const unsigned host = next_scsi_host_++;
      const fs::path host_dir = idir / fmt::format("host{}", host);
      write_file(host_dir / "uevent", "DEVTYPE=scsi_host\n");
      write_file(host_dir / fmt::format("scsi_host/host{}/proc_name", host), "usb-storage\n");
      const fs::path target_dir = host_dir / fmt::format("target{}:0:0", host);
      write_file(target_dir / "uevent", "DEVTYPE=scsi_target\n");
      const fs::path lun_dir = target_dir / fmt::format("{}:0:0:0", host);
      write_file(lun_dir / "uevent", "DEVTYPE=scsi_device\n");
      write_file(lun_dir / "type", "0\n");
      write_file(lun_dir / "vendor", "Adafruit\n");
      write_file(lun_dir / "model", "nRF UF2         \n");
      write_file(lun_dir / fmt::format("scsi_disk/{}:0:0:0/uevent", host), "");
      // The disk's minor number comes from disk_minor; its size, removable and ro attributes are
      // fixed.
      const fs::path disk_dir = lun_dir / "block" / *interface.block;
      const unsigned minor = disk_minor(*interface.block);
      write_file(disk_dir / "dev", fmt::format("8:{}\n", minor));
      write_file(disk_dir / "size", "16384\n");
      write_file(disk_dir / "removable", "1\n");
      write_file(disk_dir / "ro", "0\n");
      write_file(disk_dir / "uevent",
                 fmt::format("MAJOR=8\nMINOR={}\nDEVNAME={}\nDEVTYPE=disk\n", minor, *interface.block));
    }
  }
  // Listed last, so that a program reading the tree meanwhile sees the whole
  // device or none of it.
  link(root() / device.name, dir);
}

// The tty names are gathered before the directory is deleted, because the by-id links are matched
// against them.
void SysfsTree::unplug(std::string_view name) {
  const std::string device_name(name);
  const fs::path dir = device_dir(name);
  // The ttys that go with it, to drop their by-id links.
  std::set<std::string> ttys;
  std::error_code error;
  // The error_code form makes a missing directory, such as a device never plugged, end the walk
  // quietly.
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    // Only real "tty" directories count; the subsystem and driver links are not taken for them.
    if (it->is_directory() && !it->is_symlink() && it->path().filename() == "tty") {
      for (const auto& tty : fs::directory_iterator(it->path())) ttys.insert(tty.path().filename().string());
    }
  }
  std::vector<fs::path> links;
  for (const auto& entry : fs::directory_iterator(root())) {
    const std::string entry_name = entry.path().filename().string();
    // Unplugging root hub usbN also drops every entry starting with "N-": all devices on that bus
    // and the root hub's own interfaces.
    const bool behind_root_hub =
        name.starts_with("usb") && entry_name.starts_with(fmt::format("{}-", bus_of(name)));
    // The device itself, its interfaces ("name:") and the devices behind it ("name.") all match.
    // Unplugging "1-2" removes 1-2, 1-2:1.0 and 1-2.4, but not 1-20.
    if (entry_name == device_name || entry_name.starts_with(device_name + ":") ||
        entry_name.starts_with(device_name + ".") || behind_root_hub) {
      links.push_back(entry.path());
    }
  }
  const fs::path by_id = dev() / "serial/by-id";
  if (fs::is_directory(by_id)) {
    for (const auto& entry : fs::directory_iterator(by_id)) {
      // A by-id link matches when its target's file name is one of the device's ttys.
      if (entry.is_symlink() && ttys.contains(fs::read_symlink(entry.path()).filename().string())) {
        links.push_back(entry.path());
      }
    }
  }
  // The links go first, so the listing drops the device before its directory is deleted.
  for (const auto& path : links) fs::remove(path);
  fs::remove_all(dir);
}

}  // namespace vexload::testing
