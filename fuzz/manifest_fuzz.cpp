// A bundle's manifest.toml, loaded against the built-in catalogue from a
// bundle directory that holds a few image and licence files: it loads or is
// refused with a message, never throws, and a manifest that loads names only
// catalogue boards that may be written, and files inside the bundle.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "bundle/manifest.hpp"
#include "check.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace manifest = vexload::bundle::manifest;

// A bundle directory holding the files the seeds name; each file's content
// is its own name, so a seed can carry a digest that matches.
const fs::path& bundle_dir() {
  static const fs::path dir = [] {
    const fs::path made = fuzz::scratch_dir() / "bundle";
    fs::create_directories(made / "firmware");
    for (const char* name :
         {"orvel-rak4631.hex", "orvel-t114.uf2", "sd.hex", "LICENSE.txt", "firmware/app.uf2"})
      fuzz::write_file(made / name, name);
    return made;
  }();
  return dir;
}

bool inside(const fs::path& dir, const std::string& file) {
  const fs::path relative(file);
  if (relative.is_absolute()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  std::error_code ignored;
  return fs::is_regular_file(dir / relative, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vexload::bundle::Catalogue catalogue = vexload::bundle::Catalogue::builtin().value();
  const fs::path& dir = bundle_dir();
  fuzz::write_file(dir / manifest::kManifestName,
                   std::string_view(reinterpret_cast<const char*>(data), size));

  const auto loaded = manifest::load(dir, catalogue);
  if (!loaded) {
    FUZZ_CHECK(!loaded.error().message().empty());
    return 0;
  }
  FUZZ_CHECK(!loaded->board.empty());
  FUZZ_CHECK(loaded->dir == dir);
  for (const auto& name : loaded->names()) {
    const vexload::bundle::Board* board = catalogue.find(name);
    FUZZ_CHECK(board != nullptr && board->flashing.has_value());
    const auto payloads = loaded->payloads(name);
    FUZZ_CHECK(payloads.has_value());
    FUZZ_CHECK(inside(dir, payloads->get().app.file.raw()));
    if (const auto* remedy = payloads->get().softdevice_remedy()) {
      FUZZ_CHECK(inside(dir, remedy->file.raw()) && inside(dir, remedy->license.raw()));
      FUZZ_CHECK(board->flashing->softdevice.has_value());
    }
  }
  FUZZ_CHECK(!loaded->payloads("no such board").has_value());
  // Reads every file the manifest names and checks its digest.
  const auto verified = loaded->verify_all();
  if (!verified) FUZZ_CHECK(!verified.error().message().empty());
  return 0;
}
