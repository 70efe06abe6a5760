#pragma once

// A firmware bundle written for a test: the manifest.toml and every file it
// names, the digests computed from what the files hold.
//
//   BundleWriter("1.2.3")
//       .app("t114", {.file = "app.uf2", .bytes = image, .git_sha = "abc1234def"})
//       .softdevice("t114", {.file = "sd.uf2", .bytes = softdevice})
//       .write(dir);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vexload::testing {

class BundleWriter {
 public:
  // An image file of the bundle and the keys of its manifest table.
  struct Image {
    std::string file;                      // its name in the bundle
    std::string bytes;                     // what the file holds
    std::optional<std::string> git_sha{};  // the git_sha key, when given
    std::optional<std::string> convert{};  // the convert key, when given
    std::optional<std::string> sha256{};   // the digest the manifest states; that of `bytes` when absent
  };

  explicit BundleWriter(std::string version) : version_(std::move(version)) {}

  // The [bundle] table's built date.
  BundleWriter& built(std::string date);
  // The application image of `board`.
  BundleWriter& app(std::string board, Image image);
  // The SoftDevice remedy of `board`, with its licence file.
  BundleWriter& softdevice(std::string board, Image image, std::string license = "LICENSE-softdevice.txt");

  // The text of manifest.toml.
  [[nodiscard]] std::string manifest() const;
  // Writes the image files, the licences and manifest.toml into `dir`
  // (created when missing).
  void write(const std::filesystem::path& dir) const;

 private:
  struct Entry {
    std::string board;
    Image image;
    std::optional<std::string> license;  // set for a SoftDevice remedy
  };

  std::string version_;
  std::optional<std::string> built_;
  std::vector<Entry> entries_;
};

// Bytes as the text an image file holds.
[[nodiscard]] std::string as_text(std::span<const std::uint8_t> bytes);

}  // namespace vexload::testing
