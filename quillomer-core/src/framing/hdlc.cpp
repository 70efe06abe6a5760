#include "quillomer_core/framing/hdlc.hpp"

#include <algorithm>

namespace quillomer_core::framing::hdlc {

namespace {

constexpr bool needs_escape(std::uint8_t b) { return b == kFlag || b == kEscape; }

}  // namespace

void frame(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(2 * payload.size() + 2);
  out.push_back(kFlag);
  for (const std::uint8_t b : payload) {
    if (needs_escape(b)) {
      out.push_back(kEscape);
      out.push_back(static_cast<std::uint8_t>(b ^ kEscapeMask));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kFlag);
}

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  frame(payload, out);
  return out;
}

Deframer::Deframer() { buffer_.reserve(kInitialCapacity); }

void Deframer::overflow(std::vector<DeframeResult>& out) {
  buffer_.clear();
  in_frame_ = false;
  escaped_ = false;
  if (buffer_.capacity() > kInitialCapacity) {
    std::vector<std::uint8_t>().swap(buffer_);
    buffer_.reserve(kInitialCapacity);
  }
  out.emplace_back(Oversize{});
}

std::vector<DeframeResult> Deframer::process(std::span<const std::uint8_t> bytes) {
  std::vector<DeframeResult> out;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p != end) {
    if (!in_frame_) {
      // Hunting: everything up to the next flag is noise between frames.
      p = std::find(p, end, kFlag);
      if (p == end) break;
      ++p;
      in_frame_ = true;
      escaped_ = false;
      buffer_.clear();
      continue;
    }
    const std::uint8_t b = *p;
    if (b == kFlag) {
      ++p;
      if (buffer_.empty()) {
        // Repeated flags are idle fill; a flag also cancels a pending escape.
        escaped_ = false;
      } else {
        out.emplace_back(Frame{std::vector<std::uint8_t>(buffer_.begin(), buffer_.end())});
        buffer_.clear();
        in_frame_ = false;
        escaped_ = false;
      }
      continue;
    }
    if (escaped_) {
      ++p;
      escaped_ = false;
      if (buffer_.size() >= max_len_) {
        overflow(out);
      } else {
        buffer_.push_back(static_cast<std::uint8_t>(b ^ kEscapeMask));
      }
      continue;
    }
    if (b == kEscape) {
      ++p;
      escaped_ = true;
      continue;
    }
    // A run of plain bytes goes in at once, up to the length limit.
    const std::uint8_t* run_end = std::find_if(p, end, [](std::uint8_t c) { return needs_escape(c); });
    const std::size_t room = max_len_ - buffer_.size();
    const std::size_t run = static_cast<std::size_t>(run_end - p);
    if (run > room) {
      buffer_.insert(buffer_.end(), p, p + room);
      p += room + 1;  // the byte that did not fit is dropped
      overflow(out);
      continue;
    }
    buffer_.insert(buffer_.end(), p, run_end);
    p = run_end;
  }
  return out;
}

}  // namespace quillomer_core::framing::hdlc
