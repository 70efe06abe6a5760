/*
 * Carries request/reply exchanges over a board's control port. detail::exchange flushes stale
 * input once, then for each attempt builds the request, HDLC-frames it, writes it within the write
 * timeout and listens for one reply window, passing every deframed frame to the caller's sink
 * until the sink accepts one. transact wraps that sink around an answer rule, and each operation
 * here pairs a core encoder's frame with a rule and a schedule from Timings. require_capabilities
 * puts the capability probe in front of commands, so probed writes a command only once its code is
 * listed. Port I/O errors return at once; an absent answer becomes NoReply.
 */
#include "control/exchange.hpp"

#include <termios.h>

#include <algorithm>
#include <array>

#include "control/frame_names.hpp"
#include "quillomer_core/envelope.hpp"
#include "quillomer_core/framing/hdlc.hpp"
#include "quillomer_core/rnode.hpp"
#include "sys/trace.hpp"
#include "util/try.hpp"

namespace vexload::control {

namespace core = quillomer_core::envelope;
namespace type = quillomer_core::envelope::frame_type;
namespace hdlc = quillomer_core::framing::hdlc;

namespace {

// Turns an exchange's answer into the structured result.
template <typename Record>
Structured<Record> structured(const std::optional<Reply<Record>>& answer) {
  // An exchange whose last attempt went unanswered gives no answer, which becomes NoReply;
  // otherwise whichever alternative the rule produced is copied into the wider Structured variant.
  if (!answer) return NoReply{};
  return std::visit([](const auto& a) -> Structured<Record> { return a; }, *answer);
}

// Shared by the node-name, media, allow-list, identity and position-source operations: one fixed
// frame for every attempt, on the command schedule and write timeout taken from `timings`.
template <typename Record, typename Rule>
std::expected<Structured<Record>, sys::Error> structured_exchange(Port& port,
                                                                  std::span<const std::uint8_t> frame,
                                                                  const Rule& rule, const Timings& timings) {
  VEXLOAD_TRY(const auto answer, transact(port, frame, timings.command, rule, timings.write_timeout));
  return structured<Record>(answer);
}

}  // namespace

std::expected<void, sys::Error> discard_tty_input(int descriptor) {
  // TCIFLUSH drops bytes received but not yet read; output already queued for the board is left
  // alone.
  if (::tcflush(descriptor, TCIFLUSH) != 0) return std::unexpected(sys::last_error("tcflush"));
  return {};
}

// ---- Exchanges ---------------------------------------------------------------

std::expected<bool, sys::Error> detail::exchange(Port& port, const Request& request, const Schedule& schedule,
                                                 std::chrono::milliseconds write_timeout,
                                                 const FrameSink& accept) {
  // Whatever the board sent before this request (late replies to an earlier
  // one, log text) must not be taken for its answer.
  VEXLOAD_TRY_VOID(port.discard_input());
  // Declared outside the attempt loop so the deframer's partial state carries over, and bytes of a
  // late reply to one attempt that arrive after the next write are still joined into a frame.
  hdlc::Deframer deframer;
  for (unsigned attempt = 0; attempt < schedule.attempts; ++attempt) {
    const Bytes payload = request();
    const Bytes wire = hdlc::frame(payload);
    if (sys::trace::on()) {
      sys::trace::say("frame sent, attempt {} of {}: {}: {}", attempt + 1, schedule.attempts,
                      frame_kind(payload), sys::trace::hex(payload));
    }
    // The write deadline is counted from now for each attempt, while the reply window is counted
    // from when the write finished, so a slow write does not shorten the listen. For example, with
    // a 3500 ms window and a write finishing at t=100 ms, reads continue until t=3600 ms.
    VEXLOAD_TRY_VOID(port.write_all(wire, Clock::now() + write_timeout));
    const auto written = Clock::now();
    const auto deadline = written + schedule.reply_window;
    // Each read waits only for what is left of the window, so the loop ends at the deadline
    // whether or not input keeps arriving.
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
      VEXLOAD_TRY(Received received, port.read_available(deadline - now));
      // End of file stops listening for this attempt before its window closes.
      if (std::holds_alternative<EndOfFile>(received)) {
        sys::trace::say("the port reached its end {} after the write", sys::trace::since(written));
        break;  // write again, if attempts remain
      }
      const auto* bytes = std::get_if<Bytes>(&received);
      // A read that gave Nothing in time loops to read again with the remaining window.
      if (bytes == nullptr) continue;
      for (const auto& result : deframer.process(*bytes)) {
        const auto* frame = std::get_if<hdlc::Frame>(&result);
        // Any result that is not a Frame is dropped, and the remaining results from the same read
        // still go to the sink.
        if (frame == nullptr) {
          sys::trace::say("frame received and dropped: longer than a frame may be");
          continue;
        }
        // Frames reach the sink in arrival order; the first one it accepts ends the whole
        // exchange, and later frames from the same read are never offered.
        const bool taken = accept(frame->bytes);
        if (sys::trace::on()) {
          sys::trace::say("frame received {} after the write, {}: {}: {}", sys::trace::since(written),
                          taken ? "the answer" : "not the answer", frame_kind(frame->bytes),
                          sys::trace::hex(frame->bytes));
        }
        if (taken) return true;
      }
    }
    sys::trace::say("no answer in the {} ms after attempt {} of {}", schedule.reply_window.count(),
                    attempt + 1, schedule.attempts);
  }
  // Every attempt used without an accepted frame. With attempts at 0, nothing is written and false
  // is returned right after the flush.
  return false;
}

std::expected<std::optional<CapabilityReport>, sys::Error> probe_capabilities(Port& port,
                                                                              const Timings& timings) {
  // Uses the probe schedule rather than the command schedule: by default 2 attempts of 700 ms
  // each, so a board that never answers costs about 1.4 s plus write time.
  return transact(port, core::encode_capability_query(), timings.probe, CapabilityRule{},
                  timings.write_timeout);
}

bool lists(const CapabilityReport& report, std::uint8_t code) {
  // A linear search, so duplicate codes in the report make no difference.
  return std::ranges::find(report.codes, code) != report.codes.end();
}

std::expected<std::optional<Unavailable>, sys::Error> require_capabilities(
    Port& port, std::span<const std::uint8_t> codes, const Timings& timings) {
  VEXLOAD_TRY(const auto report, probe_capabilities(port, timings));
  // No report at all is kept distinct from a report that lacks a code.
  if (!report) return Unavailable{ProbeUnanswered{}};
  // With an empty `codes`, all_of is true, so any answered probe passes.
  const bool all_listed = std::ranges::all_of(codes, [&](std::uint8_t code) { return lists(*report, code); });
  if (!all_listed) return Unavailable{Unsupported{}};
  return std::nullopt;
}

std::expected<ControlOutcome, sys::Error> send_command(Port& port, std::uint8_t code,
                                                       std::span<const std::uint8_t> frame,
                                                       const Timings& timings) {
  // The span is captured as a view rather than copied; its bytes must stay alive until this call
  // returns, and each attempt copies them into a fresh Bytes.
  return send_command(port, code, Request([frame] { return Bytes(frame.begin(), frame.end()); }), timings);
}

std::expected<ControlOutcome, sys::Error> send_command(Port& port, std::uint8_t code, const Request& build,
                                                       const Timings& timings) {
  VEXLOAD_TRY(const auto answer,
              transact(port, build, timings.command, CommandRule{code}, timings.write_timeout));
  // After every command attempt went unanswered; otherwise the rule's alternative is widened to
  // ControlOutcome.
  if (!answer) return NoReply{};
  return std::visit([](const auto& a) -> ControlOutcome { return a; }, *answer);
}

std::expected<ControlOutcome, sys::Error> probed(Port& port, std::uint8_t code, const Request& build,
                                                 const Timings& timings) {
  const std::array<std::uint8_t, 1> wanted{code};
  VEXLOAD_TRY(const auto missing, require_capabilities(port, wanted, timings));
  // When a code is missing, ProbeUnanswered or Unsupported is returned as the outcome, and `build`
  // is never called.
  if (missing) return std::visit([](const auto& m) -> ControlOutcome { return m; }, *missing);
  return send_command(port, code, build, timings);
}

std::expected<Structured<NodeNameState>, sys::Error> send_node_name(Port& port,
                                                                    const std::optional<NodeName>& name,
                                                                    const Timings& timings) {
  return structured_exchange<NodeNameState>(port, core::encode_node_name(name),
                                            NodeNameRule{type::kNodeName, name}, timings);
}

std::expected<Structured<NodeNameState>, sys::Error> query_node_name(Port& port, const Timings& timings) {
  return structured_exchange<NodeNameState>(port, core::encode_node_name_query(),
                                            NodeNameRule{type::kNodeNameQuery, std::nullopt}, timings);
}

std::expected<Structured<MediaState>, sys::Error> send_media_profile(Port& port, const MediaProfile& profile,
                                                                     const Timings& timings) {
  return structured_exchange<MediaState>(port, core::encode_media_profile(profile),
                                         MediaRule{type::kMediaProfile, profile}, timings);
}

std::expected<Structured<MediaState>, sys::Error> query_media_profile(Port& port, const Timings& timings) {
  return structured_exchange<MediaState>(port, core::encode_media_query(),
                                         MediaRule{type::kMediaQuery, std::nullopt}, timings);
}

std::expected<Structured<MgmtAllowState>, sys::Error> send_mgmt_allow(Port& port,
                                                                      std::span<const Hash16> identities,
                                                                      const Timings& timings) {
  return structured_exchange<MgmtAllowState>(port, core::encode_mgmt_allow(identities),
                                             MgmtAllowRule{type::kMgmtAllow}, timings);
}

std::expected<Structured<MgmtAllowState>, sys::Error> query_mgmt_allow(Port& port, const Timings& timings) {
  return structured_exchange<MgmtAllowState>(port, core::encode_mgmt_allow_query(),
                                             MgmtAllowRule{type::kMgmtAllowQuery}, timings);
}

std::expected<Structured<IdentityReport>, sys::Error> query_identity(Port& port, const Timings& timings) {
  return structured_exchange<IdentityReport>(port, core::encode_identity_query(), IdentityRule{}, timings);
}

std::expected<Structured<PositionSources>, sys::Error> query_position_sources(Port& port,
                                                                              const Timings& timings) {
  return structured_exchange<PositionSources>(port, core::encode_position_source_query(),
                                              PositionSourceRule{}, timings);
}

std::expected<RadioQueryResult, sys::Error> query_radio_config(Port& port, const Timings& timings) {
  // The radio query flattens its answers into RadioQueryResult instead of Structured, with NoReply
  // when no attempt was answered.
  VEXLOAD_TRY(const auto answer, transact(port, core::encode_radio_query(), timings.command, RadioQueryRule{},
                                          timings.write_timeout));
  if (!answer) return NoReply{};
  return std::visit([](const auto& a) -> RadioQueryResult { return a; }, *answer);
}

std::expected<bool, sys::Error> send_older_radio_frame(Port& port, const RadioConfig& config,
                                                       const Timings& timings) {
  // The older frame comes from the rnode builder, not from the envelope encoders, and no
  // capability probe is sent first.
  const auto frame = quillomer_core::rnode::build_radio_config_frame(config);
  VEXLOAD_TRY(const auto answer,
              transact(port, frame, timings.command, OlderAckRule{}, timings.write_timeout));
  // Only whether OlderAckRule accepted a reply counts, and the acknowledgement's content is
  // discarded; false means every attempt went unanswered.
  return answer.has_value();
}

}  // namespace vexload::control
