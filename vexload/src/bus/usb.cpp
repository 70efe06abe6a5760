#include "bus/usb.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"
#include "sys/dir.hpp"
#include "sys/fd.hpp"
#include "sys/mount_table.hpp"
#include "sys/trace.hpp"
#include "util/ascii.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"

namespace vexload::bus::usb {
namespace fs = std::filesystem;
namespace {

// The kernel hands over a page at most for an attribute; this is far more.
constexpr std::size_t kAttributeLimit = std::size_t{64} * 1024;

// The whole of a small file, `path` relative to the directory `at`; absent
// when it cannot be opened or read (a directory included) or runs past the
// limit.
std::optional<std::string> read_small_file(int at, const char* path) {
  const int opened = ::openat(at, path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return std::nullopt;
  const sys::Fd file(opened);
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > kAttributeLimit) return std::nullopt;
    // sysfs gives a whole attribute in the first read, and a regular file all
    // it has: a read that comes back short was the last. Every poll reads
    // hundreds of attributes, and the read that would only say so is saved.
    if (static_cast<std::size_t>(got) < sizeof buffer) return content;
  }
}

// attr's rules on a file's text: UTF-8, trimmed, not empty.
std::optional<std::string> attribute_text(std::optional<std::string> content) {
  if (!content || !quillomer_core::utf8::valid(*content)) return std::nullopt;
  const auto trimmed = util::text::trim(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// attr of `name` in `dir`, a path relative to the open directory `at`.
std::optional<std::string> attr_at(const sys::Dir& at, std::string_view dir, std::string_view name) {
  const std::string path = fmt::format("{}/{}", dir, name);
  return attribute_text(read_small_file(at.fd(), path.c_str()));
}

// A SCSI address such as 3:0:0:0: four unsigned 32-bit decimal parts.
bool is_scsi_address(std::string_view name) {
  for (int part = 0; part < 4; ++part) {
    const auto colon = name.find(':');
    if ((colon == std::string_view::npos) != (part == 3)) return false;
    if (!util::integers::parse<std::uint32_t>(name.substr(0, colon))) return false;
    name = colon == std::string_view::npos ? std::string_view{} : name.substr(colon + 1);
  }
  return true;
}

// first_entry of an open directory.
std::optional<std::string> first_entry_of(const sys::Dir& dir) {
  const auto entries = dir.entries();
  if (!entries) return std::nullopt;
  std::optional<std::string> first;
  for (const auto& entry : *entries) {
    if (quillomer_core::utf8::valid(entry.name) && (!first || entry.name < *first)) first = entry.name;
  }
  return first;
}

// first_entry of the directory `name` inside `dir`.
std::optional<std::string> first_entry_in(const sys::Dir& dir, std::string_view name) {
  const auto inner = dir.open_inside(name);
  return inner ? first_entry_of(*inner) : std::nullopt;
}

// find_block of the open directory `dir`, whose entries are `entries`.
std::optional<std::string> find_block_in(const sys::Dir& dir, const std::vector<sys::Dir::Entry>& entries,
                                         unsigned depth) {
  if (depth == 0) return std::nullopt;
  // Only a few names lead towards a block device; only those are looked at
  // to see whether they are directories (a link is followed for that).
  std::vector<std::string> children;
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    const bool leads_on = name == "block" ||
                          (quillomer_core::utf8::valid(name) &&
                           (name.starts_with("host") || name.starts_with("target") || is_scsi_address(name)));
    if (leads_on && dir.is_directory(entry)) children.push_back(name);
  }
  std::sort(children.begin(), children.end());
  for (const auto& name : children) {
    if (name == "block") {
      if (auto block = first_entry_in(dir, name)) return block;
      continue;
    }
    const auto child = dir.open_inside(name);
    if (!child) continue;
    const auto child_entries = child->entries();
    if (!child_entries) continue;
    if (auto block = find_block_in(*child, *child_entries, depth - 1)) return block;
  }
  return std::nullopt;
}

// A device of name `name` with its own attributes, each read by `read`
// (attribute name to attr's answer); no interfaces yet.
template <typename Read>
Device identity(std::string_view name, Read read) {
  Device device;
  device.name = std::string(name);
  const auto vid = read("idVendor");
  const auto pid = read("idProduct");
  device.id.vid = vid ? hex16(*vid).value_or(0) : 0;
  device.id.pid = pid ? hex16(*pid).value_or(0) : 0;
  device.serial = read("serial");
  device.manufacturer = read("manufacturer");
  device.product = read("product");
  return device;
}

// The interface in directory `name` of the root `root`, or absent when it
// has no number or class.
std::optional<Interface> read_interface(const sys::Dir& root, const std::string& name) {
  const auto dir = root.open_inside(name);
  if (!dir) return std::nullopt;
  const auto number = attribute_text(read_small_file(dir->fd(), "bInterfaceNumber"));
  const auto class_code = attribute_text(read_small_file(dir->fd(), "bInterfaceClass"));
  const auto number_value = number ? hex8(*number) : std::nullopt;
  const auto class_value = class_code ? hex8(*class_code) : std::nullopt;
  if (!number_value || !class_value) return std::nullopt;
  Interface interface;
  interface.number = *number_value;
  interface.class_code = *class_value;
  // One listing of the interface serves both its tty and its block device.
  const auto entries = dir->entries();
  if (!entries) return interface;
  const bool has_tty = std::any_of(entries->begin(), entries->end(),
                                   [](const sys::Dir::Entry& entry) { return entry.name == "tty"; });
  if (has_tty) interface.tty = first_entry_in(*dir, "tty");
  interface.block = find_block_in(*dir, *entries, kBlockSearchDepth);
  return interface;
}

}  // namespace

std::optional<std::string> attr(const fs::path& dir, std::string_view name) {
  return attribute_text(read_small_file(AT_FDCWD, (dir / name).c_str()));
}

std::optional<std::uint8_t> hex8(std::string_view text) {
  return util::integers::parse<std::uint8_t>(util::text::trim(text), 16);
}

std::optional<std::uint16_t> hex16(std::string_view text) {
  return util::integers::parse<std::uint16_t>(util::text::trim(text), 16);
}

std::optional<std::string> first_entry(const fs::path& dir) {
  const auto opened = sys::Dir::open(dir);
  return opened ? first_entry_of(*opened) : std::nullopt;
}

std::optional<std::string> find_block(const fs::path& dir, unsigned depth) {
  if (depth == 0) return std::nullopt;
  const auto opened = sys::Dir::open(dir);
  if (!opened) return std::nullopt;
  const auto entries = opened->entries();
  if (!entries) return std::nullopt;
  return find_block_in(*opened, *entries, depth);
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
  const auto context = [&] { return fmt::format("reading {}", root_.string()); };
  auto root = sys::Dir::open(root_);
  if (!root) return std::unexpected(sys::with_context(std::move(root).error(), context()));
  auto listed = root->entries();
  if (!listed) return std::unexpected(sys::with_context(std::move(listed).error(), context()));
  std::vector<std::string> kept;
  for (const auto& entry : *listed) {
    const std::string& name = entry.name;
    if (!quillomer_core::utf8::valid(name) || name.find(':') != std::string::npos) continue;
    if (!root->is_regular_file(name + "/idVendor")) continue;
    kept.push_back(name);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<Device> devices;
  devices.reserve(kept.size());
  // The interfaces are found in the same listing: one read of the directory
  // per poll, not one per device. Every file is opened relative to the root.
  for (const auto& name : kept) devices.push_back(device(name, *root, *listed));
  if (sys::trace::on()) trace_changes(devices);
  return devices;
}

void Sysfs::trace_changes(const std::vector<Device>& devices) const {
  std::vector<std::string> now;
  now.reserve(devices.size());
  for (const auto& listed : devices) now.push_back(describe(listed));
  if (seen_ == now) return;
  const auto name_of = [](const std::string& described) { return described.substr(0, described.find(' ')); };
  const auto named = [&](const std::vector<std::string>& list, const std::string& name) {
    return std::ranges::find_if(list, [&](const std::string& d) { return name_of(d) == name; });
  };
  if (!seen_) {
    sys::trace::say("bus: {} device(s) in {}", now.size(), root_.string());
    for (const auto& described : now) sys::trace::say("bus: {}", described);
  } else {
    for (const auto& before : *seen_) {
      if (named(now, name_of(before)) == now.end()) sys::trace::say("bus: went away: {}", name_of(before));
    }
    for (const auto& described : now) {
      const auto before = named(*seen_, name_of(described));
      if (before == seen_->end()) {
        sys::trace::say("bus: appeared: {}", described);
      } else if (*before != described) {
        sys::trace::say("bus: changed: {}", described);
      }
    }
  }
  seen_ = std::move(now);
}

std::string describe(const Device& device) {
  std::string text = fmt::format("{} {}", device.name, device.id);
  if (device.serial) fmt::format_to(std::back_inserter(text), " serial {}", *device.serial);
  for (const auto& interface : device.interfaces) {
    if (interface.tty)
      fmt::format_to(std::back_inserter(text), " if{:02}={}", interface.number, *interface.tty);
    if (interface.block) {
      fmt::format_to(std::back_inserter(text), " if{:02}={}", interface.number, *interface.block);
    }
  }
  return text;
}

Device Sysfs::device(std::string_view name) const {
  const auto root = sys::Dir::open(root_);
  if (!root) {
    // An unreadable root gives no interfaces; the device's own attributes
    // may still be there to read.
    const fs::path dir = root_ / name;
    return identity(name, [&](std::string_view attribute) { return attr(dir, attribute); });
  }
  const auto listed = root->entries();
  return device(name, *root, listed ? *listed : std::vector<sys::Dir::Entry>{});
}

Device Sysfs::device(std::string_view name, const sys::Dir& root,
                     const std::vector<sys::Dir::Entry>& listed) const {
  Device device = identity(name, [&](std::string_view attribute) { return attr_at(root, name, attribute); });

  // Interface directories are named after the device and a colon (1-1:1.0),
  // so 1-10:1.0 is never taken for one of 1-1's.
  const std::string prefix = device.name + ':';
  std::vector<std::string> names;
  for (const auto& entry : listed) {
    if (entry.name.starts_with(prefix) && quillomer_core::utf8::valid(entry.name))
      names.push_back(entry.name);
  }
  // The directory order of the listing is arbitrary; name order makes the
  // outcome the same on every read when two report the same number.
  std::sort(names.begin(), names.end());
  for (const auto& entry : names) {
    if (auto interface = read_interface(root, entry)) device.interfaces.push_back(std::move(*interface));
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

std::optional<dev_t> Sysfs::drive_number(const Device& device) const {
  const Interface* drive = device.drive_interface();
  if (drive == nullptr) return std::nullopt;
  // The interface's directory (3-2:1.2), then its SCSI subtree down to
  // block/<name>/dev.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(device.name + ':')) continue;
    const auto number = attr(entry.path(), "bInterfaceNumber");
    if (!number || hex8(*number) != drive->number) continue;
    fs::recursive_directory_iterator walk(entry.path(), error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      if (walk.depth() > static_cast<int>(kBlockSearchDepth)) {
        walk.disable_recursion_pending();
        continue;
      }
      const fs::path& path = walk->path();
      if (path.filename() == *drive->block && path.parent_path().filename() == "block") {
        const auto dev = attr(path, "dev");
        return dev ? sys::parse_dev_number(*dev) : std::nullopt;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

fs::path Sysfs::stable_tty_path(std::string_view tty) const {
  const fs::path by_id = dev_ / "serial" / "by-id";
  std::vector<fs::path> entries;
  if (const auto dir = sys::Dir::open(by_id)) {
    if (const auto listed = dir->entries()) {
      for (const auto& entry : *listed) entries.push_back(by_id / entry.name);
    }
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
  if (given.serial && listed.serial) return same_serial(given.serial->raw(), listed.serial->raw());
  return given.name == listed.name;
}

bool same_serial(std::string_view a, std::string_view b) {
  if (util::ascii::equal_ignoring_case(a, b)) return true;
  const auto swapped = swap_words(a);
  return swapped && util::ascii::equal_ignoring_case(*swapped, b);
}

std::optional<std::string> swap_words(std::string_view serial) {
  const auto trimmed = util::text::trim(serial);
  if (trimmed.size() != 16 || !std::all_of(trimmed.begin(), trimmed.end(), util::ascii::is_hex_digit))
    return std::nullopt;
  return std::string(trimmed.substr(8)) + std::string(trimmed.substr(0, 8));
}

}  // namespace vexload::bus::usb
