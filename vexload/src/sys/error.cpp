/*
 * Builds sys::Error values, either from an errno code, where the code is mapped to a coarse
 * category and its strerror text is shown with the number, or from plain text with os_error left
 * at 0.
 */
#include "sys/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vexload::sys {

Category category_of(int code) {
  switch (code) {
    case EPERM:
    case EACCES:
      return Category::PermissionDenied;
    case ENOENT:
      return Category::NotFound;
    case ETIMEDOUT:
      return Category::TimedOut;
    case EINTR:
      return Category::Interrupted;
    case EAGAIN:
      return Category::WouldBlock;
    case EINVAL:
      return Category::InvalidInput;
    default:
      return Category::Other;
  }
}

std::string describe_os_error(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, possibly not in `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  // For example, ENOENT gives "No such file or directory (os error 2)".
  return fmt::format("{} (os error {})", text, code);
}

Error os_error(int code, std::string_view context) {
  // An empty context adds no leading ": ".
  if (context.empty()) return Error{category_of(code), describe_os_error(code), code};
  return Error{category_of(code), fmt::format("{}: {}", context, describe_os_error(code)), code};
}

Error last_error(std::string_view context) { return os_error(errno, context); }

Error other(std::string text, Category category) { return Error{category, std::move(text), 0}; }

Error with_context(Error error, std::string_view context) {
  // Contexts nest with the outermost first, so wrapping in "a" and then "b" gives "b: a: text".
  error.text = fmt::format("{}: {}", context, error.text);
  return error;
}

}  // namespace vexload::sys
