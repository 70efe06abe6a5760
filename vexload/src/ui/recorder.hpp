#pragma once

// Passes everything on to another Ui and keeps a copy of each line said or
// shown as an error, for a report of what the person was told.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/ui.hpp"

namespace vexload::ui {

class Recorder final : public Ui {
 public:
  explicit Recorder(Ui& ui) : ui_(ui) {}

  void say(std::string_view line) override {
    lines_.emplace_back(line);
    ui_.say(line);
  }
  void error(std::string_view line) override {
    lines_.emplace_back(line);
    ui_.error(line);
  }
  [[nodiscard]] std::expected<bool, sys::Error> confirm(std::string_view question) override {
    return ui_.confirm(question);
  }
  [[nodiscard]] std::expected<std::optional<std::string>, sys::Error> ask(std::string_view prompt) override {
    return ui_.ask(prompt);
  }
  [[nodiscard]] std::expected<void, sys::Error> wait_for_human(std::string_view instruction) override {
    return ui_.wait_for_human(instruction);
  }

  // The lines passed on so far, and none after this.
  [[nodiscard]] std::vector<std::string> take() { return std::exchange(lines_, {}); }

 private:
  Ui& ui_;
  std::vector<std::string> lines_;
};

}  // namespace vexload::ui
