#pragma once

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.hpp"
#include "ui/ui.hpp"

namespace vexload::ui {

// Asks on standard input (or the given streams, for tests).
class Console final : public Ui {
 public:
  explicit Console(bool quiet);
  Console(bool quiet, std::istream& in, std::ostream& out);

  void say(std::string_view line) override;
  void error(std::string_view line) override;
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
  void error(std::string_view line) override;
  [[nodiscard]] std::expected<bool, sys::Error> confirm(std::string_view question) override;
  [[nodiscard]] std::expected<std::optional<std::string>, sys::Error> ask(std::string_view prompt) override;
  [[nodiscard]] std::expected<void, sys::Error> wait_for_human(std::string_view instruction) override;

 private:
  bool quiet_;
  std::ostream& out_;
};

}  // namespace vexload::ui
