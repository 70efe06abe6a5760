#include "udev_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vexload::packaging {
namespace {

// One "KEY OP \"VALUE\"" of a rule.
struct Term {
  std::string key;
  std::string op;
  std::string value;

  friend bool operator==(const Term&, const Term&) = default;
};

// The operators udev takes for a key (udev(7)); a key it does not know takes none.
std::set<std::string> operators_of(const std::string& key) {
  static const std::regex kMatchOnly{
      R"((ACTION|DEVPATH|KERNEL|KERNELS|SUBSYSTEM|SUBSYSTEMS|DRIVER|DRIVERS|TAGS)|ATTRS\{\w+\})"};
  if (std::regex_match(key, kMatchOnly)) return {"==", "!="};
  if (std::regex_match(key, std::regex{R"((ENV|ATTR)\{\w+\})"})) return {"==", "!=", "="};
  if (key == "TAG") return {"==", "!=", "=", "+=", "-="};
  if (key == "MODE" || key == "GROUP" || key == "OWNER") return {"=", ":="};
  return {};
}

// A rule line as udev reads it: terms separated by commas, each a key, an
// operator the key takes and a value in double quotes; nothing when any part
// is malformed.
std::optional<std::vector<Term>> parse_rule(const std::string& line) {
  static const std::regex kTerm{R"re(\s*([A-Z_]+(?:\{\w+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*)re"};
  std::vector<Term> terms;
  std::stringstream in(line);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    std::smatch m;
    if (!std::regex_match(piece, m, kTerm)) return std::nullopt;
    Term term{m[1], m[2], m[3]};
    if (!operators_of(term.key).contains(term.op)) return std::nullopt;
    terms.push_back(std::move(term));
  }
  if (terms.empty() || line.ends_with(',')) return std::nullopt;
  return terms;
}

bool is_match(const Term& t) { return t.op == "==" || t.op == "!="; }

// Every rule of `text`; a line that is neither blank, a comment nor a rule
// with a match and an assignment fails the test.
std::vector<std::vector<Term>> rules_of(const std::string& text) {
  std::vector<std::vector<Term>> rules;
  std::stringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line.starts_with('#')) continue;
    SCOPED_TRACE("line " + std::to_string(number) + ": " + line);
    const auto terms = parse_rule(line);
    EXPECT_TRUE(terms) << "not a rule udev reads";
    if (!terms) continue;
    EXPECT_TRUE(std::ranges::any_of(*terms, is_match)) << "a rule that matches every device";
    EXPECT_TRUE(std::ranges::any_of(*terms, [](const Term& t) { return !is_match(t); }))
        << "a rule that does nothing";
    rules.push_back(*terms);
  }
  return rules;
}

bool has(const std::vector<Term>& rule, const Term& term) {
  return std::ranges::find(rule, term) != rule.end();
}

// The IDs whose devices a rule matches, "vid:pid", as udev compares them.
std::set<std::string> ids_matched(const std::vector<std::vector<Term>>& rules, bool tty) {
  std::set<std::string> ids;
  for (const auto& rule : rules) {
    const std::string attr = tty ? "ATTRS" : "ATTR";
    std::string vid, pid;
    for (const auto& t : rule) {
      if (t.key == attr + "{idVendor}" && t.op == "==") vid = t.value;
      if (t.key == attr + "{idProduct}" && t.op == "==") pid = t.value;
    }
    if (vid.empty() || pid.empty()) continue;
    if (tty) {
      if (!has(rule, {"SUBSYSTEM", "==", "tty"})) continue;
      if (!has(rule, {"TAG", "+=", "uaccess"})) continue;
    } else {
      if (!has(rule, {"SUBSYSTEM", "==", "usb"}) || !has(rule, {"ENV{DEVTYPE}", "==", "usb_device"}))
        continue;
    }
    if (!has(rule, {"ENV{ID_MM_DEVICE_IGNORE}", "=", "1"})) continue;
    ids.insert(vid + ":" + pid);
  }
  return ids;
}

// Every ID a board of `catalogue` enumerates under, as sysfs shows it.
std::set<std::string> catalogue_ids(const bundle::Catalogue& catalogue) {
  std::set<std::string> ids;
  for (const bundle::Board& board : catalogue.boards()) {
    for (const bundle::UsbId& id : board.candidate_usb) ids.insert(id.to_string());
    for (const bundle::UsbId& id : board.bootloader_ids()) ids.insert(id.to_string());
  }
  return ids;
}

// Each ID gets a rule on its USB device and one on its serial ports, and no
// rule covers anything else.
void expect_covers(const std::string& text, const std::set<std::string>& ids) {
  const auto rules = rules_of(text);
  EXPECT_EQ(ids_matched(rules, true), ids) << "serial-port rules";
  EXPECT_EQ(ids_matched(rules, false), ids) << "USB-device rules";
  EXPECT_EQ(rules.size(), 2 * ids.size()) << text;
}

TEST(UdevRuleCheck, TellsRulesUdevReadsFromOnesItDoesNot) {
  struct Case {
    const char* line;
    bool rule;
  };
  const Case cases[] = {
      {R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1209", TAG+="uaccess")", true},
      {R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ENV{ID_MM_DEVICE_IGNORE}="1")", true},
      {R"(SUBSYSTEM=="tty", ATTRS{idVendor}="1209", TAG+="uaccess")", false},  // ATTRS cannot be assigned
      {R"(SUBSYSTEM=="tty" TAG+="uaccess")", false},                           // no comma
      {R"(SUBSYSTEM=="tty", TAG+=uaccess)", false},                            // value not quoted
      {R"(SUBSYSTEM=="tty", TAG+="uaccess",)", false},                         // dangling comma
      {R"(SUBSYSTEM=="tty", SEAT+="uaccess")", false},                         // no such key
      {R"(SUBSYSTEM=="tty", ENV{ID_MM_DEVICE_IGNORE}+="1")", false},           // ENV is not a list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_rule(c.line).has_value(), c.rule);
  }
}

TEST(UdevRules, CoverEveryIdOfTheCatalogue) {
  struct Case {
    const char* name;
    std::string catalogue;
    std::set<std::string> ids;
  };
  const std::string kFlash = R"(
[board.alpha.flashing]
transport = "uf2-msc"
entry = ["touch-1200"]
[board.alpha.flashing.identify]
info_uf2_board_id = "ALPHA"
bootloader_usb = [" 239A : 0071 "]
[board.alpha.flashing.flash]
family_id = 0xADA52840
writable_start = 0x1000
writable_end = 0xEA000
app_base = 0x27000
)";
  const std::string alpha = R"(
[board.alpha]
family = "nrf52840"
candidate_usb = ["1209:00AB", "+1209:1"]
)" + kFlash;
  const std::string both = alpha + R"(
[board.beta]
family = "nrf52840"
candidate_usb = ["1209:00ab", "239a:0071"]
not_flashable = "only ever configured"
)";
  const Case cases[] = {
      // Upper case, blanks, a plus and short numbers as sysfs writes them:
      // four lower-case hex digits.
      {"written loosely", alpha, {"1209:00ab", "1209:0001", "239a:0071"}},
      // An ID two boards share, and a running ID equal to a bootloader's:
      // one pair of rules each. A board never flashed is still configured.
      {"shared", both, {"1209:00ab", "1209:0001", "239a:0071"}},
      {"control only",
       R"(
[board.gamma]
family = "nrf52840"
candidate_usb = ["1209:0003"]
not_flashable = "only ever configured"
)",
       {"1209:0003"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto catalogue = bundle::Catalogue::parse(c.catalogue);
    ASSERT_TRUE(catalogue) << catalogue.error().message();
    ASSERT_EQ(catalogue_ids(*catalogue), c.ids);
    expect_covers(udev_rules(*catalogue), c.ids);
  }
}

// The file the package installs, against the catalogue compiled into vexload.
TEST(UdevRules, InstalledFileCoversTheBuiltinCatalogue) {
  std::ifstream in(VEXLOAD_GENERATED_DIR "/60-vexload.rules");
  ASSERT_TRUE(in) << "no generated rule file";
  std::stringstream text;
  text << in.rdbuf();
  const auto catalogue = bundle::Catalogue::builtin();
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  const auto ids = catalogue_ids(*catalogue);
  ASSERT_FALSE(ids.empty());
  expect_covers(text.str(), ids);
}

TEST(BoardIds, ListsRunningAndBootloaderIdsOnce) {
  const auto catalogue = bundle::Catalogue::builtin();
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  const auto ids = board_ids(*catalogue);
  std::set<std::string> running, bootloader;
  for (const bundle::Board& board : catalogue->boards()) {
    for (const bundle::UsbId& id : board.candidate_usb) running.insert(id.to_string());
    for (const bundle::UsbId& id : board.bootloader_ids()) bootloader.insert(id.to_string());
  }
  std::vector<std::string> got_running, got_bootloader;
  for (const auto& id : ids.running) got_running.push_back(id.to_string());
  for (const auto& id : ids.bootloader) got_bootloader.push_back(id.to_string());
  EXPECT_EQ(got_running, std::vector<std::string>(running.begin(), running.end()));
  EXPECT_EQ(got_bootloader, std::vector<std::string>(bootloader.begin(), bootloader.end()));
}

}  // namespace
}  // namespace vexload::packaging
