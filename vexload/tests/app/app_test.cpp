/*
 * Runs the vexload entry point end to end with in-memory streams and checks the exit status,
 * standard output and standard error. It covers settings resolution, one-shot commands against a
 * bus tree, log summaries and bundle checks. run_with puts the program name in front and passes
 * string streams to run. parsed goes through the command-line parser only, so settle can be called
 * directly on its result. Bus trees and bundles are built in temporary directories: the bus as a
 * devices directory handed over with --sysfs, and the bundle through BundleWriter.
 */
#include "app/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

#include "app/settle.hpp"
#include "bundle/manifest.hpp"
#include "image/uf2.hpp"
#include "testing/bundle_writer.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::app {
namespace {

using ::testing::HasSubstr;

// Exit status of one run together with everything it wrote to each stream.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// `input` becomes the run's standard input; every test here leaves it empty.
Result run_with(std::vector<std::string> args, std::string input = "") {
  args.insert(args.begin(), "vexload");
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(args, Streams{in, out, err});
  return {status, out.str(), err.str()};
}

app::cli::Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "vexload");
  // std::get throws if the parser ended the line with an Exit, so parsed suits only lines the
  // parser accepts.
  return std::get<app::cli::Cli>(app::cli::parse(args));
}

// Each line exits 1 with exactly one "vexload: " line on stderr and nothing on stdout. In the
// first case the bad spreading factor stops the run before --set-time is tried. The last two cases
// each carry two bad settings, and the message expected is the one from the group settled first.
TEST(Settle, FirstBadValueEndsTheRunInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--set-time", "--radio-sf", "99"}, "SF99 is outside SF7-SF12"},
      {{"--radio-preset", "eu868", "--radio-sf", "9"},
       "--radio-preset and the --radio-freq/-bw/-sf/-cr/-txpower flags are two ways to state one "
       "configuration; "
       "pick one"},
      {{"--radio-txpower", "23"}, "23 dBm is outside -9 to 22 dBm, which is what the PA delivers"},
      {{"--radio-preset", "eu433"},
       "eu433 needs 10 dBm output, which this radio driver cannot yet produce (lowest PA profile is 14 dBm); "
       "not "
       "offered."},
      {{"--no-telemetry", "--telemetry", "00"},
       "--no-telemetry switches telemetry off and the other --telemetry-* flags switch it on; pick one"},
      {{"--telemetry-key", "00"},
       "--telemetry-key is the key of a target, so it needs the --telemetry address it belongs to"},
      {{"--management-identity", "--management-identity", "00112233445566778899aabbccddeeff"},
       "--management-identity with no value reads the board back and with a value sets it; pick one"},
      // Radio is settled before telemetry, telemetry before management.
      {{"--radio-sf", "99", "--telemetry-key", "00"}, "SF99 is outside SF7-SF12"},
      {{"--telemetry-key", "00", "--management-identity", "--management-identity", "aa"},
       "--telemetry-key is the key of a target, so it needs the --telemetry address it belongs to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = run_with(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexload: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Settle, RadioPlans) {
  // --no-radio yields Leave even though the preset name and the spreading factor given with it are
  // invalid; those values are not checked.
  const auto leave = settle(parsed({"--no-radio", "--radio-preset", "nonsense", "--radio-sf", "99"}));
  ASSERT_TRUE(leave.has_value()) << leave.error();
  EXPECT_TRUE(std::holds_alternative<settings::radio::RadioPlan::Leave>(leave->radio.kind));

  // Only the spreading factor is given, so the other fields of the expected RadioSettings come
  // from elsewhere, and 9 lands in its third field.
  const auto custom = settle(parsed({"--radio-sf", "9"}));
  ASSERT_TRUE(custom.has_value());
  const auto* settings = std::get_if<settings::radio::RadioPlan::Custom>(&custom->radio.kind);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->settings, (settings::radio::RadioSettings{869463000, 125000, 9, 5, 22}));

  // With no flags the radio question stays open, and every optional one-shot request is absent.
  const auto ask = settle(parsed({}));
  ASSERT_TRUE(ask.has_value());
  EXPECT_TRUE(std::holds_alternative<settings::radio::RadioPlan::Ask>(ask->radio.kind));
  EXPECT_FALSE(ask->management.has_value());
  EXPECT_FALSE(ask->name.has_value());
  EXPECT_FALSE(ask->position.has_value());
  EXPECT_FALSE(ask->media.has_value());
}

TEST(Settle, TelemetryProfileAloneKeepsTheQuestion) {
  // A profile given without an address does not settle telemetry: the plan stays Ask but keeps the
  // profile.
  const auto s = settle(parsed({"--telemetry-profile", "tracker"}));
  ASSERT_TRUE(s.has_value());
  const auto* ask = std::get_if<settings::telemetry::TelemetryPlan::Ask>(&s->telemetry.kind);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->profile, settings::telemetry::kProfileTracker);
}

TEST(Settle, RequestsOfTheOneShotCommands) {
  // A name of only blanks is taken as a read-back request rather than as a name to set; the media
  // case below does the same with a single blank.
  const auto blank_name = settle(parsed({"--set-name", "   "}));
  ASSERT_TRUE(blank_name.has_value());
  ASSERT_TRUE(blank_name->name.has_value());
  EXPECT_TRUE(std::holds_alternative<settings::name::NameAction::ReadBack>(blank_name->name->kind));

  const auto media = settle(parsed({"--set-media", " "}));
  ASSERT_TRUE(media.has_value());
  ASSERT_TRUE(media->media.has_value());
  EXPECT_TRUE(media->media->is_read_back());

  const auto clear = settle(parsed({"--clear-management"}));
  ASSERT_TRUE(clear.has_value());
  EXPECT_EQ(clear->management, settings::mgmt::MgmtRequest::clear());

  // Two bare --management-identity flags read the identity back.
  const auto read_back = settle(parsed({"--management-identity", "--management-identity"}));
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(read_back->management, settings::mgmt::MgmtRequest::read_back());

  const auto position = settle(parsed({"--set-position", "-33.9,18.4"}));
  ASSERT_TRUE(position.has_value());
  ASSERT_TRUE(position->position.has_value());
  ASSERT_TRUE(position->position->position.has_value());
  // "-33.9" comes back as -33'900'000, the degrees times one million.
  EXPECT_EQ(position->position->position->latitude, -33'900'000);
}

TEST(Entry, SetTxPowerMustFitOneSignedByte) {
  // 128 and -129 are the nearest values outside the signed byte range of -128 to 127. The parser
  // accepts them, and the entry refuses them with status 1.
  const Result wide = run_with({"--set-tx-power", "128"});
  EXPECT_EQ(wide.status, 1);
  EXPECT_EQ(wide.err, "vexload: --set-tx-power 128 does not fit the one-byte wire field\n");
  const Result low = run_with({"--set-tx-power", "-129"});
  EXPECT_EQ(low.err, "vexload: --set-tx-power -129 does not fit the one-byte wire field\n");
}

// With no running board on the bus each one-shot command says its own line
// and fails; a device list that cannot be read fails the run.
TEST(Entry, OneShotCommandsLookAtTheBusTheyAreGiven) {
  const testing::TempDir empty;
  // The listing directory exists but holds only a placeholder file, so the bus has no board on it.
  const std::string listing = empty.write("sys/bus/usb/devices/.keep", "").parent_path().string();
  const std::vector<std::pair<std::vector<std::string>, std::string>> modes = {
      {{"--set-time"}, "--set-time talks to flashed boards; a board in its bootloader has no clock to set."},
      {{"--set-tx-spacing", "5"}, "--set-tx-spacing talks to flashed boards"},
      {{"--announce"}, "--announce talks to flashed boards"},
      {{"--set-ble-tx-gap", "5"}, "--set-ble-tx-gap talks to flashed boards"},
      {{"--store-storm", "5"}, "--store-storm talks to flashed boards"},
      {{"--peering-cost", "7"}, "--stamp-cost/--peering-cost talk to flashed"},
      {{"--set-name", "Bench 4"}, "--set-name talks to flashed boards"},
      {{"--clear-management"}, "--management-identity talks to flashed boards"},
      {{"--set-tx-power", "10"}, "--set-tx-power talks to flashed boards"},
      {{"--set-telemetry", "--no-telemetry"}, "--set-telemetry talks to flashed boards"},
  };
  for (const auto& [args, says] : modes) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<std::string> with_tree = args;
    // Every mode gets the same listing through --sysfs, appended last so that the swap below can
    // replace it.
    with_tree.insert(with_tree.end(), {"--sysfs", listing});
    const Result r = run_with(with_tree);
    EXPECT_EQ(r.status, 1);
    // Finding no running board is reported on stdout with status 1, not as an error on stderr.
    EXPECT_THAT(r.out, ::testing::StartsWith("No running Orvel on the bus. " + says));
    EXPECT_EQ(r.err, "");

    // The last argument, the --sysfs value, becomes a path that does not exist. The failure then
    // moves to stderr, and stdout stays empty.
    with_tree.back() = (empty.path() / "missing").string();
    const Result broken = run_with(with_tree);
    EXPECT_EQ(broken.status, 1);
    EXPECT_THAT(broken.err, ::testing::StartsWith("vexload: "));
    EXPECT_EQ(broken.out, "");
  }
}

TEST(Entry, UsageErrorsAndHelpComeFromTheParser) {
  // A value the parser refuses exits 2, which sets parser errors apart from run failures that exit
  // 1.
  EXPECT_EQ(run_with({"--stamp-cost", "255"}).status, 2);
  const Result version = run_with({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vexload 0.10.0-dev\n");
}

class EntrySummarize : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(EntrySummarize, PrintsTheReportAsItIsEvenUnderQuiet) {
  const auto log = dir.write(
      "walk.log", "2026-12-09T17:52:01.000+01:00 [LORA] RX 167 bytes rssi=-96 snr=8.50 flags=0x01\n");
  // The summary is the run's result, so --quiet does not suppress it.
  const Result r = run_with({"--summarize", log.string(), "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, ::testing::StartsWith("1 [LORA] RX receptions: 1 announce, 0 data, 0 path request\n"));
}

TEST_F(EntrySummarize, UnreadableFilesFail) {
  // A file that is not valid UTF-8, as the expected message says.
  const auto bad = dir.write("bad.log", "\xff\xfe");
  struct Case {
    std::filesystem::path path;
    std::string err;
  } cases[] = {
      {dir.path() / "missing.log", "vexload: reading " + (dir.path() / "missing.log").string() +
                                       ": No such file or directory (os error 2)\n"},
      {bad, "vexload: reading " + bad.string() + ": stream did not contain valid UTF-8\n"},
      {dir.path(), "vexload: reading " + dir.path().string() + ": Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r = run_with({"--summarize", c.path.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// A bundle with one UF2 application image for t114.
class EntryBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // 600 bytes of one value at a fixed address are encoded as a single UF2 image. encode()
    // returns an optional-like result, and it is checked before use.
    const image::ihex::Span span{std::vector<std::uint8_t>(600, 0x5A), 0x27000};
    const auto bytes = image::uf2::Image::from_spans(std::span(&span, 1), 0xADA52840).encode();
    ASSERT_TRUE(bytes.has_value());
    image = testing::as_text(*bytes);
    // nullopt makes the manifest record the image's own digest, so the bundle starts out
    // consistent.
    write_bundle(std::nullopt);
  }
  // The bundle 1.4.0 of 2026-12-01, its manifest stating `sha256` for the
  // image (the image's own digest when absent).
  void write_bundle(std::optional<std::string> sha256) const {
    testing::BundleWriter("1.4.0")
        .built("2026-12-01")
        .app("t114", {.file = "app.uf2", .bytes = image, .sha256 = std::move(sha256)})
        .write(dir.path());
  }
  // Directory the bundle is written into, and the encoded image held as text for the manifest's
  // digest.
  testing::TempDir dir;
  std::string image;
};

TEST_F(EntryBundle, CheckBundlePrintsTheBannerAndTheVerdict) {
  // The banner is followed by the verdict. Adding --dry-run leaves the output the same, and -q
  // empties stdout while keeping status 0.
  const Result r = run_with({"--check-bundle", "--bundle", dir.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "vexload 0.10.0-dev — bundle 1.4.0 from 2026-12-01, built with an unrecorded compiler, carrying t114\n"
      "Every image in this bundle matches its recorded checksum.\n");
  EXPECT_EQ(r.err, "");
  // --dry-run changes nothing about it, and --quiet silences the transcript only.
  EXPECT_EQ(run_with({"--check-bundle", "--dry-run", "--bundle", dir.path().string()}).out, r.out);
  const Result quiet = run_with({"--check-bundle", "-q", "--bundle", dir.path().string()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(EntryBundle, ChecksumMismatchFailsTheRun) {
  // Sixty-four zeros are a digest of the right length that cannot match the image, so the check
  // reports both digests and exits 1.
  const std::string wrong(64, '0');
  write_bundle(wrong);
  const Result r = run_with({"--check-bundle", "--bundle", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vexload: " + (dir.path() / "app.uf2").string() + ": sha256 is " +
                       bundle::manifest::hex_digest(image) + ", manifest says " + wrong + "\n");
}

TEST_F(EntryBundle, DryRunWithNoBoardEndsCleanlyAfterTheBanner) {
  const auto bus = dir.path() / "bus";
  std::filesystem::create_directories(bus);
  // With an empty bus directory, a dry run exits 0 and says no known board is attached. It prints
  // no root warning.
  const Result r = run_with({"--dry-run", "--bundle", dir.path().string(), "--sysfs", bus.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::StartsWith("vexload 0.10.0-dev — bundle 1.4.0"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Not running as root")));
  EXPECT_THAT(r.out, HasSubstr("\nNo board vexload knows is attached.\n"));
  EXPECT_EQ(r.err, "");
}

TEST_F(EntryBundle, FlashWithNoBoardExitsOne) {
  const auto bus = dir.path() / "bus";
  std::filesystem::create_directories(bus);
  // A real flash with no board exits 1 but writes nothing to stderr.
  const Result r = run_with({"--bundle", dir.path().string(), "--sysfs", bus.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST_F(EntryBundle, AnUnknownBoardEndsTheRun) {
  // The refusal lists the board names vexload knows.
  const Result r = run_with({"--dry-run", "--board", "t1000", "--bundle", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vexload: vexload knows no board \"t1000\"; it knows rak4631, t114\n");
}

TEST_F(EntryBundle, MissingBundleFailsWithThePlacesTried) {
  // The message lists the places tried in order: the given directory, then its firmware
  // subdirectory.
  const Result r = run_with({"--check-bundle", "--bundle", (dir.path() / "nowhere").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("vexload: no bundle found; looked in " +
                                           (dir.path() / "nowhere").string() + ", " +
                                           (dir.path() / "nowhere" / "firmware").string()));
}

}  // namespace
}  // namespace vexload::app
