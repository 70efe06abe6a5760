/*
 * Reads a bundle's manifest.toml into a Manifest and checks it before any image is used. locate
 * searches a list of candidate directories for a regular manifest.toml. load reads and
 * UTF-8-checks that file, maps it onto records through read_manifest and the toml_reader Table
 * accessors, then checks each board against the catalogue and each named file with exists. Image
 * bytes and their SHA-256 digests are read only later, by Payload::read or verify_all, which
 * resolve file names against the Manifest::dir that load sets.
 */
#include "bundle/manifest.hpp"

#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "bundle/toml_reader.hpp"
#include "quillomer_core/crypto/hashes.hpp"
#include "quillomer_core/utf8.hpp"
#include "sys/files.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::bundle::manifest {
namespace {

namespace fs = std::filesystem;
using toml_reader::Table;

// The accepted spellings of the "convert" key; enum_value tries them in this order and quotes them
// in this order in its "unknown value" message.
constexpr std::array<std::pair<std::string_view, Convert>, 2> kConverts = {{
    {"none", Convert::None},
    {"hex-to-uf2", Convert::HexToUf2},
}};

// The error code is dropped, so a path that cannot be examined simply counts as no file rather
// than as a failure.
bool is_file_followed(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);  // follows symbolic links
}

// Fills one Payload from an image table: file and sha256 must be strings, an absent convert means
// None, and an absent git_sha stays empty; the first failing key's TomlError is returned.
std::expected<Payload, TomlError> read_payload(const Table& table) {
  Payload payload;
  VEXLOAD_TRY(payload.file, table.required_string("file"));
  VEXLOAD_TRY(payload.sha256, table.required_string("sha256"));
  VEXLOAD_TRY(const auto convert, table.optional_enum<Convert>("convert", kConverts));
  payload.convert = convert.value_or(Convert::None);
  VEXLOAD_TRY(payload.git_sha, table.optional_string("git_sha"));
  return payload;
}

// The app table is required. A remedy table is optional, and so is its softdevice table, but a
// softdevice that is present needs every payload key plus a license string. An empty remedy table
// still yields a Remedy, with no softdevice.
std::expected<Payloads, TomlError> read_payloads(const Table& table) {
  Payloads payloads;
  VEXLOAD_TRY(const Table app, table.required_table("app"));
  VEXLOAD_TRY(payloads.app, read_payload(app));
  VEXLOAD_TRY(const auto remedy_table, table.optional_table("remedy"));
  if (remedy_table) {
    Remedy remedy;
    VEXLOAD_TRY(const auto softdevice_table, remedy_table->optional_table("softdevice"));
    if (softdevice_table) {
      RemedyPayload softdevice;
      // Fills the Payload base of the RemedyPayload in place, which is why license has to be read
      // on its own afterwards.
      VEXLOAD_TRY(static_cast<Payload&>(softdevice), read_payload(*softdevice_table));
      VEXLOAD_TRY(softdevice.license, softdevice_table->required_string("license"));
      remedy.softdevice = std::move(softdevice);
    }
    payloads.remedy = std::move(remedy);
  }
  return payloads;
}

// The root gets an empty key, so child keys read "bundle.version" rather than ".bundle.version".
// Boards come from board.<name> tables; with no board table the map stays empty, and load rejects
// that.
std::expected<Manifest, TomlError> read_manifest(std::string_view text) {
  VEXLOAD_TRY(const toml::table document, toml_reader::parse(text));
  const Table root(document, "");
  Manifest manifest;
  VEXLOAD_TRY(const Table bundle, root.required_table("bundle"));
  VEXLOAD_TRY(manifest.bundle.version, bundle.required_string("version"));
  VEXLOAD_TRY(manifest.bundle.built, bundle.optional_string("built"));
  VEXLOAD_TRY(manifest.bundle.toolchain, bundle.optional_string("toolchain"));
  VEXLOAD_TRY(const auto boards, root.optional_tables("board"));
  for (const auto& [name, table] : boards) {
    VEXLOAD_TRY(Payloads payloads, read_payloads(table));
    manifest.board.emplace(name, std::move(payloads));
  }
  return manifest;
}

Error invalid(const fs::path& manifest_path, std::string message) {
  return Error{Error::Invalid{manifest_path, std::move(message)}};
}

// /proc/self/exe is a Linux link to the running binary; any failure yields nothing, and locate
// then leaves that base out.
std::optional<fs::path> executable_dir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace

std::string_view to_string(Convert convert) {
  switch (convert) {
    case Convert::None:
      return "none";
    case Convert::HexToUf2:
      return "hex-to-uf2";
  }
  return "?";
}

// Each digest byte becomes two digits, high nibble first: 0xa7 gives "a7". A 32-byte digest
// therefore gives 64 characters.
std::string hex_digest(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto digest = quillomer_core::crypto::sha256(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

std::string hex_digest(std::string_view bytes) {
  // Views the characters as bytes without copying, so both overloads hash exactly the same data.
  return hex_digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The name is joined to dir as written; load's exists check is what keeps it inside the bundle.
// The manifest's digest is trimmed and compared without regard to case, so " ABCD… " matches a
// computed "abcd…", while a Checksum error reports the text as written.
std::expected<std::vector<std::uint8_t>, Error> Payload::read(const fs::path& dir) const {
  const fs::path path = dir / file.raw();
  auto content = sys::read_file(path);
  if (!content) return std::unexpected(Error{Error::Io{path, std::move(content).error()}});
  std::string actual = hex_digest(*content);
  if (!util::ascii::equal_ignoring_case(util::text::trim(sha256), actual)) {
    return std::unexpected(Error{Error::Checksum{path, sha256, std::move(actual)}});
  }
  // The bytes are handed out only after the digest has matched.
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

// The pointer refers into this Payloads and is valid only while it lives.
const RemedyPayload* Payloads::softdevice_remedy() const {
  if (!remedy || !remedy->softdevice) return nullptr;
  return &*remedy->softdevice;
}

std::vector<std::string> Manifest::names() const {
  std::vector<std::string> out;
  out.reserve(board.size());
  for (const auto& entry : board) out.push_back(entry.first);
  return out;
}

// The returned reference points into board and lasts as long as this Manifest; NoImage lists every
// board the bundle carries.
std::expected<std::reference_wrapper<const Payloads>, Error> Manifest::payloads(std::string_view name) const {
  const auto it = board.find(std::string(name));
  if (it == board.end()) return std::unexpected(Error{Error::NoImage{std::string(name), names()}});
  return std::cref(it->second);
}

// Boards are visited in map order (sorted by name); the first read or checksum failure ends the
// loop.
std::expected<void, Error> Manifest::verify_all() const {
  for (const auto& [name, payloads] : board) {
    VEXLOAD_TRY_VOID(payloads.app.read(dir));
    if (const RemedyPayload* softdevice = payloads.softdevice_remedy()) {
      VEXLOAD_TRY_VOID(softdevice->read(dir));
    }
  }
  return {};
}

// The variable counts as set even when its value is empty, so an empty $VEXLOAD_BUNDLE still adds
// a base.
std::expected<fs::path, Error> locate(const std::optional<fs::path>& explicit_dir) {
  std::optional<std::string> variable;
  if (const char* value = std::getenv(std::string(kBundleVariable).c_str())) variable = value;
  return locate(explicit_dir, variable, executable_dir());
}

std::expected<fs::path, Error> locate(const std::optional<fs::path>& explicit_dir,
                                      const std::optional<std::string>& bundle_variable,
                                      const std::optional<fs::path>& executable_dir,
                                      const fs::path& system_dir) {
  std::vector<fs::path> bases;
  if (explicit_dir) bases.push_back(*explicit_dir);
  if (bundle_variable) bases.emplace_back(*bundle_variable);  // an empty value is the current directory
  if (executable_dir) bases.push_back(*executable_dir);
  bases.push_back(system_dir);

  std::vector<std::string> tried;
  // Each base is tried as given and then with "firmware" appended: base /opt/x tries
  // /opt/x/manifest.toml, then /opt/x/firmware/manifest.toml. Every miss is recorded, in order,
  // for NoBundle.
  for (const fs::path& base : bases) {
    for (const fs::path& dir : {base, base / kFirmwareDir}) {
      if (is_file_followed(dir / kManifestName)) return dir;
      tried.push_back(dir.string());
    }
  }
  return std::unexpected(Error{Error::NoBundle{std::move(tried)}});
}

// The check is purely lexical: an absolute path or any ".." component is rejected, so "a/../b.uf2"
// is refused even though it would resolve inside the bundle.
std::expected<void, Error> exists(const fs::path& dir, std::string_view file, std::string_view board,
                                  std::string_view field, const fs::path& manifest_path) {
  const fs::path relative(file);
  bool leaves = relative.is_absolute();
  for (const fs::path& component : relative) {
    if (component == "..") leaves = true;
  }
  if (leaves) {
    return std::unexpected(invalid(manifest_path, fmt::format("board {}: {} {} must stay inside the bundle",
                                                              board, field, util::text::quoted(file))));
  }
  // A NUL would cut the name short at the system call, so such a text names no file.
  if (file.find('\0') != std::string_view::npos || !is_file_followed(dir / relative)) {
    return std::unexpected(invalid(manifest_path, fmt::format("board {}: {} {} is not in the bundle", board,
                                                              field, util::text::quoted(file))));
  }
  return {};
}

// Steps run in this order: read, UTF-8 check, TOML parse, then per-board checks. Errors from the
// catalogue lookups are returned as they are.
std::expected<Manifest, Error> load(const fs::path& dir, const Catalogue& catalogue) {
  const fs::path path = dir / kManifestName;
  auto text = sys::read_file(path);
  if (!text) return std::unexpected(Error{Error::Io{path, std::move(text).error()}});
  // Invalid UTF-8 is reported as an Io error of the InvalidInput category, before the parser ever
  // sees the text.
  if (!quillomer_core::utf8::valid(*text)) {
    return std::unexpected(Error{
        Error::Io{path, sys::other("stream did not contain valid UTF-8", sys::Category::InvalidInput)}});
  }

  auto read = read_manifest(*text);
  if (!read) return std::unexpected(Error{Error::Toml{path, std::move(read).error()}});
  Manifest manifest = std::move(*read);
  // read_manifest knows no path, so dir is set here; Payload::read and verify_all resolve file
  // names against it.
  manifest.dir = dir;
  // A manifest that parses but carries no boards is still rejected.
  if (manifest.board.empty()) return std::unexpected(invalid(path, "a bundle with no images in it"));

  for (const auto& [name, payloads] : manifest.board) {
    VEXLOAD_TRY(const Board& board, catalogue.board(name));
    VEXLOAD_TRY(const Flashing& flashing, board.require_flashing());
    VEXLOAD_TRY_VOID(exists(dir, payloads.app.file.raw(), name, "app.file", path));
    if (const RemedyPayload* softdevice = payloads.softdevice_remedy()) {
      VEXLOAD_TRY_VOID(exists(dir, softdevice->file.raw(), name, "remedy.softdevice.file", path));
      VEXLOAD_TRY_VOID(exists(dir, softdevice->license.raw(), name, "remedy.softdevice.license", path));
      // A softdevice remedy is accepted only when the board's catalogue flashing entry has a
      // softdevice requirement.
      if (!flashing.softdevice) {
        return std::unexpected(invalid(
            path,
            fmt::format("board {}: a softdevice remedy with no flashing.requires.softdevice to trigger it",
                        name)));
      }
    }
  }
  return manifest;
}

}  // namespace vexload::bundle::manifest
