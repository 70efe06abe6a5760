// The --summarize report of a watch file: it always ends with a line feed,
// and it is the same whether the text is counted in one piece, line by line,
// or read from the file in chunks of any size.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "quillomer_core/utf8.hpp"
#include "scratch.hpp"
#include "watch/summarize.hpp"

namespace summarize = vexload::watch::summarize;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto chunk_size = in.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::string report = summarize::report(text);
  FUZZ_CHECK(!report.empty() && report.back() == '\n');

  summarize::Tally by_line;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end;
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    // A carriage return belongs to the line ending only when a line feed follows.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    by_line.add_line(line);
    pos = end + 1;
  }
  FUZZ_CHECK(by_line.report() == report);

  const auto path = fuzz::scratch_dir() / "watch.log";
  fuzz::write_file(path, text);
  const auto from_file = summarize::report_file(path, chunk_size);
  if (quillomer_core::utf8::valid(text)) {
    FUZZ_CHECK(from_file.has_value() && *from_file == report);
  } else {
    FUZZ_CHECK(!from_file.has_value() &&
               std::holds_alternative<summarize::Error::NotUtf8>(from_file.error().kind));
  }

  const std::string expected = summarize::path_request_destination();
  (void)summarize::classify(text, expected);
  return 0;
}
