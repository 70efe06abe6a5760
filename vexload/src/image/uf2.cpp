/*
 * Reads and writes UF2 blocks and builds images from Intel HEX runs. Image::parse cuts the input
 * into kBlockSize slices and hands each one to parse_block. parse_block checks both start magics
 * and the end magic, bounds the payload size and copies the little-endian header fields.
 * Image::from_spans splits each run at kBuiltPayload-aligned windows into blocks tagged with a
 * family ID, then numbers them. encode lays the blocks back out, padding each payload with zeros
 * to kMaxPayload, and refuses empty or bootloader-family images.
 */
#include "image/uf2.hpp"
#include "util/overloaded.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace vexload::image::uf2 {

namespace {

// Offsets of the block's fields.
constexpr std::size_t kOffMagicStart0 = 0;
constexpr std::size_t kOffMagicStart1 = 4;
constexpr std::size_t kOffFlags = 8;
constexpr std::size_t kOffTargetAddr = 12;
constexpr std::size_t kOffPayloadSize = 16;
constexpr std::size_t kOffBlockNo = 20;
constexpr std::size_t kOffNumBlocks = 24;
constexpr std::size_t kOffFamilyId = 28;
constexpr std::size_t kOffMagicEnd = kPayloadOffset + kMaxPayload;
static_assert(kOffMagicEnd + 4 == kBlockSize);

// Assembles four bytes, least significant first. Every offset used with it lies inside a block, as
// the static_assert above bounds the last one.
std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void write_le32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace

// For parse errors, index is the block's position in the input. For the PayloadTooLarge that
// encode returns, it is the block's own block_no.
std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const NotBlockAligned& e) {
            return fmt::format("{} bytes is not a whole number of {}-byte UF2 blocks", e.len, kBlockSize);
          },
          [](const BadStartMagic& e) { return fmt::format("block {}: bad start magic", e.index); },
          [](const BadEndMagic& e) { return fmt::format("block {}: bad end magic", e.index); },
          [](const PayloadTooLarge& e) {
            return fmt::format("block {}: payload size {} exceeds {}", e.index, e.size, kMaxPayload);
          },
          [](const BootloaderFamily&) {
            return fmt::format(
                "refusing to write a bootloader-family image (0x{:08x}): it rewrites MBR, bootloader and UICR, and a failure there needs SWD to undo",
                kBootloaderFamilyId);
          },
          [](const Empty&) { return std::string("an image with no blocks"); },
      },
      kind);
}

// The start magics are checked before the end magic, so a block bad at both ends reports
// BadStartMagic. Only size bytes from kPayloadOffset are copied; the padding after them is not
// kept.
std::expected<Block, Error> parse_block(std::span<const std::uint8_t, kBlockSize> bytes, std::size_t index) {
  if (read_le32(bytes, kOffMagicStart0) != kMagicStart0 ||
      read_le32(bytes, kOffMagicStart1) != kMagicStart1) {
    return std::unexpected(Error{Error::BadStartMagic{index}});
  }
  if (read_le32(bytes, kOffMagicEnd) != kMagicEnd) return std::unexpected(Error{Error::BadEndMagic{index}});
  const std::uint32_t size = read_le32(bytes, kOffPayloadSize);
  if (size > kMaxPayload) return std::unexpected(Error{Error::PayloadTooLarge{index, size}});
  const auto payload = bytes.subspan(kPayloadOffset, size);
  return Block{
      .data = {payload.begin(), payload.end()},
      .flags = read_le32(bytes, kOffFlags),
      .target_addr = read_le32(bytes, kOffTargetAddr),
      .block_no = read_le32(bytes, kOffBlockNo),
      .num_blocks = read_le32(bytes, kOffNumBlocks),
      .family_id = read_le32(bytes, kOffFamilyId),
  };
}

std::expected<Image, Error> Image::parse(std::span<const std::uint8_t> bytes) {
  // Checked first, so a truncated file fails before any block is read. An empty input passes and
  // gives an image with no blocks.
  if (bytes.size() % kBlockSize != 0) return std::unexpected(Error{Error::NotBlockAligned{bytes.size()}});
  Image image;
  image.blocks.reserve(bytes.size() / kBlockSize);
  for (std::size_t index = 0; index * kBlockSize < bytes.size(); ++index) {
    auto block = parse_block(bytes.subspan(index * kBlockSize).first<kBlockSize>(), index);
    // The first bad block stops the parse, and the blocks read before it are dropped.
    if (!block) return std::unexpected(std::move(block).error());
    image.blocks.push_back(std::move(*block));
  }
  return image;
}

Image Image::from_spans(std::span<const ihex::Span> spans, std::uint32_t family_id) {
  constexpr std::uint64_t kWindow = kBuiltPayload;
  Image image;
  // At most one block for each whole window of a run and two for its ends.
  std::size_t most_blocks = 0;
  for (const ihex::Span& span : spans) most_blocks += span.data.size() / kWindow + 2;
  image.blocks.reserve(most_blocks);
  for (const ihex::Span& span : spans) {
    if (span.data.empty()) continue;
    const std::uint64_t start = span.start;
    const std::uint64_t end = span.end();
    // Starts from the window holding the run's first byte; the mask needs kBuiltPayload to be a
    // power of two. With a 0x100 window, a 600-byte run at 0x1010 ends at 0x1268. Windows 0x1000,
    // 0x1100 and 0x1200 then get 0xf0, 0x100 and 0x68 bytes, at offsets 0x10, 0 and 0.
    for (std::uint64_t window = start & ~(kWindow - 1); window < end; window += kWindow) {
      // end is at most 2^32, so every window start here fits in 32 bits.
      const auto target = static_cast<std::uint32_t>(window);
      const std::uint64_t from = std::max(start, window);
      const std::uint64_t to = std::min(end, window + kWindow);
      const auto first = span.data.begin() + static_cast<std::ptrdiff_t>(from - start);
      const auto last = span.data.begin() + static_cast<std::ptrdiff_t>(to - start);
      // A run that continues the window the previous run began fills the same block.
      if (!image.blocks.empty() && image.blocks.back().target_addr == target) {
        // Every built block holds exactly kBuiltPayload bytes, so this copy stays in range. It
        // writes the new run at its own offset and keeps the earlier run's bytes and the zeros
        // between them.
        std::copy(first, last, image.blocks.back().data.begin() + static_cast<std::ptrdiff_t>(from - window));
        continue;
      }
      // block_no and num_blocks are filled in by the numbering pass below, once the total is
      // known.
      Block block{.data = {}, .flags = kFlagFamilyIdPresent, .target_addr = target, .family_id = family_id};
      if (to - from == kWindow) {
        // The run covers the whole window: its bytes are the payload, no zeros first.
        block.data.assign(first, last);
      } else {
        // A partial window is zero-filled to a full kBuiltPayload, so each built block spans one
        // whole window from its aligned start.
        block.data.resize(kBuiltPayload);
        std::copy(first, last, block.data.begin() + static_cast<std::ptrdiff_t>(from - window));
      }
      image.blocks.push_back(std::move(block));
    }
  }
  // Numbering runs after all the runs are split, so num_blocks is the final count. Empty runs add
  // no block.
  const auto count = static_cast<std::uint32_t>(image.blocks.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    image.blocks[i].block_no = i;
    image.blocks[i].num_blocks = count;
  }
  return image;
}

std::expected<std::vector<std::uint8_t>, Error> Image::encode() const {
  // An image with no blocks is refused here, though parse accepts empty input.
  if (blocks.empty()) return std::unexpected(Error{Error::Empty{}});
  // Blocks for which has_family() is false are not checked against the bootloader ID.
  const bool bootloader = std::any_of(blocks.begin(), blocks.end(), [](const Block& b) {
    return b.has_family() && b.family_id == kBootloaderFamilyId;
  });
  if (bootloader) return std::unexpected(Error{Error::BootloaderFamily{}});

  std::vector<std::uint8_t> out;
  out.reserve(blocks.size() * kBlockSize);
  std::array<std::uint8_t, kPayloadOffset> header;
  std::array<std::uint8_t, 4> magic_end;
  write_le32(magic_end.data(), kMagicEnd);
  for (const Block& block : blocks) {
    // An oversized block stops the encode midway and discards the bytes already written.
    if (block.data.size() > kMaxPayload) {
      return std::unexpected(Error{Error::PayloadTooLarge{block.block_no, block.data.size()}});
    }
    std::uint8_t* at = header.data();
    write_le32(at + kOffMagicStart0, kMagicStart0);
    write_le32(at + kOffMagicStart1, kMagicStart1);
    write_le32(at + kOffFlags, block.flags);
    write_le32(at + kOffTargetAddr, block.target_addr);
    write_le32(at + kOffPayloadSize, static_cast<std::uint32_t>(block.data.size()));
    write_le32(at + kOffBlockNo, block.block_no);
    write_le32(at + kOffNumBlocks, block.num_blocks);
    write_le32(at + kOffFamilyId, block.family_id);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), block.data.begin(), block.data.end());
    // Zeros pad each payload to kMaxPayload, so the end magic always lands at kOffMagicEnd and
    // each block comes out kBlockSize long.
    out.insert(out.end(), kMaxPayload - block.data.size(), 0);
    out.insert(out.end(), magic_end.begin(), magic_end.end());
  }
  return out;
}

}  // namespace vexload::image::uf2
