#include "watch/summarize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "quillomer_core/crypto/hashes.hpp"
#include "quillomer_core/destination.hpp"
#include "util/ascii.hpp"
#include "util/integers.hpp"
#include "util/text.hpp"

namespace vexload::summarize {

namespace {

constexpr std::size_t kClasses = 5;
using Counts = std::array<std::uint64_t, kClasses>;

struct ClassInfo {
  std::string_view name;      // in the totals and the last-seen list
  std::string_view hour_key;  // in the per-hour rows
  bool always_shown;
};

constexpr std::array<ClassInfo, kClasses> kInfo{{
    {"announce", "announce", true},
    {"data", "data", true},
    {"path request", "path-request", true},
    {"link request", "link-request", false},
    {"proof", "proof", false},
}};

constexpr std::string_view kMarker = "[LORA] RX ";
constexpr std::string_view kUnstamped = "(unstamped)";
// "2026-12-09T19": the date and hour of a watch stamp.
constexpr std::string_view kHourShape = "dddd-dd-ddTdd";
// The last-seen names are padded to this width.
constexpr std::size_t kNameWidth = 13;

std::size_t index_of(Class c) { return static_cast<std::size_t>(c); }

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// The header flags after "flags=0x", when they are one to 255 in hex.
std::optional<std::uint8_t> header_flags(std::string_view rest) {
  constexpr std::string_view kFlags = "flags=0x";
  const std::size_t at = rest.find(kFlags);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(at + kFlags.size());
  const auto end = std::find_if_not(digits.begin(), digits.end(), ascii::is_hex_digit);
  return integers::parse<std::uint8_t>(digits.substr(0, static_cast<std::size_t>(end - digits.begin())), 16);
}

// Whether `rest` opens with a byte count and the word "bytes".
bool is_reception(std::string_view rest) {
  const auto pieces = text::split_words(rest);
  if (pieces.size() < 2 || pieces[1] != "bytes") return false;
  for (const char c : pieces[0]) {
    if (!ascii::is_digit(c)) return false;
  }
  return true;
}

std::string_view hour_key(std::string_view line) {
  if (line.size() < kHourShape.size()) return kUnstamped;
  for (std::size_t i = 0; i < kHourShape.size(); ++i) {
    const bool fits = kHourShape[i] == 'd' ? ascii::is_digit(line[i]) : line[i] == kHourShape[i];
    if (!fits) return kUnstamped;
  }
  return line.substr(0, kHourShape.size());
}

bool shown(const Counts& totals, std::size_t c) { return kInfo[c].always_shown || totals[c] > 0; }

}  // namespace

std::string path_request_destination() {
  const auto name_hash = quillomer_core::Destination::compute_name_hash("rnstransport", {"path", "request"});
  const auto hash = quillomer_core::crypto::truncated_hash(name_hash);
  std::string out;
  for (const std::uint8_t byte : hash) out += fmt::format("{:02x}", byte);
  return out;
}

bool names_path_request(std::string_view text, std::string_view expected) {
  if (contains(text, "PATH_REQUEST") || contains(text, "PATHREQ")) return true;
  for (std::string_view word : text::split_words(text)) {
    if (word.starts_with("dst=")) word.remove_prefix(4);
    while (word.ends_with("..")) word.remove_suffix(2);
    if (word.size() < 8 || word.size() > expected.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < word.size() && matches; ++i) {
      matches = ascii::is_hex_digit(word[i]) && ascii::lower(word[i]) == expected[i];
    }
    if (matches) return true;
  }
  return false;
}

std::optional<Class> classify(std::string_view rest, std::string_view expected) {
  if (const auto flags = header_flags(rest)) {
    switch (*flags & 0x03) {
      case 0:
        return names_path_request(rest, expected) ? Class::PathRequest : Class::Data;
      case 1:
        return Class::Announce;
      case 2:
        return Class::LinkRequest;
      default:
        return Class::Proof;
    }
  }
  if (names_path_request(rest, expected)) return Class::PathRequest;
  if (contains(rest, "ANNOUNCE")) return Class::Announce;
  if (contains(rest, "LINKREQUEST") || contains(rest, "LINK_REQUEST")) return Class::LinkRequest;
  if (contains(rest, "PROOF")) return Class::Proof;
  if (contains(rest, "DATA")) return Class::Data;
  return std::nullopt;
}

std::string report(std::string_view text) {
  const std::string expected = path_request_destination();

  Counts totals{};
  std::map<std::string, Counts, std::less<>> hours;
  std::array<std::optional<std::string_view>, kClasses> last;
  std::uint64_t receptions = 0;
  std::uint64_t unclassified = 0;
  std::uint64_t gaps = 0;

  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    std::string_view line;
    if (newline == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, newline - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = newline + 1;
    }

    if (contains(line, "[WATCH]") && contains(line, "went away")) {
      ++gaps;
      continue;
    }
    const std::size_t at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = line.substr(at + kMarker.size());
    if (!is_reception(rest)) continue;
    ++receptions;
    const std::optional<Class> c = classify(rest, expected);
    if (!c) {
      ++unclassified;
      continue;
    }
    const std::size_t i = index_of(*c);
    ++totals[i];
    last[i] = line;
    const std::string_view key = hour_key(line);
    auto row = hours.find(key);
    if (row == hours.end()) row = hours.emplace(std::string(key), Counts{}).first;
    ++row->second[i];
  }

  std::vector<std::string> items;
  for (std::size_t c = 0; c < kClasses; ++c) {
    if (shown(totals, c)) items.push_back(fmt::format("{} {}", totals[c], kInfo[c].name));
  }
  if (unclassified > 0) items.push_back(fmt::format("{} unclassified", unclassified));
  std::string out = fmt::format("{} [LORA] RX receptions: {}\n", receptions, fmt::join(items, ", "));
  if (gaps > 0) out += fmt::format("{} reconnect {}\n", gaps, gaps == 1 ? "gap" : "gaps");
  if (receptions == 0) return out;

  out += "\nper hour:\n";
  for (const auto& [key, counts] : hours) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < kClasses; ++c) {
      if (shown(totals, c)) cells.push_back(fmt::format("{}={}", kInfo[c].hour_key, counts[c]));
    }
    out += fmt::format("  {}  {}\n", key, fmt::join(cells, " "));
  }
  out += "\nlast seen per class:\n";
  for (std::size_t c = 0; c < kClasses; ++c) {
    if (!shown(totals, c)) continue;
    out += fmt::format("  {:<{}} {}\n", kInfo[c].name, kNameWidth, last[c].value_or("none"));
  }
  return out;
}

}  // namespace vexload::summarize
