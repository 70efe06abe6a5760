#pragma once

// How a board's answer to a request is classified: the outcome classes a
// command, a query or a probe ends in (applied, refused, silence, no
// capability report, not listed, radio not running), and one answer rule per
// kind of request that tells which deframed frame answers it and what it says.
//
// Frame layouts live in the core library (quillomer_core/envelope.hpp); the
// exchanges that write requests and feed the rules replies live in
// control/exchange.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "quillomer_core/envelope.hpp"
#include "quillomer_core/envelope_records.hpp"
#include "quillomer_core/node_name.hpp"

namespace vexload::control {

using quillomer_core::CapabilityReport;
using quillomer_core::IdentityReport;
using quillomer_core::MediaProfile;
using quillomer_core::MediaState;
using quillomer_core::MgmtAllowState;
using quillomer_core::NodeName;
using quillomer_core::NodeNameState;
using quillomer_core::PositionSources;
using quillomer_core::RadioConfig;

// The byte a refusal carries: one of these names, or a byte this host does not
// name.
using quillomer_core::envelope::RefusalReason;

// ---- Outcomes ----------------------------------------------------------------

struct Applied {  // acknowledged (0x81 with the command's code)
  friend bool operator==(const Applied&, const Applied&) = default;
};
struct Refused {  // refused (0x82 with the command's code)
  std::uint8_t reason = 0;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct NoReply {  // listed by the board, but nothing matching came back
  friend bool operator==(const NoReply&, const NoReply&) = default;
};
struct ProbeUnanswered {  // no capability report
  friend bool operator==(const ProbeUnanswered&, const ProbeUnanswered&) = default;
};
struct Unsupported {  // the capability report does not list the code
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
// A radio query refused because the radio is not running (busy or carrier off).
struct NotRunning {
  std::uint8_t reason = 0;
  friend bool operator==(const NotRunning&, const NotRunning&) = default;
};
// The older radio frame was acknowledged.
struct Acknowledged {
  friend bool operator==(const Acknowledged&, const Acknowledged&) = default;
};

// The class of a command's result.
using ControlOutcome = std::variant<Applied, Refused, NoReply, ProbeUnanswered, Unsupported>;
// A structured exchange gives its record instead of Applied. The exchanges
// themselves give the record, Refused or NoReply; callers that probe first add
// the other two.
template <typename Record>
using Structured = std::variant<Record, Refused, NoReply, ProbeUnanswered, Unsupported>;
using RadioQueryResult = std::variant<RadioConfig, NotRunning, Refused, NoReply>;
// Why a probe rules an exchange out.
using Unavailable = std::variant<ProbeUnanswered, Unsupported>;

// ---- Answer rules ------------------------------------------------------------
// Each takes one deframed frame and returns its answer, or nothing when the
// frame does not answer the request (another code, another report, a wrong
// length, a report that does not match what was sent).

using CommandAnswer = std::variant<Applied, Refused>;
template <typename Record>
using Reply = std::variant<Record, Refused>;
using RadioQueryAnswer = std::variant<RadioConfig, NotRunning, Refused>;

// 0x81 [code] or 0x82 [code, reason].
struct CommandRule {
  std::uint8_t code = 0;
  [[nodiscard]] std::optional<CommandAnswer> operator()(std::span<const std::uint8_t> frame) const;
};
// 0x82 [code, reason], or a media report; with an expectation, only a report
// whose configured carriers equal it.
struct MediaRule {
  std::uint8_t code = 0;
  std::optional<MediaProfile> expected;
  [[nodiscard]] std::optional<Reply<MediaState>> operator()(std::span<const std::uint8_t> frame) const;
};
// 0x82 [code, reason], or a node name report; with an expectation, only one
// whose mesh name equals it.
struct NodeNameRule {
  std::uint8_t code = 0;
  std::optional<NodeName> expected;
  [[nodiscard]] std::optional<Reply<NodeNameState>> operator()(std::span<const std::uint8_t> frame) const;
};
// 0x82 [code, reason], or an allow-list state.
struct MgmtAllowRule {
  std::uint8_t code = 0;
  [[nodiscard]] std::optional<Reply<MgmtAllowState>> operator()(std::span<const std::uint8_t> frame) const;
};
// 0x82 [0x0E, reason], or an identity report.
struct IdentityRule {
  [[nodiscard]] std::optional<Reply<IdentityReport>> operator()(std::span<const std::uint8_t> frame) const;
};
// 0x82 [0x0B, reason], or a one-byte position-source report.
struct PositionSourceRule {
  [[nodiscard]] std::optional<Reply<PositionSources>> operator()(std::span<const std::uint8_t> frame) const;
};
// 0x82 [0x07, reason] (NotRunning for 4 and 8), or a radio report.
struct RadioQueryRule {
  [[nodiscard]] std::optional<RadioQueryAnswer> operator()(std::span<const std::uint8_t> frame) const;
};
// Exactly the frame A4 A4 01, without envelope decoding.
struct OlderAckRule {
  [[nodiscard]] std::optional<Acknowledged> operator()(std::span<const std::uint8_t> frame) const;
};
// A capability report with at least its lead byte.
struct CapabilityRule {
  [[nodiscard]] std::optional<CapabilityReport> operator()(std::span<const std::uint8_t> frame) const;
};

}  // namespace vexload::control
