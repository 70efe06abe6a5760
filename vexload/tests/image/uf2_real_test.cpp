// Conversion of Nordic's own SoftDevice and MBR images, read from the shared
// fixture folder (VEXLOAD_REAL_FIXTURES, or ../shared/fixtures/real beside the
// source tree). The files are not part of the repository.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image/ihex.hpp"
#include "image/placement.hpp"
#include "image/softdevice.hpp"
#include "image/uf2.hpp"

namespace vexload::image::uf2 {
namespace {

namespace fs = std::filesystem;
using image::softdevice::Version;

constexpr std::uint32_t kFamilyNrf52840 = 0xADA52840;
// A set, non-empty environment variable wins. Otherwise the folder is found relative to
// VEXLOAD_SOURCE_DIR, which must be defined when this file is compiled.
fs::path fixture_dir() {
  if (const char* dir = std::getenv("VEXLOAD_REAL_FIXTURES"); dir != nullptr && *dir != '\0') return dir;
  return fs::path(VEXLOAD_SOURCE_DIR) / ".." / "shared" / "fixtures" / "real";
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps the bytes as stored, which the byte-for-byte UF2 comparison below relies on.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string text = read_file(path);
  return {text.begin(), text.end()};
}

class RealImages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fixture_dir();
    // Every test in this fixture is skipped, not failed, when the folder is absent.
    if (!fs::is_directory(dir_)) GTEST_SKIP() << "no real firmware fixtures at " << dir_.string();
  }
  fs::path dir_;
};

TEST_F(RealImages, ConvertSoftDevicesAndMbr) {
  struct Run {
    std::uint32_t start;
    std::uint32_t end;
  };
  struct Case {
    const char* file;
    std::vector<Run> runs;
    // blocks counts 256-byte windows. The MBR run from 0x0 to 0xb00 fills 0xb00 / 0x100 = 11
    // windows. In the s132 file the second run ends at 0x25150, rounded up to 0x25200, and adds
    // (0x25200 - 0x1000) / 0x100 = 578 windows, giving 589.
    std::size_t blocks;
    bool softdevice;  // carries a SoftDevice whose version the file name gives
  } cases[] = {
      {"mbr_nrf52_2.4.1_mbr.hex", {{0x0, 0xb00}}, 11, false},
      {"s132_nrf52_6.1.1_softdevice.hex", {{0x0, 0xb00}, {0x1000, 0x25150}}, 589, true},
      {"s140_nrf52_6.1.1_softdevice.hex", {{0x0, 0xb00}, {0x1000, 0x25de8}}, 601, true},
      {"s140_nrf52_7.2.0_softdevice.hex", {{0x0, 0xb00}, {0x1000, 0x26634}}, 610, true},
      {"s140_nrf52_7.3.0_softdevice.hex", {{0x0, 0xb00}, {0x1000, 0x26498}}, 608, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto spans = image::ihex::parse(read_file(dir_ / c.file));
    ASSERT_TRUE(spans.has_value()) << spans.error().message();
    ASSERT_EQ(spans->size(), c.runs.size());
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ((*spans)[i].start, c.runs[i].start);
      EXPECT_EQ((*spans)[i].end(), c.runs[i].end);
    }

    const Image image = Image::from_spans(*spans, kFamilyNrf52840);
    ASSERT_EQ(image.blocks.size(), c.blocks);
    EXPECT_EQ(image.blocks.front().target_addr, c.runs.front().start & ~0xffu);
    const std::uint32_t last_end = image.blocks.back().target_addr + 256;
    // The last window ends at the last run's end rounded up to 256, e.g. 0x25150 + 0xff masked
    // gives 0x25200.
    EXPECT_EQ(last_end, (c.runs.back().end + 0xff) & ~0xffu);

    // The version in the name: "s140_nrf52_7.3.0_softdevice.hex".
    const std::string name = c.file;
    // from lands just after the second underscore. In "s140_nrf52_7.3.0_softdevice.hex" the
    // underscores sit at 4 and 10, so from is 11 and the text up to the underscore at 16 is
    // "7.3.0".
    const std::size_t from = name.find('_', name.find('_') + 1) + 1;
    const auto named = Version::parse(name.substr(from, name.find('_', from) - from));
    ASSERT_TRUE(named.has_value());
    // The MBR file name also carries a version, but its image must yield none.
    EXPECT_EQ(softdevice_version(image), c.softdevice ? std::optional<Version>(*named) : std::nullopt);

    const auto encoded = image.encode();
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
    // Each block encodes to kBlockSize bytes, with nothing between blocks.
    EXPECT_EQ(encoded->size(), c.blocks * kBlockSize);
  }
}

TEST_F(RealImages, ConversionMatchesTheShippedUf2) {
  const auto spans = image::ihex::parse(read_file(dir_ / "s140_nrf52_6.1.1_softdevice.hex"));
  ASSERT_TRUE(spans.has_value()) << spans.error().message();
  const auto converted = Image::from_spans(*spans, kFamilyNrf52840).encode();
  ASSERT_TRUE(converted.has_value()) << converted.error().message();

  const std::vector<std::uint8_t> shipped = read_bytes(dir_ / "s140_nrf52_6.1.1_softdevice.uf2");
  // 601 blocks of 512 bytes make 307712.
  ASSERT_EQ(shipped.size(), 307712u);  // 601 blocks
  EXPECT_TRUE(*converted == shipped);

  // Parsing the shipped file and encoding it again reproduces it byte for byte, so its padding and
  // numbering already match what encode writes.
  const auto parsed = Image::parse(shipped);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->blocks.size(), 601u);
  EXPECT_EQ(softdevice_version(*parsed), (Version{6, 1, 1}));
  const auto again = parsed->encode();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(*again == shipped);
}

}  // namespace
}  // namespace vexload::image::uf2
