// Converting a full application window (0x1000 up to 0xea000) from Intel HEX
// text to the UF2 bytes written to the drive: parse, build and encode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "image/ihex.hpp"
#include "image/uf2.hpp"

namespace {

constexpr std::uint32_t kWindowStart = 0x1000;
constexpr std::uint32_t kWindowEnd = 0xEA000;
constexpr std::uint32_t kFamilyNrf52840 = 0xADA52840;

// 16 data bytes to a record, CRLF line endings, an extended linear address
// record at every 64 KiB boundary, pseudo-random content.
std::string full_window_hex() {
  std::string text;
  // Each data record line is 45 characters, and the window holds 0xE9000 / 16 = 59648 records,
  // which comes to about 2,684,160 characters. Adding 15 address records and the end record keeps
  // the total under this reserve, so the string never regrows.
  text.reserve(2'800'000);
  std::uint32_t state = 0x12345678;
  auto emit = [&text](std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::uint8_t n) {
    std::uint8_t sum = static_cast<std::uint8_t>(n + (offset >> 8) + (offset & 0xff) + type);
    text += fmt::format(":{:02X}{:04X}{:02X}", n, offset, type);
    for (std::uint8_t i = 0; i < n; ++i) {
      text += fmt::format("{:02X}", data[i]);
      sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    text += fmt::format("{:02X}\r\n", static_cast<std::uint8_t>(-sum));
  };
  for (std::uint32_t addr = kWindowStart; addr < kWindowEnd; addr += 16) {
    // Data records carry only the low 16 bits of the address. The first record also needs an
    // address record, because 0x1000 is not on a 64 KiB boundary.
    if (addr == kWindowStart || (addr & 0xffff) == 0) {
      const std::uint8_t upper[2] = {static_cast<std::uint8_t>(addr >> 24),
                                     static_cast<std::uint8_t>(addr >> 16)};
      emit(4, 0, upper, 2);
    }
    std::uint8_t data[16];
    for (auto& b : data) {
      // A linear congruential step from a fixed seed gives every run the same content. The top
      // byte is taken because the low bits of such a generator repeat quickly.
      state = state * 1664525 + 1013904223;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    emit(0, static_cast<std::uint16_t>(addr & 0xffff), data, 16);
  }
  emit(1, 0, nullptr, 0);
  return text;
}

void BM_HexToUf2FullWindow(benchmark::State& state) {
  // The text is built once, outside the timed loop, so only parsing, building and encoding are
  // measured.
  const std::string text = full_window_hex();
  std::size_t out_size = 0;
  for (auto _ : state) {
    auto spans = vexload::ihex::parse(text);
    if (!spans) {
      state.SkipWithError(spans.error().message().c_str());
      return;
    }
    const auto image = vexload::uf2::Image::from_spans(*spans, kFamilyNrf52840);
    auto bytes = image.encode();
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      return;
    }
    out_size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  // Throughput is counted in HEX input bytes. The counters record the input size and the size of
  // the last encoded output.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["hex_bytes"] = static_cast<double>(text.size());
  state.counters["uf2_bytes"] = static_cast<double>(out_size);
}
BENCHMARK(BM_HexToUf2FullWindow)->Unit(benchmark::kMillisecond);

}  // namespace
