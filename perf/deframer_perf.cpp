// Deframer throughput on a long stream that looks like a busy control port:
// envelope-sized and larger frames, payloads heavy in flag and escape bytes,
// and log text between frames. Fed in 4096-byte reads, as the port is read;
// beside it, the reference: copying the same bytes with memcpy, read for read.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "quillomer_core/framing/hdlc.hpp"

namespace {

namespace hdlc = quillomer_core::framing::hdlc;

// Each read hands the deframer up to this many bytes; the final read is shorter.
constexpr std::size_t kReadSize = 4096;
// 4 << 20 is 4,194,304 bytes. The loop below stops once this is reached, so the stream ends up to
// one frame and one noise line longer.
constexpr std::size_t kStreamBytes = 4 << 20;

std::vector<std::uint8_t> mixed_stream() {
  // A fixed seed gives the same stream on every run and to both stream benchmarks.
  std::mt19937 rng(1234);
  constexpr std::string_view kNoise = "[LORA] RX 42 bytes flags=0x08 rssi=-97\r\n";
  // Each frame's payload size is picked uniformly from this list, from a few bytes up to 4000.
  const std::size_t sizes[] = {5, 7, 21, 38, 82, 600, 4000};
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> stuffed;
  while (stream.size() < kStreamBytes) {
    payload.resize(sizes[rng() % std::size(sizes)]);
    for (auto& b : payload) {
      const auto r = rng();
      // When r % 8 is 0, about one byte in eight, the byte is 0x7D or 0x7E, HDLC's escape and flag
      // values, chosen by bit 8 of r. Otherwise it is bits 16 to 23 of r.
      b = r % 8 == 0 ? static_cast<std::uint8_t>(0x7D + (r >> 8) % 2) : static_cast<std::uint8_t>(r >> 16);
    }
    hdlc::frame(payload, stuffed);
    stream.insert(stream.end(), stuffed.begin(), stuffed.end());
    // Roughly one frame in three is followed by a line of log text.
    if (rng() % 3 == 0) stream.insert(stream.end(), kNoise.begin(), kNoise.end());
  }
  return stream;
}

void BM_DeframeMixedStream(benchmark::State& state) {
  const auto stream = mixed_stream();
  std::size_t frames = 0;
  for (auto _ : state) {
    // A new deframer each iteration, so no partial frame carries over between iterations.
    hdlc::Deframer deframer;
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      // min clamps the last read to the bytes that remain.
      const auto chunk = std::span(stream).subspan(at, std::min(kReadSize, stream.size() - at));
      auto results = deframer.process(chunk);
      // Frames are summed over every iteration. kIsRate divides the total by elapsed time, so the
      // counter reports frames per second.
      frames += results.size();
      benchmark::DoNotOptimize(results.data());
    }
  }
  // Bytes per iteration times iterations gives the reported throughput.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeframeMixedStream)->Unit(benchmark::kMillisecond);

void BM_MemcpyMixedStream(benchmark::State& state) {
  const auto stream = mixed_stream();
  std::vector<std::uint8_t> copy(stream.size());
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      // Same chunk boundaries and offsets as the deframe loop, so the two results compare read for
      // read.
      std::memcpy(copy.data() + at, stream.data() + at, std::min(kReadSize, stream.size() - at));
    }
    benchmark::DoNotOptimize(copy.data());
    // ClobberMemory makes the copied bytes count as written, so the copies cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_MemcpyMixedStream)->Unit(benchmark::kMillisecond);

// Times framing alone, on random payload bytes from a fixed seed, into an output buffer reused
// across iterations.
void BM_FrameEnvelopePayload(benchmark::State& state) {
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)));
  std::mt19937 rng(99);
  for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    hdlc::frame(payload, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 21 and 600 appear among the stream's payload sizes; 65,536 is a large payload.
BENCHMARK(BM_FrameEnvelopePayload)->Arg(21)->Arg(600)->Arg(65'536);

}  // namespace
