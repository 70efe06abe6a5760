/*
 * Turns a command's ControlOutcome into a line for the user. text_for picks a Wording's template
 * for the outcome and the action asked, and fill substitutes {key} placeholders from a list of
 * values. outcome_line adds label, explanation and, for a refusal, the reason before filling.
 * While an OutcomeNotes is alive, each outcome_line call also records a WordedOutcome into its
 * vector. Guards nest through a file-local pointer, so they must be destroyed in reverse order of
 * construction.
 */
#include "control/wording.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "control/sentences.hpp"
#include "util/overloaded.hpp"

namespace vexload::control {

std::string_view Wording::text_for(const control::ControlOutcome& outcome, Asked asked) const {
  return std::visit(util::Overloaded{
                        [&](const control::Applied&) {
                          // An empty cleared or read_back template falls back to applied, so
                          // wordings without them still print a line.
                          if (asked == Asked::Clear && !cleared.empty()) return cleared;
                          if (asked == Asked::ReadBack && !read_back.empty()) return read_back;
                          return applied;
                        },
                        [&](const control::Refused& r) {
                          // The first matching refusal wins; an unmatched reason uses the generic
                          // refused template.
                          for (const Refusal& own : refusals) {
                            if (own.reason == r.reason) return own.text;
                          }
                          return refused;
                        },
                        [&](const control::NoReply&) { return no_reply; },
                        [&](const control::ProbeUnanswered&) { return probe_unanswered; },
                        [&](const control::Unsupported&) { return unsupported; },
                    },
                    outcome);
}

std::string fill(std::string_view text, Values values) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    // Placeholders do not nest: a key runs to the first '}' after '{'. For example, "a {x} b" with
    // x=1 gives "a 1 b", and an unknown {y} is copied through unchanged.
    const std::size_t close = text.find('}', open);
    // With an unmatched '{', the rest of the text, brace included, is appended unchanged after the
    // loop.
    if (close == std::string_view::npos) break;
    const std::string_view key = text.substr(open + 1, close - open - 1);
    out.append(text.substr(at, open - at));
    // The first value with a key wins. outcome_line appends label and explanation after the
    // caller's values, so a caller's own label takes precedence.
    const auto value = std::ranges::find(values, key, &Value::first);
    if (value != values.end()) {
      out.append(value->second);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

namespace {

std::vector<WordedOutcome>* notes_in_place = nullptr;

}  // namespace

OutcomeNotes::OutcomeNotes(std::vector<WordedOutcome>& into) noexcept
    : previous_(std::exchange(notes_in_place, &into)) {}

OutcomeNotes::~OutcomeNotes() { notes_in_place = previous_; }

void OutcomeNotes::note(const control::ControlOutcome& outcome, Values values, Asked asked) {
  // Without an active OutcomeNotes, noting does nothing.
  if (notes_in_place == nullptr) return;
  WordedOutcome noted;
  noted.asked = asked;
  noted.kind =
      std::visit(util::Overloaded{
                     [](const control::Applied&) { return WordedOutcome::Kind::Applied; },
                     [&](const control::Refused& r) {
                       noted.refusal_code = r.reason;
                       noted.refusal = std::string(control::refusal_text(r.reason));
                       return WordedOutcome::Kind::Refused;
                     },
                     [](const control::NoReply&) { return WordedOutcome::Kind::NoReply; },
                     [](const control::ProbeUnanswered&) { return WordedOutcome::Kind::ProbeUnanswered; },
                     [](const control::Unsupported&) { return WordedOutcome::Kind::Unsupported; },
                 },
                 outcome);
  for (const auto& [key, value] : values) {
    // The first value of a key is the one a template shows.
    if (std::ranges::none_of(noted.values, [&](const auto& kept) { return kept.first == key; })) {
      noted.values.emplace_back(std::string(key), value);
    }
  }
  notes_in_place->push_back(std::move(noted));
}

std::string outcome_line(const Wording& wording, std::string_view label,
                         const control::ControlOutcome& outcome, Values values, Asked asked) {
  OutcomeNotes::note(outcome, values, asked);
  std::vector<Value> all(values.begin(), values.end());
  all.emplace_back("label", std::string(label));
  all.emplace_back("explanation", std::string(control::kNoEnvelopeExplanation));
  if (const auto* refused = std::get_if<control::Refused>(&outcome)) {
    all.emplace_back("reason", std::string(control::refusal_text(refused->reason)));
  }
  return fill(wording.text_for(outcome, asked), all);
}

std::string unusable_line(std::string_view label, const sys::Error& error) {
  return fmt::format("{}: the transport port could not be used ({})", label, error.message());
}

}  // namespace vexload::control
