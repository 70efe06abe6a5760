#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexload::image::ihex {

// One contiguous run of bytes in the target's address space.
struct Span {
  std::vector<std::uint8_t> data;
  std::uint32_t start = 0;

  // One past the last byte. Spans from `parse` never cross the top of the
  // 32-bit address space, so this is at most 2^32.
  [[nodiscard]] std::uint64_t end() const { return std::uint64_t{start} + data.size(); }

  friend bool operator==(const Span&, const Span&) = default;
};

// Why a text is not a usable Intel HEX image. `line` counts from 1 and includes
// blank lines.
struct Error {
  struct NotARecord {
    std::size_t line;
    friend bool operator==(const NotARecord&, const NotARecord&) = default;
  };
  struct BadHexDigits {
    std::size_t line;
    friend bool operator==(const BadHexDigits&, const BadHexDigits&) = default;
  };
  struct ShortRecord {
    std::size_t line;
    friend bool operator==(const ShortRecord&, const ShortRecord&) = default;
  };
  struct LengthMismatch {
    std::size_t line;
    std::uint8_t declared;  // the record's byte count
    std::size_t actual;     // data bytes present
    friend bool operator==(const LengthMismatch&, const LengthMismatch&) = default;
  };
  struct Checksum {
    std::size_t line;
    std::uint8_t declared;  // the checksum byte found
    std::uint8_t computed;  // the checksum byte due
    friend bool operator==(const Checksum&, const Checksum&) = default;
  };
  struct UnknownRecordType {
    std::size_t line;
    std::uint8_t kind;
    friend bool operator==(const UnknownRecordType&, const UnknownRecordType&) = default;
  };
  struct BadAddressRecord {
    std::size_t line;
    std::uint8_t kind;
    friend bool operator==(const BadAddressRecord&, const BadAddressRecord&) = default;
  };
  struct Overlap {
    std::uint32_t at;
    friend bool operator==(const Overlap&, const Overlap&) = default;
  };
  struct NoEof {
    friend bool operator==(const NoEof&, const NoEof&) = default;
  };

  std::variant<NotARecord, BadHexDigits, ShortRecord, LengthMismatch, Checksum, UnknownRecordType,
               BadAddressRecord, Overlap, NoEof>
      kind;

  [[nodiscard]] std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// Record types.
inline constexpr std::uint8_t kData = 0x00;
inline constexpr std::uint8_t kEndOfFile = 0x01;
inline constexpr std::uint8_t kExtendedSegmentAddress = 0x02;
inline constexpr std::uint8_t kStartSegmentAddress = 0x03;
inline constexpr std::uint8_t kExtendedLinearAddress = 0x04;
inline constexpr std::uint8_t kStartLinearAddress = 0x05;

// Byte count, two address bytes, record type and checksum.
inline constexpr std::size_t kMandatoryBytes = 5;

// The memory runs an Intel HEX text describes, sorted by start, no two of them
// touching or overlapping; or the first error met. Data whose address passes
// 0xffffffff continues at 0, as a run of its own.
[[nodiscard]] std::expected<std::vector<Span>, Error> parse(std::string_view text);

}  // namespace vexload::image::ihex
