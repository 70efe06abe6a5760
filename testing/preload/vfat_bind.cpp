// A test-only stand-in for the vfat driver, which the bench's kernel lacks.
//
// Preloaded into the vexload binary on the end-to-end bench (LD_PRELOAD), it
// turns a vfat mount of a simulated block node /dev/<node> into a bind mount
// of the simulated drive's directory $VEXLOAD_BENCH_DRIVES/<node>, inside the
// bench's private mount namespace. The binary keeps its real mount(2) call;
// every other mount, and every mount without that variable, goes to libc.
//
// A node that does not exist fails as the kernel would (ENOENT); a node whose
// drive is gone (the board left the bus) fails with ENXIO.

#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using MountFn = int (*)(const char*, const char*, const char*, unsigned long, const void*);

MountFn libc_mount() {
  static const auto real = reinterpret_cast<MountFn>(::dlsym(RTLD_NEXT, "mount"));
  return real;
}

}  // namespace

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
  return 0;
}
