#pragma once

// A simulated board firmware on the master side of a pseudo-terminal: the
// slave side is the board's control port as the tool sees it. A thread
// reads what the tool writes, deframes it, records every frame and answers
// each request as told: an acknowledgement, a refusal, a report or nothing,
// optionally after stray bytes and after a delay.

#include <sys/types.h>

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "quillomer_core/framing/hdlc.hpp"
#include "sys/error.hpp"

namespace vexload::testing {

using Bytes = std::vector<std::uint8_t>;

// The bytes one envelope frame of `type` takes on the wire: header, payload
// and HDLC stuffing.
[[nodiscard]] Bytes wire_frame(std::uint8_t type, std::span<const std::uint8_t> payload);

class SimFirmware {
 public:
  // What to send back for a request.
  struct Silent {};  // nothing
  struct Ack {};     // 0x81 [code]; A4 A4 01 for the older radio frame
  struct Refuse {    // 0x82 [code, reason]
    std::uint8_t reason = 0;
  };
  struct Report {  // any envelope frame
    std::uint8_t type = 0;
    Bytes payload;
  };
  using Answer = std::variant<Silent, Ack, Refuse, Report>;

  // How to treat every arrival of one request.
  struct Rule {
    Answer answer = Silent{};
    // Wire bytes sent at once, before the answer: frames from wire_frame,
    // log text, garbage.
    std::vector<Bytes> strays;
    // The answer (what is left of it after early_bytes) goes out this long
    // after the request arrived.
    std::chrono::milliseconds delay{0};
    // Leading wire bytes of the answer sent at once, with the strays.
    std::size_t early_bytes = 0;
    // Arrivals answered; later arrivals of the request get nothing.
    std::size_t answers = std::numeric_limits<std::size_t>::max();
    // Arrivals that get nothing before the first answered one (an answer lost
    // on the way).
    std::size_t ignored = 0;

    Rule() = default;
    // Implicit, so that a bare answer reads as a rule: on(code, Ack{}).
    template <typename A>
      requires std::constructible_from<Answer, A>
    Rule(A a) : answer(std::move(a)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] Rule preceded_by(std::vector<Bytes> bytes) const {
      Rule rule = *this;
      rule.strays = std::move(bytes);
      return rule;
    }
    [[nodiscard]] Rule delayed(std::chrono::milliseconds by, std::size_t early = 0) const {
      Rule rule = *this;
      rule.delay = by;
      rule.early_bytes = early;
      return rule;
    }
    [[nodiscard]] Rule limited(std::size_t n) const {
      Rule rule = *this;
      rule.answers = n;
      return rule;
    }
    [[nodiscard]] Rule after_ignoring(std::size_t n) const {
      Rule rule = *this;
      rule.ignored = n;
      return rule;
    }
  };

  // A new pseudo-terminal; the simulator answers on its master side and keeps
  // the slave open (raw) so the master never sees a hang-up.
  [[nodiscard]] static std::expected<std::unique_ptr<SimFirmware>, sys::Error> start();
  // Takes over an open pseudo-terminal master descriptor, whoever made it
  // (it is closed on failure too). To answer on a master that another owner
  // keeps, such as PtyPort's, pass a dup of it.
  [[nodiscard]] static std::expected<std::unique_ptr<SimFirmware>, sys::Error> attach(int master);

  SimFirmware(const SimFirmware&) = delete;
  SimFirmware& operator=(const SimFirmware&) = delete;
  // Stops the thread and closes every descriptor the simulator holds.
  ~SimFirmware();

  // Where the tool opens the port.
  [[nodiscard]] const std::filesystem::path& slave_path() const { return slave_path_; }
  // The slave's device number, for a device node made elsewhere.
  [[nodiscard]] dev_t slave_device() const { return slave_device_; }
  [[nodiscard]] int master() const { return master_; }

  // Answers the capability query with a report of `codes`.
  void answer_capabilities(std::vector<std::uint8_t> codes, std::uint8_t lead = 0x01);
  // How to answer request `code` (the capability query included). A code
  // without a rule gets no answer.
  void on(std::uint8_t code, Rule rule);
  // How to answer the older 21-byte radio frame.
  void on_older_radio_frame(Rule rule);

  // Every frame received so far, unstuffed, in arrival order.
  [[nodiscard]] std::vector<Bytes> received() const;
  // Received envelope frames of type `code`.
  [[nodiscard]] std::size_t count(std::uint8_t code) const;
  // Received older radio frames.
  [[nodiscard]] std::size_t older_radio_frames() const;
  // Waits until at least `n` frames have arrived; false on timeout.
  [[nodiscard]] bool wait_for_frames(std::size_t n, std::chrono::milliseconds timeout) const;

  // Stops answering and joins the thread; pending delayed answers are dropped.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Clock::time_point due;
    Bytes bytes;
  };

  SimFirmware(int master, int slave, int wake, std::filesystem::path slave_path, dev_t slave_device);
  void run();
  void handle(const Bytes& frame, Clock::time_point now);
  void send(std::span<const std::uint8_t> bytes);

  int master_ = -1;
  int slave_ = -1;
  int wake_ = -1;  // eventfd that interrupts the thread's poll
  std::filesystem::path slave_path_;
  dev_t slave_device_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::uint8_t, Rule> rules_;
  Rule older_rule_;
  std::map<int, std::size_t> arrivals_;  // per request code; -1 for the older radio frame
  std::vector<Bytes> received_;
  bool stopping_ = false;

  // Owned by the thread.
  quillomer_core::framing::hdlc::Deframer deframer_;
  std::vector<Pending> pending_;

  std::thread thread_;
};

}  // namespace vexload::testing
