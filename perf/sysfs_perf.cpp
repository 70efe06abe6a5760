// One poll of the USB device list (Sysfs::devices), as every wait for a board
// does four times a second, on a tree of 64 devices: four root hubs, a hub on
// each, and behind them running boards, boards in their bootloader and other
// devices. The tree is written by the tests' SysfsTree into a temporary
// directory, laid out as the kernel lays it out.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include <string>

#include "testing/fixtures.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace {

using vexload::bundle::UsbId;
using vexload::testing::UsbDevice;

constexpr unsigned kBuses = 4;
constexpr unsigned kPortsPerHub = 14;
constexpr std::size_t kDevices = kBuses * (2 + kPortsPerHub);

void plug_bench(vexload::testing::SysfsTree& tree) {
  unsigned tty = 0;
  char disk = 'a';
  for (unsigned bus = 1; bus <= kBuses; ++bus) {
    tree.plug(UsbDevice::root_hub(bus));
    const std::string hub = fmt::format("{}-1", bus);
    tree.plug(UsbDevice::hub(hub, UsbId{0x05e3, 0x0610}, "USB2.0 Hub"));
    for (unsigned port = 1; port <= kPortsPerHub; ++port) {
      const std::string name = fmt::format("{}.{}", hub, port);
      const std::string serial = fmt::format("{:04X}{:012X}", bus * 100 + port, 0xE4A1C2B3D5ull + port);
      switch (port % 4) {
        case 0:
          tree.plug(UsbDevice::uf2_bootloader(name, UsbId{0x239a, 0x0071}, serial, "HT-n5262",
                                              fmt::format("sd{}", disk++)));
          break;
        case 3: {
          UsbDevice keyboard;
          keyboard.name = name;
          keyboard.id = UsbId{0x046d, 0xc31c};
          keyboard.product = "USB Keyboard";
          keyboard.interfaces = {{0, 0x03, std::nullopt, std::nullopt, "usbhid"},
                                 {1, 0x03, std::nullopt, std::nullopt, "usbhid"}};
          tree.plug(keyboard);
          break;
        }
        default:
          tree.plug(vexload::testing::running_t114(name, serial, fmt::format("ttyACM{}", tty),
                                                   fmt::format("ttyACM{}", tty + 1)));
          tty += 2;
      }
    }
  }
}

void BM_SysfsDevices64(benchmark::State& state) {
  const vexload::testing::TempDir dir;
  vexload::testing::SysfsTree tree(dir.path());
  plug_bench(tree);
  const auto sysfs = tree.sysfs();
  std::size_t found = 0;
  for (auto _ : state) {
    auto devices = sysfs.devices();
    if (!devices) {
      state.SkipWithError(devices.error().message().c_str());
      return;
    }
    found = devices->size();
    benchmark::DoNotOptimize(devices->data());
  }
  if (found != kDevices)
    state.SkipWithError(fmt::format("{} devices found, not {}", found, kDevices).c_str());
  state.counters["devices"] = static_cast<double>(found);
}
BENCHMARK(BM_SysfsDevices64)->Unit(benchmark::kMillisecond);

// The reference: the least a poll can pay for one attribute, opening it
// relative to the open listing as the poll does, reading it and closing it.
// A poll's time over this one is how many such reads it costs.
void BM_ReadOneAttribute(benchmark::State& state) {
  const vexload::testing::TempDir dir;
  vexload::testing::SysfsTree tree(dir.path());
  plug_bench(tree);
  const int root = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    state.SkipWithError("cannot open the tree's root");
    return;
  }
  std::array<char, 4096> buffer{};
  for (auto _ : state) {
    const int fd = ::openat(root, "1-1.1/idVendor", O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::read(fd, buffer.data(), buffer.size());
    if (fd >= 0) ::close(fd);
    if (got <= 0) {
      state.SkipWithError("cannot read 1-1.1/idVendor");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(root);
}
BENCHMARK(BM_ReadOneAttribute)->Unit(benchmark::kMicrosecond);

}  // namespace
