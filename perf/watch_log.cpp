/*
 * Writes a synthetic watch log. A Walk draws each line from a fixed-seed generator and stamps it
 * with a local time that moves forward at every step. write_watch_log keeps stepping until at
 * least the requested number of bytes is out. In Walk mode, receptions are the largest share,
 * mixed with transmissions, announces, telemetry and other tags, plus a rare reconnect burst; in
 * Receptions mode every line is a reception. The same arguments give the same content.
 */
#include "watch_log.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexload::perf {

namespace {

struct Civil {
  int year;
  unsigned month;
  unsigned day;
};

// The date of day `days` after 1970-01-01 (proleptic Gregorian).
Civil civil_from_days(std::int64_t days) {
  // Counts from a year that begins on 1 March, so the leap day ends the year and months 1 and 2
  // belong to the next calendar year. Traced for days 0: days becomes 719468, era 4, doe 135080,
  // yoe 369, doy 306, mp 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2)), month, day};
}

constexpr std::int64_t kStart = 1'777'593'600;   // 2026-05-01T00:00:00Z
constexpr std::int64_t kDstEnd = 1'792'890'000;  // 2026-10-25T01:00:00Z: +02:00 becomes +01:00

// "2026-05-01T02:00:00.000+02:00" for `ms` milliseconds after kStart.
std::string stamp(std::int64_t ms) {
  const std::int64_t utc = kStart + ms / 1000;
  // The offset switches only once, at kDstEnd, and stays +01:00 for every later moment.
  const int offset_hours = utc < kDstEnd ? 2 : 1;
  const std::int64_t local = utc + offset_hours * 3600;
  const Civil date = civil_from_days(local / 86400);
  const std::int64_t secs = local % 86400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+{:02}:00", date.year, date.month, date.day,
                     secs / 3600, secs / 60 % 60, secs % 60, ms % 1000, offset_hours);
}

// Generates the log one step at a time, keeping the simulated clock in ms_ and the running byte
// count that write_watch_log stops on.
class Walk {
 public:
  Walk(std::FILE* out, Lines lines) : out_(out), lines_(lines) {}

  std::size_t written() const { return written_; }

  // One more moment of the walk: a line, or a reconnect with its boot lines.
  void step() {
    // Each step moves the clock 1 to 3000 ms. A roll of 0 to 999 then picks the line, so each gap
    // between thresholds below is its share in thousandths: 400 for a reception, 30 for a bad-CRC
    // one, down to 1 for a reconnect.
    ms_ += static_cast<std::int64_t>(1 + rng_() % 3000);
    const unsigned roll = static_cast<unsigned>(rng_() % 1000);
    // In Receptions mode, 900 steps in 1000 write a flagged reception and the rest a worded one.
    if (lines_ == Lines::Receptions) return roll < 900 ? reception() : word_reception();
    if (roll < 400) return reception();
    if (roll < 430)
      return line(fmt::format("[LORA] RX {} bytes rssi={} snr={}.{:02} crc=bad", rng_() % 40 + 5,
                              -110 - static_cast<int>(rng_() % 15), -14, rng_() % 4 * 25));
    if (roll < 450) return word_reception();
    if (roll < 560)
      return line(fmt::format("[LORA] TX {} bytes airtime={}ms", rng_() % 200 + 20, rng_() % 500 + 40));
    if (roll < 620) return line(fmt::format("[ANNOUNCE] sent Orvel-{:08x} on lora,ble", node_));
    if (roll < 720) {
      return line(fmt::format("[TELEMETRY] report possrc=fixed lat=52.{:06} lon=13.{:06} bat=4.{:02}V",
                              rng_() % 1'000'000, rng_() % 1'000'000, rng_() % 20));
    }
    if (roll < 770) {
      return line(fmt::format("[BLE] peer 5e:21:c7:{:02x}:{:02x}:18 {}", rng_() % 256, rng_() % 256,
                              rng_() % 2 ? "connected" : "disconnected"));
    }
    if (roll < 830)
      return line(fmt::format("[LXMF] delivered {} message from {}.. to store", rng_() % 3 + 1, hash8()));
    if (roll < 870)
      return line(fmt::format("[LINK] established with {}.. rtt={}ms", hash8(), rng_() % 900 + 100));
    if (roll < 997)
      return line(
          fmt::format("[GPS] fix 3D sats={} hdop=1.{} [age {}s]", rng_() % 12 + 3, rng_() % 10, rng_() % 5));
    if (roll < 999)
      return line(fmt::format("[LORA] RX {} bytes rssi=-1\xEF\xBF\xBD{} snr=3.25 flags=0x{:02x}",
                              rng_() % 150 + 20, rng_() % 10, rng_() % 256));
    reconnect();
  }

 private:
  void line(std::string_view text) {
    const std::string whole = fmt::format("{} {}\n", stamp(ms_), text);
    std::fwrite(whole.data(), 1, whole.size(), out_);
    written_ += whole.size();
  }

  std::string hash8() { return fmt::format("{:08x}", static_cast<std::uint32_t>(rng_())); }

  // A reception as the firmware logs it, with the header flags of its class.
  void reception() {
    // When the drawn flags are 0x08, every such line gets the same fixed destination; every other
    // reception gets a fresh random one.
    static constexpr std::array<unsigned, 10> kFlags = {0x01, 0x51, 0x41, 0x21, 0x00,
                                                        0x00, 0x40, 0x08, 0x02, 0x03};
    const unsigned flags = kFlags[rng_() % kFlags.size()];
    const std::string dst = flags == 0x08 ? std::string("6b9f6601") : hash8();
    line(fmt::format("[LORA] RX {} bytes rssi={} snr={}.{:02} flags=0x{:02x} hops={} dst={}..",
                     rng_() % 180 + 20, -90 - static_cast<int>(rng_() % 30), rng_() % 10, rng_() % 4 * 25,
                     flags, rng_() % 4, dst));
  }

  // An older firmware's reception, classified by its words.
  void word_reception() {
    static constexpr std::array<std::string_view, 6> kWords = {"ANNOUNCE",     "DATA",  "PATH_REQUEST",
                                                               "LINK_REQUEST", "PROOF", "PATHREQ"};
    line(fmt::format("[LORA] RX {} bytes {} rssi={}", rng_() % 180 + 20, kWords[rng_() % kWords.size()],
                     -90 - static_cast<int>(rng_() % 30)));
  }

  void reconnect() {
    constexpr std::string_view kPort =
        "E4B1C0FFEE21A7D3 on /dev/serial/by-id/usb-Orvel_Orvel_Node_E4B1C0FFEE21A7D3-if00";
    line("[WDT] main loop stalled 8000 ms, resetting");
    line(fmt::format("[WATCH] {} went away (EOF, the port closed); reconnecting", kPort));
    // The gap of 1000 to 9999 ms also advances the clock, so the lines after it carry later
    // stamps; a gap of 4321 ms is shown as 4.3s.
    const unsigned gap = static_cast<unsigned>(rng_() % 9000 + 1000);
    ms_ += gap;
    line(fmt::format("[WATCH] reconnected to {} after {}.{}s gap", kPort, gap / 1000, gap / 100 % 10));
    line("[FW_BUILD] orvel-node 0.9.4 git_sha=3f9c2e1 t=418");
    line("[MEDIA] running lora=on ble=on configured lora=on ble=on");
    line("[SX_TX_POWER] 22 dBm");
    line(fmt::format("[IDENTITY] identity={}.. lxmf={}..", hash8(), hash8()));
    line(fmt::format("[NAME ] mesh=Orvel-{0:08x} ble=OV-{0:08x} derived", node_));
  }

  std::FILE* out_;
  Lines lines_;
  std::mt19937_64 rng_{20261209};
  std::int64_t ms_ = 0;
  std::uint32_t node_ = 0x4c1e9a07;
  std::size_t written_ = 0;
};

}  // namespace

void write_watch_log(const std::filesystem::path& path, std::size_t bytes, Lines lines) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
  // Set before any write, as setvbuf requires, so the many small per-line writes leave the process
  // in 1 MiB blocks.
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  Walk walk(out, lines);
  while (walk.written() < bytes) walk.step();
  // The loop stops once written reaches bytes, so the file can overshoot by the last step's lines,
  // up to a whole reconnect burst. fwrite errors are not checked line by line; they show up here
  // through ferror or through the final flush in fclose.
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) throw std::runtime_error("writing " + path.string());
}

}  // namespace vexload::perf
