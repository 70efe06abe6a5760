#include "drive/drive.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "sys/fd.hpp"
#include "sys/files.hpp"
#include "sys/trace.hpp"
#include "util/overloaded.hpp"
#include "util/try.hpp"
#include "util/utf8_lossy.hpp"

namespace vexload::drive {
namespace fs = std::filesystem;
namespace {

// How many blocks a watched write flushes and reports at a time: 16 KiB, a
// small share of a second on a full-speed USB drive.
constexpr std::size_t kProgressBlocks = 32;

// Why writing an image stopped, and whether the drive had taken every block
// before the last one by then.
struct WriteStop {
  sys::Error error;
  bool before_last_block = false;
};

// Writes `piece`, which starts at byte `at` of the `total` going to `path`,
// and flushes it to the device.
std::expected<void, WriteStop> write_piece(sys::Fd& file, const fs::path& path, std::size_t total,
                                           std::size_t at, std::span<const std::uint8_t> piece,
                                           bool before_last_block) {
  const auto start = std::chrono::steady_clock::now();
  if (auto written = file.write_all(piece); !written) {
    sys::trace::say("write: {} bytes {}-{} of {} failed after {}: {}", path.string(), at, at + piece.size(),
                    total, sys::trace::since(start), written.error().message());
    return std::unexpected(WriteStop{std::move(written).error(), before_last_block});
  }
  const auto flush = std::chrono::steady_clock::now();
  const auto wrote = sys::trace::on() ? sys::trace::duration(flush - start) : std::string();
  if (auto synced = file.sync(); !synced) {
    sys::trace::say("write: {} bytes {}-{} of {} written in {}, flush failed after {}: {}", path.string(), at,
                    at + piece.size(), total, wrote, sys::trace::since(flush), synced.error().message());
    return std::unexpected(WriteStop{std::move(synced).error(), before_last_block});
  }
  sys::trace::say("write: {} bytes {}-{} of {} written in {}, flushed in {}", path.string(), at,
                  at + piece.size(), total, wrote, sys::trace::since(flush));
  return {};
}

// Creates or truncates `path`, writes `bytes`, flushes them to the device and
// closes the file; the first failure stops the sequence.
std::expected<void, WriteStop> write_synced(const fs::path& path, std::span<const std::uint8_t> bytes,
                                            WriteProgress* progress) {
  auto file = sys::Fd::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY);
  if (!file) return std::unexpected(WriteStop{std::move(file).error(), true});
  // The last block goes on its own: the bootloader restarts as soon as it
  // lands, so only from then on may the drive go away under a good write.
  // Every block before it is flushed to the device first: a write only hands
  // the bytes to the page cache, so a drive that went away part-way shows up
  // at the flush, and that must be the flush of the blocks before the last
  // one, not the final flush that a restart on the last block also fails.
  const std::size_t head = bytes.size() - std::min(bytes.size(), image::uf2::kBlockSize);
  // Watched, those blocks go in runs, each flushed before it is counted;
  // unwatched, in one run.
  const std::size_t run = progress == nullptr ? head : kProgressBlocks * image::uf2::kBlockSize;
  for (std::size_t at = 0; at < head; at += run) {
    const auto piece = bytes.subspan(at, std::min(run, head - at));
    VEXLOAD_TRY_VOID(write_piece(*file, path, bytes.size(), at, piece, true));
    if (progress != nullptr) progress->advance((at + piece.size()) / image::uf2::kBlockSize);
  }
  VEXLOAD_TRY_VOID(write_piece(*file, path, bytes.size(), head, bytes.subspan(head), false));
  if (progress != nullptr) progress->advance(bytes.size() / image::uf2::kBlockSize);
  return {};  // the close, when `file` goes, may fail; that is of no consequence
}

Error io(std::string context, sys::Error source) {
  return Error{Error::Io{std::move(context), std::move(source)}};
}

}  // namespace

std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const NeedsRoot&) {
            return std::string("this needs root: the bootloader drive is a root:disk block device");
          },
          [](const NoDrive& e) {
            return fmt::format("the bootloader on {} exposes no drive to write to", e.port);
          },
          [](const Io& e) { return fmt::format("{}: {}", e.context, e.source.message()); },
          [](const Uf2& e) { return e.source.message(); },
          [](const NotMounted& e) {
            return fmt::format(
                "no desktop mounted the bootloader drive within {} s, and mounting it needs root: let your desktop mount it (open it in the file manager) and run vexload again, or run vexload with sudo",
                std::chrono::duration_cast<std::chrono::seconds>(e.waited).count());
          },
      },
      kind);
}

const sys::Error* Error::io_cause() const {
  const auto* io = std::get_if<Io>(&kind);
  return io == nullptr ? nullptr : &io->source;
}

const image::uf2::Error* Error::uf2_cause() const {
  const auto* uf2 = std::get_if<Uf2>(&kind);
  return uf2 == nullptr ? nullptr : &uf2->source;
}

bool is_gone(const sys::Error& error) {
  switch (error.os_error) {
    case EIO:
    case ENXIO:
    case EBUSY:
    case ENODEV:
    case ESTALE:
      return true;
    default:
      return false;
  }
}

std::expected<Written, Error> judge_write(std::expected<void, sys::Error> outcome, Written written) {
  if (outcome) return written;
  if (is_gone(outcome.error())) {
    // The bootloader restarted on the last block: the image was received.
    written.vanished = outcome.error().message();
    return written;
  }
  return std::unexpected(io(fmt::format("writing {}", written.path.string()), std::move(outcome).error()));
}

std::expected<std::optional<fs::path>, Error> find_desktop_mount(dev_t number, const Host& host) {
  auto mounts = sys::mounts_of(number, host.mount_table);
  if (!mounts)
    return std::unexpected(io("looking for a mount of the bootloader drive", std::move(mounts).error()));
  const int wanted = host.read_only ? R_OK | X_OK : R_OK | W_OK | X_OK;
  for (const auto& mount : *mounts) {
    const bool usable = mount.fstype == sys::kVfat && mount.root == "/" &&
                        (host.read_only || !mount.read_only) &&
                        ::faccessat(AT_FDCWD, mount.target.c_str(), wanted, AT_EACCESS) == 0;
    sys::trace::say("mount table: {} on {} ({}{}, root {}): {}", mount.target.string(),
                    fmt::format("{}:{}", major(number), minor(number)), mount.fstype,
                    mount.read_only ? ", read-only" : "", mount.root, usable ? "usable" : "not usable");
    if (usable) return mount.target;
  }
  return std::nullopt;
}

Drive Drive::at(fs::path mount_point, const Host& host) {
  return Drive(std::move(mount_point), host.progress);
}

std::expected<Drive, Error> Drive::open(const fs::path& device, const Host& host) {
  if (!host.root) return std::unexpected(Error{Error::NeedsRoot{}});
  fs::path temp_dir = host.temp_dir;
  if (temp_dir.empty()) {
    auto found = sys::temp_dir();
    if (!found) return std::unexpected(io("making a mount point", std::move(found).error()));
    temp_dir = std::move(*found);
  }
  std::string pattern = (temp_dir / (std::string(kMountPointPrefix) + "XXXXXX")).string();
  sys::OnSignal dir_on_signal;
  {
    // Made and registered as one step, so that no signal can fall in between.
    const sys::HeldSignals held;
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(io("making a mount point", sys::last_error("")));
    dir_on_signal = sys::OnSignal(sys::OnSignal::Undo::RemoveDir, pattern);
  }
  fs::path dir = pattern;
  auto mount =
      sys::Mount::vfat(device, dir, *host.mounter,
                       host.read_only ? sys::Mount::Access::ReadOnly : sys::Mount::Access::ReadWrite);
  if (!mount) {
    std::error_code ignored;
    fs::remove(dir, ignored);
    return std::unexpected(io(fmt::format("mounting {}", device.string()), std::move(mount).error()));
  }
  return Drive(std::move(*mount), std::move(dir), std::move(dir_on_signal), host.progress);
}

Drive::Drive(Drive&& other) noexcept
    : mount_(std::move(other.mount_)),
      dir_(std::move(other.dir_)),
      dir_on_signal_(std::move(other.dir_on_signal_)),
      progress_(other.progress_),
      owns_dir_(other.owns_dir_) {
  other.mount_.reset();
  other.dir_.clear();
}

Drive& Drive::operator=(Drive&& other) noexcept {
  if (this != &other) {
    mount_.reset();
    remove_dir();
    mount_ = std::move(other.mount_);
    dir_ = std::move(other.dir_);
    dir_on_signal_ = std::move(other.dir_on_signal_);
    progress_ = other.progress_;
    owns_dir_ = other.owns_dir_;
    other.mount_.reset();
    other.dir_.clear();
  }
  return *this;
}

Drive::~Drive() {
  mount_.reset();  // unmounts, ignoring the outcome
  remove_dir();
}

void Drive::remove_dir() noexcept {
  if (dir_.empty()) return;
  if (!owns_dir_) {
    dir_.clear();
    return;
  }
  // rmdir only: should the drive still be mounted here, its files stay put.
  std::error_code ignored;
  fs::remove(dir_, ignored);
  dir_.clear();
  dir_on_signal_.reset();
}

std::expected<image::infouf2::InfoUf2, Error> Drive::info() const {
  const fs::path path = dir_ / kInfoFile;
  const auto start = std::chrono::steady_clock::now();
  auto bytes = sys::read_file(path, kInfoLimit);
  if (bytes)
    sys::trace::say("read: {}, {} bytes in {}", path.string(), bytes->size(), sys::trace::since(start));
  if (!bytes) return std::unexpected(io(fmt::format("reading {}", path.string()), std::move(bytes).error()));
  return image::infouf2::parse(util::utf8_lossy::decode(*bytes));
}

std::expected<image::uf2::Image, Error> Drive::current() const {
  const fs::path path = dir_ / kCurrentFile;
  const auto start = std::chrono::steady_clock::now();
  auto bytes = sys::read_file(path, kCurrentLimit);
  if (bytes)
    sys::trace::say("read: {}, {} bytes in {}", path.string(), bytes->size(), sys::trace::since(start));
  if (!bytes) return std::unexpected(io(fmt::format("reading {}", path.string()), std::move(bytes).error()));
  auto image = image::uf2::Image::parse(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!image) return std::unexpected(Error{Error::Uf2{std::move(image).error()}});
  return std::move(*image);
}

std::expected<Written, Error> Drive::write_image(std::string_view name, const image::uf2::Image& image,
                                                 std::size_t declined) {
  auto encoded = image.encode();
  if (!encoded) return std::unexpected(Error{Error::Uf2{std::move(encoded).error()}});
  Written written{dir_ / name, std::nullopt, encoded->size(), image.blocks.size(), declined};
  if (progress_ != nullptr) progress_->start(name, written.blocks);
  auto outcome = write_synced(written.path, *encoded, progress_);
  if (progress_ != nullptr) progress_->finish();
  if (outcome) return judge_write({}, std::move(written));
  // A drive gone before the last block was sent is no bootloader restarting on it.
  if (outcome.error().before_last_block) {
    return std::unexpected(
        io(fmt::format("writing {}", written.path.string()), std::move(outcome).error().error));
  }
  return judge_write(std::unexpected(std::move(outcome).error().error), std::move(written));
}

std::expected<void, Error> Drive::close() && {
  std::expected<void, Error> outcome;
  if (mount_) {
    auto unmounted = std::move(*mount_).unmount();
    mount_.reset();
    // A drive that is gone already is as unmounted as it gets.
    if (!unmounted && !is_gone(unmounted.error())) {
      outcome = std::unexpected(io("unmounting the bootloader drive", std::move(unmounted).error()));
    }
  }
  remove_dir();
  return outcome;
}

}  // namespace vexload::drive
