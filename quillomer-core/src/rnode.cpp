/*
 * Builds the radio configuration payload as big-endian fields and wraps it in the older
 * fixed-length frame behind two magic bytes. It also derives a preamble length from the LoRa
 * parameters and picks the long-term airtime lock for a frequency from a band table.
 */
#include "quillomer_core/rnode.hpp"

#include <algorithm>

#include "wire.hpp"

namespace quillomer_core::rnode {

namespace {

constexpr std::uint16_t kMinPreambleSymbols = 18;
constexpr std::uint64_t kFastBitRate = 30'001;  // bit/s from which the short preamble applies
constexpr std::uint64_t kShortPreambleMs = 6;
constexpr std::uint64_t kLongPreambleMs = 24;

struct AlockBand {
  std::uint32_t from;  // inclusive
  std::uint32_t to;    // exclusive
  std::uint16_t lt_alock;
};

// Duty-cycle limits of the European sub-bands, as the firmware applies them.
constexpr AlockBand kAlockBands[] = {
    {433'050'000, 434'790'000, 1000}, {863'000'000, 865'000'000, 10},   {865'000'000, 868'600'000, 100},
    {868'700'000, 869'200'000, 10},   {869'400'000, 869'650'000, 1000}, {869'700'000, 870'000'000, 100},
};

}  // namespace

std::vector<std::uint8_t> radio_config_payload(const RadioConfig& config) {
  std::vector<std::uint8_t> out;
  out.reserve(kRadioPayloadLenWithTrailer);
  wire::put_u32(out, config.frequency);
  wire::put_u32(out, config.bandwidth);
  wire::put_u8(out, config.sf);
  wire::put_u8(out, config.cr);
  wire::put_u8(out, static_cast<std::uint8_t>(config.txpower));
  wire::put_u16(out, config.preamble);
  wire::put_u8(out, config.flag_a ? 1 : 0);
  wire::put_u8(out, config.flag_b ? 1 : 0);
  wire::put_u16(out, config.st_alock);
  wire::put_u16(out, config.lt_alock);
  // A zero trailer is never written, so the payload is either without it or two bytes longer.
  if (config.trailer != 0) wire::put_u16(out, config.trailer);
  return out;
}

std::array<std::uint8_t, kLegacyFrameLen> build_radio_config_frame(const RadioConfig& config) {
  const auto payload = radio_config_payload(config);
  std::array<std::uint8_t, kLegacyFrameLen> out{};
  out[0] = kLegacyMagic;
  out[1] = kLegacyMagic;
  // Only the first kRadioPayloadLen payload bytes are copied; the trailer, coming after them,
  // never reaches this frame.
  std::copy_n(payload.begin(), kRadioPayloadLen, out.begin() + 2);
  return out;
}

std::uint16_t derive_preamble_symbols(std::uint8_t sf, std::uint8_t cr, std::uint32_t bw) {
  if (cr == 0 || sf < 1 || sf > 12 || bw == 0) return kMinPreambleSymbols;
  const std::uint64_t chips = std::uint64_t{1} << sf;
  // Bit rate is sf·bw·4/(cr·2^sf), cr being the denominator of 4/cr: SF 8, CR 5 and 125 kHz give
  // 32·125000/1280 = 3125 bit/s, below the threshold, so the 24 ms target applies.
  const std::uint64_t bit_rate = (4ull * sf) * bw / (cr * chips);
  const std::uint64_t target_ms = bit_rate >= kFastBitRate ? kShortPreambleMs : kLongPreambleMs;
  const std::uint64_t divisor = 1000 * chips;
  // A symbol lasts 2^sf/bw seconds, so this rounds target_ms·bw/(1000·2^sf) up: 24·125000/256000
  // rounds up to 12, which the clamp raises to 18. At SF 5, CR 5 and 500 kHz the rate is 62500,
  // the target 6 ms and the result 94.
  const std::uint64_t symbols = (target_ms * bw + divisor - 1) / divisor;
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(symbols, kMinPreambleSymbols, 65'535));
}

std::uint16_t firmware_default_lt_alock(std::uint32_t freq, std::optional<std::uint16_t> explicit_value) {
  if (explicit_value) return *explicit_value;
  // The first band holding freq wins: 869463000 falls in 869.4 to 869.65 MHz and gets 1000, and a
  // frequency in no band, such as one in a gap between bands, gets 0.
  for (const auto& band : kAlockBands) {
    if (freq >= band.from && freq < band.to) return band.lt_alock;
  }
  return 0;
}

}  // namespace quillomer_core::rnode
