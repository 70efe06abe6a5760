#include "settings/name.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace vexload::name {

namespace {

// Refusal reasons this command words itself.
constexpr std::uint8_t kReasonBusy = 4;
constexpr std::uint8_t kReasonNoConsumer = 5;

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
  const auto& bad = std::get<BadName>(kind);
  return fmt::format("--set-name {}: {}", text::quoted(bad.text), bad.error.message());
}

const NodeNameError& Error::cause() const { return std::get<BadName>(kind).error; }

std::expected<NodeName, Error> parse_name(std::string_view text) {
  auto parsed = NodeName::parse(text);
  if (!parsed) return std::unexpected(Error{Error::BadName{std::string(text), parsed.error()}});
  return *parsed;
}

std::expected<std::optional<NameAction>, Error> settle_action(const std::optional<std::string>& set_name,
                                                              bool clear_name) {
  if (set_name) {
    if (text::trim(*set_name).empty()) return NameAction{NameAction::ReadBack{}};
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
  if (state.ble_stale) {
    const std::string target = state.custom ? std::string(quillomer_core::truncate_on_char_boundary(
                                                  state.mesh_name.as_str(), NodeName::kBleMaxBytes))
                                            : std::string("its derived name");
    return fmt::format(
        " Bluetooth still advertises {}: the advertisement is built once at boot and cannot be rebuilt while "
        "the radio is up. Reset the board and it will show {} — the mesh name is already in force.",
        state.ble_name, target);
  }
  if (state.custom && state.ble_name.as_str() != state.mesh_name.as_str()) {
    return fmt::format(
        " Bluetooth shows {} rather than {}: a BLE device name may be at most {} bytes, so the name is "
        "shortened there and left whole on the mesh.",
        state.ble_name, state.mesh_name, NodeName::kBleMaxBytes);
  }
  return {};
}

std::string name_report_line(std::string_view label, const NameAction& action, const NodeNameState& state) {
  const std::string names = describe_names(state);
  const std::string note = reboot_note(state);
  if (std::holds_alternative<NameAction::Set>(action.kind)) {
    return fmt::format(
        "{}: name set — {}. It survives resets; the board's own [NAME ] line on if00 says the same.{}", label,
        names, note);
  }
  if (std::holds_alternative<NameAction::Clear>(action.kind)) {
    return fmt::format("{}: name cleared — {}. The board is back to the names derived from its identity.{}",
                       label, names, note);
  }
  return fmt::format("{}: {}.{}", label, names, note);
}

std::string name_refused_line(std::string_view label, std::uint8_t reason, std::string_view reason_text) {
  if (reason == kReasonNoConsumer) {
    return fmt::format(
        "{}: this board's firmware carries no node name — the name was refused, not stored. Neither "
        "retrying nor rebooting helps; only firmware that honours it does. The board stays on its derived "
        "Orvel-/OV- names.",
        label);
  }
  if (reason == kReasonBusy) {
    return fmt::format(
        "{}: the board is still coming up and cannot say what it is called yet. Nothing was written; run the "
        "command again in a second.",
        label);
  }
  return fmt::format("{}: the board refused the name — {}.", label, reason_text);
}

std::string name_no_reply_line(std::string_view label) {
  return fmt::format("{}: the board did not answer about its name, so it is still called whatever it was.",
                     label);
}

std::string name_probe_unanswered_line(std::string_view label, std::string_view explanation) {
  return fmt::format("{}: the board did not answer the capability probe, so its name was left alone. {}",
                     label, explanation);
}

std::string name_unsupported_line(std::string_view label) {
  return fmt::format(
      "{}: this firmware speaks the envelope but has no settable name. Flash the current bundle first.",
      label);
}

std::string identity_report_line(std::string_view label, const IdentityReport& report) {
  return fmt::format("{}: {}.", label, describe_identity(report));
}

std::string identity_refused_line(std::string_view label, std::uint8_t reason) {
  if (reason == kReasonBusy) {
    return fmt::format(
        "{}: the board cannot state its identity hashes yet; run the command again in a second.", label);
  }
  return identity_unanswered_line(label);
}

std::string identity_unsupported_line(std::string_view label) {
  return fmt::format(
      "{}: this firmware does not report its identity hashes; flash the current bundle to read them here, or "
      "read the [IDENTITY] line on the debug port.",
      label);
}

std::string identity_unanswered_line(std::string_view label) {
  return fmt::format("{}: the board did not answer about its identity hashes.", label);
}

}  // namespace vexload::name
