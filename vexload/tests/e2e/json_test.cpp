// End-to-end: --json on the real binary. Standard output holds exactly one
// JSON document (checked by jq, a parser of its own) whatever the transcript,
// a progress line or a board's failure prints meanwhile; the transcript goes
// to standard error.
//
// With VEXLOAD_JSON_EXAMPLES set to a directory, each test leaves its
// documents there, one file per mode: docs/json.md shows them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "flash_support.hpp"
#include "quillomer_core/envelope.hpp"
#include "testing/e2e/flash_boards.hpp"
#include "testing/e2e/sim_boards.hpp"
#include "testing/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace vexload {
namespace {

namespace type = quillomer_core::envelope::frame_type;
using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::e2e::FlashBoards;
using testing::e2e::Result;
using testing::e2e::SimBoards;
using namespace e2e;

// The one document on standard output, which jq must read as exactly one
// JSON text; kept under `name` when examples are asked for.
Json document(const Result& r, const std::string& name) {
  // The standard output goes to a temporary file so that jq, a parser separate from nlohmann,
  // judges it: -s gathers every JSON text in the file into one array, 'length == 1' holds only for
  // exactly one text, and -e makes jq's exit status follow that result.
  const testing::TempDir dir;
  const auto file = dir.path() / "out.json";
  std::ofstream(file, std::ios::binary) << r.out;
  const std::string check = fmt::format("jq -e -s 'length == 1' '{}' >/dev/null 2>&1", file.string());
  // Any nonzero result fails this expectation, whether jq found zero texts, several texts, or
  // could not run at all; the whole run is printed beside the failure.
  EXPECT_EQ(std::system(check.c_str()), 0) << "jq does not read standard output as one document:\n" << r;
  // Examples are written only when the variable is set, one file per name, and a later call with
  // the same name overwrites the earlier file.
  if (const char* examples = std::getenv("VEXLOAD_JSON_EXAMPLES")) {
    std::ofstream(std::filesystem::path(examples) / (name + ".json"), std::ios::binary) << r.out;
  }
  // When parsing fails, the failure is recorded and an empty object is returned, so the caller's
  // own expectations report what is missing instead of the test stopping on an exception.
  try {
    return Json::parse(r.out);
  } catch (const Json::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << r;
    return Json::object();
  }
}

// The defaults passed to value() never match a real header (schema 0, empty mode, status -1), so a
// missing key fails here rather than throwing.
void expect_head(const Json& d, std::string_view mode, int status) {
  EXPECT_EQ(d.value("schema", 0), 1);
  EXPECT_TRUE(d.contains("vexload") && d["vexload"].is_string());
  EXPECT_EQ(d.value("mode", ""), mode);
  EXPECT_EQ(d.value("status", -1), status);
}

// The exact transcript line for an announce that took; both the document's lines array and
// standard error are checked against it.
constexpr std::string_view kAnnounced =
    "3-2: announce sent. The board logs [ANNOUNCE] sent dst=… reason=host and the usual BLE_TX_PKT lines on its "
    "debug port (if00); read those to see which carriers took it.";

class EndToEndJson : public ::testing::Test {
 protected:
  // Without the bench every test here is skipped, before any board is plugged.
  void SetUp() override { VEXLOAD_SKIP_WITHOUT_BENCH(); }

  // Each test plugs its own simulated boards, then runs the real binary against them.
  SimBoards boards_{VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR};
};

// Three boards, one per result: one applies the announce, one advertises no capabilities, and one
// advertises announce but refuses it with code 3.
TEST_F(EndToEndJson, ACommandGivesEachBoardsResultAndLines) {
  boards_.board("3-2", 0, testing::e2e::SimBoard::applying(type::kAnnounce));
  boards_.board("3-10", 1, [](testing::SimFirmware& sim) { sim.answer_capabilities({}); });
  boards_.board("3-11", 2, [](testing::SimFirmware& sim) {
    sim.answer_capabilities({type::kAnnounce});
    sim.on(type::kAnnounce, testing::SimFirmware::Refuse{0x03});
  });
  const Result r = boards_.run({"--announce", "--json"});
  // The exit status is 1 because not every board took, and the document's status must agree with
  // it.
  EXPECT_EQ(r.status, 1) << r;
  const Json d = document(r, "command");
  expect_head(d, "command", 1);
  EXPECT_EQ(d.value("command", ""), "--announce");
  // These expectations fix the board order as 3-10, 3-11, 3-2, which is not the order the boards
  // were plugged.
  ASSERT_EQ(d["boards"].size(), 3u) << d.dump(2);
  EXPECT_EQ(d["boards"][0]["label"], "3-10");
  EXPECT_EQ(d["boards"][0]["result"], "did-not-take");
  // A board without the capability is never sent the command, so its outcome carries a null
  // refusal and no values.
  EXPECT_EQ(d["boards"][0]["outcomes"],
            Json::parse(R"([{"outcome": "unsupported", "asked": "set", "refusal": null, "values": {}}])"));
  EXPECT_EQ(d["boards"][1]["label"], "3-11");
  ASSERT_EQ(d["boards"][1]["outcomes"].size(), 1u) << d.dump(2);
  EXPECT_EQ(d["boards"][1]["outcomes"][0]["outcome"], "refused");
  EXPECT_EQ(d["boards"][1]["outcomes"][0]["refusal"]["code"], 3);
  // The refusal's reason must also appear in the board's first transcript line, so the JSON and
  // the text cannot drift apart.
  EXPECT_THAT(d["boards"][1]["lines"][0].get<std::string>(),
              ::testing::HasSubstr(d["boards"][1]["outcomes"][0]["refusal"]["reason"].get<std::string>()));
  EXPECT_EQ(d["boards"][2]["label"], "3-2");
  EXPECT_EQ(d["boards"][2]["result"], "took");
  // The serial is the raw serial that sysfs reports for the board, not a formatted one.
  EXPECT_EQ(d["boards"][2]["serial"], boards_.tree().sysfs().device("3-2").serial->raw());
  EXPECT_EQ(d["boards"][2]["outcomes"][0]["outcome"], "applied");
  // A board that took has exactly one line, the same one the transcript prints.
  EXPECT_EQ(d["boards"][2]["lines"], Json::array({kAnnounced}));
  // The transcript, the failing board's line first, is on standard error.
  EXPECT_THAT(r.err_lines(), Contains(std::string(kAnnounced)));
}

// The board advertises both the profile and the query, so the tool reads the setting back after
// applying it.
TEST_F(EndToEndJson, ACommandThatReadsBackGivesTheValuesItsLineShows) {
  boards_.board("3-2", 0, [](testing::SimFirmware& sim) {
    sim.answer_capabilities({type::kMediaProfile, type::kMediaQuery});
    sim.on(type::kMediaQuery, testing::SimFirmware::Report{type::kMediaReport, {0x02, 0x03}});
  });
  const Result r = boards_.run({"--set-media", "--json"});
  // The two bytes in the report must come back as the same running and configured strings that the
  // board's line shows.
  EXPECT_EQ(r.status, 0) << r;
  const Json d = document(r, "command-read-back");
  ASSERT_EQ(d["boards"].size(), 1u) << d.dump(2);
  const Json& outcomes = d["boards"][0]["outcomes"];
  ASSERT_EQ(outcomes.size(), 1u) << d.dump(2);
  EXPECT_EQ(outcomes[0]["outcome"], "applied");
  EXPECT_EQ(outcomes[0]["asked"], "read-back");
  EXPECT_EQ(outcomes[0]["values"]["running"], "lora=off ble=on");
  EXPECT_EQ(outcomes[0]["values"]["configured"], "lora=on ble=on");
}

// One board is running its application and one sits in its bootloader with a serial and a block
// device, so both shapes of list entry get checked.
TEST_F(EndToEndJson, ListAndRunEndingErrors) {
  boards_.board("3-2", 0);
  boards_.tree().plug(testing::t114_bootloader("3-4", "0011223344556677", "sdb"));
  const Result r = boards_.run({"--list", "--json"});
  EXPECT_EQ(r.status, 0) << r;
  // --list with --json prints nothing on standard error.
  EXPECT_EQ(r.err, "");
  const Json d = document(r, "list");
  expect_head(d, "list", 0);
  ASSERT_EQ(d["boards"].size(), 2u) << d.dump(2);
  EXPECT_EQ(d["boards"][0]["label"], "3-2");
  EXPECT_EQ(d["boards"][0]["state"], "application");
  EXPECT_EQ(d["boards"][0]["usb_id"], "1209:0001");
  EXPECT_EQ(d["boards"][0]["boards"], Json::array({"t114"}));
  EXPECT_EQ(d["boards"][0]["transport_port"]["node"], "/dev/ttyACM1");
  EXPECT_EQ(d["boards"][1]["state"], "bootloader");
  EXPECT_EQ(d["boards"][1]["serial"], "0011223344556677");
  EXPECT_EQ(d["boards"][1]["drive"], "/dev/sdb");
  // A board in its bootloader has no transport port, so the field is null rather than absent.
  EXPECT_TRUE(d["boards"][1]["transport_port"].is_null());

  // No board matches --only, so the command fails before anything is sent; mode stays "command"
  // and the error replaces the boards.
  const Result only = boards_.run({"--announce", "--json", "--only", "nobody"});
  EXPECT_EQ(only.status, 1) << only;
  const Json e = document(only, "error");
  expect_head(e, "command", 1);
  EXPECT_EQ(e["error"]["kind"], "Only");
  EXPECT_THAT(e["error"]["message"].get<std::string>(),
              ::testing::StartsWith("no attached board has serial or port nobody; attached: 3-2 "));
  // The same message also reaches standard error, prefixed with the program name.
  EXPECT_THAT(only.err, ::testing::StartsWith("vexload: no attached board has serial or port nobody"));
}

// The log has two LoRa receptions in different hours; the expectations classify the first as an
// announce and count the second as data in the second hour.
TEST_F(EndToEndJson, SummarizeAndCheckBundle) {
  const auto log = boards_.dir() / "walk.log";
  const std::string announce =
      "2026-12-09T19:04:05.123+01:00 [LORA] RX 167 bytes rssi=-96 snr=8.50 flags=0x01";
  std::ofstream(log) << announce << "\n"
                     << "2026-12-09T20:01:00.000+01:00 [LORA] RX 40 bytes rssi=-101 snr=2.25 flags=0x00\n";
  const Result r = boards_.run({"--summarize", log.string(), "--json"});
  EXPECT_EQ(r.status, 0) << r;
  const Json d = document(r, "summarize");
  expect_head(d, "summarize", 0);
  EXPECT_EQ(d.value("receptions", 0), 2);
  // At least three classes are listed even when some never appear; a class never seen has a null
  // last_seen instead of being left out.
  ASSERT_GE(d["classes"].size(), 3u) << d.dump(2);
  EXPECT_EQ(d["classes"][0]["class"], "announce");
  EXPECT_EQ(d["classes"][0]["count"], 1);
  EXPECT_EQ(d["classes"][0]["last_seen"], announce);
  EXPECT_TRUE(d["classes"][2]["last_seen"].is_null());
  ASSERT_EQ(d["per_hour"].size(), 2u) << d.dump(2);
  EXPECT_EQ(d["per_hour"][0]["hour"], "2026-12-09T19");
  EXPECT_EQ(d["per_hour"][1]["data"], 1);

  // An unreadable log still yields one document, holding an error of kind Summarize, and exit
  // status 1.
  const Result missing = boards_.run({"--summarize", (boards_.dir() / "nowhere.log").string(), "--json"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(document(missing, "summarize-error")["error"]["kind"], "Summarize");

  // Checking a bundle reports checksums_match in the document, while the human sentence goes to
  // standard error.
  const Result checked = boards_.run({"--check-bundle", "--bundle", "examples/bundle", "--json"});
  EXPECT_EQ(checked.status, 0) << checked;
  const Json c = document(checked, "check-bundle");
  expect_head(c, "check-bundle", 0);
  EXPECT_EQ(c["checksums_match"], true);
  EXPECT_THAT(c["bundle"]["boards"].get<std::vector<std::string>>(), Contains("t114"));
  EXPECT_THAT(checked.err, HasSubstr("Every image in this bundle matches its recorded checksum."));
}

// A bare --json means a flash; with neither --yes nor --dry-run the run stops with status 2 and
// writes no document at all, so document() is not called here.
TEST_F(EndToEndJson, AFlashMustBeToldItsAnswers) {
  const Result r = boards_.run({"--json"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err,
              HasSubstr("error: --json leaves nobody to answer a flash's questions; add --yes to answer "
                        "them, or --dry-run to ask none, so nothing was done"));
}

// Two t114 boards: the second has its own serial, ttys and drive, and an old softdevice, so it
// fails with NoRemedy before any write while the first is flashed and confirmed.
TEST(EndToEndJsonFlash, EachBoardWithEverythingItsTranscriptSays) {
  VEXLOAD_SKIP_WITHOUT_BENCH();
  FlashBoards bench(VEXLOAD_BINARY, VEXLOAD_SOURCE_DIR, VEXLOAD_VFAT_BIND);
  testing::SimBoardSpec flashed = t114("3-1");
  testing::SimBoardSpec refused = t114("3-2", "FEDCBA9876543210");
  refused.debug_tty = "ttyACM2";
  refused.control_tty = "ttyACM3";
  refused.block = "sdb";
  old_softdevice(refused);
  (void)bench.board(flashed);
  (void)bench.board(refused);
  const std::filesystem::path bundle = bench.dir() / "bundle";
  write_t114_bundle(bundle, image_at({0x27000, 0x27100}), std::nullopt);

  const Result r = run_flash(bench, {"--yes", "--json"}, bundle);
  // Status 1 follows from one of the two boards failing; the summary counts 2 meant and 1
  // confirmed.
  EXPECT_EQ(r.status, 1) << r;
  const Json d = document(r, "flash");
  expect_head(d, "flash", 1);
  EXPECT_EQ(d["bundle"]["version"], "1.2.3");
  EXPECT_EQ(d["summary"]["meant_to_flash"], 2);
  EXPECT_EQ(d["summary"]["confirmed"], 1);
  ASSERT_EQ(d["boards"].size(), 2u) << d.dump(2);
  const Json& good = d["boards"][0];
  EXPECT_EQ(good["label"], "3-1");
  EXPECT_EQ(good["serial"], "0123456789ABCDEF");
  EXPECT_EQ(good["board"], "t114");
  EXPECT_EQ(good["state_at_start"], "application");
  EXPECT_EQ(good["entered_bootloader_by"], "touch-1200");
  EXPECT_EQ(good["board_id"], "HT-n5262");
  EXPECT_TRUE(good["bootloader"].is_string());
  EXPECT_TRUE(good["softdevice_before"]["version"].is_string());
  EXPECT_FALSE(good["plan"].empty());
  ASSERT_EQ(good["writes"].size(), 1u);
  EXPECT_EQ(good["writes"][0]["file"], "APP.UF2");
  EXPECT_EQ(good["writes"][0]["blocks"], 2);
  EXPECT_EQ(good["verdict"]["kind"], "Confirmed");
  EXPECT_EQ(good["verdict"]["running"], "abc1234");
  EXPECT_EQ(good["confirmed"], true);
  EXPECT_EQ(good["end"], "completed");
  EXPECT_TRUE(good["error"].is_null());
  const Json& bad = d["boards"][1];
  EXPECT_EQ(bad["label"], "3-2");
  EXPECT_EQ(bad["end"], "failed");
  EXPECT_EQ(bad["error"]["kind"], "NoRemedy");
  EXPECT_THAT(bad["error"]["message"].get<std::string>(), HasSubstr("Nothing was written."));
  // The failed board reports an empty writes list, matching the message's claim that nothing was
  // written.
  EXPECT_TRUE(bad["writes"].empty());
  // The transcript, the summary included, went to standard error.
  EXPECT_THAT(r.err_lines(), Contains("1 of 2 board(s) confirmed running the firmware in this bundle."));

  // The dry run reuses the same bench and bundle after the real flash; every board is passed over,
  // nothing is written, and the status is 0.
  const Result dry = run_flash(bench, {"--dry-run", "--json"}, bundle);
  EXPECT_EQ(dry.status, 0) << dry;
  const Json p = document(dry, "dry-run");
  expect_head(p, "dry-run", 0);
  ASSERT_EQ(p["boards"].size(), 2u) << p.dump(2);
  EXPECT_EQ(p["boards"][0]["end"], "passed-over");
  EXPECT_TRUE(p["boards"][0]["writes"].empty());
}

}  // namespace
}  // namespace vexload
