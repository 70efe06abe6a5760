/*
 * Exercises the Intel HEX parser on text built by helpers that compute each record's checksum, so
 * cases are written by content rather than as hand-made hex. parse returns memory as spans sorted
 * by address, with touching data joined and each address made absolute from the latest extended
 * address record. Failures come back as an Error variant that names the line, and its message text
 * is checked too. Further tests sweep every record length and digit position, and check that the
 * first bad line is the one reported.
 */
#include "image/ihex.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vexload::image::ihex {
namespace {

// One record line with its checksum computed, without a line ending.
std::string record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
  // Fields go in wire order: byte count, offset high and low, type, then data. The count is cast
  // to one byte, so data must stay at 255 bytes or fewer.
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(offset >> 8),
                                     static_cast<std::uint8_t>(offset), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  // The checksum is the two's complement of the byte sum modulo 256, so all bytes including it add
  // to zero; for end of file the sum is 1 and the checksum 0xFF, which gives kEof.
  bytes.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  // Digits come out upper case; the parser's handling of lower case is tested elsewhere by folding
  // the whole line.
  for (std::uint8_t b : bytes) line += fmt::format("{:02X}", b);
  return line;
}

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> out(n);
  // Values wrap past 0xff: 40 bytes from 0xf0 run f0 to ff, then 00 to 17.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// `n` bytes of data records at `base_offset`, 16 to a record.
std::string data_records(std::uint16_t base_offset, std::size_t n, std::uint8_t first = 0) {
  std::string out;
  for (std::size_t at = 0; at < n; at += 16) {
    // The last record takes whatever is left, so 4 bytes make one short record and 32 make two
    // full ones. The first byte wraps the same way counting does, which is why data_records(0,
    // 0x1000) equals counting(0x1000).
    const std::size_t len = std::min<std::size_t>(16, n - at);
    out += record(kData, static_cast<std::uint16_t>(base_offset + at),
                  counting(len, static_cast<std::uint8_t>(first + at))) +
           "\n";
  }
  return out;
}

const std::string kEof = ":00000001FF";

TEST(IhexRecordHelper, MatchesHandWrittenRecords) {
  // Byte count 2, offset 0, type 4, value 0x0000: checksum 0x100 - 6 = 0xfa.
  EXPECT_EQ(record(kExtendedLinearAddress, 0, {0x00, 0x00}), ":020000040000FA");
  EXPECT_EQ(record(kEndOfFile, 0, {}), kEof);
}

// A linear address record sets the bits from 16 up (0x0001 gives 0x10000), and a segment record
// shifts its value by four (0x1000 gives 0x10000). In the wrap case, base 0xffff0000 plus offset
// 0xfffc puts bytes 0 to 3 at 0xfffffffc and bytes 4 to 7 at 0 as a separate run, which sorts
// first.
TEST(IhexParse, ReadsMemoryRuns) {
  const std::vector<std::uint8_t> first32 = counting(32);
  struct Case {
    const char* name;
    std::string text;
    std::vector<Span> spans;
  } cases[] = {
      {"only blank lines and end of file", "\n  \n\t\n" + kEof + "\n", {}},
      {"end of file without a line ending", kEof, {}},
      {"consecutive records join", data_records(0, 32) + kEof, {{first32, 0}}},
      {"extended linear address",
       record(kExtendedLinearAddress, 0, {0x00, 0x01}) + "\n" + record(kData, 0, {1, 2, 3}) + "\n" + kEof,
       {{{1, 2, 3}, 0x10000}}},
      {"extended segment address",
       record(kExtendedSegmentAddress, 0, {0x10, 0x00}) + "\n" + record(kData, 0, {1, 2, 3}) + "\n" + kEof,
       {{{1, 2, 3}, 0x10000}}},
      {"the base stays until the next address record",
       record(kExtendedLinearAddress, 0, {0x00, 0x02}) + "\n" + record(kData, 0x10, {1}) + "\n" +
           record(kData, 0x20, {2}) + "\n" + record(kExtendedLinearAddress, 0, {0x00, 0x00}) + "\n" +
           record(kData, 0x30, {3}) + "\n" + kEof,
       {{{3}, 0x30}, {{1}, 0x20010}, {{2}, 0x20020}}},
      {"carriage return and line feed", data_records(0, 32) + kEof + "\r\n", {{first32, 0}}},
      {"surrounding whitespace, Unicode too",
       "  " + record(kData, 0, {7}) + " \t\r\n\xc2\xa0" + record(kData, 1, {8}) + "\xe3\x80\x80\n" + kEof,
       {{{7, 8}, 0}}},
      {"lower-case hex digits", ":0300100001aBcD74\n" + kEof, {{{0x01, 0xab, 0xcd}, 0x10}}},
      {"later data for a lower address is sorted and joined",
       data_records(0x1000, 16, 0xaa) + data_records(0, 0x1000) + kEof,
       {{[] {
           // Expected run: the 0x1000 bytes from 0, then the 16 bytes from 0xaa, which came first
           // in the text but sit at 0x1000.
           auto all = counting(0x1000);
           auto tail = counting(16, 0xaa);
           all.insert(all.end(), tail.begin(), tail.end());
           return all;
         }(),
         0}}},
      {"a gap keeps runs apart",
       data_records(0x2000, 4, 9) + data_records(0x1000, 4) + kEof,
       {{counting(4), 0x1000}, {counting(4, 9), 0x2000}}},
      {"anything after end of file is not read",
       data_records(0, 4) + kEof + "\ngarbage\n:zz\n",
       {{counting(4), 0}}},
      {"start address records are ignored whatever their length",
       record(kStartLinearAddress, 0, {0, 0, 0x12, 0x34}) + "\n" + record(kStartLinearAddress, 0, {1}) +
           "\n" + record(kStartSegmentAddress, 0, {}) + "\n" + record(kData, 0, {5}) + "\n" + kEof,
       {{{5}, 0}}},
      {"an empty data record followed by data at its address",
       record(kData, 0x40, {}) + "\n" + record(kData, 0x40, {1}) + "\n" + kEof,
       {{{1}, 0x40}}},
      {"data past the top of the address space continues at 0 as its own run",
       record(kExtendedLinearAddress, 0, {0xff, 0xff}) + "\n" + record(kData, 0xfffc, counting(8)) + "\n" +
           kEof,
       {{{4, 5, 6, 7}, 0}, {{0, 1, 2, 3}, 0xfffffffc}}},
      {"a run ending at the top of the address space is not continued at 0",
       record(kExtendedLinearAddress, 0, {0xff, 0xff}) + "\n" + record(kData, 0xfffe, {1, 2}) + "\n" +
           record(kExtendedLinearAddress, 0, {0x00, 0x00}) + "\n" + record(kData, 0, {3}) + "\n" + kEof,
       {{{3}, 0}, {{1, 2}, 0xfffffffe}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spans = parse(c.text);
    ASSERT_TRUE(spans.has_value()) << spans.error().message();
    EXPECT_EQ(*spans, c.spans);
  }
}

// Lines count from 1 and blank ones count. Data present is the byte total less the five fixed
// bytes: 4 + 15 + 1 = 20 gives 15. The checksum is checked even on an ignored type, and the
// unknown-type and one-byte address records carry correct checksums, so their own rule is what
// fails. Overlap compares absolute addresses: linear base 0x10000 meets segment base 0x1000 plus
// offset 2, and data at 0xfffffffe wraps onto 0.
TEST(IhexParse, RefusesMalformedText) {
  struct Case {
    const char* name;
    std::string text;
    Error error;
    const char* message;
  } cases[] = {
      {"not a record", "hello\n" + kEof, {Error::NotARecord{1}}, "line 1: does not start with ':'"},
      {"blank lines count", "\r\n\n\r\n;00\n", {Error::NotARecord{4}}, "line 4: does not start with ':'"},
      {"odd digits", ":0000000\n", {Error::BadHexDigits{1}}, "line 1: not an even run of hex digits"},
      {"not hex", "\n:00000G01FF\n", {Error::BadHexDigits{2}}, "line 2: not an even run of hex digits"},
      {"blank inside", ":00 000001FF\n", {Error::BadHexDigits{1}}, "line 1: not an even run of hex digits"},
      {"lone colon", ":\n", {Error::ShortRecord{1}}, "line 1: record shorter than the 5 mandatory bytes"},
      {"four bytes",
       ":00000001\n",
       {Error::ShortRecord{1}},
       "line 1: record shorter than the 5 mandatory bytes"},
      {"count above the data",
       ":10000000" + std::string(30, '0') + "F0\n",
       {Error::LengthMismatch{1, 16, 15}},
       "line 1: byte count 16 disagrees with the 15 bytes present"},
      {"count below the data",
       ":000000000000\n",
       {Error::LengthMismatch{1, 0, 1}},
       "line 1: byte count 0 disagrees with the 1 bytes present"},
      {"checksum",
       data_records(0, 1) + ":0000E0001F\n",
       {Error::Checksum{2, 0x1f, 0x20}},
       "line 2: checksum 0x1f, computed 0x20"},
      {"checksum of an ignored record type",
       ":0400000500000000F8\n",
       {Error::Checksum{1, 0xf8, 0xf7}},
       "line 1: checksum 0xf8, computed 0xf7"},
      {"unknown type", ":00000006FA\n", {Error::UnknownRecordType{1, 6}}, "line 1: unknown record type 0x06"},
      {"unknown type, large",
       ":000000A060\n",
       {Error::UnknownRecordType{1, 0xa0}},
       "line 1: unknown record type 0xa0"},
      {"linear address of one byte",
       ":0100000400FB\n",
       {Error::BadAddressRecord{1, 4}},
       "line 1: address record type 0x04 must carry exactly 2 bytes"},
      {"segment address of three bytes",
       record(kExtendedSegmentAddress, 0, {0, 0, 0}) + "\n",
       {Error::BadAddressRecord{1, 2}},
       "line 1: address record type 0x02 must carry exactly 2 bytes"},
      {"same address twice",
       data_records(0x10, 4) + data_records(0x10, 4) + kEof,
       {Error::Overlap{0x10}},
       "two records both claim address 0x10"},
      {"a run inside an earlier one",
       data_records(0x1000, 0x40) + data_records(0x1010, 4) + kEof,
       {Error::Overlap{0x1010}},
       "two records both claim address 0x1010"},
      {"a later run reaching into an earlier one",
       data_records(0x1008, 16) + data_records(0x1000, 16) + kEof,
       {Error::Overlap{0x1008}},
       "two records both claim address 0x1008"},
      {"overlap across a base change",
       record(kExtendedLinearAddress, 0, {0x00, 0x01}) + "\n" + data_records(0, 4) +
           record(kExtendedSegmentAddress, 0, {0x10, 0x00}) + "\n" + data_records(2, 4) + kEof,
       {Error::Overlap{0x10002}},
       "two records both claim address 0x10002"},
      {"data wrapping past the top collides with data at 0",
       data_records(0, 4) + record(kExtendedLinearAddress, 0, {0xff, 0xff}) + "\n" +
           record(kData, 0xfffe, counting(4)) + "\n" + kEof,
       {Error::Overlap{0}},
       "two records both claim address 0x0"},
      {"empty text", "", {Error::NoEof{}}, "no end-of-file record"},
      {"data without end of file", data_records(0, 16), {Error::NoEof{}}, "no end-of-file record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spans = parse(c.text);
    ASSERT_FALSE(spans.has_value());
    // Both the variant, with its line and numbers, and the rendered message are compared, so
    // neither can drift alone.
    EXPECT_EQ(spans.error(), c.error);
    EXPECT_EQ(spans.error().message(), c.message);
  }
}

// Records are decoded many digits at a time; every length and every digit
// position must give what a digit-by-digit reading gives.
TEST(IhexParse, EveryRecordLengthAndEveryDigitPosition) {
  // Lengths 1 to 40 put the data's end and the checksum at every alignment a decoder working many
  // digits at a time could meet.
  for (std::size_t n = 1; n <= 40; ++n) {
    SCOPED_TRACE(fmt::format("{} data bytes", n));
    const std::vector<std::uint8_t> data = counting(n, 0xf0);
    const std::string line = record(kData, 0x100, data);
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& text : {line, lower}) {
      const auto spans = parse(text + "\n" + kEof);
      ASSERT_TRUE(spans.has_value()) << spans.error().message();
      EXPECT_EQ(*spans, (std::vector<Span>{{data, 0x100}}));
    }

    // Each data byte one higher under the old checksum: due is one lower.
    const std::uint8_t checksum =
        static_cast<std::uint8_t>(std::stoi(line.substr(line.size() - 2), nullptr, 16));
    // The checksum compared against is the original one, read back from the last two digits of the
    // upper-case line.
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<std::uint8_t> changed = data;
      // Raising one byte by 1 raises the sum by 1 modulo 256, even when 0xff wraps to 0x00, so the
      // computed checksum is always the old one less 1.
      ++changed[at];
      std::string text = record(kData, 0x100, changed);
      // Putting back the old checksum leaves the checksum rule as the only one that can fail.
      text.replace(text.size() - 2, 2, line.substr(line.size() - 2));
      const auto spans = parse(text + "\n" + kEof);
      ASSERT_FALSE(spans.has_value());
      EXPECT_EQ(spans.error(), (Error{Error::Checksum{1, checksum, static_cast<std::uint8_t>(checksum - 1)}}))
          << "data byte " << at;
    }

    // Characters just outside the ranges of hex digits, at every digit position.
    for (std::size_t at = 1; at < line.size(); ++at) {
      // Position 0, the colon, is skipped because a bad character there fails the start check
      // instead. Each bad character sits just outside a digit range: '/' and ':' around 0-9, '@'
      // and 'G' around A-F, '`' and 'g' around a-f.
      for (const char bad : std::string("/:@G`g")) {
        std::string text = line;
        text[at] = bad;
        const auto spans = parse(text + "\n" + kEof);
        ASSERT_FALSE(spans.has_value());
        EXPECT_EQ(spans.error(), (Error{Error::BadHexDigits{1}})) << "'" << bad << "' at " << at;
      }
    }
  }
}

TEST(IhexParse, FirstErrorWins) {
  // A bad record is reported even when a later one also collides or the end is missing.
  const std::string text = data_records(0, 4) + data_records(0, 4) + ":00000006FA\n" + kEof;
  const auto spans = parse(text);
  ASSERT_FALSE(spans.has_value());
  EXPECT_EQ(spans.error(), (Error{Error::UnknownRecordType{3, 6}}));
}

}  // namespace
}  // namespace vexload::image::ihex
