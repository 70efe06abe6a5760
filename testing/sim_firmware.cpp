/*
 * Runs a simulated board firmware on the master side of a pseudo-terminal whose slave the tool
 * under test opens. start or attach makes the master non-blocking and close-on-exec, opens the
 * slave in raw mode and creates an eventfd, and the private constructor then launches a thread
 * running run(). run() polls the master and the eventfd, feeds what it reads to the HDLC deframer
 * and passes each complete frame to handle(). handle() records the frame, picks the rule for its
 * envelope type or for the older radio frame, sends strays and the early part of the answer at
 * once, and queues the rest in pending_ for a later pass of run(). The test thread's setters and
 * queries share rules_, arrivals_, received_ and stopping_ with the simulator thread under mutex_.
 */
#include "testing/sim_firmware.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "quillomer_core/envelope.hpp"
#include "quillomer_core/rnode.hpp"

namespace vexload::testing {

namespace envelope = quillomer_core::envelope;
namespace hdlc = quillomer_core::framing::hdlc;
namespace rnode = quillomer_core::rnode;

namespace {

// Bytes taken per read. poll reports a larger burst as readable again, so it is read over several
// loop passes.
constexpr std::size_t kReadChunk = 4096;
// How long one write to the master may wait for room before it is given up.
constexpr int kWriteWaitMs = 1000;

// A frame is recognised only by its length and two leading magic bytes. Such a frame never reaches
// envelope decoding in handle().
bool is_older_radio_frame(std::span<const std::uint8_t> frame) {
  return frame.size() == rnode::kLegacyFrameLen && frame[0] == rnode::kLegacyMagic &&
         frame[1] == rnode::kLegacyMagic;
}

// The wire bytes of `answer` to a request with `code`.
Bytes answer_bytes(const SimFirmware::Answer& answer, std::uint8_t code, bool older) {
  using SF = SimFirmware;
  // An older frame gets the legacy acknowledgement. An envelope request gets an acknowledgement
  // whose payload echoes its code; for example, an ack to 0x10 carries the single byte 0x10.
  if (std::holds_alternative<SF::Ack>(answer)) {
    if (older) return hdlc::frame(rnode::kLegacyAck);
    const std::uint8_t payload[] = {code};
    return wire_frame(envelope::frame_type::kAck, payload);
  }
  // handle sets `code` only for envelope requests, so a refusal to an older radio frame carries
  // code 0 before its reason.
  if (const auto* refuse = std::get_if<SF::Refuse>(&answer)) {
    const std::uint8_t payload[] = {code, refuse->reason};
    return wire_frame(envelope::frame_type::kRefusal, payload);
  }
  // A report goes out with its own type and payload, whatever the request was.
  if (const auto* report = std::get_if<SF::Report>(&answer)) return wire_frame(report->type, report->payload);
  // Silent yields no bytes. handle then sends only the strays and queues nothing, because `early`
  // equals the answer's size of 0.
  return {};
}

// Makes `fd` a raw terminal so that nothing is echoed or translated.
bool make_raw(int fd) {
  ::termios tio{};
  // Fails when the descriptor is not a terminal. The caller turns false into an error from errno.
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  // cfmakeraw turns off echo, canonical input and character translation. CLOCAL ignores the modem
  // control lines, and CREAD enables the receiver.
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Closes the descriptors given unless released.
struct Closer {
  // Negative entries are skipped, so a slot that was never opened is harmless.
  std::vector<int> fds;
  ~Closer() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Clearing passes ownership to whoever keeps the descriptors, so the destructor closes nothing.
  void release() { fds.clear(); }
};

// The slave side of `master`, opened without a path where the kernel allows.
int open_peer(int master) {
#ifdef TIOCGPTPEER
  // TIOCGPTPEER opens the slave straight from the master descriptor, with no lookup of the path.
  // When it fails, the code falls back to opening the slave by name.
  const int fd = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return fd;
#endif
  char name[128];
  // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
  if (::ptsname_r(master, name, sizeof name) != 0) return -1;
  return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

// The envelope is encoded first, and the HDLC framing, with its byte stuffing, wraps the whole
// encoded frame.
Bytes wire_frame(std::uint8_t type, std::span<const std::uint8_t> payload) {
  return hdlc::frame(envelope::encode_frame(type, payload));
}

std::expected<std::unique_ptr<SimFirmware>, sys::Error> SimFirmware::start() {
  int master = -1;
  int slave = -1;
  // If openpty fails, nothing has been opened yet, so nothing needs closing.
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return std::unexpected(sys::last_error("openpty"));
  }
  ::close(slave);  // attach opens its own peer
  return attach(master);
}

std::expected<std::unique_ptr<SimFirmware>, sys::Error> SimFirmware::attach(int master) {
  // The Closer owns the master from the first line, so every early return below closes it,
  // including when start() is the caller.
  Closer closer{{master}};
  // With close-on-exec set, processes spawned by a test do not inherit the master.
  if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(sys::last_error("fcntl(FD_CLOEXEC)"));
  const int flags = ::fcntl(master, F_GETFL);
  // Non-blocking, so that read in run() and write in send() return EAGAIN instead of stalling the
  // thread.
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(sys::last_error("fcntl(O_NONBLOCK)"));
  }
  // The slave cannot be opened until the master is unlocked.
  if (::unlockpt(master) != 0) return std::unexpected(sys::last_error("unlockpt"));
  char name[128] = {};
  // This name becomes slave_path() even when the slave itself is opened through TIOCGPTPEER.
  if (::ptsname_r(master, name, sizeof name) != 0) return std::unexpected(sys::last_error("ptsname_r"));
  const int slave = open_peer(master);
  if (slave < 0) return std::unexpected(sys::last_error("opening the pseudo-terminal's slave"));
  // The slave joins the Closer, so a failure in any later step closes both descriptors.
  closer.fds.push_back(slave);
  // Raw mode lets the tool's bytes reach the master unaltered and keeps answers from being echoed
  // back to the simulator.
  if (!make_raw(slave)) return std::unexpected(sys::last_error("tcsetattr"));
  struct ::stat st{};
  // The slave's st_rdev is the device number that slave_device() reports.
  if (::fstat(slave, &st) != 0) return std::unexpected(sys::last_error("fstat"));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return std::unexpected(sys::last_error("eventfd"));
  // Nothing below can fail, so ownership of all three descriptors passes to the object.
  closer.release();
  // The constructor is private, so the object is built with a plain new and wrapped at once.
  return std::unique_ptr<SimFirmware>(new SimFirmware(master, slave, wake, name, st.st_rdev));
}

// thread_ is the last member declared, so every other member is initialised before run() starts on
// the new thread.
SimFirmware::SimFirmware(int master, int slave, int wake, std::filesystem::path slave_path,
                         dev_t slave_device)
    : master_(master),
      slave_(slave),
      wake_(wake),
      slave_path_(std::move(slave_path)),
      slave_device_(slave_device),
      thread_([this] { run(); }) {}

// stop() comes first so that the thread has finished using the descriptors before they are closed.
SimFirmware::~SimFirmware() {
  stop();
  ::close(wake_);
  ::close(slave_);
  ::close(master_);
}

void SimFirmware::stop() {
  {
    // The flag is set under the mutex; run() checks it after every return from poll.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Writing to the eventfd makes wake_ readable. That ends run()'s poll, or send()'s wait for
  // room. The counter is never read back, so wake_ stays readable afterwards.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  // The joinable check lets the destructor call stop() again after an explicit stop().
  if (thread_.joinable()) thread_.join();
}

// The payload is the lead byte followed by the codes: for example, lead 0x01 with codes {0x20,
// 0x21} gives 01 20 21.
void SimFirmware::answer_capabilities(std::vector<std::uint8_t> codes, std::uint8_t lead) {
  Bytes payload{lead};
  payload.insert(payload.end(), codes.begin(), codes.end());
  on(envelope::frame_type::kCapabilityQuery,
     Rule(Report{envelope::frame_type::kCapabilityReport, std::move(payload)}));
}

void SimFirmware::on(std::uint8_t code, Rule rule) {
  std::lock_guard lock(mutex_);
  rules_[code] = std::move(rule);
  // Replacing a rule restarts its arrival count, so `ignored` and `answers` apply to arrivals
  // counted from this call onward.
  arrivals_.erase(code);
}

void SimFirmware::on_older_radio_frame(Rule rule) {
  std::lock_guard lock(mutex_);
  older_rule_ = std::move(rule);
  // The key -1 holds the older frame's count apart from every one-byte code.
  arrivals_.erase(-1);
}

std::vector<Bytes> SimFirmware::received() const {
  std::lock_guard lock(mutex_);
  // A copy is taken under the lock, because the thread appends to received_ at the same time.
  return received_;
}

std::size_t SimFirmware::count(std::uint8_t code) const {
  std::lock_guard lock(mutex_);
  // Each recorded frame is decoded again on every call; frames that fail to decode are not
  // counted.
  return static_cast<std::size_t>(std::ranges::count_if(received_, [&](const Bytes& frame) {
    const auto decoded = envelope::decode_frame(frame);
    return decoded.has_value() && decoded->type == code;
  }));
}

std::size_t SimFirmware::older_radio_frames() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(received_, is_older_radio_frame));
}

// handle notifies after every frame it records. The predicate is checked first, so a count that
// has already been reached, or is 0, returns true at once.
bool SimFirmware::wait_for_frames(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

// pending_ and deframer_ are used only here and in handle(), which runs on this same thread, so
// they need no lock.
void SimFirmware::run() {
  bool master_open = true;
  for (;;) {
    const auto now = Clock::now();
    // Send what is due, then wait for input or the next due answer.
    std::ranges::sort(pending_, {}, &Pending::due);
    // Every answer due by `now` goes out, in order of due time, before the thread waits again.
    while (!pending_.empty() && pending_.front().due <= now) {
      send(pending_.front().bytes);
      pending_.erase(pending_.begin());
    }
    // With nothing pending, -1 makes poll wait until input arrives or stop() writes to wake_.
    int timeout = -1;
    if (!pending_.empty()) {
      // The wait is rounded up to whole milliseconds so poll does not wake just before the due
      // time and spin; 1.2 ms left waits 2 ms. The clamp maps an overdue answer to 0 and an
      // overlong wait to INT_MAX.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending_.front().due - now).count();
      timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait, 0, INT_MAX));
    }
    ::pollfd fds[2] = {{wake_, POLLIN, 0}, {master_open ? master_ : -1, POLLIN, 0}};
    // EINTR counts as a spurious wake-up and the loop goes on. Any other poll error ends the
    // thread without stopping_ being set.
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    {
      std::lock_guard lock(mutex_);
      // This check runs after every return from poll, so a stop ends the loop even while input is
      // waiting.
      if (stopping_) return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      Bytes buffer(kReadChunk);
      const auto n = ::read(master_, buffer.data(), buffer.size());
      if (n > 0) {
        buffer.resize(static_cast<std::size_t>(n));
        const auto arrived = Clock::now();
        // The deframer keeps a partial frame between reads, so a frame split across reads is
        // completed on a later pass. Results that are not frames are skipped.
        for (auto& result : deframer_.process(buffer)) {
          if (auto* frame = std::get_if<hdlc::Frame>(&result)) handle(frame->bytes, arrived);
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // On end of file or a real error, the master is polled as -1 from now on, which poll
        // ignores. Delayed answers and stop() are still served.
        master_open = false;
      }
    } else if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      master_open = false;  // nothing more will come; keep serving stop()
    }
  }
}

namespace {
// Whether the `arrival`th arrival of a request (from 1) gets its answer.
bool answered(const SimFirmware::Rule& rule, std::size_t arrival) {
  // The check `arrival > ignored` comes first, so the subtraction cannot wrap. Example: with
  // ignored 1 and answers 2, arrival 1 is skipped, arrivals 2 and 3 are answered and arrival 4 is
  // skipped.
  return arrival > rule.ignored && arrival - rule.ignored <= rule.answers;
}
}  // namespace

// The frame is recorded and waiters are woken before any rule is checked, so received() also lists
// frames that get no answer.
void SimFirmware::handle(const Bytes& frame, Clock::time_point now) {
  // The rule is copied out under the lock, so the sending below runs without the mutex and is
  // unaffected by a concurrent on().
  Rule rule;
  std::uint8_t code = 0;
  const bool older = is_older_radio_frame(frame);
  {
    std::lock_guard lock(mutex_);
    received_.push_back(frame);
    arrived_.notify_all();
    if (older) {
      rule = older_rule_;
      // The arrival counts even when it goes unanswered, so each ignored arrival uses up one of
      // the `ignored` slots.
      if (!answered(rule, ++arrivals_[-1])) return;
    } else {
      const auto decoded = envelope::decode_frame(frame);
      // A frame that neither decodes nor is an older radio frame is recorded, but it is not
      // counted and gets no answer.
      if (!decoded.has_value()) return;
      code = decoded->type;
      const auto found = rules_.find(code);
      // A code with no rule is recorded but gets no arrival count and no answer.
      if (found == rules_.end()) return;
      rule = found->second;
      if (!answered(rule, ++arrivals_[code])) return;
    }
  }
  Bytes now_bytes;
  // The strays are joined in their given order and go out before any byte of the answer.
  for (const auto& stray : rule.strays) now_bytes.insert(now_bytes.end(), stray.begin(), stray.end());
  const Bytes answer = answer_bytes(rule.answer, code, older);
  // Without a delay, the whole answer goes out now. With one, only early_bytes (capped at the
  // answer's size) goes now. Example: an 8-byte answer delayed 50 ms with 3 early bytes sends 3
  // bytes now and 5 bytes 50 ms after the request arrived.
  const std::size_t early =
      rule.delay.count() > 0 ? std::min(rule.early_bytes, answer.size()) : answer.size();
  now_bytes.insert(now_bytes.end(), answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(early));
  if (!now_bytes.empty()) send(now_bytes);
  // The tail joins pending_. run() sorts pending_ and sets its poll timeout from it on the next
  // pass.
  if (early < answer.size()) {
    pending_.push_back(
        {now + rule.delay, Bytes(answer.begin() + static_cast<std::ptrdiff_t>(early), answer.end())});
  }
}

void SimFirmware::send(std::span<const std::uint8_t> bytes) {
  // Partial writes advance the span until everything is written.
  while (!bytes.empty()) {
    const auto n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    // On a real write error, the rest of the bytes are dropped without any report.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    // No room: wait for some, but not past a stop.
    ::pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    // The rest is abandoned when no room opens within kWriteWaitMs, when poll fails, or when wake_
    // is readable. Because wake_ stays readable after a stop, any later send to a full master
    // returns at once.
    if (::poll(fds, 2, kWriteWaitMs) <= 0 || (fds[1].revents & POLLIN) != 0) return;
  }
}

}  // namespace vexload::testing
