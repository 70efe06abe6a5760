/*
 * Opens the file read-only with O_NOCTTY and reads it to its end under `limit`; a failed open
 * returns at once.
 */
#include "util/files.hpp"

#include <fcntl.h>

#include "sys/fd.hpp"
#include "util/try.hpp"

namespace vexload::files {

std::expected<std::string, sys::Error> read_file(const std::filesystem::path& path, std::size_t limit) {
  VEXLOAD_TRY(sys::Fd file, sys::Fd::open(path, O_RDONLY | O_NOCTTY));
  return file.read_to_end(limit);
}

}  // namespace vexload::files
