/*
 * Builds the --json documents. Each document function except watch_line starts from head_of and
 * adds members made by the helpers below, which turn flash journals, bus listings, command records
 * and watch summaries into ordered_json. It then serializes through dumped, or through a compact
 * dump for one-line output. Because ordered_json keeps keys in insertion order, the order of keys
 * written here is the order a reader sees. An absent optional becomes null rather than a missing
 * key, and enums become fixed lower-case, hyphenated words.
 */
#include "report/json.hpp"

#include <nlohmann/json.hpp>

#include "util/overloaded.hpp"

namespace vexload::report {

namespace {

using nlohmann::ordered_json;
using Json = ordered_json;

// A document as text: indented, and whatever is not UTF-8 in a board's or a
// bundle's text replaced rather than refused.
std::string dumped(const Json& document) {
  // ensure_ascii is false, so valid UTF-8 passes through unescaped, and the replace handler puts
  // U+FFFD where invalid bytes sit instead of letting dump throw.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Keys go in this fixed order, so "schema" is always the first member of every document that
// starts here.
Json head_of(const Head& head) {
  Json document;
  document["schema"] = kSchema;
  document["vexload"] = head.version;
  document["mode"] = head.mode;
  document["status"] = head.status;
  return document;
}

// Keeps the key present in every document: an empty optional is written as null instead of being
// left out.
template <typename T>
Json optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Absent text is null; present text is written as raw() gives it, and any bytes in it that are not
// UTF-8 are replaced later, at dump time.
Json outside(const std::optional<util::text::Outside>& text) {
  return text ? Json(text->raw()) : Json(nullptr);
}

// The carried boards go in as an array of strings under "boards".
Json bundle_of(const bundle::manifest::BundleInfo& bundle, const std::vector<std::string>& carries) {
  return Json{{"version", bundle.version.raw()},
              {"built", outside(bundle.built)},
              {"toolchain", outside(bundle.toolchain)},
              {"boards", carries}};
}

Json version_of(const std::optional<image::softdevice::Version>& version) {
  return version ? Json(version->to_string()) : Json(nullptr);
}

// Null when nothing was read at all. Otherwise each of the three versions is null on its own: the
// bootloader's report, what flash holds, and best()'s choice of the two.
Json installed_of(const std::optional<flash::Installed>& installed) {
  if (!installed) return nullptr;
  return Json{{"bootloader_says", version_of(installed->reported)},
              {"flash_says", version_of(installed->in_flash)},
              {"version", version_of(installed->best())}};
}

// Only whether the drive vanished is recorded; what the vanished value holds is not written.
Json write_of(const flash::WriteRecord& record) {
  return Json{{"file", record.file},
              {"bytes", record.written.bytes},
              {"blocks", record.written.blocks},
              {"declined", record.written.declined},
              {"vanished_mid_flush", record.written.vanished.has_value()}};
}

Json source_of(const flash::Source& source) {
  return Json{{"port", source.port.string()}, {"uptime_ms", optional(source.uptime_ms)}};
}

// Every verdict gets a "kind" naming its alternative. Confirmed and WrongBuild add the running git
// SHA and the port it was read from; WrongBuild also adds the expected SHA, Unknown adds its
// reason, and NotBack has only the kind.
Json verdict_of(const std::optional<flash::Verdict>& verdict) {
  if (!verdict) return nullptr;
  return std::visit(
      util::Overloaded{
          [](const flash::Verdict::Confirmed& v) {
            return Json{{"kind", "Confirmed"},
                        {"running", v.build.git_sha.raw()},
                        {"read_from", source_of(v.source)}};
          },
          [](const flash::Verdict::WrongBuild& v) {
            return Json{{"kind", "WrongBuild"},
                        {"running", v.build.git_sha.raw()},
                        {"expected", v.expected.raw()},
                        {"read_from", source_of(v.source)}};
          },
          [](const flash::Verdict::Unknown& v) { return Json{{"kind", "Unknown"}, {"reason", v.reason}}; },
          [](const flash::Verdict::NotBack&) { return Json{{"kind", "NotBack"}}; },
      },
      verdict->kind);
}

// Every status other than Ran is written as "not-run".
std::string_view step_of(flash::StepStatus status) {
  return status == flash::StepStatus::Ran ? "ran" : "not-run";
}

// A value outside the listed enumerators reaches the last return and is reported as "failed".
std::string_view end_of(flash::BoardEnd end) {
  switch (end) {
    case flash::BoardEnd::PassedOver:
      return "passed-over";
    case flash::BoardEnd::DryRun:
      return "dry-run";
    case flash::BoardEnd::Declined:
      return "declined";
    case flash::BoardEnd::Failed:
      return "failed";
    case flash::BoardEnd::Completed:
      return "completed";
  }
  return "failed";
}

// The shared {"kind", "message"} shape used both by error_document and by a board's error.
Json error_of(std::string_view kind, std::string_view message) {
  return Json{{"kind", kind}, {"message", message}};
}

// "entered_bootloader_by" prefers the recorded entry method. When there is none, a board that
// started in the bootloader gives "already", and any other board gives null. "confirmed" is false
// when there is no verdict.
Json board_of(const flash::BoardJournal& board) {
  Json entry = nullptr;
  if (board.entry) {
    entry = bundle::to_string(*board.entry);
  } else if (board.in_bootloader) {
    entry = "already";
  }
  // Starting from an explicit array makes a board with no writes show [] rather than null.
  Json writes = Json::array();
  for (const auto& write : board.writes) writes.push_back(write_of(write));
  return Json{
      {"label", board.label},
      {"serial", optional(board.serial)},
      {"board", board.board},
      {"state_at_start", board.in_bootloader ? "bootloader" : "application"},
      {"entered_bootloader_by", entry},
      {"board_id", optional(board.board_id)},
      {"bootloader", optional(board.bootloader)},
      {"softdevice_before", installed_of(board.softdevice_before)},
      {"softdevice_after", installed_of(board.softdevice_after)},
      {"plan", board.plan},
      {"writes", writes},
      {"verdict", verdict_of(board.verdict)},
      {"confirmed", board.verdict && board.verdict->confirmed()},
      {"steps",
       {{"radio", step_of(board.radio)},
        {"telemetry", step_of(board.telemetry)},
        {"management", step_of(board.management)}}},
      {"end", end_of(board.end)},
      {"error", board.error ? error_of(kind_of(*board.error), board.error->message()) : Json(nullptr)},
  };
}

// Null when no port was found; "by_id" is null on its own when the port has no by-id path.
Json nodes_of(const std::optional<bus::PortNodes>& nodes) {
  if (!nodes) return nullptr;
  return Json{{"node", nodes->node.string()},
              {"by_id", nodes->by_id ? Json(nodes->by_id->string()) : Json(nullptr)}};
}

// "state" comes from the candidate's in_bootloader flag. The serial and product texts go through
// outside, so each may be null.
Json listed_of(const bus::Listed& listed) {
  const bus::usb::Device& device = listed.candidate.device;
  return Json{{"label", device.name},
              {"usb_id", device.id.to_string()},
              {"serial", outside(device.serial)},
              {"product", outside(device.product)},
              {"state", listed.candidate.in_bootloader ? "bootloader" : "application"},
              {"boards", listed.boards},
              {"debug_port", nodes_of(listed.debug)},
              {"transport_port", nodes_of(listed.control)},
              {"drive", listed.drive ? Json(listed.drive->string()) : Json(nullptr)}};
}

// As with end_of, an out-of-range value falls back to the last return, here "did-not-take".
std::string_view result_of(control::BoardRecord::Result result) {
  switch (result) {
    case control::BoardRecord::Result::Took:
      return "took";
    case control::BoardRecord::Result::DidNotTake:
      return "did-not-take";
    case control::BoardRecord::Result::Unreachable:
      return "unreachable";
  }
  return "did-not-take";
}

// An out-of-range kind is written as "no-reply".
std::string_view kind_of(control::WordedOutcome::Kind kind) {
  switch (kind) {
    case control::WordedOutcome::Kind::Applied:
      return "applied";
    case control::WordedOutcome::Kind::Refused:
      return "refused";
    case control::WordedOutcome::Kind::NoReply:
      return "no-reply";
    case control::WordedOutcome::Kind::ProbeUnanswered:
      return "probe-unanswered";
    case control::WordedOutcome::Kind::Unsupported:
      return "unsupported";
  }
  return "no-reply";
}

// An out-of-range value is written as "set".
std::string_view asked_of(control::Asked asked) {
  switch (asked) {
    case control::Asked::Set:
      return "set";
    case control::Asked::Clear:
      return "clear";
    case control::Asked::ReadBack:
      return "read-back";
  }
  return "set";
}

// The values map is copied key by key into an object, so an empty map gives {}. A refusal object
// exists only when a refusal code was given; its reason inside may still be null.
Json outcome_of(const control::WordedOutcome& outcome) {
  Json values = Json::object();
  for (const auto& [key, value] : outcome.values) values[key] = value;
  Json refusal = nullptr;
  if (outcome.refusal_code) {
    refusal = Json{{"code", *outcome.refusal_code}, {"reason", optional(outcome.refusal)}};
  }
  return Json{{"outcome", kind_of(outcome.kind)},
              {"asked", asked_of(outcome.asked)},
              {"refusal", std::move(refusal)},
              {"values", std::move(values)}};
}

}  // namespace

// Each flash::Error alternative maps to its own name, so a reader can branch on "kind" without
// parsing the message.
std::string_view kind_of(const flash::Error& error) {
  return std::visit(
      util::Overloaded{
          [](const flash::Error::Manifest&) { return std::string_view("Manifest"); },
          [](const flash::Error::Io&) { return std::string_view("Io"); },
          [](const flash::Error::NoBootloader&) { return std::string_view("NoBootloader"); },
          [](const flash::Error::Cancelled&) { return std::string_view("Cancelled"); },
          [](const flash::Error::Drive&) { return std::string_view("Drive"); },
          [](const flash::Error::Uf2&) { return std::string_view("Uf2"); },
          [](const flash::Error::Ihex&) { return std::string_view("Ihex"); },
          [](const flash::Error::NoBoardId&) { return std::string_view("NoBoardId"); },
          [](const flash::Error::UnknownBoard&) { return std::string_view("UnknownBoard"); },
          [](const flash::Error::WrongBoard&) { return std::string_view("WrongBoard"); },
          [](const flash::Error::WrongFamily&) { return std::string_view("WrongFamily"); },
          [](const flash::Error::OutsideWindow&) { return std::string_view("OutsideWindow"); },
          [](const flash::Error::NoRemedy&) { return std::string_view("NoRemedy"); },
          [](const flash::Error::RemedyDidNotTake&) { return std::string_view("RemedyDidNotTake"); },
      },
      error.kind);
}

// With one_line, dump(-1) puts the whole document on a single line, so it fits in a JSON Lines
// stream; either form ends with a newline.
std::string error_document(const Head& head, std::string_view kind, std::string_view message, bool one_line) {
  Json document = head_of(head);
  document["error"] = error_of(kind, message);
  if (one_line) return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  return dumped(document);
}

// The summary counts are written as passed in; they are not recomputed from the journals.
std::string flash_document(const Head& head, const bundle::manifest::BundleInfo& bundle,
                           const std::vector<std::string>& carries,
                           const std::vector<flash::BoardJournal>& boards, std::size_t counted,
                           std::size_t confirmed) {
  Json document = head_of(head);
  document["bundle"] = bundle_of(bundle, carries);
  Json listed = Json::array();
  for (const auto& board : boards) listed.push_back(board_of(board));
  document["boards"] = std::move(listed);
  document["summary"] = Json{{"meant_to_flash", counted}, {"confirmed", confirmed}};
  return dumped(document);
}

// The function writes the literal true and does no comparison of its own.
std::string check_bundle_document(const Head& head, const bundle::manifest::BundleInfo& bundle,
                                  const std::vector<std::string>& carries) {
  Json document = head_of(head);
  document["bundle"] = bundle_of(bundle, carries);
  document["checksums_match"] = true;
  return dumped(document);
}

std::string list_document(const Head& head, const std::vector<bus::Listed>& listed) {
  Json document = head_of(head);
  Json boards = Json::array();
  for (const auto& entry : listed) boards.push_back(listed_of(entry));
  document["boards"] = std::move(boards);
  return dumped(document);
}

// Each board entry carries its result, its decoded outcomes and its raw lines.
std::string command_document(const Head& head, std::string_view command,
                             const std::vector<control::BoardRecord>& boards) {
  Json document = head_of(head);
  document["command"] = command;
  Json listed = Json::array();
  for (const auto& board : boards) {
    Json outcomes = Json::array();
    for (const auto& outcome : board.outcomes) outcomes.push_back(outcome_of(outcome));
    listed.push_back(Json{{"label", board.label},
                          {"serial", optional(board.serial)},
                          {"result", result_of(board.result)},
                          {"outcomes", std::move(outcomes)},
                          {"lines", board.lines}});
  }
  document["boards"] = std::move(listed);
  return dumped(document);
}

// Unlike the other documents, no newline is added. For Event::None the "event" key is left out
// rather than set to null; otherwise it sits between "stamp" and "line" because of insertion
// order.
std::string watch_line(std::string_view stamp, std::string_view text, watch::Event event) {
  Json line{{"stamp", stamp}};
  switch (event) {
    case watch::Event::None:
      break;
    case watch::Event::Watching:
      line["event"] = "watching";
      break;
    case watch::Event::WentAway:
      line["event"] = "went-away";
      break;
    case watch::Event::Reconnected:
      line["event"] = "reconnected";
      break;
    case watch::Event::Discarded:
      line["event"] = "discarded";
      break;
  }
  line["line"] = text;
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Each per-hour row has "hour" plus one key per class name, holding the count at that class's
// index. The loop stops at the shorter of classes and counts: with classes [a, b] and counts [3],
// the row is {"hour": h, "a": 3}.
std::string summary_document(const Head& head, const watch::summarize::Summary& summary) {
  Json document = head_of(head);
  document["receptions"] = summary.receptions;
  document["unclassified"] = summary.unclassified;
  document["reconnect_gaps"] = summary.gaps;
  Json classes = Json::array();
  for (const auto& c : summary.classes) {
    classes.push_back(Json{{"class", c.name}, {"count", c.count}, {"last_seen", optional(c.last)}});
  }
  document["classes"] = std::move(classes);
  Json hours = Json::array();
  for (const auto& [hour, counts] : summary.hours) {
    Json row{{"hour", hour}};
    for (std::size_t i = 0; i < summary.classes.size() && i < counts.size(); ++i) {
      row[std::string(summary.classes[i].name)] = counts[i];
    }
    hours.push_back(std::move(row));
  }
  document["per_hour"] = std::move(hours);
  return dumped(document);
}

}  // namespace vexload::report
