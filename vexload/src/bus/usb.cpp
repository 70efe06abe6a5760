#include "bus/usb.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"
#include "util/ascii.hpp"
#include "sys/files.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"

namespace vexload::usb {
namespace fs = std::filesystem;
namespace {

// The kernel hands over a page at most for an attribute; this is far more.
constexpr std::size_t kAttributeLimit = 64 * 1024;

// Names (not paths) of the entries of `dir`, in no particular order; an
// entry that cannot be read is left out. The error is that of opening `dir`.
std::expected<std::vector<std::string>, std::error_code> list(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return std::unexpected(error);
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    names.push_back(it->path().filename().native());
  }
  return names;
}

// The whole of a (small) file; absent on any failure, a directory included.
std::optional<std::string> read_small_file(const fs::path& path) {
  auto content = files::read_file(path, kAttributeLimit);
  if (!content) return std::nullopt;
  return std::move(*content);
}

bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// A SCSI address such as 3:0:0:0: four unsigned 32-bit decimal parts.
bool is_scsi_address(std::string_view name) {
  for (int part = 0; part < 4; ++part) {
    const auto colon = name.find(':');
    if ((colon == std::string_view::npos) != (part == 3)) return false;
    if (!integers::parse<std::uint32_t>(name.substr(0, colon))) return false;
    name = colon == std::string_view::npos ? std::string_view{} : name.substr(colon + 1);
  }
  return true;
}

Interface read_interface(const fs::path& dir, std::uint8_t number, std::uint8_t class_code) {
  Interface interface;
  interface.number = number;
  interface.class_code = class_code;
  interface.tty = first_entry(dir / "tty");
  interface.block = find_block(dir, kBlockSearchDepth);
  return interface;
}

}  // namespace

std::optional<std::string> attr(const fs::path& dir, std::string_view name) {
  const auto content = read_small_file(dir / name);
  if (!content || !quillomer_core::utf8::valid(*content)) return std::nullopt;
  const auto trimmed = text::trim(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint8_t> hex8(std::string_view text) {
  return integers::parse<std::uint8_t>(text::trim(text), 16);
}

std::optional<std::uint16_t> hex16(std::string_view text) {
  return integers::parse<std::uint16_t>(text::trim(text), 16);
}

std::optional<std::string> first_entry(const fs::path& dir) {
  const auto names = list(dir);
  if (!names) return std::nullopt;
  std::optional<std::string> first;
  for (const auto& name : *names) {
    if (quillomer_core::utf8::valid(name) && (!first || name < *first)) first = name;
  }
  return first;
}

std::optional<std::string> find_block(const fs::path& dir, unsigned depth) {
  if (depth == 0) return std::nullopt;
  // The entries' types come with the listing: only a symbolic link is looked
  // up to see whether it leads to a directory, not each of the interface's
  // attribute files.
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return std::nullopt;
  std::vector<fs::path> children;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code ignored;
    if (it->is_directory(ignored)) children.push_back(it->path());
  }
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    const std::string name = child.filename().native();
    if (name == "block") {
      if (auto block = first_entry(child)) return block;
      continue;
    }
    if (!quillomer_core::utf8::valid(name)) continue;
    if (name.starts_with("host") || name.starts_with("target") || is_scsi_address(name)) {
      if (auto block = find_block(child, depth - 1)) return block;
    }
  }
  return std::nullopt;
}

const Interface* Device::drive_interface() const {
  for (const auto& interface : interfaces) {
    if (interface.class_code == kMassStorageClass && interface.block) return &interface;
  }
  for (const auto& interface : interfaces) {
    if (interface.block) return &interface;
  }
  return nullptr;
}

std::optional<fs::path> Device::block_device() const {
  const Interface* chosen = drive_interface();
  if (chosen == nullptr) return std::nullopt;
  // Block nodes are always looked for in the real /dev.
  return fs::path(kDevDir) / *chosen->block;
}

const Interface* Device::find_interface(std::uint8_t number) const {
  const auto it = std::find_if(interfaces.begin(), interfaces.end(),
                               [number](const Interface& interface) { return interface.number == number; });
  return it == interfaces.end() ? nullptr : &*it;
}

std::expected<std::vector<Device>, sys::Error> Sysfs::devices() const {
  auto names = list(root_);
  if (!names)
    return std::unexpected(sys::os_error(names.error().value(), fmt::format("reading {}", root_.string())));
  std::vector<std::string> kept;
  for (const auto& name : *names) {
    if (!quillomer_core::utf8::valid(name) || name.find(':') != std::string::npos) continue;
    if (!is_file(root_ / name / "idVendor")) continue;
    kept.push_back(name);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<Device> devices;
  devices.reserve(kept.size());
  // The interfaces are found in the same listing: one read of the directory
  // per poll, not one per device.
  for (const auto& name : kept) devices.push_back(device(name, *names));
  return devices;
}

Device Sysfs::device(std::string_view name) const {
  auto listed = list(root_);
  return device(name, listed ? *listed : std::vector<std::string>{});
}

Device Sysfs::device(std::string_view name, const std::vector<std::string>& listed) const {
  const fs::path dir = root_ / name;
  Device device;
  device.name = std::string(name);
  const auto vid = attr(dir, "idVendor");
  const auto pid = attr(dir, "idProduct");
  device.id.vid = vid ? hex16(*vid).value_or(0) : 0;
  device.id.pid = pid ? hex16(*pid).value_or(0) : 0;
  device.serial = attr(dir, "serial");
  device.manufacturer = attr(dir, "manufacturer");
  device.product = attr(dir, "product");

  // Interface directories are named after the device and a colon (1-1:1.0),
  // so 1-10:1.0 is never taken for one of 1-1's.
  const std::string prefix = device.name + ':';
  std::vector<std::string> names;
  for (const auto& entry : listed) {
    if (entry.starts_with(prefix) && quillomer_core::utf8::valid(entry)) names.push_back(entry);
  }
  // The directory order of the listing is arbitrary; name order makes the
  // outcome the same on every read when two report the same number.
  std::sort(names.begin(), names.end());
  for (const auto& entry : names) {
    const fs::path interface_dir = root_ / entry;
    const auto number = attr(interface_dir, "bInterfaceNumber");
    const auto class_code = attr(interface_dir, "bInterfaceClass");
    const auto number_value = number ? hex8(*number) : std::nullopt;
    const auto class_value = class_code ? hex8(*class_code) : std::nullopt;
    if (!number_value || !class_value) continue;
    device.interfaces.push_back(read_interface(interface_dir, *number_value, *class_value));
  }
  std::stable_sort(device.interfaces.begin(), device.interfaces.end(),
                   [](const Interface& a, const Interface& b) { return a.number < b.number; });
  return device;
}

std::optional<fs::path> Sysfs::drive_node(const Device& device) const {
  const Interface* drive = device.drive_interface();
  if (drive == nullptr) return std::nullopt;
  return dev_ / *drive->block;
}

fs::path Sysfs::stable_tty_path(std::string_view tty) const {
  const fs::path by_id = dev_ / "serial" / "by-id";
  std::vector<fs::path> entries;
  if (auto names = list(by_id)) {
    for (const auto& name : *names) entries.push_back(by_id / name);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::error_code error;
    const auto target = fs::read_symlink(entry, error);
    if (error) continue;
    if (target.filename() == tty) return entry;
  }
  return dev_ / tty;
}

bool same_board(const Device& given, const Device& listed) {
  if (given.serial && listed.serial) return same_serial(*given.serial, *listed.serial);
  return given.name == listed.name;
}

bool same_serial(std::string_view a, std::string_view b) {
  if (ascii::equal_ignoring_case(a, b)) return true;
  const auto swapped = swap_words(a);
  return swapped && ascii::equal_ignoring_case(*swapped, b);
}

std::optional<std::string> swap_words(std::string_view serial) {
  const auto trimmed = text::trim(serial);
  if (trimmed.size() != 16 || !std::all_of(trimmed.begin(), trimmed.end(), ascii::is_hex_digit))
    return std::nullopt;
  return std::string(trimmed.substr(8)) + std::string(trimmed.substr(0, 8));
}

}  // namespace vexload::usb
