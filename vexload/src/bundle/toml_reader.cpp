/*
 * Wraps the TOML parser so that every failure comes back as a TomlError carrying a dotted key and,
 * where known, a line and column. parse turns the text into a toml::table, and a Table then walks
 * it: each accessor looks a key up, checks its type and builds the child's dotted key with
 * child_key, so nested tables carry their full path down, such as board.x.app.file. A Table holds
 * a pointer into the parsed document, so the toml::table returned by parse must outlive every
 * Table made from it.
 */
#include "bundle/toml_reader.hpp"

#include <limits>

#include "util/text.hpp"
#include "util/try.hpp"

namespace vexload::bundle::manifest::toml_reader {
namespace {

TomlError error_at(const toml::node& node, std::string key, std::string problem) {
  const auto& begin = node.source().begin;
  return TomlError{std::move(key), std::move(problem), begin.line, begin.column};
}

// "a string", "an integer" and so on, for "expected ..., found ..." messages.
std::string_view described(toml::node_type type) {
  switch (type) {
    case toml::node_type::none:
      return "nothing";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
  }
  return "a value";
}

// A number where a string is wanted gives "expected a string, found an integer".
TomlError wrong_type(const toml::node& node, std::string key, toml::node_type wanted) {
  return error_at(node, std::move(key),
                  fmt::format("expected {}, found {}", described(wanted), described(node.type())));
}

// Only ASCII letters, digits, '_' and '-' may appear bare; an empty key is never bare, so it is
// always shown quoted.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Handles the library both with and without exceptions; either way a syntax error has an empty key
// and the parser's position.
std::expected<toml::table, TomlError> parse(std::string_view text) {
#if TOML_EXCEPTIONS
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    return std::unexpected(TomlError{"", std::string(error.description()), begin.line, begin.column});
  }
#else
  toml::parse_result result = toml::parse(text);
  if (!result) {
    const auto& error = result.error();
    const auto& begin = error.source().begin;
    return std::unexpected(TomlError{"", std::string(error.description()), begin.line, begin.column});
  }
  return std::move(result).table();
#endif
}

// "nrf52" stays as it is, while a key containing a space or a dot is passed through
// util::text::quoted.
std::string key_segment(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : util::text::quoted(key);
}

// A root Table has an empty key, so its children get no leading dot: "bundle", then
// "bundle.version" one level down.
std::string Table::child_key(std::string_view name) const {
  return key_.empty() ? key_segment(name) : fmt::format("{}.{}", key_, key_segment(name));
}

// A missing key is reported under the parent table's key, not its own, and at the parent table's
// position.
std::expected<const toml::node*, TomlError> Table::required(std::string_view name) const {
  const toml::node* node = table_->get(name);
  if (node != nullptr) return node;
  TomlError error{key_, fmt::format("missing required key {}", key_segment(name)), 0, 0};
  // The document itself always begins at line 1; only a named table has a useful place.
  if (!key_.empty()) {
    error.line = table_->source().begin.line;
    error.column = table_->source().begin.column;
  }
  return std::unexpected(std::move(error));
}

std::expected<const toml::array*, TomlError> Table::as_array(const toml::node& node, const std::string& key) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return std::unexpected(wrong_type(node, key, toml::node_type::array));
  return array;
}

std::expected<std::string, TomlError> Table::string_value(const toml::node& node, const std::string& key) {
  const auto* value = node.as_string();
  if (value == nullptr) return std::unexpected(wrong_type(node, key, toml::node_type::string));
  return value->get();
}

// A single choice reads "expected \"none\""; several read "expected one of" followed by the joined
// list.
TomlError Table::unknown_value(const toml::node& node, const std::string& key, std::string_view text,
                               const std::vector<std::string>& names) {
  const std::string wanted = names.size() == 1 ? names.front() : "one of " + util::text::join(names);
  return error_at(node, key, fmt::format("unknown value {}, expected {}", util::text::quoted(text), wanted));
}

std::expected<std::string, TomlError> Table::required_string(std::string_view name) const {
  auto node = required(name);
  if (!node) return std::unexpected(std::move(node).error());
  return string_value(**node, child_key(name));
}

// Only an absent key reads as empty; a key that is present but not a string is an error.
std::expected<std::optional<std::string>, TomlError> Table::optional_string(std::string_view name) const {
  const toml::node* node = table_->get(name);
  if (node == nullptr) return std::optional<std::string>{};
  auto value = string_value(*node, child_key(name));
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional<std::string>{std::move(*value)};
}

// Element keys are indexed from 0, as in "key[0]", and the first element that is not a string ends
// the read.
std::expected<std::vector<std::string>, TomlError> Table::string_list(const toml::node& node,
                                                                      const std::string& key) {
  auto array = as_array(node, key);
  if (!array) return std::unexpected(std::move(array).error());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < (*array)->size(); ++i) {
    auto value = string_value(*(*array)->get(i), fmt::format("{}[{}]", key, i));
    if (!value) return std::unexpected(std::move(value).error());
    out.push_back(std::move(*value));
  }
  return out;
}

// An absent key and an empty array both give an empty list, so callers cannot tell them apart.
std::expected<std::vector<std::string>, TomlError> Table::optional_string_list(std::string_view name) const {
  const toml::node* node = table_->get(name);
  if (node == nullptr) return std::vector<std::string>{};
  return string_list(*node, child_key(name));
}

std::expected<std::vector<std::string>, TomlError> Table::required_string_list(std::string_view name) const {
  auto node = required(name);
  if (!node) return std::unexpected(std::move(node).error());
  return string_list(**node, child_key(name));
}

// TOML integers are 64-bit signed, so the range 0 to 4294967295 is checked before narrowing; -1
// and 4294967296 are both rejected at the value's position.
std::expected<std::uint32_t, TomlError> Table::required_u32(std::string_view name) const {
  auto node = required(name);
  if (!node) return std::unexpected(std::move(node).error());
  const std::string key = child_key(name);
  const auto* value = (*node)->as_integer();
  if (value == nullptr) return std::unexpected(wrong_type(**node, key, toml::node_type::integer));
  const std::int64_t number = value->get();
  if (number < 0 || number > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return std::unexpected(
        error_at(**node, key,
                 fmt::format("{} is out of range for an unsigned 32-bit integer (0 to 4294967295)", number)));
  }
  return static_cast<std::uint32_t>(number);
}

// The returned Table points into the same document as this one and carries the dotted key of its
// child.
std::expected<Table, TomlError> Table::required_table(std::string_view name) const {
  auto node = required(name);
  if (!node) return std::unexpected(std::move(node).error());
  const std::string key = child_key(name);
  const toml::table* table = (*node)->as_table();
  if (table == nullptr) return std::unexpected(wrong_type(**node, key, toml::node_type::table));
  return Table(*table, key);
}

std::expected<std::optional<Table>, TomlError> Table::optional_table(std::string_view name) const {
  const toml::node* node = table_->get(name);
  if (node == nullptr) return std::optional<Table>{};
  const std::string key = child_key(name);
  const toml::table* table = node->as_table();
  if (table == nullptr) return std::unexpected(wrong_type(*node, key, toml::node_type::table));
  return std::optional<Table>{Table(*table, key)};
}

// Every value of the outer table must itself be a table: board.x = 1 fails with key "board.x".
// Names come back in the order the toml::table yields them.
std::expected<std::vector<std::pair<std::string, Table>>, TomlError> Table::optional_tables(
    std::string_view name) const {
  VEXLOAD_TRY(const auto outer, optional_table(name));
  std::vector<std::pair<std::string, Table>> out;
  if (!outer) return out;
  for (const auto& [key, node] : outer->table()) {
    std::string inner_name(key.str());
    std::string inner_key = outer->child_key(inner_name);
    const toml::table* inner = node.as_table();
    if (inner == nullptr) return std::unexpected(wrong_type(node, inner_key, toml::node_type::table));
    out.emplace_back(std::move(inner_name), Table(*inner, std::move(inner_key)));
  }
  return out;
}

}  // namespace vexload::bundle::manifest::toml_reader
