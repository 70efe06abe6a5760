// A test-only stand-in for the vfat driver, which the bench's kernel lacks.
//
// Preloaded into the vexload binary on the end-to-end bench (LD_PRELOAD), it
// turns a vfat mount of a simulated block node /dev/<node> into a bind mount
// of the simulated drive's directory $VEXLOAD_BENCH_DRIVES/<node>, inside the
// bench's private mount namespace. The binary keeps its real mount(2) call;
// every other mount, and every mount without that variable, goes to libc.
//
// A node that does not exist fails as the kernel would (ENOENT); a node whose
// drive is gone (the board left the bus) fails with ENXIO. With
// $VEXLOAD_BENCH_MOUNT_LOG set, every vfat mount asked for appends a line
// "<source> ro" or "<source> rw" to that file.
//
// $VEXLOAD_BENCH_FAULT makes a drive go away under the binary at one step of
// writing an image, as a bootloader that restarts (or a board that is pulled)
// does. It concerns the .UF2 files the binary opens for writing on a drive
// mounted here, and those drives' unmounts:
//   write:N  the drive goes once the file holds N bytes: the write that gets
//            there lands the bytes up to N, then fails with EIO when that was
//            all it was asked to write and returns the short count otherwise;
//            every later write or fsync of the file fails with EIO
//   flush:N  the drive goes once it holds N bytes, but writes reach only the
//            page cache, as they do on a real drive: every write succeeds,
//            bytes past N never reach the drive, and a flush of the file once
//            it holds N bytes or more fails with EIO
//   close    the close fails with EIO (the file is closed)
//   umount   unmounting fails with EIO, the file system torn away all the same
//
// A desktop's automounter is stood in for by the mount table: with
// $VEXLOAD_BENCH_DESKTOP_MOUNTS set to entries "<dir>=<major>:<minor>[,ro][,<type>]"
// separated by ';', an fopen of /proc/self/mountinfo (how libmount reads the
// table) gives the real table with one line more for each entry: the file
// system on device <major>:<minor> mounted whole at <dir>, of type vfat unless
// told, read-write unless ",ro". Nothing is mounted; <dir> is the simulated
// drive's directory or any other.
//
// A pseudo-terminal has no modem lines, so what the binary does to a port's
// DTR and RTS is written down instead: with $VEXLOAD_BENCH_MODEM_LOG set, every
// TIOCMBIS, TIOCMBIC or TIOCMSET on a terminal appends a line
// "<major>:<minor> <bis|bic|set> <lines in hex>" to that file, whatever the
// driver answered, and the simulated board of that device number reads it.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using MountFn = int (*)(const char*, const char*, const char*, unsigned long, const void*);
using Umount2Fn = int (*)(const char*, int);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using FdFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, void*);

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

MountFn libc_mount() {
  static const auto real = next<MountFn>("mount");
  return real;
}
Umount2Fn libc_umount2() {
  static const auto real = next<Umount2Fn>("umount2");
  return real;
}
WriteFn libc_write() {
  static const auto real = next<WriteFn>("write");
  return real;
}
FdFn libc_fsync() {
  static const auto real = next<FdFn>("fsync");
  return real;
}
FdFn libc_close() {
  static const auto real = next<FdFn>("close");
  return real;
}
using FopenFn = FILE* (*)(const char*, const char*);
FopenFn libc_fopen() {
  static const auto real = next<FopenFn>("fopen");
  return real;
}
IoctlFn libc_ioctl() {
  static const auto real = next<IoctlFn>("ioctl");
  return real;
}

enum class Step { None, Write, Flush, Close, Umount };

struct Fault {
  Step step = Step::None;
  long long at = 0;  // write:N, flush:N
};

Fault fault() {
  static const Fault parsed = [] {
    Fault f;
    const char* text = std::getenv("VEXLOAD_BENCH_FAULT");
    if (text == nullptr) return f;
    const std::string_view value(text);
    if (value.starts_with("write:")) {
      f.step = Step::Write;
      f.at = std::atoll(text + 6);
    } else if (value.starts_with("flush:")) {
      f.step = Step::Flush;
      f.at = std::atoll(text + 6);
    } else if (value == "close") {
      f.step = Step::Close;
    } else if (value == "umount") {
      f.step = Step::Umount;
    }
    return f;
  }();
  return parsed;
}

// The mount points bound here, which the faults concern.
std::mutex bound_mutex;
std::vector<std::string> bound;

bool is_bound(std::string_view target) {
  const std::lock_guard lock(bound_mutex);
  return std::find(bound.begin(), bound.end(), target) != bound.end();
}

// Whether `fd` is a .UF2 file open for writing on a drive bound here.
bool is_image_on_drive(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return false;
  const std::string_view file(path, static_cast<std::size_t>(n));
  if (!file.ends_with(".UF2")) return false;
  const auto slash = file.rfind('/');
  return slash != std::string_view::npos && is_bound(file.substr(0, slash));
}

// Writes down a change of the modem lines of terminal `fd`.
void log_modem_lines(int fd, unsigned long request, const void* argument) {
  const char* log = std::getenv("VEXLOAD_BENCH_MODEM_LOG");
  if (log == nullptr || argument == nullptr) return;
  const char* change = request == TIOCMBIS ? "bis" : request == TIOCMBIC ? "bic" : "set";
  struct stat node{};
  if (::fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode)) return;
  int lines = 0;
  std::memcpy(&lines, argument, sizeof lines);
  // No stdio here: the program's own heap stays as it would be without the
  // bench (the soak tests measure it).
  std::array<char, 64> line{};
  const int length = std::snprintf(line.data(), line.size(), "%u:%u %s %x\n", ::major(node.st_rdev),
                                   ::minor(node.st_rdev), change, static_cast<unsigned>(lines));
  if (length <= 0 || static_cast<std::size_t>(length) >= line.size()) return;
  const int file = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  (void)libc_write()(file, line.data(), static_cast<std::size_t>(length));
  (void)libc_close()(file);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  const IoctlFn real = libc_ioctl();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(fd, request, argument);
  if (request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) {
    const int code = errno;
    log_modem_lines(fd, request, argument);
    errno = code;
  }
  return result;
}

extern "C" int mount(const char* source, const char* target, const char* type, unsigned long flags,
                     const void* data) {
  const MountFn real = libc_mount();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const char* drives = std::getenv("VEXLOAD_BENCH_DRIVES");
  if (drives == nullptr || source == nullptr || type == nullptr || std::strcmp(type, "vfat") != 0)
    return real(source, target, type, flags, data);

  if (const char* log = std::getenv("VEXLOAD_BENCH_MOUNT_LOG"); log != nullptr) {
    if (FILE* file = std::fopen(log, "a"); file != nullptr) {
      std::fprintf(file, "%s %s\n", source, (flags & MS_RDONLY) != 0 ? "ro" : "rw");
      std::fclose(file);
    }
  }
  struct stat node{};
  if (::stat(source, &node) != 0) return -1;
  const char* slash = std::strrchr(source, '/');
  const std::string drive = std::string(drives) + "/" + (slash != nullptr ? slash + 1 : source);
  struct stat dir{};
  if (::stat(drive.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    errno = ENXIO;
    return -1;
  }
  if (real(drive.c_str(), target, nullptr, MS_BIND, nullptr) != 0) return -1;
  // The flags the vfat mount asked for, on the bind.
  constexpr unsigned long kKept = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME;
  if (real(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | (flags & kKept), nullptr) != 0) {
    const int code = errno;
    ::umount2(target, MNT_DETACH);
    errno = code;
    return -1;
  }
  const std::lock_guard lock(bound_mutex);
  bound.emplace_back(target);
  return 0;
}

extern "C" int umount2(const char* target, int flags) {
  const Umount2Fn real = libc_umount2();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  if (fault().step != Step::Umount || target == nullptr || !is_bound(target)) return real(target, flags);
  {
    const std::lock_guard lock(bound_mutex);
    bound.erase(std::find(bound.begin(), bound.end(), target));
  }
  real(target, MNT_DETACH);
  errno = EIO;
  return -1;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  const WriteFn real = libc_write();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const Fault f = fault();
  if ((f.step != Step::Write && f.step != Step::Flush) || !is_image_on_drive(fd))
    return real(fd, buffer, count);
  const off_t held = ::lseek(fd, 0, SEEK_CUR);
  if (held < 0) return -1;
  if (f.step == Step::Flush) {
    // The page cache takes it all; the drive only what came before it went.
    const auto room = static_cast<size_t>(std::max<long long>(f.at - held, 0));
    const size_t kept = std::min(count, room);
    if (kept > 0 && real(fd, buffer, kept) != static_cast<ssize_t>(kept)) return -1;
    if (kept < count && ::lseek(fd, static_cast<off_t>(count - kept), SEEK_CUR) < 0) return -1;
    return static_cast<ssize_t>(count);
  }
  if (held >= f.at) {
    errno = EIO;
    return -1;
  }
  const auto room = static_cast<size_t>(f.at - held);
  const size_t asked = std::min(count, room);
  const ssize_t landed = real(fd, buffer, asked);
  if (landed < 0 || static_cast<size_t>(landed) < asked || asked < room) return landed;
  // The drive took the bytes up to N and went.
  if (static_cast<size_t>(landed) < count) return landed;
  errno = EIO;
  return -1;
}

extern "C" int fsync(int fd) {
  const FdFn real = libc_fsync();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const Fault f = fault();
  if ((f.step != Step::Flush && f.step != Step::Write) || !is_image_on_drive(fd)) return real(fd);
  if (::lseek(fd, 0, SEEK_CUR) < f.at) return real(fd);
  errno = EIO;
  return -1;
}

extern "C" int close(int fd) {
  const FdFn real = libc_close();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  if (fault().step != Step::Close || !is_image_on_drive(fd)) return real(fd);
  real(fd);
  errno = EIO;
  return -1;
}

namespace {

// The lines $VEXLOAD_BENCH_DESKTOP_MOUNTS adds to the mount table.
std::string desktop_lines(const char* entries) {
  std::string lines;
  std::string_view rest(entries);
  int id = 90000;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string dir(entry.substr(0, equals));
    std::string_view spec = entry.substr(equals + 1);
    std::string number(spec.substr(0, spec.find(',')));
    std::string access = "rw";
    std::string type = "vfat";
    while (spec.find(',') != std::string_view::npos) {
      spec.remove_prefix(spec.find(',') + 1);
      const std::string_view word = spec.substr(0, spec.find(','));
      if (word == "ro") {
        access = "ro";
      } else if (!word.empty()) {
        type = std::string(word);
      }
    }
    lines += std::to_string(id++) + " 1 " + number + " / " + dir + " " + access +
             ",nosuid,nodev,relatime - " + type + " /dev/desktop " + access + ",uid=65534,gid=65534\n";
  }
  return lines;
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
  const FopenFn real = libc_fopen();
  if (real == nullptr) {
    errno = ENOSYS;
    return nullptr;
  }
  const char* entries = std::getenv("VEXLOAD_BENCH_DESKTOP_MOUNTS");
  if (entries == nullptr || path == nullptr || std::strcmp(path, "/proc/self/mountinfo") != 0) {
    return real(path, mode);
  }
  FILE* table = real(path, "re");
  if (table == nullptr) return nullptr;
  std::string text;
  std::array<char, 4096> buffer{};
  std::size_t count = 0;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), table)) > 0) text.append(buffer.data(), count);
  std::fclose(table);
  text += desktop_lines(entries);
  const int fd = ::memfd_create("mountinfo", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  const WriteFn write_real = libc_write();
  if (write_real(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    libc_close()(fd);
    return nullptr;
  }
  return ::fdopen(fd, "r");
}
