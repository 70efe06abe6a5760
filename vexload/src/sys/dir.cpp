/*
 * Holds directory descriptors opened with openat, lists their entries with getdents64 and tests
 * entry types with fstatat, all relative to the held descriptor. Paths with an embedded NUL are
 * refused before any system call. entries() records in the mutable listed_ flag that it has run,
 * so a later call rewinds the descriptor first.
 */
#include "sys/dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace vexload::sys {
namespace {

// O_DIRECTORY makes opening anything but a directory fail, and O_CLOEXEC keeps the descriptor out
// of programs started with exec.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Room for the entries of a busy sysfs directory in one call.
constexpr std::size_t kListing = std::size_t{32} * 1024;

std::expected<Fd, Error> open_at(int at, const char* path) {
  const int fd = ::openat(at, path, kDirFlags);
  // The context is left empty so the caller can add its own with with_context.
  if (fd < 0) return std::unexpected(last_error(""));
  return Fd(fd);
}

// A NUL would end the C string early and name a different path.
bool nul_inside(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Error nul_error() { return other("path contains a NUL byte", Category::InvalidInput); }

}  // namespace

std::expected<Dir, Error> Dir::open(const std::filesystem::path& path) {
  if (nul_inside(path.native())) return std::unexpected(nul_error());
  auto fd = open_at(AT_FDCWD, path.c_str());
  if (!fd) return std::unexpected(std::move(fd).error());
  return Dir(std::move(*fd));
}

std::expected<Dir, Error> Dir::open_inside(std::string_view path) const {
  if (nul_inside(path)) return std::unexpected(nul_error());
  auto fd = open_at(fd_.get(), std::string(path).c_str());
  if (!fd) return std::unexpected(std::move(fd).error());
  return Dir(std::move(*fd));
}

std::expected<std::vector<Dir::Entry>, Error> Dir::entries() const {
  // A second listing starts from the beginning again.
  if (listed_ && ::lseek(fd_.get(), 0, SEEK_SET) != 0) return std::unexpected(last_error(""));
  listed_ = true;
  // Aligned for dirent64, so the record pointers cast below are properly aligned.
  alignas(::dirent64) std::array<char, kListing> buffer;
  std::vector<Entry> entries;
  for (;;) {
    const ssize_t got = ::getdents64(fd_.get(), buffer.data(), buffer.size());
    // An interrupted call is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_error(""));
    // A return of 0 means the end of the directory, so the entries gathered across all calls are
    // returned.
    if (got == 0) return entries;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const ::dirent64*>(buffer.data() + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back(Entry{std::string(name), entry->d_type});
      // Records vary in length, and d_reclen steps to the next one.
      at += entry->d_reclen;
    }
  }
}

bool Dir::is_directory(const Entry& entry) const {
  if (entry.type == DT_DIR) return true;
  // Directories and other known types are answered from the listing. Only links and unknown types
  // need fstatat, which follows links because its flags are 0.
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  struct ::stat status{};
  return ::fstatat(fd_.get(), entry.name.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode);
}

bool Dir::is_regular_file(std::string_view path) const {
  // A path containing NUL counts as "not a regular file" rather than as an error.
  if (nul_inside(path)) return false;
  struct ::stat status{};
  return ::fstatat(fd_.get(), std::string(path).c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
}

}  // namespace vexload::sys
