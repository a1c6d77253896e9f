#include "tests/support/mu2000_roms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace mu2000_roms {

namespace {

constexpr uint32_t kEffectNameBytes = 10;
constexpr uint32_t kXgBankMap = 0x283950;
constexpr uint32_t kTg300bBankMap = 0x283D50;
constexpr uint32_t kXgLsbBanks = 0x2839D0;
constexpr uint32_t kXgLsbBanksMapped = 0x283A50;
constexpr uint32_t kXgLsbBanks77 = 0x283AD0;
constexpr uint32_t kXgLsbBanks201 = 0x292640;
constexpr uint32_t kXgLsbBanks201Mapped = 0x2926C0;
constexpr uint32_t kEmptyKitName = 0x299F28;
constexpr uint32_t kVoiceTable = 0x267F50;
constexpr uint32_t kVoiceRecords = 0x200EE0;
constexpr uint32_t kKitIndex127 = 0x299FCC;
constexpr uint32_t kKitIndex126 = 0x29BE58;
constexpr uint32_t kKits127 = 0x299DC0;
constexpr uint32_t kKits126 = 0x29BDEC;
constexpr uint32_t kKitRecordBytes = 12;
constexpr uint32_t kPresetPerformances = 0x2A84E0;
constexpr uint32_t kUserPerformances = 0x2A2590;
constexpr uint32_t kPerformanceBytes = 244;

void check_range(uint64_t at, uint64_t count, uint64_t size) {
  if (at + count > size) throw std::out_of_range("mu2000 test rom write past the end of the image");
}

}  // namespace

Program::Program() : m_image(kProgramBytes, 0) {
  for (int first : {0, kFirstChorusType, kFirstVariationType}) effect_type(first, 0, 0, "NO EFFECT");
  byte(kEffectNameMarker, 0x40);
}

Program& Program::byte(uint32_t at, uint8_t value) { return bytes(at, {value}); }

Program& Program::bytes(uint32_t at, std::initializer_list<uint8_t> values) {
  return bytes(at, Bytes(values));
}

Program& Program::bytes(uint32_t at, const Bytes& values) {
  check_range(at, values.size(), m_image.size());
  std::copy(values.begin(), values.end(), m_image.begin() + at);
  return *this;
}

Program& Program::word(uint32_t at, uint16_t value) { return bytes(at, {uint8_t(value >> 8), uint8_t(value)}); }

Program& Program::dword(uint32_t at, uint32_t value) {
  return bytes(at, {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
}

Program& Program::float32(uint32_t at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return dword(at, bits);
}

Program& Program::text(uint32_t at, std::string_view s, uint32_t width, uint8_t pad) {
  Bytes padded(width, pad);
  std::copy_n(s.begin(), std::min<size_t>(s.size(), width), padded.begin());
  return bytes(at, padded);
}

Program& Program::effect_type(int index, uint8_t msb, uint8_t lsb, std::string_view name) {
  if (index < 0 || index >= kEffectTypes) throw std::out_of_range("effect type index");
  bytes(kEffectTypePairs + 2 * uint32_t(index), {msb, lsb});
  return text(kEffectNames + kEffectNameBytes * uint32_t(index), name, kEffectNameBytes);
}

Program& Program::icon(uint32_t at, const std::vector<uint16_t>& rows) {
  for (size_t r = 0; r < rows.size() && r < 16; ++r) word(at + 2 * uint32_t(r), rows[r]);
  return *this;
}

Program& Program::xg_bank(uint8_t msb, uint8_t bank_index) { return byte(kXgBankMap + msb, bank_index); }

Program& Program::xg_lsb_bank(int code, bool bank_map_select, uint8_t lsb, uint8_t bank_index) {
  uint32_t table = bank_map_select ? kXgLsbBanksMapped : kXgLsbBanks;
  if (code == 77) table = kXgLsbBanks77;
  if (code == 201) table = bank_map_select ? kXgLsbBanks201Mapped : kXgLsbBanks201;
  return byte(table + lsb, bank_index);
}

Program& Program::tg300b_bank(uint8_t msb, uint8_t bank_index) { return byte(kTg300bBankMap + msb, bank_index); }

Program& Program::empty_kit_name(std::string_view name) { return text(kEmptyKitName, name, 8); }

Program& Program::drum_defaults(const Bytes& parameters) { return bytes(kDrumDefaults, parameters); }

Program& Program::voice(int bank_index, int program, uint32_t entry, const Bytes& record) {
  dword(kVoiceTable + 512 * uint32_t(bank_index) + 4 * uint32_t(program), entry);
  return bytes(kVoiceRecords + 2 * entry, record);
}

Program& Program::kit(int msb, int program, int index, std::string_view name) {
  const bool sfx = msb == 126;
  byte((sfx ? kKitIndex126 : kKitIndex127) + uint32_t(program), uint8_t(index));
  return text((sfx ? kKits126 : kKits127) + kKitRecordBytes * uint32_t(index), name, 8);
}

Program& Program::drum_kit(int kit, uint32_t address) { return dword(kDrumKitPointers + 4 * uint32_t(kit), address); }

Program& Program::drum_entry(uint32_t kit_address, int note, uint16_t entry) {
  return word(kit_address + 2 * uint32_t(note), entry);
}

Program& Program::drum_voice(uint16_t entry, const Bytes& record) { return bytes(kDrumVoices + entry, record); }

Program& Program::melodic_voice(uint32_t offset, uint8_t element_mask, uint8_t level,
                                const std::vector<Bytes>& elements) {
  bytes(offset, {element_mask, level});
  for (size_t i = 0; i < elements.size(); ++i) bytes(offset + 12 + kElementBytes * uint32_t(i), elements[i]);
  return *this;
}

Program& Program::wave_zones(int wave, uint16_t list, const std::vector<Bytes>& zones) {
  word(kWaveTable + 2 * uint32_t(wave), list);
  for (size_t i = 0; i < zones.size(); ++i) bytes(kZoneLists + list + 16 * uint32_t(i), zones[i]);
  return *this;
}

Program& Program::drum_key_voice(int bank, int program, uint32_t address) {
  return dword(kDrumKeyVoices + 512 * uint32_t(bank) + 4 * uint32_t(program), address);
}

Program& Program::effect_defaults(uint32_t table, int number, const std::vector<uint16_t>& values) {
  const uint32_t record = table + 32 * uint32_t(number);
  for (size_t i = 0; i < values.size() && i < 16; ++i) word(record + 2 * uint32_t(i), values[i]);
  return *this;
}

Program& Program::performance(int bank, int number, const Bytes& record) {
  const uint32_t base = bank == 0 ? kPresetPerformances : kUserPerformances;
  return bytes(base + kPerformanceBytes * uint32_t(number), record);
}

Program& Program::effect_record(const EffectRow& row, int variant, int record, const std::vector<int16_t>& coefs,
                                const std::vector<uint16_t>& words, const std::vector<uint16_t>& lfo_words) {
  byte(row.variant_table + uint32_t(variant), uint8_t(record));
  const uint32_t at = row.record_base + 268 * uint32_t(record);
  for (uint32_t i = 0; i < 96; ++i) word(at + 2 * i, i < coefs.size() ? uint16_t(coefs[i]) : 0);
  for (uint32_t j = 0; j < 32; ++j) word(at + 192 + 2 * j, j < words.size() ? words[j] : 0);
  for (uint32_t k = 0; k < 6; ++k) word(at + 256 + 2 * k, k < lfo_words.size() ? lfo_words[k] : 0);
  return *this;
}

Program& Program::chorus_record(const EffectRow& row, int variant, int record, const Bytes& data,
                                const std::vector<uint16_t>& lfo_words) {
  byte(row.variant_table + uint32_t(variant), uint8_t(record));
  const uint32_t at = row.record_base + 112 * uint32_t(record);
  Bytes padded(104, 0);
  std::copy_n(data.begin(), std::min<size_t>(data.size(), 104), padded.begin());
  bytes(at, padded);
  for (uint32_t k = 0; k < 4; ++k) word(at + 104 + 2 * k, k < lfo_words.size() ? lfo_words[k] : 0);
  return *this;
}

// Rate code n is n; phase code n is n; mix curves rise by 256 a step (v(k)
// = 128 k, the last entry 32767); every type level is 64 (wet = v x 2^-13)
// and every chorus level 32 (1.0); note length n is n; frequency term f is
// (f + 1) / 128; gain factor e is 2^((e - 12) / 8), so entry 12 is 1;
// ambience delay n is 10 n (n ms); level n is n / 128; detune ratio n is
// 1 + (n - 64) / 4096; early-reflection tables count up.
Program& Program::effect_tables() {
  for (uint32_t n = 0; n < 128; ++n) {
    byte(kLfoRateCodes + n, uint8_t(n));
    byte(kLfoPhaseCodes + n, uint8_t(n));
    word(kAmbienceDelays + 2 * n, uint16_t(10 * n));
    float32(kLevelFloats + 4 * n, float(n) / 128.0f);
    float32(kDetuneRatios + 4 * n, 1.0f + (float(n) - 64.0f) / 4096.0f);
    float32(kTempoLengths + 4 * n, float(n));
    word(kInitialDelays + 2 * n, uint16_t(5 * n));
    word(kKaraokeDelays + 2 * n, uint16_t(20 * n));
    byte(kDampFrequencyIndex + n, uint8_t(4 * n));
    byte(kDiffusionDelays + n, uint8_t(n + 3));
    byte(kRoomSizeScales + n, uint8_t(n + 5));
  }
  // The frequency table ends where the gain table begins, and that one
  // where the level floats begin.
  for (uint32_t f = 0; f < (kFilterGains - kFilterFrequencies) / 4; ++f)
    float32(kFilterFrequencies + 4 * f, float(f + 1) / 128.0f);
  for (uint32_t e = 0; e < (kLevelFloats - kFilterGains) / 4; ++e)
    float32(kFilterGains + 4 * e, std::exp2((float(e) - 12.0f) / 8.0f));
  // The second gain table's unity entry (slot 12 from 0x18A740), so that
  // a 0 dB shelf of the second-order designs is flat.
  float32(kFilterGains + 4 * (25 + 12), 1.0f);
  for (uint32_t k = 0; k <= 128; ++k) {
    const uint16_t level = uint16_t(std::min<uint32_t>(256 * k, 32767));
    word(kMixCurve + 2 * k, level);
    word(kMixCurveB + 2 * k, level);
  }
  for (uint32_t i = 0; i < 32 * 35; ++i) {
    byte(kVariationTypeLevels + i, 64);
    byte(kInsertionTypeLevels + i, 64);
  }
  for (uint32_t i = 0; i < 100; ++i) byte(kChorusTypeLevels + i, 32);
  for (uint32_t e = 0; e < 256; ++e) word(kReflectionLevels + 4 * e, uint16_t(40 * e));
  for (uint32_t n = 0; n < 16; ++n) word(kTouchReleases + 2 * n, uint16_t(16000 + 1000 * n));
  for (uint32_t n = 0; n < 12; ++n) byte(kLivenessOffsets + n, uint8_t(128 + n));
  for (uint32_t d = 0; d < 4; ++d) word(kAllpassMasks + 2 * d, uint16_t(0x0F >> (3 - d)));
  for (uint32_t s = 0; s < 8; ++s)
    for (uint32_t i = 0; i < 4; ++i) {
      word(kAllpassSets + 16 * s + 4 * i, uint16_t(200 + 100 * i + 10 * s));
      word(kAllpassSets + 16 * s + 4 * i + 2, uint16_t(8000 + 1000 * i));
    }
  for (uint32_t v = 0; v < 8; ++v)
    for (uint32_t t = 0; t < 6; ++t) word(kReflectionAllpassIndex + 12 * v + 2 * t, uint16_t((v + t) % 8));
  for (uint32_t row = 0; row < 10; ++row)
    for (uint32_t i = 0; i < 18; ++i) {
      word(kReflectionPatterns + 72 * row + 4 * i, uint16_t(300 * (i + 1) + 50 * row));
      word(kReflectionPatterns + 72 * row + 4 * i + 2, uint16_t(int16_t(i % 5 == 4 ? -20 : 30 + 10 * int(i))));
    }
  return *this;
}

Waves::Waves() {
  for (Bytes& image : m_images) image.assign(kWaveBytes, 0);
}

Waves& Waves::put(uint32_t address, std::initializer_list<uint8_t> values) { return put(address, Bytes(values)); }

Waves& Waves::put(uint32_t address, const Bytes& values) {
  check_range(address, values.size(), 2 * uint64_t(kWaveBytes) * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint32_t a = address + uint32_t(i);
    const int pair = a >= 2 * kWaveBytes ? 1 : 0;
    const uint32_t within = a - uint32_t(pair) * 2 * kWaveBytes;
    const int second = (within >> 1) & 1;  // bytes 2-3 of a group: the pair's second ROM
    m_images[2 * pair + second][(within >> 2) * 2 + (within & 1)] = values[i];
  }
  return *this;
}

Bytes wave_stream(const std::vector<int16_t>& samples, SampleFormat format) {
  static constexpr int kBits[4] = {16, 12, 8, 8};
  const int bits = kBits[int(format)];
  // One spare word: the 12-bit reader looks one word ahead.
  Bytes out(((samples.size() * size_t(bits) + 31) / 32 + 1) * 4, 0);
  for (size_t k = 0; k < samples.size(); ++k) {
    const uint16_t raw = uint16_t(samples[k]);
    const uint32_t field = format == SampleFormat::bits16    ? raw
                           : format == SampleFormat::bits12  ? uint32_t(raw >> 4)
                           : format == SampleFormat::bits8   ? uint32_t(raw >> 8)
                                                             : uint32_t(raw & 0xFF);
    for (int b = 0; b < bits; ++b) {
      const size_t bit = k * size_t(bits) + size_t(b);
      if ((field >> b) & 1) out[bit / 8] = uint8_t(out[bit / 8] | (1u << (bit % 8)));
    }
  }
  return out;
}

Bytes simple_element(int wave) {
  Bytes e(kElementBytes, 0);
  e[2] = uint8_t(wave >> 8), e[3] = uint8_t(wave);
  e[5] = 127;  // note range 0-127
  e[7] = 127;  // velocity range 0-127
  e[10] = 1;   // no random pitch
  e[17] = 64;  // no key offset
  e[19] = 6;   // key follow 100 %
  e[20] = 60;
  e[22] = e[23] = e[24] = 64;
  e[26] = 63;
  e[30] = e[31] = e[32] = e[33] = e[34] = 64;
  e[46] = e[47] = e[48] = 64;
  e[50] = 63;
  e[54] = e[55] = e[56] = e[57] = e[58] = 64;
  e[59] = 127;  // element level
  e[70] = 64;
  e[73] = e[74] = e[75] = e[76] = 30;
  e[81] = 64;
  return e;
}

Program& simple_wave(Program& program, int wave) {
  Bytes zone(16, 0);
  zone[1] = 60;   // root key
  zone[3] = 127;  // up to key 127
  return program.wave_zones(wave, uint16_t(0x0800 + 16 * wave), {zone});
}

void playable_voices(Program& program, Waves& waves) {
  constexpr uint32_t kRateTables = 0x1F4DB8;  // attack, decay and release rates, 128 bytes each
  constexpr uint32_t kCutoffTable = 0x1E5B58;
  for (uint32_t i = 0; i < 3 * 128; ++i) program.byte(kRateTables + i, 0x58);
  program.word(kCutoffTable, 0x0EB7);  // low-pass near 3 kHz
  // Part EQ tables, three words an entry: every entry is the identity
  // (b = c = 0, a = 1), so a part's EQ settings leave the sound alone.
  constexpr uint32_t kPartEqBass = 0x1EDD98, kPartEqTreble = 0x1F0298;
  for (uint32_t at = 0; at + 6 <= 0x2500; at += 6) program.word(kPartEqBass + at + 4, 0x2000);
  for (uint32_t at = 0; at + 6 <= 0x2000; at += 6) program.word(kPartEqTreble + at + 4, 0x2000);
  struct Wave {
    int number;
    uint32_t word_address;
    SampleFormat format;
  } const planted[2] = {{5, 0x10000, SampleFormat::bits16}, {6, 0x10100, SampleFormat::compressed}};
  std::vector<int16_t> sine(64), triangle(64);
  for (size_t k = 0; k < 64; ++k) {
    sine[k] = int16_t(std::lround(12000.0 * std::sin(double(k) * 3.14159265358979 / 32.0)));
    triangle[k] = int16_t(k < 32 ? 40 : 40 + 128);  // code bytes: up 48 steps, then down
  }
  for (int v = 0; v < 2; ++v) {
    const Wave& w = planted[v];
    waves.put(4 * w.word_address, wave_stream(v == 0 ? sine : triangle, w.format));
    // Word 16: format, predictor mode 3 and shift 3 (used only by the
    // compressed format), address bits 16-24; word 17: address bits 0-15.
    const uint8_t high = uint8_t(int(w.format) << 6 | 3 << 3 | 3 << 1 | (w.word_address >> 24 & 1));
    // Root key 0: the driver's pitch reference lies some 64 semitones up.
    const Bytes zone = {0,    0, 0, 127, 0, 0, 0, 0, 0, 0, 0, 64,  // no attack part, a loop of 64
                        high, uint8_t(w.word_address >> 16), uint8_t(w.word_address >> 8), uint8_t(w.word_address)};
    program.wave_zones(w.number, uint16_t(0x0800 + 16 * w.number), {zone});
    const uint32_t record = 0x210000 + 0x200 * uint32_t(v);
    Bytes element = simple_element(w.number);
    element[77] = element[78] = 127;  // both decays stay at full level
    program.melodic_voice(record, 0x01, 127, {element});
    program.voice(0, v, (record - kMelodicVoices) / 2, {});
  }
}

void sampled_voice(Program& program, Waves& waves, int root_key) {
  constexpr int kWave = 7;
  constexpr uint32_t kFirstWord = 0x11000;
  constexpr int kAttack = 512, kLoop = 2048;
  // A decaying burst, then sixteen cycles of a tone with a few harmonics.
  std::vector<int16_t> samples(kAttack + kLoop);
  for (int k = 0; k < kAttack + kLoop; ++k) {
    const double phase = double(k % 128) * 3.14159265358979 / 64.0;
    const double burst = k < kAttack ? 0.5 * std::sin(double(k) * 0.9) * double(kAttack - k) / kAttack : 0.0;
    samples[size_t(k)] =
        int16_t(std::lround(9000.0 * (std::sin(phase) + 0.3 * std::sin(3 * phase) + 0.1 * std::sin(7 * phase) + burst)));
  }
  waves.put(4 * kFirstWord, wave_stream(samples, SampleFormat::bits16));
  // The wave's address is its loop's start; the attack part lies before it.
  const uint32_t address = kFirstWord + kAttack / 2;
  const uint8_t high = uint8_t(int(SampleFormat::bits16) << 6 | (address >> 24 & 1));
  const Bytes zone = {0, uint8_t(root_key), 0, 127, 0, 0, uint8_t(kAttack >> 8), uint8_t(kAttack & 0xFF),
                      0, 0, uint8_t(kLoop >> 8), uint8_t(kLoop & 0xFF),
                      high, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
  program.wave_zones(kWave, uint16_t(0x0800 + 16 * kWave), {zone});
  const uint32_t record = 0x210000 + 0x200 * 2;
  Bytes element = simple_element(kWave);
  element[77] = element[78] = 127;  // both decays stay at full level
  program.melodic_voice(record, 0x01, 127, {element});
  program.voice(0, 2, (record - kMelodicVoices) / 2, {});
}

void playable_effects(Program& program) {
  program.effect_tables().reverb_tables().routing_tables();
  program.reverb_type(1, 0, 1).chorus_type(65, 0, 1);
  program.effect_kind(0, 5, 0).effect_variant(0, 5, 0, 2);
  std::vector<int16_t> coefs(96);
  for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
  std::vector<uint16_t> words(32);
  for (int i = 0; i < 32; ++i) words[i] = uint16_t(400 + 211 * i);
  words[20] = 0, words[21] = 32769, words[29] = 100;
  program.effect_record(kVariationKind0, 2, 0, coefs, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
  program.effect_defaults(kVariationKind0.defaults_base, 2, {20, 100, 90, 30, 0, 40, 70, 60, 70, 90, 2, 1, 5, 8, 1, 60});
  Bytes record(104);
  for (int i = 0; i < 104; ++i) record[i] = uint8_t((i * 29) % 97);
  program.chorus_record(kSystemChorus[0], 1, 0, record, {0x0220, 0x0330});
}

Bytes font() {
  Bytes bytes(kFontBytes);
  for (uint32_t i = 0; i < kFontBytes; ++i) bytes[i] = uint8_t((i * 13 + 5) & 0x1F);
  return bytes;
}

Bytes code_font() {
  Bytes bytes(kFontBytes, 0);
  for (uint32_t code = 0; code < 256; ++code) {
    bytes[16 * code] = uint8_t(code & 0x1F);
    bytes[16 * code + 1] = uint8_t(0x10 | code >> 5);
  }
  return bytes;
}

mu2000::Roms rom_set(Program program, Waves waves, Bytes font_rom) {
  mu2000::Roms roms;
  roms.program = program.take();
  for (int i = 0; i < 4; ++i) roms.waves[i] = std::move(waves.image(i));
  roms.font = std::move(font_rom);
  return roms;
}

Program& Program::effect_kind(int family, int msb, uint8_t kind) {
  return byte((family == 0 ? kVariationKinds : kInsertionKinds) + uint32_t(msb & 0x7F), kind);
}

Program& Program::effect_variant(int family, int msb, int lsb, uint8_t variant, bool valid) {
  for (const TypeRange& r : family == 0 ? kVariationRanges : kInsertionRanges) {
    if (msb < r.first_msb || msb >= r.end_msb) continue;
    const uint32_t at = uint32_t((msb - r.first_msb) * r.lsb_count + lsb);
    byte(r.valid + at, valid ? 1 : 0);
    return byte(r.variants + at, variant);
  }
  throw std::invalid_argument("effect_variant: no range row holds the MSB");
}

Program& Program::reverb_type(int msb, int lsb, uint8_t record, bool valid) {
  if (msb >= 16 && msb <= 19) return byte(kReverbHighRecords + uint32_t(msb), record);
  byte(kReverbValid + 20 * uint32_t(msb) + uint32_t(lsb), valid ? 1 : 0);
  return byte(kReverbRecordNumbers + 20 * uint32_t(msb) + uint32_t(lsb), record);
}

Program& Program::chorus_type(int msb, int lsb, uint8_t record, bool valid) {
  byte(kChorusValid + 18 * uint32_t(msb) + uint32_t(lsb), valid ? 1 : 0);
  return byte(kChorusRecordNumbers + 18 * uint32_t(msb) + uint32_t(lsb), record);
}

// Records 1-15 use line layout 1 (bypass delay 800 samples' worth of
// words: 900 - 100) and sets early = comb = all-pass record v mod 4; every
// third record has no shelf (fallback diffuser 0.25, 0, 0.5), the others a
// shelf at frequency 20 of gain 60 + v; output level 1. Times T[i] = 0.3 +
// 0.1 i rise; the time row of i is i / 2. Comb gain row r: feedback 28000 +
// 150 r, input 8000. Comb record e: tap k 200 + 300 k + 50 e, length 2000
// + 500 k + 100 e (10 us); gain offsets 60 + 2 k, 0 for comb 5 of record
// 1. All-pass record a: slot j delay 100 + 50 j + 10 a, coefficient 16000
// - 1000 j (negative for a = 3). All-pass flag selector 0: all stages on,
// 1: all off, 2: slots 0, 2 and 4. Early record r: taps 200 (j + 1) + 30
// r, left gains 8000 - 1000 j, right gains -6000 + 1500 j. Damping index of
// P14 is 10 + 3 P14. Room records (9-12): scale words 10 + 3 k, lengths
// 1500 + 20 i, gain offsets 60 + i mod 7. Defaults of every record: P1 20,
// P2 10, P3 5, P4 2, P5 40, P6-P9 10, 20, 30, 5, P11 3, P12 0, P13 64, P14
// 5, P15 64, others 0.
Program& Program::reverb_tables() {
  for (uint32_t v = 1; v < 16; ++v) {
    byte(kReverbLineLayouts + v, 1);
    word(kReverbRecordSets + 6 * v, uint16_t(v % 4));
    word(kReverbRecordSets + 6 * v + 2, uint16_t(v % 4));
    word(kReverbRecordSets + 6 * v + 4, uint16_t(v % 4));
    bytes(kReverbShelves + 2 * v, {20, uint8_t(v % 3 == 0 ? 0 : 60 + v)});
    byte(kReverbOutputLevels + v, 32);
    effect_defaults(kReverbDefaults, int(v), {20, 10, 5, 2, 40, 10, 20, 30, 5, 0, 3, 0, 64, 5, 64, 0});
    if (v >= 9 && v <= 12)
      for (uint32_t k = 0; k < 3; ++k) word(kReverbRoomScales + 12 * v + 2 * k, uint16_t(10 + 3 * k));
  }
  for (uint32_t layout : kReverbLayoutRecords) word(layout + 20, 100).word(layout + 22, 900);
  for (uint32_t layout = 0; layout < 4; ++layout) {
    const uint32_t at = kReverbDiffuserFallback + 290 * layout;
    word(at, 4096).word(at + 2, 0).word(at + 4, 2048);
  }
  for (uint32_t i = 0; i <= 70; ++i) float32(kReverbTimes + 4 * i, 0.3f + 0.1f * float(i));
  for (uint32_t i = 0; i < 70; ++i) byte(kReverbTimeRows + i, uint8_t(i / 2));
  for (uint32_t r = 0; r < 256; ++r) word(kReverbCombGains + 4 * r, uint16_t(28000 + 150 * r)).word(kReverbCombGains + 4 * r + 2, 8000);
  for (uint32_t n = 0; n < 11; ++n) byte(kDampFrequencyIndex + n, uint8_t(10 + 3 * n));
  for (uint32_t e = 0; e < 4; ++e) {
    for (uint32_t k = 0; k < 6; ++k) {
      byte(kReverbCombOffsets + 6 * e + k, uint8_t(e == 1 && k == 5 ? 0 : 60 + 2 * k));
      word(kReverbCombRecords + 24 * e + 4 * k, uint16_t(200 + 300 * k + 50 * e));
      word(kReverbCombRecords + 24 * e + 4 * k + 2, uint16_t(2000 + 500 * k + 100 * e));
      word(kReverbAllpassRecords + 24 * e + 4 * k, uint16_t(100 + 50 * k + 10 * e));
      word(kReverbAllpassRecords + 24 * e + 4 * k + 2, uint16_t(int16_t(e == 3 ? -12000 : 16000 - 1000 * int(k))));
    }
    for (uint32_t j = 0; j < 4; ++j) {
      const uint32_t at = kReverbEarlyRecords + 36 * e;
      word(at + 2 * j, uint16_t(200 * (j + 1) + 30 * e));
      word(at + 10 + 2 * j, uint16_t(8000 - 1000 * j));
      word(at + 22 + 2 * j, uint16_t(int16_t(-6000 + 1500 * int(j))));
    }
  }
  byte(kReverbAllpassFlags, 0x3F).byte(kReverbAllpassFlags + 2, 0x00).byte(kReverbAllpassFlags + 4, 0x15);
  for (uint32_t p = 3; p < 15; ++p) byte(kReverbAllpassFlags + 2 * p, 0x3F);
  for (uint32_t i = 0; i < 200; ++i) {
    word(kReverbRoomLengths + 2 * i, uint16_t(1500 + 20 * i));
    byte(kReverbRoomOffsets + i, uint8_t(60 + i % 7));
  }
  return *this;
}

// Pan P[i]: 255 at 0, else (128 - i) / 2; effect and send levels: 255 at
// 0, else (127 - v) / 2; part level V[i]: 255 at 0, else (128 - i) / 2.
// Amp a: input filter (1, 64, 8 + a), shape (0, 64, 30 + a), second
// output (2, 60 + a % 8, 20), third output (4, 64, 40 + a, Q 7). Ratio q's
// slopes 1000 (q + 1) (k + 1); H[j] = 24000 - 2000 j; A[a] = 30000 - 1000 a.
Program& Program::dynamics_tables() {
  for (uint32_t a = 0; a < 14; ++a)
    bytes(kAmpRecords + 14 * a, {1, 64, uint8_t(8 + a), 0, 64, uint8_t(30 + a), 2, uint8_t(60 + a % 8), 20, 4, 64,
                                 uint8_t(40 + a), 7, 0});
  for (uint32_t q = 0; q < 8; ++q)
    for (uint32_t k = 0; k < 8; ++k) word(kKneeSlopes + 16 * q + 2 * k, uint16_t(1000 * (q + 1) * (k + 1) % 32768));
  for (uint32_t j = 0; j < 6; ++j) word(kThresholdMantissas + 2 * j, uint16_t(24000 - 2000 * j));
  for (uint32_t a = 0; a < 20; ++a) word(kAttackWords + 2 * a, uint16_t(30000 - 1000 * a));
  return *this;
}

// Drive words 2048 + 40 i; tone words 16000 + 500 i and level words
// 4096 + 512 i; tone gains 32767 - 100 g. Device d: input high-pass at
// 4 + d, peak at 30 + d, low-pass at 50 + d; post low-pass at 52, peak at
// 35 + d with gain 64 + d, shelf at 20 + d gain 66. Cabinet c: low-pass
// (type 4) at 40 + c, low-passes at 55 - c and 58; stored sections vary
// with the tone t.
Program& Program::amp_models() {
  for (uint32_t i = 0; i <= 100; ++i) {
    for (uint32_t family : {1639902u, 1640104u, 1640306u}) word(family + 2 * i, uint16_t(2048 + 40 * i));
    word(1640556 + 2 * i, uint16_t(32767 - 100 * i));
  }
  for (uint32_t i = 0; i <= 6; ++i) {
    word(1640508 + 2 * i, uint16_t(16000 + 500 * i));
    word(1640522 + 2 * i, uint16_t(16000 + 500 * i));
  }
  for (uint32_t i = 0; i <= 4; ++i) word(1640536 + 4 * i, uint16_t(4096 + 512 * i)).word(1640538 + 4 * i, uint16_t(16000 + 500 * i));
  for (uint32_t d = 0; d < 5; ++d) {
    const uint8_t k = uint8_t(d);
    bytes(1640758 + 10 * d, {1, uint8_t(4 + k), 64, 10, uint8_t(30 + k), 70, 10, 0, uint8_t(50 + k), 64});
    bytes(1640808 + 10 * d, {0, 52, 64, 10, uint8_t(35 + k), uint8_t(64 + k), 8, 2, uint8_t(20 + k), 66});
  }
  for (uint32_t c = 0; c < 6; ++c) {
    const uint8_t k = uint8_t(c);
    bytes(1640862 + 17 * c, {4, uint8_t(40 + k), 64, 7, 0, uint8_t(55 - k), 64, 0, 58, 64});
    for (uint32_t t = 0; t <= 20; ++t) {
      const uint32_t eq = 1640960 + 210 * c + 10 * t;
      word(eq, uint16_t(28000 + 100 * t)).word(eq + 2, uint16_t(int16_t(-4000))).word(eq + 4, 2000);
      word(eq + 6, 3000).word(eq + 8, uint16_t(int16_t(-1500)));
      const uint32_t tone = 1642220 + 126 * c + 6 * t;
      word(tone, uint16_t(1843 + t)).word(tone + 2, uint16_t(int16_t(-300))).word(tone + 4, 8000);
    }
  }
  return *this;
}

// Amp type t (type, gain, frequency, Q per section): high-pass at 6 + t,
// low-pass at 50 + t, peak at 30 + t gain 70 Q 10, shelf at 20 gain 64 + t,
// low-pass (type 4) at 45 + t Q 7.
// Packed one after another as the tables lie: 17 phase words (k / 8), 111
// gain words (290 k), 128 rate words (8 p + 16, about a 1.4 s sweep at p =
// 64), 128 glide words (32767 - 200 p), 11 all-pass centres and 11 scales,
// and the 1024-word glide curve (32767 - 30 j); the waveform rises by 30 a
// word and falls back, so every delay is positive.
Program& Program::v_flanger_tables() {
  for (uint32_t k = 0; k < 17; ++k) word(0x18E0E4 + 2 * k, uint16_t(4096 * k));
  for (uint32_t k = 0; k < 111; ++k) word(0x18E106 + 2 * k, uint16_t(290 * k));
  for (uint32_t p = 0; p < 128; ++p) {
    word(0x18E1E4 + 2 * p, uint16_t(8 * p + 16));
    word(0x18E2E4 + 2 * p, uint16_t(32767 - 200 * p));
  }
  for (uint32_t k = 0; k < 11; ++k) {
    word(0x18E3E4 + 2 * k, uint16_t(int16_t(4000 * int(k) - 20000)));
    word(0x18E3FA + 2 * k, uint16_t(16384 + 1000 * k));
  }
  for (uint32_t j = 0; j < 1024; ++j) word(0x18E410 + 2 * j, uint16_t(32767 - 30 * j));
  for (uint32_t i = 0; i < 2144; ++i) word(0x1932EA + 2 * i, uint16_t(i < 1072 ? 30 * i : 30 * (2143 - i)));
  return *this;
}

Program& Program::amp_types() {
  for (uint32_t t = 0; t < 8; ++t) {
    const uint8_t k = uint8_t(t);
    bytes(1633352 + 18 * t, {1, 64, uint8_t(6 + k), 0, 64, uint8_t(50 + k), 10, 70, uint8_t(30 + k), 10, 2,
                             uint8_t(64 + k), 20, 0, 4, 64, uint8_t(45 + k), 7});
  }
  return *this;
}

// Gain word e is 2048 + 100 e; filter set f: a first-order low-pass at
// 40 + 5f, a peak at 30 + f (gain 64 + 2f, Q 10) and a high shelf at 50
// (gain 64 + f).
Program& Program::lo_fi_tables() {
  for (uint32_t e = 0; e < 55; ++e) word(0x190534 + 2 * e, uint16_t(2048 + 100 * e));
  for (uint32_t f = 0; f < 6; ++f) {
    const uint8_t k = uint8_t(f);
    bytes(0x1905A2 + 10 * f, {0, uint8_t(40 + 5 * k), 64, 10, uint8_t(30 + k), uint8_t(64 + 2 * k), 10, 3, 50,
                              uint8_t(64 + k)});
  }
  return *this;
}

// Gain-curve region r falls from 32767 by 20 + 4r a step; the shaper is
// the identity, word j = 16 (j - 2048). Band record n, band k: rise rate
// k + n, fall factor k, span offset 60, region k + n, level offset 20,
// split pair n, whose indices reach the level floats 20/128 and 40/128.
Program& Program::multi_comp_tables() {
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t i = 0; i < 512; ++i) word(0x1943AA + 2 * (512 * r + i), uint16_t(32767 - i * (20 + 4 * r)));
  for (uint32_t j = 0; j <= 4096; ++j) word(0x1963AA + 2 * j, uint16_t(int32_t(j) * 16 - 32768));
  for (uint32_t n = 0; n < 4; ++n) {
    const uint32_t record = 0x18DF64 + 32 * n;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t e = record + 10 * k;
      word(e, uint16_t(k + n)).word(e + 2, uint16_t(k)).word(e + 4, 60).byte(e + 7, uint8_t(k + n)).word(e + 8, 20);
    }
    word(record + 30, uint16_t(n));
    bytes(0x18DDD4 + 2 * n, {uint8_t(81 + n), uint8_t(101 + n)});
  }
  for (uint32_t i = 0; i < 30; ++i) word(0x18DEF8 + 2 * i, uint16_t(2000 + 500 * i));
  for (uint32_t i = 0; i < 24; ++i) word(0x18DF34 + 2 * i, uint16_t(16000 + 300 * i));
  for (uint32_t e = 64; e < 120; ++e) word(0x18DE08 + 2 * e, uint16_t(8000 + 300 * (e - 64)));
  return *this;
}

// F[p] = p / 1024.
Program& Program::isolator_levels() {
  for (uint32_t p = 0; p < 128; ++p) float32(0x18AB18 + 4 * p, float(p) / 1024.0f);
  return *this;
}

// Rate word n = 6000 (n + 1); wave A a triangle from 0 up to 32767 at its
// middle, wave B a triangle from 32767 down to 0; drive word n = 10 + 3n.
Program& Program::auto_pan_tables() {
  for (uint32_t n = 0; n < 128; ++n) dword(0x18C0D0 + 4 * n, 6000 * (n + 1));
  for (uint32_t n = 0; n <= 1024; ++n) {
    const int32_t up = std::min<int32_t>(32767, 64 * (512 - std::abs(int32_t(n) - 512)));
    word(0x18C2D0 + 2 * n, uint16_t(up)).word(0x18CAD2 + 2 * n, uint16_t(32767 - up));
  }
  for (uint32_t n = 0; n < 29; ++n) word(0x18C096 + 2 * n, uint16_t(10 + 3 * n));
  return *this;
}

Program& Program::routing_tables() {
  for (uint32_t i = 0; i <= 128; ++i) {
    byte(kPanAttenuations + i, uint8_t(i == 0 ? 255 : (128 - i) / 2));
    byte(kPartLevelAttenuations + i, uint8_t(i == 0 ? 255 : (128 - i) / 2));
  }
  for (uint32_t v = 0; v < 128; ++v) {
    byte(kEffectLevelAttenuations + v, uint8_t(v == 0 ? 255 : (127 - v) / 2));
    byte(kSendAttenuations + v, uint8_t(v == 0 ? 255 : (127 - v) / 2));
  }
  return *this;
}

}  // namespace mu2000_roms
