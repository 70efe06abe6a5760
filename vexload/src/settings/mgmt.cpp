/*
 * Turns the remote-management options into a request and renders a board's allow-list state as
 * text. settle_request sorts out the option combinations first and only then calls
 * parse_identities, which runs parse_identity over each value in order and stops at the first
 * error. Every failure is an Error whose message() words the alternative held in kind; hex,
 * describe and reboot_note only read what they are given.
 */
#include "settings/mgmt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillomer_core/utf8.hpp"
#include "util/ascii.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::settings::mgmt {

namespace utf8 = quillomer_core::utf8;

namespace {

// The bytes [from, to) of `text` widened to the whole characters they touch.
// A byte that is not part of valid UTF-8 counts as a character of its own.
std::string_view whole_characters(std::string_view text, std::size_t from, std::size_t to) {
  // start ends as the last character boundary at or before from, and end as the first boundary at
  // or after to; the loop stops at that boundary, or end stays at the text's size when to lies
  // inside the last character.
  std::size_t start = 0;
  std::size_t end = text.size();
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (pos <= from) start = pos;
    if (pos >= to) {
      end = pos;
      break;
    }
    (void)utf8::next_code_point(text, pos);
  }
  // For a value like "0é…" the pair at bytes [0, 2) covers '0' and the first byte of the two-byte
  // é, so the result is the three bytes "0é" and the error never shows half a character.
  return text.substr(start, end - start);
}

bool blank(std::string_view text) { return util::text::trim(text).empty(); }

}  // namespace

std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const WrongLength& k) {
            return fmt::format("--management-identity {}: an identity hash is {} hex digits ({} given)",
                               util::text::quoted(k.text), kIdentityHexDigits, k.given);
          },
          [](const NotHexPair& k) {
            return fmt::format("--management-identity {}: {} is not two hex digits",
                               util::text::quoted(k.text), util::text::quoted(k.pair));
          },
          [](const TooMany& k) {
            return fmt::format("--management-identity given {} times: a board holds at most {} identities",
                               k.count, kMaxIdentities);
          },
          [](const ClearAndSet&) {
            return std::string(
                "--clear-management empties the allow-list and --management-identity fills it; pick one");
          },
          [](const MixedForms&) {
            return std::string(
                "--management-identity with no value reads the board back and with a value sets it; pick one");
          },
      },
      kind);
}

std::expected<Hash16, Error> parse_identity(std::string_view text) {
  std::string_view digits = util::text::trim(text);
  // Needs more than one byte so that a lone "<" is not taken as both brackets; "<>" becomes empty
  // and then fails as WrongLength with 0 given.
  if (digits.size() > 1 && digits.front() == '<' && digits.back() == '>') {
    digits = digits.substr(1, digits.size() - 2);
  }
  // Counted in bytes after trimming and dropping the brackets, while the error still quotes the
  // text as typed.
  if (digits.size() != kIdentityHexDigits) {
    return std::unexpected(Error{Error::WrongLength{std::string(text), digits.size()}});
  }
  Hash16 hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = util::ascii::hex_value(digits[2 * i]);
    const int low = util::ascii::hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::unexpected(Error{
          Error::NotHexPair{std::string(text), std::string(whole_characters(digits, 2 * i, 2 * i + 2))}});
    }
    // Digit pair 2i, 2i+1 gives byte i: "a7" is 10 × 16 + 7 = 167.
    hash[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return hash;
}

std::expected<IdentityList, Error> parse_identities(std::span<const std::string> texts) {
  // The count is checked before any value is parsed, so nine arguments report TooMany even if some
  // are bad hashes; duplicates are kept as given.
  if (texts.size() > kMaxIdentities) return std::unexpected(Error{Error::TooMany{texts.size()}});
  IdentityList list;
  for (const auto& text : texts) {
    auto hash = parse_identity(text);
    if (!hash) return std::unexpected(std::move(hash).error());
    list.push_back(*hash);
  }
  return list;
}

std::string hex(const Hash16& hash) {
  std::string out;
  for (const std::uint8_t b : hash) out += fmt::format("{:02x}", b);
  return out;
}

std::string describe(const MgmtAllowState& state) {
  std::vector<std::string> hashes;
  hashes.reserve(state.identities.size());
  for (const auto& hash : state.identities) hashes.push_back(hex(hash));
  return fmt::format("allowed={} serving={} src={} identities={}", state.identities.size(),
                     state.serving ? "yes" : "no", state.from_flash ? "flash" : "unset",
                     hashes.empty() ? std::string("none") : util::text::join(hashes, ","));
}

// Four cases from serving and whether the list is empty: both, serving with an empty list, a list
// not yet served, and neither, which adds nothing.
std::string reboot_note(const MgmtAllowState& state) {
  const bool empty = state.identities.empty();
  if (state.serving && !empty) {
    return " The identities above are on the page; the board is serving the list it read at boot until it is reset.";
  }
  if (state.serving) {
    return " The board is still serving its PREVIOUS allow-list: the management destination is created at boot and cannot be withdrawn while the node runs. Reset the board to make this clear take effect.";
  }
  if (!empty) {
    return " The board is not serving remote management yet: the management destination is created at boot. Reset the board and `rnstatus -R` / `orvstat -R` will answer for the identities above.";
  }
  return "";
}

MgmtPlan flash_plan(bool no_management) {
  if (no_management) return MgmtPlan{MgmtPlan::Skip{}};
  return MgmtPlan{MgmtPlan::Ask{}};
}

std::expected<std::optional<MgmtRequest>, Error> settle_request(bool clear_management,
                                                                std::span<const std::string> identities) {
  if (clear_management) {
    if (!identities.empty()) return std::unexpected(Error{Error::ClearAndSet{}});
    return MgmtRequest::clear();
  }
  // An empty span means --management-identity never appeared, so there is no request at all rather
  // than a read-back.
  if (identities.empty()) return std::nullopt;
  // An occurrence counts as valued unless it is empty or only white space; {"", " "} reads back,
  // while one blank beside one hash is MixedForms.
  const auto valued = std::ranges::count_if(identities, [](const std::string& text) { return !blank(text); });
  if (valued == 0) return MgmtRequest::read_back();
  if (static_cast<std::size_t>(valued) != identities.size())
    return std::unexpected(Error{Error::MixedForms{}});
  auto list = parse_identities(identities);
  if (!list) return std::unexpected(std::move(list).error());
  return MgmtRequest::set(std::move(*list));
}

}  // namespace vexload::settings::mgmt
