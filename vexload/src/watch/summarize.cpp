#include "watch/summarize.hpp"

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "quillomer_core/crypto/hashes.hpp"
#include "quillomer_core/destination.hpp"
#include "quillomer_core/utf8.hpp"
#include "util/ascii.hpp"
#include "util/overloaded.hpp"
#include "watch/marker_scan.hpp"
#include "watch/markers.hpp"

namespace vexload::watch::summarize {

namespace {

namespace utf8 = quillomer_core::utf8;

struct ClassInfo {
  std::string_view name;      // in the totals and the last-seen list
  std::string_view hour_key;  // in the per-hour rows
  bool always_shown;
};

constexpr std::array<ClassInfo, kClasses> kInfo{{
    {"announce", "announce", true},
    {"data", "data", true},
    {"path request", "path-request", true},
    {"link request", "link-request", false},
    {"proof", "proof", false},
}};

constexpr std::string_view kUnstamped = "(unstamped)";
// "2026-12-09T19": the date and hour of a watch stamp.
constexpr std::string_view kHourShape = "dddd-dd-ddTdd";
// The last-seen names are padded to this width.
constexpr std::size_t kNameWidth = 13;

constexpr std::size_t index_of(Class c) { return static_cast<std::size_t>(c); }

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// Whether a White_Space character starts at `pos`, and how long the character
// there is: an invalid byte is one character of its own, and no separator.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    length = 1;
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
  }
  const utf8::Decoded decoded = utf8::decode_at(text, pos);
  if (decoded.code_point < 0) {
    length = 1;
    return false;
  }
  length = decoded.length;
  return utf8::is_white_space(static_cast<char32_t>(decoded.code_point));
}

// The next piece of `text` between White_Space characters from `pos` on, and
// `pos` moved past it; empty when there is none. The words util::text::split_words
// gives, one at a time, so a line is never copied into a vector.
std::string_view next_word(std::string_view text, std::size_t& pos) {
  std::size_t at = pos;  // a local, kept in a register rather than in `pos`
  std::size_t length = 0;
  while (at < text.size() && white_space_at(text, at, length)) at += length;
  const std::size_t start = at;
  while (at < text.size() && !white_space_at(text, at, length)) at += length;
  pos = at;
  return text.substr(start, at - start);
}

// A word names the path-request destination with at least this many of its
// hex digits.
constexpr std::size_t kMinDigits = 8;

// Whether `word` names the destination `expected`: without a leading "dst="
// and any trailing "..", at least kMinDigits hex digits that begin `expected`.
bool names_destination(std::string_view word, std::string_view expected) {
  if (word.starts_with("dst=")) word.remove_prefix(4);
  while (word.ends_with("..")) word.remove_suffix(2);
  if (word.size() < kMinDigits || word.size() > expected.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (!util::ascii::is_hex_digit(word[i]) || util::ascii::lower(word[i]) != expected[i]) return false;
  }
  return true;
}

// Whether every byte of `text` is ASCII: one pass with no early end, which the
// compiler turns into vector ORs (the text is a line's rest, a hundred bytes).
bool is_ascii(std::string_view text) {
  unsigned char bits = 0;
  for (const char c : text) bits = static_cast<unsigned char>(bits | static_cast<unsigned char>(c));
  return bits < 0x80;
}

// The White_Space characters of ASCII.
constexpr bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// names_path_request's word test for ASCII text, where words end at ASCII
// blanks. A word that names the destination holds the first kMinDigits
// characters of `expected` where it begins or after its "dst=": only the
// words around those, found with memchr, are looked at.
bool ascii_names_destination(std::string_view text, std::string_view expected) {
  if (expected.size() < kMinDigits) return false;
  const std::string_view prefix = expected.substr(0, kMinDigits);
  const char lower = util::ascii::lower(prefix[0]);
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
  const auto next = [&](std::size_t from) {
    const std::size_t at = std::min(text.find(lower, from), text.size());
    return upper == lower ? at : std::min(at, text.find(upper, from));
  };
  for (std::size_t at = next(0); at + kMinDigits <= text.size(); at = next(at + 1)) {
    if (!util::ascii::equal_ignoring_case(text.substr(at, kMinDigits), prefix)) continue;
    std::size_t start = at;
    while (start > 0 && !is_ascii_blank(text[start - 1])) --start;
    std::size_t end = at;
    while (end < text.size() && !is_ascii_blank(text[end])) ++end;
    if (names_destination(text.substr(start, end - start), expected)) return true;
  }
  return false;
}

// The header flags after the first "flags=0x", when they are one to 255 in
// hex, else -1: a plain int, kept in a register where an optional would be
// put together in memory.
int header_flags(std::string_view rest) {
  constexpr std::string_view kFlags = "flags=0x";
  constexpr unsigned kTooBig = 256;
  const std::size_t at = rest.find(kFlags);
  if (at == std::string_view::npos) return -1;
  unsigned value = 0;
  std::size_t digits = 0;
  for (std::size_t i = at + kFlags.size(); i < rest.size() && util::ascii::is_hex_digit(rest[i]); ++i) {
    value = std::min(value * 16 + static_cast<unsigned>(util::ascii::hex_value(rest[i])), kTooBig);
    ++digits;
  }
  if (digits == 0 || value == kTooBig) return -1;
  return static_cast<int>(value);
}

// How many digits `rest` opens with. Where sixteen bytes can be read at once,
// the digits are a mask of compares and counted without a branch for each:
// a byte count of two or three digits, at random, would mispredict one.
std::size_t leading_digits(std::string_view rest) {
#if defined(__SSE2__)
  constexpr std::size_t kBlock = 16;
  if (rest.size() >= kBlock) {
    __m128i block;
    std::memcpy(&block, rest.data(), kBlock);
    // '0' to '9' are those above '0' - 1 and below '9' + 1, as signed bytes.
    const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8('0' - 1)),
                                         _mm_cmplt_epi8(block, _mm_set1_epi8('9' + 1)));
    const auto count =
        static_cast<std::size_t>(std::countr_one(static_cast<unsigned>(_mm_movemask_epi8(digits))));
    if (count < kBlock) return count;
  }
#endif
  return static_cast<std::size_t>(std::find_if_not(rest.begin(), rest.end(), util::ascii::is_digit) -
                                  rest.begin());
}

// Whether `rest` opens with a byte count and the word "bytes".
bool is_reception(std::string_view rest) {
  // "167 bytes", with one blank, as the firmware writes it: read directly.
  const std::size_t digits = leading_digits(rest);
  constexpr std::string_view kBlankBytes = " bytes";
  if (digits > 0 && rest.substr(digits).starts_with(kBlankBytes) &&
      (rest.size() == digits + kBlankBytes.size() || rest[digits + kBlankBytes.size()] == ' ')) {
    return true;
  }
  std::size_t pos = 0;
  const std::string_view count = next_word(rest, pos);
  if (count.empty() || next_word(rest, pos) != "bytes") return false;
  return std::all_of(count.begin(), count.end(), util::ascii::is_digit);
}

std::string_view hour_key(std::string_view line) {
  if (line.size() < kHourShape.size()) return kUnstamped;
  for (std::size_t i = 0; i < kHourShape.size(); ++i) {
    const bool fits = kHourShape[i] == 'd' ? util::ascii::is_digit(line[i]) : line[i] == kHourShape[i];
    if (!fits) return kUnstamped;
  }
  return line.substr(0, kHourShape.size());
}

// line.starts_with(key) for the key of an hour row. A stamped hour is
// compared at its fixed length, which the compiler does in two loads rather
// than by a call.
bool starts_with_hour(std::string_view line, std::string_view key) {
  if (key.size() != kHourShape.size()) return line.starts_with(key);
  return line.size() >= kHourShape.size() && std::memcmp(line.data(), key.data(), kHourShape.size()) == 0;
}

bool shown(const std::array<std::uint64_t, kClasses>& totals, std::size_t c) {
  return kInfo[c].always_shown || totals[c] > 0;
}

}  // namespace

std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [&](const Read& e) { return fmt::format("reading {}: {}", path, e.source.message()); },
          [&](const NotUtf8&) { return fmt::format("reading {}: stream did not contain valid UTF-8", path); },
          [&](const LongReception& e) {
            return fmt::format(
                "reading {}: a [LORA] RX or [WATCH] line runs past {} bytes, longer than any the firmware writes",
                path, e.limit);
          },
          [&](const LongLine& e) {
            return fmt::format(
                "reading {}: a line runs past {} bytes without a line feed; this is no watch log", path,
                e.limit);
          },
          [&](const OutOfMemory&) { return fmt::format("reading {}: out of memory", path); },
          [&](const CutShort&) {
            return fmt::format("reading {}: the file was cut short while it was read", path);
          },
      },
      kind);
}

std::string path_request_destination() {
  const auto name_hash = quillomer_core::Destination::compute_name_hash("rnstransport", {"path", "request"});
  const auto hash = quillomer_core::crypto::truncated_hash(name_hash);
  std::string out;
  for (const std::uint8_t byte : hash) out += fmt::format("{:02x}", byte);
  return out;
}

bool names_path_request(std::string_view text, std::string_view expected) {
  // "PATH_REQUEST" or "PATHREQ": both are looked for in one pass.
  for (std::size_t at = text.find("PATH"); at != std::string_view::npos; at = text.find("PATH", at + 1)) {
    const std::string_view after = text.substr(at + 4);
    if (after.starts_with("_REQUEST") || after.starts_with("REQ")) return true;
  }
  if (is_ascii(text)) return ascii_names_destination(text, expected);  // the same test, quicker
  std::size_t pos = 0;
  for (std::string_view word = next_word(text, pos); !word.empty(); word = next_word(text, pos)) {
    if (names_destination(word, expected)) return true;
  }
  return false;
}

namespace {

// What classify looks for in a reception's rest, found in one forward pass:
// bits of one word, which stays in a register (a struct of flags would be
// put together in memory and read back, a stall on every reception).
using RestWords = unsigned;
constexpr RestWords kNotAscii = 1u << 0;  // a byte of 0x80 or above
constexpr RestWords kPath = 1u << 1;      // "PATH_REQUEST" or "PATHREQ"
constexpr RestWords kAnnounce = 1u << 2;  // "ANNOUNCE"
constexpr RestWords kLink = 1u << 3;      // "LINKREQUEST" or "LINK_REQUEST"
constexpr RestWords kProof = 1u << 4;     // "PROOF"
constexpr RestWords kData = 1u << 5;      // "DATA"
// Two bytes in a row could begin the destination's digits: without them, no
// word names it (see scan_rest).
constexpr RestWords kDestination = 1u << 6;

// The bytes a word classify looks for can start with, and every byte of 0x80
// or above: all other bytes are passed over with one table look-up each.
constexpr std::array<bool, 256> kRestLeads = [] {
  std::array<bool, 256> leads{};
  for (const char c : std::string_view("PALD")) leads[static_cast<unsigned char>(c)] = true;
  for (std::size_t b = 0x80; b < leads.size(); ++b) leads[b] = true;
  return leads;
}();

// The words that start at `i` of `rest`, a lead of kRestLeads, as bits
// (kNotAscii for a byte that is not ASCII); returned, not written through a
// reference, so that the caller keeps its bits in a register.
RestWords words_at_lead(std::string_view rest, std::size_t i) {
  const std::string_view here = rest.substr(i);
  switch (here[0]) {
    case 'P':
      return (here.starts_with("PATH_REQUEST") || here.starts_with("PATHREQ") ? kPath : 0) |
             (here.starts_with("PROOF") ? kProof : 0);
    case 'A':
      return here.starts_with("ANNOUNCE") ? kAnnounce : 0;
    case 'L':
      return here.starts_with("LINKREQUEST") || here.starts_with("LINK_REQUEST") ? kLink : 0;
    case 'D':
      return here.starts_with("DATA") ? kData : 0;
    default:
      return kNotAscii;
  }
}

// The byte `c` in all sixteen lanes, built in registers: _mm_set1_epi8 of a
// byte known only at run time is stored and loaded back wider, a load that
// cannot be forwarded.
#if defined(__SSE2__)
__m128i broadcast(char c) {
  constexpr unsigned kEveryByte = 0x01010101;
  return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(static_cast<unsigned char>(c) * kEveryByte)),
                           0);
}
#endif

// One pass over `rest`: each word is looked for only where its first byte
// is, so a rest is read once however many words are looked for. A firmware
// line's rest has one lead at most (a word's capital): where SSE2 is at
// hand, sixteen bytes at a time are tested for one with a mask of compares.
// Stops at the first byte that is not ASCII: the caller then takes the
// general way.
//
// The same pass notes whether any two bytes in a row are the first two
// digits of `expected`, in either case. A word that names the destination
// holds them (its digits begin `expected`, which is lower-case hex), so
// without them ascii_names_destination need not look; a byte in either case
// OR 0x20 is its lower-case form, and digits already have that bit.
RestWords scan_rest(std::string_view rest, std::string_view expected) {
  RestWords words = 0;
  if (expected.size() < 2) words |= kDestination;  // ascii_names_destination decides
  const char first = expected.empty() ? '\0' : expected[0];
  const char second = expected.size() < 2 ? '\0' : expected[1];
  const auto folded = [](char c) { return static_cast<char>(c | 0x20); };
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t kBlock = 16;
  const __m128i p = _mm_set1_epi8('P');
  const __m128i a = _mm_set1_epi8('A');
  const __m128i l = _mm_set1_epi8('L');
  const __m128i d = _mm_set1_epi8('D');
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i digit0 = broadcast(first);
  const __m128i digit1 = broadcast(second);
  // The leads among the sixteen bytes from `at` as a bit mask, noting a pair
  // of the destination's digits that starts among them (each block is read
  // again one byte on for the second digit of a pair).
  const auto leads_at = [&](std::size_t at) {
    __m128i block;
    __m128i next;
    std::memcpy(&block, rest.data() + at, kBlock);
    std::memcpy(&next, rest.data() + at + 1, kBlock);
    const __m128i pairs = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(block, case_bit), digit0),
                                        _mm_cmpeq_epi8(_mm_or_si128(next, case_bit), digit1));
    if (_mm_movemask_epi8(pairs) != 0) words |= kDestination;
    // A byte of 0x80 or above keeps its top bit in the OR; a compare that
    // holds sets all eight.
    const __m128i leads =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, p),
                                  _mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, l))),
                     _mm_or_si128(_mm_cmpeq_epi8(block, d), block));
    return static_cast<unsigned>(_mm_movemask_epi8(leads));
  };
  // Blocks of sixteen while a byte follows them, then one last block that
  // ends a byte before the rest does and overlaps the one before it: its
  // bytes already looked at are masked off. The rest's last byte is left to
  // the loop below.
  if (rest.size() > kBlock) {
    for (; i + kBlock < rest.size(); i += kBlock) {
      for (unsigned mask = leads_at(i); mask != 0; mask &= mask - 1) {
        words |= words_at_lead(rest, i + static_cast<std::size_t>(std::countr_zero(mask)));
        if ((words & kNotAscii) != 0) return words;
      }
    }
    const std::size_t last = rest.size() - kBlock - 1;
    for (unsigned mask = leads_at(last) >> (i - last) << (i - last); mask != 0; mask &= mask - 1) {
      words |= words_at_lead(rest, last + static_cast<std::size_t>(std::countr_zero(mask)));
      if ((words & kNotAscii) != 0) return words;
    }
    i = rest.size() - 1;
  }
#endif
  for (; i < rest.size(); ++i) {
    if (kRestLeads[static_cast<unsigned char>(rest[i])]) {
      words |= words_at_lead(rest, i);
      if ((words & kNotAscii) != 0) return words;
    }
    if (i + 1 < rest.size() && folded(rest[i]) == first && folded(rest[i + 1]) == second)
      words |= kDestination;
  }
  return words;
}

// classify for any text: each test a search of its own, White_Space by
// Unicode. The rest of a line that is not ASCII comes here.
std::optional<Class> classify_general(std::string_view rest, std::string_view expected) {
  if (const int flags = header_flags(rest); flags >= 0) {
    switch (flags & 0x03) {
      case 0:
        return names_path_request(rest, expected) ? Class::PathRequest : Class::Data;
      case 1:
        return Class::Announce;
      case 2:
        return Class::LinkRequest;
      default:
        return Class::Proof;
    }
  }
  if (names_path_request(rest, expected)) return Class::PathRequest;
  if (contains(rest, "ANNOUNCE")) return Class::Announce;
  if (contains(rest, "LINKREQUEST") || contains(rest, "LINK_REQUEST")) return Class::LinkRequest;
  if (contains(rest, "PROOF")) return Class::Proof;
  if (contains(rest, "DATA")) return Class::Data;
  return std::nullopt;
}

// No class: the index past the classes.
constexpr std::size_t kNoClass = kClasses;

// classify, with the class as its index or kNoClass, which comes back in a
// register where an optional is put together in memory.
std::size_t class_index(std::string_view rest, std::string_view expected) {
  // The same tests as classify_general, in the same order. The header flags
  // decide three classes of four alone, by one search; a data packet's rest
  // and one without flags are read once more, in one pass for every word
  // (scan_rest), and a path request's destination is looked for only where
  // that pass saw its first two digits.
  // The packet type in the flags' low bits, looked up rather than switched
  // on: the classes come at random, and a branch on them mispredicts.
  constexpr std::array<std::size_t, 4> kByType{kNoClass, index_of(Class::Announce),
                                               index_of(Class::LinkRequest), index_of(Class::Proof)};
  const int flags = header_flags(rest);
  if (flags >= 0 && (flags & 0x03) != 0) return kByType[static_cast<unsigned>(flags) & 0x03];
  const RestWords words = scan_rest(rest, expected);
  if ((words & kNotAscii) != 0) {
    const std::optional<Class> c = classify_general(rest, expected);
    return c ? index_of(*c) : kNoClass;
  }
  const bool path_request =
      (words & kPath) != 0 || ((words & kDestination) != 0 && ascii_names_destination(rest, expected));
  if (flags >= 0) return index_of(path_request ? Class::PathRequest : Class::Data);
  if (path_request) return index_of(Class::PathRequest);
  if ((words & kAnnounce) != 0) return index_of(Class::Announce);
  if ((words & kLink) != 0) return index_of(Class::LinkRequest);
  if ((words & kProof) != 0) return index_of(Class::Proof);
  if ((words & kData) != 0) return index_of(Class::Data);
  return kNoClass;
}

}  // namespace

std::optional<Class> classify(std::string_view rest, std::string_view expected) {
  const std::size_t i = class_index(rest, expected);
  if (i == kNoClass) return std::nullopt;
  return static_cast<Class>(i);
}

Tally::Tally() : expected_(path_request_destination()) {}

// The markers of a line, found in one pass over its opening brackets.
Tally::Markers Tally::find_markers(std::string_view line) {
  Markers markers;
  for (std::size_t at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1)) {
    const std::string_view here = line.substr(at);
    if (markers.reception == std::string_view::npos && here.starts_with(kMarker)) markers.reception = at;
    if (here.starts_with(kWatchMarker)) markers.watch = true;
  }
  return markers;
}

void Tally::add_line(std::string_view line) {
  count_line(line, find_markers(line));
  keep_seen();
}

void Tally::count_line(std::string_view line, Markers markers) {
  if (markers.watch && contains(line, "went away")) {
    ++gaps_;
    return;
  }
  if (markers.reception == std::string_view::npos) return;
  const std::string_view rest = line.substr(markers.reception + kMarker.size());
  if (!is_reception(rest)) return;
  ++receptions_;
  const std::size_t i = class_index(rest, expected_);
  if (i == kNoClass) {
    ++unclassified_;
    return;
  }
  ++totals_[i];
  seen_[i] = line;
  // The row of the last reception's hour is at hand, and nearly always the
  // row of this one too.
  if (hour_row_ == nullptr || !starts_with_hour(line, hour_row_key_)) {
    const std::string_view key = hour_key(line);
    auto row = hours_.find(key);
    if (row == hours_.end()) row = hours_.emplace(std::string(key), Counts{}).first;
    hour_row_ = &row->second;
    hour_row_key_ = row->first;
  }
  ++(*hour_row_)[i];
}

namespace {

// Where the line that holds `at` starts: after the last line feed in
// [from, at), else at `from`.
std::size_t line_start(std::string_view text, std::size_t from, std::size_t at) {
  const void* feed = ::memrchr(text.data() + from, '\n', at - from);
  return feed == nullptr ? from : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The first line feed at or after `from`, or npos: a line's end, a few
// dozen bytes on, found sixteen bytes at a time inline rather than by a
// call to memchr.
std::size_t find_feed(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  constexpr std::size_t kBlock = 16;
  const __m128i feed = _mm_set1_epi8('\n');
  for (; from + kBlock <= text.size(); from += kBlock) {
    __m128i block;
    std::memcpy(&block, text.data() + from, kBlock);
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, feed))); mask != 0)
      return from + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  return text.find('\n', from);
}

// Whether `marker` starts at `at`: a compare of a fixed length, which the
// compiler does in a load or two rather than by a call.
template <const std::string_view& kWhich>
bool marker_at(std::string_view text, std::size_t at) {
  return text.size() - at >= kWhich.size() &&
         std::memcmp(text.data() + at, kWhich.data(), kWhich.size()) == 0;
}

// The places of a text where a marker may start, and with `high` its bytes
// that are not ASCII, one at a time from a list marker_candidates fills.
class Places {
 public:
  Places(std::string_view text, bool high) : text_(text), high_(high) {}

  // The first candidate at or after `from`, or byte that is not ASCII at or
  // after `high_from`; npos when there is none.
  std::size_t next(std::size_t from, std::size_t high_from) {
    for (;;) {
      while (index_ < count_) {
        const std::size_t at = places_[index_++];
        if (at >= from && (!is_high(text_[at]) || at >= high_from)) return at;
      }
      if (scanned_ >= text_.size()) return std::string_view::npos;
      const Scanned scanned = marker_candidates(text_, std::max(scanned_, from), high_, places_);
      index_ = 0;
      count_ = scanned.count;
      scanned_ = scanned.to;
    }
  }

 private:
  std::string_view text_;
  bool high_;
  static constexpr std::size_t kRoom = 512;
  static_assert(kRoom > kPlacesSlack);
  // Written before it is read: left as it comes, not cleared on every call.
  std::array<std::size_t, kRoom> places_;
  std::size_t index_ = 0;
  std::size_t count_ = 0;
  std::size_t scanned_ = 0;
};

}  // namespace

void Tally::add_lines(std::string_view text) { (void)scan_lines(text, false); }

bool Tally::add_lines_if_utf8(std::string_view text) { return scan_lines(text, true); }

bool Tally::scan_lines(std::string_view text, bool check) {
  // Each line is counted as add_line counts it. Only a line holding
  // "[LORA] RX " or "[WATCH]" can count, though: so the markers are looked
  // for across the whole text, and only the lines that hold one are split
  // off and counted. The lines between are never looked at one by one.
  //
  // The same search stops at each byte that is not ASCII from `high_from`
  // on, when asked to check: its line is checked whole (a line feed is never
  // part of a longer sequence), and the search goes on past that line's
  // high bytes. The rest of the text is ASCII, so UTF-8.
  std::size_t pos = 0;  // where the lines not yet counted begin
  std::size_t high_from = check ? 0 : std::string_view::npos;
  bool utf8 = true;
  const auto check_line_of = [&](std::size_t at) {
    const std::size_t start = line_start(text, pos, at);
    const std::size_t feed = find_feed(text, at);
    high_from = feed == std::string_view::npos ? text.size() : feed + 1;
    utf8 = utf8::valid(text.substr(start, high_from - start));
    return utf8;
  };
  Places places(text, check);
  std::size_t next = places.next(0, high_from);
  while (next != std::string_view::npos) {
    const std::size_t at = next;
    if (is_high(text[at])) {
      if (!check_line_of(at)) break;
      next = places.next(at + 1, high_from);
      continue;
    }
    next = places.next(at + 1, high_from);
    const bool reception = marker_at<kMarker>(text, at);
    if (!reception && !marker_at<kWatchMarker>(text, at)) continue;
    const std::size_t start = line_start(text, pos, at);
    const std::size_t feed = find_feed(text, at);
    const std::size_t end = std::min(feed, text.size());
    Markers markers{reception ? at - start : std::string_view::npos, !reception};
    // Any other marker of the line, and its high bytes.
    for (; next < end && utf8; next = places.next(next + 1, high_from)) {
      if (is_high(text[next])) {
        (void)check_line_of(next);
        continue;
      }
      if (markers.reception == std::string_view::npos && marker_at<kMarker>(text, next))
        markers.reception = next - start;
      if (marker_at<kWatchMarker>(text, next)) markers.watch = true;
    }
    if (!utf8) break;
    std::string_view line = text.substr(start, end - start);
    // The file's last line, without a line feed, is kept as it is.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    count_line(line, markers);
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  keep_seen();
  return utf8;
}

void Tally::append(Tally&& later) {
  for (std::size_t i = 0; i < kClasses; ++i) {
    totals_[i] += later.totals_[i];
    if (later.last_[i]) last_[i] = std::move(later.last_[i]);
  }
  for (auto& [key, counts] : later.hours_) {
    Counts& row = hours_[key];
    for (std::size_t i = 0; i < kClasses; ++i) row[i] += counts[i];
  }
  receptions_ += later.receptions_;
  unclassified_ += later.unclassified_;
  gaps_ += later.gaps_;
  // The text that follows is the later one's: its hour is the one at hand.
  hour_row_ = nullptr;
  hour_row_key_ = {};
}

void Tally::keep_seen() {
  for (std::size_t i = 0; i < kClasses; ++i) {
    if (seen_[i].empty()) continue;
    if (last_[i]) {
      last_[i]->assign(seen_[i]);
    } else {
      last_[i].emplace(seen_[i]);
    }
    seen_[i] = {};
  }
}

std::string Tally::report() const {
  std::vector<std::string> items;
  for (std::size_t c = 0; c < kClasses; ++c) {
    if (shown(totals_, c)) items.push_back(fmt::format("{} {}", totals_[c], kInfo[c].name));
  }
  if (unclassified_ > 0) items.push_back(fmt::format("{} unclassified", unclassified_));
  std::string out = fmt::format("{} [LORA] RX receptions: {}\n", receptions_, fmt::join(items, ", "));
  if (gaps_ > 0) out += fmt::format("{} reconnect {}\n", gaps_, gaps_ == 1 ? "gap" : "gaps");
  if (receptions_ == 0) return out;

  out += "\nper hour:\n";
  for (const auto& [key, counts] : hours_) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < kClasses; ++c) {
      if (shown(totals_, c)) cells.push_back(fmt::format("{}={}", kInfo[c].hour_key, counts[c]));
    }
    out += fmt::format("  {}  {}\n", key, fmt::join(cells, " "));
  }
  out += "\nlast seen per class:\n";
  for (std::size_t c = 0; c < kClasses; ++c) {
    if (!shown(totals_, c)) continue;
    const std::string_view line = last_[c] ? std::string_view(*last_[c]) : std::string_view("none");
    out += fmt::format("  {:<{}} {}\n", kInfo[c].name, kNameWidth, line);
  }
  return out;
}

Summary Tally::summary() const {
  Summary summary;
  summary.receptions = receptions_;
  summary.unclassified = unclassified_;
  summary.gaps = gaps_;
  std::vector<std::size_t> classes;
  for (std::size_t c = 0; c < kClasses; ++c) {
    if (!shown(totals_, c)) continue;
    classes.push_back(c);
    summary.classes.push_back({kInfo[c].hour_key, totals_[c], last_[c]});
  }
  for (const auto& [key, counts] : hours_) {
    std::vector<std::uint64_t> row;
    row.reserve(classes.size());
    for (const std::size_t c : classes) row.push_back(counts[c]);
    summary.hours.emplace_back(key, std::move(row));
  }
  return summary;
}

std::string report(std::string_view text) {
  Tally tally;
  tally.add_lines(text);
  return tally.report();
}

}  // namespace vexload::watch::summarize
