/*
 * Tests the media-profile settings: parsing lora/ble switch text, settling a blank or filled value
 * into a read-back or set request, merging named switches with the board's configured state into
 * the profile to send, describing running versus configured carriers, and choosing which control
 * wording template each media outcome fills. Parsed text becomes Switches with an optional value
 * per carrier, so a carrier the text does not mention stays nullopt rather than off. The last test
 * builds its expected lines from the same describe and reboot_note outputs that
 * control::media_line uses.
 */
#include "settings/media.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/set_media.hpp"
#include "testing/lines.hpp"

namespace vexload::settings::media {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kLabel = "3-2.4";
// Per-carrier values of a parsed Switches; kUnnamed marks a carrier the text did not mention,
// which profile_to_send later fills from the board.
constexpr std::optional<bool> kOn = true;
constexpr std::optional<bool> kOff = false;
constexpr std::optional<bool> kUnnamed = std::nullopt;

// Argument order is running lora, running ble, configured lora, configured ble; e.g. state(false,
// true, true, true) is lora configured on but not running.
MediaState state(bool running_lora, bool running_ble, bool configured_lora, bool configured_ble) {
  return MediaState{.running_lora = running_lora,
                    .running_ble = running_ble,
                    .configured_lora = configured_lora,
                    .configured_ble = configured_ble};
}

// As the cases show, keys and values match case-insensitively, items split on commas, spaces or
// tabs with empty items skipped, and on/off also accept 1/0, true/false and yes/no.
TEST(ParseMedia, AcceptedValues) {
  struct Case {
    std::string_view text;
    std::optional<bool> lora;
    std::optional<bool> ble;
  } cases[] = {
      {"lora=on,ble=off", kOn, kOff},
      {"BLE=Off LORA=ON", kOn, kOff},
      {"lora=off", kOff, kUnnamed},
      {"ble=1", kUnnamed, kOn},
      {" , ble=TRUE,,\tlora=no ", kOff, kOn},
      {"lora=yes ble=false", kOn, kOff},
      {"lora=0", kOff, kUnnamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto named = parse_media(c.text);
    ASSERT_TRUE(named.has_value()) << named.error().message();
    EXPECT_EQ(*named, (Switches{.lora = c.lora, .ble = c.ble}));
  }
}

// Because spaces split items, "lora = on" yields the bare item lora first. Duplicate keys are
// caught after case folding, so LoRa and LORA collide, and that message quotes the input with its
// outer spaces trimmed. A bad value is quoted lower-cased, as "Maybe" becomes "maybe".
TEST(ParseMedia, ErrorMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {" ,, ",
       "a media profile is lora=on|off and/or ble=on|off (comma or space separated), like "
       "\"lora=on,ble=off\"; "
       "\",,\" names no carrier"},
      {"lora = on",
       "\"lora\" is not a key=value pair; a media profile is lora=on|off and/or ble=on|off (comma or space "
       "separated), like \"lora=on,ble=off\""},
      {"lora=on,lora=off", "\"lora\" is given twice in \"lora=on,lora=off\""},
      {" LoRa=on ble=on LORA=1 ", "\"lora\" is given twice in \"LoRa=on ble=on LORA=1\""},
      {"wifi=on",
       "\"wifi\" is not a carrier this firmware has; a media profile is lora=on|off and/or ble=on|off (comma "
       "or "
       "space separated), like \"lora=on,ble=off\""},
      {"=on",
       "\"\" is not a carrier this firmware has; a media profile is lora=on|off and/or ble=on|off (comma or "
       "space separated), like \"lora=on,ble=off\""},
      {"lora=maybe", "\"maybe\" in \"lora=maybe\" is not on or off (also accepted: true/false, yes/no, 1/0)"},
      {"LORA=Maybe", "\"maybe\" in \"LORA=Maybe\" is not on or off (also accepted: true/false, yes/no, 1/0)"},
      {"lora=", "\"\" in \"lora=\" is not on or off (also accepted: true/false, yes/no, 1/0)"},
      // The value is looked at before the key, and only the first "=" splits.
      {"wifi=maybe", "\"maybe\" in \"wifi=maybe\" is not on or off (also accepted: true/false, yes/no, 1/0)"},
      {"lora=on=off",
       "\"on=off\" in \"lora=on=off\" is not on or off (also accepted: true/false, yes/no, 1/0)"},
      // Items are taken in order: the first bad one is reported.
      {"ble=on lora",
       "\"lora\" is not a key=value pair; a media profile is lora=on|off and/or ble=on|off (comma "
       "or space separated), like \"lora=on,ble=off\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto named = parse_media(c.text);
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error().message(), c.message);
  }
}

// Whitespace-only input, including the non-ASCII blank in the last entry, settles to a read-back;
// anything else goes through parse_media and becomes a set request.
TEST(SettleRequest, BlankReadsBack) {
  for (const std::string_view blank : {"", "   ", "\t\n", "\xe3\x80\x80"}) {
    SCOPED_TRACE(blank);
    const auto request = settle_request(blank);
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->is_read_back());
  }
  const auto set = settle_request("  ble=off ");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, MediaRequest::set(Switches{.lora = kUnnamed, .ble = kOff}));
  // A value of only commas is not blank: it names no carrier.
  EXPECT_FALSE(settle_request(",").has_value());
}

// A named carrier is sent as given and an unnamed one takes the board's configured value, e.g.
// {off, unnamed} on a board configured lora=on ble=on sends lora=false ble=true.
TEST(ProfileToSend, UnnamedCarriersKeepTheBoardsConfiguration) {
  struct Case {
    Switches named;
    MediaState board;
    MediaProfile sent;
  } cases[] = {
      {{kOff, kUnnamed}, state(true, true, true, true), {.lora = false, .ble = true}},
      {{kUnnamed, kOn}, state(true, false, true, false), {.lora = true, .ble = true}},
      // The configured value counts, not what happens to run.
      {{kUnnamed, kOff}, state(false, false, true, false), {.lora = true, .ble = false}},
      {{kOn, kOn}, state(false, false, false, false), {.lora = true, .ble = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_to_send(c.named, c.board), c.sent);
  }
}

// running() and configured() pick the two halves of a MediaState, so one state can describe two
// ways, always lora first.
TEST(Describe, OnOffPerCarrier) {
  EXPECT_EQ(describe({.lora = true, .ble = false}), "lora=on ble=off");
  EXPECT_EQ(describe({.lora = false, .ble = true}), "lora=off ble=on");
  const MediaState s = state(false, true, true, true);
  EXPECT_EQ(describe(running(s)), "lora=off ble=on");
  EXPECT_EQ(describe(configured(s)), "lora=on ble=on");
}

// The note is empty when running matches configured, names each carrier configured on but not
// running, and otherwise warns of a carrier running while configured off; every non-empty note
// starts with a space.
TEST(RebootNote, FirstMatchingRule) {
  const std::string not_running_tail =
      " is configured on but not running: that carrier's driver was never started this boot, so it cannot be "
      "started now. Reset the board and check its [MEDIA] line.";
  struct Case {
    MediaState state;
    std::string note;
  } cases[] = {
      {state(true, true, true, true), ""},
      {state(false, false, false, false), ""},
      {state(false, true, true, true), " lora" + not_running_tail},
      {state(true, false, true, true), " ble" + not_running_tail},
      {state(false, false, true, true), " lora and ble" + not_running_tail},
      // A carrier that is down wins over one that runs unasked.
      {state(false, true, true, false), " lora" + not_running_tail},
      {state(true, true, false, true),
       " The board reports it is running lora=on ble=on while configured for lora=off ble=on, which its own "
       "rules should not allow; treat this board as unconfigured and re-read it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(running(c.state)) + " / " + describe(configured(c.state)));
    EXPECT_EQ(reboot_note(c.state), c.note);
  }
}

// Which template of the media wording each answer takes, after sending and
// for a read-back, and what fills it. The runs in control/set_media_test.cpp
// assert each of these lines whole.
TEST(Lines, EachAnswerTakesItsTemplate) {
  const control::Wording& w = control::kMediaWording;
  const MediaState lora_only = state(true, false, true, false);
  // lora configured on but not running: the line carries the reboot note.
  const MediaState lora_down = state(false, true, true, true);
  // Guards the premise of the cases below: lora_only must give an empty note and lora_down a
  // non-empty one, or the note value would not tell them apart.
  ASSERT_EQ(reboot_note(lora_only), "");
  ASSERT_NE(reboot_note(lora_down), "");
  // A board without a media gate is worded by the command itself.
  ASSERT_THAT(testing::own_reasons(w), ElementsAre(control::RefusalReason::kNoConsumer));
  // In these cases Refused{5} takes this text whether or not the profile was sent, while
  // Refused{4} falls to the generic refused template with its reason filled in.
  const std::string_view no_gate = testing::own_refusal(w, control::RefusalReason::kNoConsumer);
  // Asked is whether the profile was sent; a read-back sends nothing.
  const testing::LineCase<bool, control::MediaOutcome> cases[] = {
      {"set",
       true,
       lora_only,
       w.applied,
       {{"running", "lora=on ble=off"}, {"configured", "lora=on ble=off"}, {"note", ""}}},
      {"read back with a carrier down",
       false,
       lora_down,
       w.read_back,
       {{"running", "lora=off ble=on"}, {"configured", "lora=on ble=on"}, {"note", reboot_note(lora_down)}}},
      {"no media gate", true, control::Refused{5}, no_gate, {}},
      {"no media gate on a read-back", false, control::Refused{5}, no_gate, {}},
      {"busy", true, control::Refused{4}, w.refused, {{"reason", "the firmware is busy"}}},
      {"no reply", true, control::NoReply{}, w.no_reply, {}},
      {"probe unanswered", false, control::ProbeUnanswered{}, w.probe_unanswered, {}},
      {"unsupported", true, control::Unsupported{}, w.unsupported, {}},
  };
  // Both sides are filled from the same template, so this checks only which template is chosen and
  // what fills it, not the template wording.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(control::media_line(kLabel, c.answer, c.asked), testing::filled_line(c.text, kLabel, c.values));
  }
}

}  // namespace
}  // namespace vexload::settings::media
