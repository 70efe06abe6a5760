// The demo bundle in examples/bundle must stay loadable: the end-to-end tests
// and the demo script check bundles against it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/catalogue.hpp"
#include "bundle/manifest.hpp"
#include "image/ihex.hpp"
#include "image/uf2.hpp"

namespace vexload::bundle {
namespace {

// Resolved from the source tree given at build time, so the tests find the demo bundle whatever
// the working directory is.
const std::filesystem::path kDemoBundle = std::filesystem::path(VEXLOAD_SOURCE_DIR) / "examples" / "bundle";

class DemoBundle : public ::testing::Test {
 protected:
  // The catalogue is loaded first because the manifest loader checks each board name against it; a
  // failed assertion here stops the test before its body, so bodies use both members unchecked.
  void SetUp() override {
    auto catalogue = bundle::Catalogue::builtin();
    ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
    catalogue_ = std::move(*catalogue);
    auto manifest = bundle::manifest::load(kDemoBundle, catalogue_);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    manifest_ = std::move(*manifest);
  }

  bundle::Catalogue catalogue_;
  bundle::manifest::Manifest manifest_;
};

TEST_F(DemoBundle, LoadsAndEveryChecksumMatches) {
  EXPECT_EQ(manifest_.names(), (std::vector<std::string>{"rak4631", "t114"}));
  EXPECT_FALSE(manifest_.bundle.version.empty());
  EXPECT_TRUE(manifest_.bundle.built.has_value());
  EXPECT_TRUE(manifest_.bundle.toolchain.has_value());

  // Reads every image and compares its sha256 with the manifest, so a demo image changed without
  // its digest fails here.
  const auto verified = manifest_.verify_all();
  EXPECT_TRUE(verified.has_value()) << verified.error().message();
}

TEST_F(DemoBundle, CarriesBothImageKindsWithRevisions) {
  std::set<bundle::manifest::Convert> kinds;
  for (const auto& [name, payloads] : manifest_.board) {
    SCOPED_TRACE(name);
    kinds.insert(payloads.app.convert);
    ASSERT_TRUE(payloads.app.git_sha.has_value());
    EXPECT_FALSE(payloads.app.git_sha->empty());
    EXPECT_FALSE(payloads.remedy.has_value());
  }
  // Both kinds must appear across the boards, so the next test runs both the Intel HEX path and
  // the plain UF2 path.
  EXPECT_EQ(kinds, (std::set<bundle::manifest::Convert>{bundle::manifest::Convert::None,
                                                        bundle::manifest::Convert::HexToUf2}));
}

TEST_F(DemoBundle, EachApplicationIsUf2InsideItsBoardsWindow) {
  for (const auto& [name, payloads] : manifest_.board) {
    SCOPED_TRACE(name);
    const auto board = catalogue_.board(name);
    ASSERT_TRUE(board.has_value()) << board.error().message();
    const auto flashing = board->get().require_flashing();
    ASSERT_TRUE(flashing.has_value()) << flashing.error().message();
    const bundle::Flash& flash = flashing->get().flash;

    const auto bytes = payloads.app.read(manifest_.dir);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();

    image::uf2::Image image;
    // A HexToUf2 app is Intel HEX text, converted here into UF2 blocks tagged with the board's
    // family ID; any other app file is parsed as UF2 as it stands.
    if (payloads.app.convert == bundle::manifest::Convert::HexToUf2) {
      const auto spans =
          image::ihex::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      ASSERT_TRUE(spans.has_value()) << spans.error().message();
      image = image::uf2::Image::from_spans(*spans, flash.family_id);
    } else {
      auto parsed = image::uf2::Image::parse(*bytes);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      image = std::move(*parsed);
    }
    ASSERT_FALSE(image.blocks.empty());

    // high is 64-bit so a block ending at the top of the address space, such as 256 bytes at
    // 0xFFFFFF00 giving 0x100000000, does not wrap to zero.
    std::uint32_t low = UINT32_MAX;
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < image.blocks.size(); ++i) {
      const image::uf2::Block& block = image.blocks[i];
      SCOPED_TRACE(i);
      EXPECT_TRUE(block.has_family());
      EXPECT_EQ(block.family_id, flash.family_id);
      // Blocks must be numbered 0, 1, 2 and so on in file order, each stating the total count.
      EXPECT_EQ(block.block_no, i);
      EXPECT_EQ(block.num_blocks, image.blocks.size());
      low = std::min(low, block.target_addr);
      high = std::max(high, std::uint64_t{block.target_addr} + block.data.size());
    }
    // The application begins at the board's application base, above the
    // SoftDevice, and ends inside the bootloader's writable window.
    EXPECT_EQ(low, flash.app_base);
    EXPECT_GE(low, flash.writable_start);
    EXPECT_LE(high, flash.writable_end);
    EXPECT_GT(high - low, 2048u);

    // Its first words are a vector table: a stack top in RAM and a Thumb reset
    // handler inside the image.
    const auto word = [&](std::size_t at) {
      // Builds a little-endian word from the first block's payload; bytes 00 80 00 20 give
      // 0x20008000.
      const auto& data = image.blocks.front().data;
      return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 | std::uint32_t{data[at + 2]} << 16 |
             std::uint32_t{data[at + 3]} << 24;
    };
    // The mask keeps the top 12 bits, so the stack value must lie in 0x20000000 to 0x200FFFFF.
    EXPECT_EQ(word(0) & 0xFFF00000u, 0x20000000u);
    EXPECT_EQ(word(4) & 1u, 1u);
    EXPECT_GT(word(4), low);
    EXPECT_LT(word(4), high);
  }
}

}  // namespace
}  // namespace vexload::bundle
