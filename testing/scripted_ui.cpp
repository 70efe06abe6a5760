/*
 * Implements the scripted console. The builder methods push replies onto a deque. Each question
 * pops the front through next and checks that the reply is of the sort it expects. Every say,
 * error and question goes through record, which files its text into the per-kind lists and the
 * shared event list.
 */
#include "testing/scripted_ui.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace vexload::testing {

namespace {

// Used only when the queue is empty and fail_when_exhausted_ is set.
sys::Error exhausted() { return sys::other("the scripted console has no answer left"); }

sys::Error wrong_sort(std::string_view wanted) {
  // ADD_FAILURE marks the test failed but lets it run on, and the caller still gets an error value
  // to handle.
  ADD_FAILURE() << "the scripted console's next reply is not for " << wanted;
  return sys::other("the scripted console's next reply is of the wrong sort");
}

}  // namespace

ScriptedUi& ScriptedUi::answer(std::string text) {
  replies_.emplace_back(std::move(text));
  return *this;
}

ScriptedUi& ScriptedUi::no_answer() {
  replies_.emplace_back(NoAnswer{});
  return *this;
}

ScriptedUi& ScriptedUi::confirm_with(bool yes) {
  // The bool alternative of Reply is what confirm accepts.
  replies_.emplace_back(yes);
  return *this;
}

ScriptedUi& ScriptedUi::done() {
  replies_.emplace_back(Done{});
  return *this;
}

ScriptedUi& ScriptedUi::fail(sys::Error error) {
  replies_.emplace_back(std::move(error));
  return *this;
}

ScriptedUi& ScriptedUi::fail(std::string text) { return fail(sys::other(std::move(text))); }

ScriptedUi& ScriptedUi::fail_when_exhausted(bool fail) {
  fail_when_exhausted_ = fail;
  return *this;
}

std::optional<ScriptedUi::Reply> ScriptedUi::next() {
  if (replies_.empty()) return std::nullopt;
  // The reply is moved out before pop_front destroys the front element.
  Reply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

void ScriptedUi::record(Event::Kind kind, std::string_view text) {
  // Say and Error lines both go to lines_, and only Error lines also go to errors_. Every other
  // kind counts as a question. For example, error("x") adds one entry each to lines_, errors_ and
  // events_.
  if (kind == Event::Kind::Say || kind == Event::Kind::Error) {
    lines_.emplace_back(text);
    if (kind == Event::Kind::Error) errors_.emplace_back(text);
  } else {
    prompts_.emplace_back(text);
  }
  events_.push_back(Event{kind, std::string(text)});
}

void ScriptedUi::say(std::string_view line) { record(Event::Kind::Say, line); }

void ScriptedUi::error(std::string_view line) { record(Event::Kind::Error, line); }

std::expected<bool, sys::Error> ScriptedUi::confirm(std::string_view question) {
  record(Event::Kind::Confirm, question);
  auto reply = next();
  if (!reply) {
    // With the default setting an empty queue reads as a "no", so confirm returns false.
    if (fail_when_exhausted_) return std::unexpected(exhausted());
    return false;
  }
  // A reply queued by fail is accepted by any question, whichever sort it asks for.
  if (auto* error = std::get_if<sys::Error>(&*reply)) return std::unexpected(std::move(*error));
  if (auto* yes = std::get_if<bool>(&*reply)) return *yes;
  return std::unexpected(wrong_sort("confirm"));
}

std::expected<std::optional<std::string>, sys::Error> ScriptedUi::ask(std::string_view prompt) {
  record(Event::Kind::Ask, prompt);
  auto reply = next();
  if (!reply) {
    if (fail_when_exhausted_) return std::unexpected(exhausted());
    return std::nullopt;
  }
  if (auto* error = std::get_if<sys::Error>(&*reply)) return std::unexpected(std::move(*error));
  if (auto* text = std::get_if<std::string>(&*reply)) return std::optional<std::string>(std::move(*text));
  // NoAnswer gives the same empty optional as an exhausted queue.
  if (std::holds_alternative<NoAnswer>(*reply)) return std::optional<std::string>();
  return std::unexpected(wrong_sort("ask"));
}

std::expected<void, sys::Error> ScriptedUi::wait_for_human(std::string_view instruction) {
  record(Event::Kind::WaitForHuman, instruction);
  auto reply = next();
  if (!reply) {
    if (fail_when_exhausted_) return std::unexpected(exhausted());
    return {};
  }
  if (auto* error = std::get_if<sys::Error>(&*reply)) return std::unexpected(std::move(*error));
  // Only Done completes the wait; a string or bool here fails the test.
  if (std::holds_alternative<Done>(*reply)) return {};
  return std::unexpected(wrong_sort("wait_for_human"));
}

}  // namespace vexload::testing
