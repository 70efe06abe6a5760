#pragma once

#include <cstddef>
#include <string_view>

namespace vexload::drive {

// Told how far a write to a bootloader drive has got, for a person watching
// it. Drive::write_image reports each image it writes to the one its Host
// names, if any.
class WriteProgress {
 public:
  virtual ~WriteProgress() = default;
  // `name` is about to be written: `total` UF2 blocks.
  virtual void start(std::string_view name, std::size_t total) = 0;
  // `done` of them are on the device.
  virtual void advance(std::size_t done) = 0;
  // The write ended, whether or not every block went.
  virtual void finish() = 0;
};

}  // namespace vexload::drive
