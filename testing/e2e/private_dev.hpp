#pragma once

// The inside of an end-to-end run: a private mount namespace whose /dev is a
// fresh tmpfs with its own devpts instance, the few device nodes a program
// expects, and one pseudo-terminal per simulated USB serial port.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sys/error.hpp"
#include "testing/e2e/unique_fd.hpp"

namespace vexload::testing::e2e {

// One serial port as it appears in the private /dev.
struct PortNode {
  std::string node;                  // "ttyACM0": the slave is bound onto /dev/ttyACM0
  std::optional<std::string> by_id;  // a link /dev/serial/by-id/<by_id> -> ../../<node>
  bool raw = false;                  // start the line in raw mode instead of a fresh tty's defaults
};

// Whether `name` can stand for one directory entry: not empty, not "." or
// "..", no slash, no NUL.
[[nodiscard]] bool is_plain_name(std::string_view name);

// Moves the calling process into a new mount namespace, makes every mount in
// it private, mounts the private /dev and creates `ports` in it. Returns the
// master side of each port, in order. Only for a process forked for the
// purpose: it never returns to the namespace it came from.
[[nodiscard]] std::expected<std::vector<UniqueFd>, sys::Error> enter_private_dev(
    std::span<const PortNode> ports);

// The same, but the private /dev is the host directory `dir`, bound over /dev
// inside the namespace: the test process changes what the program sees by
// changing `dir` (ports and drive nodes coming and going with a board's
// resets). The pseudo-terminals are the host's, so a port the test makes with
// posix_openpt and links into `dir` as "/dev/pts/N" opens inside too.
[[nodiscard]] std::expected<std::vector<UniqueFd>, sys::Error> enter_bound_dev(
    const std::filesystem::path& dir, std::span<const PortNode> ports);

}  // namespace vexload::testing::e2e
