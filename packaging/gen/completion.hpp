#pragma once

// The bash and zsh completion scripts of vexload, written from its option set
// and its board catalogue when the tool is built.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"

namespace vexload::packaging {

// What a shell offers for an option's value.
enum class Values {
  None,         // a flag: no value
  Free,         // free text: nothing to offer
  Files,        // file names
  Directories,  // directory names
  Words,        // one of `words`
  Items,        // a list of `words`, comma separated
  Serials,      // the serial numbers of attached running boards, or a port path
  Boards,       // the serial numbers and USB device names of attached catalogue boards
};

struct CompletedOption {
  std::string name{};        // "--bundle"
  std::string short_name{};  // "-q", or empty
  std::string value_name{};  // "PATH"; empty for a flag
  bool optional_value = false;
  bool repeatable = false;
  bool hidden = false;    // its value is completed, the option itself never offered
  std::string summary{};  // one line of help
  Values values = Values::None;
  std::vector<std::string> words{};
};

// Nothing when every word offered may stand unquoted in a shell's word list
// (letters, digits and ._+-=,:), else the first word that may not.
[[nodiscard]] std::expected<void, std::string> check_words(std::span<const CompletedOption> options);

// Both take options whose words passed check_words. `running` are the USB IDs of boards running their
// firmware: the --watch value offers the serial numbers of the attached devices with those IDs.
// `bootloader` are those of boards in their bootloader: the --only value offers the serial numbers and
// the USB device names (3-2.4) of the attached devices with any ID of either list.
[[nodiscard]] std::string bash_completion(std::span<const CompletedOption> options,
                                          std::span<const bundle::UsbId> running,
                                          std::span<const bundle::UsbId> bootloader);
[[nodiscard]] std::string zsh_completion(std::span<const CompletedOption> options,
                                         std::span<const bundle::UsbId> running,
                                         std::span<const bundle::UsbId> bootloader);

}  // namespace vexload::packaging
