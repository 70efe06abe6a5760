// Writes the files an installed vexload brings besides its binary and manual
// page, from the option set and the board catalogue compiled into it:
//   vexload_gen DIR  ->  DIR/vexload.bash, DIR/_vexload, DIR/60-vexload.rules

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "completion.hpp"
#include "offered.hpp"
#include "udev_rules.hpp"

namespace {

// Opens with binary and trunc, so an existing file is replaced whole and no newline translation
// happens. The stream is closed before it is tested, so a failure while flushing the buffered text
// also shows in its state. On failure the path goes to stderr and the result is false.
bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) fmt::print(stderr, "vexload_gen: cannot write {}\n", path.string());
  return static_cast<bool>(out);
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 when the catalogue, the option table or a write fails,
// and 0 otherwise.
int main(int argc, char** argv) {
  using namespace vexload;
  if (argc != 2) {
    fmt::print(stderr, "usage: vexload_gen DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const auto catalogue = bundle::Catalogue::builtin();
  if (!catalogue) {
    fmt::print(stderr, "vexload_gen: {}\n", catalogue.error().message());
    return 1;
  }
  auto options = packaging::completed_options(*catalogue);
  if (options) {
    // A check_words failure is folded into `options`, so both kinds of error are reported by the
    // one branch below. The script writers require words that passed this check.
    if (auto checked = packaging::check_words(*options); !checked) options = std::unexpected(checked.error());
  }
  if (!options) {
    fmt::print(stderr, "vexload_gen: {}\n", options.error());
    return 1;
  }
  const auto ids = packaging::board_ids(*catalogue);
  // The && chain stops at the first failed write, so the files after it are not written.
  const bool ok =
      write(dir / "vexload.bash", packaging::bash_completion(*options, ids.running, ids.bootloader)) &&
      write(dir / "_vexload", packaging::zsh_completion(*options, ids.running, ids.bootloader)) &&
      write(dir / "60-vexload.rules", packaging::udev_rules(*catalogue));
  return ok ? 0 : 1;
}
