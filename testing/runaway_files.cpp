/*
 * Builds the misbehaving files the header declares. A FIFO is made with mkfifo, and for a writer
 * it is opened read-write without blocking and filled. The object keeps that descriptor until
 * release or destruction. A sparse file is made by truncating a new file up to the wanted size.
 */
#include "testing/runaway_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vexload::testing {

Fifo::Fifo(std::filesystem::path path, bool writer) : path_(std::move(path)) {
  // mkfifo fails on a path that already exists, so each Fifo needs a fresh path.
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
  if (!writer) return;
  // Read-write, so the open never waits for a reader; then filled until the
  // pipe takes no more.
  writer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (writer_ < 0) throw std::system_error(errno, std::generic_category(), "opening the FIFO");
  const std::vector<char> block(4096, 'x');
  // Without O_NONBLOCK the last write would wait forever. With it, write returns -1 once the pipe
  // buffer is full, which ends the loop.
  while (::write(writer_, block.data(), block.size()) > 0) {
  }
}

Fifo::~Fifo() {
  release();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void Fifo::release() {
  // Opening another write end first lets a reader blocked in its own open go on. Once both ends
  // are closed no writer remains, and the reader then gets end of file.
  const int passing = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (writer_ >= 0) ::close(writer_);
  writer_ = -1;
  if (passing >= 0) ::close(passing);
}

void make_sparse(const std::filesystem::path& path, std::uintmax_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "creating " + path.string());
  // Growing by ftruncate writes no data, so the length costs no disk.
  const int failed = ::ftruncate(fd, static_cast<off_t>(size));
  // errno is saved before close, which may overwrite it.
  const int code = errno;
  ::close(fd);
  if (failed != 0) throw std::system_error(code, std::generic_category(), "ftruncate " + path.string());
}

}  // namespace vexload::testing
