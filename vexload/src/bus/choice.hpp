#pragma once

// --only: the attached boards a run may touch, named by USB serial or by USB
// device name, settled against the bus before anything is touched.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "bus/boards.hpp"
#include "bus/usb.hpp"
#include "sys/error.hpp"

namespace vexload::bus {

// The boards a run may touch: every one, or the devices named.
class Choice {
 public:
  // Every board.
  Choice() = default;

  // Whether the run may touch `candidate`: always without --only, else when
  // it is one of the named boards, followed across a re-enumeration by its
  // serial (halves swapped allowed) or, without one, by its device name.
  [[nodiscard]] bool includes(const Candidate& candidate) const;
  [[nodiscard]] bool everything() const noexcept { return !named_; }
  // The devices named, in candidate order, each once.
  [[nodiscard]] const std::vector<usb::Device>& devices() const noexcept { return devices_; }

  // Of `candidates`, those the run may touch, in their order.
  [[nodiscard]] std::vector<Candidate> filter(std::vector<Candidate> candidates) const;

  // The choice `values` make among the `attached` candidates; no values is
  // every board. A value names the candidates whose serial it is (same_serial)
  // or whose device name it is. One naming none is an error that lists what
  // is attached.
  [[nodiscard]] static std::expected<Choice, sys::Error> make(const std::vector<Candidate>& attached,
                                                              std::span<const std::string> values);

 private:
  bool named_ = false;
  std::vector<usb::Device> devices_;
};

}  // namespace vexload::bus
