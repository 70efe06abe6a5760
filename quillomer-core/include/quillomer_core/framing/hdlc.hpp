#pragma once

// HDLC-style byte stuffing for the transport port: a frame is a flag, the
// stuffed payload and a flag. No address, control or check field; the
// envelope header carries what integrity checking there is.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace quillomer_core::framing::hdlc {

inline constexpr std::uint8_t kFlag = 0x7E;        // opens and closes a frame
inline constexpr std::uint8_t kEscape = 0x7D;      // the next byte is transformed
inline constexpr std::uint8_t kEscapeMask = 0x20;  // XORed into an escaped byte
// What a new deframer reserves, and what it shrinks back to after a runaway
// frame.
inline constexpr std::size_t kInitialCapacity = 600;
// The largest unstuffed payload a deframer collects.
inline constexpr std::size_t kMaxFrameLen = 0x40000;

// Writes `payload` as one stuffed frame into `out`, replacing what it held.
// Only the flag and escape bytes are escaped.
void frame(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
// The same, into a new buffer.
[[nodiscard]] std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload);

// One complete unstuffed payload.
struct Frame {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Frame&, const Frame&) = default;
};
// A frame grew past the maximum length and was thrown away.
struct Oversize {
  friend bool operator==(const Oversize&, const Oversize&) = default;
};
using DeframeResult = std::variant<Frame, Oversize>;

// Turns a received byte stream back into payloads. Bytes outside frames are
// discarded, empty frames are never delivered, and a frame may arrive split
// over any number of `process` calls.
class Deframer {
 public:
  Deframer();

  // The results completed by `bytes`, in the order they completed.
  [[nodiscard]] std::vector<DeframeResult> process(std::span<const std::uint8_t> bytes);

  // True while a flag has opened a frame that is not yet delivered or dropped.
  [[nodiscard]] bool in_frame() const { return in_frame_; }
  // True when the last byte inside the frame was the escape byte.
  [[nodiscard]] bool escaped() const { return escaped_; }
  // The unstuffed bytes collected so far for the open frame.
  [[nodiscard]] std::size_t buffered() const { return length_; }
  // The bytes set aside for the open frame.
  [[nodiscard]] std::size_t capacity() const { return buffer_.size(); }

 private:
  const std::uint8_t* take_run(const std::uint8_t* p, const std::uint8_t* end);
  void append(std::uint8_t b);
  void grow();
  void overflow(std::vector<DeframeResult>& out);

  // The open frame is the first `length_` bytes; the rest is room that runs of
  // plain bytes are copied into, so the buffer's size is its capacity.
  std::vector<std::uint8_t> buffer_;
  std::size_t length_ = 0;
  std::size_t max_len_ = kMaxFrameLen;
  bool in_frame_ = false;
  bool escaped_ = false;
};

}  // namespace quillomer_core::framing::hdlc
