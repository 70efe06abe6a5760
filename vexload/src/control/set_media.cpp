#include "control/set_media.hpp"
#include "util/overloaded.hpp"

#include <variant>

namespace vexload::flow {

std::string media_line(std::string_view label, const media::Answer& answer, bool after_sending) {
  return std::visit(Overloaded{
                        [&](const media::MediaState& state) {
                          return after_sending ? media::set_line(label, state)
                                               : media::read_back_line(label, state);
                        },
                        [&](const envelope::Refused& r) {
                          return media::refused_line(label, r.reason, envelope::refusal_text(r.reason));
                        },
                        [&](const envelope::NoReply&) { return media::no_reply_line(label); },
                        [&](const envelope::ProbeUnanswered&) {
                          return media::probe_unanswered_line(label, envelope::NO_ENVELOPE_EXPLANATION);
                        },
                        [&](const envelope::Unsupported&) { return media::unsupported_line(label); },
                    },
                    answer);
}

std::expected<media::Answer, sys::Error> exchange_media(envelope::Port& port,
                                                        const media::MediaRequest& request,
                                                        const envelope::Timings& timings) {
  auto board = media::query(port, timings);
  if (!board) return std::unexpected(std::move(board).error());
  const auto* state = std::get_if<media::MediaState>(&*board);
  if (request.is_read_back() || state == nullptr) return *board;
  return media::send_configured(port, media::profile_to_send(*request.switches, *state), timings);
}

std::expected<bool, Error> set_media(const Catalogue& catalogue, const usb::Sysfs& sysfs, ui::Ui& ui,
                                     const media::MediaRequest& request, const CommandOptions& options) {
  return run_on_boards(
      catalogue, sysfs, ui, options, media::kNoRunningBoard,
      [&](const ReachableBoard& board, envelope::Port& port) -> std::expected<bool, sys::Error> {
        auto answer = exchange_media(port, request, options.timings);
        if (!answer) return std::unexpected(std::move(answer).error());
        ui.say(media_line(board.name, *answer, !request.is_read_back()));
        return std::holds_alternative<media::MediaState>(*answer);
      });
}

}  // namespace vexload::flow
