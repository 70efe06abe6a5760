// UF2 files as a bundle ships them and as a bootloader hands over
// CURRENT.UF2: every block reads alone as it reads in the file, and an image
// that may be written encodes back to the file it came from, with the unused
// payload bytes zeroed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "image/uf2.hpp"

namespace uf2 = vexload::image::uf2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto image = uf2::Image::parse(bytes);
  if (!image) {
    FUZZ_CHECK(!image.error().message().empty());
    return 0;
  }
  FUZZ_CHECK(image->blocks.size() * uf2::kBlockSize == size);
  for (std::size_t i = 0; i < image->blocks.size(); ++i) {
    const auto block = uf2::parse_block(bytes.subspan(i * uf2::kBlockSize).first<uf2::kBlockSize>(), i);
    FUZZ_CHECK(block.has_value());
    FUZZ_CHECK(*block == image->blocks[i]);
    FUZZ_CHECK(block->data.size() <= uf2::kMaxPayload);
  }

  const auto encoded = image->encode();
  const bool bootloader = std::any_of(image->blocks.begin(), image->blocks.end(), [](const uf2::Block& b) {
    return b.has_family() && b.family_id == uf2::kBootloaderFamilyId;
  });
  if (image->blocks.empty() || bootloader) {
    FUZZ_CHECK(!encoded.has_value());
    return 0;
  }
  FUZZ_CHECK(encoded.has_value());
  std::vector<std::uint8_t> expected(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < image->blocks.size(); ++i) {
    const std::size_t used = uf2::kPayloadOffset + image->blocks[i].data.size();
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(i * uf2::kBlockSize + used),
              expected.begin() +
                  static_cast<std::ptrdiff_t>(i * uf2::kBlockSize + uf2::kPayloadOffset + uf2::kMaxPayload),
              0);
  }
  FUZZ_CHECK(*encoded == expected);
  const auto again = uf2::Image::parse(*encoded);
  FUZZ_CHECK(again.has_value() && *again == *image);
  return 0;
}
