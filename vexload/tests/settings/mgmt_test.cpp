/*
 * Tests the management allow-list settings: parsing 16-byte identity hashes from hex text, capping
 * a list at eight, rendering hashes and allow states, settling the --clear-management and
 * --management-identity options into a clear, set or read-back request, and the console dialogue
 * control::resolve_mgmt runs. flash_plan yields a plan that is either decided (Skip, Set) or Ask,
 * and only Ask reaches the ScriptedUi. The console tests queue replies in order, then compare the
 * prompts shown, the lines printed and how many replies were left unread.
 */
#include "settings/mgmt.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "control/set_mgmt.hpp"
#include "testing/scripted_ui.hpp"

namespace vexload::settings::mgmt {
namespace {

using testing::ScriptedUi;

// kHex and kHash are one identity as text and as bytes, so parse_identity and hex can be checked
// against each other; the kOther pair holds the same bytes reversed, which shows that list order
// is kept.
constexpr std::string_view kHex = "00112233445566778899aabbccddeeff";
constexpr Hash16 kHash = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr std::string_view kOtherHex = "ffeeddccbbaa99887766554433221100";
constexpr Hash16 kOtherHash = {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88,
                               0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};

// Exact texts ScriptedUi records: one allow prompt, then one hash prompt per requested hash;
// kNoIdentity is a printed line, indented like the error lines, for a yes with no usable hash.
constexpr std::string_view kAskAllow = "\nAllow remote status queries (rnstatus -R)? [y/N]";
constexpr std::string_view kAskHash = "  management identity hash (32 hex characters)";
constexpr std::string_view kNoIdentity =
    "  no identity given, so nothing is sent: the board keeps whatever allow-list it already had, and "
    "`--clear-management` is what empties one";

// Surrounding whitespace and one matched pair of angle brackets are stripped, and the hex digits
// may be in either case.
TEST(MgmtParseIdentity, Accepts) {
  const std::string_view spellings[] = {
      kHex,
      "00112233445566778899AABBCCDDEEFF",
      "  00112233445566778899aAbBcCdDeEfF\t",
      "<00112233445566778899AabbCCddEEff>",
      " <00112233445566778899aabbccddeeff> ",
  };
  for (const auto& text : spellings) {
    SCOPED_TRACE(text);
    const auto hash = parse_identity(text);
    ASSERT_TRUE(hash.has_value()) << hash.error().message();
    EXPECT_EQ(*hash, kHash);
  }
}

// The length message counts bytes left after trimming and removing a matched bracket pair, e.g. "
// ab " gives 2, and "<" alone gives 1 since an unmatched bracket stays, while the quoted value is
// the raw input with tab and quote escaped. When the length is right, the first pair that is not
// hex is quoted; since length is in bytes, the multi-byte character cases reach this pair check.
TEST(MgmtParseIdentity, Refuses) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"<00112233445566778899aabbccddeeff",
       R"(--management-identity "<00112233445566778899aabbccddeeff": an identity hash is 32 hex digits (33 given))"},
      {fmt::format("{}0", kHex),
       R"(--management-identity "00112233445566778899aabbccddeeff0": an identity hash is 32 hex digits (33 given))"},
      {" ab ", R"(--management-identity " ab ": an identity hash is 32 hex digits (2 given))"},
      {"", R"(--management-identity "": an identity hash is 32 hex digits (0 given))"},
      {"<>", R"(--management-identity "<>": an identity hash is 32 hex digits (0 given))"},
      {"<", R"(--management-identity "<": an identity hash is 32 hex digits (1 given))"},
      {"0011 2233 4455 6677 8899 aabb ccdd eeff",
       R"(--management-identity "0011 2233 4455 6677 8899 aabb ccdd eeff": an identity hash is 32 hex digits (39 given))"},
      {"0011zz33445566778899aabbccddeeff",
       R"(--management-identity "0011zz33445566778899aabbccddeeff": "zz" is not two hex digits)"},
      {"0x112233445566778899aabbccddeeff",
       R"(--management-identity "0x112233445566778899aabbccddeeff": "0x" is not two hex digits)"},
      {"\t00112233445566778899aabbccddee\"f",
       R"(--management-identity "\t00112233445566778899aabbccddee\"f": "\"f" is not two hex digits)"},
      // A two-byte character filling one pair exactly.
      {"00\xc3\xa9"
       "2233445566778899aabbccddeeff",
       "--management-identity \"00\xc3\xa9"
       "2233445566778899aabbccddeeff\": \"\xc3\xa9\" is not two hex digits"},
      // A two-byte character straddling the edge between two pairs: the
      // failing pair is widened to the whole character.
      {"001\xc3\xa9"
       "233445566778899aabbccddeeff",
       "--management-identity \"001\xc3\xa9"
       "233445566778899aabbccddeeff\": \"1\xc3\xa9\" is not two hex digits"},
      // A three-byte character reaching into the next pair.
      {"00\xe2\x82\xac"
       "233445566778899aabbccddeeff",
       "--management-identity \"00\xe2\x82\xac"
       "233445566778899aabbccddeeff\": \"\xe2\x82\xac\" is not two hex "
       "digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto hash = parse_identity(c.text);
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().message(), c.message);
  }
}

// Entries are parsed in order and the first bad one's message is returned; an empty input gives an
// empty list rather than an error.
TEST(MgmtParseIdentities, InOrderAtMostEight) {
  const std::vector<std::string> two = {std::string(kHex), std::string(kOtherHex)};
  const auto list = parse_identities(two);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (IdentityList{kHash, kOtherHash}));

  // Duplicates are not rejected, so eight copies of one hash make a full list.
  const std::vector<std::string> eight(8, std::string(kHex));
  const auto full = parse_identities(eight);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->size(), 8u);

  // The count is refused before any text is looked at.
  const std::vector<std::string> nine(9, "not a hash");
  const auto too_many = parse_identities(nine);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message(),
            "--management-identity given 9 times: a board holds at most 8 identities");

  const std::vector<std::string> second_bad = {std::string(kHex), "abc", "def"};
  const auto bad = parse_identities(second_bad);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            R"(--management-identity "abc": an identity hash is 32 hex digits (3 given))");

  const auto none = parse_identities({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Each byte becomes two lower-case digits, first byte first.
TEST(MgmtHex, LowerCaseMostSignificantFirst) {
  EXPECT_EQ(hex(kHash), kHex);
  EXPECT_EQ(hex(Hash16{}), "00000000000000000000000000000000");
}

// The state fields are identities, whether the list comes from flash (src=flash, else unset), and
// whether it is being served. The note follows from list contents and serving: an empty list being
// served warns of the previous list, a set list not served asks for a reset, a served list says it
// holds until reset, and an empty unset list needs none.
TEST(MgmtDescribe, AndRebootNote) {
  struct Case {
    const char* what;
    MgmtAllowState state;
    std::string_view description;
    std::string_view note;
  } cases[] = {
      {"nothing, never set", {{}, false, false}, "allowed=0 serving=no src=unset identities=none", ""},
      {"cleared while serving",
       {{}, true, true},
       "allowed=0 serving=yes src=flash identities=none",
       " The board is still serving its PREVIOUS allow-list: the management destination is created at boot "
       "and "
       "cannot be withdrawn while the node runs. Reset the board to make this clear take effect."},
      {"set, not serving yet",
       {{kHash}, true, false},
       "allowed=1 serving=no src=flash identities=00112233445566778899aabbccddeeff",
       " The board is not serving remote management yet: the management destination is created at boot. "
       "Reset the "
       "board and `rnstatus -R` / `orvstat -R` will answer for the identities above."},
      {"two, serving",
       {{kHash, kOtherHash}, true, true},
       "allowed=2 serving=yes src=flash "
       "identities=00112233445566778899aabbccddeeff,ffeeddccbbaa99887766554433221100",
       " The identities above are on the page; the board is serving the list it read at boot until it is "
       "reset."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(c.state), c.description);
    EXPECT_EQ(reboot_note(c.state), c.note);
  }
}

// Neither option gives no request instead of an error. An occurrence with no value counts as
// blank, and only all-blank occurrences read back. Mixing blank and non-blank is refused before
// any value is parsed, so "zz" is never reported, and nine blanks escape the limit of eight.
TEST(MgmtSettleRequest, FromTheCommandLine) {
  const std::string hex_text(kHex);
  const std::string other_text(kOtherHex);
  struct Case {
    const char* what;
    bool clear;
    std::vector<std::string> identities;
    std::optional<std::optional<MgmtRequest>> request;  // outer absent: fails with `message`
    std::string_view message;
  } cases[] = {
      {"neither option", false, {}, std::optional<MgmtRequest>(), ""},
      {"clear alone", true, {}, MgmtRequest::clear(), ""},
      {"clear with a value",
       true,
       {hex_text},
       std::nullopt,
       "--clear-management empties the allow-list and --management-identity fills it; pick one"},
      {"clear with a value-less occurrence",
       true,
       {""},
       std::nullopt,
       "--clear-management empties the allow-list and --management-identity fills it; pick one"},
      {"one value-less reads back", false, {""}, MgmtRequest::read_back(), ""},
      {"blank values read back", false, {"", "  \t", "\xc2\xa0"}, MgmtRequest::read_back(), ""},
      {"mixed",
       false,
       {"", hex_text, other_text},
       std::nullopt,
       "--management-identity with no value reads the board back and with a value sets it; pick one"},
      {"mixed with a bad value is still mixed",
       false,
       {"zz", " "},
       std::nullopt,
       "--management-identity with no value reads the board back and with a value sets it; pick one"},
      {"values in order", false, {other_text, " " + hex_text}, MgmtRequest::set({kOtherHash, kHash}), ""},
      {"a bad value",
       false,
       {hex_text, "abc"},
       std::nullopt,
       R"(--management-identity "abc": an identity hash is 32 hex digits (3 given))"},
      {"nine values", false, std::vector<std::string>(9, hex_text), std::nullopt,
       "--management-identity given 9 times: a board holds at most 8 identities"},
      {"nine value-less occurrences read back", false, std::vector<std::string>(9, ""),
       MgmtRequest::read_back(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto request = settle_request(c.clear, c.identities);
    if (c.request) {
      ASSERT_TRUE(request.has_value()) << request.error().message();
      EXPECT_EQ(*request, *c.request);
    } else {
      ASSERT_FALSE(request.has_value());
      EXPECT_EQ(request.error().message(), c.message);
    }
  }
}

// The boolean alone selects Skip or Ask.
TEST(MgmtFlashPlan, SkipOrAsk) {
  EXPECT_EQ(flash_plan(true), MgmtPlan{MgmtPlan::Skip{}});
  EXPECT_EQ(flash_plan(false), MgmtPlan{MgmtPlan::Ask{}});
}

// fail_when_exhausted turns any prompt into an error, so these results show that Skip yields no
// list and Set returns its own list without touching the console.
TEST(MgmtResolve, DecidedPlansAskNothing) {
  ScriptedUi ui;
  ui.fail_when_exhausted();
  const auto skip = control::resolve_mgmt(ui, MgmtPlan{MgmtPlan::Skip{}});
  ASSERT_TRUE(skip.has_value());
  EXPECT_FALSE(skip->has_value());

  const auto set = control::resolve_mgmt(ui, MgmtPlan{MgmtPlan::Set{{kHash}}});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, std::optional<IdentityList>(IdentityList{kHash}));
  EXPECT_TRUE(ui.events().empty());
}

// One scripted reply to `ask`: an answer, or none.
using Reply = std::optional<std::string>;

// Expected prompt sequence: the allow question followed by hash_questions hash questions, e.g.
// prompts(2) is three prompts.
std::vector<std::string> prompts(std::size_t hash_questions) {
  std::vector<std::string> out = {std::string(kAskAllow)};
  out.insert(out.end(), hash_questions, std::string(kAskHash));
  return out;
}

// Several spellings of yes, in any case and with spaces, are accepted, while nope or no answer
// declines. Hashes are then asked until an empty answer or until eight are held. A bad hash prints
// its parse error, two-space indented, and is asked again; if no hash was collected, kNoIdentity
// is printed and nothing is sent.
TEST(MgmtResolve, AskAtTheConsole) {
  const std::string hex_text(kHex);
  const std::string other_text(kOtherHex);
  // Yes, eight hashes and one extra, for the case that must stop after the eighth without reading
  // the ninth.
  std::vector<Reply> eight_then_more = {"yes"};
  eight_then_more.insert(eight_then_more.end(), 8, hex_text);
  eight_then_more.push_back(other_text);  // never asked for

  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::optional<IdentityList> list;
    std::vector<std::string> prompts;
    std::vector<std::string> lines;
    std::size_t left_over = 0;
  } cases[] = {
      {"no answer sends nothing", {std::nullopt}, std::nullopt, prompts(0), {}},
      {"nope sends nothing", {"nope"}, std::nullopt, prompts(0), {}},
      {"an empty first hash sends nothing",
       {"y", std::nullopt},
       std::nullopt,
       prompts(1),
       {std::string(kNoIdentity)}},
      {"two hashes then an empty answer",
       {" JA ", hex_text, "<" + other_text + ">", std::nullopt},
       IdentityList{kHash, kOtherHash},
       prompts(3),
       {}},
      {"a bad hash is shown and asked again",
       {"j", "abc", hex_text, std::nullopt},
       IdentityList{kHash},
       prompts(3),
       {R"(  --management-identity "abc": an identity hash is 32 hex digits (3 given))"}},
      {"only bad hashes send nothing",
       {"Yes", "abc", std::nullopt},
       std::nullopt,
       prompts(2),
       {R"(  --management-identity "abc": an identity hash is 32 hex digits (3 given))",
        std::string(kNoIdentity)}},
      {"the eighth hash sends at once", eight_then_more, IdentityList(8, kHash), prompts(8), {}, 1},
      {"duplicates are kept",
       {"y", hex_text, hex_text, std::nullopt},
       IdentityList{kHash, kHash},
       prompts(3),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedUi ui;
    ui.fail_when_exhausted();
    for (const auto& reply : c.replies) {
      if (reply) {
        ui.answer(*reply);
      } else {
        ui.no_answer();
      }
    }
    const auto result = control::resolve_mgmt(ui, MgmtPlan{MgmtPlan::Ask{}});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, c.list);
    EXPECT_EQ(ui.prompts(), c.prompts);
    EXPECT_EQ(ui.lines(), c.lines);
    // pending() counts scripted replies never consumed; only the eight-hash case leaves one.
    EXPECT_EQ(ui.pending(), c.left_over);
  }
}

// A console error becomes the result's error with its message unchanged.
TEST(MgmtResolve, ConsoleFailurePassesThrough) {
  {
    ScriptedUi ui;
    ui.fail("reading standard input failed");
    const auto result = control::resolve_mgmt(ui, MgmtPlan{MgmtPlan::Ask{}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "reading standard input failed");
  }
  {
    // A failure after hashes were collected sends none of them.
    ScriptedUi ui;
    // answer returns the ui, so replies chain; fail queues an error raised when the dialogue
    // reaches it.
    ui.answer("y").answer(std::string(kHex)).fail("gone");
    const auto result = control::resolve_mgmt(ui, MgmtPlan{MgmtPlan::Ask{}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "gone");
  }
}

}  // namespace
}  // namespace vexload::settings::mgmt
