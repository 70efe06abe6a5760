/*
 * Holds back say lines and forwards every other call to the wrapped Ui, releasing what is held
 * first so lines keep their order; release passes all held lines on as said or all as errors and
 * empties the buffer, so each line goes on once.
 */
#include "ui/held.hpp"

namespace vexload::ui {

void Held::say(std::string_view line) { held_.emplace_back(line); }

void Held::error(std::string_view line) {
  // Held lines go out as plain said lines before this error, not as errors.
  release(false);
  ui_.error(line);
}

std::expected<bool, sys::Error> Held::confirm(std::string_view question) {
  release(false);
  return ui_.confirm(question);
}

std::expected<std::optional<std::string>, sys::Error> Held::ask(std::string_view prompt) {
  release(false);
  return ui_.ask(prompt);
}

std::expected<void, sys::Error> Held::wait_for_human(std::string_view instruction) {
  release(false);
  return ui_.wait_for_human(instruction);
}

void Held::release(bool failed) {
  for (const auto& line : held_) {
    if (failed) {
      ui_.error(line);
    } else {
      ui_.say(line);
    }
  }
  held_.clear();
}

}  // namespace vexload::ui
