#include "control/set_position.hpp"
#include "util/overloaded.hpp"

#include <variant>

namespace vexload::flow {

std::string fixed_position_line(std::string_view label, const position::PositionRequest& request,
                                const envelope::ControlOutcome& outcome) {
  return std::visit(Overloaded{
                        [&](const envelope::Applied&) { return position::applied_line(label, request); },
                        [&](const envelope::Refused& r) {
                          return position::refused_line(label, r.reason, envelope::refusal_text(r.reason));
                        },
                        [&](const envelope::NoReply&) { return position::no_reply_line(label); },
                        [&](const envelope::ProbeUnanswered&) {
                          return position::probe_unanswered_line(label, envelope::NO_ENVELOPE_EXPLANATION);
                        },
                        [&](const envelope::Unsupported&) { return position::unsupported_line(label); },
                    },
                    outcome);
}

std::expected<bool, Error> set_fixed_position(const Catalogue& catalogue, const usb::Sysfs& sysfs, ui::Ui& ui,
                                              const position::PositionRequest& request,
                                              const CommandOptions& options) {
  return run_on_boards(
      catalogue, sysfs, ui, options, position::kNoRunningBoard,
      [&](const ReachableBoard& board, envelope::Port& port) -> std::expected<bool, sys::Error> {
        auto outcome = position::send_configured(port, request.position, options.timings);
        if (!outcome) return std::unexpected(std::move(outcome).error());
        ui.say(fixed_position_line(board.name, request, *outcome));
        return std::holds_alternative<envelope::Applied>(*outcome);
      });
}

}  // namespace vexload::flow
