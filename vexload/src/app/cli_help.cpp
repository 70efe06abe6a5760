/*
 * Builds the program's help output from a table of help texts, one entry per option with a brief
 * text and sometimes a longer full one, and a renderer that lays them out. render_help takes the
 * option declarations in the order given, looks up each one's text with help_for, and formats its
 * name column with option_display and value_display. It word-wraps all text to 100 columns through
 * wrap and columns. The short mode pads the option names to one shared column and uses brief
 * texts. The full mode prints the long about text and each option's full text, indented in
 * paragraphs under its name; any option passed in without a table entry makes rendering throw.
 */
#include "app/cli_help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillomer_core/utf8.hpp"

namespace vexload::app::cli {

namespace {

namespace utf8 = quillomer_core::utf8;

// Builds the left column for one option, two spaces in. An option with no short name gets four
// spaces in place of "-q, " so its long names line up with the others. Example: short "-q", name
// "--quiet" gives "  -q, --quiet". No short name, name "--bundle", required value "PATH" gives "
// --bundle <PATH>".
std::string option_display(const HelpOption& def) {
  const std::string shorts = def.short_name.empty() ? "    " : fmt::format("{}, ", def.short_name);
  std::string out = fmt::format("  {}{}", shorts, def.name);
  if (!def.value_name.empty()) {
    out += ' ';
    out += value_display(def);
  }
  return out;
}

// The column limit wrap breaks lines at. A word is moved to a new line only when it would end past
// this column.
constexpr std::size_t kHelpWidth = 100;

// Display columns of `text`: one per code point (the help texts hold no wide
// characters).
std::size_t columns(std::string_view text) {
  // Counts code points, not bytes, so multi-byte characters such as the em dash in the help texts
  // count as one column each, not three. The loop relies on each next_code_point call moving pos
  // forward.
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    (void)utf8::next_code_point(text, pos);
    ++n;
  }
  return n;
}

// Appends `paragraph` word-wrapped to `width` columns; the first line starts
// at `first_column` already written, later lines are indented by `indent`.
void wrap(std::string& out, std::string_view paragraph, std::size_t indent, std::size_t first_column) {
  // column tracks where the next character lands, so the limit check accounts for text the caller
  // already wrote before this call.
  std::size_t column = first_column;
  bool line_empty = true;
  // Words are split on single spaces only. Two spaces in a row produce an empty word, which still
  // adds its separating space to the output.
  while (!paragraph.empty()) {
    const auto blank = paragraph.find(' ');
    const auto word = paragraph.substr(0, blank);
    paragraph = blank == std::string_view::npos ? std::string_view{} : paragraph.substr(blank + 1);
    const std::size_t width = columns(word);
    // A break is only made after at least one word is on the line. A word wider than the space
    // left on a fresh line is written whole and overflows; it is never split. Example: at column
    // 95, a 5-column word needs 95+1+5 = 101 > 100, so it starts a new line at the indent.
    if (!line_empty && column + 1 + width > kHelpWidth) {
      out += '\n';
      // Continuation lines get the indent written here, but the first line's indent is the
      // caller's job, which is why first_column is passed in separately.
      out.append(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += width;
    line_empty = false;
  }
  // Every call ends its output with a newline, even for an empty paragraph, so callers treat each
  // call as exactly one finished block of lines.
  out += '\n';
}

}  // namespace

namespace {

// Each entry holds the option name, the brief text, and an optional full text. help_for matches
// entries by exact name, so each name the parser declares needs an entry here. Where a full text
// exists, it repeats the brief one and then adds paragraphs separated by a blank line, which
// render_help turns into separately wrapped paragraphs. Options without a full text show their
// brief text in both modes.
constexpr std::array kHelp = {
    HelpText{
        "--bundle",
        R"help(Where the bundle is. Otherwise: $VEXLOAD_BUNDLE, then next to this binary, then /usr/share/vexload)help",
        std::nullopt},
    HelpText{"--board", R"help(Only flash this board, and refuse if what is attached is another one)help",
             std::nullopt},
    HelpText{
        "--only",
        R"help(Touch only this board: its USB serial (the two 8-digit halves may be swapped), or its bus port like 3-2.4. Repeat to name several. Other boards are not touched at all — no 1200-baud touch, no port opened. Applies to the flash run, --dry-run and every command that talks to boards; a value that names no attached board is refused before anything is touched)help",
        std::nullopt},
    HelpText{
        "--dry-run",
        R"help(Report what is attached and what would happen. Changes nothing — not even rebooting a board into its bootloader, which is already a change)help",
        std::nullopt},
    HelpText{
        "--yes",
        R"help(Answer yes to every confirmation. For automation; fails rather than waits if a board needs a physical double-tap)help",
        std::nullopt},
    HelpText{"--quiet", R"help(Print less)help", std::nullopt},
    HelpText{
        "--json",
        R"help(Write one JSON document on standard output, for a program to read, and the transcript on standard error. Every mode that ends has one: the flash run and --dry-run, --check-bundle, --list, --summarize and every command; --watch writes one JSON object per line (JSON Lines). docs/json.md describes them. A flash needs --yes (or --dry-run) with it, since nobody is asked anything)help",
        std::nullopt},
    HelpText{
        "--verbose",
        R"help(Log on standard error, with the seconds since the start, what the transcript leaves out: each poll of the bus that saw a device come, change or go; each serial port opened and its settings; each control-envelope frame sent and received, in hex with its kind; each mount, read, write, flush and unmount of a bootloader drive, and each wait, with how long it took. --quiet does not silence it, and standard output never has it, so --json stays a document alone. The line counting an image's blocks gives way to it)help",
        std::nullopt},
    HelpText{"--check-bundle", R"help(Check the bundle's manifest and payload checksums, then exit)help",
             std::nullopt},
    HelpText{
        "--set-time",
        R"help(Tell every running Orvel what time it is, then exit. No flashing: uses the control envelope on the transport port; firmware from before the envelope reports itself as such)help",
        std::nullopt},
    HelpText{
        "--set-tx-spacing",
        R"help(Set the on-air transmit spacing, in milliseconds, on every running Orvel, then exit. No flashing. The board leaves this gap between the end of one packet's airtime and the key-up of the next; 0 is the compiled default and imposes nothing. A bench instrument for #345: the value is not persisted, so a reset restores the default)help",
        std::nullopt},
    HelpText{
        "--announce",
        R"help(Make every running Orvel announce NOW — every announce it makes on its own cadence, immediately and on all interfaces — then exit. No flashing, nothing persisted)help",
        R"help(Make every running Orvel announce NOW — every announce it makes on its own cadence, immediately and on all interfaces — then exit. No flashing, nothing persisted.

That is the LXMF delivery destination, exactly as the board's telemetry path announces it before a report, and on a board running the propagation role its lxmf.propagation destination too, exactly as the role announces it on its 300 s interval (#384). Both, because Reticulum's identity cache is keyed by destination hash: a client that heard the delivery announce still cannot address the board's mailbox.

Each keeps its own rule. The delivery announce is withheld on a board without a calendar clock, which says so ([ANNOUNCE] withheld reason=no-clock on its debug port) — run --set-time first; the role's carries an uptime timebase by design and is not withheld. The board answers OK once at least one announce left it, and the [ANNOUNCE] sent ... reason= lines say which (reason=host for delivery, reason=pn-host for the role).

A bench instrument for #376: it separates "the announce never left the board" from "it left and was not taken" without waiting out the board's own announce cadence.)help"},
    HelpText{
        "--set-ble-tx-gap",
        R"help(Set the BLE inter-packet transmit gap, in milliseconds, on every running Orvel, then exit. No flashing. The board leaves at least this gap between the last fragment of one packet and the first fragment of the next packet on the same Bluetooth connection. The compiled default is 100 ms (#376, the measured desk value); a set value overrides it and 0 disables the gap entirely. 0 to 5000 — the board refuses the rest by name, and so does this command line. A measurement override like --set-tx-spacing, and volatile like it: not persisted, a reset restores the default)help", std::nullopt},
    HelpText{
        "--store-storm",
        R"help(Ask every running Orvel to append synthetic records to its message store, then exit. No flashing. COUNT[,BYTES] — how many records and how many body bytes each; BYTES defaults to 304, the median stored object the 2026-09-09 field walk measured. A bench instrument for #384: it provokes the flash erases a filling store causes, so their cost to BLE throughput and LoRa airtime can be measured without waiting for a mesh to fill the region. The records are tagged as synthetic so a later purge can find them; nothing is persisted as configuration. The board acks the request and appends on its own task — watch its debug port (if00) for STORE storm and STORE op_fail lines)help",
        std::nullopt},
    HelpText{
        "--stamp-cost",
        R"help(Set the stamp cost the board's propagation node announces (#384), on every running Orvel, then exit. No flashing. Persisted on the config page and read at boot, so it takes effect at the next reset — the boot PN_CONFIG line on if00 proves what came up. 0 to 254; the default is 13, the reference's own announce floor, and the value a store must be accepted at to travel through stock Python peers. Combinable with --peering-cost in one call; the unset one keeps its persisted value)help", std::nullopt},
    HelpText{
        "--peering-cost",
        R"help(Set the peering cost the board's propagation node announces (#384), on every running Orvel, then exit. No flashing; persisted and boot-read like --stamp-cost. 0 to 254; the default is 1 — not 0, because a stock Python peer never syncs toward a node announcing peering cost 0 (its readiness check short-circuits on the falsy cost), so one bit of work is the cheapest cost a stock peer will act on)help",
        std::nullopt},
    HelpText{
        "--set-tx-power",
        R"help(Set the transmit power, in dBm, on every running Orvel, then exit. No flashing. Reads the board's current radio settings first and sends them back with only the power changed, so nothing else moves; a board that cannot report them is left alone. Unlike --set-tx-spacing this IS persisted — a reset comes back on the value set here. -9 to 22; anything outside that range is clamped by the board, which says so on its debug port)help",
        std::nullopt},
    HelpText{
        "--set-position",
        R"help(Set a fixed position on every running Orvel, then exit. No flashing. Decimal degrees, latitude,longitude and an optional altitude in metres — comma or space separated, sign or hemisphere letter (52.52,13.405,34 or "52.52N 13.405E"). While set it replaces the position sensor in the board's telemetry reports and survives resets; --clear-position undoes it)help",
        std::nullopt},
    HelpText{
        "--clear-position",
        R"help(Clear the fixed position on every running Orvel, then exit: the board reports what its position sensor says again (for a board without a receiver: no position))help",
        std::nullopt},
    HelpText{
        "--set-media",
        R"help(Set which carriers every running Orvel meshes over, then exit. No flashing. `lora=on|off` and/or `ble=on|off`, comma or space separated; a carrier not named keeps the board's own setting. Given with no value it only reads the boards back)help",
        R"help(Set which carriers every running Orvel meshes over, then exit. No flashing. `lora=on|off` and/or `ble=on|off`, comma or space separated; a carrier not named keeps the board's own setting. Given with no value it only reads the boards back.

A node meshing over LoRa and BLE at once cannot be measured on either — a delivery over the other medium masks a loss on the one under test — so a single-medium measurement declares the profile here first. It is persisted, so the reset that ends a run does not put the board back on both. Switching a carrier off takes effect at once, and ble=off means off the air: the board disconnects every live Bluetooth link (a connected phone sees it go, as if it left range) and stops advertising and scanning. Switching a carrier back on needs a reset if it did not come up this boot, and the board says which case it is in.)help"},
    HelpText{
        "--set-name",
        R"help(Set the name every running Orvel is known by, then exit. No flashing. Given with no value it only reads the boards back; --clear-name goes back to the names derived from the identity)help",
        R"help(Set the name every running Orvel is known by, then exit. No flashing. Given with no value it only reads the boards back; --clear-name goes back to the names derived from the identity.

The name replaces both derived names at once: the mesh display name Columba lists (Orvel-<hex8>) and the Bluetooth device name a phone shows (OV-<hex8>). At most 32 bytes of UTF-8 — the name travels in every announce, so the bound is airtime — and a name longer than 11 bytes is shortened for Bluetooth and left whole on the mesh. The mesh name takes effect at once; the Bluetooth one at the next reset, and the board says which case it is in.)help"},
    HelpText{
        "--clear-name",
        R"help(Clear the name on every running Orvel, then exit: the board is known by the names derived from its identity again)help",
        std::nullopt},
    HelpText{
        "--watch",
        R"help(Watch a running board's debug log (the CDC at if00, opened with DTR and RTS raised — without them the port reads as silent) and prefix every line with an ISO-8601 wall-clock timestamp. Keeps reading across resets, reflashes and unplugs: the gap is logged as its own line and the port is reopened with a bounded backoff, never exiting on EOF. With no value and exactly one running board, that board; with several, name a serial (or a bus port like 3-2.4); a value containing a slash is opened directly as a serial port path. Runs until interrupted. No daemon, no background mode: run it in a terminal, or under nohup yourself)help", std::nullopt},
    HelpText{
        "--out",
        R"help(Append every watched line to this file as well as stdout, flushed per line so a crash loses nothing. The file is the evidence a field walk leaves; --summarize reads it back)help",
        std::nullopt},
    HelpText{
        "--summarize",
        R"help(Read a --watch file and print, per hour, how many LoRa receptions of each class it holds (announce, data, path request), plus the last line seen per class. A view over the watch file — the watch itself never filters)help",
        std::nullopt},
    HelpText{
        "--list",
        R"help(List every attached board vexload knows, then exit: its bus port, USB ID, serial, whether it runs its application or sits in its bootloader, the catalogue boards its ID belongs to, its serial ports (with their /dev/serial/by-id links) or, in the bootloader, its drive. Reads sysfs only: no bundle, no root, no board touched)help",
        std::nullopt},
    HelpText{
        "--set-telemetry",
        R"help(Configure the telemetry target on every running Orvel, then exit. No flashing — activation is configuration, not firmware. Takes the --telemetry / --telemetry-profile / --telemetry-key / --no-telemetry flags, and asks if none of them is given)help",
        std::nullopt},
    HelpText{
        "--telemetry",
        R"help(Send position telemetry to this LXMF address. Implies yes to the prompt. 32 hex characters; spaces, colons and upper case are fine)help",
        std::nullopt},
    HelpText{
        "--telemetry-profile",
        R"help(Which cadence the telemetry uses: tracker (movement-driven) or station (slow stationary heartbeat, the default))help",
        std::nullopt},
    HelpText{
        "--telemetry-key",
        R"help(The target's public key, 128 hex characters. Optional and rarely needed: without it the node resolves the key over the air, which is the common case)help",
        std::nullopt},
    HelpText{"--no-telemetry", R"help(Switch telemetry off: clear whatever target the board has stored)help",
             std::nullopt},
    HelpText{
        "--management-identity", R"help(Allow this identity to read the board's status remotely (`rnstatus -R` / `orvstat -R`), then exit. No flashing. Repeatable, at most 8 identities; 32 hex characters, the form `rnid -i` prints. Given with no value it only reads the boards back; --clear-management empties the list)help",
        R"help(Allow this identity to read the board's status remotely (`rnstatus -R` / `orvstat -R`), then exit. No flashing. Repeatable, at most 8 identities; 32 hex characters, the form `rnid -i` prints. Given with no value it only reads the boards back; --clear-management empties the list.

The identity is the querying instance's own, not a destination: on a daemon it is the one under `identity` in its storage directory, which `rnstatus -R` signs the link with. The list is written over USB and only over USB — nothing on the air can add itself to it — and it takes effect at the board's next reset, because the management destination is created at boot. The board says which case it is in.)help"},
    HelpText{
        "--clear-management",
        R"help(Empty the remote-management allow-list on every running Orvel, then exit: the board serves `rnstatus -R` to nobody again, which is the state it ships in. Takes effect at the next reset — until then the board is still serving the list it booted with, and the transcript says so)help",
        std::nullopt},
    HelpText{
        "--no-management",
        R"help(Do not ask about remote management at flash time and send no allow-list: the board keeps whatever it had. Distinct from --clear-management, which empties one)help",
        std::nullopt},
    HelpText{
        "--radio-freq",
        R"help(Frequency in Hz for the radio settings written after the flash. Giving any --radio-* value skips the prompt; the ones not given keep their EU868 default)help",
        std::nullopt},
    HelpText{
        "--radio-bw",
        R"help(Bandwidth in Hz. One of 7810, 10420, 15630, 20830, 31250, 41670, 62500, 125000, 250000, 500000)help",
        std::nullopt},
    HelpText{"--radio-sf", R"help(Spreading factor, 7 to 12)help", std::nullopt},
    HelpText{"--radio-cr", R"help(Coding-rate denominator, 5 to 8 (5 is 4/5))help", std::nullopt},
    HelpText{"--radio-txpower", R"help(Transmit power in dBm, -9 to 22)help", std::nullopt},
    HelpText{
        "--radio-preset",
        R"help(Region preset: eu868 (ReticulumNet consensus), us915 (US community, see the FCC note it prints), or au915. Skips the prompt. Cannot be combined with the --radio-* value flags)help",
        std::nullopt},
    HelpText{
        "--no-radio",
        R"help(Leave the board's radio configuration alone. It then comes up on whatever it had stored, or on the compiled default if it had nothing)help",
        std::nullopt},
    HelpText{
        "--sysfs",
        R"help(Read USB devices from here instead of /sys/bus/usb/devices. For testing against a captured tree; no board is ever touched through it)help",
        std::nullopt},
};

// Each line of this text is one paragraph, and the empty lines between them become blank lines.
// render_help wraps every paragraph to the help width from column 0, so line length in the source
// does not matter.
constexpr std::string_view kLongAbout =
    R"help(Finds attached boards, brings each into its bootloader, confirms what it is from the bootloader itself, checks the SoftDevice precondition, and writes our firmware.

Once a board is back up it is offered the eu868 radio defaults (ReticulumNet consensus), a preset menu (eu868, us915, au915, custom), or the settings the --radio-preset / --radio-* flags name. The board stores what it is given, so it comes back up on that frequency after a reset and after the next flash.

It then asks whether the board should send telemetry. The default is no, and a yes needs exactly one input: the LXMF address to report to. Telemetry is configuration rather than firmware, so --set-telemetry does the same thing later without reflashing.

Needs root, or a desktop that mounts the bootloader's drive for you: the drive is a root:disk block device, so without root vexload writes only through the mount your desktop makes when the board enters its bootloader, and uses that mount whenever there is one.

No network access, ever — everything it writes is in the bundle.)help";

}  // namespace

// Returns a view of the static table, so the span stays valid for the whole program run.
std::span<const HelpText> help_texts() { return kHelp; }

// Linear search by exact option name, including the leading dashes. A name missing from the table
// throws std::logic_error, so adding an option to the parser without a help entry breaks help
// output. -h/--help and -V/--version are never looked up here, because render_help adds their
// lines itself.
const HelpText& help_for(std::string_view option) {
  for (const auto& h : kHelp) {
    if (h.option == option) return h;
  }
  throw std::logic_error("no help text for " + std::string(option));
}

std::string_view long_about() { return kLongAbout; }

// Returns an empty string for a flag, "[NAME]" when the value may be left out, and "<NAME>" when
// it is required. Example: value_name "PATH" with optional_value set gives "[PATH]".
std::string value_display(const HelpOption& def) {
  if (def.value_name.empty()) return "";
  return def.optional_value ? fmt::format("[{}]", def.value_name) : fmt::format("<{}>", def.value_name);
}

// full picks the long about text and each option's full text; otherwise kAbout and the brief texts
// are used. The output order is: about paragraphs, usage line, "Options:", the given options in
// order, then help and version.
std::string render_help(std::span<const HelpOption> options, bool full) {
  std::string out;
  std::string_view about = full ? long_about() : kAbout;
  while (!about.empty()) {
    const auto nl = about.find('\n');
    const auto paragraph = about.substr(0, nl);
    // A blank line in the about text is written as one bare newline. Since wrap already ends the
    // previous paragraph with its own newline, "\n\n" in the source yields exactly one blank line.
    if (paragraph.empty()) {
      out += '\n';
    } else {
      wrap(out, paragraph, 0, 0);
    }
    // Moves past the newline. When no newline is left, the view becomes empty, which ends the loop
    // after the last paragraph.
    about = nl == std::string_view::npos ? std::string_view{} : about.substr(nl + 1);
  }
  out += fmt::format("\n{}\n\nOptions:\n", kUsage);
  struct Line {
    std::string option;
    std::string text;
  };
  std::vector<Line> lines;
  for (const auto& def : options) {
    const auto& help = help_for(def.name);
    // An option with no full text falls back to its brief text even in full mode.
    lines.push_back({option_display(def), std::string(full && help.full ? *help.full : help.brief)});
  }
  // The help line's wording points to the other mode, so -h and --help each name the one not
  // currently shown.
  lines.push_back({"  -h, --help",
                   full ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')"});
  lines.push_back({"  -V, --version", "Print version"});
  if (full) {
    // Full mode puts each option on its own line and its text below it, indented by 10 columns.
    constexpr std::size_t kIndent = 10;
    for (const auto& line : lines) {
      out += line.option + "\n";
      std::string_view rest = line.text;
      // Paragraphs indented under the option, a blank line between options.
      while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto paragraph = rest.substr(0, nl);
        if (paragraph.empty()) {
          out += '\n';
        } else {
          // The indent is written here because wrap expects the first line's columns already to be
          // in the output; first_column set to kIndent keeps its limit check right.
          out.append(kIndent, ' ');
          wrap(out, paragraph, kIndent, kIndent);
        }
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      }
      // An extra newline after each option's text leaves a blank line before the next option.
      out += "\n";
    }
  } else {
    std::size_t width = 0;
    // The shared column width is the longest option display in bytes, so all descriptions start at
    // the same column.
    for (const auto& line : lines) width = std::max(width, line.option.size());
    for (const auto& line : lines) {
      // Pads the option to the shared width and adds two spaces. Example: if the widest display is
      // 30 bytes, every description starts at column 32.
      out += fmt::format("{:<{}}  ", line.option, width);
      // Wrapped description lines are indented to the same column where the description began, so
      // they stay aligned under the first line.
      wrap(out, line.text, width + 2, width + 2);
    }
  }
  return out;
}

}  // namespace vexload::app::cli
