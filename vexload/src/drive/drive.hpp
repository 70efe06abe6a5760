#pragma once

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
  std::variant<NeedsRoot, NoDrive, Io, Uf2> kind;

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
};

// A bootloader drive mounted on a temporary directory that it owns. Dropped
// without close(), it still unmounts (ignoring errors) and removes the
// directory.
class Drive {
 public:
  // Mounts `device` on a new "vexload-XXXXXX" directory, read-only when the
  // host says so. Only root may.
  [[nodiscard]] static std::expected<Drive, Error> open(const std::filesystem::path& device,
                                                        const Host& host = {});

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
  // Unmounts (a drive already gone counts as unmounted) and removes the mount point.
  [[nodiscard]] std::expected<void, Error> close() &&;

 private:
  Drive(sys::Mount mount, std::filesystem::path dir, sys::OnSignal dir_on_signal, WriteProgress* progress)
      : mount_(std::move(mount)),
        dir_(std::move(dir)),
        dir_on_signal_(std::move(dir_on_signal)),
        progress_(progress) {}
  void remove_dir() noexcept;

  std::optional<sys::Mount> mount_;
  std::filesystem::path dir_;
  // The mount point is removed by a terminating signal too, until removed here.
  sys::OnSignal dir_on_signal_;
  WriteProgress* progress_ = nullptr;
};

}  // namespace vexload::drive
