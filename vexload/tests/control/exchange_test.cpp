/*
 * Runs the control exchanges against a simulated board on a pseudo-terminal and checks both the
 * outcome and the exact frames the board received. It also uses a scripted Port to drive port
 * failures. Most tests loop over a table of cases and open a fresh Bench for each one. Each case
 * installs a SimFirmware rule for the request's frame type, runs one exchange with short Timings,
 * waits for the expected number of frames to arrive, and compares every received frame with the
 * request. describe turns any exchange result into one string, so cases whose results have
 * different types can share a table. The last test installs a trace sink around one exchange and
 * matches its log lines in order.
 */
#include "control/exchange.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "quillomer_core/envelope.hpp"
#include "quillomer_core/framing/hdlc.hpp"
#include "quillomer_core/rnode.hpp"
#include "reply_frames.hpp"
#include "sys/trace.hpp"
#include "testing/fixtures.hpp"
#include "testing/sim_firmware.hpp"
#include "testing/trace_lines.hpp"

namespace vexload::control {
namespace {

namespace core = quillomer_core::envelope;
namespace type = quillomer_core::envelope::frame_type;
namespace hdlc = quillomer_core::framing::hdlc;
using vexload::testing::SimFirmware;
using vexload::testing::wire_frame;
using namespace std::chrono_literals;

using Rule = SimFirmware::Rule;
using Ack = SimFirmware::Ack;
using Refuse = SimFirmware::Refuse;
using Report = SimFirmware::Report;
using Silent = SimFirmware::Silent;

// Short windows so that silent boards cost little.
constexpr Timings kFast{.probe = {30ms, 2}, .command = {50ms, 3}, .write_timeout = 500ms};
// Long enough for every frame a call wrote to reach the simulator.
constexpr auto kSettle = 2s;

// Returns a Hash16 with every byte equal to `byte`, so one value decides how the whole hash looks
// on the wire.
Hash16 filled(std::uint8_t byte) {
  Hash16 h;
  h.fill(byte);
  return h;
}

// A simulated board and the tool's end of its control port, opened and set
// up as the tool opens a board's port.
struct Bench {
  // Moved in only after every step of open_bench succeeds, so sim and fd are either both set or
  // both empty.
  std::unique_ptr<SimFirmware> sim;
  std::optional<sys::SerialPort> fd;

  // Dereferences fd without checking it, so callers must first confirm fd is set, as each test
  // does with ASSERT_TRUE(bench.fd).
  [[nodiscard]] FdPort port() { return FdPort(*fd); }
};

// Each failing step records a non-fatal EXPECT and returns an empty Bench. The caller's
// ASSERT_TRUE(bench.fd) then ends that case, rather than the test stopping inside this helper.
Bench open_bench() {
  Bench bench;
  auto sim = SimFirmware::start();
  EXPECT_TRUE(sim.has_value()) << sim.error().message();
  if (!sim) return bench;
  auto fd = sys::SerialPort::open_serial((*sim)->slave_path());
  EXPECT_TRUE(fd.has_value()) << fd.error().message();
  if (!fd) return bench;
  const auto raw = fd->set_raw_115200_dtr_rts();
  EXPECT_TRUE(raw.has_value()) << raw.error().message();
  if (!raw) return bench;
  bench.sim = std::move(*sim);
  bench.fd.emplace(std::move(*fd));
  return bench;
}

// One line for any exchange's result: "record" when it is `record`.
template <typename Result, typename Record>
std::string describe(const std::expected<Result, sys::Error>& result, const Record& record) {
  // An error becomes "error: " plus its message, as in "error: the port went away" in the
  // port-failure table.
  if (!result) return "error: " + result.error().message();
  // The if constexpr chain maps each outcome alternative to a fixed word. Unsupported, and any
  // alternative not listed, falls to the last branch and reads "unsupported".
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The Record check comes first. When Record is Applied, as in the port-failure test, an
        // Applied outcome therefore reads "record", not "applied". Comparing with == also
        // separates a decoded but wrong record ("other record") from no record at all.
        if constexpr (std::is_same_v<T, Record>) {
          return v == record ? "record" : "other record";
        } else if constexpr (std::is_same_v<T, Applied>) {
          return "applied";
        } else if constexpr (std::is_same_v<T, Refused>) {
          return fmt::format("refused {}", v.reason);
        } else if constexpr (std::is_same_v<T, NotRunning>) {
          return fmt::format("not running {}", v.reason);
        } else if constexpr (std::is_same_v<T, NoReply>) {
          return "no reply";
        } else if constexpr (std::is_same_v<T, ProbeUnanswered>) {
          return "probe unanswered";
        } else {
          return "unsupported";
        }
      },
      *result);
}

// ---- Exchanges against a simulated board on a pseudo-terminal -----------------

TEST(Transact, PicksTheMatchingReplyOutOfWhatArrives) {
  // The strays arrive before the rule's own reply. The exchange must read past every one of them.
  // The "only strays" case shows that none of them counts as an answer: all three attempts run and
  // the result is NoReply.
  const std::vector<Bytes> strays = {
      wire_frame(type::kAck, Bytes{0x03}),                        // another code
      {'[', 'L', 'O', 'R', 'A', ']', ' ', 'R', 'X', '\r', '\n'},  // log text between frames
      wire_frame(type::kRefusal, Bytes{0x06, 0x03, 0x00}),        // three-byte refusal
      wire_frame(type::kAck, Bytes{0x06, 0x00}),                  // two-byte acknowledgement
      hdlc::frame(Bytes{0x01, 0x02, 0x03}),                       // not an envelope frame
      wire_frame(type::kMediaReport, Bytes{0x01, 0x01}),          // a report of another type
  };
  // min_writes and max_writes bound how often the request was written. The range allows for
  // delayed replies, which can let another attempt start before the answer is read.
  struct Case {
    const char* name;
    Rule rule;
    ControlOutcome outcome;
    std::size_t min_writes;
    std::size_t max_writes;
  } cases[] = {
      {"acknowledged", Ack{}, Applied{}, 1, 1},
      {"refused", Refuse{6}, Refused{6}, 1, 1},
      {"strays before the ack in one write", Rule(Ack{}).preceded_by(strays), Applied{}, 1, 1},
      {"only strays", Rule(Silent{}).preceded_by(strays), NoReply{}, 3, 3},
      {"never answered", Silent{}, NoReply{}, 3, 3},
      // Window 50 ms: the first reply lands in the second attempt's window.
      {"reply after the first window", Rule(Ack{}).delayed(75ms), Applied{}, 2, 3},
      {"reply split across windows", Rule(Ack{}).delayed(75ms, 3).limited(1), Applied{}, 2, 3},
  };
  // Encoded once, so every retry is checked against the same bytes.
  const auto request = core::encode_tx_spacing(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bench = open_bench();
    ASSERT_TRUE(bench.fd);
    auto port = bench.port();
    // Installed before the call, so the very first write already meets the rule.
    bench.sim->on(type::kTxSpacing, c.rule);

    const auto outcome = send_command(port, type::kTxSpacing, request, kFast);

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(*outcome, c.outcome);
    // Waits only for min_writes. An extra late write is then tolerated up to max_writes by the
    // checks that follow.
    ASSERT_TRUE(bench.sim->wait_for_frames(c.min_writes, kSettle));
    const auto frames = bench.sim->received();
    EXPECT_GE(frames.size(), c.min_writes);
    EXPECT_LE(frames.size(), c.max_writes);
    // Every attempt must resend the identical request frame.
    for (const auto& frame : frames) EXPECT_EQ(frame, request);
  }
}

// probed sends a capability query before the command. A silent probe or an empty report gives
// ProbeUnanswered after both probe attempts, and no command is sent. A report that does not list
// the code gives Unsupported after one query. The lone-byte report {0x06} counts as not listing
// it, while {0x01, 0x06} does list it.
TEST(Probed, ProbeDecidesWhetherTheCommandIsWritten) {
  struct Case {
    const char* name;
    std::optional<Rule> probe;  // absent: the query goes unanswered
    Rule command;
    ControlOutcome outcome;
    // Expected number of capability queries and of command frames the simulator receives.
    std::size_t queries;
    std::size_t commands;
  } cases[] = {
      {"silent probe", std::nullopt, Ack{}, ProbeUnanswered{}, 2, 0},
      {"empty capability report", Rule(Report{type::kCapabilityReport, {}}), Ack{}, ProbeUnanswered{}, 2, 0},
      {"code not listed", Rule(Report{type::kCapabilityReport, {0x01, 0x03, 0x0F}}), Ack{}, Unsupported{}, 1,
       0},
      {"lead byte only", Rule(Report{type::kCapabilityReport, {0x06}}), Ack{}, Unsupported{}, 1, 0},
      {"listed and acknowledged", Rule(Report{type::kCapabilityReport, {0x01, 0x03, 0x06}}), Ack{}, Applied{},
       1, 1},
      {"listed and refused", Rule(Report{type::kCapabilityReport, {0x01, 0x06}}), Refuse{4}, Refused{4}, 1,
       1},
      {"listed, never answered", Rule(Report{type::kCapabilityReport, {0x01, 0x06}}), Silent{}, NoReply{}, 1,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bench = open_bench();
    ASSERT_TRUE(bench.fd);
    auto port = bench.port();
    if (c.probe) bench.sim->on(type::kCapabilityQuery, *c.probe);
    bench.sim->on(type::kTxSpacing, c.command);
    // Counted through the by-reference capture each time probed asks the builder for the command
    // bytes.
    int built = 0;

    const auto outcome = probed(
        port, type::kTxSpacing,
        [&] {
          ++built;
          return core::encode_tx_spacing(126);
        },
        kFast);

    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(*outcome, c.outcome);
    // Built for each attempt that writes it, and never without a listing.
    EXPECT_EQ(built, static_cast<int>(c.commands));
    // Total frames must equal queries plus commands, which rules out any other frame being
    // written.
    ASSERT_TRUE(bench.sim->wait_for_frames(c.queries + c.commands, kSettle));
    EXPECT_EQ(bench.sim->count(type::kCapabilityQuery), c.queries);
    EXPECT_EQ(bench.sim->count(type::kTxSpacing), c.commands);
    EXPECT_EQ(bench.sim->received().size(), c.queries + c.commands);
  }
}

// The board lists only 0x07. Asking for {0x07, 0x01} must fail even though the first code is
// present, so the check cannot stop at the first match. It returns Unavailable{Unsupported} when a
// code is missing and nullopt when all are present.
TEST(Probed, RequireCapabilitiesWantsEveryCode) {
  auto bench = open_bench();
  ASSERT_TRUE(bench.fd);
  auto port = bench.port();
  bench.sim->answer_capabilities({0x07});
  const std::uint8_t both[] = {0x07, 0x01};
  const std::uint8_t query_only[] = {0x07};

  const auto missing = require_capabilities(port, both, kFast);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, Unavailable{Unsupported{}});
  const auto present = require_capabilities(port, query_only, kFast);
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(*present, std::nullopt);
}

// Each send_ and query_ exchange waits for its own report type. An Ack in its place counts as no
// reply, and so does a report that still shows the old name or profile, so the request is repeated
// on every attempt. Refusals read "refused N". The one exception is the radio query, where reason
// 8 reads "not running 8" while reason 1 stays "refused 1".
TEST(StructuredExchanges, DecodeTheirRecordAndRefuseAnAcknowledgement) {
  // Hashes of flag and escape bytes, so that stuffing is exercised both ways.
  const Hash16 h1 = filled(0x7E);
  const Hash16 h2 = filled(0x7D);
  // parse is dereferenced unchecked, so this name must stay one that parses.
  const auto basecamp = *NodeName::parse("Basecamp");
  const MediaProfile lora_only{.lora = true, .ble = false};
  // A board that reports its airtime locks.
  quillomer_core::RadioConfig radio = testing::kTypicalRadio;
  radio.locks_reported = true;
  // Identity payload: a lead byte followed by h1, Hash16{} and h2 back to back, as the board sends
  // it.
  Bytes identity{0x02};
  for (const auto& h : {h1, Hash16{}, h2}) identity.insert(identity.end(), h.begin(), h.end());
  // The same payload answers both the set and the query allow-list cases, so each must decode to
  // the same MgmtAllowState.
  Bytes allow{0x01, 0x01};
  allow.insert(allow.end(), h1.begin(), h1.end());
  const auto named = name_state(true, false, "Basecamp", "Basecamp");
  const MediaState media{
      .running_lora = true, .running_ble = true, .configured_lora = true, .configured_ble = false};
  const std::vector<Hash16> allow_list{h1};

  using Run = std::function<std::string(Port&, const Timings&)>;
  // request is the frame every write must equal. result is the string describe must return.
  struct Case {
    const char* name;
    Bytes request;  // the envelope frame the exchange must write
    Rule rule;
    Run run;
    std::string_view result;
  };
  // Each Run binds one exchange to its expected record, so the table rows vary only in request,
  // rule and expected string. The lambdas capture locals by reference and are used only inside
  // this test.
  const Run set_name = [&](Port& p, const Timings& t) {
    return describe(send_node_name(p, basecamp, t), named);
  };
  const Run set_media = [&](Port& p, const Timings& t) {
    return describe(send_media_profile(p, lora_only, t), media);
  };
  const Run get_media = [&](Port& p, const Timings& t) { return describe(query_media_profile(p, t), media); };
  const Run set_allow = [&](Port& p, const Timings& t) {
    return describe(send_mgmt_allow(p, allow_list, t), MgmtAllowState{{h1}, true, false});
  };
  const Run get_allow = [&](Port& p, const Timings& t) {
    return describe(query_mgmt_allow(p, t), MgmtAllowState{{h1}, true, false});
  };
  const Run get_identity = [&](Port& p, const Timings& t) {
    return describe(query_identity(p, t), IdentityReport{h1, std::nullopt, h2});
  };
  const Run get_sources = [&](Port& p, const Timings& t) {
    return describe(query_position_sources(p, t), PositionSources{false, true});
  };
  const Run get_radio = [&](Port& p, const Timings& t) { return describe(query_radio_config(p, t), radio); };

  // Cases come in groups per exchange: a matching report, then replies that must not be taken as
  // the record.
  const Case cases[] = {
      {"set name", core::encode_node_name(basecamp),
       Report{type::kNodeNameReport, name_report(0x01, "Basecamp", "Basecamp")}, set_name, "record"},
      {"set name, old name reported", core::encode_node_name(basecamp),
       Report{type::kNodeNameReport, name_report(0x00, "Orvel-1a2b3c4d", "OV-1a2b3c4d")}, set_name,
       "no reply"},
      {"set name, acknowledged", core::encode_node_name(basecamp), Ack{}, set_name, "no reply"},
      {"clear name", core::encode_node_name(std::nullopt),
       Report{type::kNodeNameReport, name_report(0x01, "Basecamp", "Basecamp")},
       [&](Port& p, const Timings& t) { return describe(send_node_name(p, std::nullopt, t), named); },
       "record"},
      {"query name", core::encode_node_name_query(),
       Report{type::kNodeNameReport, name_report(0x01, "Basecamp", "Basecamp")},
       [&](Port& p, const Timings& t) { return describe(query_node_name(p, t), named); }, "record"},
      {"query name, refused", core::encode_node_name_query(), Refuse{1},
       [&](Port& p, const Timings& t) { return describe(query_node_name(p, t), named); }, "refused 1"},
      {"set media", core::encode_media_profile(lora_only), Report{type::kMediaReport, {0x03, 0x01}},
       set_media, "record"},
      {"set media, old profile reported", core::encode_media_profile(lora_only),
       Report{type::kMediaReport, {0x03, 0x03}}, set_media, "no reply"},
      {"set media, acknowledged", core::encode_media_profile(lora_only), Ack{}, set_media, "no reply"},
      {"query media", core::encode_media_query(), Report{type::kMediaReport, {0x03, 0x01}}, get_media,
       "record"},
      {"query media, refused", core::encode_media_query(), Refuse{5}, get_media, "refused 5"},
      {"set allow-list", core::encode_mgmt_allow(allow_list), Report{type::kMgmtAllowState, allow}, set_allow,
       "record"},
      {"set allow-list, acknowledged", core::encode_mgmt_allow(allow_list), Ack{}, set_allow, "no reply"},
      {"query allow-list", core::encode_mgmt_allow_query(), Report{type::kMgmtAllowState, allow}, get_allow,
       "record"},
      {"query allow-list, acknowledged", core::encode_mgmt_allow_query(), Ack{}, get_allow, "no reply"},
      {"identity", core::encode_identity_query(), Report{type::kIdentityReport, identity}, get_identity,
       "record"},
      {"identity, acknowledged", core::encode_identity_query(), Ack{}, get_identity, "no reply"},
      {"position sources", core::encode_position_source_query(), Report{type::kPositionSourceReport, {0x02}},
       get_sources, "record"},
      {"position sources, acknowledged", core::encode_position_source_query(), Ack{}, get_sources,
       "no reply"},
      {"radio", core::encode_radio_query(),
       Report{type::kRadioReport, quillomer_core::rnode::radio_config_payload(radio)}, get_radio, "record"},
      {"radio, carrier down", core::encode_radio_query(), Refuse{8}, get_radio, "not running 8"},
      {"radio, refused", core::encode_radio_query(), Refuse{1}, get_radio, "refused 1"},
      {"radio, acknowledged", core::encode_radio_query(), Ack{}, get_radio, "no reply"},
  };
  // Two short attempts: enough to see a request repeated when nothing matches.
  const Timings timings{.probe = kFast.probe, .command = {30ms, 2}, .write_timeout = kFast.write_timeout};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bench = open_bench();
    ASSERT_TRUE(bench.fd);
    auto port = bench.port();
    // The rule is keyed by the type decoded from the request itself, so the reply always answers
    // the frame that is written. The decode result is dereferenced unchecked, relying on the
    // encoders producing valid frames.
    const auto code = core::decode_frame(c.request)->type;
    bench.sim->on(code, c.rule);

    EXPECT_EQ(c.run(port, timings), c.result);

    // "no reply" means every attempt ran, which is 2 writes with these timings. Any other result
    // stops after the first write. For example, "radio, acknowledged" expects 2 frames and "radio,
    // refused" expects 1.
    const std::size_t writes = c.result == "no reply" ? timings.command.attempts : 1;
    ASSERT_TRUE(bench.sim->wait_for_frames(writes, kSettle));
    const auto frames = bench.sim->received();
    EXPECT_EQ(frames.size(), writes);
    for (const auto& frame : frames) EXPECT_EQ(frame, c.request);
  }
}

// send_older_radio_frame returns only whether the board acknowledged. A plain Ack counts, but an
// envelope kAck report does not, and it leaves all three attempts to run just as silence does.
TEST(OlderRadioFrame, OnlyTheExactOlderAcknowledgementCounts) {
  // A board that reports its airtime locks, with a trailer byte.
  quillomer_core::RadioConfig radio = testing::kTypicalRadio;
  radio.locks_reported = true;
  radio.trailer = 7;
  // Built from the same config, trailer included, so the first received frame can be compared with
  // it byte for byte.
  const auto frame = quillomer_core::rnode::build_radio_config_frame(radio);
  struct Case {
    const char* name;
    Rule rule;
    bool acknowledged;
    std::size_t writes;
  } cases[] = {
      {"acknowledged", Ack{}, true, 1},
      {"silent", Silent{}, false, 3},
      {"an envelope acknowledgement instead", Report{type::kAck, {0x01}}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bench = open_bench();
    ASSERT_TRUE(bench.fd);
    auto port = bench.port();
    bench.sim->on_older_radio_frame(c.rule);

    const auto acked = send_older_radio_frame(port, radio, kFast);

    ASSERT_TRUE(acked.has_value()) << acked.error().message();
    EXPECT_EQ(*acked, c.acknowledged);
    ASSERT_TRUE(bench.sim->wait_for_frames(c.writes, kSettle));
    EXPECT_EQ(bench.sim->older_radio_frames(), c.writes);
    EXPECT_EQ(bench.sim->received().front(), Bytes(frame.begin(), frame.end()));
  }
}

// ---- Port failures -------------------------------------------------------------

TEST(Transact, FailingFlushWritesNothing) {
  // A socket pair gives a descriptor that is not a terminal, and the peer end lets the test see
  // whether anything was written.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  sys::SerialPort socket(pair[0]);
  FdPort port(socket);  // a socket is no terminal: tcflush fails

  const auto outcome = send_command(port, type::kAnnounce, core::encode_announce(), kFast);

  ASSERT_FALSE(outcome.has_value());
  // The failure comes from discarding input, which the exchange does before its first write.
  EXPECT_EQ(outcome.error().message(), "tcflush: Inappropriate ioctl for device (os error 25)");
  std::uint8_t byte = 0;
  // A failing recv on the peer end means no byte arrived, so the exchange stopped before writing.
  EXPECT_LT(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 0);
  ::close(pair[1]);
}

// A port that replays scripted reads and records writes.
class ScriptedPort final : public Port {
 public:
  // Returned from every write_all. A default-constructed expected<void> holds success, so writes
  // succeed unless a case sets an error.
  std::expected<void, sys::Error> write_result;
  // Consumed front first. Once the queue is empty, read_available sleeps the full timeout and
  // returns Nothing, so each window expires as it would with a silent board.
  std::deque<std::expected<Received, sys::Error>> reads;
  std::vector<Bytes> writes;
  // Counts discard_input calls.
  int flushes = 0;

  std::expected<void, sys::Error> discard_input() override {
    ++flushes;
    return {};
  }
  // Records the bytes even when write_result is an error, so a failed write still counts in
  // writes, as in "write fails" expecting 1.
  std::expected<void, sys::Error> write_all(std::span<const std::uint8_t> bytes, Clock::time_point) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    return write_result;
  }
  std::expected<Received, sys::Error> read_available(std::chrono::nanoseconds timeout) override {
    if (reads.empty()) {
      std::this_thread::sleep_for(timeout);
      return Nothing{};
    }
    auto next = std::move(reads.front());
    reads.pop_front();
    return next;
  }
};

// A write or read error ends the exchange at once with no retry. EndOfFile ends only the current
// attempt, so three of them give three writes and "no reply". In "end of file, then the reply",
// the ack answers the second attempt. Zero attempts writes nothing and yields "no reply".
TEST(Transact, PortFailuresAndEndOfFile) {
  const auto lost = std::unexpected(sys::other("the port went away"));
  struct Case {
    const char* name;
    std::uint8_t attempts;
    std::expected<void, sys::Error> write_result;
    std::vector<std::expected<Received, sys::Error>> reads;
    std::string result;
    std::size_t writes;
  } cases[] = {
      {"write fails", 3, lost, {}, "error: the port went away", 1},
      {"read fails", 3, {}, {lost}, "error: the port went away", 1},
      {"end of file ends each attempt", 3, {}, {EndOfFile{}, EndOfFile{}, EndOfFile{}}, "no reply", 3},
      {"end of file, then the reply", 3, {}, {EndOfFile{}, wire_frame(type::kAck, Bytes{0x0F})}, "record", 2},
      {"no attempts", 0, {}, {}, "no reply", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    port.write_result = c.write_result;
    port.reads.assign(c.reads.begin(), c.reads.end());
    // 5 ms windows keep the sleeps on an empty read queue short.
    const Timings timings{
        .probe = kFast.probe, .command = {5ms, c.attempts}, .write_timeout = kFast.write_timeout};

    EXPECT_EQ(describe(send_command(port, type::kAnnounce, core::encode_announce(), timings), Applied{}),
              c.result);
    // The input is discarded exactly once per exchange, even with zero attempts or several
    // retries.
    EXPECT_EQ(port.flushes, 1);
    EXPECT_EQ(port.writes.size(), c.writes);
  }
}

// The --verbose log of an exchange: each frame written, each frame read with
// whether it was the answer, and each window nobody answered in.
TEST(Transact, TheLogShowsEachFrameInHexWithItsKind) {
  testing::TraceLines log;
  // Two attempts, so the expected log repeats its pattern twice.
  const Timings two{.probe = {30ms, 2}, .command = {50ms, 2}, .write_timeout = 500ms};
  auto bench = open_bench();
  ASSERT_TRUE(bench.fd);
  auto port = bench.port();
  // The board never answers but sends three frames after each request. Each must be logged as not
  // the answer, and each window then ends with a "no answer" line.
  bench.sim->on(type::kTxSpacing, Rule(Silent{}).preceded_by({
                                      wire_frame(type::kAck, Bytes{0x03}),
                                      hdlc::frame(Bytes{0x01, 0x02, 0x03}),
                                      wire_frame(0x3f, Bytes{}),
                                  }));
  // Declared outside the block so it outlives the trace installation.
  std::expected<ControlOutcome, sys::Error> outcome;
  {
    // The sink is active only until the end of this block, so the log holds only this exchange's
    // lines.
    const sys::trace::Installed installed(log);
    outcome = send_command(port, type::kTxSpacing, core::encode_tx_spacing(300), two);
  }
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(*outcome, ControlOutcome(NoReply{}));
  // The sent line is matched literally. The received lines use a regex because the elapsed
  // milliseconds vary.
  const std::string sent = "tx spacing (0x06), 2 payload bytes: a4 a5 06 00 02 01 2c";
  const std::string received = "frame received [0-9.]+ ms after the write, not the answer: ";
  using ::testing::MatchesRegex;
  // ElementsAre fixes both the order and the count. Each attempt logs one sent line, three
  // received lines and one "no answer" line, which makes ten lines in all.
  EXPECT_THAT(log.seen,
              ::testing::ElementsAre(
                  "frame sent, attempt 1 of 2: " + sent,
                  MatchesRegex(received + "ack \\(0x81\\), 1 payload bytes: a4 a5 81 00 01 03"),
                  MatchesRegex(received + "not an envelope frame \\(.*\\): 01 02 03"),
                  MatchesRegex(received + "type 0x3f \\(unknown\\), 0 payload bytes: a4 a5 3f 00 00"),
                  "no answer in the 50 ms after attempt 1 of 2", "frame sent, attempt 2 of 2: " + sent,
                  MatchesRegex(received + "ack .*"), MatchesRegex(received + "not an envelope .*"),
                  MatchesRegex(received + "type 0x3f .*"), "no answer in the 50 ms after attempt 2 of 2"));
}

}  // namespace
}  // namespace vexload::control
