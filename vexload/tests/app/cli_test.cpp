/*
 * Tests the command-line parser on its own: which lines become a Cli with which fields, and which
 * end in an Exit with a status and output. run puts the program name in front. ok expects a Cli
 * and ended expects an Exit; each records a non-fatal failure and returns a default value
 * otherwise, so one bad case does not stop the loop it sits in. The tests cover value and flag
 * syntax, leading minus signs, integer ranges, mode conflicts, options another mode would ignore,
 * and the help and version output, which is checked against help_texts.
 */
#include "app/cli.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli_help.hpp"

namespace vexload::app::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Help output wraps its texts; compare them with every run of blanks and
// newlines made one blank.
std::string unwrapped(std::string_view text) {
  // Only spaces and newlines count as blanks. Blanks before the first character are dropped, and a
  // blank is written only before a later character, so trailing blanks vanish. For example, "a \n
  // b\n" becomes "a b".
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::variant<Cli, Exit> run(std::vector<std::string> args) {
  args.insert(args.begin(), "vexload");
  return parse(args);
}

Cli ok(std::vector<std::string> args) {
  auto result = run(args);
  if (auto* exit = std::get_if<Exit>(&result)) {
    // The default Cli lets the calling test go on checking its remaining cases.
    ADD_FAILURE() << "parse ended with " << exit->status << ": " << exit->err << exit->out;
    return {};
  }
  return std::get<Cli>(result);
}

Exit ended(std::vector<std::string> args) {
  auto result = run(args);
  if (auto* exit = std::get_if<Exit>(&result)) return *exit;
  ADD_FAILURE() << "parse accepted the line";
  return {};
}

TEST(Cli, NoOptionsIsTheFlashSession) {
  // An empty line is the flash session, with every mode flag off and every optional request
  // absent.
  const Cli cli = ok({});
  EXPECT_FALSE(cli.dry_run);
  EXPECT_FALSE(cli.set_name.has_value());
  EXPECT_FALSE(cli.management_identity.has_value());
}

TEST(Cli, ValuesAndFlagsLandInTheirFields) {
  // A bandwidth given with a plus sign and a negative transmit power are both accepted, and -q
  // sets the same field as --quiet.
  const Cli cli = ok({"--bundle",
                      "/b",
                      "--board",
                      "t114",
                      "--dry-run",
                      "-q",
                      "--radio-freq",
                      "869525000",
                      "--radio-bw",
                      "+250000",
                      "--radio-sf",
                      "9",
                      "--radio-cr",
                      "6",
                      "--radio-txpower",
                      "-9",
                      "--telemetry",
                      "aa",
                      "--telemetry-profile",
                      "tracker",
                      "--no-management",
                      "--sysfs",
                      "/s"});
  EXPECT_EQ(cli.bundle, "/b");
  EXPECT_EQ(cli.board, "t114");
  EXPECT_TRUE(cli.dry_run);
  EXPECT_TRUE(cli.quiet);
  EXPECT_EQ(cli.radio_freq, 869525000u);
  EXPECT_EQ(cli.radio_bw, 250000u);
  EXPECT_EQ(cli.radio_sf, 9);
  EXPECT_EQ(cli.radio_cr, 6);
  EXPECT_EQ(cli.radio_txpower, -9);
  EXPECT_EQ(cli.telemetry, "aa");
  EXPECT_EQ(cli.telemetry_profile, "tracker");
  EXPECT_TRUE(cli.no_management);
  EXPECT_EQ(cli.sysfs, "/s");
}

TEST(Cli, ValuesMayBeginWithAMinusSign) {
  // These options accept a leading minus both as the next argument and after "=".
  EXPECT_EQ(ok({"--set-tx-power", "-9"}).set_tx_power, -9);
  EXPECT_EQ(ok({"--set-tx-power=-9"}).set_tx_power, -9);
  EXPECT_EQ(ok({"--set-position", "-33.9,18.4"}).set_position, "-33.9,18.4");
  EXPECT_EQ(ok({"--radio-txpower", "-5"}).radio_txpower, -5);
  // The parser takes 200; the entry refuses it as too wide for one byte.
  EXPECT_EQ(ok({"--set-tx-power", "200"}).set_tx_power, 200);
}

TEST(Cli, OtherValuesMayNotBeginWithAMinusSign) {
  // Such a value is the next option, and the one before it lost its value;
  // the same holds for the options whose value may be left out.
  struct Case {
    std::vector<std::string> args;
    std::string_view option;
    std::string_view value;
  } cases[] = {
      {{"--bundle", "--check-bundle"}, "--bundle", "--check-bundle"},
      {{"--bundle=-b"}, "--bundle", "-b"},
      {{"--board", "--check-bundle"}, "--board", "--check-bundle"},
      {{"--watch", "--out", "-w.log"}, "--out", "-w.log"},
      {{"--summarize", "-"}, "--summarize", "-"},
      {{"--sysfs", "--dry-run"}, "--sysfs", "--dry-run"},
      {{"--telemetry", "--no-telemetry"}, "--telemetry", "--no-telemetry"},
      {{"--telemetry-profile", "-t"}, "--telemetry-profile", "-t"},
      {{"--telemetry", "aa", "--telemetry-key", "--yes"}, "--telemetry-key", "--yes"},
      {{"--radio-preset", "--no-radio"}, "--radio-preset", "--no-radio"},
      {{"--set-media", "-"}, "--set-media", "-"},
      {{"--set-name", "-9"}, "--set-name", "-9"},
      {{"--watch", "-3"}, "--watch", "-3"},
      {{"--management-identity", "-1"}, "--management-identity", "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Exit exit = ended(c.args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_THAT(exit.err, HasSubstr(fmt::format("invalid value \"{}\" for '{} ", c.value, c.option)));
    EXPECT_THAT(exit.err, HasSubstr("a value may not begin with '-'"));
  }
  EXPECT_EQ(ended({"--bundle", "--check-bundle"}).err,
            "error: --bundle: invalid value \"--check-bundle\" for '--bundle <PATH>': a value may not begin "
            "with '-'; is the value missing?\n\nUsage: vexload [OPTIONS]\n\nFor more information, try "
            "'--help'.\n");
}

TEST(Cli, FlagsTakeNoValue) {
  // Every flag, the parser's own among them; "=" with nothing or "{}" after it
  // gives a value too.
  const std::string given[] = {
      "--dry-run=1",          "--yes=true",         "--quiet=x",      "--check-bundle=1",  "--set-time=1",
      "--announce=1",         "--clear-position=1", "--clear-name=1", "--set-telemetry=1", "--no-telemetry=1",
      "--clear-management=1", "--no-management=1",  "--no-radio=1",   "--yes=false",       "--dry-run=",
      "--dry-run={}",         "--help=1",           "--version=x",
  };
  for (const auto& arg : given) {
    SCOPED_TRACE(arg);
    const Exit exit = ended({arg});
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    const auto eq = arg.find('=');
    EXPECT_THAT(exit.err, HasSubstr(fmt::format("error: {}: a flag takes no value, and \"{}\" was given\n",
                                                arg.substr(0, eq), arg.substr(eq + 1))));
    EXPECT_THAT(exit.err, HasSubstr("Usage: vexload [OPTIONS]"));
  }
  // Where an option takes the next argument as its value, it is that value.
  EXPECT_EQ(ok({"--set-position", "--yes=1"}).set_position, "--yes=1");
  EXPECT_EQ(ended({"--bundle", "--yes=1"}).status, 2);
}

TEST(Cli, ValuesThatMayBeLeftOut) {
  // When a value is left out, the field holds "". A following argument that starts with '-' is not
  // taken as the value and is parsed as an option of its own, which the quiet check after the loop
  // confirms. Blanks are kept as they are. field is a pointer to the Cli member to read.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> Cli::* field;
    std::string expected;
  } cases[] = {
      {{"--set-name"}, &Cli::set_name, ""},
      {{"--set-name", ""}, &Cli::set_name, ""},
      {{"--set-name", "  "}, &Cli::set_name, "  "},
      {{"--set-name", "--quiet"}, &Cli::set_name, ""},
      {{"--set-name", "Bench 1"}, &Cli::set_name, "Bench 1"},
      {{"--set-media"}, &Cli::set_media, ""},
      {{"--set-media", "lora=on"}, &Cli::set_media, "lora=on"},
      {{"--set-media", "--yes"}, &Cli::set_media, ""},
      {{"--watch"}, &Cli::watch, ""},
      {{"--watch", "-q"}, &Cli::watch, ""},
      {{"--watch", " "}, &Cli::watch, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Cli cli = ok(c.args);
    EXPECT_EQ(cli.*(c.field), c.expected);
  }
  EXPECT_TRUE(ok({"--set-name", "--quiet"}).quiet);
}

TEST(Cli, ManagementIdentityAccumulatesInOrder) {
  // Each occurrence is appended in order, and a bare flag adds "". management_flags drops entries
  // that are empty or only blanks but keeps the blanks around the others, so " a " survives.
  const Cli cli = ok(
      {"--management-identity", "--management-identity", "aa", "--management-identity", "bb", "--announce"});
  EXPECT_EQ(cli.management_identity, (std::vector<std::string>{"", "aa", "bb"}));
  EXPECT_TRUE(cli.announce);
  EXPECT_EQ(management_flags(*cli.management_identity), (std::vector<std::string>{"aa", "bb"}));
  EXPECT_EQ(management_flags({"", "  ", " a "}), (std::vector<std::string>{" a "}));
}

TEST(Cli, IntegerRanges) {
  // Edge pairs: 254 and 255 for stamp cost, 5000 and 5001 for the BLE gap, 65535 and 65536 for
  // spacing. 4294967296 is one past the largest 32-bit unsigned value, and 2147483648 one past the
  // largest signed one. Exponent, hex, empty, lone-sign and "--" values are refused too, and each
  // error names its option.
  EXPECT_EQ(ok({"--stamp-cost", "254"}).stamp_cost, 254);
  EXPECT_EQ(ok({"--set-ble-tx-gap", "5000"}).set_ble_tx_gap, 5000);
  EXPECT_EQ(ok({"--set-tx-spacing", "65535"}).set_tx_spacing, 65535);
  const std::vector<std::vector<std::string>> refused = {
      {"--stamp-cost", "255"}, {"--peering-cost", "-1"},      {"--set-ble-tx-gap", "5001"},
      {"--radio-sf", "300"},   {"--set-tx-spacing", "65536"}, {"--radio-freq", "4294967296"},
      {"--radio-freq", "1e9"}, {"--radio-bw", "0x10"},        {"--set-tx-power", "2147483648"},
      {"--radio-cr", ""},      {"--stamp-cost", "+"},         {"--set-tx-power", "--"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Exit exit = ended(args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_THAT(exit.err, HasSubstr(args[0]));
  }
}

TEST(Cli, UsageErrorsExitTwo) {
  // Refused here: repeated options, --out without --watch, --summarize combined with --out or
  // --watch, pairs of modes, a stray positional word, and --bundle with no value at all.
  const std::vector<std::vector<std::string>> refused = {
      {"-y"},
      {"--dry-run", "--dry-run"},
      {"--quiet", "-q"},
      {"--board", "a", "--board", "b"},
      {"--set-name", "a", "--set-name", "b"},
      {"--out", "f"},
      {"--summarize", "f", "--out", "g"},
      {"--summarize", "f", "--watch"},
      {"--set-time", "--set-telemetry"},
      {"--set-time", "--announce"},
      {"--announce", "--set-ble-tx-gap", "5"},
      {"--store-storm", "5", "--stamp-cost", "1"},
      {"--set-position", "1,2", "--clear-position"},
      {"--set-name", "x", "--clear-name"},
      {"--watch", "--set-media"},
      {"--clear-management", "--management-identity", "aa"},
      {"--no-management", "--clear-management"},
      {"--management-identity", "aa", "--set-time"},
      {"--set-tx-power", "1", "--set-tx-spacing", "2"},
      {"stray"},
      {"--bundle"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Exit exit = ended(args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_THAT(exit.err, HasSubstr("Usage: vexload [OPTIONS]"));
  }
}

TEST(Cli, CombinationsTheParserAccepts) {
  // Combinations the parser lets through, including options after a flash that are carried
  // alongside another mode.
  const std::vector<std::vector<std::string>> accepted = {
      {"--stamp-cost", "1", "--peering-cost", "2"},
      {"--announce", "--management-identity", "aa"},
      {"--store-storm", "5", "--clear-management"},
      {"--watch", "--out", "f"},
      {"--check-bundle", "--dry-run", "--yes", "--radio-preset", "eu868", "--no-radio", "--no-telemetry"},
      // What a script carries for the steps after a flash is let through
      // with every other mode, and so is where the bundle is.
      {"--set-time", "--radio-preset", "eu868", "--no-telemetry", "--no-management", "--yes", "-q"},
      {"--set-name", "x", "--radio-sf", "9", "--telemetry", "aa", "--bundle", "/b"},
      {"--watch", "--no-radio", "--telemetry-profile", "tracker", "--bundle", "/b", "--yes"},
      {"--summarize", "f", "--no-management", "--bundle", "/b"},
      // --check-bundle is a mode of its own only against the one-shot commands.
      {"--check-bundle", "--watch"},
      {"--check-bundle", "--summarize", "f"},
  };
  for (const auto& args : accepted) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto result = run(args);
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<Exit>(result).err;
  }
}

// --dry-run, --board and --check-bundle shape only the flash session; a mode
// before it in the dispatch order would run without them, so the line is
// refused, in either order, naming the pair and the mode that would run.
TEST(Cli, FlashOptionsAnotherModeWouldIgnoreAreRefused) {
  // Every refused option is tried with every mode in both orders. The reason text is picked by the
  // mode's kind, and a nullopt reason means the pair is expected to be accepted.
  enum class Kind { Summarize, Watch, Command };
  struct Mode {
    std::vector<std::string> args;
    Kind kind;
  };
  const Mode modes[] = {
      {{"--summarize", "walk.log"}, Kind::Summarize},
      {{"--watch"}, Kind::Watch},
      {{"--watch", "3-2", "--out", "walk.log"}, Kind::Watch},
      {{"--set-time"}, Kind::Command},
      {{"--set-tx-spacing", "5"}, Kind::Command},
      {{"--announce"}, Kind::Command},
      {{"--set-ble-tx-gap", "5"}, Kind::Command},
      {{"--store-storm", "5"}, Kind::Command},
      {{"--stamp-cost", "7"}, Kind::Command},
      {{"--peering-cost", "1"}, Kind::Command},
      {{"--set-tx-power", "-9"}, Kind::Command},
      {{"--set-telemetry"}, Kind::Command},
      {{"--set-media", "lora=on"}, Kind::Command},
      {{"--set-media"}, Kind::Command},
      {{"--management-identity", "aa"}, Kind::Command},
      {{"--management-identity"}, Kind::Command},
      {{"--clear-management"}, Kind::Command},
      {{"--set-name", "X"}, Kind::Command},
      {{"--set-name"}, Kind::Command},
      {{"--clear-name"}, Kind::Command},
      {{"--set-position", "52.52,13.405"}, Kind::Command},
      {{"--clear-position"}, Kind::Command},
  };
  struct Refused {
    std::vector<std::string> args;
    std::string_view does;
    std::optional<std::string_view> summarize;  // none: the pair is accepted
    std::optional<std::string_view> watch;
    std::string_view command;
  };
  const Refused refused[] = {
      {{"--dry-run"},
       "only previews a flash",
       "only reads a watch file",
       "only reads a board's debug log",
       "would be sent to every running board"},
      {{"--board", "t114"},
       "asks for one type of board",
       "only reads a watch file",
       "chooses its board by serial, not by type",
       "would be sent to every running board, whatever its type"},
      {{"--check-bundle"},
       "only checks the bundle, then exits",
       std::nullopt,
       std::nullopt,
       "would be sent to every running board instead"},
  };
  for (const auto& option : refused) {
    for (const auto& mode : modes) {
      // For example, --check-bundle with --watch gets nullopt and must parse. --dry-run with
      // --watch must end with "error: --dry-run only previews a flash; --watch only reads a
      // board's debug log, so nothing was done".
      const auto reason = mode.kind == Kind::Summarize ? option.summarize
                          : mode.kind == Kind::Watch   ? option.watch
                                                       : option.command;
      for (const bool option_first : {true, false}) {
        std::vector<std::string> args = option_first ? option.args : mode.args;
        const auto& rest = option_first ? mode.args : option.args;
        args.insert(args.end(), rest.begin(), rest.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run(args);
        if (!reason) {
          EXPECT_TRUE(std::holds_alternative<Cli>(result)) << std::get<Exit>(result).err;
          continue;
        }
        const auto* exit = std::get_if<Exit>(&result);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->status, 2);
        EXPECT_EQ(exit->out, "");
        EXPECT_EQ(exit->err, fmt::format("error: {} {}; {} {}, so nothing was done\n\nUsage: vexload "
                                         "[OPTIONS]\n\nFor more information, try '--help'.\n",
                                         option.args[0], option.does, mode.args[0], *reason));
      }
    }
  }
}

// Of several options the mode would leave unused, the refusal names the
// first of --dry-run, --board, --check-bundle; of several modes, the one that
// would run.
TEST(Cli, AnUnusedOptionIsNamedWithTheModeThatWouldRun) {
  // The expected message is matched from the start of stderr up to the usage line.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--check-bundle", "--board", "t114", "--dry-run", "--set-name", "X"},
       "--dry-run only previews a flash; --set-name would be sent to every running board, so nothing was "
       "done"},
      {{"--check-bundle", "--board", "t114", "--clear-name"},
       "--board asks for one type of board; --clear-name would be sent to every running board, whatever its "
       "type, so nothing was done"},
      {{"--management-identity", "aa", "--announce", "--dry-run"},
       "--dry-run only previews a flash; --announce would be sent to every running board, so nothing was "
       "done"},
      {{"--peering-cost", "1", "--stamp-cost", "7", "--check-bundle"},
       "--check-bundle only checks the bundle, then exits; --stamp-cost would be sent to every running "
       "board instead, so nothing was done"},
      // A conflict between two modes is reported first.
      {{"--set-time", "--set-telemetry", "--dry-run"}, "--set-time excludes --set-telemetry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Exit exit = ended(c.args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_THAT(exit.err, ::testing::StartsWith("error: " + c.message + "\n\nUsage: vexload [OPTIONS]"));
  }
}

TEST(Cli, AnnounceAndTxSpacingConflict) {
  // --set-tx-spacing is a core command, and --announce excludes every core command.
  EXPECT_EQ(ended({"--set-tx-spacing", "5", "--announce"}).status, 2);
}

TEST(Cli, VersionAndHelp) {
  // -V and --version print the same single line to stdout and exit 0.
  const Exit version = ended({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vexload 0.10.0-dev\n");
  EXPECT_EQ(ended({"--version"}).out, "vexload 0.10.0-dev\n");

  const Exit brief = ended({"-h"});
  EXPECT_EQ(brief.status, 0);
  EXPECT_EQ(brief.err, "");
  const Exit full = ended({"--help"});
  EXPECT_EQ(full.status, 0);
  const std::string brief_text = unwrapped(brief.out);
  const std::string full_text = unwrapped(full.out);
  // For each entry of help_texts: --sysfs appears in neither -h nor --help. The brief text appears
  // in both. The full text, or the brief one when there is none, appears in --help. The part of
  // the full text past the brief one's length must stay out of -h, which assumes the full text
  // begins with the brief one.
  for (const auto& help : help_texts()) {
    SCOPED_TRACE(help.option);
    if (help.option == "--sysfs") {
      EXPECT_THAT(brief.out, Not(HasSubstr("--sysfs")));
      EXPECT_THAT(full.out, Not(HasSubstr("--sysfs")));
      continue;
    }
    EXPECT_THAT(brief_text, HasSubstr(unwrapped(help.brief)));
    EXPECT_THAT(full_text, HasSubstr(unwrapped(help.full.value_or(help.brief))));
    if (help.full) {
      EXPECT_THAT(brief_text, Not(HasSubstr(unwrapped(help.full->substr(help.brief.size())))));
    }
  }
  // Paragraphs stay apart in --help, and no line runs past 100 columns.
  EXPECT_THAT(full.out,
              HasSubstr("does the same thing later without reflashing.\n\nNeeds root, or a desktop"));
  // The six-byte allowance covers three em dashes, each two bytes wider than the one column it
  // takes.
  for (const auto* out : {&brief.out, &full.out}) {
    std::string_view rest = *out;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const auto line = rest.substr(0, nl);
      EXPECT_LE(line.size(), 100u + 2 * 3) << line;  // an em dash is three bytes in one column
      rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
    }
  }
  EXPECT_THAT(brief.out, HasSubstr("Flash an Orvel board from the bundle beside this binary\n"));
  EXPECT_THAT(full_text, HasSubstr("No network access, ever — everything it writes is in the bundle."));
  EXPECT_THAT(brief.out, HasSubstr("-q, --quiet"));
  EXPECT_THAT(brief.out, HasSubstr("--store-storm <COUNT[,BYTES]>"));
  EXPECT_THAT(brief.out, HasSubstr("--set-media [lora=on,ble=off]"));
}

TEST(Cli, HelpTextsSpotChecks) {
  // These pin exact strings. For --announce, the text checked is the last paragraph of the full
  // help, after its final blank line.
  EXPECT_EQ(help_for("--quiet").brief, "Print less");
  EXPECT_EQ(
      help_for("--set-position").brief,
      "Set a fixed position on every running Orvel, then exit. No flashing. Decimal degrees, "
      "latitude,longitude and an optional altitude in metres — comma or space separated, sign or hemisphere "
      "letter (52.52,13.405,34 or \"52.52N 13.405E\"). While set it replaces the position sensor in the "
      "board's telemetry reports and survives resets; --clear-position undoes it");
  ASSERT_TRUE(help_for("--set-name").full.has_value());
  EXPECT_TRUE(
      help_for("--set-name").full->starts_with(std::string(help_for("--set-name").brief) + ".\n\nThe name"));
  EXPECT_EQ(
      help_for("--announce").full->substr(help_for("--announce").full->rfind("\n\n") + 2),
      "A bench instrument for #376: it separates \"the announce never left the board\" from \"it left and "
      "was not taken\" without waiting out the board's own announce cadence.");
}

// --sysfs is hidden from both help texts yet still parsed into its field.
TEST(Cli, SysfsIsHiddenButWorks) { EXPECT_EQ(ok({"--sysfs", "/tmp/tree"}).sysfs, "/tmp/tree"); }

TEST(Cli, InvalidUtf8TextIsAUsageError) {
  // Invalid UTF-8 in a text value ends the parse with status 2 rather than reaching the run.
  EXPECT_EQ(ended({"--set-name", "\xff"}).status, 2);
  EXPECT_EQ(ended({"--store-storm", "\xff"}).status, 2);
}

TEST(Cli, AStormTheBoardWouldRefuseIsAUsageError) {
  // Through the parser the reason is part of the usage error.
  const Exit exit = ended({"--store-storm", "5,1025"});
  EXPECT_EQ(exit.status, 2);
  EXPECT_THAT(exit.err, HasSubstr("1025 B is larger than the board accepts (1024)"));
  EXPECT_EQ(ok({"--store-storm", "10 200"}).store_storm, (StoreStormWire{10, 200}));
}

}  // namespace
}  // namespace vexload::app::cli
