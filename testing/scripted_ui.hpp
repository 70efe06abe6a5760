#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/error.hpp"
#include "ui/ui.hpp"

namespace vexload::testing {

// A console whose answers are queued up front and which records everything
// said and asked. `confirm`, `ask` and `wait_for_human` each take the next
// queued reply, in order; a reply of the wrong sort fails the test. Once the
// queue is empty every question gets what end of input gives a real console
// (no / no answer / done), or an I/O error after `fail_when_exhausted()`.
// Answers are handed over exactly as queued, untrimmed.
class ScriptedUi final : public ui::Ui {
 public:
  // One thing that happened at the console, in order.
  struct Event {
    enum class Kind { Say, Error, Confirm, Ask, WaitForHuman };
    Kind kind;
    std::string text;  // the line said, or the question / prompt / instruction
    friend bool operator==(const Event&, const Event&) = default;
  };

  ScriptedUi() = default;

  // Queues the answer to the next `ask`.
  ScriptedUi& answer(std::string text);
  // Queues "no answer" (an empty line or end of input) for the next `ask`.
  ScriptedUi& no_answer();
  // Queues the answer to the next `confirm`.
  ScriptedUi& confirm_with(bool yes);
  // Queues "done" for the next `wait_for_human`.
  ScriptedUi& done();
  // Queues an I/O error for whichever question comes next.
  ScriptedUi& fail(sys::Error error);
  ScriptedUi& fail(std::string text = "reading standard input failed");
  // Questions asked after the queue ran out fail with an I/O error instead.
  ScriptedUi& fail_when_exhausted(bool fail = true);

  void say(std::string_view line) override;
  void error(std::string_view line) override;
  [[nodiscard]] std::expected<bool, sys::Error> confirm(std::string_view question) override;
  [[nodiscard]] std::expected<std::optional<std::string>, sys::Error> ask(std::string_view prompt) override;
  [[nodiscard]] std::expected<void, sys::Error> wait_for_human(std::string_view instruction) override;

  // Every line said, in order, error lines among them.
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  // The error lines alone: what a run under --quiet still shows.
  [[nodiscard]] const std::vector<std::string>& errors() const { return errors_; }
  // Every question, prompt and instruction, in order.
  [[nodiscard]] const std::vector<std::string>& prompts() const { return prompts_; }
  // Lines and prompts interleaved as they happened.
  [[nodiscard]] const std::vector<Event>& events() const { return events_; }
  // Replies queued but not yet taken.
  [[nodiscard]] std::size_t pending() const { return replies_.size(); }

 private:
  struct NoAnswer {};
  struct Done {};
  using Reply = std::variant<std::string, NoAnswer, bool, Done, sys::Error>;

  // The next reply, or nothing when the queue is empty.
  std::optional<Reply> next();
  void record(Event::Kind kind, std::string_view text);

  std::deque<Reply> replies_;
  bool fail_when_exhausted_ = false;
  std::vector<std::string> lines_;
  std::vector<std::string> errors_;
  std::vector<std::string> prompts_;
  std::vector<Event> events_;
};

}  // namespace vexload::testing
