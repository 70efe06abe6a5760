#pragma once

// A board's lines held back until it is known whether the board took what it
// was asked: then they are said, or, for a board that did not, shown as error
// lines, which --quiet does not silence.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"
#include "ui/ui.hpp"

namespace vexload::ui {

class Held final : public Ui {
 public:
  explicit Held(Ui& ui) : ui_(ui) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Lines still held when it goes are said.
  ~Held() override { release(false); }

  void say(std::string_view line) override;
  void error(std::string_view line) override;
  // A question first says what is held, so that it follows what led to it.
  [[nodiscard]] std::expected<bool, sys::Error> confirm(std::string_view question) override;
  [[nodiscard]] std::expected<std::optional<std::string>, sys::Error> ask(std::string_view prompt) override;
  [[nodiscard]] std::expected<void, sys::Error> wait_for_human(std::string_view instruction) override;

  // Passes on what is held: as error lines when `failed`, else said.
  void release(bool failed);

 private:
  Ui& ui_;
  std::vector<std::string> held_;
};

}  // namespace vexload::ui
