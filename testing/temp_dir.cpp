/*
 * Creates a uniquely named directory under the system temporary directory, writes files into it on
 * request, and removes the whole tree when the TempDir is destroyed.
 */
#include "testing/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vexload::testing {

TempDir::TempDir() {
  // mkdtemp rewrites the trailing six X characters in place, so the pattern must be a mutable
  // buffer that then becomes the path.
  std::string pattern = (std::filesystem::temp_directory_path() / "vexload-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors go into `ignored` so a failed removal can never throw out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  // trunc makes a second write to the same path replace the content instead of appending to it.
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error("writing " + full.string());
  }
  return full;
}

}  // namespace vexload::testing
