#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "image/ihex.hpp"

namespace vexload::image::uf2 {

// The UF2 block layout: 512 bytes, all numbers 32-bit little-endian.
inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kMaxPayload = 476;
inline constexpr std::size_t kPayloadOffset = 32;
inline constexpr std::uint32_t kMagicStart0 = 0x0A324655;
inline constexpr std::uint32_t kMagicStart1 = 0x9E5D5157;
inline constexpr std::uint32_t kMagicEnd = 0x0AB16F30;
// Flag: the block's family_id field holds a family ID.
inline constexpr std::uint32_t kFlagFamilyIdPresent = 0x00002000;
// Family of bootloader self-update images: they rewrite MBR, bootloader and UICR.
inline constexpr std::uint32_t kBootloaderFamilyId = 0xD663823C;
// Payload carried by every block built from memory runs, at an address aligned to it.
inline constexpr std::size_t kBuiltPayload = 256;

// Why bytes are not a UF2 file, or an image cannot be written.
struct Error {
  struct NotBlockAligned {
    std::size_t len;
    friend bool operator==(const NotBlockAligned&, const NotBlockAligned&) = default;
  };
  struct BadStartMagic {
    std::size_t index;
    friend bool operator==(const BadStartMagic&, const BadStartMagic&) = default;
  };
  struct BadEndMagic {
    std::size_t index;
    friend bool operator==(const BadEndMagic&, const BadEndMagic&) = default;
  };
  struct PayloadTooLarge {
    std::size_t index;
    std::size_t size;
    friend bool operator==(const PayloadTooLarge&, const PayloadTooLarge&) = default;
  };
  struct BootloaderFamily {
    friend bool operator==(const BootloaderFamily&, const BootloaderFamily&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };

  std::variant<NotBlockAligned, BadStartMagic, BadEndMagic, PayloadTooLarge, BootloaderFamily, Empty> kind;

  [[nodiscard]] std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// One block in memory; `data` holds the used payload bytes only.
struct Block {
  std::vector<std::uint8_t> data;
  std::uint32_t flags = 0;
  std::uint32_t target_addr = 0;
  std::uint32_t block_no = 0;
  std::uint32_t num_blocks = 0;
  std::uint32_t family_id = 0;

  // Whether `family_id` holds a family ID rather than something else.
  [[nodiscard]] bool has_family() const { return (flags & kFlagFamilyIdPresent) != 0; }

  friend bool operator==(const Block&, const Block&) = default;
};

// A UF2 file: its blocks in file order.
struct Image {
  std::vector<Block> blocks;

  // Reads a UF2 file. Numbering, flags, families and addresses are taken as
  // they stand; an empty file is an image with no blocks.
  [[nodiscard]] static std::expected<Image, Error> parse(std::span<const std::uint8_t> bytes);

  // Cuts memory runs, sorted by start and not overlapping (as ihex::parse
  // gives them), into 256-byte blocks at 256-aligned addresses for `family_id`.
  // Bytes of a block that no run covers are zero; windows no run touches get
  // no block.
  [[nodiscard]] static Image from_spans(std::span<const ihex::Span> spans, std::uint32_t family_id);

  // The file's bytes, 512 per block. Refuses an image without blocks and one
  // carrying the bootloader family before writing anything.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> encode() const;

  friend bool operator==(const Image&, const Image&) = default;
};

// Reads the block at position `index` of a file.
[[nodiscard]] std::expected<Block, Error> parse_block(std::span<const std::uint8_t, kBlockSize> bytes,
                                                      std::size_t index);

}  // namespace vexload::image::uf2
