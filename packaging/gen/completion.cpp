/*
 * Builds the bash and zsh completion scripts for vexload from a list of option descriptions and
 * two lists of USB IDs, one for running firmware and one for bootloaders. Each script is a fixed
 * template whose "@NAME@" placeholders fill() replaces. Options become bash case arms plus an
 * option list, or zsh _arguments specs. The ID lists become shell case patterns that the scripts
 * match against the "vid:pid" read from sysfs to find attached boards. check_words stands apart
 * from the generators, which place option words into the scripts unquoted.
 */
#include "completion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace vexload::packaging {

namespace {

// Every "@KEY@" in `text` replaced by `value`.
std::string fill(std::string text, std::string_view key, std::string_view value) {
  // The search resumes after the inserted value, so a value that itself holds the key is not
  // expanded again: filling "@K@" with "x@K@" yields "x@K@" once rather than looping.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// These are the only characters an offered word may contain, so it can sit unquoted in the bash
// word lists and zsh specs: no quotes, spaces, brackets or glob characters.
constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-=,:";

// The option's words are joined by single spaces, as both compgen -W and the zsh value lists take
// them: {"on", "off"} gives "on off".
std::string words_of(const CompletedOption& option) {
  std::string out;
  for (const auto& word : option.words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The IDs as a shell case pattern: 1209:0001|239a:8071.
std::string id_pattern(std::span<const bundle::UsbId> ids) {
  // IDs are joined by '|', each in its to_string form, so the scripts' case statements match
  // "vid:pid" against every listed ID.
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '|';
    out += id.to_string();
  }
  return out.empty() ? "-" : out;  // a pattern no "vid:pid" matches
}

// Every ID of either list once, in order: an ID a running board and another
// board's bootloader share is one alternative of the pattern.
std::vector<bundle::UsbId> either(std::span<const bundle::UsbId> a, std::span<const bundle::UsbId> b) {
  // The two lists are concatenated, sorted by UsbId's ordering and stripped of adjacent repeats,
  // so {A, B} and {B, C} give A, B, C.
  std::vector<bundle::UsbId> ids(a.begin(), a.end());
  ids.insert(ids.end(), b.begin(), b.end());
  std::ranges::sort(ids);
  const auto [first, last] = std::ranges::unique(ids);
  ids.erase(first, last);
  return ids;
}

// In the bash template, @RUNNING@ and @KNOWN@ become case patterns and @OPTIONS@ fills a
// single-quoted compgen word list. @CASES@ sits at the start of a line before "esac", so each
// generated arm must bring its own indentation and newline.
constexpr std::string_view kBash =
    R"bash(# bash completion for vexload                              -*- shell-script -*-
# Generated from vexload's option set and board catalogue when it was built.

# The serial numbers of the attached boards that run their firmware, read from
# the USB devices in sysfs: the tree a --sysfs option names, or the real one.
_vexload_serials()
{
    local dev vid pid serial
    for dev in "${1:-/sys/bus/usb/devices}"/*; do
        [[ -r $dev/idVendor && -r $dev/idProduct && -r $dev/serial ]] || continue
        read -r vid <"$dev/idVendor"
        read -r pid <"$dev/idProduct"
        case $vid:$pid in
            @RUNNING@) read -r serial <"$dev/serial" && printf '%s\n' "$serial" ;;
        esac
    done
}

# The serial numbers and the USB device names (the ports, like 3-2.4) of the
# attached boards the catalogue knows, running or in their bootloader, read
# the same way. A board without a serial number is offered by its port alone.
_vexload_boards()
{
    local dev vid pid serial
    for dev in "${1:-/sys/bus/usb/devices}"/*; do
        [[ -r $dev/idVendor && -r $dev/idProduct ]] || continue
        read -r vid <"$dev/idVendor"
        read -r pid <"$dev/idProduct"
        case $vid:$pid in
            @KNOWN@)
                printf '%s\n' "${dev##*/}"
                [[ -r $dev/serial ]] && read -r serial <"$dev/serial" && printf '%s\n' "$serial"
                ;;
        esac
    done
}

# The last item of a comma-separated list in $cur, one of the words in $1.
_vexload_items()
{
    local head="" item=$cur
    if [[ $cur == *,* ]]; then
        head=${cur%,*},
        item=${cur##*,}
    fi
    COMPREPLY=($(compgen -P "$head" -W "$1" -- "$item"))
    # bash replaces the word only from its last "=" on.
    if [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]]; then
        COMPREPLY=("${COMPREPLY[@]#"${cur%=*}="}")
    fi
}

_vexload()
{
    local cur prev words cword split
    _init_completion -s || return

    local i sysfs=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --sysfs) sysfs=${words[i + 1]-} ;;
            --sysfs=*) sysfs=${words[i]#*=} ;;
        esac
    done

    case $prev in
@CASES@    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '@OPTIONS@' -- "$cur"))
    fi
} &&
    complete -F _vexload vexload

# ex: filetype=sh
)bash";

// Builds one case arm keyed on the previous word, with the short and long names as alternatives,
// e.g. "-p | --port". An option with no value gets no arm, so after it completion falls through to
// offering options. A free value returns with nothing offered. Serials fall back to file names
// when the word holds a slash.
std::string bash_case(const CompletedOption& o) {
  std::string names = o.name;
  if (!o.short_name.empty()) names = fmt::format("{} | {}", o.short_name, o.name);
  std::string action;
  switch (o.values) {
    case Values::None:
      return "";
    case Values::Free:
      action = "return";
      break;
    case Values::Files:
      action = "_filedir; return";
      break;
    case Values::Directories:
      action = "_filedir -d; return";
      break;
    case Values::Words:
      action = fmt::format("COMPREPLY=($(compgen -W '{}' -- \"$cur\")); return", words_of(o));
      break;
    case Values::Items:
      action = fmt::format("_vexload_items '{}'; return", words_of(o));
      break;
    case Values::Serials:
      action =
          "if [[ $cur == */* ]]; then _filedir; else COMPREPLY=($(compgen -W \"$(_vexload_serials "
          "\"$sysfs\")\" -- \"$cur\")); fi; return";
      break;
    case Values::Boards:
      action = "COMPREPLY=($(compgen -W \"$(_vexload_boards \"$sysfs\")\" -- \"$cur\")); return";
      break;
  }
  // A value that may be left out: a word that begins with '-' is the next option.
  if (o.optional_value) action = fmt::format("if [[ $cur != -* ]]; then {}; fi", action);
  // Eight and twelve spaces match the template's indentation, and ";;\n" closes the arm: Files for
  // "-p" and "--port" gives "        -p | --port)\n            _filedir; return\n
  // ;;\n".
  return fmt::format("        {})\n            {}\n            ;;\n", names, action);
}

// `text` in single quotes for zsh, with the brackets of an explanation escaped.
std::string zsh_explanation(std::string_view text) {
  // A quote closes the single-quoted string, adds an escaped quote and reopens it, giving '\''.
  // Brackets and backslashes get a backslash because _arguments ends an explanation at "]": "a
  // [b]" becomes "a \[b\]".
  std::string out;
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      if (c == '[' || c == ']' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

// In the zsh template, each helper function is defined only when one of that name is not already
// defined. @SPECS@ takes the _arguments specs, which must end without a trailing line
// continuation.
constexpr std::string_view kZsh = R"zsh(#compdef vexload
# Generated from vexload's option set and board catalogue when it was built.

# The serial numbers of the attached boards that run their firmware, read from
# the USB devices in sysfs: the tree a --sysfs option names, or the real one.
# A value with a slash in it is a port's path.
(( $+functions[_vexload_watch] )) ||
_vexload_watch() {
  if [[ $PREFIX == */* ]]; then
    _files
    return
  fi
  local dev vid pid expl root=${opt_args[--sysfs]:-/sys/bus/usb/devices}
  local -a serials
  for dev in $root/*(N); do
    [[ -r $dev/idVendor && -r $dev/idProduct && -r $dev/serial ]] || continue
    vid=$(<$dev/idVendor) pid=$(<$dev/idProduct)
    case $vid:$pid in
      (@RUNNING@) serials+=("$(<$dev/serial)") ;;
    esac
  done
  _wanted serials expl 'serial number' compadd -a serials
}

# The serial numbers and the USB device names (the ports, like 3-2.4) of the
# attached boards the catalogue knows, running or in their bootloader, read
# the same way. A board without a serial number is offered by its port alone.
(( $+functions[_vexload_only] )) ||
_vexload_only() {
  local dev vid pid root=${opt_args[--sysfs]:-/sys/bus/usb/devices}
  local -a serials ports
  for dev in $root/*(N); do
    [[ -r $dev/idVendor && -r $dev/idProduct ]] || continue
    vid=$(<$dev/idVendor) pid=$(<$dev/idProduct)
    case $vid:$pid in
      (@KNOWN@)
        ports+=("${dev:t}")
        [[ -r $dev/serial ]] && serials+=("$(<$dev/serial)")
        ;;
    esac
  done
  _alternative 'serials:serial number:compadd -a serials' 'ports:USB port:compadd -a ports'
}

_arguments -s \
@SPECS@
)zsh";

// "!" marks a hidden option and "*" one that may repeat. A free value gets a single space as its
// action, a word list becomes "(a b)", and items are completed as a comma-separated sequence. "::"
// instead of ":" makes the value optional.
std::string zsh_spec(const CompletedOption& o) {
  const std::string explanation = fmt::format("[{}]", zsh_explanation(o.summary));
  const std::string prefix = fmt::format("{}{}", o.hidden ? "!" : "", o.repeatable ? "*" : "");
  std::string action;
  switch (o.values) {
    case Values::None:
      break;
    case Values::Free:
      action = " ";
      break;
    case Values::Files:
      action = "_files";
      break;
    case Values::Directories:
      action = "_files -/";
      break;
    case Values::Words:
      action = fmt::format("({})", words_of(o));
      break;
    case Values::Items:
      action = fmt::format("_sequence -s , compadd - {}", words_of(o));
      break;
    case Values::Serials:
      action = "_vexload_watch";
      break;
    case Values::Boards:
      action = "_vexload_only";
      break;
  }
  std::string argument;
  if (o.values != Values::None) {
    argument = fmt::format("{}{}:{}", o.optional_value ? "::" : ":", o.value_name, action);
  }
  // "--name=" takes its value after "=" or as the next word, "-n+" joined or
  // as the next word.
  const bool value = o.values != Values::None;
  const std::string name = fmt::format("{}{}{}", prefix, o.name, value ? "=" : "");
  // Without a short name, "--port" with Files, value name PORT and summary "serial port" gives "
  // '--port=[serial port]:PORT:_files'".
  if (o.short_name.empty()) return fmt::format("  '{}{}{}'", name, explanation, argument);
  const std::string short_name = fmt::format("{}{}{}", prefix, o.short_name, value ? "+" : "");
  // With a short name, the brace pair expands into two specs sharing one exclusion list, so the
  // short and long forms exclude each other: "  '(-p --port)'{'-p+','--port='}'[serial
  // port]:PORT:_files'".
  return fmt::format("  '({} {})'{{'{}','{}'}}'{}{}'", o.short_name, o.name, short_name, name, explanation,
                     argument);
}

}  // namespace

// Stops at the first bad word, either empty or holding a character outside kPlain, and names its
// option: "a b" under --x gives "--x: cannot offer "a b" to a shell unquoted".
std::expected<void, std::string> check_words(std::span<const CompletedOption> options) {
  for (const auto& o : options) {
    for (const auto& word : o.words) {
      if (word.empty() || word.find_first_not_of(kPlain) != std::string::npos) {
        return std::unexpected(fmt::format("{}: cannot offer \"{}\" to a shell unquoted", o.name, word));
      }
    }
  }
  return {};
}

std::string bash_completion(std::span<const CompletedOption> options, std::span<const bundle::UsbId> running,
                            std::span<const bundle::UsbId> bootloader) {
  std::string cases;
  std::string names;
  for (const auto& o : options) {
    // Hidden options still get a case arm, so their values complete when typed, but they are left
    // out of the offered names. Each option adds its short name before its long one.
    cases += bash_case(o);
    if (o.hidden) continue;
    for (const auto& name : {o.short_name, o.name}) {
      if (name.empty()) continue;
      if (!names.empty()) names += ' ';
      names += name;
    }
  }
  std::string out = fill(std::string(kBash), "@CASES@", cases);
  out = fill(out, "@OPTIONS@", names);
  out = fill(out, "@KNOWN@", id_pattern(either(running, bootloader)));
  return fill(out, "@RUNNING@", id_pattern(running));
}

std::string zsh_completion(std::span<const CompletedOption> options, std::span<const bundle::UsbId> running,
                           std::span<const bundle::UsbId> bootloader) {
  std::string specs;
  for (const auto& o : options) {
    // Specs are joined by a backslash and newline so they continue the single _arguments command;
    // none follows the last.
    if (!specs.empty()) specs += " \\\n";
    specs += zsh_spec(o);
  }
  std::string out = fill(std::string(kZsh), "@SPECS@", specs);
  out = fill(out, "@KNOWN@", id_pattern(either(running, bootloader)));
  return fill(out, "@RUNNING@", id_pattern(running));
}

}  // namespace vexload::packaging
