#include "image/ihex.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::ihex {

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;

// The value of a hex digit, or -1.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}();

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line without surrounding whitespace. Plain ASCII edges, the usual case,
// avoid decoding.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && is_ascii_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_ascii_space(line.back())) line.remove_suffix(1);
  if (line.empty()) return line;
  if (static_cast<unsigned char>(line.front()) < 0x80 && static_cast<unsigned char>(line.back()) < 0x80) {
    return line;
  }
  return text::trim(line);
}

// Decodes the hex digits after the colon into `out`; false when they are not
// an even run of hex digits.
bool decode_hex(std::string_view digits, std::vector<std::uint8_t>& out) {
  if (digits.size() % 2 != 0) return false;
  out.resize(digits.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int8_t hi = kHexValue[static_cast<unsigned char>(digits[2 * i])];
    const std::int8_t lo = kHexValue[static_cast<unsigned char>(digits[2 * i + 1])];
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return true;
}

// Adds the bytes of one data record at `address`: appended to the last span
// when that one ends exactly there, otherwise as a new span. Bytes past the
// top of the address space continue at 0 in a span of their own.
void add_data(std::vector<Span>& spans, std::uint32_t address, std::span<const std::uint8_t> data) {
  const std::uint64_t room = kAddressSpace - address;
  const std::span<const std::uint8_t> head = data.first(std::min<std::uint64_t>(room, data.size()));
  if (!spans.empty() && spans.back().end() == address) {
    auto& last = spans.back().data;
    last.insert(last.end(), head.begin(), head.end());
  } else {
    spans.push_back(Span{.data = {head.begin(), head.end()}, .start = address});
  }
  if (head.size() < data.size()) {
    const std::span<const std::uint8_t> tail = data.subspan(head.size());
    spans.push_back(Span{.data = {tail.begin(), tail.end()}, .start = 0});
  }
}

// Sorts the spans by start (keeping the reading order of equal starts) and
// joins those that touch; a span starting inside the one before is an overlap.
std::expected<std::vector<Span>, Error> merge(std::vector<Span> spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> merged;
  merged.reserve(spans.size());
  for (Span& span : spans) {
    if (!merged.empty()) {
      Span& last = merged.back();
      if (span.start == last.end()) {
        last.data.insert(last.data.end(), span.data.begin(), span.data.end());
        continue;
      }
      if (span.start < last.end()) return std::unexpected(Error{Error::Overlap{span.start}});
    }
    merged.push_back(std::move(span));
  }
  return merged;
}

}  // namespace

std::string Error::message() const {
  return std::visit(
      Overloaded{
          [](const NotARecord& e) { return fmt::format("line {}: does not start with ':'", e.line); },
          [](const BadHexDigits& e) { return fmt::format("line {}: not an even run of hex digits", e.line); },
          [](const ShortRecord& e) {
            return fmt::format("line {}: record shorter than the {} mandatory bytes", e.line,
                               kMandatoryBytes);
          },
          [](const LengthMismatch& e) {
            return fmt::format("line {}: byte count {} disagrees with the {} bytes present", e.line,
                               e.declared, e.actual);
          },
          [](const Checksum& e) {
            return fmt::format("line {}: checksum 0x{:02x}, computed 0x{:02x}", e.line, e.declared,
                               e.computed);
          },
          [](const UnknownRecordType& e) {
            return fmt::format("line {}: unknown record type 0x{:02x}", e.line, e.kind);
          },
          [](const BadAddressRecord& e) {
            return fmt::format("line {}: address record type 0x{:02x} must carry exactly 2 bytes", e.line,
                               e.kind);
          },
          [](const Overlap& e) { return fmt::format("two records both claim address 0x{:x}", e.at); },
          [](const NoEof&) { return std::string("no end-of-file record"); },
      },
      kind);
}

std::expected<std::vector<Span>, Error> parse(std::string_view text) {
  std::vector<Span> spans;
  std::vector<std::uint8_t> record;
  std::uint32_t base = 0;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++line_no;
    const std::size_t newline = text.find('\n', pos);
    const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view line = trim_line(text.substr(pos, line_end - pos));
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
    if (line.empty()) continue;

    if (line.front() != ':') return std::unexpected(Error{Error::NotARecord{line_no}});
    if (!decode_hex(line.substr(1), record)) return std::unexpected(Error{Error::BadHexDigits{line_no}});
    if (record.size() < kMandatoryBytes) return std::unexpected(Error{Error::ShortRecord{line_no}});

    const std::uint8_t count = record[0];
    const std::size_t present = record.size() - kMandatoryBytes;
    if (count != present) return std::unexpected(Error{Error::LengthMismatch{line_no, count, present}});

    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < record.size(); ++i) sum = static_cast<std::uint8_t>(sum + record[i]);
    const std::uint8_t due = static_cast<std::uint8_t>(-sum);
    if (record.back() != due) return std::unexpected(Error{Error::Checksum{line_no, record.back(), due}});

    const auto offset = static_cast<std::uint32_t>((record[1] << 8) | record[2]);
    const std::uint8_t type = record[3];
    const std::span<const std::uint8_t> data(record.data() + 4, present);
    switch (type) {
      case kData:
        add_data(spans, base + offset, data);
        break;
      case kEndOfFile:
        return merge(std::move(spans));
      case kExtendedSegmentAddress:
      case kExtendedLinearAddress: {
        if (data.size() != 2) return std::unexpected(Error{Error::BadAddressRecord{line_no, type}});
        const auto value = static_cast<std::uint32_t>((data[0] << 8) | data[1]);
        base = type == kExtendedSegmentAddress ? value << 4 : value << 16;
        break;
      }
      case kStartSegmentAddress:
      case kStartLinearAddress:
        break;
      default:
        return std::unexpected(Error{Error::UnknownRecordType{line_no, type}});
    }
  }
  return std::unexpected(Error{Error::NoEof{}});
}

}  // namespace vexload::ihex
