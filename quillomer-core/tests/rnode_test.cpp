/*
 * Tests two rnode helpers against fixed tables: derive_preamble_symbols from spreading factor,
 * coding rate and bandwidth, and firmware_default_lt_alock from frequency. The first case gives 12
 * symbols, which are raised to a floor of 18. Inputs outside the usual ranges (sf 0 or 13, cr 0,
 * bandwidth 0) also expect 18.
 */
#include "quillomer_core/rnode.hpp"

#include <gtest/gtest.h>

namespace quillomer_core::rnode {
namespace {

TEST(Rnode, PreambleSymbols) {
  struct Case {
    std::uint8_t sf, cr;
    std::uint32_t bw;
    std::uint16_t symbols;
  } cases[] = {
      {8, 5, 125'000, 18},  // 3125 bit/s, 24 ms, 12 symbols raised to the floor
      {7, 5, 500'000, 94},  // 21875 bit/s, 24 ms
      {5, 5, 500'000, 94},  // 62500 bit/s, 6 ms
      {0, 5, 125'000, 18}, {13, 5, 125'000, 18}, {8, 0, 125'000, 18}, {8, 5, 0, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "sf=" << int(c.sf) << " cr=" << int(c.cr) << " bw=" << c.bw);
    EXPECT_EQ(derive_preamble_symbols(c.sf, c.cr, c.bw), c.symbols);
  }
}

// Each band edge is probed from both sides: 868'599'999 expects 100 while 868'600'000 expects 0.
// In the final check a second argument of 7 makes the result 7 instead of the band's 1000.
TEST(Rnode, LongTermAirtimeLockByBand) {
  struct Case {
    std::uint32_t freq;
    std::uint16_t lock;
  } cases[] = {
      {433'050'000, 1000}, {434'790'000, 0},   {863'000'000, 10},   {865'000'000, 100},  {868'599'999, 100},
      {868'600'000, 0},    {868'700'000, 10},  {869'400'000, 1000}, {869'463'000, 1000}, {869'525'000, 1000},
      {869'650'000, 0},    {869'700'000, 100}, {870'000'000, 0},    {914'875'000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freq);
    EXPECT_EQ(firmware_default_lt_alock(c.freq), c.lock);
  }
  EXPECT_EQ(firmware_default_lt_alock(869'463'000, 7), 7);
}

}  // namespace
}  // namespace quillomer_core::rnode
