/*
 * Checks the envelope request encoders and reply decoders against byte-exact expectations. Each
 * frame is the magic A4 A5, a type byte, a big-endian 16-bit payload length and the payload.
 * Request tests compare whole encoded frames in a table, one case per encoder. Reply tests feed
 * payloads of each length and shape, then check which fields are filled and which inputs are
 * refused. A few tests tie in the HDLC framing and the rnode payload, so that both agree with the
 * envelope's own radio configuration encoding.
 */
#include "quillomer_core/envelope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quillomer_core/framing/hdlc.hpp"
#include "quillomer_core/rnode.hpp"

namespace quillomer_core::envelope {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins byte vectors in the order given, for building expected frames out of named parts.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fills a hash with first, first+1 and so on, so different starting bytes give distinct,
// recognisable hashes, such as A0 to AF for 0xA0.
Hash16 hash_of(std::uint8_t first) {
  Hash16 h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(first + i);
  return h;
}

Bytes bytes_of(const Hash16& h) { return {h.begin(), h.end()}; }

// Dereferences the parse result unchecked, so it is given only names that parse accepts.
NodeName name_of(std::string_view text) { return *NodeName::parse(text); }

// The radio setting the firmware ships with on 869.4625 MHz.
RadioConfig eu_config() {
  RadioConfig c;
  c.frequency = 869'463'000;
  c.bandwidth = 125'000;
  c.sf = 8;
  c.cr = 5;
  c.txpower = 22;
  // 18 is what derive_preamble_symbols gives for SF 8, CR 5 and 125 kHz after its floor, and the
  // lt_alock of 1000 below matches the band default for 869463000 Hz.
  c.preamble = 18;
  c.st_alock = 0;
  c.lt_alock = 1000;
  c.flag_a = true;
  c.flag_b = false;
  // A full 19-byte report carries both lock fields, so decoding kEuPayload sets locks_reported,
  // and RadioReport.Decodes compares against this config as a whole.
  c.locks_reported = true;
  return c;
}

// The 19-byte payload radio_config_payload makes for eu_config, shared by the request, older-frame
// and report tests.
const Bytes kEuPayload = {
    0x33, 0xD2, 0xF3, 0xD8,  // frequency 869463000 Hz
    0x00, 0x01, 0xE8, 0x48,  // bandwidth 125000 Hz
    0x08,                    // spreading factor 8
    0x05,                    // coding rate 4/5
    0x16,                    // 22 dBm
    0x00, 0x12,              // preamble 18 symbols
    0x01,                    // flag_a
    0x00,                    // flag_b
    0x00, 0x00,              // st_alock
    0x03, 0xE8,              // lt_alock 1000 (10 %)
};

TEST(EnvelopeRequests, GoldenFrames) {
  TelemetryTarget keyed;
  keyed.profile = 1;
  keyed.address = hash_of(0xA0);
  keyed.key.emplace();
  // Key bytes 0 to 63 make any misplaced or truncated key byte show in the comparison.
  for (std::size_t i = 0; i < 64; ++i) (*keyed.key)[i] = static_cast<std::uint8_t>(i);
  const Bytes key_bytes(keyed.key->begin(), keyed.key->end());

  RadioConfig trailed = eu_config();
  trailed.trailer = 0x0102;
  // A negative power checks that the signed value goes out as its two's-complement byte, 0xF7.
  trailed.txpower = -9;

  const Hash16 allow[] = {hash_of(0x10), hash_of(0x20)};

  // got is encoded when the table is built, so each encoder runs once and the loop only compares.
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  } cases[] = {
      {"announce", encode_announce(), {0xA4, 0xA5, 0x0F, 0x00, 0x00}},
      {"capability query", encode_capability_query(), {0xA4, 0xA5, 0x04, 0x00, 0x00}},
      {"radio query", encode_radio_query(), {0xA4, 0xA5, 0x07, 0x00, 0x00}},
      {"media query", encode_media_query(), {0xA4, 0xA5, 0x0A, 0x00, 0x00}},
      {"position-source query", encode_position_source_query(), {0xA4, 0xA5, 0x0B, 0x00, 0x00}},
      {"node name query", encode_node_name_query(), {0xA4, 0xA5, 0x0D, 0x00, 0x00}},
      {"identity query", encode_identity_query(), {0xA4, 0xA5, 0x0E, 0x00, 0x00}},
      {"allow-list query", encode_mgmt_allow_query(), {0xA4, 0xA5, 0x14, 0x00, 0x00}},
      {"wall time",
       encode_wall_time(1'700'000'000),
       {
           0xA4, 0xA5,                                      // magic
           0x03,                                            // wall time
           0x00, 0x08,                                      // 8 payload bytes
           0x00, 0x00, 0x00, 0x00, 0x65, 0x53, 0xF1, 0x00,  // 1700000000 s
       }},
      {"transmit spacing 300 ms",
       encode_tx_spacing(300),
       {
           0xA4, 0xA5, 0x06, 0x00, 0x02,  // header
           0x01, 0x2C,                    // 300 ms
       }},
      {"BLE transmit gap removed",
       encode_ble_tx_gap(0),
       {
           0xA4, 0xA5, 0x10, 0x00, 0x02,  // header
           0x00, 0x00,                    // no gap
       }},
      {"store storm",
       encode_store_storm({50, 304}),
       {
           0xA4, 0xA5, 0x11, 0x00, 0x04,  // header
           0x00, 0x32,                    // 50 records
           0x01, 0x30,                    // of 304 bytes
       }},
      {"propagation costs, peering only",
       encode_pn_config(kCostNotGiven, 3),
       {
           0xA4, 0xA5, 0x12, 0x00, 0x02,  // header
           0xFF,                          // stamp cost: keep
           0x03,                          // peering cost 3
       }},
      {"fixed position without altitude",
       encode_fixed_position(FixedPosition{std::nullopt, 52'520'000, 13'400'000}),
       {
           0xA4, 0xA5, 0x08, 0x00, 0x0A,  // header, 10 payload bytes
           0x01,                          // set
           0x03, 0x21, 0x64, 0x40,        // latitude 52.52 N
           0x00, 0xCC, 0x77, 0xC0,        // longitude 13.4 E
           0x00,                          // no altitude
       }},
      {"fixed position with altitude, south and west",
       encode_fixed_position(FixedPosition{-250, -33'868'820, -151'209'296}),
       {
           0xA4, 0xA5, 0x08, 0x00, 0x0E,  // header, 14 payload bytes
           0x01,                          // set
           0xFD, 0xFB, 0x33, 0xEC,        // latitude -33.868820
           0xF6, 0xFC, 0xBA, 0xB0,        // longitude -151.209296
           0x01,                          // altitude follows
           0xFF, 0xFF, 0xFF, 0x06,        // -250 cm
       }},
      {"fixed position cleared", encode_fixed_position(std::nullopt), {0xA4, 0xA5, 0x08, 0x00, 0x01, 0x00}},
      {"media profile, LoRa only", encode_media_profile({true, false}), {0xA4, 0xA5, 0x09, 0x00, 0x01, 0x01}},
      {"media profile, BLE only", encode_media_profile({false, true}), {0xA4, 0xA5, 0x09, 0x00, 0x01, 0x02}},
      {"media profile, both", encode_media_profile({true, true}), {0xA4, 0xA5, 0x09, 0x00, 0x01, 0x03}},
      {"node name cleared", encode_node_name(std::nullopt), {0xA4, 0xA5, 0x0C, 0x00, 0x01, 0x00}},
      {"node name set",
       encode_node_name(name_of("Bench")),
       {
           0xA4, 0xA5, 0x0C, 0x00, 0x06,  // header, 6 payload bytes
           0x01,                          // set
           'B', 'e', 'n', 'c', 'h',       // the name, no terminator
       }},
      {"allow-list cleared", encode_mgmt_allow({}), {0xA4, 0xA5, 0x13, 0x00, 0x01, 0x00}},
      {"allow-list of two", encode_mgmt_allow(allow),
       concat({
           {0xA4, 0xA5, 0x13, 0x00, 0x21},  // header, 33 payload bytes
           {0x02},                          // two hashes
           bytes_of(allow[0]),              // in the order given
           bytes_of(allow[1]),
       })},
      {"telemetry cleared", encode_telemetry_target(TelemetryTarget{}),
       concat({
           {0xA4, 0xA5, 0x05, 0x00, 0x12},  // header, 18 payload bytes
           Bytes(18, 0x00),                 // profile 0, zero address, no key
       })},
      {"telemetry with key", encode_telemetry_target(keyed),
       concat({
           {0xA4, 0xA5, 0x05, 0x00, 0x52},  // header, 82 payload bytes
           {0x01},                          // tracker
           bytes_of(hash_of(0xA0)),         // destination address
           {0x01},                          // key follows
           key_bytes,                       // 64-byte key
       })},
      {"radio configuration", encode_radio_config(eu_config()),
       concat({
           {0xA4, 0xA5, 0x01, 0x00, 0x13},  // header, 19 payload bytes
           kEuPayload,
       })},
      {"radio configuration with trailer",
       encode_radio_config(trailed),
       {
           0xA4, 0xA5, 0x01, 0x00, 0x15,  // header, 21 payload bytes
           0x33, 0xD2, 0xF3, 0xD8,        // frequency
           0x00, 0x01, 0xE8, 0x48,        // bandwidth
           0x08, 0x05,                    // SF 8, CR 4/5
           0xF7,                          // -9 dBm
           0x00, 0x12,                    // preamble 18
           0x01, 0x00,                    // flag_a, flag_b
           0x00, 0x00,                    // st_alock
           0x03, 0xE8,                    // lt_alock 1000
           0x01, 0x02,                    // trailer
       }},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, since every case shares one EXPECT.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(EnvelopeRequests, OnTheWire) {
  // The HDLC layer wraps each frame in 0x7E flags; this header holds no flag or escape byte, so it
  // passes unchanged.
  EXPECT_EQ(framing::hdlc::frame(encode_capability_query()),
            (Bytes{0x7E, 0xA4, 0xA5, 0x04, 0x00, 0x00, 0x7E}));
  // 126 ms is 0x007E, so the payload's own flag byte goes out as 0x7D then 0x5E, its value XOR
  // 0x20.
  EXPECT_EQ(framing::hdlc::frame(encode_tx_spacing(126)),
            (Bytes{
                0x7E,                          // flag
                0xA4, 0xA5, 0x06, 0x00, 0x02,  // header
                0x00, 0x7D, 0x5E,              // 126 ms, the 0x7E stuffed
                0x7E,                          // flag
            }));
}

// A 65539-byte payload wraps the length field to 65539 − 65536 = 3, while the frame still carries
// every byte.
TEST(EnvelopeFrame, LengthFieldIsPayloadLengthModulo65536) {
  const auto frame = encode_frame(0x42, Bytes(65'536 + 3, 0x00));
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), (Bytes{0xA4, 0xA5, 0x42, 0x00, 0x03}));
  EXPECT_EQ(frame.size(), 5u + 65'539u);
}

TEST(EnvelopeFrame, Decode) {
  struct Case {
    const char* what;
    Bytes in;
    std::optional<FrameError> error;
    // type and payload matter only for the cases that decode.
    std::uint8_t type = 0;
    Bytes payload = {};
  } cases[] = {
      {"empty", {}, FrameError{FrameError::BadMagic{}}},
      {"one byte", {0xA4}, FrameError{FrameError::BadMagic{}}},
      {"swapped magic", {0xA5, 0xA4, 0x81, 0x00, 0x01, 0x03}, FrameError{FrameError::BadMagic{}}},
      {"older acknowledgement", {0xA4, 0xA4, 0x01}, FrameError{FrameError::BadMagic{}}},
      {"magic only", {0xA4, 0xA5}, FrameError{FrameError::BadLength{0}}},
      {"cut in the length", {0xA4, 0xA5, 0x81, 0x00}, FrameError{FrameError::BadLength{0x81}}},
      {"declared 2, got 1", {0xA4, 0xA5, 0x81, 0x00, 0x02, 0x03}, FrameError{FrameError::BadLength{0x81}}},
      {"declared 1, got 2",
       {0xA4, 0xA5, 0x81, 0x00, 0x01, 0x03, 0x04},
       FrameError{FrameError::BadLength{0x81}}},
      {"empty payload", {0xA4, 0xA5, 0x83, 0x00, 0x00}, std::nullopt, 0x83, {}},
      {"acknowledgement", {0xA4, 0xA5, 0x81, 0x00, 0x01, 0x03}, std::nullopt, 0x81, {0x03}},
  };
  // BadMagic covers input too short for the magic and a wrong magic, including the older A4 A4
  // frames. BadLength carries the type byte, or 0 when the input stops right after the magic, and
  // is given for any mismatch between declared and actual payload length, short or long.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = decode_frame(c.in);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error);
      EXPECT_FALSE(got.error().message().empty());
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->type, c.type);
      EXPECT_EQ(Bytes(got->payload.begin(), got->payload.end()), c.payload);
      if (!c.payload.empty()) {
        // The payload points into the input, so a decoded frame must not outlive the bytes it was
        // decoded from.
        EXPECT_EQ(got->payload.data(), c.in.data() + 5);  // a view, not a copy
      }
    }
  }
  EXPECT_EQ(FrameError{FrameError::BadLength{0x81}}.message(),
            "the frame of type 0x81 is not as long as its header says");
}

// Round trip: the type is byte 2 of the frame and the payload is everything after the five header
// bytes, so each encoded length field agrees with its payload.
TEST(EnvelopeFrame, EveryEncodedRequestDecodes) {
  for (const auto& frame : {encode_announce(), encode_wall_time(7), encode_node_name(name_of("x")),
                            encode_radio_config(eu_config())}) {
    const auto got = decode_frame(frame);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, frame[2]);
    EXPECT_EQ(got->payload.size(), frame.size() - 5);
  }
}

TEST(Rnode, RadioConfigPayloadAndOlderFrame) {
  EXPECT_EQ(rnode::radio_config_payload(eu_config()), kEuPayload);
  RadioConfig trailed = eu_config();
  trailed.trailer = 0xBEEF;
  const auto payload = rnode::radio_config_payload(trailed);
  EXPECT_EQ(payload, concat({kEuPayload, {0xBE, 0xEF}}));

  // The older frame is the two-byte magic A4 A4 plus the first 19 payload bytes; the 0xBEEF
  // trailer is left out.
  const auto older = rnode::build_radio_config_frame(trailed);  // never carries the trailer
  EXPECT_EQ(Bytes(older.begin(), older.end()), concat({{0xA4, 0xA4}, kEuPayload}));
}

// ---- Replies ------------------------------------------------------------------

TEST(RadioReport, Decodes) {
  // A full 19-byte report reproduces eu_config exactly, locks_reported included.
  const auto full = decode_radio_report_payload(kEuPayload);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, eu_config());

  // Two more bytes are read as the big-endian trailer, 0x0007.
  const Bytes with_trailer = concat({kEuPayload, {0x00, 0x07}});
  const auto trailed = decode_radio_report_payload(with_trailer);
  ASSERT_TRUE(trailed.has_value());
  EXPECT_EQ(trailed->trailer, 7);
  EXPECT_TRUE(trailed->locks_reported);

  // The 13-byte minimum: frequency, bandwidth, SF, CR, power and preamble, with no flags, locks or
  // trailer.
  const Bytes negative = {
      0x36, 0x89, 0xCA, 0xC0,  // 915000000 Hz
      0x00, 0x03, 0xD0, 0x90,  // 250000 Hz
      0x0C, 0x08,              // SF 12, CR 4/8
      0xEC,                    // -20 dBm
      0x00, 0x20,              // preamble 32
  };
  const auto shortest = decode_radio_report_payload(negative);
  ASSERT_TRUE(shortest.has_value());
  EXPECT_EQ(shortest->frequency, 915'000'000u);
  EXPECT_EQ(shortest->bandwidth, 250'000u);
  // 0xEC read as a signed byte is -20.
  EXPECT_EQ(shortest->txpower, -20);
  EXPECT_EQ(shortest->preamble, 32);
  EXPECT_FALSE(shortest->flag_a);
  // With neither lock field present, locks_reported stays false.
  EXPECT_FALSE(shortest->locks_reported);
}

TEST(RadioReport, PartialReportsFillWhatTheyCarry) {
  struct Case {
    std::size_t len;
    bool flag_a, flag_b;
    std::uint16_t st_alock, lt_alock;
    bool locks_reported;
    std::uint16_t trailer;
  } cases[] = {
      {13, false, false, 0, 0, false, 0},
      {14, true, false, 0, 0, false, 0},
      {15, true, true, 0, 0, false, 0},
      {16, true, true, 0, 0, false, 0},  // odd byte ignored
      {17, true, true, 0x0506, 0, false, 0},
      {18, true, true, 0x0506, 0, false, 0},
      {19, true, true, 0x0506, 0x0708, true, 0},
      {20, true, true, 0x0506, 0x0708, true, 0},
      {21, true, true, 0x0506, 0x0708, true, 0x090A},
  };
  // Bytes 13 on: flag_a, flag_b, st_alock, lt_alock, trailer.
  const Bytes tail = {0x01, 0x02, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  // Each length from 13 to 21 takes a prefix of tail, and a field is filled only once all its
  // bytes are there. So 16 bytes leave st_alock at 0, lt_alock needs 19 bytes and sets
  // locks_reported with it, and the trailer needs all 21.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    Bytes p(kEuPayload.begin(), kEuPayload.begin() + 13);
    p.insert(p.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(c.len - 13));
    const auto got = decode_radio_report_payload(p);
    ASSERT_TRUE(got.has_value());
    // flag_b's byte in tail is 0x02, so a nonzero byte other than 1 still reads as set.
    EXPECT_EQ(got->flag_a, c.flag_a);
    EXPECT_EQ(got->flag_b, c.flag_b);
    EXPECT_EQ(got->st_alock, c.st_alock);
    EXPECT_EQ(got->lt_alock, c.lt_alock);
    EXPECT_EQ(got->locks_reported, c.locks_reported);
    EXPECT_EQ(got->trailer, c.trailer);
  }
}

// Lengths outside 13 to 21, SF outside 5 to 12 and CR outside 5 to 8 are refused; the edge values
// after the loop show that both ranges are inclusive.
TEST(RadioReport, Rejects) {
  struct Case {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"12 bytes", Bytes(kEuPayload.begin(), kEuPayload.begin() + 12)},
      {"22 bytes", concat({kEuPayload, {0, 0, 0}})},
      {"SF 13",
       [] {
         auto p = kEuPayload;
         p[8] = 13;
         return p;
       }()},
      {"SF 4",
       [] {
         auto p = kEuPayload;
         p[8] = 4;
         return p;
       }()},
      {"CR 4",
       [] {
         auto p = kEuPayload;
         p[9] = 4;
         return p;
       }()},
      {"CR 9",
       [] {
         auto p = kEuPayload;
         p[9] = 9;
         return p;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decode_radio_report_payload(c.payload).has_value());
  }
  auto edge = kEuPayload;
  edge[8] = 5, edge[9] = 8;
  EXPECT_TRUE(decode_radio_report_payload(edge).has_value());
  edge[8] = 12, edge[9] = 5;
  EXPECT_TRUE(decode_radio_report_payload(edge).has_value());
}

TEST(NodeNameReport, Decodes) {
  // Bit 0 of the flag byte is custom and bit 1 is ble_stale; each name follows as a length byte
  // and its bytes.
  const Bytes report = {
      0x03,                           // custom, ble_stale
      0x05, 'B', 'e', 'n', 'c', 'h',  // mesh name
      0x03, 'B', 'e', 'n',            // Bluetooth name
  };
  const auto got = decode_node_name_report_payload(report);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->custom);
  EXPECT_TRUE(got->ble_stale);
  EXPECT_EQ(got->mesh_name.as_str(), "Bench");
  EXPECT_EQ(got->ble_name.as_str(), "Ben");

  // Empty names are accepted in a report, though NodeName::parse refuses them.
  const auto empty = decode_node_name_report_payload(Bytes{0x00, 0x00, 0x00});  // two empty names
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, NodeNameState{});

  const auto flags = decode_node_name_report_payload(Bytes{0x02, 0x00, 0x00});
  ASSERT_TRUE(flags.has_value());
  EXPECT_FALSE(flags->custom);
  EXPECT_TRUE(flags->ble_stale);
}

TEST(NodeNameReport, Rejects) {
  // A report complete in structure whose mesh name is 33 bytes, so only the name length check can
  // refuse it.
  Bytes long_name = {0x01, 33};
  long_name.insert(long_name.end(), 33, 'a');
  long_name.push_back(0);
  struct Case {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"empty", {}},
      {"flags only", {0x01}},
      {"no Bluetooth length", {0x01, 0x00}},
      {"mesh name runs past the end", {0x01, 0x05, 'a', 'b'}},
      {"Bluetooth name runs past the end", {0x01, 0x01, 'a', 0x02, 'b'}},
      {"stray trailing byte", {0x01, 0x01, 'a', 0x01, 'b', 0x00}},
      {"33-byte name", long_name},
      {"not UTF-8", {0x01, 0x02, 0xFF, 0xFE, 0x00}},
      {"control character", {0x01, 0x00, 0x02, 'a', '\n'}},
  };
  // The payload must end exactly after the Bluetooth name, and each name must be valid UTF-8
  // without control characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decode_node_name_report_payload(c.payload).has_value());
  }
}

TEST(IdentityReport, Decodes) {
  struct Case {
    const char* what;
    std::uint8_t flags;
    std::size_t extra;  // bytes after the three hashes
    bool probe, lxmf;
  } cases[] = {
      {"identity only", 0x00, 0, false, false},
      {"probe", 0x01, 0, true, false},
      {"lxmf", 0x02, 0, false, true},
      {"both, 60 bytes", 0x03, 11, true, true},
  };
  // All three hashes are always in the payload. Bit 0 of the flags makes the probe hash reported
  // and bit 1 the LXMF one, and bytes past the first 49 are ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes payload = concat({
        {c.flags},                // which destinations are present
        bytes_of(hash_of(0x00)),  // identity
        bytes_of(hash_of(0x40)),  // probe destination
        bytes_of(hash_of(0x80)),  // LXMF delivery destination
        Bytes(c.extra, 0xEE),     // ignored
    });
    const auto got = decode_identity_report_payload(payload);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->identity, hash_of(0x00));
    EXPECT_EQ(got->probe, c.probe ? std::optional(hash_of(0x40)) : std::nullopt);
    EXPECT_EQ(got->lxmf, c.lxmf ? std::optional(hash_of(0x80)) : std::nullopt);
  }
  // 48 bytes, one short of a flag byte and three hashes, is refused even with both flags set.
  EXPECT_FALSE(decode_identity_report_payload(Bytes(48, 0x03)).has_value());
  EXPECT_FALSE(decode_identity_report_payload(Bytes{}).has_value());
}

TEST(MgmtAllowState, Decodes) {
  // Byte 0 holds from_flash in bit 0 and serving in bit 1, byte 1 the hash count, then that many
  // 16-byte hashes.
  const Bytes payload = concat({
      {0x03},                   // from_flash, serving
      {0x02},                   // two hashes
      bytes_of(hash_of(0x10)),  //
      bytes_of(hash_of(0x20)),
  });
  const auto got = decode_mgmt_allow_state(payload);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (MgmtAllowState{{hash_of(0x10), hash_of(0x20)}, true, true}));

  const auto empty = decode_mgmt_allow_state(Bytes{0x02, 0x00});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (MgmtAllowState{{}, false, true}));

  // The hashes must fill the rest exactly, so a missing count, a byte too many or too few, and
  // hashes after a count of zero are all refused.
  for (const auto& bad : {Bytes{}, Bytes{0x01}, concat({{0x00, 0x01}, Bytes(17, 0)}),
                          concat({{0x00, 0x01}, Bytes(15, 0)}), concat({{0x00, 0x00}, Bytes(16, 0)})}) {
    SCOPED_TRACE(bad.size());
    EXPECT_FALSE(decode_mgmt_allow_state(bad).has_value());
  }
}

TEST(SmallReplies, ExactLengths) {
  // Acknowledgements are exactly one byte and refusals exactly two.
  EXPECT_EQ(decode_ack_payload(Bytes{0x06}), std::optional<std::uint8_t>(0x06));
  EXPECT_FALSE(decode_ack_payload(Bytes{}).has_value());
  EXPECT_FALSE(decode_ack_payload(Bytes{0x06, 0x00}).has_value());

  EXPECT_EQ(decode_refusal_payload(Bytes{0x0C, 0x05}), (Refusal{0x0C, 0x05}));
  EXPECT_FALSE(decode_refusal_payload(Bytes{0x0C}).has_value());
  EXPECT_FALSE(decode_refusal_payload(Bytes{0x0C, 0x05, 0x00}).has_value());

  // A capability report needs its first byte; any bytes after it form the list, which may be
  // empty.
  EXPECT_EQ(decode_capability_report_payload(Bytes{0x01, 0x03, 0x0C}),
            (CapabilityReport{0x01, {0x03, 0x0C}}));
  EXPECT_EQ(decode_capability_report_payload(Bytes{0x01}), (CapabilityReport{0x01, {}}));
  EXPECT_FALSE(decode_capability_report_payload(Bytes{}).has_value());

  // Two bytes, each refused above 0x03: 01 03 gives {true, false, true, true} and 02 00 gives
  // {false, true, false, false}, so the first byte sets the first two fields and the second byte
  // the last two.
  EXPECT_EQ(decode_media_report_payload(Bytes{0x01, 0x03}), (MediaState{true, false, true, true}));
  EXPECT_EQ(decode_media_report_payload(Bytes{0x02, 0x00}), (MediaState{false, true, false, false}));
  EXPECT_FALSE(decode_media_report_payload(Bytes{0x04, 0x01}).has_value());
  EXPECT_FALSE(decode_media_report_payload(Bytes{0x01, 0x04}).has_value());
  EXPECT_FALSE(decode_media_report_payload(Bytes{0x01}).has_value());

  // Position sources are exactly one byte, bit 0 giving the first field and bit 1 the second.
  EXPECT_EQ(decode_position_sources_payload(Bytes{0x02}), (PositionSources{false, true}));
  EXPECT_EQ(decode_position_sources_payload(Bytes{0x01}), (PositionSources{true, false}));
  EXPECT_FALSE(decode_position_sources_payload(Bytes{0x01, 0x00}).has_value());
}

}  // namespace
}  // namespace quillomer_core::envelope
