/*
 * Parses SoftDevice version texts and comma-separated version constraints, and tests versions
 * against them. Version::parse splits a trimmed text into exactly three dot-separated unsigned
 * numbers. VersionReq::parse trims each comma-separated part, reads a leading relation and hands
 * the rest to Version::parse, so version errors come out of the constraint parse unchanged. A
 * VersionReq matches only when every Comparator does, using Version's member-wise ordering.
 */
#include "image/softdevice.hpp"

#include <limits>

#include "util/integers.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vexload::image::softdevice {

std::string Error::message() const {
  return std::visit(
      util::Overloaded{
          [](const BadVersion& e) {
            return util::text::quoted(e.text) + " is not a major.minor.bugfix version";
          },
          [](const BadComparator& e) { return util::text::quoted(e.text) + " is not a version comparator"; },
          [](const EmptyConstraint&) { return std::string("an empty version constraint"); },
      },
      kind);
}

std::expected<Version, Error> Version::parse(std::string_view text) {
  // Every failure reports the whole original text, untrimmed, not the part that failed.
  const auto bad = [&] { return std::unexpected(Error{Error::BadVersion{std::string(text)}}); };
  std::string_view rest = util::text::trim(text);
  std::uint32_t numbers[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    const bool last = i == 2;
    // The third part must run to the end: a further dot means a fourth part.
    if (last != (dot == std::string_view::npos)) return bad();
    const std::string_view part = last ? rest : rest.substr(0, dot);
    // An optional "+", then decimal digits only.
    const auto number = util::integers::parse<std::uint32_t>(part);
    if (!number) return bad();
    numbers[i] = *number;
    if (!last) rest.remove_prefix(dot + 1);
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

std::string Version::to_string() const { return fmt::format("{}.{}.{}", major, minor, bugfix); }

std::string_view to_string(Relation relation) {
  switch (relation) {
    case Relation::Less:
      return "<";
    case Relation::LessEqual:
      return "<=";
    case Relation::Equal:
      return "=";
    case Relation::GreaterEqual:
      return ">=";
    case Relation::Greater:
      return ">";
  }
  // Reached only for a value outside the five enumerators.
  return "?";
}

bool Comparator::matches(const Version& candidate) const {
  switch (relation) {
    case Relation::Less:
      return candidate < version;
    case Relation::LessEqual:
      return candidate <= version;
    case Relation::Equal:
      return candidate == version;
    case Relation::GreaterEqual:
      return candidate >= version;
    case Relation::Greater:
      return candidate > version;
  }
  return false;
}

std::expected<VersionReq, Error> VersionReq::parse(std::string_view text) {
  VersionReq req;
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    // With no comma, substr(0, npos) takes the whole rest. Empty parts are skipped, so
    // ">=7.0.0,,<8.0.0" and a trailing comma both parse. A text of only commas and blanks yields
    // no comparators and fails below.
    const std::string_view part = util::text::trim(rest.substr(0, comma));
    if (!part.empty()) {
      Relation relation;
      std::size_t width = 1;
      // Two-character relations are tested first, so that ">=7.0.0" is not taken as ">" with the
      // version "=7.0.0", which would not parse.
      if (part.starts_with(">=")) {
        relation = Relation::GreaterEqual;
        width = 2;
      } else if (part.starts_with("<=")) {
        relation = Relation::LessEqual;
        width = 2;
      } else if (part.front() == '<') {
        relation = Relation::Less;
      } else if (part.front() == '=') {
        relation = Relation::Equal;
      } else if (part.front() == '>') {
        relation = Relation::Greater;
      } else {
        return std::unexpected(Error{Error::BadComparator{std::string(part)}});
      }
      // Blanks between the relation and the version, as in ">= 7.0.0", are accepted because
      // Version::parse trims its input.
      auto version = Version::parse(part.substr(width));
      if (!version) return std::unexpected(std::move(version).error());
      req.comparators.push_back(Comparator{relation, *version});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (req.comparators.empty()) return std::unexpected(Error{Error::EmptyConstraint{}});
  // Set only on success. It keeps the spacing between comparators as written, not a rebuilt form.
  req.text = std::string(util::text::trim(text));
  return req;
}

bool VersionReq::matches(const Version& candidate) const {
  // A parsed VersionReq always has at least one comparator. A default-built one has none and
  // matches every version.
  for (const Comparator& comparator : comparators) {
    if (!comparator.matches(candidate)) return false;
  }
  return true;
}

}  // namespace vexload::image::softdevice
