/*
 * Tests the node-name settings: parsing a --set-name value, settling --set-name and --clear-name
 * into set, clear or read-back, describing identity hashes, explaining why Bluetooth shows another
 * name, and choosing which control wording template each name or identity outcome fills. Names a
 * board reports are built from raw bytes with NodeName::decode, while typed names go through parse
 * or parse_name. The line tests reuse reboot_note output so the expected lines track the notes.
 */
#include "settings/name.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/set_name.hpp"
#include "testing/lines.hpp"

namespace vexload::settings::name {
namespace {

using ::testing::ElementsAre;

// Treats the text as the bytes a board would report; a decode failure flags the test and falls
// back to a default NodeName so the case still runs.
NodeName board_name(std::string_view text) {
  auto decoded = NodeName::decode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded.value_or(NodeName{});
}

// Arguments are whether the name is custom, whether Bluetooth still advertises an older name, then
// the mesh and BLE names.
NodeNameState state(bool custom, bool ble_stale, std::string_view mesh, std::string_view ble) {
  return {custom, ble_stale, board_name(mesh), board_name(ble)};
}

// Dereferences parse with no check, so only valid names may be passed.
NameAction set_action(std::string_view text) { return {NameAction::Set{*NodeName::parse(text)}}; }

// The quoted value escapes tab, quote and backslash, and the length limit counts UTF-8 bytes, so
// 33 'x' is one over 32.
TEST(ParseName, ErrorNamesTheOptionAndTheQuotedValue) {
  struct Case {
    std::string value;
    std::string message;
  } cases[] = {
      {" Bob",
       "--set-name \" Bob\": a node name may not begin or end with whitespace: it is invisible, and the name "
       "would read back differently from the one that was typed"},
      {"a\tb",
       "--set-name \"a\\tb\": a node name may not contain control characters; they corrupt the board's "
       "own log lines and are invisible in the name itself"},
      {R"(say "hi"\ )",
       R"(--set-name "say \"hi\"\\ ": a node name may not begin or end with whitespace: it is invisible, )"
       "and the name would read back differently from the one that was typed"},
      {std::string(33, 'x'),
       "--set-name \"" + std::string(33, 'x') +
           "\": a node name may be at most 32 bytes of UTF-8 and this one is 33; the name travels in every "
           "announce, so the bound is airtime and not storage (note that a non-ASCII character costs 2 to 4 "
           "bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = parse_name(c.value);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
  const auto ok = parse_name("Orvel bench 4");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->as_str(), "Orvel bench 4");
}

// --set-name wins when both options are given, a blank set value reads back, and neither option
// yields no action (nullopt) rather than an error.
TEST(SettleAction, ChoosesSetClearOrReadBack) {
  struct Case {
    std::optional<std::string> set_name;
    bool clear_name;
    std::optional<NameAction> want;
  } cases[] = {
      {std::nullopt, false, std::nullopt},
      {std::nullopt, true, NameAction{NameAction::Clear{}}},
      {"", false, NameAction{NameAction::ReadBack{}}},
      {"   ", false, NameAction{NameAction::ReadBack{}}},
      {" \t\xc2\xa0", false, NameAction{NameAction::ReadBack{}}},
      {"Bench 4", false, set_action("Bench 4")},
      {"Bench 4", true, set_action("Bench 4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.set_name) + (c.clear_name ? " --clear-name" : ""));
    const auto got = settle_action(c.set_name, c.clear_name);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Only the blank check trims; a non-blank value reaches parse_name as typed, so its leading space
// is an EdgeWhitespace error.
TEST(SettleAction, ValueIsParsedUntrimmed) {
  const auto got = settle_action(std::string(" Bench 4"), false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().cause(), NodeNameError{NodeNameError::EdgeWhitespace{}});
}

// Absent probe or lxmf hashes print as none; identity_line prefixes the label and a colon and ends
// with a period.
TEST(DescribeIdentity, HexOrNone) {
  IdentityReport report;
  // i * 0x11 gives bytes 00, 11, up to ff at i = 15.
  for (std::size_t i = 0; i < 16; ++i) report.identity[i] = static_cast<std::uint8_t>(i * 0x11);
  EXPECT_EQ(describe_identity(report), "identity=00112233445566778899aabbccddeeff probe=none lxmf=none");
  report.probe = quillomer_core::Hash16{};
  report.probe->back() = 0x0a;
  report.lxmf = quillomer_core::Hash16{};
  report.lxmf->front() = 0xf0;
  EXPECT_EQ(describe_identity(report),
            "identity=00112233445566778899aabbccddeeff probe=0000000000000000000000000000000a "
            "lxmf=f0000000000000000000000000000000");
  EXPECT_EQ(control::identity_line("3-2.4", control::IdentityOutcome{report}),
            "3-2.4: identity=00112233445566778899aabbccddeeff probe=0000000000000000000000000000000a "
            "lxmf=f0000000000000000000000000000000.");
}

// The BLE form is the mesh name cut to 11 bytes on a character boundary with a trailing blank
// dropped; e.g. ab plus three four-byte characters is 14 bytes and keeps ab plus two, 10 bytes. A
// stale Bluetooth name gets the reset note naming what will show, a custom name cut short gets the
// shortening note, and derived or short names need none.
TEST(RebootNote, ExplainsWhyBluetoothShowsAnotherName) {
  struct Case {
    const char* what;
    NodeNameState state;
    std::string note;
  } cases[] = {
      {"long name, Bluetooth already rebuilt", state(true, false, "Greenhouse relay 7", "Greenhouse"),
       " Bluetooth shows Greenhouse rather than Greenhouse relay 7: a BLE device name may be at most 11 "
       "bytes, "
       "so the name is shortened there and left whole on the mesh."},
      {"set, Bluetooth still on the boot name", state(true, true, "Greenhouse relay 7", "OV-1a2b3c4d"),
       // The 11-byte cut ends in a blank, which is dropped.
       " Bluetooth still advertises OV-1a2b3c4d: the advertisement is built once at boot and cannot be "
       "rebuilt "
       "while the radio is up. Reset the board and it will show Greenhouse \xe2\x80\x94 the mesh name is "
       "already "
       "in force."},
      {"cut on a character boundary",
       state(true, true, "ab\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "x"),
       " Bluetooth still advertises x: the advertisement is built once at boot and cannot be rebuilt while "
       "the "
       "radio is up. Reset the board and it will show ab\xf0\x9f\x98\x80\xf0\x9f\x98\x80 \xe2\x80\x94 the "
       "mesh "
       "name is already in force."},
      {"cleared, Bluetooth still on the old name", state(false, true, "Orvel-1a2b3c4d", "Greenhouse"),
       " Bluetooth still advertises Greenhouse: the advertisement is built once at boot and cannot be "
       "rebuilt "
       "while the radio is up. Reset the board and it will show its derived name \xe2\x80\x94 the mesh name "
       "is "
       "already in force."},
      {"short custom name", state(true, false, "Bench 4", "Bench 4"), ""},
      {"derived names differ by design", state(false, false, "Orvel-1a2b3c4d", "OV-1a2b3c4d"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reboot_note(c.state), c.note);
  }
}

// Which template of the name wording each action and answer takes, and what
// fills it. The runs in control/set_name_test.cpp assert each of these lines
// whole.
TEST(NameLines, EachActionAndAnswerTakesItsTemplate) {
  // Refusal codes 5 and 4 take the command's own kNoConsumer and kBusy texts, and code 3 takes the
  // generic refused template with its reason.
  const control::Wording& w = control::kNameWording;
  const auto derived = state(false, false, "Orvel-1a2b3c4d", "OV-1a2b3c4d");
  // The mesh name is longer than Bluetooth takes: the line carries the note.
  const auto long_name = state(true, false, "Greenhouse relay 7", "Greenhouse");
  ASSERT_NE(reboot_note(long_name), "");
  const NameAction read_back{NameAction::ReadBack{}};
  // A board without a node name and one still coming up are worded by the
  // command itself.
  ASSERT_THAT(testing::own_reasons(w),
              ElementsAre(control::RefusalReason::kNoConsumer, control::RefusalReason::kBusy));
  // The names value shows src=flash for a custom name and src=derived otherwise.
  const testing::LineCase<NameAction, control::NameOutcome> cases[] = {
      {"set",
       set_action("Greenhouse relay 7"),
       long_name,
       w.applied,
       {{"names", "mesh=Greenhouse relay 7 ble=Greenhouse src=flash"}, {"note", reboot_note(long_name)}}},
      {"cleared",
       NameAction{NameAction::Clear{}},
       derived,
       w.cleared,
       {{"names", "mesh=Orvel-1a2b3c4d ble=OV-1a2b3c4d src=derived"}, {"note", ""}}},
      {"read back",
       read_back,
       derived,
       w.read_back,
       {{"names", "mesh=Orvel-1a2b3c4d ble=OV-1a2b3c4d src=derived"}, {"note", ""}}},
      {"no node name",
       read_back,
       control::Refused{5},
       testing::own_refusal(w, control::RefusalReason::kNoConsumer),
       {}},
      {"still coming up",
       read_back,
       control::Refused{4},
       testing::own_refusal(w, control::RefusalReason::kBusy),
       {}},
      {"refused", read_back, control::Refused{3}, w.refused, {{"reason", "the firmware refused the value"}}},
      {"no reply", read_back, control::NoReply{}, w.no_reply, {}},
      {"probe unanswered", read_back, control::ProbeUnanswered{}, w.probe_unanswered, {}},
      {"unsupported", read_back, control::Unsupported{}, w.unsupported, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(control::name_line("1-1", c.asked, c.answer), testing::filled_line(c.text, "1-1", c.values));
  }
}

// Which template of the identity wording each answer takes. A board still
// coming up is worded by the command itself; every other refusal reads as no
// answer.
TEST(NameLines, EachIdentityAnswerTakesItsTemplate) {
  const control::Wording& w = control::kIdentityWording;
  ASSERT_THAT(testing::own_reasons(w), ElementsAre(control::RefusalReason::kBusy));
  struct Case {
    const char* what;
    control::IdentityOutcome outcome;
    std::string_view text;  // the template the line takes
  } cases[] = {
      {"still coming up", control::Refused{4}, testing::own_refusal(w, control::RefusalReason::kBusy)},
      {"refused", control::Refused{5}, w.no_reply},
      {"no reply", control::NoReply{}, w.no_reply},
      {"probe unanswered", control::ProbeUnanswered{}, w.no_reply},
      {"unsupported", control::Unsupported{}, w.unsupported},
  };
  // filled_line gets only the label here, since no identity failure template takes values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(control::identity_line("1-1", c.outcome), testing::filled_line(c.text, "1-1"));
  }
}

}  // namespace
}  // namespace vexload::settings::name
