#pragma once

// --json: what a run says to a program, as one JSON document on standard
// output (RFC 8259, UTF-8). Every document carries the schema version, the
// vexload version, the mode and the exit status; docs/json.md describes them.
// Text that came from a board, a drive or a bundle goes in as it was, with
// any byte sequence that is not UTF-8 replaced by U+FFFD.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/manifest.hpp"
#include "bus/listing.hpp"
#include "control/commands.hpp"
#include "flash/journal.hpp"
#include "watch/loop.hpp"
#include "watch/summarize.hpp"

namespace vexload::report {

// Raised whenever a field changes meaning or goes away; new fields do not raise it.
inline constexpr int kSchema = 1;

// What every document starts with.
struct Head {
  std::string_view version;  // vexload's
  std::string_view mode;     // "flash", "dry-run", "check-bundle", "list", "summarize", "command"
  int status = 0;            // the exit status the run ends with
};

// The stable name of a flash error's kind: "NoRemedy", "WrongBoard", …
[[nodiscard]] std::string_view kind_of(const flash::Error& error);

// A run that ended with an error: {"error": {"kind", "message"}}; on one
// line for a run that writes JSON Lines (--watch).
[[nodiscard]] std::string error_document(const Head& head, std::string_view kind, std::string_view message,
                                         bool one_line = false);

// The flash run and the dry run: the bundle, each board the session handled,
// and how many of the boards it meant to flash were confirmed.
[[nodiscard]] std::string flash_document(const Head& head, const bundle::manifest::BundleInfo& bundle,
                                         const std::vector<std::string>& carries,
                                         const std::vector<flash::BoardJournal>& boards, std::size_t counted,
                                         std::size_t confirmed);

// --check-bundle: the bundle and that every checksum matched.
[[nodiscard]] std::string check_bundle_document(const Head& head, const bundle::manifest::BundleInfo& bundle,
                                                const std::vector<std::string>& carries);

// --list.
[[nodiscard]] std::string list_document(const Head& head, const std::vector<bus::Listed>& listed);

// A one-shot command: the option that asked for it, and each board's record.
[[nodiscard]] std::string command_document(const Head& head, std::string_view command,
                                           const std::vector<control::BoardRecord>& boards);

// One line of --watch --json (JSON Lines): {"stamp", "line"}, and "event"
// ("watching", "went-away", "reconnected", "discarded") for the watch's own.
[[nodiscard]] std::string watch_line(std::string_view stamp, std::string_view text, watch::Event event);

// --summarize.
[[nodiscard]] std::string summary_document(const Head& head, const watch::summarize::Summary& summary);

}  // namespace vexload::report
