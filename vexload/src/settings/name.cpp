/*
 * Builds the node-name request from --set-name and --clear-name and formats a board's names and
 * identity hashes as text. settle_action chooses the action and calls parse_name, which hands the
 * untrimmed value to NodeName::parse and wraps any failure with the text as typed; the describe
 * functions and reboot_note only read the state passed in.
 */
#include "settings/name.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace vexload::settings::name {

namespace {

std::string hex(const quillomer_core::Hash16& hash) {
  std::string out;
  out.reserve(hash.size() * 2);
  for (const auto byte : hash) out += fmt::format("{:02x}", byte);
  return out;
}

std::string hex_or_none(const std::optional<quillomer_core::Hash16>& hash) {
  return hash ? hex(*hash) : std::string("none");
}

}  // namespace

std::string Error::message() const {
  // BadName is the only alternative in kind, so this std::get cannot throw; cause() relies on the
  // same.
  const auto& bad = std::get<BadName>(kind);
  return fmt::format("--set-name {}: {}", util::text::quoted(bad.text), bad.error.message());
}

const NodeNameError& Error::cause() const { return std::get<BadName>(kind).error; }

std::expected<NodeName, Error> parse_name(std::string_view text) {
  auto parsed = NodeName::parse(text);
  if (!parsed) return std::unexpected(Error{Error::BadName{std::string(text), parsed.error()}});
  return *parsed;
}

std::expected<std::optional<NameAction>, Error> settle_action(const std::optional<std::string>& set_name,
                                                              bool clear_name) {
  // A --set-name value wins when both options are given; clear_name is only consulted without one.
  if (set_name) {
    if (util::text::trim(*set_name).empty()) return NameAction{NameAction::ReadBack{}};
    auto parsed = parse_name(*set_name);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    return NameAction{NameAction::Set{*parsed}};
  }
  if (clear_name) return NameAction{NameAction::Clear{}};
  return std::nullopt;
}

std::string describe_names(const NodeNameState& state) {
  return fmt::format("mesh={} ble={} src={}", state.mesh_name, state.ble_name,
                     state.custom ? "flash" : "derived");
}

std::string describe_identity(const IdentityReport& report) {
  return fmt::format("identity={} probe={} lxmf={}", hex(report.identity), hex_or_none(report.probe),
                     hex_or_none(report.lxmf));
}

std::string reboot_note(const NodeNameState& state) {
  // target is the mesh name cut to NodeName::kBleMaxBytes on a character boundary, or the words
  // "its derived name" when no custom name is set.
  if (state.ble_stale) {
    const std::string target = state.custom ? std::string(quillomer_core::truncate_on_char_boundary(
                                                  state.mesh_name.as_str(), NodeName::kBleMaxBytes))
                                            : std::string("its derived name");
    return fmt::format(
        " Bluetooth still advertises {}: the advertisement is built once at boot and cannot be rebuilt while the radio is up. Reset the board and it will show {} — the mesh name is already in force.",
        state.ble_name, target);
  }
  // A custom name longer than the BLE limit is shown shortened; a derived name whose BLE form
  // differs gives no note.
  if (state.custom && state.ble_name.as_str() != state.mesh_name.as_str()) {
    return fmt::format(
        " Bluetooth shows {} rather than {}: a BLE device name may be at most {} bytes, so the name is shortened there and left whole on the mesh.",
        state.ble_name, state.mesh_name, NodeName::kBleMaxBytes);
  }
  return {};
}

}  // namespace vexload::settings::name
