#include "settings/name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "control/set_name.hpp"

namespace vexload::settings::name {
namespace {

NodeName board_name(std::string_view text) {
  auto decoded = NodeName::decode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded.value_or(NodeName{});
}

NodeNameState state(bool custom, bool ble_stale, std::string_view mesh, std::string_view ble) {
  return {custom, ble_stale, board_name(mesh), board_name(ble)};
}

NameAction set_action(std::string_view text) { return {NameAction::Set{*NodeName::parse(text)}}; }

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
    SCOPED_TRACE(testing::PrintToString(c.set_name) + (c.clear_name ? " --clear-name" : ""));
    const auto got = settle_action(c.set_name, c.clear_name);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SettleAction, ValueIsParsedUntrimmed) {
  const auto got = settle_action(std::string(" Bench 4"), false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().cause(), NodeNameError{NodeNameError::EdgeWhitespace{}});
}

TEST(DescribeIdentity, HexOrNone) {
  IdentityReport report;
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

TEST(NameLines, ReportForEachAction) {
  const auto derived = state(false, false, "Orvel-1a2b3c4d", "OV-1a2b3c4d");
  const auto long_name = state(true, false, "Greenhouse relay 7", "Greenhouse");
  struct Case {
    NameAction action;
    const NodeNameState* state;
    std::string line;
  } cases[] = {
      {set_action("Greenhouse relay 7"), &long_name,
       "3-2.4: name set \xe2\x80\x94 mesh=Greenhouse relay 7 ble=Greenhouse src=flash. It survives resets; "
       "the "
       "board's own [NAME ] line on if00 says the same. Bluetooth shows Greenhouse rather than Greenhouse "
       "relay "
       "7: a BLE device name may be at most 11 bytes, so the name is shortened there and left whole on the "
       "mesh."},
      {NameAction{NameAction::Clear{}}, &derived,
       "3-2.4: name cleared \xe2\x80\x94 mesh=Orvel-1a2b3c4d ble=OV-1a2b3c4d src=derived. The board is back "
       "to "
       "the names derived from its identity."},
      {NameAction{NameAction::ReadBack{}}, &derived,
       "3-2.4: mesh=Orvel-1a2b3c4d ble=OV-1a2b3c4d src=derived."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(control::name_line("3-2.4", c.action, *c.state), c.line);
  }
}

TEST(NameLines, OtherResults) {
  const auto name_line = [](const control::NameOutcome& outcome) {
    return control::name_line("1-1", NameAction{NameAction::ReadBack{}}, outcome);
  };
  const auto identity_line = [](const control::IdentityOutcome& outcome) {
    return control::identity_line("1-1", outcome);
  };
  const control::Value why[] = {{"label", "1-1"}, {"explanation", "Explanation."}};
  struct Case {
    std::string got;
    std::string line;
  } cases[] = {
      {name_line(control::Refused{5}),
       "1-1: this board's firmware carries no node name \xe2\x80\x94 the name was refused, not stored. "
       "Neither "
       "retrying nor rebooting helps; only firmware that honours it does. The board stays on its derived "
       "Orvel-/OV- names."},
      {name_line(control::Refused{4}),
       "1-1: the board is still coming up and cannot say what it is called yet. Nothing was written; run the "
       "command again in a second."},
      {name_line(control::Refused{3}),
       "1-1: the board refused the name \xe2\x80\x94 the firmware refused the value."},
      {name_line(control::NoReply{}),
       "1-1: the board did not answer about its name, so it is still called whatever it was."},
      {control::fill(control::kNameWording.probe_unanswered, why),
       "1-1: the board did not answer the capability probe, so its name was left alone. Explanation."},
      {name_line(control::Unsupported{}),
       "1-1: this firmware speaks the envelope but has no settable name. Flash the current bundle first."},
      {identity_line(control::Refused{4}),
       "1-1: the board cannot state its identity hashes yet; run the command again in a second."},
      {identity_line(control::Refused{5}), "1-1: the board did not answer about its identity hashes."},
      {identity_line(control::NoReply{}), "1-1: the board did not answer about its identity hashes."},
      {identity_line(control::Unsupported{}),
       "1-1: this firmware does not report its identity hashes; flash the current bundle to read them here, "
       "or "
       "read the [IDENTITY] line on the debug port."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.got, c.line);
  }
}

}  // namespace
}  // namespace vexload::settings::name
