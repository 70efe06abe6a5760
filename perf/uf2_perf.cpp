// Converting a full application window (0x1000 up to 0xea000) from Intel HEX
// text to the UF2 bytes written to the drive: parse, build and encode. Beside
// it, the reference: reading the same HEX text from a file in the page cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "full_window_hex.hpp"
#include "image/ihex.hpp"
#include "image/uf2.hpp"

namespace {

using vexload::perf::full_window_hex;
using vexload::perf::kFamilyNrf52840;

// Minor page faults of this process so far.
long page_faults() {
  struct rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_HexToUf2FullWindow(benchmark::State& state) {
  // A conversion takes about 4 MB of fresh memory (the decoded bytes, the
  // blocks, the UF2 output). Left to its defaults, glibc hands some of it back
  // to the kernel after one conversion or another and the next one faults it
  // in again, a page at a time, at several microseconds a fault in a VM:
  // that, not the conversion, would set the time, differently from run to
  // run. The allocator keeps what it gets here, as the reference reads into
  // memory already there; the page_faults counter shows what each conversion
  // still faults in.
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  const std::string text = full_window_hex();
  std::size_t out_size = 0;
  const long faults_before = page_faults();
  for (auto _ : state) {
    auto spans = vexload::image::ihex::parse(text);
    if (!spans) {
      state.SkipWithError(spans.error().message().c_str());
      return;
    }
    const auto image = vexload::image::uf2::Image::from_spans(*spans, kFamilyNrf52840);
    auto bytes = image.encode();
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      return;
    }
    out_size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(page_faults() - faults_before),
                                                     benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["hex_bytes"] = static_cast<double>(text.size());
  state.counters["uf2_bytes"] = static_cast<double>(out_size);
}
BENCHMARK(BM_HexToUf2FullWindow)->Unit(benchmark::kMillisecond);

// The file's bytes from the page cache into memory that is already there: what
// any use of the file costs at the least.
void BM_ReadHexFile(benchmark::State& state) {
  const std::string text = full_window_hex();
  const auto path = std::filesystem::temp_directory_path() / fmt::format("vexload-bench-{}.hex", ::getpid());
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  std::string bytes(text.size(), '\0');
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    while (fd >= 0 && got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (got != text.size()) {
      state.SkipWithError("reading the HEX file back failed");
      break;
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadHexFile)->Unit(benchmark::kMillisecond);

}  // namespace
