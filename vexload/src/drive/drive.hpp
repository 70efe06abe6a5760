#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "drive/progress.hpp"
#include "image/infouf2.hpp"
#include "image/uf2.hpp"
#include "sys/error.hpp"
#include "sys/mount.hpp"
#include "sys/mount_table.hpp"

// The UF2 bootloader's mass-storage drive: mounted on a private mount point,
// read, written with one image, unmounted.
namespace vexload::drive {

inline constexpr std::string_view kInfoFile = "INFO_UF2.TXT";
inline constexpr std::string_view kCurrentFile = "CURRENT.UF2";
inline constexpr std::string_view kMountPointPrefix = "vexload-";
// The most read of each file. A bootloader's INFO_UF2.TXT is a few hundred
// bytes; CURRENT.UF2 is twice the flash, 2 MiB on an nRF52840.
inline constexpr std::size_t kInfoLimit = std::size_t{1024} * 1024;
inline constexpr std::size_t kCurrentLimit = std::size_t{64} * 1024 * 1024;

struct Error {
  struct NeedsRoot {};
  struct NoDrive {
    std::string port;
  };
  struct Io {
    std::string context;
    sys::Error source;
  };
  struct Uf2 {
    image::uf2::Error source;
  };
  // Not root, and nobody (a desktop's automounter) mounted the drive for the
  // effective user in the time waited.
  struct NotMounted {
    std::chrono::milliseconds waited{};
  };
  std::variant<NeedsRoot, NoDrive, Io, Uf2, NotMounted> kind;

  [[nodiscard]] std::string message() const;
  // The system error underneath an Io, or null.
  [[nodiscard]] const sys::Error* io_cause() const;
  // The UF2 error underneath a Uf2, or null.
  [[nodiscard]] const image::uf2::Error* uf2_cause() const;
};

// What a write left behind.
struct Written {
  std::filesystem::path path;           // the file written on the drive
  std::optional<std::string> vanished;  // the drive went away during the write, flush or close: why
  std::size_t bytes = 0;                // length of the encoded UF2 data
  std::size_t blocks = 0;               // UF2 blocks in the image
  std::size_t declined = 0;             // the caller's count, handed back for the report

  friend bool operator==(const Written&, const Written&) = default;
};

// Errors that mean the drive went away under us, which is how a bootloader
// restarting on an image's last block looks: EIO, ENXIO, EBUSY, ENODEV, ESTALE.
[[nodiscard]] bool is_gone(const sys::Error& error);

// Judges the outcome of writing `written.path`: success as it is, a gone error
// as success with `vanished` set, anything else as Io "writing {path}".
[[nodiscard]] std::expected<Written, Error> judge_write(std::expected<void, sys::Error> outcome,
                                                        Written written);

// How long a user without root waits for a desktop's automounter, which
// mounts a new drive within a second or two of its appearing.
inline constexpr std::chrono::milliseconds kDesktopWait{5000};

// What opening a drive takes from the host. Tests stand in a directory for
// the drive and a temporary directory of their own.
struct Host {
  sys::Mounter* mounter = &sys::kernel_mounter();
  bool root = sys::is_root();
  // Where mount points are made; files::temp_dir() when empty.
  std::filesystem::path temp_dir{};
  // Told how each write goes, block by block; nobody is when null.
  WriteProgress* progress = nullptr;
  // The drive is only read (a dry run): mounted read-only.
  bool read_only = false;
  // Where a mount of the drive made by somebody else is looked for.
  std::filesystem::path mount_table = sys::kMountInfo;
  // How long a user without root waits for a desktop to mount the drive.
  std::chrono::milliseconds desktop_wait = kDesktopWait;
};

// A mount of the file system on device `number` that this program may use
// instead of mounting the drive itself, as a desktop mounts a new drive for
// the person at the seat: of vfat, the whole file system, and writable (read
// and searchable, when the host only reads) by the effective user; a
// read-only mount serves only a host that only reads. Nothing when there is none.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, Error> find_desktop_mount(dev_t number,
                                                                                            const Host& host);

// A bootloader drive mounted on a temporary directory that it owns. Dropped
// without close(), it still unmounts (ignoring errors) and removes the
// directory.
class Drive {
 public:
  // Mounts `device` on a new "vexload-XXXXXX" directory, read-only when the
  // host says so. Only root may.
  [[nodiscard]] static std::expected<Drive, Error> open(const std::filesystem::path& device,
                                                        const Host& host = {});
  // The drive where somebody else mounted it (find_desktop_mount): read and
  // written there, and never unmounted, since the mount is not this program's.
  [[nodiscard]] static Drive at(std::filesystem::path mount_point, const Host& host = {});
  // Whether the mount is somebody else's.
  [[nodiscard]] bool borrowed() const noexcept { return !owns_dir_; }

  Drive(Drive&& other) noexcept;
  Drive& operator=(Drive&& other) noexcept;
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;
  ~Drive();

  [[nodiscard]] const std::filesystem::path& mount_point() const noexcept { return dir_; }

  // INFO_UF2.TXT: what the board is and carries.
  [[nodiscard]] std::expected<image::infouf2::InfoUf2, Error> info() const;
  // CURRENT.UF2: what the flash holds now.
  [[nodiscard]] std::expected<image::uf2::Image, Error> current() const;
  // Writes `image` as `name`: every block but the last, flushed to the
  // device, then the last one, flushed again. The drive going away once the
  // blocks before the last were flushed is the bootloader restarting on the
  // last one (`vanished`); going away earlier fails (Io). With a
  // WriteProgress on the Host, the blocks before the last go in runs, each
  // flushed before it is reported.
  [[nodiscard]] std::expected<Written, Error> write_image(std::string_view name,
                                                          const image::uf2::Image& image,
                                                          std::size_t declined);
  // Unmounts (a drive already gone counts as unmounted) and removes the mount
  // point; a borrowed mount is left as it is.
  [[nodiscard]] std::expected<void, Error> close() &&;

 private:
  Drive(sys::Mount mount, std::filesystem::path dir, sys::OnSignal dir_on_signal, WriteProgress* progress)
      : mount_(std::move(mount)),
        dir_(std::move(dir)),
        dir_on_signal_(std::move(dir_on_signal)),
        progress_(progress) {}
  Drive(std::filesystem::path dir, WriteProgress* progress)
      : dir_(std::move(dir)), progress_(progress), owns_dir_(false) {}
  void remove_dir() noexcept;

  std::optional<sys::Mount> mount_;
  std::filesystem::path dir_;
  // The mount point is removed by a terminating signal too, until removed here.
  sys::OnSignal dir_on_signal_;
  WriteProgress* progress_ = nullptr;
  // The mount point is this program's to remove; false for a borrowed mount.
  bool owns_dir_ = true;
};

}  // namespace vexload::drive
