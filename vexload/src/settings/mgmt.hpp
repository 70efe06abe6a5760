#pragma once

// The remote-management allow-list: the Reticulum identities a board answers
// remote status queries (rnstatus -R) from. Parsing identity hashes, the
// command line's request, the flash session's plan, and describing what a
// board reports.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillomer_core/envelope_records.hpp"

namespace vexload::settings::mgmt {

using quillomer_core::Hash16;
using quillomer_core::MgmtAllowState;
using IdentityList = std::vector<Hash16>;

// The most identities a board holds.
inline constexpr std::size_t kMaxIdentities = 8;
// An identity hash as `rnid -i` prints it: 16 bytes in hex.
inline constexpr std::size_t kIdentityHexDigits = 2 * std::tuple_size_v<Hash16>;

// An identity hash that cannot be used, or command-line options that
// contradict each other.
struct Error {
  struct WrongLength {
    std::string text;   // the argument as given
    std::size_t given;  // bytes after trimming and dropping <…>
  };
  struct NotHexPair {
    std::string text;  // the argument as given
    std::string pair;  // the offending pair, widened to whole characters
  };
  struct TooMany {
    std::size_t count;
  };
  struct ClearAndSet {};  // --clear-management with --management-identity
  struct MixedForms {};   // --management-identity with and without values
  using Kind = std::variant<WrongLength, NotHexPair, TooMany, ClearAndSet, MixedForms>;
  Kind kind;

  [[nodiscard]] std::string message() const;
};

// One identity hash: 32 hex digits, surrounding white space and a pair of
// angle brackets around it ignored.
[[nodiscard]] std::expected<Hash16, Error> parse_identity(std::string_view text);

// At most 8 identity hashes, in order; the first bad one fails them all.
[[nodiscard]] std::expected<IdentityList, Error> parse_identities(std::span<const std::string> texts);

// 32 lower-case hex digits.
[[nodiscard]] std::string hex(const Hash16& hash);

// "allowed=… serving=… src=… identities=…".
[[nodiscard]] std::string describe(const MgmtAllowState& state);

// What the board's state means until its next reset, as a sentence to append
// (with its leading blank), or the empty text.
[[nodiscard]] std::string reboot_note(const MgmtAllowState& state);

// What the flash session does with each board's allow-list.
struct MgmtPlan {
  struct Ask {  // ask at the console
    friend bool operator==(const Ask&, const Ask&) = default;
  };
  struct Set {  // send this list
    IdentityList list;
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Skip {  // --no-management: send nothing
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  using Kind = std::variant<Ask, Set, Skip>;
  Kind kind;

  friend bool operator==(const MgmtPlan&, const MgmtPlan&) = default;
};

// The flash session's plan: `Skip` with --no-management, else `Ask`.
[[nodiscard]] MgmtPlan flash_plan(bool no_management);

// What the one-shot command does on every running board.
struct MgmtRequest {
  // Absent: read the list back. Present: set it (empty clears it).
  std::optional<IdentityList> list;

  [[nodiscard]] static MgmtRequest read_back() { return MgmtRequest{std::nullopt}; }
  [[nodiscard]] static MgmtRequest set(IdentityList identities) { return MgmtRequest{std::move(identities)}; }
  [[nodiscard]] static MgmtRequest clear() { return MgmtRequest{IdentityList{}}; }

  friend bool operator==(const MgmtRequest&, const MgmtRequest&) = default;
};

// Turns --clear-management and the --management-identity values (an empty
// text for an occurrence without one) into the one-shot request, or nothing
// when neither option was given.
[[nodiscard]] std::expected<std::optional<MgmtRequest>, Error> settle_request(
    bool clear_management, std::span<const std::string> identities);

}  // namespace vexload::settings::mgmt
