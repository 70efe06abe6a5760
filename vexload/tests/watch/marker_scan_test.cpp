#include "watch/marker_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vexload::watch::summarize {
namespace {

// Texts thick with the bytes a candidate is made of and with bytes that are
// not ASCII, each way of searching
// held against the byte loop from every place: a block's edges, its
// overlap with the next one and the text's last bytes all fall everywhere.
TEST(MarkerScan, EveryWayFindsThePlacesTheByteLoopFinds) {
  std::mt19937 random(7);
  constexpr std::string_view kBytes = "[[WRXX. \n\xc3\xa9";
  std::uniform_int_distribution<std::size_t> pick(0, kBytes.size() - 1);
  for (const std::size_t size : {0u, 1u, 8u, 9u, 15u, 16u, 17u, 24u, 25u, 40u, 72u, 73u, 200u, 1000u}) {
    std::string text(size, ' ');
    for (char& c : text) c = kBytes[pick(random)];
    text += "[LORA] RX 1 bytes\n[WATCH] went away";
    for (const Scan scan : {Scan::Sse2, Scan::Avx2}) {
      if (!can_scan(scan)) continue;
      for (std::size_t from = 0; from <= text.size(); ++from) {
        // High bytes counted from nowhere, from the start, and from each place on.
        for (const std::size_t high_from :
             {std::string_view::npos, std::size_t{0}, from / 2, from + 3, from + 40}) {
          SCOPED_TRACE(::testing::Message() << "size " << size << " from " << from << " high from "
                                            << high_from << " way " << static_cast<int>(scan));
          ASSERT_EQ(next_marker_candidate(text, from, high_from, scan),
                    next_marker_candidate(text, from, high_from, Scan::Bytewise));
        }
      }
    }
  }
  EXPECT_EQ(next_marker_candidate("x [LORA] RX", 0), 2u);
  EXPECT_EQ(next_marker_candidate("x [LORA] TX 20 bytes airtime=40ms [LORA] RX", 0), 34u);
  EXPECT_EQ(next_marker_candidate("x [WATCH]", 3), std::string_view::npos);
  EXPECT_EQ(next_marker_candidate("\xc3\xa9 [WATCH]", 0), 3u);
  EXPECT_EQ(next_marker_candidate("\xc3\xa9 [WATCH]", 0, 1), 1u);
}

}  // namespace
}  // namespace vexload::watch::summarize
