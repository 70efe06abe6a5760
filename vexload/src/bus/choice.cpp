/*
 * Settles --only values against the attached candidates once, keeping the named devices, and
 * afterwards decides for any candidate, including one listed later, whether a run may touch it.
 * make matches values by device name or serial, and includes then matches again by same_board, so
 * a board that re-enumerates is still followed.
 */
#include "bus/choice.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vexload::bus {

namespace {

bool names(const std::string& value, const usb::Device& device) {
  if (value == device.name) return true;
  // A device without a serial can only be named by its device name, while same_serial also accepts
  // a 16-hex-digit serial with its two 8-digit halves swapped.
  return device.serial && usb::same_serial(value, device.serial->raw());
}

// "3-2 (t114, serial 0F1E…), 3-3 (t114, no serial)", or "none".
std::string attached_list(const std::vector<Candidate>& attached) {
  if (attached.empty()) return "none";
  std::vector<std::string> entries;
  entries.reserve(attached.size());
  for (const auto& candidate : attached) {
    const std::string serial =
        candidate.device.serial ? fmt::format("serial {}", candidate.device.serial->shown()) : "no serial";
    entries.push_back(fmt::format("{} ({}, {})", candidate.device.name, candidate.board, serial));
  }
  return fmt::format("{}", fmt::join(entries, ", "));
}

}  // namespace

bool Choice::includes(const Candidate& candidate) const {
  if (!named_) return true;
  return std::ranges::any_of(
      devices_, [&](const usb::Device& named) { return usb::same_board(named, candidate.device); });
}

std::vector<Candidate> Choice::filter(std::vector<Candidate> candidates) const {
  std::erase_if(candidates, [&](const Candidate& candidate) { return !includes(candidate); });
  return candidates;
}

std::expected<Choice, sys::Error> Choice::make(const std::vector<Candidate>& attached,
                                               std::span<const std::string> values) {
  Choice choice;
  if (values.empty()) return choice;
  choice.named_ = true;
  // There is one flag per attached candidate: a value naming several candidates marks each, and a
  // candidate named twice, say by name and by serial, is still kept once, in attached order.
  std::vector<bool> named(attached.size(), false);
  for (const auto& value : values) {
    bool found = false;
    for (std::size_t i = 0; i < attached.size(); ++i) {
      if (!names(value, attached[i].device)) continue;
      named[i] = true;
      found = true;
    }
    if (!found) {
      return std::unexpected(sys::other(fmt::format("no attached board has serial or port {}; attached: {}",
                                                    util::text::shown(value), attached_list(attached)),
                                        sys::Category::InvalidInput));
    }
  }
  for (std::size_t i = 0; i < attached.size(); ++i) {
    if (named[i]) choice.devices_.push_back(attached[i].device);
  }
  return choice;
}

}  // namespace vexload::bus
