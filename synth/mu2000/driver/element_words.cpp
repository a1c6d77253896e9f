/*
 * Turn an element record or a drum record, together with the part's settings, into the 30 chip
 * words a slot is keyed with. build_note first finds the wave zone for the element's transposed
 * key. Without a zone it returns the words as constructed, without ALL_WORDS set. Otherwise it
 * fills the filter, LFO, pitch-envelope, amplitude-envelope, tuning, sample, EQ and send words
 * from the element bytes, ROM tables and request. drum_note fills the same words from a 42-byte
 * drum record, offset by the request's setup and part values. The driver also calls
 * sensed_resonance and lfo_speed directly.
 */
#include "synth/mu2000/driver/element_words.h"
#include "synth/mu2000/driver/part_bytes.h"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/driver/vib_depth_tables.h"

namespace xg::nv {

namespace {

using namespace part_bytes;

// Byte offsets into the ROM image read through rom_view. The pan tables are read in opposite
// directions with one index, kPanLeft + u and kPanRight - u.
constexpr uint32_t kCutoffTable = 0x1E5B58;
constexpr uint32_t kFilterRateLimits = 0x1E5CD8;
constexpr uint32_t kFilterCurveZero = 0x1E5D58;
constexpr uint32_t kFilterCurveOther = 0x1E5DD8;
constexpr uint32_t kKeyFollowPercents = 0x1E5E58;
constexpr uint32_t kPerNoteTables = 0x23CED0;
constexpr uint32_t kWaveTable = 0x200AF0;
constexpr uint32_t kZoneLists = 0x1F55A0;
constexpr uint32_t kLfoSpeedsGs = 0x1E6470;
constexpr uint32_t kLfoSpeedShiftGs = 0x1E6A10;
constexpr uint32_t kLfoSpeedsXg = 0x1E647E;
constexpr uint32_t kLfoDepthCodes = 0x1E6596;
constexpr uint32_t kLfoDepthIndex = 0x1E63F0;
constexpr uint32_t kAttackLimits = 0x1E5464;
constexpr uint32_t kPitchRates = 0x1E6C95;
constexpr uint32_t kPitchRateWords = 0x1E6C94;
constexpr uint32_t kPitchCodes = 0x1E6D14;
constexpr uint32_t kAttackRates = 0x1F4DB8;
constexpr uint32_t kDecayRates = 0x1F4E38;
constexpr uint32_t kElementPans = 0x1E68DC;
constexpr uint32_t kKeyPans = 0x1E68EB;
constexpr uint32_t kPanLeft = 0x1E6C11;
constexpr uint32_t kPanRight = 0x1E6C91;
constexpr uint32_t kPanFloor = 0x1E6BD0;
constexpr uint32_t kSendByPan = 0x1F2198;
constexpr uint32_t kSendFloor = 0x1F21D8;
constexpr uint32_t kDrumPitchCodes = 0x1E9298;

// Highest wave number find_zone accepts, and the number of 16-byte zones it scans per list.
constexpr int kLastWave = 503;
constexpr int kZonesPerList = 80;


// The filter attack rate after the part attack time.
int filter_attack_rate(const rom_view& rom, const uint8_t* e, int attack_time) {
  // A part attack time above 64 caps element byte 50 at the ROM limit. Below 64 it raises the byte
  // to at least that limit, but only when byte 55 is not below byte 54.
  int a = e[50];
  if (attack_time > 64) {
    a = std::min<int>(rom.u8(kFilterRateLimits + uint32_t(attack_time)), a);
  } else if (attack_time < 64 && e[55] >= e[54]) {
    a = std::max<int>(rom.u8(kFilterRateLimits + uint32_t(std::max(attack_time, 0))), a);
  }
  return a;
}

// The slope (e[48] - 64) / 16 applies to the distance from note e[49], truncated toward zero.
// Example: e[48] = 80, e[49] = 60 and note 72 give 16 * 12 / 16 = 12.
int filter_key_scaling(const uint8_t* e, int note) { return e[48] == 64 ? 0 : (e[48] - 64) * (note - e[49]) / 16; }

int element_pan(const rom_view& rom, const uint8_t* e, int key) {
  // Value 15 takes a per-key pan; other values index the element pan table by their low nibble.
  // The cap keeps callers' kPanRight - u reads inside the table.
  const int u = e[69] == 15 ? rom.u8(kKeyPans + uint32_t(key & 0x7F)) : rom.u8(kElementPans + (e[69] & 0x0F));
  return std::min(u, 127);
}

// Attack and loop lengths; a reversed loop exchanges their low 24 bits.
void lengths(uint32_t a, uint32_t b, uint32_t& a_out, uint32_t& b_out) {
  if (b & 0x80000000u) {
    a_out = (a & 0xFF000000u) | (b & 0xFFFFFFu);
    b_out = (b & 0xFF000000u) | (a & 0xFFFFFFu);
  } else {
    a_out = a;
    b_out = b;
  }
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// Values 0-5 of e[19] read a percentage from ROM; any other value means 100.
int key_follow_percent(const rom_view& rom, const uint8_t* e) {
  return e[19] <= 5 ? rom.u8(kKeyFollowPercents + e[19]) : 100;
}

// Adds p percent of (source - transpose - e[20]) to transpose - 64 + e[20] + e[17]. The division
// truncates toward zero, and the result is capped at 127 but has no lower bound.
int zone_key(const rom_view& rom, const uint8_t* e, int transpose, int source) {
  const int p = key_follow_percent(rom, e);
  return std::min(transpose - 64 + e[20] + e[17] + p * (source - transpose - e[20]) / 100, 127);
}

// The wave number is e[2] as the high part over the low 7 bits of e[3]. The wave table gives a
// 16-bit offset to a zone list, and the first zone whose byte 3 is at least the key is returned. A
// null result means the wave is above 503, a zone runs past the ROM, or none of 80 zones fits.
const uint8_t* find_zone(const rom_view& rom, const uint8_t* e, int key) {
  const int wave = e[2] << 7 | (e[3] & 0x7F);
  if (wave > kLastWave) return nullptr;
  const uint32_t list = kZoneLists + rom.u16(kWaveTable + 2 * uint32_t(wave));
  for (int i = 0; i < kZonesPerList; ++i) {
    const uint32_t zone = list + 16 * uint32_t(i);
    if (uint64_t(zone) + 16 > rom.size) return nullptr;
    if (rom.data[zone + 3] >= key) return rom.data + zone;
  }
  return nullptr;
}

bool per_note_byte(const rom_view& rom, const uint8_t* e, int position_byte, int note, int8_t& out) {
  // Two element bytes select a 32 KiB and a 128-byte block, and the note picks the byte within it.
  // Out of range, the function returns false and leaves out untouched.
  const uint32_t at =
      kPerNoteTables + (uint32_t(e[position_byte]) << 15 | uint32_t(e[position_byte + 1]) << 7 | uint32_t(note & 0x7F));
  if (at >= 0x400000 || at >= rom.size) return false;
  out = rom.s8(at);
  return true;
}

// Byte 81 sets velocity sensitivity: below 64 the cut grows with m, above 64 with 128 - m.
// Example: e[81] = 74 and m = 100 give (28 * 10 * 9) >> 7 = 19 less resonance. The result is
// floored at 0.
int sensed_resonance(const uint8_t* e, int m) {
  int r = e[35];
  if (e[81] != 64) r -= (((e[81] < 65 ? m : 128 - m) * std::abs(e[81] - 64) * 9) >> 7) & 0xFF;
  return std::max(r, 0);
}

// A negative rate or 64 keeps the element's speed. For GS, with program_number 0 or more, a
// per-program ROM shift moves the rate before a clamped table read. For XG, 63 means 63 and 65-74
// keep the element speed. A rate below 64 can then only slow the LFO and one above only speed it,
// with 63 as the top.
int lfo_speed(const rom_view& rom, const uint8_t* e, int rate, int program_number) {
  const int b = e[11] & 0x3F;
  if (rate < 0 || rate == 64) return b;
  const int r = std::min(rate, 127);
  int c;
  if (program_number >= 0) {
    const int shifted = r + rom.u8(kLfoSpeedShiftGs + uint32_t(program_number & 0x7F));
    c = rom.u8(kLfoSpeedsGs + uint32_t(std::max(std::min(shifted, 141), 14)));
  } else if (rate == 63) {
    c = 63;
  } else if (rate >= 65 && rate <= 74) {
    return b;
  } else {
    c = rom.u8(kLfoSpeedsXg + uint32_t(r));
  }
  return std::min(rate < 64 ? std::min(b, c) : std::max(b, c), 63);
}

// Magnitudes up to 4800 cents read the table directly. Beyond that the entry for m % 1200 gains
// 256 per octave, so 6100 cents reads entry 100 plus 1280. Negative cents are negated and kept as
// 14-bit two's complement.
int pitch_code(const rom_view& rom, int cents) {
  const int m = std::abs(cents);
  int x;
  if (m < 4801) {
    x = m == 0 ? 0 : rom.u16(kPitchCodes + 2 * uint32_t(m));
  } else {
    x = rom.u16(kPitchCodes + 2 * uint32_t(m % 1200)) + 256 * (m / 1200);
  }
  return (cents < 0 ? -x : x) & 0x3FFF;
}

int pitch_level_cents(const uint8_t* e, int level, int m) {
  if (level == 64) return 0;
  const int q = e[22] == 64 ? 0 : (((e[22] < 65 ? m : 128 - m) * std::abs(e[22] - 64) * 9) >> 5) & 0xFF;
  // Depth is the distance from the centre, reduced by the velocity term q / 256. e[21] & 3 picks
  // the scale: with shift 18, level 74 and q = 0 give depth 11 and 11 * 0x4B0000 >> 18 = 206
  // cents.
  const int depth = level < 65 ? (64 - level - ((q * (64 - level)) >> 8)) : (level - ((q * (level - 63)) >> 8) - 63);
  static constexpr int kShift[4] = {18, 17, 16, 15};
  const int c = int((int64_t(depth) * 0x4B0000) >> kShift[e[21] & 3]);
  return level < 65 ? -c : c;
}

// The key-scaling term is wrapped to a signed byte, and a result outside 0-127 resets f to 0. An
// index above 62 returns 63 at once, skipping the velocity term. That term is then capped at 62.
int pitch_rate_index(const uint8_t* e, int f, int nf, int m) {
  if (e[24] != 64) {
    const int ks = int8_t(uint8_t((((e[24] - 64) * (nf - e[25])) >> 4) & 0xFF));
    f += ks;
    if (f < 0 || f >= 128) f = 0;
  }
  if (f > 62) return 63;
  if (e[23] != 64) {
    const int q = e[23] > 64 ? m * (e[23] - 64) : (128 - m) * (64 - e[23]);
    f += (q >> 4) & 0xFF;
    if (int8_t(uint8_t(f & 0xFF)) > 62) f = 62;
  }
  return f;
}

// e[8] picks the velocity curve and e[46] its depth. x = 2 * level - 128 runs from -128 to 126 and
// is scaled down by d / 256. Example: level 96 with d = 0 gives 64 * 64 = 4096, which cutoff_keyon
// divides back to 64.
int filter_level(const rom_view& rom, const uint8_t* e, int level, int velocity) {
  const int u = rom.u8((e[8] ? kFilterCurveOther : kFilterCurveZero) + uint32_t(velocity & 0x7F));
  const int d = ((std::abs(e[46] - 64) * (e[46] < 64 ? u : 128 - u) * 9) >> 5) & 0xFF;
  const int x = 2 * level - 128;
  return (x - (d * x) / 256) * 64;
}

uint16_t cutoff_keyon(const rom_view& rom, const uint8_t* e, int note, int m, bool check, int attack_time, int vf) {
  const int a = filter_attack_rate(rom, e, attack_time);
  // The start level is byte 55 when the filter attack rate, with key scaling, is at its fastest,
  // and byte 54 otherwise.
  const int start = (a >= 63 || a + filter_key_scaling(e, note) > 62) ? 55 : 54;
  const int x = filter_level(rom, e, e[start], vf) / 64;
  int b = rom.u16(kCutoffTable + 2 * uint32_t(e[37]));
  int8_t table = 0;
  if (e[38] == 255 && per_note_byte(rom, e, 44, note, table)) b += table * 32;
  const int c = clamp_int(b, 0, 4095) + 16 * x;
  // Values of 2048 or less all give 0x1001. Above that, the 11 low bits of c, capped at 4095, go
  // under bit 12.
  const uint16_t code = c > 2048 ? uint16_t(0x1000 | (std::min(c, 4095) & 0x7FF)) : uint16_t(0x1001);
  if (check) {
    int r = e[35];
    if (e[81] != 64) r -= (((e[81] < 65 ? m : 128 - m) * std::abs(e[81] - 64) * 9) >> 7) & 0xFF;
    // 0x17C0 is bit 12 over 1984. So with negative resonance, or bits 3-5 of r clear, the cutoff
    // is held at 1984, the same cap drum_note applies for low resonance.
    if ((r < 0 || (r & 0x38) == 0) && (code & 0x7FF) > 1984) return 0x17C0;
  }
  return code;
}

element_words build_note(const rom_view& rom, const note_request& q) {
  const uint8_t* e = q.element;
  element_words words;
  const int t = q.transpose;
  const uint8_t* z = find_zone(rom, e, zone_key(rom, e, t, q.zone_key_source));
  if (!z) return words;
  words.mask = ALL_WORDS;
  const int k = q.key;
  const int nf = q.key_follow_note;
  const int m = q.velocity;
  const int p = key_follow_percent(rom, e);
  const bool xg_mode = q.program_number < 0;

  // With soft set, the filter velocity drops by 32, floored at 0.
  words.w[0] = cutoff_keyon(rom, e, nf, m, true, q.attack_time, q.soft ? (m < 33 ? 0 : m - 32) : m);
  words.w[1] = uint16_t(0x8000 | std::min(e[82] << 4, 0x7FF));
  {
    int r = e[35];
    if (e[81] != 64) r -= (((e[81] < 65 ? m : 128 - m) * std::abs(e[81] - 64) * 9) >> 7) & 0xFF;
    words.w[2] = uint16_t((std::max(r, 0) << 10) & 0xF800);
  }
  words.w[3] = (e[12] || e[13]) ? 0xFA00 : uint16_t(0xFA00 + 2 * (e[16] & 0x3F));

  const int s6 = lfo_speed(rom, e, q.vibrato_rate, q.program_number);
  int c8 = 0;
  // Vibrato depth is set only when e[12] and e[13] are 0 and e[9] is below 2. A part depth of 64
  // or a negative one leaves it alone. In GS only values above 64 apply, and those can only deepen
  // it.
  if (e[12] == 0 && e[13] == 0 && e[9] < 2) {
    c8 = rom.u8(kLfoDepthCodes + rom.u8(kLfoDepthIndex + std::min<uint32_t>(e[14], 63)));
    const int d = q.vibrato_depth;
    if (d >= 0 && d != 64 && (xg_mode || d > 64)) {
      const uint8_t* table = xg_mode ? VIB_DEPTH_TAB : VIB_DEPTH_TAB_GS;
      const int tab = table[std::min(d, 127)];
      c8 = d < 64 ? std::min(tab, c8) : std::max(tab, c8);
    }
  }
  // The speed goes in the high byte with 64 added when e[9] is set, the 0x4000 bit set_part_param
  // keeps.
  words.w[8] = uint16_t(((s6 + (e[9] ? 64 : 0)) << 8) | c8);

  int f;
  const int a = q.pitch_attack;
  // Pitch attack 64 keeps e[26]; a negative value caps it at 63; above 64 the ROM limit caps it;
  // below 64 it lengthens. The part attack time then shifts it by (64 - time) >> 2: 40 adds 6 and
  // 100 subtracts 9.
  if (a == 64) {
    f = e[26];
  } else if (a < 0) {
    f = std::min<int>(e[26], 63);
  } else if (a > 64) {
    f = std::min<int>(rom.u8(kAttackLimits + uint32_t(std::min(a, 127))), e[26]);
  } else {
    f = std::min(e[26] + ((65 - a) >> 1), 63);
  }
  f += (64 - q.attack_time) >> 2;
  f = clamp_int(f, 0, 63);
  f = pitch_rate_index(e, f, nf, m);
  words.w[9] = uint16_t(rom.u8(kPitchRates + 2 * uint32_t(f)) << 8);

  int offset;
  // When the rate's ROM word is 127 only level byte 31 counts. Otherwise level byte 30 is added to
  // the pitch_initial offset: 0 gives -2400, 64 gives 0 and 127 gives 2400 cents.
  if (rom.u16(kPitchRateWords + 2 * uint32_t(f)) == 127) {
    offset = pitch_level_cents(e, e[31], m);
  } else {
    const int pi = q.pitch_initial;
    offset = pitch_level_cents(e, e[30], m) + (pi < 65 ? -((4800 - 75 * pi) >> 1) : (75 * pi - 4725) >> 1);
  }
  words.w[10] = uint16_t((e[10] ? 0x4000 : 0) | pitch_code(rom, offset));

  const int ka = (e[70] - 64) * (nf - e[71]) / 16;
  const int g = q.attack_time;
  int attack, d1 = e[74];
  // The amplitude attack follows attack_refresh's rule. Attack times above 64 also shorten decay 1
  // to at most 33 - time / 4 (100 gives 8).
  if (g < 0 || g == 64) {
    attack = std::min<int>(e[73], 63);
  } else if (g > 64) {
    attack = std::min<int>(rom.u8(kAttackLimits + uint32_t(std::min(g, 127))), e[73]);
    d1 = std::min(33 - (std::min(g, 127) >> 2), int(e[74]));
  } else {
    attack = std::min(e[73] + ((65 - g) >> 1), 63);
  }
  // Attack 0 reads index 8. The low byte is 126 unless the attack is above 62.
  words.w[4] = uint16_t(rom.u8(kAttackRates + uint32_t(attack == 0 ? 8 : std::min(2 * attack, 126))) << 8 |
                        (attack > 62 ? 0 : 126));
  words.w[5] = uint16_t(rom.u8(kDecayRates + 2 * uint32_t(std::max(std::min(ka + d1, 63), 1))) << 8 |
                        ((254 - 2 * e[77]) & 0xFF));
  // Decay times above 64 shorten by 7/16 per step (96 gives -14); those below lengthen by (67 -
  // time) >> 2 (0 gives +16). Amplitude key scaling is added before the clamp.
  int decay2 = e[75];
  const int pd = q.decay_time;
  if (pd >= 0 && pd != 64) {
    if (pd > 64) decay2 -= (7 * (std::min(pd, 127) - 64)) >> 4;
    if (pd < 64) decay2 += (67 - pd) >> 2;
  }
  decay2 = clamp_int(decay2 + ka, 0, 63);
  words.w[6] = uint16_t(rom.u8(kDecayRates + 2 * uint32_t(decay2)) << 8 | ((254 - 2 * e[78]) & 0xFE));
  words.w[7] = uint16_t(q.attenuation);

  {
    const int zu = t + e[20] + e[17] + p * (k - t - e[20]) / 100 - 64;
    const int zk = clamp_int(zu, 0, 127);
    // zk - zu restores what clamping the zone key removed. p * (k - t - e[20]) is p percent of
    // that many semitones, in cents. Multiplying by 1024 and dividing by 1200 gives 1024 units per
    // octave after the fixed 6464-cent offset.
    const int64_t cents = (int64_t(t + e[20] + e[17] + zk - z[1] - zu) * 100 + int8_t(z[2]) + q.cents + e[18] +
                           int64_t(p) * (k - t - e[20])) *
                          1024;
    words.w[11] = uint16_t((z[12] > 191 ? 0x4000 : 0) | (int((cents - int64_t(6464) * 1024) / 1200) & 0x3FFF));
  }

  uint32_t a_len, b_len;
  lengths(be32(z + 4), be32(z + 8), a_len, b_len);
  const uint32_t start_offset = uint32_t(e[79]) << 7 | e[80];
  // The start is the attack length minus the 14-bit start offset from e[79] and e[80], floored at
  // 0 rather than wrapping.
  const uint32_t start = a_len < start_offset ? 0 : a_len - start_offset;
  words.w[12] = uint16_t(start >> 16);
  words.w[13] = uint16_t(start);
  words.w[14] = uint16_t(b_len >> 16);
  words.w[15] = uint16_t(b_len);
  words.w[16] = uint16_t(z[12] << 8 | z[13]);
  words.w[17] = uint16_t(z[14] << 8 | z[15]);
  for (int i = 0; i < 6; ++i) words.w[18 + i] = PLAIN_EQ[i];
  words.w[26] = 0xFFFF;
  words.w[27] = 0x4D00;
  words.w[28] = 0x4800;
  words.w[29] = 0x4400;

  const int u = element_pan(rom, e, k);
  const int floor = rom.u8(kPanFloor);
  // The pan floor is added to each side, with each byte capped at 255.
  words.w[24] = uint16_t(std::min(rom.u8(kPanLeft + uint32_t(u)) + floor, 255) << 8 |
                         std::min(floor + rom.u8(kPanRight - uint32_t(u)), 255));
  // s is capped at 212 so that s + 43 fits in the low byte; anything below -42 gives a bare
  // 0x1800.
  const int s = std::min(rom.u8(kSendByPan + uint32_t(u)) - rom.u8(kSendFloor), 212);
  words.w[25] = s < -42 ? 0x1800 : uint16_t(0x1800 | (s + 43));
  return words;
}

element_words drum_note(const rom_view& rom, const drum_request& q) {
  const uint8_t* r = q.record;
  element_words words;
  words.mask = ALL_WORDS;
  // A negative setup value means no offset; otherwise the offset is the value minus 64.
  auto setup = [](int value) { return value < 0 ? 0 : value - 64; };

  // Resonance runs 0-31. A part value above 64 sets a floor of half the excess; one below 64
  // lowers it by half the shortfall, floored at 0.
  int g = clamp_int((r[12] & 0x7F) + setup(q.setup_resonance), 0, 127) >> 2;
  const int pr = q.part_resonance;
  if (pr > 64) g = std::max(g, (pr - 64) >> 1);
  if (pr < 64) g = std::max(g - ((64 - pr) >> 1), 0);

  const int u = clamp_int((r[11] & 0x7F) + setup(q.setup_cutoff), 0, 127);
  // The 11-bit cutoff is the low 3 bits of the first table byte over the second byte.
  int c = ((rom.u8(kCutoffTable + 2 * uint32_t(u)) << 8) & 0x700) | rom.u8(kCutoffTable + 1 + 2 * uint32_t(u));
  if (q.part_cutoff != 64) {
    const int d = q.part_cutoff - 64;
    if (!q.tg300b) {
      c += 16 * d;
    } else {
      const int ad = std::abs(d);
      // TG300B scaling: up to 16 steps move 8 each (16 gives 128), 17-20 follow a steeper line to
      // 171, and above that 64/3 per step (21 gives 192). XG moves a flat 16 per step.
      const int m = ad <= 16 ? 8 * ad : ad <= 20 ? ((43 * ad - 688) >> 2) + 128 : (64 * ad - 1280) / 3 + 171;
      c += d < 0 ? -m : m;
    }
  }
  c = clamp_int(c, 0, 2047);
  // As in cutoff_keyon, a resonance below 4 caps the cutoff at 0x7C0.
  words.w[0] = uint16_t((g < 4 ? std::min(c, 0x7C0) : c) | 0x1000);
  words.w[1] = uint16_t(0x8000 | std::min(r[20] << 4, 0x7FF));
  words.w[2] = uint16_t(g << 11);
  words.w[3] = 0xFA00;

  // With part attack 64 the 0-127 value is the table index itself. Otherwise it is halved,
  // adjusted as in build_note (a negative part value adjusts nothing), and doubled with a floor of
  // 16, so the index is at least 32.
  int h = clamp_int((r[13] & 0x7F) + setup(q.setup_attack), 0, 127);
  int index;
  if (q.part_attack == 64) {
    index = h;
  } else {
    h >>= 1;
    const int a = q.part_attack;
    if (a >= 0) {
      if (a > 63) h = std::min<int>(h, rom.u8(kAttackLimits + uint32_t(std::min(a, 127))));
      if (a < 64) h = std::min(h + ((65 - a) >> 1), 63);
    }
    index = 2 * std::max(h, 16);
  }
  words.w[4] = uint16_t(rom.u8(kAttackRates + uint32_t(index)) << 8 | (index < 126 ? 126 : 0));
  words.w[5] = uint16_t(
      rom.u8(kDecayRates + uint32_t(clamp_int((r[14] & 0x7F) + setup(q.setup_decay1), 0, 127))) << 8 | 4);
  int k = clamp_int((r[15] & 0x7F) + setup(q.setup_decay2), 0, 127);
  if (q.part_decay == 64) {
    index = k;
  } else {
    k >>= 1;
    const int m = q.part_decay;
    if (m >= 0) {
      if (m > 63) k -= (7 * (std::min(m, 127) - 64)) >> 4;
      if (m < 64) k += (67 - m) >> 2;
    }
    index = 2 * clamp_int(k, 0, 63);
  }
  words.w[6] = uint16_t(rom.u8(kDecayRates + uint32_t(index)) << 8 | ((254 - 2 * r[10]) & 0xFE));
  words.w[7] = uint16_t(q.level_word);
  words.w[8] = 0x7000;

  // A TG300B record with r[0] other than 64 keys from r[0] and signed r[27]; otherwise from signed
  // r[28]. The pitch code is read by the distance from 128, capped at 9600, and negated below 128.
  const int key = (q.tg300b && r[0] != 64) ? q.coarse + r[0] - 64 + int8_t(r[27]) : q.coarse + int8_t(r[28]);
  const int pitch = (key - r[26]) * 100 + q.fine + q.cents + r[1];
  const int x = std::min(std::abs(pitch - 128), 9600);
  int code = (rom.u8(kDrumPitchCodes + 2 * uint32_t(x)) & 0x3F) << 8 | rom.u8(kDrumPitchCodes + 1 + 2 * uint32_t(x));
  if (pitch < 128) code = -code;
  code = std::min(code, r[38] > 191 ? 0x7FF : 0x1BFF);
  if (code < -0x1FFF) code = 0x2001;
  words.w[11] = uint16_t((r[38] > 191 ? 0x4000 : 0) | (code & 0x3FFF));

  uint32_t a_len, b_len;
  // Sample lengths come from record bytes 30-37. Unlike build_note, there is no start offset.
  lengths(be32(r + 30), be32(r + 34), a_len, b_len);
  words.w[12] = uint16_t(a_len >> 16);
  words.w[13] = uint16_t(a_len);
  words.w[14] = uint16_t(b_len >> 16);
  words.w[15] = uint16_t(b_len);
  words.w[16] = uint16_t(r[38] << 8 | r[39]);
  words.w[17] = uint16_t(r[40] << 8 | r[41]);
  for (int i = 0; i < 6; ++i) {
    words.w[18 + i] = PLAIN_EQ[i];
    // Words 24-29 get the plain mixer defaults; drum_on then replaces 24-26 and, with an insertion
    // route, 27-29.
    words.w[24 + i] = PLAIN_MIXER[i];
  }
  return words;
}

}  // namespace xg::nv
