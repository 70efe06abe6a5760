/*
 * Carries out --set-media on every running board. For each board it reads the carriers first. For
 * a set request it then sends a profile built from the request's switches and the state just read.
 * query_media and send_configured each hand probed_exchange the frame code of the request they
 * make, plus a lambda that performs that one exchange. exchange_media chains the two, and
 * media_line picks the template from kMediaWording. set_media runs the whole chain per board
 * through run_on_boards.
 */
#include "control/set_media.hpp"

#include <array>
#include <variant>

#include "quillomer_core/envelope.hpp"

namespace vexload::control {

namespace {

namespace type = quillomer_core::envelope::frame_type;

// kNoConsumer is the only reason this command gives its own sentence. That sentence states that
// retrying or rebooting will not help.
constexpr std::array<Refusal, 1> kRefusals{{
    {control::RefusalReason::kNoConsumer,
     "{label}: this board's firmware carries no media gate — the profile was refused, not stored. Neither retrying nor rebooting helps; only firmware that honours the profile does. Measurements against this board cannot claim a single medium."},
}};

}  // namespace

// There is no cleared template because media_line only ever asks for Set or ReadBack. {running},
// {configured} and {note} are supplied by media_line only when the board returned a state.
const Wording kMediaWording{
    .no_board =
        "No running Orvel on the bus. --set-media talks to flashed boards; a board in its bootloader has no carriers to configure.",
    .applied =
        "{label}: media profile set — running {running}, configured {configured}. It survives resets; the board's own [MEDIA] line on if00 says the same.{note}",
    .refused = "{label}: the board refused the media profile — {reason}.",
    .no_reply =
        "{label}: the board did not answer about its carriers, so it is still on whatever media profile it had.",
    .probe_unanswered =
        "{label}: the board did not answer the capability probe, so its media profile was left alone. {explanation}",
    .unsupported =
        "{label}: this firmware speaks the envelope but has no media profile. Flash the current bundle first.",
    .refusals = kRefusals,
    .read_back = "{label}: running {running}, configured {configured}.{note}",
};

// Uses the media query code, so the board is only read and never changed.
std::expected<MediaOutcome, sys::Error> query_media(control::Port& port, const control::Timings& timings) {
  return probed_exchange<settings::media::MediaState>(
      port, type::kMediaQuery, timings, [&] { return control::query_media_profile(port, timings); });
}

std::expected<MediaOutcome, sys::Error> send_configured(control::Port& port,
                                                        const settings::media::MediaProfile& profile,
                                                        const control::Timings& timings) {
  // Uses the media profile code, unlike query_media, because this exchange stores a profile.
  return probed_exchange<settings::media::MediaState>(port, type::kMediaProfile, timings, [&] {
    return control::send_media_profile(port, profile, timings);
  });
}

std::string media_line(std::string_view label, const MediaOutcome& answer, bool after_sending) {
  // The same outcome is worded as a set or as a read-back, depending only on the caller's flag.
  const Asked asked = after_sending ? Asked::Set : Asked::ReadBack;
  const auto* state = std::get_if<settings::media::MediaState>(&answer);
  // A refusal, no reply, unanswered probe or unsupported firmware passes no values. Templates on
  // those paths can therefore only use what outcome_line fills itself.
  if (state == nullptr) return outcome_line(kMediaWording, label, outcome_of(answer), {}, asked);
  // Running and configured are described separately because they can differ. reboot_note is filled
  // from the same state.
  const std::array<Value, 3> values{{
      {"running", settings::media::describe(settings::media::running(*state))},
      {"configured", settings::media::describe(settings::media::configured(*state))},
      {"note", settings::media::reboot_note(*state)},
  }};
  // Applied is passed for both a set and a read-back. Asked is what chooses between the applied
  // and read_back templates.
  return outcome_line(kMediaWording, label, control::Applied{}, values, asked);
}

std::expected<MediaOutcome, sys::Error> exchange_media(control::Port& port,
                                                       const settings::media::MediaRequest& request,
                                                       const control::Timings& timings) {
  // The board is always read first, even for a set, because profile_to_send needs the board's
  // current state.
  auto board = query_media(port, timings);
  // Only a transport error leaves here as an error. A refusal or silence arrives as an outcome in
  // the variant.
  if (!board) return std::unexpected(std::move(board).error());
  const auto* state = std::get_if<settings::media::MediaState>(&*board);
  // If the read produced no state, that outcome is returned as it stands and nothing is sent.
  if (request.is_read_back() || state == nullptr) return *board;
  return send_configured(port, settings::media::profile_to_send(*request.switches, *state), timings);
}

std::expected<bool, sys::Error> set_media(const bundle::Catalogue& catalogue, const bus::usb::Sysfs& sysfs,
                                          ui::Ui& ui, const settings::media::MediaRequest& request,
                                          const CommandOptions& options) {
  return run_on_boards(catalogue, sysfs, ui, options, kMediaWording.no_board,
                       [&](const bus::ReachableBoard& board, control::Port& port,
                           ui::Ui& board_ui) -> std::expected<bool, sys::Error> {
                         auto answer = exchange_media(port, request, options.timings);
                         if (!answer) return std::unexpected(std::move(answer).error());
                         // The wording flag follows the request, not what happened. A set whose
                         // first read failed is therefore worded with the set templates.
                         board_ui.say(media_line(board.name, *answer, !request.is_read_back()));
                         // A board counts as successful only when its final answer is a state. A
                         // refused or unanswered board yields false without stopping the run.
                         return std::holds_alternative<settings::media::MediaState>(*answer);
                       });
}

}  // namespace vexload::control
