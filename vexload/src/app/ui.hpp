#pragma once

#include <expected>
#include <iosfwd>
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
  // A yes/no question.
  [[nodiscard]] virtual std::expected<bool, sys::Error> confirm(std::string_view question) = 0;
  // A free answer; nothing means "take the default".
  [[nodiscard]] virtual std::expected<std::optional<std::string>, sys::Error> ask(
      std::string_view prompt) = 0;
  // A step only a person can do (a double-tap on reset).
  [[nodiscard]] virtual std::expected<void, sys::Error> wait_for_human(std::string_view instruction) = 0;
};

// Asks on standard input (or the given streams, for tests).
class Console final : public Ui {
 public:
  explicit Console(bool quiet);
  Console(bool quiet, std::istream& in, std::ostream& out);

  void say(std::string_view line) override;
  [[nodiscard]] std::expected<bool, sys::Error> confirm(std::string_view question) override;
  [[nodiscard]] std::expected<std::optional<std::string>, sys::Error> ask(std::string_view prompt) override;
  [[nodiscard]] std::expected<void, sys::Error> wait_for_human(std::string_view instruction) override;

 private:
  // Prints `prompt` and reads one line; nothing at end of input.
  [[nodiscard]] std::expected<std::optional<std::string>, sys::Error> prompt_line(std::string_view prompt);

  bool quiet_;
  std::istream& in_;
  std::ostream& out_;
};

// --yes: answers every question itself and refuses the step that needs hands.
class Assumed final : public Ui {
 public:
  explicit Assumed(bool quiet);
  Assumed(bool quiet, std::ostream& out);

  void say(std::string_view line) override;
  [[nodiscard]] std::expected<bool, sys::Error> confirm(std::string_view question) override;
  [[nodiscard]] std::expected<std::optional<std::string>, sys::Error> ask(std::string_view prompt) override;
  [[nodiscard]] std::expected<void, sys::Error> wait_for_human(std::string_view instruction) override;

 private:
  bool quiet_;
  std::ostream& out_;
};

}  // namespace vexload::ui
