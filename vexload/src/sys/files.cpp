#include "sys/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "sys/fd.hpp"
#include "util/try.hpp"

namespace vexload::sys {
namespace {

// What a file that is not a regular one is, for the message.
std::string_view kind_of(::mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "a special file";
}

}  // namespace

std::expected<std::string, sys::Error> read_file(const std::filesystem::path& path, std::size_t limit) {
  if (limit == kNoLimit) {
    // The user's own file: a pipe or a FIFO given on purpose is read as it comes.
    VEXLOAD_TRY(sys::Fd file, sys::Fd::open(path, O_RDONLY | O_NOCTTY));
    struct ::stat status{};
    const bool sized = ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
    return file.read_to_end(limit, sized ? static_cast<std::size_t>(status.st_size) : 0);
  }
  // Opening a FIFO waits for a writer unless told not to; a regular file does
  // not care.
  VEXLOAD_TRY(sys::Fd file, sys::Fd::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
  struct ::stat status{};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(sys::last_error("fstat"));
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(sys::other(fmt::format("{}, not a regular file", kind_of(status.st_mode)),
                                      sys::Category::InvalidInput));
  }
  // Its size said so already; the bounded read below still holds for a file
  // that grows, or one whose size says nothing (sysfs reports a page).
  if (static_cast<std::uintmax_t>(status.st_size) > limit) {
    return std::unexpected(
        sys::other(fmt::format("longer than {} bytes", limit), sys::Category::InvalidInput));
  }
  return file.read_to_end(limit, static_cast<std::size_t>(status.st_size));
}

std::expected<std::filesystem::path, sys::Error> temp_dir() {
  const char* from_env = std::getenv("TMPDIR");
  std::filesystem::path dir = from_env != nullptr && *from_env != '\0' ? from_env : "/tmp";
  struct stat status{};
  const std::string context = fmt::format("the temporary directory {}", dir.string());
  if (::stat(dir.c_str(), &status) != 0) return std::unexpected(sys::last_error(context));
  if (!S_ISDIR(status.st_mode)) return std::unexpected(sys::os_error(ENOTDIR, context));
  return dir;
}

}  // namespace vexload::sys
