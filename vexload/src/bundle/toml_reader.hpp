#pragma once

// Reads TOML documents onto records: the parse itself, and typed access to a
// table's keys that reports missing keys, wrong types, integers out of range
// and unknown enumeration values as a TomlError naming the dotted key.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle/toml.hpp"

#include "bundle/manifest_error.hpp"
#include "util/text.hpp"

namespace vexload::bundle::manifest::toml_reader {

// Parses `text` as a TOML document; a syntax error becomes a TomlError.
[[nodiscard]] std::expected<toml::table, TomlError> parse(std::string_view text);

// The display form of a key inside a dotted key: bare when TOML allows it
// bare, otherwise quoted.
[[nodiscard]] std::string key_segment(std::string_view key);

template <class E>
using Choices = std::span<const std::pair<std::string_view, E>>;

// One table of the document, with its dotted key for messages (empty for the
// document itself).
class Table {
 public:
  Table(const toml::table& table, std::string key) : table_(&table), key_(std::move(key)) {}

  [[nodiscard]] const toml::table& table() const { return *table_; }
  [[nodiscard]] const std::string& key() const { return key_; }
  // The dotted key of `name` inside this table.
  [[nodiscard]] std::string child_key(std::string_view name) const;

  [[nodiscard]] std::expected<std::string, TomlError> required_string(std::string_view name) const;
  [[nodiscard]] std::expected<std::optional<std::string>, TomlError> optional_string(
      std::string_view name) const;
  // An optional array of strings; absent reads as empty.
  [[nodiscard]] std::expected<std::vector<std::string>, TomlError> optional_string_list(
      std::string_view name) const;
  [[nodiscard]] std::expected<std::vector<std::string>, TomlError> required_string_list(
      std::string_view name) const;
  [[nodiscard]] std::expected<std::uint32_t, TomlError> required_u32(std::string_view name) const;
  [[nodiscard]] std::expected<Table, TomlError> required_table(std::string_view name) const;
  [[nodiscard]] std::expected<std::optional<Table>, TomlError> optional_table(std::string_view name) const;

  // An optional table whose every value is a table (such as board.<name>):
  // those tables with their keys, in key order; absent reads as none.
  [[nodiscard]] std::expected<std::vector<std::pair<std::string, Table>>, TomlError> optional_tables(
      std::string_view name) const;

  template <class E>
  [[nodiscard]] std::expected<E, TomlError> required_enum(std::string_view name, Choices<E> choices) const {
    auto node = required(name);
    if (!node) return std::unexpected(std::move(node).error());
    return enum_value(**node, child_key(name), choices);
  }

  template <class E>
  [[nodiscard]] std::expected<std::optional<E>, TomlError> optional_enum(std::string_view name,
                                                                         Choices<E> choices) const {
    const toml::node* node = table_->get(name);
    if (node == nullptr) return std::optional<E>{};
    auto value = enum_value(*node, child_key(name), choices);
    if (!value) return std::unexpected(std::move(value).error());
    return std::optional<E>{*value};
  }

  template <class E>
  [[nodiscard]] std::expected<std::vector<E>, TomlError> required_enum_list(std::string_view name,
                                                                            Choices<E> choices) const {
    auto node = required(name);
    if (!node) return std::unexpected(std::move(node).error());
    const std::string key = child_key(name);
    auto array = as_array(**node, key);
    if (!array) return std::unexpected(std::move(array).error());
    std::vector<E> out;
    for (std::size_t i = 0; i < (*array)->size(); ++i) {
      auto value = enum_value(*(*array)->get(i), fmt::format("{}[{}]", key, i), choices);
      if (!value) return std::unexpected(std::move(value).error());
      out.push_back(*value);
    }
    return out;
  }

  // Whether this table has a key `name` at all.
  [[nodiscard]] bool contains(std::string_view name) const { return table_->contains(name); }

 private:
  [[nodiscard]] std::expected<const toml::node*, TomlError> required(std::string_view name) const;
  [[nodiscard]] static std::expected<std::vector<std::string>, TomlError> string_list(const toml::node& node,
                                                                                      const std::string& key);
  [[nodiscard]] static std::expected<const toml::array*, TomlError> as_array(const toml::node& node,
                                                                             const std::string& key);

  template <class E>
  [[nodiscard]] static std::expected<E, TomlError> enum_value(const toml::node& node, const std::string& key,
                                                              Choices<E> choices) {
    auto text = string_value(node, key);
    if (!text) return std::unexpected(std::move(text).error());
    std::vector<std::string> names;
    for (const auto& [name, value] : choices) {
      if (*text == name) return value;
      names.push_back(util::text::quoted(name));
    }
    return std::unexpected(unknown_value(node, key, *text, names));
  }

  [[nodiscard]] static std::expected<std::string, TomlError> string_value(const toml::node& node,
                                                                          const std::string& key);
  [[nodiscard]] static TomlError unknown_value(const toml::node& node, const std::string& key,
                                               std::string_view text, const std::vector<std::string>& names);

  const toml::table* table_;
  std::string key_;
};

}  // namespace vexload::bundle::manifest::toml_reader
