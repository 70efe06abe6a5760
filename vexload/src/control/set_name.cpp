#include "control/set_name.hpp"

#include <variant>

#include "util/overloaded.hpp"
#include "quillomer_core/envelope.hpp"

namespace vexload::flow {

namespace type = quillomer_core::envelope::frame_type;

std::expected<NameOutcome, sys::Error> send_name(envelope::Port& port,
                                                 const std::optional<name::NodeName>& name,
                                                 const envelope::Timings& timings) {
  return probed_exchange<name::NodeNameState>(port, type::kNodeName, timings,
                                              [&] { return envelope::send_node_name(port, name, timings); });
}

std::expected<NameOutcome, sys::Error> query_name(envelope::Port& port, const envelope::Timings& timings) {
  return probed_exchange<name::NodeNameState>(port, type::kNodeNameQuery, timings,
                                              [&] { return envelope::query_node_name(port, timings); });
}

std::expected<IdentityOutcome, sys::Error> query_identity_hashes(envelope::Port& port,
                                                                 const envelope::Timings& timings) {
  return probed_exchange<name::IdentityReport>(port, type::kIdentityQuery, timings,
                                               [&] { return envelope::query_identity(port, timings); });
}

std::string name_line(std::string_view label, const name::NameAction& action, const NameOutcome& outcome) {
  return std::visit(
      Overloaded{
          [&](const name::NodeNameState& state) { return name::name_report_line(label, action, state); },
          [&](const envelope::Refused& refused) {
            return name::name_refused_line(label, refused.reason, envelope::refusal_text(refused.reason));
          },
          [&](const envelope::NoReply&) { return name::name_no_reply_line(label); },
          [&](const envelope::ProbeUnanswered&) {
            return name::name_probe_unanswered_line(label, envelope::NO_ENVELOPE_EXPLANATION);
          },
          [&](const envelope::Unsupported&) { return name::name_unsupported_line(label); },
      },
      outcome);
}

std::string identity_line(std::string_view label, const std::expected<IdentityOutcome, sys::Error>& outcome) {
  if (!outcome) return name::identity_unanswered_line(label);
  return std::visit(
      Overloaded{
          [&](const name::IdentityReport& report) { return name::identity_report_line(label, report); },
          [&](const envelope::Refused& refused) {
            return name::identity_refused_line(label, refused.reason);
          },
          [&](const envelope::Unsupported&) { return name::identity_unsupported_line(label); },
          [&](const auto&) { return name::identity_unanswered_line(label); },
      },
      *outcome);
}

std::expected<bool, Error> set_name(const Catalogue& catalogue, const usb::Sysfs& sysfs, ui::Ui& ui,
                                    const name::NameAction& action, const CommandOptions& options) {
  const auto name_step = [&](envelope::Port& port) -> std::expected<NameOutcome, sys::Error> {
    return std::visit(
        Overloaded{
            [&](const name::NameAction::Set& set) { return send_name(port, set.name, options.timings); },
            [&](const name::NameAction::Clear&) { return send_name(port, std::nullopt, options.timings); },
            [&](const name::NameAction::ReadBack&) { return query_name(port, options.timings); },
        },
        action.kind);
  };
  return run_on_boards(
      catalogue, sysfs, ui, options, name::kNoRunningBoard,
      [&](const ReachableBoard& board, envelope::Port& port) -> std::expected<bool, sys::Error> {
        auto outcome = name_step(port);
        if (!outcome) return std::unexpected(std::move(outcome).error());
        ui.say(name_line(board.name, action, *outcome));
        // Who the board is, whatever became of its name.
        ui.say(identity_line(board.name, query_identity_hashes(port, options.timings)));
        return std::holds_alternative<name::NodeNameState>(*outcome);
      });
}

}  // namespace vexload::flow
