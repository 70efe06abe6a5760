#pragma once

// A bundle: a directory holding one firmware release, a manifest.toml and the
// image files it names. The manifest carries only release facts; loading it
// checks every board against the catalogue and every file against the bundle.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bundle/manifest_error.hpp"
#include "util/text.hpp"

namespace vexload::bundle::manifest {

inline constexpr std::string_view kManifestName = "manifest.toml";
inline constexpr std::string_view kFirmwareDir = "firmware";
inline constexpr std::string_view kSystemBundleDir = "/usr/share/vexload";
inline constexpr std::string_view kBundleVariable = "VEXLOAD_BUNDLE";

// The `bundle` table: the bundle's own words, shown only escaped.
struct BundleInfo {
  util::text::Outside version;
  std::optional<util::text::Outside> built;      // when the bundle was built
  std::optional<util::text::Outside> toolchain;  // the compiler the firmware was built with

  friend bool operator==(const BundleInfo&, const BundleInfo&) = default;
};

// How an image file becomes UF2.
enum class Convert {
  None,      // "none" (or absent): the file is UF2 already
  HexToUf2,  // "hex-to-uf2": an Intel HEX text, converted with the board's family ID
};

[[nodiscard]] std::string_view to_string(Convert convert);

// One image file of the bundle.
// The bundle's own words (names, revisions) are held as outside text, shown
// only escaped.
struct Payload {
  util::text::Outside file;  // relative to the bundle directory
  std::string sha256;        // as written in the manifest
  Convert convert = Convert::None;
  std::optional<util::text::Outside> git_sha;  // the source revision the image was built from

  // The file's bytes, once their SHA-256 matches `sha256`; Io or Checksum.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> read(const std::filesystem::path& dir) const;

  friend bool operator==(const Payload&, const Payload&) = default;
};

// A SoftDevice image that brings a board into the catalogue's range, with the
// licence that must travel with it.
struct RemedyPayload : Payload {
  util::text::Outside license;  // relative to the bundle directory; must exist, never read

  friend bool operator==(const RemedyPayload&, const RemedyPayload&) = default;
};

// The `remedy` table: repairs to a board's installed software.
struct Remedy {
  std::optional<RemedyPayload> softdevice;

  friend bool operator==(const Remedy&, const Remedy&) = default;
};

// What the bundle carries for one board.
struct Payloads {
  Payload app;
  std::optional<Remedy> remedy;

  // The SoftDevice remedy, or null when there is none.
  [[nodiscard]] const RemedyPayload* softdevice_remedy() const;

  friend bool operator==(const Payloads&, const Payloads&) = default;
};

struct Manifest {
  BundleInfo bundle;
  std::map<std::string, Payloads> board;
  std::filesystem::path dir;  // payload files are resolved against it

  // The board names the bundle carries, in order.
  [[nodiscard]] std::vector<std::string> names() const;

  // That board's payloads, or NoImage.
  [[nodiscard]] std::expected<std::reference_wrapper<const Payloads>, Error> payloads(
      std::string_view name) const;

  // Reads every image (application, then SoftDevice remedy, board by board)
  // and checks its digest; the first failure.
  [[nodiscard]] std::expected<void, Error> verify_all() const;
};

// Finds the bundle directory: the explicit directory, $VEXLOAD_BUNDLE (set,
// even if empty), the executable's directory, then /usr/share/vexload, each
// as given and then its "firmware" subdirectory. The first holding a regular
// manifest.toml wins; NoBundle lists every directory tried.
[[nodiscard]] std::expected<std::filesystem::path, Error> locate(
    const std::optional<std::filesystem::path>& explicit_dir);

// The same search with its inputs given: the value of $VEXLOAD_BUNDLE, the
// executable's directory (nothing when either is unknown) and the system
// directory.
[[nodiscard]] std::expected<std::filesystem::path, Error> locate(
    const std::optional<std::filesystem::path>& explicit_dir,
    const std::optional<std::string>& bundle_variable,
    const std::optional<std::filesystem::path>& executable_dir,
    const std::filesystem::path& system_dir = std::filesystem::path(kSystemBundleDir));

// Reads dir/manifest.toml and checks it against `catalogue`; checksums are
// not read here.
[[nodiscard]] std::expected<Manifest, Error> load(const std::filesystem::path& dir,
                                                  const Catalogue& catalogue);

// Whether `file`, named by `board`'s `field`, stays inside the bundle and is
// a regular file there; Invalid naming `manifest_path` otherwise.
[[nodiscard]] std::expected<void, Error> exists(const std::filesystem::path& dir, std::string_view file,
                                                std::string_view board, std::string_view field,
                                                const std::filesystem::path& manifest_path);

// SHA-256 as 64 lower-case hex digits.
[[nodiscard]] std::string hex_digest(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hex_digest(std::string_view bytes);

}  // namespace vexload::bundle::manifest
