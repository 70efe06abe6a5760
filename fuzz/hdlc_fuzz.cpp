// The HDLC deframer on a stream from a board's control port, however the
// reads split it: the same frames as a byte-at-a-time reading of the framing
// rules, whatever the split, with the same state left behind; and a payload
// stuffed by `frame` comes back out whole.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "check.hpp"
#include "quillomer_core/framing/hdlc.hpp"

namespace {

namespace hdlc = quillomer_core::framing::hdlc;
using Bytes = std::vector<std::uint8_t>;

// The framing rules one byte at a time, as plainly as they can be written.
// Left out of the coverage libFuzzer steers by: it runs over every byte, and
// the deframer's own branches are what should guide the search.
#define NOT_STEERING __attribute__((no_sanitize("coverage")))
struct Model {
  Bytes buffer;
  bool in_frame = false;
  bool escaped = false;
  std::vector<hdlc::DeframeResult> out;

  NOT_STEERING void append(std::uint8_t b) {
    if (buffer.size() >= hdlc::kMaxFrameLen) {
      buffer.clear();
      in_frame = false;
      escaped = false;
      out.emplace_back(hdlc::Oversize{});
      return;
    }
    buffer.push_back(b);
  }

  NOT_STEERING void feed(std::uint8_t b) {
    if (b == hdlc::kFlag) {
      if (!in_frame || buffer.empty()) {
        in_frame = true;
        buffer.clear();
        escaped = false;
      } else {
        out.emplace_back(hdlc::Frame{buffer});
        buffer.clear();
        in_frame = false;
        escaped = false;
      }
    } else if (!in_frame) {
      // noise between frames
    } else if (escaped) {
      escaped = false;
      append(static_cast<std::uint8_t>(b ^ hdlc::kEscapeMask));
    } else if (b == hdlc::kEscape) {
      escaped = true;
    } else {
      append(b);
    }
  }
};

void same_state(const hdlc::Deframer& deframer, const Model& model) {
  FUZZ_CHECK(deframer.in_frame() == model.in_frame);
  FUZZ_CHECK(deframer.escaped() == model.escaped);
  FUZZ_CHECK(deframer.buffered() == model.buffer.size());
  FUZZ_CHECK(deframer.buffered() <= hdlc::kMaxFrameLen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // On a marker byte, 64 to 128 copies of the input, so that a runaway frame
  // can pass the length limit from a small input; such inputs are slow, so
  // they stay the exception.
  constexpr std::uint8_t kCopiesMarker = 0xC5;
  const std::size_t copies = in.ConsumeIntegral<std::uint8_t>() == kCopiesMarker
                                 ? in.ConsumeIntegralInRange<std::size_t>(64, 128)
                                 : 1;
  const auto split_seed = in.ConsumeIntegral<std::uint32_t>();
  const auto longest_read = in.ConsumeIntegralInRange<std::size_t>(1, 8192);
  const Bytes piece = in.ConsumeRemainingBytes<std::uint8_t>();
  Bytes stream;
  stream.reserve(1 + piece.size() * copies);
  if (copies > 1) stream.push_back(hdlc::kFlag);  // copies without a flag then make one runaway frame
  for (std::size_t i = 0; i < copies; ++i) stream.insert(stream.end(), piece.begin(), piece.end());

  Model model;
  for (const std::uint8_t b : stream) model.feed(b);

  // In one read.
  {
    hdlc::Deframer deframer;
    FUZZ_CHECK(deframer.process(stream) == model.out);
    same_state(deframer, model);
  }

  // In reads of random lengths, empty ones included, checked after each.
  {
    hdlc::Deframer deframer;
    Model step;
    std::minstd_rand split(split_seed);
    // Long streams in no more than a few thousand reads.
    const std::size_t longest = std::max(longest_read, stream.size() / 2048);
    std::vector<hdlc::DeframeResult> got;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(stream.size() - at, split() % (longest + 1));
      const std::span<const std::uint8_t> read(stream.data() + at, n);
      for (auto& result : deframer.process(read)) got.push_back(std::move(result));
      for (const std::uint8_t b : read) step.feed(b);
      same_state(deframer, step);
      at += n;
    }
    FUZZ_CHECK(got == model.out);
  }

  // A byte at a time, for short streams.
  if (stream.size() <= 4096) {
    hdlc::Deframer deframer;
    std::vector<hdlc::DeframeResult> got;
    for (const std::uint8_t b : stream) {
      for (auto& result : deframer.process(std::span(&b, 1))) got.push_back(std::move(result));
    }
    FUZZ_CHECK(got == model.out);
    same_state(deframer, model);
  }

  // Stuffing and unstuffing.
  {
    Bytes wire{0x55};  // `frame` replaces what the buffer held
    hdlc::frame(stream, wire);
    FUZZ_CHECK(wire.front() == hdlc::kFlag && wire.back() == hdlc::kFlag);
    hdlc::Deframer deframer;
    const auto results = deframer.process(wire);
    if (stream.empty()) {
      FUZZ_CHECK(results.empty());
    } else if (stream.size() <= hdlc::kMaxFrameLen) {
      FUZZ_CHECK(results.size() == 1);
      const auto* frame = std::get_if<hdlc::Frame>(&results.front());
      FUZZ_CHECK(frame != nullptr && frame->bytes == stream);
    } else {
      FUZZ_CHECK(results.size() == 1 && std::holds_alternative<hdlc::Oversize>(results.front()));
    }
    FUZZ_CHECK(hdlc::frame(stream) == wire);
  }
  return 0;
}
