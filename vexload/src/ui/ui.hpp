#pragma once

// The person at the terminal, as the sessions see them: the program's shell
// picks the implementation (app/ui.hpp), and tests script one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace vexload::ui {

// Everything the modes say to, or ask of, the person at the terminal.
class Ui {
 public:
  virtual ~Ui() = default;

  // One transcript line; nothing under --quiet.
  virtual void say(std::string_view line) = 0;
  // A line that says why a board, or the run, failed: on standard output like
  // every other line, and shown under --quiet too, so that a quiet run that
  // fails always says why.
  virtual void error(std::string_view line) = 0;
  // A yes/no question.
  [[nodiscard]] virtual std::expected<bool, sys::Error> confirm(std::string_view question) = 0;
  // A free answer; nothing means "take the default".
  [[nodiscard]] virtual std::expected<std::optional<std::string>, sys::Error> ask(
      std::string_view prompt) = 0;
  // A step only a person can do (a double-tap on reset).
  [[nodiscard]] virtual std::expected<void, sys::Error> wait_for_human(std::string_view instruction) = 0;
};

}  // namespace vexload::ui
