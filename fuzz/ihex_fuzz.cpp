// Intel HEX text, and its conversion to UF2 as a HEX payload is flashed: the
// runs come out sorted and apart, and the UF2 image built from them carries
// every byte of every run at its address, nothing else, and reads back as
// built once encoded.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>

#include "check.hpp"
#include "image/ihex.hpp"
#include "image/uf2.hpp"

namespace {

using vexload::image::ihex::Span;
namespace uf2 = vexload::image::uf2;

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
constexpr std::uint32_t kNrf52840Family = 0xADA52840;

void check_runs(const std::vector<Span>& spans) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    FUZZ_CHECK(spans[i].end() <= kAddressSpace);
    if (i > 0) FUZZ_CHECK(spans[i - 1].end() < spans[i].start);
  }
}

void check_conversion(const std::vector<Span>& spans) {
  const uf2::Image image = uf2::Image::from_spans(spans, kNrf52840Family);

  std::set<std::uint64_t> windows;
  for (const Span& span : spans) {
    if (span.data.empty()) continue;
    for (std::uint64_t window = span.start & ~std::uint64_t{0xff}; window < span.end(); window += 256)
      windows.insert(window);
  }
  FUZZ_CHECK(image.blocks.size() == windows.size());

  // Blocks in address order, one per window a run touches, numbered in order.
  std::size_t index = 0;
  for (const std::uint64_t window : windows) {
    const uf2::Block& block = image.blocks[index];
    FUZZ_CHECK(block.target_addr == window);
    FUZZ_CHECK(block.data.size() == uf2::kBuiltPayload);
    FUZZ_CHECK(block.flags == uf2::kFlagFamilyIdPresent);
    FUZZ_CHECK(block.family_id == kNrf52840Family);
    FUZZ_CHECK(block.block_no == index);
    FUZZ_CHECK(block.num_blocks == image.blocks.size());
    ++index;
  }

  // Every byte of every run sits at its address; the bytes no run covers are zero.
  std::vector<std::vector<bool>> covered(image.blocks.size(), std::vector<bool>(uf2::kBuiltPayload));
  std::size_t block = 0;
  for (const Span& span : spans) {
    for (std::size_t i = 0; i < span.data.size(); ++i) {
      const std::uint64_t address = span.start + i;
      while (image.blocks[block].target_addr + std::uint64_t{uf2::kBuiltPayload} <= address) {
        ++block;
        FUZZ_CHECK(block < image.blocks.size());
      }
      const uf2::Block& holder = image.blocks[block];
      FUZZ_CHECK(holder.target_addr <= address);
      const std::size_t offset = address - holder.target_addr;
      FUZZ_CHECK(holder.data[offset] == span.data[i]);
      covered[block][offset] = true;
    }
  }
  for (std::size_t b = 0; b < image.blocks.size(); ++b) {
    for (std::size_t i = 0; i < uf2::kBuiltPayload; ++i) {
      if (!covered[b][i]) FUZZ_CHECK(image.blocks[b].data[i] == 0);
    }
  }

  // What is written to the drive reads back as the image.
  const auto encoded = image.encode();
  if (image.blocks.empty()) {
    FUZZ_CHECK(!encoded && std::holds_alternative<uf2::Error::Empty>(encoded.error().kind));
    return;
  }
  FUZZ_CHECK(encoded.has_value());
  FUZZ_CHECK(encoded->size() == image.blocks.size() * uf2::kBlockSize);
  const auto read_back = uf2::Image::parse(*encoded);
  FUZZ_CHECK(read_back.has_value());
  FUZZ_CHECK(*read_back == image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto spans = vexload::image::ihex::parse(text);
  if (!spans) {
    FUZZ_CHECK(!spans.error().message().empty());
    return 0;
  }
  check_runs(*spans);
  check_conversion(*spans);
  return 0;
}
