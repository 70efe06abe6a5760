// INFO_UF2.TXT as a bootloader's drive hands it over: any text gives a
// record, the record written out again as lines reads back the same, and the
// two answers come from the first matching line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "image/infouf2.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"
#include "util/utf8_lossy.hpp"

namespace {

namespace infouf2 = vexload::image::infouf2;
namespace softdevice = vexload::image::softdevice;

std::string lines_of(const infouf2::InfoUf2& info) {
  std::string out;
  if (info.title) out += info.title->raw() + "\r\n";
  for (const auto& [key, value] : info.pairs) out += key + ": " + value + "\r\n";
  return out;
}

void check(std::string_view text) {
  const infouf2::InfoUf2 info = infouf2::parse(text);
  for (const auto& [key, value] : info.pairs) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find(':') == std::string::npos && key.find(' ') == std::string::npos);
    FUZZ_CHECK(vexload::util::text::trim(value) == value);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
  }
  if (info.title) {
    FUZZ_CHECK(!info.title->empty());
    FUZZ_CHECK(vexload::util::text::trim(info.title->raw()) == info.title->raw());
  }
  FUZZ_CHECK(infouf2::parse(lines_of(info)) == info);

  std::optional<std::string> first_id;
  for (const auto& [key, value] : info.pairs) {
    if (vexload::util::ascii::equal_ignoring_case(key, "board-id")) {
      first_id = value;
      break;
    }
  }
  FUZZ_CHECK(info.board_id() == first_id);

  if (const auto installed = info.softdevice()) {
    const auto again = softdevice::Version::parse(installed->second.to_string());
    FUZZ_CHECK(again.has_value() && *again == installed->second);
    FUZZ_CHECK(vexload::util::text::trim(installed->first) == installed->first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The drive's bytes as the flash session reads them, and as they are.
  check(vexload::util::utf8_lossy::decode(bytes));
  check(bytes);
  return 0;
}
