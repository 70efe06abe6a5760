/*
 * Feeds hand-built envelope frames to the reply-matching rules and checks what each rule makes of
 * them. A rule is a callable that takes raw frame bytes and returns an empty optional when the
 * frame is not its answer. Otherwise it returns the decoded record or acknowledgement, or, for
 * most rules, Refused with the reason the board gave for refusing that rule's own request. Each
 * table pairs frames a rule accepts with near misses that differ in one thing: the frame type, the
 * payload length, a count, or the request code a refusal names.
 */
#include "control/answer_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "quillomer_core/envelope.hpp"
#include "quillomer_core/envelope_records.hpp"
#include "reply_frames.hpp"
#include "sys/serial_port.hpp"

namespace vexload::control {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using quillomer_core::Hash16;
using sys::Bytes;

TEST(CommandRule, TakesOnlyExactRepliesToItsCode) {
  // A rule for the transmit-spacing command. An ack or refusal counts only when its first payload
  // byte names that command, which the 0x06 cases are built to do.
  const CommandRule rule{type::kTxSpacing};
  struct Case {
    const char* name;
    Bytes frame;
    std::optional<CommandAnswer> answer;
  } cases[] = {
      {"ack", env(type::kAck, {0x06}), Applied{}},
      {"refusal", env(type::kRefusal, {0x06, 0x03}), Refused{3}},
      {"ack for another code", env(type::kAck, {0x03}), std::nullopt},
      {"ack with two bytes", env(type::kAck, {0x06, 0x00}), std::nullopt},
      {"refusal for another code", env(type::kRefusal, {0x03, 0x03}), std::nullopt},
      {"refusal with three bytes", env(type::kRefusal, {0x06, 0x03, 0x00}), std::nullopt},
      {"another report", env(type::kMediaReport, {0x06, 0x06}), std::nullopt},
      {"length field disagrees", {0xA4, 0xA5, 0x81, 0x00, 0x02, 0x06}, std::nullopt},
      {"bad magic", {0xA5, 0xA4, 0x81, 0x00, 0x01, 0x06}, std::nullopt},
  };
  // Besides the code, the shape must be exact: an ack has one byte, and a refusal has two (code,
  // then reason). The last two rows are raw bytes: one with a length field claiming more payload
  // than follows, one with its first two bytes swapped. Both give no answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule(c.frame), c.answer);
  }
}

TEST(MediaRule, ReportMustShowTheProfileSent) {
  // The profile that was sent asks for LoRa only. A report counts when its configured carriers
  // equal that profile.
  const MediaProfile lora_only{.lora = true, .ble = false};
  // This is what the report bytes 0x03, 0x01 decode to: the running byte 0x03 sets both carriers,
  // and the configured byte 0x01 sets LoRa alone.
  const MediaState both_running_lora_configured{
      .running_lora = true, .running_ble = true, .configured_lora = true, .configured_ble = false};
  struct Case {
    const char* name;
    std::optional<MediaProfile> expected;
    Bytes frame;
    std::optional<Reply<MediaState>> answer;
  } cases[] = {
      {"configured as sent", lora_only, env(type::kMediaReport, {0x03, 0x01}), both_running_lora_configured},
      {"still the old profile", lora_only, env(type::kMediaReport, {0x03, 0x03}), std::nullopt},
      {"query takes any report", std::nullopt, env(type::kMediaReport, {0x03, 0x01}),
       both_running_lora_configured},
      {"carrier byte above 3", std::nullopt, env(type::kMediaReport, {0x04, 0x01}), std::nullopt},
      {"three bytes", std::nullopt, env(type::kMediaReport, {0x01, 0x01, 0x00}), std::nullopt},
      {"refusal", lora_only, env(type::kRefusal, {0x09, 0x05}), Refused{5}},
      {"acknowledgement", lora_only, env(type::kAck, {0x09}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A nullopt expectation stands for a plain query, which takes any well-formed report. A set
    // expectation rejects a report that still shows the old profile. A refusal built to name this
    // request maps to Refused, while a bare ack is no answer.
    EXPECT_EQ((MediaRule{type::kMediaProfile, c.expected}(c.frame)), c.answer);
  }
}

TEST(NodeNameRule, ReportMustShowTheNameSent) {
  // The name a report must show, exactly to the byte: "Basecamp " with a trailing blank counts as
  // another name.
  const auto basecamp = *NodeName::parse("Basecamp");
  struct Case {
    const char* name;
    std::optional<NodeName> expected;
    Bytes frame;
    std::optional<Reply<NodeNameState>> answer;
  } cases[] = {
      {"new name", basecamp, env(type::kNodeNameReport, name_report(0x03, "Basecamp", "OV-1a2b3c4d")),
       name_state(true, true, "Basecamp", "OV-1a2b3c4d")},
      {"old name", basecamp, env(type::kNodeNameReport, name_report(0x00, "Orvel-1a2b3c4d", "OV-1a2b3c4d")),
       std::nullopt},
      {"trailing blank is another name", basecamp,
       env(type::kNodeNameReport, name_report(0x01, "Basecamp ", "")), std::nullopt},
      {"clear takes any report", std::nullopt,
       env(type::kNodeNameReport, name_report(0x00, "Orvel-1a2b3c4d", "OV-1a2b3c4d")),
       name_state(false, false, "Orvel-1a2b3c4d", "OV-1a2b3c4d")},
      {"refusal", basecamp, env(type::kRefusal, {0x0C, 0x03}), Refused{3}},
      {"refusal of the query", basecamp, env(type::kRefusal, {0x0D, 0x03}), std::nullopt},
      {"acknowledgement", basecamp, env(type::kAck, {0x0C}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal counts only when it names the set-name request, not the name query, although both
    // are answered by the same report. A nullopt expectation (a clear) takes any report.
    EXPECT_EQ((NodeNameRule{type::kNodeName, c.expected}(c.frame)), c.answer);
  }
}

// One line for a report rule's answer to a frame: "none", "refused N", or
// whether the record it decoded is `record`.
template <typename Record>
std::string seen(const std::optional<Reply<Record>>& answer, const Record& record) {
  if (!answer) return "none";
  if (const auto* refused = std::get_if<Refused>(&*answer)) return fmt::format("refused {}", refused->reason);
  // A report that decodes to a different record is told apart from no answer at all.
  return std::get<Record>(*answer) == record ? "record" : "other record";
}

TEST(ReportRules, TakeTheirReportOrARefusalOfTheirOwnRequest) {
  // Two distinct fill values, so fields decoded in the wrong order would show up as "other
  // record".
  Hash16 h1;
  h1.fill(0x11);
  Hash16 h2;
  h2.fill(0x22);
  // Flags 0x02: no probe identity, an LXMF one.
  Bytes identity{0x02};
  // The flag byte is followed by three hashes. The middle one is zero-filled, and the record
  // expects it as nullopt.
  for (const auto& h : {h1, Hash16{}, h2}) identity.insert(identity.end(), h.begin(), h.end());
  const IdentityReport identity_record{h1, std::nullopt, h2};
  // Flags 0x01 (from flash), one identity.
  Bytes allow{0x01, 0x01};
  allow.insert(allow.end(), h1.begin(), h1.end());
  // The same layout, but with a count of two and only one hash after it. The rule must reject this
  // mismatch.
  Bytes allow_miscounted{0x01, 0x02};
  allow_miscounted.insert(allow_miscounted.end(), h1.begin(), h1.end());
  // One allowed hash, with the first flag true and the second flag false, matching the flag byte
  // 0x01 above.
  const MgmtAllowState allow_record{{h1}, true, false};

  using See = std::function<std::string(const Bytes&)>;
  // Each rule is wrapped into the same string-returning form, so one table can mix rules with
  // different record types.
  const See identity_rule = [&](const Bytes& f) { return seen(IdentityRule{}(f), identity_record); };
  const See sources_rule = [](const Bytes& f) {
    return seen(PositionSourceRule{}(f), PositionSources{false, true});
  };
  const See allow_rule = [&](const Bytes& f) {
    // The allow-list rule is built with the set-request code, so only refusals naming that request
    // count.
    return seen(MgmtAllowRule{type::kMgmtAllow}(f), allow_record);
  };
  struct Case {
    const char* name;
    See rule;
    Bytes frame;
    std::string_view result;
  } cases[] = {
      {"identity report", identity_rule, env(type::kIdentityReport, identity), "record"},
      {"identity report a byte short", identity_rule,
       env(type::kIdentityReport, Bytes(identity.begin(), identity.end() - 1)), "none"},
      {"identity query refused", identity_rule, env(type::kRefusal, {0x0E, 0x05}), "refused 5"},
      {"refusal of the position query", identity_rule, env(type::kRefusal, {0x0B, 0x05}), "none"},
      {"identity query acknowledged", identity_rule, env(type::kAck, {0x0E}), "none"},
      {"position sources", sources_rule, env(type::kPositionSourceReport, {0x02}), "record"},
      {"position sources in two bytes", sources_rule, env(type::kPositionSourceReport, {0x02, 0x00}), "none"},
      {"position query refused", sources_rule, env(type::kRefusal, {0x0B, 0x01}), "refused 1"},
      {"refusal of the identity query", sources_rule, env(type::kRefusal, {0x0E, 0x01}), "none"},
      {"allow-list state", allow_rule, env(type::kMgmtAllowState, allow), "record"},
      {"allow-list count disagrees", allow_rule, env(type::kMgmtAllowState, allow_miscounted), "none"},
      {"allow-list refused", allow_rule, env(type::kRefusal, {0x13, 0x03}), "refused 3"},
      {"refusal of the allow-list query", allow_rule, env(type::kRefusal, {0x14, 0x03}), "none"},
      {"an identity report instead", allow_rule, env(type::kIdentityReport, identity), "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusals are matched on their first byte: the identity rule takes 0x0E, the position rule
    // 0x0B, the allow-list rule 0x13. A neighbouring rule's code gives "none", as does a
    // well-typed report that is a byte short or a byte long.
    EXPECT_EQ(c.rule(c.frame), c.result);
  }
}

// Refusals of the radio query (first byte 0x07) with reason 4 or 8 become NotRunning carrying that
// reason. Any other reason, 0 included, stays a plain Refused.
TEST(RadioQueryRule, BusyAndCarrierDownMeanNotRunning) {
  struct Case {
    std::uint8_t reason;
    RadioQueryAnswer answer;
  } cases[] = {
      {4, NotRunning{4}},
      {8, NotRunning{8}},
      {1, Refused{1}},
      {0, Refused{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(RadioQueryRule{}(env(type::kRefusal, {0x07, c.reason})), c.answer);
  }
  // The same reason 8 in a refusal of another request (0x01) is not this rule's answer.
  EXPECT_EQ(RadioQueryRule{}(env(type::kRefusal, {0x01, 8})), std::nullopt);
  EXPECT_EQ(RadioQueryRule{}(env(type::kRadioReport, Bytes(12, 0))), std::nullopt);
}

TEST(SmallRules, CapabilityAndOlderAcknowledgement) {
  // A capability report needs at least its first byte. The bytes after it become the listed codes,
  // possibly none.
  EXPECT_EQ(CapabilityRule{}(env(type::kCapabilityReport, {})), std::nullopt);
  EXPECT_EQ(CapabilityRule{}(env(type::kCapabilityReport, {0x01})), (CapabilityReport{0x01, {}}));
  EXPECT_EQ(CapabilityRule{}(env(type::kCapabilityReport, {0x01, 0x06, 0x03})),
            (CapabilityReport{0x01, {0x06, 0x03}}));
  EXPECT_EQ(CapabilityRule{}(env(type::kAck, {0x04})), std::nullopt);

  // The older acknowledgement is a bare three-byte frame, not an envelope. One trailing byte more,
  // or an envelope ack, is not taken.
  EXPECT_EQ(OlderAckRule{}(Bytes{0xA4, 0xA4, 0x01}), Acknowledged{});
  EXPECT_EQ(OlderAckRule{}(Bytes{0xA4, 0xA4, 0x01, 0x00}), std::nullopt);
  EXPECT_EQ(OlderAckRule{}(env(type::kAck, {0x01})), std::nullopt);
}

}  // namespace
}  // namespace vexload::control
