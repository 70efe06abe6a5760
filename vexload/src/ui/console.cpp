/*
 * Gives two Ui implementations over standard streams: Console prints prompts and reads lines, and
 * Assumed answers for --yes without reading. Both print through print_line, which escapes control
 * characters and flushes each line; quiet silences say but never error. Console's confirm, ask and
 * wait_for_human all go through prompt_line, which turns stream failures into sys::Error, naming
 * errno when a system call set it.
 */
#include "ui/console.hpp"

#include <cerrno>
#include <iostream>

#include <fmt/format.h>

#include "util/ascii.hpp"
#include "util/text.hpp"

namespace vexload::ui {

namespace {

// Lines carry a board's or a bundle's text: whatever control it holds shows
// escaped, and only the program's own line feeds break lines.
void print_line(std::ostream& out, std::string_view line) {
  out << util::text::shown(line, {.line_feeds = true}) << '\n';
  // Flushed per line so each line is out before the next prompt waits for input.
  out.flush();
}

// The streams do not carry errno themselves; it still names the cause when a
// system call failed underneath.
sys::Error stream_error(std::string_view context) {
  // Meaningful only because prompt_line zeroes errno first; a leftover value would name an
  // unrelated failure.
  if (errno != 0) return sys::last_error(context);
  return sys::other(fmt::format("{}: the stream failed", context));
}

}  // namespace

Console::Console(bool quiet) : Console(quiet, std::cin, std::cout) {}
Console::Console(bool quiet, std::istream& in, std::ostream& out) : quiet_(quiet), in_(in), out_(out) {}

void Console::say(std::string_view line) {
  if (!quiet_) print_line(out_, line);
}

void Console::error(std::string_view line) { print_line(out_, line); }

std::expected<std::optional<std::string>, sys::Error> Console::prompt_line(std::string_view prompt) {
  errno = 0;
  // The prompt ends without a line feed, so the answer is typed on the same line.
  out_ << util::text::shown(prompt, {.line_feeds = true});
  out_.flush();
  if (!out_) return std::unexpected(stream_error("writing to standard output"));
  std::string line;
  // A last line without a line feed still counts as read; only end of input with nothing read
  // gives nothing.
  if (!std::getline(in_, line)) {
    // bad() means a read error, as opposed to plain end of input.
    if (in_.bad()) return std::unexpected(stream_error("reading standard input"));
    if (line.empty()) return std::nullopt;  // end of input, nothing read
  }
  return line;
}

std::expected<bool, sys::Error> Console::confirm(std::string_view question) {
  auto line = prompt_line(fmt::format("{} [y/N] ", question));
  if (!line) return std::unexpected(line.error());
  if (!line->has_value()) {
    // At end of input a line feed is printed so that later output does not follow the prompt on
    // its line; the question is then taken as no.
    print_line(out_, "");
    return false;
  }
  // Only y and yes count here, in any case, with blanks trimmed.
  const std::string answer = util::ascii::lower(util::text::trim(**line));
  return answer == "y" || answer == "yes";
}

std::expected<std::optional<std::string>, sys::Error> Console::ask(std::string_view prompt) {
  auto line = prompt_line(fmt::format("{} ", prompt));
  if (!line) return std::unexpected(line.error());
  if (!line->has_value()) {
    print_line(out_, "");
    return std::nullopt;
  }
  const std::string_view answer = util::text::trim(**line);
  // A blank line means take the default, the same as end of input.
  if (answer.empty()) return std::nullopt;
  return std::string(answer);
}

std::expected<void, sys::Error> Console::wait_for_human(std::string_view instruction) {
  auto line = prompt_line(fmt::format("{}\n  press Enter when done: ", instruction));
  if (!line) return std::unexpected(line.error());
  // What was typed is discarded; end of input also lets the run go on, and only a stream error
  // stops it.
  return {};
}

Assumed::Assumed(bool quiet) : Assumed(quiet, std::cout) {}
Assumed::Assumed(bool quiet, std::ostream& out) : quiet_(quiet), out_(out) {}

void Assumed::say(std::string_view line) {
  if (!quiet_) print_line(out_, line);
}

void Assumed::error(std::string_view line) { print_line(out_, line); }

std::expected<bool, sys::Error> Assumed::confirm(std::string_view question) {
  // The question is printed with its assumed answer, so the transcript shows what was decided;
  // under quiet nothing is printed.
  say(fmt::format("{} yes (--yes)", question));
  return true;
}

std::expected<std::optional<std::string>, sys::Error> Assumed::ask(std::string_view prompt) {
  say(fmt::format("{} — taking the default (--yes)", prompt));
  return std::nullopt;
}

std::expected<void, sys::Error> Assumed::wait_for_human(std::string_view instruction) {
  // Fails rather than waiting, since under --yes no input is read.
  return std::unexpected(sys::other(fmt::format(
      "this board needs a step that cannot be automated, and --yes was given:\n{}", instruction)));
}

}  // namespace vexload::ui
