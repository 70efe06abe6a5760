#pragma once

// How every command turns a board's answer into its line: one wording table
// per command, a template per outcome, filled with the values it names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "control/answer_rules.hpp"
#include "sys/error.hpp"

namespace vexload::control {

// A value a template names in braces, and the text that replaces it.
using Value = std::pair<std::string_view, std::string>;
using Values = std::span<const Value>;

// A refusal reason a command words itself instead of with its general
// refusal template.
struct Refusal {
  std::uint8_t reason = 0;
  std::string_view text;
};

// What was asked of a board, where a command says something else for each.
enum class Asked {
  Set,       // a value was sent
  Clear,     // the setting was taken away
  ReadBack,  // nothing was sent; the board was asked what it has
};

// What a command says: the line when no running board is on the bus, and one
// template per outcome. Templates name their values in braces ({label},
// {reason}, {explanation}, and the command's own such as {secs}).
struct Wording {
  std::string_view no_board;
  std::string_view applied;  // also what a board's report earns
  std::string_view refused;
  std::string_view no_reply;
  std::string_view probe_unanswered;
  std::string_view unsupported;
  std::span<const Refusal> refusals{};  // looked up before `refused`
  std::string_view cleared{};           // instead of `applied` for a clear, when given
  std::string_view read_back{};         // instead of `applied` for a read-back, when given

  // The template `outcome` takes when `asked` was asked.
  [[nodiscard]] std::string_view text_for(const control::ControlOutcome& outcome,
                                          Asked asked = Asked::Set) const;
};

// A template with every "{key}" replaced by its value; the first value of a
// key counts, and a key without a value stays as it is.
[[nodiscard]] std::string fill(std::string_view text, Values values);

// The line `wording` has for `outcome` about the board `label` when `asked`
// was asked: its template filled with the command's own `values`, then
// {label}, {explanation} (for an unanswered probe) and {reason} (the refusal
// sentence).
[[nodiscard]] std::string outcome_line(const Wording& wording, std::string_view label,
                                       const control::ControlOutcome& outcome, Values values = {},
                                       Asked asked = Asked::Set);

// One outcome as outcome_line worded it, for a program to read (--json): its
// class, what was asked, a refusal's reason, and the command's own values
// as the line shows them.
struct WordedOutcome {
  enum class Kind { Applied, Refused, NoReply, ProbeUnanswered, Unsupported };
  Kind kind = Kind::NoReply;
  Asked asked = Asked::Set;
  std::optional<std::uint8_t> refusal_code{};
  std::optional<std::string> refusal{};
  std::vector<std::pair<std::string, std::string>> values{};
};

// While one is in place, every outcome outcome_line words is added to it: the
// board runner puts one in place around each board's step, so the record of a
// board holds each answer its lines say in words. One at a time; none
// outside a runner.
class OutcomeNotes {
 public:
  explicit OutcomeNotes(std::vector<WordedOutcome>& into) noexcept;
  OutcomeNotes(const OutcomeNotes&) = delete;
  OutcomeNotes& operator=(const OutcomeNotes&) = delete;
  ~OutcomeNotes();

  // Adds `outcome` to the notes in place, if there are any.
  static void note(const control::ControlOutcome& outcome, Values values, Asked asked);

 private:
  std::vector<WordedOutcome>* previous_;
};

// The class of a structured answer: the record reads as applied.
template <typename Record>
[[nodiscard]] control::ControlOutcome outcome_of(const control::Structured<Record>& answer) {
  return std::visit(
      [](const auto& got) -> control::ControlOutcome {
        if constexpr (std::is_same_v<std::decay_t<decltype(got)>, Record>) {
          return control::Applied{};
        } else {
          return got;
        }
      },
      answer);
}

// "{label}: the control port could not be used ({error})": the port could
// not be opened, or an exchange failed on it.
[[nodiscard]] std::string unusable_line(std::string_view label, const sys::Error& error);

}  // namespace vexload::control
