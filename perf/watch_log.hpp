#pragma once

// Watch files for the --summarize benchmarks: what `--watch --out` writes on
// a long field walk, one stamped line per line of a board's debug log.

#include <cstddef>
#include <filesystem>

namespace vexload::perf {

// Writes a watch file of about `bytes` bytes (whole lines, so a little more)
// to `path`: a walk that starts on 2026-05-01 and logs a line every 1.5 s on
// average, so a gigabyte spans about seven months and a change of daylight
// saving time. Receptions of every class, with and without header flags,
// unreadable ones, transmissions, the firmware's other tags, reconnects with
// the boot lines that follow them, and a few lines with U+FFFD where the
// port garbled a byte. The same `bytes` always gives the same file.
//
// With Lines::Receptions every line is a reception (nine in ten with header
// flags, the rest classified by their words), and the same walk's stamps:
// the input where --summarize reads the most of each line.
enum class Lines { Walk, Receptions };
void write_watch_log(const std::filesystem::path& path, std::size_t bytes, Lines lines = Lines::Walk);

}  // namespace vexload::perf
