/*
 * Turns the argument vector into either a settled `Cli` or an `Exit` that carries the status and
 * the text to print. The single table `kOptionDefs` drives everything: CLI11 registration, value
 * checking, help text and the specs handed out by `option_specs`. `parse` runs its checks in a
 * fixed order. It first catches flags given a value, then builds the CLI11 app with its exclusions
 * and parses. After that it refuses options the chosen mode would leave unused, and refuses an
 * unattended `--json` flash. Only then does it copy each option into `Cli`. Any refusal becomes an
 * `Exit` with status 2 and the usage text on standard error.
 */
#include "app/cli.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <limits>
#include <map>

#include "app/cli_help.hpp"
#include "quillomer_core/utf8.hpp"
#include "settings/storm.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"

namespace vexload::app::cli {

namespace {

namespace utf8 = quillomer_core::utf8;

// An optional sign ("-" only when `min` is negative) and decimal digits,
// within [min, max].
std::optional<long long> parse_integer(std::string_view s, long long min, long long max) {
  std::optional<long long> value;
  // A signed parse is tried only when a negative bound exists. Otherwise the unsigned magnitude is
  // parsed and refused above `long long`'s maximum, so the cast below cannot wrap.
  if (min < 0) {
    value = util::integers::parse<long long>(s);
  } else if (const auto magnitude = util::integers::parse<unsigned long long>(s);
             magnitude &&
             *magnitude <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
    value = static_cast<long long>(*magnitude);
  }
  // Out-of-range values fail the same way as unparseable ones. For example, "--radio-sf 256"
  // parses to 256, which is above its max of 255, so the result is nullopt.
  if (!value || *value < min || *value > max) return std::nullopt;
  return value;
}

// What kind of value an option takes, for its validator and its conversion.
enum class Kind { Flag, Text, Path, Integer, Storm };

// One option's whole description. `min` and `max` matter only for `Kind::Integer`.
// `optional_value` lets the option appear with no value. `repeatable` keeps every occurrence,
// where any other option makes a second occurrence a parse error.
struct OptionDef {
  std::string_view name;
  std::string_view value_name;  // empty for flags
  Kind kind;
  long long min = 0;
  long long max = 0;
  bool optional_value = false;
  bool repeatable = false;
  // The value may begin with '-' (a negative power, a southern or western
  // coordinate); for any other option such a value is the next option.
  bool leading_minus = false;
};

// Every option in help order; -q, -h and -V are the only short forms.
constexpr OptionDef kOptionDefs[] = {
    {"--bundle", "PATH", Kind::Path},
    {"--board", "NAME", Kind::Text},
    {"--only", "SERIAL|PORT", Kind::Text, 0, 0, false, true},
    {"--dry-run", "", Kind::Flag},
    {"--yes", "", Kind::Flag},
    {"--quiet", "", Kind::Flag},
    {"--json", "", Kind::Flag},
    {"--verbose", "", Kind::Flag},
    {"--check-bundle", "", Kind::Flag},
    {"--set-time", "", Kind::Flag},
    {"--set-tx-spacing", "MS", Kind::Integer, 0, 65535},
    {"--announce", "", Kind::Flag},
    {"--set-ble-tx-gap", "MS", Kind::Integer, 0, 5000},
    {"--store-storm", "COUNT[,BYTES]", Kind::Storm},
    {"--stamp-cost", "N", Kind::Integer, 0, 254},
    {"--peering-cost", "N", Kind::Integer, 0, 254},
    {.name = "--set-tx-power",
     .value_name = "DBM",
     .kind = Kind::Integer,
     .min = std::numeric_limits<std::int32_t>::min(),
     .max = std::numeric_limits<std::int32_t>::max(),
     .leading_minus = true},
    {.name = "--set-position", .value_name = "LAT,LON[,ALT]", .kind = Kind::Text, .leading_minus = true},
    {"--clear-position", "", Kind::Flag},
    {"--set-media", "lora=on,ble=off", Kind::Text, 0, 0, true},
    {"--set-name", "NAME", Kind::Text, 0, 0, true},
    {"--clear-name", "", Kind::Flag},
    {"--watch", "SERIAL", Kind::Text, 0, 0, true},
    {"--out", "FILE", Kind::Path},
    {"--summarize", "FILE", Kind::Path},
    {"--list", "", Kind::Flag},
    {"--set-telemetry", "", Kind::Flag},
    {"--telemetry", "ADDRESS", Kind::Text},
    {"--telemetry-profile", "PROFILE", Kind::Text},
    {"--telemetry-key", "KEY", Kind::Text},
    {"--no-telemetry", "", Kind::Flag},
    {"--management-identity", "HEX", Kind::Text, 0, 0, true, true},
    {"--clear-management", "", Kind::Flag},
    {"--no-management", "", Kind::Flag},
    {"--radio-freq", "HZ", Kind::Integer, 0, std::numeric_limits<std::uint32_t>::max()},
    {"--radio-bw", "HZ", Kind::Integer, 0, std::numeric_limits<std::uint32_t>::max()},
    {"--radio-sf", "SF", Kind::Integer, 0, 255},
    {"--radio-cr", "CR", Kind::Integer, 0, 255},
    {.name = "--radio-txpower",
     .value_name = "DBM",
     .kind = Kind::Integer,
     .min = std::numeric_limits<std::int32_t>::min(),
     .max = std::numeric_limits<std::int32_t>::max(),
     .leading_minus = true},
    {"--radio-preset", "NAME", Kind::Text},
    {"--no-radio", "", Kind::Flag},
    {"--sysfs", "DIR", Kind::Path},
};

// Linear search over the table. It gives nullptr for any name not in it, including `--help` and
// `--version`, which are not table entries.
const OptionDef* find_def(std::string_view name) {
  const auto* def = std::find_if(std::begin(kOptionDefs), std::end(kOptionDefs),
                                 [&](const OptionDef& d) { return d.name == name; });
  return def == std::end(kOptionDefs) ? nullptr : def;
}

// The one option with a short form besides the parser's -h and -V.
std::string_view short_name(const OptionDef& def) { return def.name == "--quiet" ? "-q" : ""; }

// For captured trees in tests; not for users.
bool hidden(const OptionDef& def) { return def.name == "--sysfs"; }

// The names appended to an entry's exclusions when its `core` field is set.
constexpr std::string_view kCoreCommands[] = {
    "--set-time",     "--set-telemetry",  "--set-tx-spacing", "--set-tx-power",
    "--set-position", "--clear-position", "--set-media",      "--set-name",
    "--clear-name",   "--watch",          "--summarize",
};

struct Conflict {
  std::string_view option;
  bool core;  // also excludes the eleven core commands
  std::vector<std::string_view> others;
};

// Declared on the option on the left; each holds in both directions.
const std::vector<Conflict>& conflicts() {
  // Built once, on the first call. `parse` turns each entry into CLI11 exclusions, so an option
  // that appears only on the right needs no entry of its own.
  static const std::vector<Conflict> table = {
      {"--set-tx-spacing", false, {"--set-time", "--set-telemetry"}},
      {"--announce", true, {}},
      {"--set-ble-tx-gap", true, {"--announce"}},
      {"--store-storm", true, {"--announce", "--set-ble-tx-gap"}},
      {"--stamp-cost", true, {"--announce", "--set-ble-tx-gap", "--store-storm"}},
      {"--peering-cost", true, {"--announce", "--set-ble-tx-gap", "--store-storm"}},
      {"--set-tx-power", false, {"--set-time", "--set-telemetry", "--set-tx-spacing"}},
      {"--set-position",
       false,
       {"--set-time", "--set-telemetry", "--set-tx-spacing", "--set-tx-power", "--clear-position"}},
      {"--clear-position", false, {"--set-time", "--set-telemetry", "--set-tx-spacing", "--set-tx-power"}},
      {"--set-media",
       false,
       {"--set-time", "--set-telemetry", "--set-tx-spacing", "--set-tx-power", "--set-position",
        "--clear-position"}},
      {"--set-name",
       false,
       {"--set-time", "--set-telemetry", "--set-tx-spacing", "--set-tx-power", "--set-position",
        "--clear-position", "--set-media", "--clear-name"}},
      {"--clear-name",
       false,
       {"--set-time", "--set-telemetry", "--set-tx-spacing", "--set-tx-power", "--set-position",
        "--clear-position", "--set-media"}},
      {"--watch",
       false,
       {"--set-time", "--set-telemetry", "--set-tx-spacing", "--set-tx-power", "--set-position",
        "--clear-position", "--set-media", "--set-name", "--clear-name"}},
      {"--summarize",
       false,
       {"--watch", "--out", "--set-time", "--set-telemetry", "--set-tx-spacing", "--set-tx-power",
        "--set-position", "--clear-position", "--set-media", "--set-name", "--clear-name"}},
      {"--list",
       true,
       {"--announce", "--set-ble-tx-gap", "--store-storm", "--stamp-cost", "--peering-cost",
        "--management-identity", "--clear-management", "--out"}},
      {"--set-telemetry", false, {"--set-time"}},
      {"--management-identity", true, {"--clear-management"}},
      {"--clear-management", true, {}},
      {"--no-management", false, {"--management-identity", "--clear-management"}},
  };
  return table;
}

// The modes before the flash session, in dispatch order: --summarize,
// --list, --watch, then the one-shot commands. Only the first one given runs.
constexpr std::string_view kModesBeforeTheFlash[] = {
    "--summarize",
    "--list",
    "--watch",
    "--set-time",
    "--set-tx-spacing",
    "--announce",
    "--set-ble-tx-gap",
    "--store-storm",
    "--stamp-cost",
    "--peering-cost",
    "--set-tx-power",
    "--set-telemetry",
    "--set-media",
    "--management-identity",
    "--clear-management",
    "--set-name",
    "--clear-name",
    "--set-position",
    "--clear-position",
};

// An option of the flash session that a mode before it would leave unused,
// so the line is refused rather than run without it: what the option does,
// and why each kind of mode has no use for it (empty: that kind is let through).
struct UnusedOption {
  std::string_view option;
  std::string_view does;
  std::string_view summarize;
  std::string_view list;
  std::string_view watch;
  std::string_view command;  // any one-shot command
};

// Checked in this order against the mode that would run. An empty reason lets the pair through:
// `--only` with any one-shot command chooses that command's boards, and `--check-bundle` is let
// through with `--summarize` and with `--watch`.
constexpr UnusedOption kUnusedOptions[] = {
    {"--dry-run", "only previews a flash", "only reads a watch file", "touches no board anyway",
     "only reads a board's debug log", "would be sent to every running board"},
    {"--board", "asks for one type of board", "only reads a watch file", "lists every board attached",
     "chooses its board by serial, not by type", "would be sent to every running board, whatever its type"},
    {"--only", "chooses the boards to touch", "only reads a watch file",
     "lists every board attached and touches none", "chooses its board with its own value (--watch SERIAL)",
     ""},
    {"--check-bundle", "only checks the bundle, then exits", "", "needs no bundle", "",
     "would be sent to every running board instead"},
};

// --json asks nothing of a person: a flash must be told its answers.
constexpr std::string_view kJsonAsksNothing =
    "--json leaves nobody to answer a flash's questions; add --yes to answer them, or --dry-run to ask none, so nothing was done";

// Filled by named arguments. For example, `--watch X --board Y` gives "--board asks for one type
// of board; --watch chooses its board by serial, not by type, so nothing was done".
constexpr std::string_view kUnusedMessage = "{option} {does}; {mode} {reason}, so nothing was done";

// The refusal of the first option of kUnusedOptions given with a mode that
// would leave it unused; the mode named is the one that would run.
std::optional<std::string> unused_option(const std::map<std::string_view, CLI::Option*>& options) {
  // Uses `at()`, so every name in both tables must be registered in `options`; an unregistered
  // name would throw rather than read as absent.
  const auto given = [&](std::string_view name) { return options.at(name)->count() > 0; };
  // The first mode given in dispatch order is the one that would run, so the refusal names that
  // mode even when several modes are present.
  const auto* mode = std::ranges::find_if(kModesBeforeTheFlash, given);
  if (mode == std::end(kModesBeforeTheFlash)) return std::nullopt;
  // Only the first offending option is reported, even when several are given.
  for (const UnusedOption& unused : kUnusedOptions) {
    if (!given(unused.option)) continue;
    const std::string_view reason = *mode == "--summarize" ? unused.summarize
                                    : *mode == "--list"    ? unused.list
                                    : *mode == "--watch"   ? unused.watch
                                                           : unused.command;
    if (reason.empty()) continue;
    return fmt::format(kUnusedMessage, fmt::arg("option", unused.option), fmt::arg("does", unused.does),
                       fmt::arg("mode", *mode), fmt::arg("reason", reason));
  }
  return std::nullopt;
}

HelpOption help_option(const OptionDef& def) {
  return {def.name, short_name(def), def.value_name, def.optional_value};
}

std::string help_text(bool full) {
  std::vector<HelpOption> options;
  for (const auto& def : kOptionDefs) {
    if (!hidden(def)) options.push_back(help_option(def));
  }
  return render_help(options, full);
}

// Status 2, nothing on standard output, and the message followed by the usage text on standard
// error.
Exit usage_error(std::string_view message) {
  return Exit{2, "",
              fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, kUsage)};
}

// Checks one value of `def` as the parser sees it; empty when it is good.
std::string check_value(const OptionDef& def, const std::string& value) {
  const auto invalid = [&](std::string_view reason) {
    return fmt::format("invalid value {} for '{} {}': {}", util::text::quoted(value), def.name,
                       value_display(help_option(def)), reason);
  };
  // Runs before the kind check. Because a value-taking option consumes the next argument whatever
  // it is, `--board --yes` arrives here with the value "--yes" and gets this hint.
  if (value.starts_with('-') && !def.leading_minus) {
    return invalid("a value may not begin with '-'; is the value missing?");
  }
  switch (def.kind) {
    case Kind::Flag:
    case Kind::Path:
      return "";
    case Kind::Text:
      // `Text` values must be valid UTF-8, while `Path` values pass unchecked.
      return utf8::valid(value) ? "" : invalid("invalid UTF-8 was detected");
    case Kind::Integer:
      if (parse_integer(value, def.min, def.max)) return "";
      return invalid(fmt::format("expected a whole number from {} to {}", def.min, def.max));
    // `--store-storm` is parsed here only to validate it. `parse` parses it again and dereferences
    // the result without checking, relying on this step having accepted the value.
    case Kind::Storm: {
      auto storm = settings::storm::parse_storm(value);
      return storm ? "" : invalid(storm.error());
    }
  }
  return "";
}

// A flag given a value, as the message of its usage error. CLI11 would take
// --dry-run=1 and --yes=false as values of the flag and read "--dry-run=" and
// "--dry-run={}" as the bare flag, so the line is looked at before CLI11 sees
// it. An option that needs a value takes the next argument whatever it looks
// like, as CLI11 does, so that argument is skipped.
std::optional<std::string> flag_with_value(const std::vector<std::string>& args) {
  // `--help` and `--version` are not in `kOptionDefs`, so they are recognised as flags by this
  // list instead.
  constexpr std::string_view kParserFlags[] = {"--help", "--version"};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") break;  // the rest is positional
    // Single-dash forms such as `-q=1` are not examined here and are left to CLI11.
    if (!arg.starts_with("--")) continue;
    const auto eq = arg.find('=');
    // Without '=', `name` is the whole argument.
    const auto name = arg.substr(0, eq);
    const OptionDef* def = find_def(name);
    const bool flag =
        def ? def->kind == Kind::Flag : std::ranges::find(kParserFlags, name) != std::end(kParserFlags);
    // For example, `--yes=false` is refused with a message naming `--yes` and the quoted value
    // "false".
    if (flag && eq != std::string_view::npos) {
      return fmt::format("{}: a flag takes no value, and {} was given", name,
                         util::text::quoted(arg.substr(eq + 1)));
    }
    // A value-taking option written bare, or with an empty `=` value, swallows the next argument,
    // as CLI11 does. So in `--board --yes=1` the `--yes=1` is not reported here; the validator
    // rejects it later as a value beginning with '-'. Options with an optional value swallow
    // nothing, and an unknown name also swallows nothing, leaving it for CLI11 to reject.
    if (def && !flag && !def->optional_value && (eq == std::string_view::npos || eq + 1 == arg.size())) ++i;
  }
  return std::nullopt;
}

template <class T>
std::optional<T> integer_of(const CLI::Option* opt, const OptionDef& def) {
  if (opt->count() == 0) return std::nullopt;
  return static_cast<T>(*parse_integer(opt->results().front(), def.min, def.max));
}

}  // namespace

// Drops values that are empty after trimming, but keeps each surviving value untrimmed.
std::vector<std::string> management_flags(const std::vector<std::string>& values) {
  std::vector<std::string> kept;
  for (const auto& v : values) {
    if (!utf8::trim(v).empty()) kept.push_back(v);
  }
  return kept;
}

// Includes hidden options, marked as hidden, and adds `--help` and `--version` after the table
// entries.
std::vector<OptionSpec> option_specs() {
  std::vector<OptionSpec> specs;
  for (const auto& def : kOptionDefs) {
    specs.push_back({.name = def.name,
                     .short_name = short_name(def),
                     .value_name = def.value_name,
                     .optional_value = def.optional_value,
                     .repeatable = def.repeatable,
                     .path = def.kind == Kind::Path,
                     .hidden = hidden(def)});
  }
  specs.push_back({.name = "--help", .short_name = "-h"});
  specs.push_back({.name = "--version", .short_name = "-V"});
  return specs;
}

std::variant<Cli, Exit> parse(const std::vector<std::string>& args) {
  // A lone -V, -h or --help is answered before the option table is built,
  // which costs more than the rest of such a run; CLI11 answers these alone
  // the same way.
  if (args.size() == 2) {
    if (args[1] == "-V" || args[1] == "--version")
      return Exit{0, fmt::format("{} {}\n", kName, kVersion), ""};
    if (args[1] == "-h") return Exit{0, help_text(false), ""};
    if (args[1] == "--help") return Exit{0, help_text(true), ""};
  }

  CLI::App app{std::string(kAbout), std::string(kName)};
  app.set_help_flag("-h", "Print help");
  app.set_help_all_flag("--help", "Print help");
  app.set_version_flag("-V,--version", fmt::format("{} {}", kName, kVersion));

  // `sinks` gets every key before any option is added. Each value-taking option is then bound to
  // its vector; values are read back through `results()`, not through these vectors.
  std::map<std::string_view, CLI::Option*> options;
  std::map<std::string_view, std::vector<std::string>> sinks;
  for (const auto& def : kOptionDefs) sinks[def.name];
  for (const auto& def : kOptionDefs) {
    const std::string names =
        short_name(def).empty() ? std::string(def.name) : fmt::format("{},{}", short_name(def), def.name);
    CLI::Option* opt = nullptr;
    if (def.kind == Kind::Flag) {
      opt = app.add_flag(names);
    } else {
      opt = app.add_option(names, sinks[def.name]);
      // A minimum of 0 lets an optional-value option stand bare. In that case `text()` below
      // yields an empty string, so `--set-name` alone gives `cli.set_name == ""`.
      opt->expected(def.optional_value ? 0 : 1, 1);
      // Exactly one value per occurrence; a following word is never taken as a second value.
      opt->allow_extra_args(false);
      // CLI11 treats an empty return as a pass; a non-empty one becomes a ParseError carrying that
      // message.
      opt->check(CLI::Validator([def](std::string& value) { return check_value(def, value); }, ""));
    }
    // A repeated non-repeatable option throws a ParseError, which becomes a usage error.
    opt->multi_option_policy(def.repeatable ? CLI::MultiOptionPolicy::TakeAll
                                            : CLI::MultiOptionPolicy::Throw);
    options[def.name] = opt;
  }
  for (const auto& conflict : conflicts()) {
    CLI::Option* opt = options.at(conflict.option);
    std::vector<std::string_view> others = conflict.others;
    // A core entry is also excluded from the eleven core commands; when the option itself is among
    // them, the self-exclusion is skipped below.
    if (conflict.core) others.insert(others.end(), std::begin(kCoreCommands), std::end(kCoreCommands));
    for (const auto other : others) {
      if (other != conflict.option) opt->excludes(options.at(other));
    }
  }
  // `--out` is refused unless `--watch` is also given.
  options.at("--out")->needs(options.at("--watch"));

  // This must run before `app.parse`, which would otherwise accept values on flags.
  if (auto message = flag_with_value(args)) return usage_error(*message);

  // CLI11's `parse` overload taking a vector expects the arguments in reverse order, without the
  // program name.
  std::vector<std::string> reversed(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Exit{0, help_text(false), ""};
  } catch (const CLI::CallForAllHelp&) {
    return Exit{0, help_text(true), ""};
  } catch (const CLI::CallForVersion& e) {
    return Exit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }
  // Both refusals below need the parsed counts, so they run after `app.parse`, unused options
  // first.
  if (auto message = unused_option(options)) return usage_error(*message);
  if (options.at("--json")->count() > 0) {
    const auto given = [&](std::string_view name) { return options.at(name)->count() > 0; };
    // A flash is a line with no mode before the flash and no `--check-bundle`. With `--json` it
    // must also carry `--yes` or `--dry-run`.
    const bool flash = std::ranges::none_of(kModesBeforeTheFlash, given) && !given("--check-bundle");
    if (flash && !given("--yes") && !given("--dry-run")) return usage_error(kJsonAsksNothing);
  }

  const auto flag = [&](std::string_view name) { return options.at(name)->count() > 0; };
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    const CLI::Option* opt = options.at(name);
    if (opt->count() == 0) return std::nullopt;
    return opt->results().empty() ? std::string{} : opt->results().front();
  };
  const auto path = [&](std::string_view name) -> std::optional<std::filesystem::path> {
    auto value = text(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(*value);
  };
  // The dummy second argument only selects `T`; for example, `integer("--radio-sf",
  // std::uint8_t{})` yields `std::optional<std::uint8_t>`.
  const auto integer = [&]<class T>(std::string_view name, T) {
    return integer_of<T>(options.at(name), *find_def(name));
  };

  Cli cli;
  cli.bundle = path("--bundle");
  cli.board = text("--board");
  // Every `--only` value is kept in the order given, since that option is repeatable.
  if (const CLI::Option* opt = options.at("--only"); opt->count() > 0) cli.only = opt->results();
  cli.dry_run = flag("--dry-run");
  cli.yes = flag("--yes");
  cli.quiet = flag("--quiet");
  cli.json = flag("--json");
  cli.verbose = flag("--verbose");
  cli.check_bundle = flag("--check-bundle");
  cli.set_time = flag("--set-time");
  cli.set_tx_spacing = integer("--set-tx-spacing", std::uint16_t{});
  cli.announce = flag("--announce");
  cli.set_ble_tx_gap = integer("--set-ble-tx-gap", std::uint16_t{});
  // Dereferenced unchecked because `check_value` already accepted this exact value.
  if (auto storm = text("--store-storm")) cli.store_storm = *settings::storm::parse_storm(*storm);
  cli.stamp_cost = integer("--stamp-cost", std::uint8_t{});
  cli.peering_cost = integer("--peering-cost", std::uint8_t{});
  cli.set_tx_power = integer("--set-tx-power", std::int32_t{});
  cli.set_position = text("--set-position");
  cli.clear_position = flag("--clear-position");
  cli.set_media = text("--set-media");
  cli.set_name = text("--set-name");
  cli.clear_name = flag("--clear-name");
  cli.watch = text("--watch");
  cli.out = path("--out");
  cli.summarize = path("--summarize");
  cli.list = flag("--list");
  cli.set_telemetry = flag("--set-telemetry");
  cli.telemetry = text("--telemetry");
  cli.telemetry_profile = text("--telemetry-profile");
  cli.telemetry_key = text("--telemetry-key");
  cli.no_telemetry = flag("--no-telemetry");
  // The raw values, including blank ones, are kept here; `management_flags` is what filters out
  // blanks.
  if (const CLI::Option* opt = options.at("--management-identity"); opt->count() > 0) {
    cli.management_identity = opt->results();
  }
  cli.clear_management = flag("--clear-management");
  cli.no_management = flag("--no-management");
  cli.radio_freq = integer("--radio-freq", std::uint32_t{});
  cli.radio_bw = integer("--radio-bw", std::uint32_t{});
  cli.radio_sf = integer("--radio-sf", std::uint8_t{});
  cli.radio_cr = integer("--radio-cr", std::uint8_t{});
  cli.radio_txpower = integer("--radio-txpower", std::int32_t{});
  cli.radio_preset = text("--radio-preset");
  cli.no_radio = flag("--no-radio");
  cli.sysfs = path("--sysfs");
  return cli;
}

}  // namespace vexload::app::cli
