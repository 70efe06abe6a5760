#pragma once

#include <string>
#include <string_view>

namespace vexload::sys {

// The system error: what kind of failure, and its display text.
enum class Category {
  PermissionDenied,  // EPERM, EACCES
  NotFound,
  TimedOut,
  Interrupted,
  WouldBlock,
  InvalidInput,
  Other,
};

struct Error {
  Category category = Category::Other;
  std::string text;
  int os_error = 0;  // errno, or 0 when the error did not come from the system

  [[nodiscard]] std::string message() const { return text; }
};

// The category errno `code` falls into.
[[nodiscard]] Category category_of(int code);

// "{context}: {strerror text} (os error {errno})" for the current errno.
[[nodiscard]] Error last_error(std::string_view context);

// The same for a given error number; an empty context gives just
// "{strerror text} (os error {errno})".
[[nodiscard]] Error os_error(int code, std::string_view context);

// "{strerror text} (os error {code})" with no context.
[[nodiscard]] std::string describe_os_error(int code);

// An error that did not come from a system call.
[[nodiscard]] Error other(std::string text, Category category = Category::Other);

// `error` with "{context}: " before its text, its category and number kept.
[[nodiscard]] Error with_context(Error error, std::string_view context);

}  // namespace vexload::sys
