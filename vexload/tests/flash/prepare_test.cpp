// Identity from the bootloader, the SoftDevice precondition and image checks.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "flash/prepare.hpp"
#include "image/placement.hpp"
#include "testing/sim_bootloader.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::flash {
namespace {

using image::softdevice::Version;
using image::softdevice::VersionReq;
using testing::TempDir;

// Loads the built-in catalogue and a manifest that carries an image for t114 only; ConfirmIdentity
// expects that same Payloads value back on success.
class FlowPrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = bundle::Catalogue::builtin();
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalogue_ = std::move(*loaded);
    bundle_.board["t114"] = bundle::manifest::Payloads{
        bundle::manifest::Payload{"app.uf2", "00", bundle::manifest::Convert::None, "abc"}, std::nullopt};
  }
  // Dereferences both find and flashing without checking, so it relies on the built-in catalogue
  // listing t114 with flashing data.
  const bundle::Flashing& t114() const { return *catalogue_.find("t114")->flashing; }

  bundle::Catalogue catalogue_;
  bundle::manifest::Manifest bundle_;
};

// Yields an InfoUf2 with no pairs for nullopt, so "missing" tests a file with no Board-ID line at
// all, while "only blanks" tests one whose value trims to nothing.
image::infouf2::InfoUf2 info_with_id(std::optional<std::string> id) {
  image::infouf2::InfoUf2 info;
  if (id) info.pairs.emplace_back("Board-ID", *id);
  return info;
}

TEST_F(FlowPrepare, ConfirmIdentity) {
  struct Case {
    const char* name;
    std::optional<std::string> board_id;
    std::optional<std::string> asked;
    std::string confirmed;  // empty when it fails
    std::string error;
  };
  // Surrounding whitespace is trimmed, but the match is otherwise exact and case-sensitive. A
  // Board-ID that names a catalogue board the bundle lacks fails with a different message than one
  // no board uses, and an asked board is checked against what the bootloader reports.
  const Case cases[] = {
      {"exact", "HT-n5262", std::nullopt, "t114", ""},
      {"blanks around", "  HT-n5262\t", std::string("t114"), "t114", ""},
      {"missing", std::nullopt, std::nullopt, "",
       "the bootloader on 3-2 published no Board-ID, so there is nothing to confirm and nothing may be "
       "written to "
       "it"},
      {"only blanks", "   ", std::nullopt, "",
       "the bootloader on 3-2 published no Board-ID, so there is nothing to confirm and nothing may be "
       "written to "
       "it"},
      {"extra text", "HT-n5262 rev2", std::nullopt, "",
       "the board on 3-2 says it is \"HT-n5262 rev2\", which this bundle does not carry (it carries rak4631, "
       "t114). Nothing was written."},
      {"case differs", "ht-n5262", std::nullopt, "",
       "the board on 3-2 says it is \"ht-n5262\", which this bundle does not carry (it carries rak4631, "
       "t114). "
       "Nothing was written."},
      {"asked another", "WisBlock-RAK4631-Board", std::string("t114"), "",
       "asked to flash t114, but the board on 3-2 says it is rak4631 (\"WisBlock-RAK4631-Board\"). Nothing "
       "was "
       "written."},
      {"not in the bundle", "WisBlock-RAK4631-Board", std::nullopt, "",
       "this bundle carries no image for \"rak4631\"; it carries t114"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "3-2" is only the device name spliced into the messages.
    auto result = confirm_identity(catalogue_, bundle_, info_with_id(c.board_id), "3-2", c.asked);
    // An empty confirmed marks a case that must fail with exactly the message in error.
    if (c.confirmed.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->board, c.confirmed);
      // On success the payloads are the bundle's own entry for the confirmed board, unchanged.
      EXPECT_EQ(result->payloads, bundle_.board.at("t114"));
    }
  }
}

TEST(Installed, VersionWordInFlash) {
  // Builds a one-block image of len zero bytes at addr and writes word little-endian at word_at,
  // dropping any byte past the block's end. With addr 0x3000, len 0x17 and word_at 0x3014, the
  // offsets are 0x14..0x17; i = 3 gives 0x17, which is not below 0x17, so only three bytes land.
  const auto block_at = [](std::uint32_t addr, std::size_t len, std::uint32_t word_at, std::uint32_t word) {
    image::uf2::Block block;
    block.target_addr = addr;
    block.data.assign(len, 0);
    for (unsigned i = 0; i < 4 && word_at - addr + i < len; ++i)
      block.data[word_at - addr + i] = static_cast<std::uint8_t>(word >> (8 * i));
    return image::uf2::Image{{block}};
  };
  struct Case {
    const char* name;
    image::uf2::Image image;
    std::optional<Version> expected;
  };
  // The cases show the word read as major * 1000000 + minor * 1000 + patch (7003000 gives 7.3.0,
  // 6001001 gives 6.1.1), that all-ones and zero give no version, and that the word is looked for
  // at 0x3014, so a block at 0x4000 does not supply it.
  const Case cases[] = {
      {"7.3.0", testing::current_image(7003000), Version{7, 3, 0}},
      {"6.1.1", testing::current_image(6001001), Version{6, 1, 1}},
      {"erased", testing::current_image(0xFFFFFFFF), std::nullopt},
      {"zero", testing::current_image(0), std::nullopt},
      {"exactly covering", block_at(0x3000, 0x18, 0x3014, 7003000), Version{7, 3, 0}},
      {"one byte short", block_at(0x3000, 0x17, 0x3014, 7003000), std::nullopt},
      {"no block there", block_at(0x4000, 256, 0x4000, 7003000), std::nullopt},
      {"empty", image::uf2::Image{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image::uf2::softdevice_version(c.image), c.expected);
  }
}

TEST(Installed, DescribeAndCheck) {
  const auto req = VersionReq::parse(">=7.0.1, <8.0.0");
  ASSERT_TRUE(req);
  const Version v611{6, 1, 1}, v730{7, 3, 0};
  struct Case {
    const char* name;
    Installed installed;
    std::optional<VersionReq> req;
    std::string describe;
    Precondition precondition;
  };
  // The first member is the bootloader's report and the second is what flash holds. Whenever flash
  // is read, its value is the one checked ("flash wins" passes with the bootloader at 6.1.1), and
  // an unknown version fails only when there is a requirement to meet.
  const Case cases[] = {
      {"flash wins",
       {v611, v730},
       *req,
       "7.3.0 in flash, but the bootloader reports 6.1.1",
       {Precondition::Satisfied{}}},
      {"agree", {v730, v730}, *req, "7.3.0 (bootloader and flash agree)", {Precondition::Satisfied{}}},
      {"bootloader only",
       {v611, std::nullopt},
       *req,
       "6.1.1 (the bootloader's word for it)",
       {Precondition::Mismatch{"6.1.1", ">=7.0.1, <8.0.0"}}},
      {"flash only",
       {std::nullopt, v611},
       *req,
       "6.1.1 (read from flash; the bootloader does not report it)",
       {Precondition::Mismatch{"6.1.1", ">=7.0.1, <8.0.0"}}},
      {"unknown", {}, *req, "unknown", {Precondition::Unreadable{">=7.0.1, <8.0.0"}}},
      {"unknown, no constraint", {}, std::nullopt, "unknown", {Precondition::Satisfied{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.installed.describe(), c.describe);
    EXPECT_EQ(check_softdevice(c.installed, c.req), c.precondition);
    const auto took = remedy_took(c.installed, c.req, "t114");
    // remedy_took succeeds exactly when check_softdevice is satisfied, and its error embeds the
    // same describe() text.
    EXPECT_EQ(took.has_value(), std::holds_alternative<Precondition::Satisfied>(c.precondition.kind));
    if (!took) {
      EXPECT_EQ(
          took.error().message(),
          fmt::format("t114 still reports SoftDevice {} after the remedy was written, and it needs >=7.0.1, "
                      "<8.0.0. The application was NOT written — writing it onto the wrong SoftDevice "
                      "produces a board that goes dark. The board is in its bootloader and can be flashed "
                      "again.",
                      c.describe));
    }
  }
}

// A UF2 file of blocks at `addrs`, each `len` bytes, with `family` when given.
std::string uf2_file(const std::vector<std::uint32_t>& addrs, std::size_t len,
                     std::optional<std::uint32_t> family) {
  // Each block is filled with 0xA5 and gets the family flag only when a family is given.
  image::uf2::Image image;
  for (const auto addr : addrs) {
    image::uf2::Block block;
    block.target_addr = addr;
    block.data.assign(len, 0xA5);
    if (family) {
      block.flags = image::uf2::kFlagFamilyIdPresent;
      block.family_id = *family;
    } else {
      // A non-zero family_id with the flag off shows that prepare reads the family only when the
      // flag says it is present.
      block.family_id = 0x12345678;  // not a family: the flag is off
    }
    image.blocks.push_back(block);
  }
  auto bytes = image.encode();
  // An encoding failure yields an empty string, which prepare then reads as an empty image.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST_F(FlowPrepare, PrepareChecksFamilyAndWindow) {
  constexpr std::uint32_t kNrf = 0xADA52840;
  struct Case {
    const char* name;
    std::string content;
    bundle::manifest::Convert convert;
    std::string error;          // empty when accepted
    std::size_t blocks = 0;     // when accepted
    std::string description{};  // describe_image, when accepted
  };
  // The window is end-exclusive: 0xE9F00 + 256 ends at exactly 0xEA000 and passes, while 0xE9F01
  // ends at 0xEA001 and is refused. A block at 0xFFFFFF00 runs past 32 bits and is refused,
  // reported as ending at 0xffffffff. Blocks under 0x1000 are accepted but counted as declined.
  // The hex case's four data bytes at address 0 become one 256-byte block, 0x0-0x100.
  const Case cases[] = {
      {"our family", uf2_file({0x27000}, 256, kNrf), bundle::manifest::Convert::None, "", 1,
       "  which writes: 0x27000-0x27100, 1 blocks"},
      {"no family flag", uf2_file({0x27000}, 256, std::nullopt), bundle::manifest::Convert::None, "", 1},
      {"another family", uf2_file({0x27000}, 256, 0xE48BFF56), bundle::manifest::Convert::None,
       "app.uf2: this image is family 0xe48bff56, and t114 takes 0xada52840. Nothing was written."},
      {"ends at the window's end", uf2_file({0xE9F00}, 256, kNrf), bundle::manifest::Convert::None, "", 1},
      {"one byte further", uf2_file({0xE9F01}, 256, kNrf), bundle::manifest::Convert::None,
       "app.uf2: covers 0xe9f01-0xea001, which leaves the writable window 0x1000-0xea000 that t114's "
       "bootloader "
       "accepts. Nothing was written."},
      {"wraps past the top", uf2_file({0xFFFFFF00}, 256, kNrf), bundle::manifest::Convert::None,
       "app.uf2: covers 0xffffff00-0xffffffff, which leaves the writable window 0x1000-0xea000 that t114's "
       "bootloader accepts. Nothing was written."},
      {"MBR below the window", uf2_file({0x0, 0x100, 0x1000}, 256, kNrf), bundle::manifest::Convert::None, "",
       3,
       "  which writes: 0x0-0x1100, 3 blocks, of which 2 below 0x1000 are declined by the bootloader (the "
       "MBR; "
       "harmless, and they never land)"},
      {"empty", "", bundle::manifest::Convert::None, "", 0, "  which writes: 0x0-0x0, 0 blocks"},
      {"not UF2", "0123", bundle::manifest::Convert::None,
       image::uf2::Error{image::uf2::Error::NotBlockAligned{4}}.message()},
      {"hex", ":0400000001020304F2\n:00000001FF\n", bundle::manifest::Convert::HexToUf2, "", 1,
       "  which writes: 0x0-0x100, 1 blocks, of which 1 below 0x1000 are declined by the bootloader (the "
       "MBR; "
       "harmless, and they never land)"},
      {"bad hex", "garbage\n", bundle::manifest::Convert::HexToUf2,
       image::ihex::Error{image::ihex::Error::NotARecord{1}}.message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case writes its own app.uf2 into a fresh directory, so no file leaks between cases.
    dir.write("app.uf2", c.content);
    // The digest is taken from the content itself, so the checksum always matches here and only
    // format, family and window decide the result.
    const bundle::manifest::Payload payload{"app.uf2", bundle::manifest::hex_digest(c.content), c.convert,
                                            std::nullopt};
    auto image = prepare(payload, dir.path(), "t114", t114());
    if (!c.error.empty()) {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->blocks.size(), c.blocks);
    if (!c.description.empty()) {
      // 0x1000 is the address below which blocks are counted as declined in the description.
      EXPECT_EQ(describe_image("which writes", *image, 0x1000), c.description);
    }
  }
}

TEST_F(FlowPrepare, PrepareRefusesAChecksumMismatch) {
  TempDir dir;
  dir.write("app.uf2", uf2_file({0x27000}, 256, std::nullopt));
  // Sixty-four '0' characters do not match the digest of this content, and the refusal is a
  // Manifest error.
  const bundle::manifest::Payload payload{"app.uf2", std::string(64, '0'), bundle::manifest::Convert::None,
                                          std::nullopt};
  auto image = prepare(payload, dir.path(), "t114", t114());
  ASSERT_FALSE(image);
  EXPECT_TRUE(std::holds_alternative<Error::Manifest>(image.error().kind));
}

}  // namespace
}  // namespace vexload::flash
