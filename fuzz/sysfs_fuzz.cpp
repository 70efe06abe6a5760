// Attribute files of the USB device tree as the kernel (or a captured tree)
// holds them: the hex numbers read as sysfs writes them and nothing else, a
// serial number's swapped halves, and a device read from a small tree whose
// attribute files hold the input.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bus/usb.hpp"
#include "check.hpp"
#include "quillomer_core/utf8.hpp"
#include "scratch.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace {

namespace usb = vexload::bus::usb;
namespace fs = std::filesystem;

// sysfs's hex numbers, as plainly as they can be read: surrounding white
// space, one optional "+", hex digits (leading zeros allowed), within `max`.
std::optional<std::uint64_t> plain_hex(std::string_view text, std::uint64_t max) {
  text = vexload::util::text::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!vexload::util::ascii::is_hex_digit(c)) return std::nullopt;
    const auto digit =
        static_cast<std::uint64_t>(c <= '9' ? c - '0' : vexload::util::ascii::lower(c) - 'a' + 10);
    value = value * 16 + digit;
    if (value > max) return std::nullopt;
  }
  return value;
}

void check_numbers(std::string_view text) {
  const auto narrow = usb::hex8(text);
  const auto wide = usb::hex16(text);
  const auto narrow_plain = plain_hex(text, std::numeric_limits<std::uint8_t>::max());
  const auto wide_plain = plain_hex(text, std::numeric_limits<std::uint16_t>::max());
  FUZZ_CHECK(narrow.has_value() == narrow_plain.has_value());
  FUZZ_CHECK(wide.has_value() == wide_plain.has_value());
  if (narrow) FUZZ_CHECK(*narrow == *narrow_plain);
  if (wide) FUZZ_CHECK(*wide == *wide_plain);
}

void check_serial(std::string_view serial) {
  FUZZ_CHECK(usb::same_serial(serial, serial));
  if (const auto swapped = usb::swap_words(serial)) {
    FUZZ_CHECK(swapped->size() == 16);
    FUZZ_CHECK(usb::swap_words(*swapped) == std::string(vexload::util::text::trim(serial)));
    FUZZ_CHECK(usb::same_serial(serial, *swapped));
  }
}

// What attr() must make of an attribute file holding `content`.
void check_attr(const std::optional<std::string>& got, std::string_view content) {
  const bool usable = quillomer_core::utf8::valid(content) && !vexload::util::text::trim(content).empty();
  FUZZ_CHECK(got.has_value() == usable);
  if (got) FUZZ_CHECK(*got == vexload::util::text::trim(content));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string vendor = in.ConsumeRandomLengthString(64);
  const std::string product = in.ConsumeRandomLengthString(64);
  const std::string number = in.ConsumeRandomLengthString(64);
  const std::string class_code = in.ConsumeRandomLengthString(64);
  const std::string serial = in.ConsumeRemainingBytesAsString();

  for (const std::string* text : {&vendor, &product, &number, &class_code, &serial}) check_numbers(*text);
  check_serial(serial);

  // One device with one interface, each attribute file holding a piece of the input.
  const fs::path root = fuzz::scratch_dir() / "devices";
  const fs::path device_dir = root / "1-1";
  const fs::path interface_dir = root / "1-1:1.0";
  static const bool made = fs::create_directories(device_dir) && fs::create_directories(interface_dir);
  FUZZ_CHECK(made);
  fuzz::write_file(device_dir / "idVendor", vendor);
  fuzz::write_file(device_dir / "idProduct", product);
  fuzz::write_file(device_dir / "serial", serial);
  fuzz::write_file(interface_dir / "bInterfaceNumber", number);
  fuzz::write_file(interface_dir / "bInterfaceClass", class_code);

  check_attr(usb::attr(device_dir, "serial"), serial);
  check_attr(usb::attr(interface_dir, "bInterfaceNumber"), number);

  const usb::Sysfs sysfs(root, fuzz::scratch_dir() / "dev");
  const auto devices = sysfs.devices();
  FUZZ_CHECK(devices.has_value() && devices->size() == 1);
  const usb::Device& device = devices->front();
  FUZZ_CHECK(device.name == "1-1");
  const auto vid = usb::attr(device_dir, "idVendor");
  const auto pid = usb::attr(device_dir, "idProduct");
  FUZZ_CHECK(device.id.vid == (vid ? usb::hex16(*vid).value_or(0) : 0));
  FUZZ_CHECK(device.id.pid == (pid ? usb::hex16(*pid).value_or(0) : 0));
  FUZZ_CHECK(device.serial == usb::attr(device_dir, "serial"));
  const auto number_value = usb::hex8(number);
  const auto class_value = usb::hex8(class_code);
  if (number_value && class_value && quillomer_core::utf8::valid(number) &&
      quillomer_core::utf8::valid(class_code)) {
    FUZZ_CHECK(device.interfaces.size() == 1);
    FUZZ_CHECK(device.interfaces.front().number == *number_value);
    FUZZ_CHECK(device.interfaces.front().class_code == *class_value);
    FUZZ_CHECK(!device.interfaces.front().tty && !device.interfaces.front().block);
  } else {
    FUZZ_CHECK(device.interfaces.empty());
  }
  return 0;
}
