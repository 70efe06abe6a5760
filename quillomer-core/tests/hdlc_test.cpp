#include "quillomer_core/framing/hdlc.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quillomer_core::framing::hdlc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Results as text, so a mismatch shows which frames came out.
std::string describe(const std::vector<DeframeResult>& results) {
  std::string out;
  for (const auto& r : results) {
    if (const auto* f = std::get_if<Frame>(&r)) {
      out += "frame[";
      for (std::size_t i = 0; i < f->bytes.size(); ++i) {
        if (i) out += ' ';
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", f->bytes[i]);
        out += hex;
      }
      out += "] ";
    } else {
      out += "oversize ";
    }
  }
  return out;
}

std::vector<DeframeResult> frames(std::initializer_list<Bytes> payloads) {
  std::vector<DeframeResult> out;
  for (const auto& p : payloads) out.emplace_back(Frame{p});
  return out;
}

TEST(HdlcFrame, StuffsOnlyFlagAndEscape) {
  struct Case {
    Bytes payload;
    Bytes wire;
  } cases[] = {
      {{}, {0x7E, 0x7E}},
      {{0x7E}, {0x7E, 0x7D, 0x5E, 0x7E}},
      {{0x7D}, {0x7E, 0x7D, 0x5D, 0x7E}},
      {{0x20, 0x11}, {0x7E, 0x20, 0x11, 0x7E}},
      {{0x00, 0x13, 0x5E, 0x5D, 0xFF}, {0x7E, 0x00, 0x13, 0x5E, 0x5D, 0xFF, 0x7E}},
      {{0x7E, 0x7D, 0x7E}, {0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x7D, 0x5E, 0x7E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    Bytes out = {0xAA, 0xBB, 0xCC};  // left over from an earlier frame
    frame(c.payload, out);
    EXPECT_EQ(out, c.wire);
    EXPECT_GE(out.capacity(), 2 * c.payload.size() + 2);
    EXPECT_EQ(frame(c.payload), c.wire);
  }
}

struct DeframeCase {
  const char* name;
  Bytes input;
  std::vector<DeframeResult> want;
};

class HdlcDeframe : public testing::TestWithParam<DeframeCase> {};

TEST_P(HdlcDeframe, WholeInput) {
  Deframer d;
  EXPECT_EQ(describe(d.process(GetParam().input)), describe(GetParam().want));
}

// Every split point, including between an escape and the byte it escapes,
// gives the same frames in the same order.
TEST_P(HdlcDeframe, SplitAtEveryByte) {
  const auto& input = GetParam().input;
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    SCOPED_TRACE(cut);
    Deframer d;
    auto got = d.process(std::span(input).first(cut));
    auto rest = d.process(std::span(input).subspan(cut));
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(describe(got), describe(GetParam().want));
  }
}

// And byte by byte.
TEST_P(HdlcDeframe, OneByteAtATime) {
  Deframer d;
  std::vector<DeframeResult> got;
  for (const auto b : GetParam().input) {
    auto r = d.process(std::span(&b, 1));
    got.insert(got.end(), r.begin(), r.end());
  }
  EXPECT_EQ(describe(got), describe(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HdlcDeframe,
    testing::Values(
        DeframeCase{"nothing", {}, {}}, DeframeCase{"idle_flags", {0x7E, 0x7E, 0x7E}, {}},
        DeframeCase{"one_frame", {0x7E, 0x41, 0x42, 0x7E}, frames({{0x41, 0x42}})},
        // The 0x42 follows a closing flag and is discarded; the last
        // flag opens a frame that stays empty.
        DeframeCase{"closing_flag_does_not_open", {0x7E, 0x41, 0x7E, 0x42, 0x7E}, frames({{0x41}})},
        DeframeCase{"back_to_back", {0x7E, 0x41, 0x7E, 0x7E, 0x42, 0x7E}, frames({{0x41}, {0x42}})},
        DeframeCase{"flag_cancels_escape", {0x7E, 0x41, 0x7D, 0x7E}, frames({{0x41}})},
        DeframeCase{"escape_then_flag_on_empty", {0x7E, 0x7D, 0x7E, 0x41, 0x7E}, frames({{0x41}})},
        DeframeCase{"stuffed_bytes", {0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x7E}, frames({{0x7E, 0x7D}})},
        DeframeCase{"any_byte_may_be_escaped", {0x7E, 0x7D, 0x61, 0x7E}, frames({{0x41}})},
        DeframeCase{"noise_before_and_between",
                    {'l', 'o', 'g', '\n', 0x7D, 0x7E, 0x41, 0x7E, 'x', 0x7D, 0x5E, 0x7E, 0x43, 0x7E},
                    frames({{0x41}, {0x43}})},
        DeframeCase{"unfinished_frame_stays_buffered", {0x7E, 0x41, 0x42}, {}}),
    [](const testing::TestParamInfo<DeframeCase>& p) { return std::string(p.param.name); });

TEST(HdlcDeframer, StateAfterInput) {
  Deframer d;
  EXPECT_FALSE(d.in_frame());
  EXPECT_GE(d.capacity(), kInitialCapacity);
  (void)d.process(Bytes{0x7E, 0x41, 0x7E, 0x42});
  EXPECT_FALSE(d.in_frame());
  EXPECT_EQ(d.buffered(), 0u);
  (void)d.process(Bytes{0x7E, 0x43, 0x7D});
  EXPECT_TRUE(d.in_frame());
  EXPECT_TRUE(d.escaped());
  EXPECT_EQ(d.buffered(), 1u);
}

TEST(HdlcDeframer, DeliveredFrameIsSizedToItsContents) {
  Deframer d;
  const auto results = d.process(Bytes{0x7E, 1, 2, 3, 0x7E});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(std::get<Frame>(results[0]).bytes.capacity(), 3u);
}

class HdlcOversize : public testing::Test {
 protected:
  // A flag, `n` unstuffed bytes of `fill` written as they would be stuffed,
  // and the closing flag.
  static Bytes frame_of(std::size_t n, std::uint8_t fill) { return frame(Bytes(n, fill)); }
  Deframer d;
};

TEST_F(HdlcOversize, LargestFrameIsDelivered) {
  const Bytes payload(kMaxFrameLen, 0x55);
  const auto results = d.process(frame(payload));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(std::get<Frame>(results[0]).bytes, payload);
}

TEST_F(HdlcOversize, OneByteMoreIsDroppedAndTheNextFrameArrives) {
  for (const std::uint8_t fill : {std::uint8_t{0x55}, std::uint8_t{0x7E}}) {  // plain, and escaped bytes
    SCOPED_TRACE(int(fill));
    auto input = frame_of(kMaxFrameLen + 1, fill);
    input.pop_back();  // the runaway frame's tail keeps coming before a flag
    input.insert(input.end(), {0x41, 0x42, 0x7D, 0x7E, 0x09, 0x7E});
    const auto results = d.process(input);
    EXPECT_EQ(describe(results), describe({Oversize{}, Frame{{0x09}}}));
    EXPECT_EQ(d.capacity(), kInitialCapacity);
  }
}

TEST_F(HdlcOversize, RunawayFrameSplitAcrossCalls) {
  const auto input = frame_of(kMaxFrameLen + 10, 0x33);
  std::vector<DeframeResult> got;
  for (std::size_t at = 0; at < input.size(); at += 4096) {
    auto r = d.process(std::span(input).subspan(at, std::min<std::size_t>(4096, input.size() - at)));
    got.insert(got.end(), r.begin(), r.end());
  }
  EXPECT_EQ(describe(got), describe({Oversize{}}));
  // The closing flag of the runaway frame opened a new frame.
  EXPECT_TRUE(d.in_frame());
  EXPECT_EQ(describe(d.process(Bytes{0x44, 0x7E})), describe(frames({{0x44}})));
}

TEST(HdlcRoundTrip, DeframingUndoesFraming) {
  std::mt19937 rng(7);
  std::vector<Bytes> payloads = {{0x00}, {0x7E}, {0x7D}, Bytes(kMaxFrameLen, 0x7D)};
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  payloads.push_back(all);
  for (const std::size_t n : {1u, 2u, 17u, 600u, 601u, 5000u, 262'144u}) {
    Bytes p(n);
    // Heavy in flag and escape bytes, so stuffing matters.
    for (auto& b : p) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x7D + rng() % 2 : rng());
    payloads.push_back(std::move(p));
  }
  for (const auto& p : payloads) {
    SCOPED_TRACE(p.size());
    Deframer d;
    const auto results = d.process(frame(p));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Frame>(results[0]));
    EXPECT_TRUE(std::get<Frame>(results[0]).bytes == p);
  }
}

// Plain runs are taken several bytes at a time: a flag or escape byte at any
// place of a run, runs that end at the buffer's initial size, and bytes that
// differ from the flag and the escape only in one bit all come out as sent,
// whole or cut into reads of any length.
TEST(HdlcRoundTrip, EveryRunLengthAndPlaceOfAStuffedByte) {
  // Near the flag (0x7E) and escape (0x7D) in one bit or in the high bit.
  const Bytes near = {0x7C, 0x7F, 0xFE, 0xFD, 0x5E, 0x5D, 0x3E, 0x6D, 0x00, 0xFF, 0x80, 0x41};
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 24; ++n) lengths.push_back(n);
  for (std::size_t n = kInitialCapacity - 9; n <= kInitialCapacity + 9; ++n) lengths.push_back(n);
  lengths.push_back(2 * kInitialCapacity + 1);
  for (const std::size_t n : lengths) {
    for (std::size_t at = 0; at <= std::min<std::size_t>(n, 17); ++at) {
      for (const std::uint8_t special : {kFlag, kEscape}) {
        Bytes payload(n);
        for (std::size_t i = 0; i < n; ++i) payload[i] = near[i % near.size()];
        if (at < n) payload[at] = special;  // at == n: no stuffed byte at all
        SCOPED_TRACE(testing::Message() << "length " << n << ", stuffed byte at " << at);
        const Bytes wire = frame(payload);
        for (const std::size_t read : {wire.size(), std::size_t{7}, std::size_t{1}}) {
          SCOPED_TRACE(read);
          Deframer d;
          std::vector<DeframeResult> got;
          for (std::size_t from = 0; from < wire.size(); from += read) {
            auto r = d.process(std::span(wire).subspan(from, std::min(read, wire.size() - from)));
            got.insert(got.end(), r.begin(), r.end());
          }
          ASSERT_EQ(describe(got), describe(frames({payload})));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillomer_core::framing::hdlc
