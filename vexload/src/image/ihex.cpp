#include "image/ihex.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::image::ihex {

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;

// Byte count, two address bytes and record type: the bytes ahead of the data.
constexpr std::size_t kHeadBytes = kMandatoryBytes - 1;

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
  return util::text::trim(line);
}

// A line of the text.
struct Line {
  std::string_view text;  // without surrounding whitespace
  std::size_t next;       // where the next line starts
};

// The line starting at `pos`.
Line line_at(std::string_view text, std::size_t pos) {
  const std::size_t newline = text.find('\n', pos);
  const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
  return {trim_line(text.substr(pos, end - pos)),
          newline == std::string_view::npos ? text.size() : newline + 1};
}

// The line starting at `pos` if it is a record as tools write them: ':', the
// hex digits its byte count calls for, then "\n", "\r\n" or the end of the
// text. Only the byte count, the last digit and the line ending are checked
// here; the line is that record only if the digits between are all hex.
std::optional<Line> record_line_at(std::string_view text, std::size_t pos) {
  const auto digit = [&](std::size_t at) { return kHexValue[static_cast<unsigned char>(text[at])]; };
  if (text.size() - pos < 3 || text[pos] != ':' || digit(pos + 1) < 0 || digit(pos + 2) < 0)
    return std::nullopt;
  const auto count = static_cast<std::size_t>(digit(pos + 1) << 4 | digit(pos + 2));
  const std::size_t end = pos + 1 + 2 * (kMandatoryBytes + count);
  if (end > text.size() || digit(end - 1) < 0) return std::nullopt;
  std::size_t next = end;
  if (next < text.size() && text[next] == '\r') ++next;
  if (next < text.size()) {
    if (text[next] != '\n') return std::nullopt;
    ++next;
  }
  return Line{text.substr(pos, end - pos), next};
}

// Sixteen bytes as one value: GCC and Clang compile operations on it to
// vector instructions (SSE2 on x86-64, NEON on ARM), each acting on all lanes.
using Lanes = std::uint8_t __attribute__((vector_size(16)));
using Pairs = std::uint16_t __attribute__((vector_size(16)));

// Bytes decoded by one `decode_lanes`: all the data of a record as most tools
// write them.
constexpr std::size_t kLaneBytes = 16;

// The values of 16 hex digits, one a lane; `hex` keeps all ones only in the
// lanes holding a hex digit.
Lanes digit_values(const unsigned char* digits, Lanes& hex) {
  Lanes c;
  std::memcpy(&c, digits, sizeof c);
  // A comparison gives all ones in the lanes where it holds.
  const auto decimal = reinterpret_cast<Lanes>(c - '0' < 10);
  const auto letter = reinterpret_cast<Lanes>((c | 0x20) - 'a' < 6);
  hex &= decimal | letter;
  return (c & 0x0f) + (letter & 9);
}

// The sum of the lanes modulo 256: the bytes of each pair added in 16-bit
// lanes, the two halves of those added as 64-bit numbers, and the four 16-bit
// sums left gathered into the top one by a multiplication. No sum overflows
// its lane.
std::uint8_t sum_of_lanes(Lanes bytes) {
  const auto pairs = reinterpret_cast<Pairs>(bytes);
  const Pairs sums = (pairs & 0xff) + (pairs >> 8);
  std::array<std::uint64_t, 2> halves;
  std::memcpy(halves.data(), &sums, sizeof halves);
  return static_cast<std::uint8_t>(((halves[0] + halves[1]) * 0x0001'0001'0001'0001) >> 48);
}

// Decodes 2 * kLaneBytes hex digits into `out` and returns the sum of the
// bytes; `hex` as for `digit_values`. The pair-by-pair loop of `decode_hex`
// with all the digits at once.
[[gnu::always_inline]] inline std::uint8_t decode_lanes(const unsigned char* digits, std::uint8_t* out,
                                                        Lanes& hex) {
  // A 16-bit lane holds a pair of digit values, the first in its low byte.
  const auto byte_of_pair = [](Lanes values) {
    const auto pairs = reinterpret_cast<Pairs>(values);
    return reinterpret_cast<Lanes>((pairs << 4 | pairs >> 8) & 0xff);
  };
  const Lanes first = byte_of_pair(digit_values(digits, hex));
  const Lanes second = byte_of_pair(digit_values(digits + 16, hex));
  const Lanes bytes =
      __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  std::memcpy(out, &bytes, sizeof bytes);
  return sum_of_lanes(bytes);
}

// Whether all the lanes are all ones.
bool all_set(Lanes lanes) {
  std::array<std::uint64_t, 2> halves;
  std::memcpy(halves.data(), &lanes, sizeof halves);
  return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

// Decodes the hex digits after the colon, a record's bytes: the first
// kHeadBytes into `head` and the rest, data and checksum, into `tail`, which
// has room for them. Sets `sum` to the sum of all the bytes; false when the
// digits are not an even run of hex digits.
//
// Inlined, with `decode_lanes`, at both of its calls: it is most of the work
// of reading a line.
[[gnu::always_inline]] inline bool decode_hex(std::string_view digits,
                                              std::array<std::uint8_t, kHeadBytes>& head, std::uint8_t* tail,
                                              std::uint8_t& sum) {
  if (digits.size() % 2 != 0) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(digits.data());
  sum = 0;
  const auto decode_pairs = [&](std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, in += 2) {
      const std::int8_t hi = kHexValue[in[0]];
      const std::int8_t lo = kHexValue[in[1]];
      if (hi < 0 || lo < 0) return false;
      out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
      sum = static_cast<std::uint8_t>(sum + out[i]);
    }
    return true;
  };
  const std::size_t size = digits.size() / 2;
  const std::size_t head_size = std::min(size, kHeadBytes);
  if (!decode_pairs(head.data(), head_size)) return false;
  // Fast path: the tail in whole lanes, what is left of it pair by pair. The
  // lanes read a pair of digits as one 16-bit number, low byte first.
  const std::size_t tail_size = size - head_size;
  std::size_t done = 0;
  Lanes hex = ~Lanes{};
  if constexpr (std::endian::native == std::endian::little) {
    for (; done + kLaneBytes <= tail_size; done += kLaneBytes, in += 2 * kLaneBytes) {
      sum = static_cast<std::uint8_t>(sum + decode_lanes(in, tail + done, hex));
    }
  }
  return decode_pairs(tail + done, tail_size - done) && all_set(hex);
}

// Data records that continue one another: `size` bytes for the addresses
// from `start`, decoded at `offset` of the buffer `parse` decodes into.
struct Run {
  std::uint32_t start = 0;
  std::size_t offset = 0;
  std::size_t size = 0;

  // One past the last address; at most 2^32.
  [[nodiscard]] std::uint64_t end() const { return std::uint64_t{start} + size; }
};

// Adds a data record's `size` bytes, decoded at `offset` right after the
// last run's, at `address`: to the last run when that one ends exactly
// there, otherwise as a new run. Bytes past the top of the address space
// continue at 0 in a run of their own.
void add_data(std::vector<Run>& runs, std::uint32_t address, std::size_t offset, std::size_t size) {
  const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(kAddressSpace - address, size));
  if (!runs.empty() && runs.back().end() == address) {
    runs.back().size += head;
  } else {
    runs.push_back(Run{.start = address, .offset = offset, .size = head});
  }
  if (head < size) runs.push_back(Run{.start = 0, .offset = offset + head, .size = size - head});
}

// Sorts the runs by start (keeping the reading order of equal starts) and
// joins those that touch into spans of their bytes in `bytes`; a run starting
// inside the one before is an overlap.
std::expected<std::vector<Span>, Error> merge(std::vector<Run> runs, std::vector<std::uint8_t> bytes) {
  // The usual image, one run read in address order, is the buffer itself.
  if (runs.size() == 1) {
    bytes.resize(runs.front().size);
    std::vector<Span> one;
    one.push_back(Span{.data = std::move(bytes), .start = runs.front().start});
    return one;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
  std::vector<Span> merged;
  merged.reserve(runs.size());
  for (const Run& run : runs) {
    const std::span<const std::uint8_t> data(bytes.data() + run.offset, run.size);
    if (!merged.empty()) {
      Span& last = merged.back();
      if (run.start == last.end()) {
        last.data.insert(last.data.end(), data.begin(), data.end());
        continue;
      }
      if (run.start < last.end()) return std::unexpected(Error{Error::Overlap{run.start}});
    }
    merged.push_back(Span{.data = {data.begin(), data.end()}, .start = run.start});
  }
  return merged;
}

}  // namespace

std::string Error::message() const {
  return std::visit(
      util::Overloaded{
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
  // The bytes of each record after its head go straight into one buffer,
  // behind the data of the data records before it; another record's are
  // written over by the next. Each byte takes two characters of the text, so
  // the buffer has room for all of them from the start.
  std::vector<std::uint8_t> bytes(text.size() / 2);
  std::size_t used = 0;
  std::vector<Run> runs;
  std::array<std::uint8_t, kHeadBytes> head{};
  std::uint32_t base = 0;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++line_no;
    std::uint8_t* const tail = bytes.data() + used;
    std::uint8_t sum = 0;
    // Fast path: most lines are a record just as long as its byte count says.
    // Once its digits have all decoded, that is the line, found without
    // searching for its end or trimming it.
    const std::optional<Line> guess = record_line_at(text, pos);
    const bool decoded = guess && decode_hex(guess->text.substr(1), head, tail, sum);
    const Line line = decoded ? *guess : line_at(text, pos);
    pos = line.next;
    if (!decoded) {
      if (line.text.empty()) continue;
      if (line.text.front() != ':') return std::unexpected(Error{Error::NotARecord{line_no}});
      if (!decode_hex(line.text.substr(1), head, tail, sum)) {
        return std::unexpected(Error{Error::BadHexDigits{line_no}});
      }
    }
    const std::size_t size = (line.text.size() - 1) / 2;
    if (size < kMandatoryBytes) return std::unexpected(Error{Error::ShortRecord{line_no}});

    const std::uint8_t count = head[0];
    const std::size_t present = size - kMandatoryBytes;
    if (count != present) return std::unexpected(Error{Error::LengthMismatch{line_no, count, present}});

    // The checksum byte is due to bring the sum of all the bytes to zero.
    const std::uint8_t checksum = tail[present];
    const auto due = static_cast<std::uint8_t>(checksum - sum);
    if (checksum != due) return std::unexpected(Error{Error::Checksum{line_no, checksum, due}});

    const auto offset = static_cast<std::uint32_t>((head[1] << 8) | head[2]);
    const std::uint8_t type = head[3];
    switch (type) {
      case kData:
        add_data(runs, base + offset, used, present);
        used += present;
        break;
      case kEndOfFile:
        return merge(std::move(runs), std::move(bytes));
      case kExtendedSegmentAddress:
      case kExtendedLinearAddress: {
        if (present != 2) return std::unexpected(Error{Error::BadAddressRecord{line_no, type}});
        const auto value = static_cast<std::uint32_t>((tail[0] << 8) | tail[1]);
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

}  // namespace vexload::image::ihex
