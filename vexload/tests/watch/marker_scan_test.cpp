#include "watch/marker_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vexload::watch::summarize {
namespace {

// Every place from `from` on, by as many calls as a list of `room` takes.
std::vector<std::size_t> all_places(std::string_view text, std::size_t from, bool high, std::size_t room,
                                    Scan scan) {
  std::vector<std::size_t> places(room);
  std::vector<std::size_t> all;
  for (std::size_t at = from; at < text.size();) {
    const Scanned scanned = marker_candidates(text, at, high, places, scan);
    EXPECT_GT(scanned.to, at) << "no progress";
    if (scanned.to <= at) break;
    all.insert(all.end(), places.begin(), places.begin() + static_cast<std::ptrdiff_t>(scanned.count));
    at = scanned.to;
  }
  return all;
}

// Texts thick with the bytes a candidate is made of and with bytes that are
// not ASCII, each way of searching held against the byte loop from every
// place and with lists of several sizes: a block's edges, the text's last
// bytes and a full list all fall everywhere.
TEST(MarkerScan, EveryWayFindsThePlacesTheByteLoopFinds) {
  std::mt19937 random(7);
  constexpr std::string_view kBytes = "[[WRXX. \n\xc3\xa9";
  std::uniform_int_distribution<std::size_t> pick(0, kBytes.size() - 1);
  for (const std::size_t size : {0u, 1u, 8u, 9u, 63u, 64u, 71u, 72u, 73u, 135u, 136u, 137u, 200u, 1000u}) {
    std::string text(size, ' ');
    for (char& c : text) c = kBytes[pick(random)];
    text += "[LORA] RX 1 bytes\n[WATCH] went away";
    for (const Scan scan : {Scan::Sse2, Scan::Avx2}) {
      if (!can_scan(scan)) continue;
      for (std::size_t from = 0; from <= text.size(); ++from) {
        for (const bool high : {false, true}) {
          for (const std::size_t room : {kPlacesSlack + 1, kPlacesSlack + 70, std::size_t{4096}}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << " from " << from << " high " << high
                                              << " room " << room << " way " << static_cast<int>(scan));
            ASSERT_EQ(all_places(text, from, high, room, scan),
                      all_places(text, from, high, room, Scan::Bytewise));
          }
        }
      }
    }
  }
}

TEST(MarkerScan, PlacesOfEachKind) {
  struct Case {
    std::string_view text;
    bool high;
    std::vector<std::size_t> places;
  } cases[] = {
      {"x [LORA] RX", false, {2}},
      {"x [LORA] TX 20 bytes airtime=40ms [LORA] RX", false, {34}},
      {"x [WATCH] [GPS] fix [age 3s]", false, {2}},
      {"\xc3\xa9 [WATCH]", false, {3}},
      {"\xc3\xa9 [WATCH]", true, {0, 1, 3}},
      {"", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    std::vector<std::size_t> places(kPlacesSlack + 8);
    const Scanned scanned = marker_candidates(c.text, 0, c.high, places);
    EXPECT_EQ(scanned.to, c.text.size());
    places.resize(scanned.count);
    EXPECT_EQ(places, c.places);
  }
}

}  // namespace
}  // namespace vexload::watch::summarize
