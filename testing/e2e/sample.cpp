/*
 * Builds a Sample of process `pid` from three /proc files in turn: status for current and peak
 * resident memory, the fd directory for each descriptor and its link target, and mountinfo for the
 * mount points. Any failure ends the sample with a message, and operator<< prints every field for
 * a failing test.
 */
#include "testing/e2e/sample.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "util/integers.hpp"
#include "util/text.hpp"

namespace vexload::testing::e2e {

namespace fs = std::filesystem;

namespace {

// "VmHWM:     11520 kB" -> 11520
std::optional<long> kib_field(std::string_view line, std::string_view name) {
  // Only a line that starts with `name` and ends in "kB" yields a number: for "VmHWM:     11520
  // kB", the rest trims to "11520 kB", loses "kB" and trims again to "11520", which parses to
  // 11520.
  if (!line.starts_with(name)) return std::nullopt;
  std::string_view value = util::text::trim(line.substr(name.size()));
  if (!value.ends_with("kB")) return std::nullopt;
  value.remove_suffix(2);
  return util::integers::parse<long>(util::text::trim(value));
}

}  // namespace

std::expected<Sample, std::string> sample_process(pid_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  Sample sample;

  std::ifstream status(proc / "status");
  // If status cannot be opened, the /proc entry of `pid` no longer exists.
  if (!status) return std::unexpected("process " + std::to_string(pid) + " is gone");
  bool rss = false;
  bool peak = false;
  for (std::string line; std::getline(status, line);) {
    if (const auto kib = kib_field(line, "VmRSS:")) {
      sample.rss_kib = *kib;
      rss = true;
    }
    if (const auto kib = kib_field(line, "VmHWM:")) {
      sample.peak_kib = *kib;
      peak = true;
    }
  }
  // An exited process that has not been reaped still has a status file but lacks these lines, so
  // missing either one means it has exited.
  if (!rss || !peak) return std::unexpected("process " + std::to_string(pid) + " has exited");

  std::error_code error;
  std::vector<std::pair<int, std::string>> fds;
  // Errors go into `error` instead of throwing, which stops the loop and is reported once it ends.
  for (fs::directory_iterator it(proc / "fd", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto number = util::integers::parse<int>(name);
    // Entries whose names are not numbers are skipped.
    if (!number) continue;
    std::error_code unread;
    const fs::path target = fs::read_symlink(it->path(), unread);
    // A descriptor closed between the listing and the look is not held.
    if (unread) continue;
    fds.emplace_back(*number, target.string());
  }
  if (error) return std::unexpected("listing " + (proc / "fd").string() + ": " + error.message());
  // Sorting by number, not by text, puts "10" after "9".
  std::sort(fds.begin(), fds.end());
  for (const auto& [number, target] : fds) sample.fds.push_back(std::to_string(number) + " -> " + target);

  std::ifstream table(proc / "mountinfo");
  if (!table) return std::unexpected("reading " + (proc / "mountinfo").string());
  for (std::string line; std::getline(table, line);) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime ...": the fifth field is the mount point.
    std::istringstream fields(line);
    std::string field;
    // The empty body only reads: after five fields, `field` holds the mount point.
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    // An empty line reads no field and adds nothing.
    if (!field.empty()) sample.mounts.push_back(field);
  }
  return sample;
}

std::ostream& operator<<(std::ostream& os, const Sample& sample) {
  os << "resident " << sample.rss_kib << " KiB, at most " << sample.peak_kib << " KiB\n"
     << sample.fds.size() << " descriptor(s):\n";
  for (const auto& fd : sample.fds) os << "  " << fd << "\n";
  os << sample.mounts.size() << " mount point(s):\n";
  for (const auto& mount : sample.mounts) os << "  " << mount << "\n";
  return os;
}

}  // namespace vexload::testing::e2e
