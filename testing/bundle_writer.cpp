/*
 * Builds a bundle directory for tests. Chained calls collect app and softdevice entries per board,
 * and write() then puts into the directory each image's bytes, a placeholder licence file for each
 * softdevice, and a generated manifest.toml. manifest() renders a [bundle] table with the version
 * and an optional built field. It then adds one [board.<board>.app] or
 * [board.<board>.remedy.softdevice] table per entry, in the order they were added.
 */
#include "testing/bundle_writer.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string_view>
#include <utility>

#include "bundle/manifest.hpp"

namespace vexload::testing {

namespace {

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

BundleWriter& BundleWriter::built(std::string date) {
  built_ = std::move(date);
  return *this;
}

BundleWriter& BundleWriter::app(std::string board, Image image) {
  // A missing licence marks an app entry. Both manifest() and write() use its presence to choose
  // the table name and whether a licence file is written.
  entries_.push_back({std::move(board), std::move(image), std::nullopt});
  return *this;
}

BundleWriter& BundleWriter::softdevice(std::string board, Image image, std::string license) {
  entries_.push_back({std::move(board), std::move(image), std::move(license)});
  return *this;
}

std::string BundleWriter::manifest() const {
  std::string text = fmt::format("[bundle]\nversion = \"{}\"\n", version_);
  if (built_) text += fmt::format("built = \"{}\"\n", *built_);
  for (const Entry& entry : entries_) {
    const Image& image = entry.image;
    // A set sha256 is written in place of the digest computed from the bytes, so the manifest can
    // carry a digest that differs from the file.
    text += fmt::format("\n[board.{}.{}]\nfile = \"{}\"\nsha256 = \"{}\"\n", entry.board,
                        entry.license ? "remedy.softdevice" : "app", image.file,
                        image.sha256 ? *image.sha256 : bundle::manifest::hex_digest(image.bytes));
    if (image.convert) text += fmt::format("convert = \"{}\"\n", *image.convert);
    if (image.git_sha) text += fmt::format("git_sha = \"{}\"\n", *image.git_sha);
    if (entry.license) text += fmt::format("license = \"{}\"\n", *entry.license);
  }
  return text;
}

void BundleWriter::write(const std::filesystem::path& dir) const {
  // Creates any missing parent directories and does nothing if the directory already exists.
  std::filesystem::create_directories(dir);
  for (const Entry& entry : entries_) {
    // Files open in truncating mode, so two entries with the same file name leave only the later
    // bytes.
    write_file(dir / entry.image.file, entry.image.bytes);
    if (entry.license) write_file(dir / *entry.license, "licence\n");
  }
  write_file(dir / "manifest.toml", manifest());
}

// Copies each byte into one char of a new string.
std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace vexload::testing
