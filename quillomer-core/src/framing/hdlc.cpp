#include "quillomer_core/framing/hdlc.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillomer_core::framing::hdlc {

namespace {

constexpr bool needs_escape(std::uint8_t b) { return b == kFlag || b == kEscape; }

// Runs of plain bytes are scanned a block at a time: 16 bytes in one SSE2
// compare where there is SSE2 (every x86-64), else two machine words.
constexpr std::size_t kBlock = 16;

#if !defined(__SSE2__)
using Word = std::uint64_t;

constexpr Word repeated(std::uint8_t b) { return Word{0x0101010101010101} * b; }

// The high bit of every byte of `word` that is zero, and no other bit.
constexpr Word zero_bytes(Word word) {
  constexpr Word kLow7 = repeated(0x7F);
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}
#endif

// How many of the kBlock bytes at `p` come before the first flag or escape
// byte: kBlock when none of them is one.
std::size_t plain_prefix(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i flags = _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kFlag)));
  const __m128i escapes = _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kEscape)));
  const auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(flags, escapes)));
  return marks == 0 ? kBlock : static_cast<std::size_t>(std::countr_zero(marks));
#else
  for (std::size_t at = 0; at < kBlock; at += sizeof(Word)) {
    Word word;
    std::memcpy(&word, p + at, sizeof word);
    const Word marks = zero_bytes(word ^ repeated(kFlag)) | zero_bytes(word ^ repeated(kEscape));
    if (marks != 0) {
      const int bits =
          std::endian::native == std::endian::little ? std::countr_zero(marks) : std::countl_zero(marks);
      return at + static_cast<std::size_t>(bits) / 8;
    }
  }
  return kBlock;
#endif
}

}  // namespace

void frame(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(2 * payload.size() + 2);
  out.push_back(kFlag);
  for (const std::uint8_t b : payload) {
    if (needs_escape(b)) {
      out.push_back(kEscape);
      out.push_back(static_cast<std::uint8_t>(b ^ kEscapeMask));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kFlag);
}

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  frame(payload, out);
  return out;
}

Deframer::Deframer() : buffer_(kInitialCapacity) {}

void Deframer::grow() { buffer_.resize(std::min(2 * buffer_.size(), max_len_)); }

void Deframer::append(std::uint8_t b) {
  if (length_ == buffer_.size()) grow();
  buffer_[length_++] = b;
}

void Deframer::overflow(std::vector<DeframeResult>& out) {
  length_ = 0;
  in_frame_ = false;
  escaped_ = false;
  if (buffer_.size() > kInitialCapacity) std::vector<std::uint8_t>(kInitialCapacity).swap(buffer_);
  out.emplace_back(Oversize{});
}

// Copies the plain bytes from `p` on into the open frame, up to the next flag,
// the end of the input or the length limit, and returns where it stopped. An
// escape whose byte is there too is taken on the way, as process() would
// take it; one at the end of the input is left to process().
const std::uint8_t* Deframer::take_run(const std::uint8_t* p, const std::uint8_t* end) {
  const auto bytes_between = [](const auto* from, const auto* to) {
    return static_cast<std::size_t>(to - from);
  };
  for (;;) {
    // The loop works on locals: for all the compiler knows, a byte stored
    // into the buffer could change any member, which it would then reload.
    std::uint8_t* const base = buffer_.data();
    std::uint8_t* out = base + length_;
    std::uint8_t* const full = base + buffer_.size();
    // A byte taken adds at most one to the frame: taking no more than the
    // room left keeps the length limit.
    const std::uint8_t* const stop = p + std::min(bytes_between(p, end), max_len_ - length_);
    for (;;) {
      if (bytes_between(p, stop) >= kBlock && bytes_between(out, full) >= kBlock) {
        // A block at a time while input and room last: the block is stored
        // whole, and only its bytes before a flag or escape byte are kept.
        std::memcpy(out, p, kBlock);
        const std::size_t plain = plain_prefix(p);
        out += plain;
        p += plain;
        if (plain == kBlock) continue;
      } else {
        while (p != stop && out != full && !needs_escape(*p)) *out++ = *p++;
        if (p == stop || out == full) break;
      }
      // At a flag or an escape byte.
      if (*p != kEscape || bytes_between(p, stop) < 2 || p[1] == kFlag || out == full) break;
      *out++ = static_cast<std::uint8_t>(p[1] ^ kEscapeMask);
      p += 2;
    }
    length_ = bytes_between(base, out);
    if (p == stop || needs_escape(*p)) return p;
    grow();  // the buffer is full and the run goes on
  }
}

std::vector<DeframeResult> Deframer::process(std::span<const std::uint8_t> bytes) {
  std::vector<DeframeResult> out;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p != end) {
    if (!in_frame_) {
      // Hunting: everything up to the next flag is noise between frames.
      const void* flag = std::memchr(p, kFlag, static_cast<std::size_t>(end - p));
      if (flag == nullptr) break;
      p = static_cast<const std::uint8_t*>(flag) + 1;
      in_frame_ = true;
      escaped_ = false;
      length_ = 0;
      continue;
    }
    const std::uint8_t b = *p;
    if (b == kFlag) {
      ++p;
      if (length_ == 0) {
        // Repeated flags are idle fill; a flag also cancels a pending escape.
        escaped_ = false;
      } else {
        const auto frame_end = buffer_.begin() + static_cast<std::ptrdiff_t>(length_);
        out.emplace_back(Frame{std::vector<std::uint8_t>(buffer_.begin(), frame_end)});
        length_ = 0;
        in_frame_ = false;
        escaped_ = false;
      }
      continue;
    }
    if (escaped_) {
      ++p;
      escaped_ = false;
      if (length_ >= max_len_) {
        overflow(out);
      } else {
        append(static_cast<std::uint8_t>(b ^ kEscapeMask));
      }
      continue;
    }
    if (b == kEscape) {
      ++p;
      escaped_ = true;
      continue;
    }
    // A run of plain bytes goes in at once, up to the length limit.
    p = take_run(p, end);
    if (p != end && length_ == max_len_ && !needs_escape(*p)) {
      ++p;  // the byte that did not fit is dropped
      overflow(out);
    }
  }
  return out;
}

}  // namespace quillomer_core::framing::hdlc
