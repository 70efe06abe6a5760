/*
 * Tests the UF2 block container, where each 512-byte block holds a 32-byte header of little-endian
 * words, up to 476 payload bytes and a closing magic word. Image::parse checks that the length is
 * a whole number of blocks, then rejects bad magic or an oversized payload, reporting the first
 * bad block. It keeps only each block's declared payload. encode writes blocks back and refuses an
 * empty image, a flagged bootloader family or an oversized payload. from_spans cuts Intel HEX runs
 * into 256-byte windows aligned to 256, then numbers and family-tags them.
 */
#include "image/uf2.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vexload::image::uf2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v at offset at, least significant byte first, so 0x0A324655 lands as 55 46 32 0A. out
// must already hold at + 4 bytes.
void put_le32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One well-formed 512-byte block, written field by field.
Bytes raw_block(std::uint32_t flags, std::uint32_t target, std::uint32_t size, std::uint32_t block_no,
                std::uint32_t num_blocks, std::uint32_t family, std::uint8_t fill = 0) {
  // Two start magic words come first, then flags, target address, payload size, block number,
  // block count and family ID at offsets 8 to 28. The payload area starts at 32 and the end magic
  // sits at 508.
  Bytes b(512, 0);
  put_le32(b, 0, 0x0A324655);
  put_le32(b, 4, 0x9E5D5157);
  put_le32(b, 8, flags);
  put_le32(b, 12, target);
  put_le32(b, 16, size);
  put_le32(b, 20, block_no);
  put_le32(b, 24, num_blocks);
  put_le32(b, 28, family);
  // The fill is capped at 476 bytes so a huge declared size cannot write past the payload area,
  // and fill + i wraps modulo 256. Bytes past the declared size stay zero.
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 476); ++i)
    b[32 + i] = static_cast<std::uint8_t>(fill + i);
  put_le32(b, 508, 0x0AB16F30);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Uf2Block, EncodesEveryFieldLittleEndian) {
  const Image image{{Block{.data = {0xaa, 0xbb, 0xcc},
                           .flags = 0x00002000,
                           .target_addr = 0x00027010,
                           .block_no = 5,
                           .num_blocks = 9,
                           .family_id = 0xADA52840}}};
  // A three-byte payload still takes a whole 512-byte block.
  const auto bytes = image.encode();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  ASSERT_EQ(bytes->size(), 512u);
  const Bytes header = {
      0x55, 0x46, 0x32, 0x0a,  // first start magic 0x0a324655
      0x57, 0x51, 0x5d, 0x9e,  // second start magic 0x9e5d5157
      0x00, 0x20, 0x00, 0x00,  // flags: family ID present
      0x10, 0x70, 0x02, 0x00,  // target address 0x27010
      0x03, 0x00, 0x00, 0x00,  // payload size 3
      0x05, 0x00, 0x00, 0x00,  // block number 5
      0x09, 0x00, 0x00, 0x00,  // 9 blocks in the file
      0x40, 0x28, 0xa5, 0xad,  // family 0xada52840
      0xaa, 0xbb, 0xcc,        // payload
  };
  // The first 35 bytes are the 32-byte header plus the three payload bytes.
  EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 35), header);
  // The rest of the payload area is zero.
  EXPECT_EQ(Bytes(bytes->begin() + 35, bytes->begin() + 508), Bytes(473, 0));
  const Bytes end_magic = {0x30, 0x6f, 0xb1, 0x0a};  // end magic 0x0ab16f30
  EXPECT_EQ(Bytes(bytes->begin() + 508, bytes->end()), end_magic);
}

TEST(Uf2Block, ParsesFieldsAsTheyStand) {
  // Flags 0x1 lacks the family bit 0x2000, so has_family is false even though the family word is
  // present and read.
  const Bytes raw = raw_block(0x1, 0xdeadbeef, 476, 77, 3, 0x12345678, 0x40);
  const auto block = parse_block(std::span<const std::uint8_t, 512>(raw.data(), 512), 0);
  ASSERT_TRUE(block.has_value()) << block.error().message();
  EXPECT_EQ(block->flags, 0x1u);
  EXPECT_FALSE(block->has_family());
  EXPECT_EQ(block->target_addr, 0xdeadbeefu);
  EXPECT_EQ(block->block_no, 77u);
  EXPECT_EQ(block->num_blocks, 3u);
  EXPECT_EQ(block->family_id, 0x12345678u);
  // With size 476 the payload is the whole area from 32 to 508, filled upward from 0x40.
  EXPECT_EQ(block->data, Bytes(raw.begin() + 32, raw.begin() + 508));
}

TEST(Uf2Parse, RefusesMalformedFiles) {
  // A valid block declaring 256 payload bytes out of two; each case breaks one byte of it or of a
  // copy.
  const Bytes good = raw_block(0x2000, 0x1000, 256, 0, 2, 0xADA52840);
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Magic errors name the block's position in the file. In the "checked before" case the third
  // block is a copy of good whose own number is 0, yet the error names 2. The later bad end magic
  // in the fourth block is never reached. Offset 7 is the top byte of the second start magic word.
  struct Case {
    const char* name;
    Bytes bytes;
    Error error;
    const char* message;
  } cases[] = {
      {"one byte over",
       concat({good, Bytes(1, 0)}),
       {Error::NotBlockAligned{513}},
       "513 bytes is not a whole number of 512-byte UF2 blocks"},
      {"a short file",
       Bytes(100, 0),
       {Error::NotBlockAligned{100}},
       "100 bytes is not a whole number of 512-byte UF2 blocks"},
      {"first start magic", with(0, 0x54), {Error::BadStartMagic{0}}, "block 0: bad start magic"},
      {"second start magic",
       concat({good, with(7, 0)}),
       {Error::BadStartMagic{1}},
       "block 1: bad start magic"},
      {"end magic", concat({good, with(511, 0x0b)}), {Error::BadEndMagic{1}}, "block 1: bad end magic"},
      {"start magic is checked before end magic",
       concat({good, good, with(0, 0), with(511, 0)}),
       {Error::BadStartMagic{2}},
       "block 2: bad start magic"},
      {"payload of 477",
       raw_block(0x2000, 0, 477, 0, 1, 0),
       {Error::PayloadTooLarge{0, 477}},
       "block 0: payload size 477 exceeds 476"},
      {"huge payload size",
       concat({good, raw_block(0, 0, 0xffffffff, 1, 2, 0)}),
       {Error::PayloadTooLarge{1, 0xffffffff}},
       "block 1: payload size 4294967295 exceeds 476"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = Image::parse(c.bytes);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), c.error);
    EXPECT_EQ(image.error().message(), c.message);
  }
}

// Zero bytes is a whole number of blocks, so parsing succeeds with no blocks, but encode still
// refuses the result.
TEST(Uf2Parse, EmptyFileIsAnImageWithoutBlocksThatCannotBeWritten) {
  const auto image = Image::parse({});
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(image->blocks.empty());
  const auto bytes = image->encode();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), Error{Error::Empty{}});
  EXPECT_EQ(bytes.error().message(), "an image with no blocks");
}

TEST(Uf2RoundTrip, ReproducesTheFileWithPaddingZeroed) {
  // Payload sizes 476, 0 and 256; numbering and flags taken as they stand.
  const Bytes file =
      concat({raw_block(0x2000, 0x1000, 476, 0, 3, 0xADA52840, 1), raw_block(0x0, 0x2000, 0, 7, 7, 0x0, 2),
              raw_block(0x2000, 0x3000, 256, 2, 3, 0x1, 3)});
  const auto image = Image::parse(file);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  ASSERT_EQ(image->blocks.size(), 3u);
  EXPECT_EQ(image->blocks[0].data.size(), 476u);
  EXPECT_TRUE(image->blocks[1].data.empty());
  EXPECT_EQ(image->blocks[2].data.size(), 256u);
  // Encode keeps each block's own number and count, so the middle block's 7 of 7 comes back
  // unchanged.
  const auto encoded = image->encode();
  ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
  EXPECT_EQ(*encoded, file);

  // Bytes beyond a block's payload size are not kept.
  Bytes dirty = file;
  // Offset 32 of the second block lies past its zero-length payload.
  dirty[512 + 32] = 0xee;
  // Offset 32 + 256 of the third block is the first byte past its 256-byte payload.
  dirty[1024 + 32 + 256] = 0xee;
  const auto reparsed = Image::parse(dirty);
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(*reparsed, *image);
  // Encode writes zero past each payload, so the dirtied bytes do not survive.
  EXPECT_EQ(reparsed->encode().value(), file);
}

// A block is refused only when it both carries the bootloader family value and has the family flag
// 0x2000 set. The family is checked across all blocks before any payload size, so the oversized
// first block does not decide the error.
TEST(Uf2Encode, RefusesTheBootloaderFamilyOnlyWhenFlagged) {
  const Block app{.data = Bytes(256, 0), .flags = 0x2000, .target_addr = 0x1000, .family_id = 0xADA52840};
  Block boot = app;
  boot.family_id = 0xD663823C;
  boot.block_no = 1;

  const auto refused = Image{{app, boot}}.encode();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error{Error::BootloaderFamily{}});
  EXPECT_EQ(refused.error().message(),
            "refusing to write a bootloader-family image (0xd663823c): it rewrites MBR, bootloader and UICR, "
            "and a failure there needs SWD to undo");

  // The same value without the flag is not a family ID.
  boot.flags = 0;
  EXPECT_TRUE((Image{{app, boot}}.encode().has_value()));

  // The family is refused before a block too large for the format is met.
  Block oversized = app;
  oversized.data.resize(477);
  boot.flags = 0x2000;
  const auto both = Image{{oversized, boot}}.encode();
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error(), Error{Error::BootloaderFamily{}});
}

// The error names the block's own block_no field, 7, not its position 1 in the image.
TEST(Uf2Encode, RefusesAPayloadTooLargeNamingTheBlockNumber) {
  const Block fine{.data = Bytes(476, 1), .flags = 0x2000, .block_no = 0, .family_id = 0xADA52840};
  Block big = fine;
  big.data.resize(477);
  big.block_no = 7;
  const auto bytes = Image{{fine, big}}.encode();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), (Error{Error::PayloadTooLarge{7, 477}}));
  EXPECT_EQ(bytes.error().message(), "block 7: payload size 477 exceeds 476");
}

// One block that from_spans is expected to build: target is its 256-aligned address, and any byte
// not listed must be zero.
struct Window {
  std::uint32_t target;
  // Bytes of the block that are not zero: offset and value.
  std::vector<std::pair<std::size_t, std::uint8_t>> set;
};

TEST(Uf2FromSpans, CutsRunsIntoAlignedBlocks) {
  // Builds a span at start whose bytes count up from first, wrapping at 256.
  auto run = [](std::uint32_t start, std::size_t len, std::uint8_t first) {
    Bytes data(len);
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(first + i);
    return image::ihex::Span{std::move(data), start};
  };
  // Lists the expected offset and value for len bytes counting up from first.
  auto expect = [](std::size_t offset, std::size_t len, std::uint8_t first) {
    std::vector<std::pair<std::size_t, std::uint8_t>> out;
    for (std::size_t i = 0; i < len; ++i) out.emplace_back(offset + i, static_cast<std::uint8_t>(first + i));
    return out;
  };
  auto join = [](auto a, const auto& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In the shared-window case the second run fills offsets 0x80 to 0xff of window 0x27000. Its
  // next value, 0x80 + 0x80, wraps to 0 and starts window 0x27100. The run at 0x10f0 splits at
  // 0x1100, and the run at 0xfffffffe fits the last window. Windows with no data get no block.
  struct Case {
    const char* name;
    std::vector<image::ihex::Span> spans;
    std::vector<Window> blocks;
  } cases[] = {
      {"nothing", {}, {}},
      {"empty runs make no block", {run(0x1000, 0, 0)}, {}},
      {"ten bytes inside one window", {run(0x27010, 10, 1)}, {{0x27000, expect(0x10, 10, 1)}}},
      {"a run sharing the window the previous one began",
       {run(0x27000, 0x40, 1), run(0x27080, 0x180, 0x80)},
       {{0x27000, join(expect(0, 0x40, 1), expect(0x80, 0x80, 0x80))}, {0x27100, expect(0, 0x100, 0)}}},
      {"a gap costs nothing",
       {run(0x1000, 0x10, 1), run(0x1f00, 0x10, 1)},
       {{0x1000, expect(0, 0x10, 1)}, {0x1f00, expect(0, 0x10, 1)}}},
      {"unaligned run across windows",
       {run(0x10f0, 0x20, 1)},
       {{0x1000, expect(0xf0, 0x10, 1)}, {0x1100, expect(0, 0x10, 0x11)}}},
      {"the last window of the address space", {run(0xfffffffe, 2, 1)}, {{0xffffff00, expect(0xfe, 2, 1)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = Image::from_spans(c.spans, 0xADA52840);
    ASSERT_EQ(image.blocks.size(), c.blocks.size());
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      SCOPED_TRACE(i);
      const Block& b = image.blocks[i];
      // Every window is a full 256 bytes, zero wherever no span put data.
      Bytes want(256, 0);
      for (auto [offset, value] : c.blocks[i].set) want[offset] = value;
      EXPECT_EQ(b.target_addr, c.blocks[i].target);
      EXPECT_EQ(b.data, want);
      EXPECT_EQ(b.flags, 0x2000u);
      EXPECT_EQ(b.family_id, 0xADA52840u);
      // Blocks are numbered from zero in output order, and each records the total count.
      EXPECT_EQ(b.block_no, i);
      EXPECT_EQ(b.num_blocks, c.blocks.size());
    }
  }
}

TEST(Uf2FromSpans, BuildsFromParsedHexAndEncodes) {
  // The first record sets the upper address 0x0002, giving a base of 0x20000. The second puts four
  // bytes at offset 0x10, and the last ends the file.
  const auto spans = image::ihex::parse(
      ":020000040002F8\n"  // base 0x20000
      ":0400100001020304E2\n"
      ":00000001FF\n");
  ASSERT_TRUE(spans.has_value()) << spans.error().message();
  const Image image = Image::from_spans(*spans, 0x239A00B3);
  const auto bytes = image.encode();
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 512u);
  const auto back = Image::parse(*bytes);
  ASSERT_TRUE(back.has_value());
  // The decoded image equals the built one, so encode and parse agree on every field.
  EXPECT_EQ(*back, image);
  EXPECT_EQ(back->blocks[0].target_addr, 0x20000u);
  // Bytes 0x10 to 0x13 of the window hold the data, and 0x14 is zero padding.
  EXPECT_EQ(Bytes(back->blocks[0].data.begin() + 0x10, back->blocks[0].data.begin() + 0x15),
            (Bytes{1, 2, 3, 4, 0}));
}

}  // namespace
}  // namespace vexload::image::uf2
