/*
 * Tests the completion table and the generated scripts. The table built from the built-in
 * catalogue is checked against the parser's specs, and against expected value kinds and words per
 * option. check_words is tried on words a shell would split or expand. The script tests write the
 * generated text to a temporary directory and run real shells. bash sources the script and calls
 * its sysfs readers against a fake sysfs tree, and both bash and zsh check syntax with -n, so
 * bash, zsh, sort and paste must be found on PATH.
 */
#include "completion.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "offered.hpp"
#include "settings/radio.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::packaging {
namespace {

// Throws instead of returning end(), so a missing option fails the test with its name in the
// message.
const CompletedOption& option(const std::vector<CompletedOption>& options, std::string_view name) {
  const auto it = std::ranges::find(options, name, &CompletedOption::name);
  if (it == options.end()) throw std::logic_error("no option " + std::string(name));
  return *it;
}

// Throws on a catalogue or table failure; gtest reports an exception thrown in a test body as a
// failure of that test.
std::vector<CompletedOption> builtin_options() {
  const auto catalogue = bundle::Catalogue::builtin();
  if (!catalogue) throw std::logic_error(catalogue.error().message());
  auto options = completed_options(*catalogue);
  if (!options) throw std::logic_error(options.error());
  return *options;
}

TEST(CompletedOptions, AreTheParsersOptionsInOrder) {
  const auto options = builtin_options();
  const auto specs = app::cli::option_specs();
  // An assert, so a size mismatch stops the test before the indexed loop can read past `options`.
  ASSERT_EQ(options.size(), specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(specs[i].name);
    EXPECT_EQ(options[i].name, specs[i].name);
    EXPECT_EQ(options[i].short_name, specs[i].short_name);
    EXPECT_EQ(options[i].value_name, specs[i].value_name);
    EXPECT_EQ(options[i].optional_value, specs[i].optional_value);
    EXPECT_EQ(options[i].repeatable, specs[i].repeatable);
    EXPECT_EQ(options[i].hidden, specs[i].hidden);
    EXPECT_FALSE(options[i].summary.empty());
    // The summary's final full stop must have been stripped.
    EXPECT_FALSE(options[i].summary.ends_with('.'));
    // The kind is None exactly when the spec has no value name, in both directions.
    EXPECT_EQ(options[i].values == Values::None, specs[i].value_name.empty());
  }
  EXPECT_TRUE(check_words(options));
}

TEST(CompletedOptions, OfferWhatEachValueTakes) {
  const auto options = builtin_options();
  const auto catalogue = bundle::Catalogue::builtin();
  ASSERT_TRUE(catalogue);
  std::vector<std::string> presets;
  for (const auto& preset : settings::radio::selectable()) presets.emplace_back(preset.name);

  struct Case {
    std::string_view option;
    Values values;
    std::vector<std::string> words;
  };
  // Expected word lists come from the same catalogue and settings calls, so these cases check the
  // wiring of each option, not the catalogue's contents.
  const Case cases[] = {
      {"--bundle", Values::Directories, {}},
      {"--sysfs", Values::Directories, {}},
      {"--out", Values::Files, {}},
      {"--summarize", Values::Files, {}},
      {"--board", Values::Words, catalogue->flashable_names()},  // never a control-only board
      {"--radio-preset", Values::Words, presets},                // never eu433, which is not offered
      {"--telemetry-profile", Values::Words, {"tracker", "station"}},
      {"--set-media", Values::Items, {"lora=on", "lora=off", "ble=on", "ble=off"}},
      {"--watch", Values::Serials, {}},
      {"--only", Values::Boards, {}},
      {"--list", Values::None, {}},
      {"--set-name", Values::Free, {}},
      {"--set-tx-power", Values::Free, {}},
      {"--yes", Values::None, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const auto& o = option(options, c.option);
    EXPECT_EQ(o.values, c.values);
    EXPECT_EQ(o.words, c.words);
  }
  EXPECT_EQ(std::ranges::count(catalogue->flashable_names(), "solarnode"), 0);
}

TEST(CheckWords, RefusesWordsAShellWouldSplitOrExpand) {
  struct Case {
    std::string word;
    bool plain;
  };
  // "3-2.4" stands for a USB device name. The empty word is refused like the ones a shell would
  // split or expand.
  const Case cases[] = {
      {"t114", true},  {"lora=on", true},    {"3-2.4", true}, {"two words", false},
      {"it's", false}, {"$(reboot)", false}, {"a*", false},   {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // One --board option holding the single word under test, checked through a span of one.
    const CompletedOption o{
        .name = "--board", .value_name = "NAME", .values = Values::Words, .words = {c.word}};
    EXPECT_EQ(check_words(std::span(&o, 1)).has_value(), c.plain);
  }
}

// What `command` prints, its lines sorted and joined by spaces.
std::string sorted_output(const std::string& command) {
  // The output is sorted and joined by paste onto one line, so the order the script prints in does
  // not matter: "B\nA\n" becomes "A B".
  FILE* pipe = ::popen((command + " | sort | paste -sd ' '").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + out);
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

// The bash script's readers of sysfs against the USB IDs it was generated
// with: --watch takes the running IDs alone, --only every ID of either list,
// and an ID in both lists or in neither changes nothing else.
TEST(BashCompletion, ReadsTheBoardsOfTheIdsItWasGeneratedWith) {
  // One ID for a running board and one for a bootloader. A third device at 1-3 has an ID in
  // neither list, and must never be offered.
  const bundle::UsbId app{0x1209, 0x0001};
  const bundle::UsbId uf2{0x239a, 0x0071};
  vexload::testing::TempDir dir;
  vexload::testing::SysfsTree tree(dir.path());
  using vexload::testing::UsbDevice;
  tree.plug(UsbDevice::root_hub(1));
  tree.plug(UsbDevice::running_board("1-1", app, "AAAA0001", "Orvel", "ttyACM0", "ttyACM1"));
  tree.plug(UsbDevice::uf2_bootloader("1-2", uf2, "BBBB0002", "UF2 Bootloader", "sda"));
  tree.plug(UsbDevice::running_board("1-3", {0xdead, 0xbeef}, "CCCC0003", "Other", "ttyACM2", "ttyACM3"));

  struct Case {
    std::string_view name;
    std::vector<bundle::UsbId> running;
    std::vector<bundle::UsbId> bootloader;
    std::string watch;  // what _vexload_serials prints
    std::string only;   // what _vexload_boards prints
  };
  // --watch offers serials of running-ID devices only. --only offers both device names and serials
  // of either list. In "shared", the bootloader device's ID is also a running ID, so its serial
  // appears under --watch too.
  const Case cases[] = {
      {"both", {app}, {uf2}, "AAAA0001", "1-1 1-2 AAAA0001 BBBB0002"},
      {"running only", {app}, {}, "AAAA0001", "1-1 AAAA0001"},
      {"bootloader only", {}, {uf2}, "", "1-2 BBBB0002"},
      {"shared", {app, uf2}, {uf2, app}, "AAAA0001 BBBB0002", "1-1 1-2 AAAA0001 BBBB0002"},
      {"none", {}, {}, "", ""},
  };
  // A single plain option is enough: only the script's sysfs functions are called.
  const CompletedOption options[] = {{.name = "--yes", .summary = "Ask nothing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto script = dir.write("vexload.bash", bash_completion(options, c.running, c.bootloader));
    const auto run = [&](std::string_view function) {
      // With bash -c, the first argument after the command string is $0 (the script, which is
      // sourced) and the next is $1 (the sysfs root), which is passed to the function.
      return sorted_output(fmt::format("bash -c '. \"$0\"; {} \"$1\"' '{}' '{}'", function, script.string(),
                                       tree.root().string()));
    };
    EXPECT_EQ(run("_vexload_serials"), c.watch);
    EXPECT_EQ(run("_vexload_boards"), c.only);
  }
}

// Help texts hold quotes, brackets and backslashes; the zsh script must still
// parse, and its option list must survive them.
TEST(ZshCompletion, ParsesWithQuotesAndBracketsInTheHelp) {
  // Summaries with quotes, brackets and backslashes, a value name containing "|", and optional and
  // repeatable values, so the quoting and those branches of both writers are exercised.
  const CompletedOption options[] = {
      {.name = "--board",
       .value_name = "NAME",
       .summary = R"(Only the board's [first] \ "one")",
       .values = Values::Words,
       .words = {"t114"}},
      {.name = "--quiet", .short_name = "-q", .summary = "Print less"},
      {.name = "--watch",
       .value_name = "SERIAL",
       .optional_value = true,
       .summary = "it's",
       .values = Values::Serials},
      {.name = "--only",
       .value_name = "SERIAL|PORT",
       .repeatable = true,
       .summary = "Touch only [this] board: its serial, or its port like 3-2.4",
       .values = Values::Boards},
  };
  const std::vector<bundle::UsbId> running = {{0x1209, 0x0001}};
  const std::vector<bundle::UsbId> bootloader = {{0x239a, 0x0071}};
  vexload::testing::TempDir dir;
  const auto path = dir.write("_vexload", zsh_completion(options, running, bootloader));
  // -n parses the script without running it. system returns 0 only when the shell exits 0.
  EXPECT_EQ(std::system(("zsh -n " + path.string()).c_str()), 0);
  const auto bash = dir.write("vexload.bash", bash_completion(options, running, bootloader));
  EXPECT_EQ(std::system(("bash -n " + bash.string()).c_str()), 0);
}

}  // namespace
}  // namespace vexload::packaging
