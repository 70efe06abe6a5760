#pragma once

#include <string_view>

namespace vexload::bundle {

// The text of vexload/catalogue.toml, compiled into the binary.
extern const std::string_view kBuiltinCatalogueText;

// The name the catalogue goes by in error messages.
inline constexpr std::string_view kCatalogueName = "vexload/catalogue.toml";

}  // namespace vexload::bundle
