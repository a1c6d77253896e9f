// Melodic note-on: elements by range, one slot each, their words from the
// program ROM and the part, and the key-ons on the key clock.
#include "synth/mu2000/driver/native_driver.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "synth/mu2000/driver/part_bytes.h"
#include "synth/mu2000/driver/voice_record.h"
#include "synth/mu2000/engine/synth_state.h"

namespace xg {

namespace {

using namespace part_bytes;

// Addresses of lookup tables in program ROM, read through rom8 and rom16 with an index or byte
// offset added.
constexpr uint32_t kFilterRateLimits = 0x1E5CD8;
constexpr uint32_t kFilterRates = 0x1E5C58;
constexpr uint32_t kVelocityCurves = 0x1E5E5E;
constexpr uint32_t kVelocityLevels = 0x1E6798;
constexpr uint32_t kLevelCurve = 0x1E6818;
constexpr uint32_t kGlideRates = 0x1E6698;
constexpr uint32_t kFilterLfoRates = 0x1E6516;
constexpr uint32_t kFilterLfoDepths = 0x1E62E0;
constexpr uint32_t kVibratoDelaysXg = 0x1E55D4;
constexpr uint32_t kVibratoDelays64 = 0x1E5654;
constexpr uint32_t kVibratoDelays128 = 0x1E56D4;
constexpr uint32_t kVibratoDelaySelect = 0x1E6B10;
constexpr uint32_t kPartEqBass = 0x1EDD98;
constexpr uint32_t kPartEqTreble = 0x1F0298;
constexpr uint32_t kElementPans = 0x1E68DC;
constexpr uint32_t kKeyPans = 0x1E68EB;
constexpr uint32_t kPanLeft = 0x1E6C11;
constexpr uint32_t kPanRight = 0x1E6C91;
constexpr uint32_t kDrumDefaults = 0x1F530C;

// Grid step length; filter, vibrato, glide and pitch due times are placed on multiples of it plus
// a per-slot phase.
constexpr uint32_t kStep = 441;

// Counts the set bits among the low four, e.g. 0b1011 gives 3; used to count switched-on elements.
int popcount4(int x) { return (x & 1) + ((x >> 1) & 1) + ((x >> 2) & 1) + ((x >> 3) & 1); }

}  // namespace

// Scales now by 64 and subtracts a 1920 lead, floored at zero so early times don't wrap: now 100
// gives 6400 - 1920 = 4480, now 10 gives 0.
uint64_t native_driver::key_clock_base() const { return now * 64 < 1920 ? 0 : now * 64 - 1920; }

// Returns the first time at or after t - 3 that falls on the slot's grid phase, each group of 32
// slots having its own phase. With grid_phase 0, slot 40 gives g = (441 + 2) >> 2 = 110; t = 1000
// gives t0 = 997, and 2 * 441 + 110 = 992 is early, so the result is 1433.
uint64_t native_driver::grid_time(int slot, uint64_t t) const {
  const uint64_t g = ((uint64_t(slot / 32) * kStep + grid_phase + 2) >> 2) % kStep;
  const uint64_t t0 = t < 3 ? 0 : t - 3;
  uint64_t time = g + t0 / kStep * kStep;
  if (time < t0) time += kStep;
  return time;
}

// Sums pitch offsets in cents: the 16-bit fine tune scaled so 8192 is 100 cents (4096 gives 50),
// bend, tune, a part byte picked by the key's pitch class with 64 as zero, the glide offset
// without its 8 fraction bits, and assigned controller cents.
int native_driver::request_cents(int part, int key, int note, int glide_offset) const {
  int16_t fine = 0;
  std::memcpy(&fine, &state->parts[part][kFineTuneByte], sizeof fine);
  return fine * 100 / 8192 + bend_cents(part) + tune_cents(part) + part_byte(part, 0x41 + key % 12) +
         (glide_offset >> 8) + sum_assigned_cents(part, note) - 64;
}

// Sets the attack increment from the element rate e[50]. Part byte 0x1A above 64 caps the rate at
// its table limit; below 64 raises it to the limit only when e[55] >= e[54]. Rates past 62, or
// reaching 63 with key scaling, give 0x8000 instead of a table slope.
void native_driver::filter_attack_inc(voice& v) {
  const uint8_t* e = v.element;
  if (!e) return;
  int a = e[50];
  const int t = part_byte(v.part, 0x1A);
  if (t > 64) a = std::min<int>(rom8(kFilterRateLimits + uint32_t(t)), a);
  if (t < 64 && e[55] >= e[54]) a = std::max<int>(rom8(kFilterRateLimits + uint32_t(t)), a);
  if (a > 62) {
    v.filter_rate = 0x8000;
    return;
  }
  const int ks = e[48] == 64 ? 0 : (e[48] - 64) * (v.note - e[49]) / 16;
  if (a + ks >= 63) {
    v.filter_rate = 0x8000;
    return;
  }
  // The table index adds the key offset from filter_start and is clamped to 0-62; the sign follows
  // the direction from value to target.
  const int u = int16_t(rom16(kFilterRates + 2 * uint32_t(clamp_int(a + v.filter_key_offset, 0, 62))));
  v.filter_rate = v.filter_target < v.filter_value ? -u : u;
}

// Moves the filter envelope on: the old target becomes the value, stage 0 heads to level e[56] at
// rate e[51], stage 1 to e[57] at rate e[52] limited by part byte 0x1B, and later stages count up
// with rate 0 until 9.
void native_driver::filter_next_stage(voice& v) {
  const uint8_t* e = v.element;
  if (!e) {
    v.filter_rate = 0;
    return;
  }
  v.filter_value = v.filter_target;
  if (v.filter_stage >= 9) {
    v.filter_rate = 0;
    return;
  }
  const nv::rom_view view = rom_bytes();
  auto rate_of = [&](int r) {
    if (r + v.filter_key_offset >= 63) return 0x8000;
    const int u = int16_t(rom16(kFilterRates + 2 * uint32_t(std::max(r + v.filter_key_offset, 0))));
    return v.filter_target < v.filter_value ? -u : u;
  };
  int stage = v.filter_stage;
  if (stage == 0) {
    // Equal levels skip this slope and fall through to the stage 1 handling in the same call.
    if (e[55] != e[56]) {
      v.filter_stage = 1;
      v.filter_target = nv::filter_level(view, e, e[56], v.filter_soft_velocity);
      v.filter_rate = rate_of(e[51]);
      return;
    }
    stage = 1;
  }
  if (stage == 1) {
    // Equal levels here mean stage 3 holds with rate 0.
    if (e[56] == e[57]) {
      v.filter_stage = 3;
      v.filter_rate = 0;
      return;
    }
    v.filter_stage = 2;
    v.filter_target = nv::filter_level(view, e, e[57], v.filter_soft_velocity);
    int r = e[52];
    const int k = part_byte(v.part, 0x1B);
    if (k != 64) {
      const int c = rom8(kFilterRateLimits + uint32_t(k));
      r = k > 64 ? std::min(c, r) : std::max(c, r);
    }
    v.filter_rate = rate_of(r);
    return;
  }
  v.filter_stage = stage + 1;
  v.filter_rate = 0;
}

// Starts the filter envelope for a new element. The key offset adds key scaling, e.g. e[48] = 72,
// e[49] = 60, note 76 gives 8 * 16 / 16 = 8, to velocity sensitivity: e[47] = 72, m = 100 gives
// 1600 * 8 / 256 = 50, while e[47] = 56 gives (1600 - 2048) * -8 / 256 = 14.
void native_driver::filter_start(voice& v, int slot, int m, uint64_t element_delay) {
  const uint8_t* e = v.element;
  const nv::rom_view view = rom_bytes();
  v.filter_velocity = m;
  // A soft part lowers the velocity used for levels by 32, floored at 0.
  v.filter_soft_velocity = parts[v.part].soft ? std::max(m - 32, 0) : m;
  const int ks = e[48] == 64 ? 0 : (e[48] - 64) * (v.note - e[49]) / 16;
  const int r = (16 * m - (e[47] < 65 ? 2048 : 0)) * (e[47] - 64);
  v.filter_key_offset = ks + (e[47] == 64 ? 0 : r / 256);
  v.filter_target = nv::filter_level(view, e, e[55], v.filter_soft_velocity);
  int a = e[50];
  const int t = part_byte(v.part, 0x1A);
  if (t > 64) a = std::min<int>(rom8(kFilterRateLimits + uint32_t(t)), a);
  if (t < 64 && e[55] >= e[54]) a = std::max<int>(rom8(kFilterRateLimits + uint32_t(t)), a);
  // With an instant attack the envelope starts at the attack level e[55] rather than e[54].
  const int start = (a >= 63 || a + ks > 62) ? 55 : 54;
  v.filter_value = nv::filter_level(view, e, e[start], v.filter_soft_velocity);
  v.filter_rate = 0;
  v.filter_stage = 0;
  // Already at the target: move straight to the next stage and wait one full step; otherwise slope
  // from now.
  if (v.filter_value == v.filter_target) {
    filter_next_stage(v);
    v.filter_interval = kStep;
  } else {
    filter_attack_inc(v);
    v.filter_interval = 0;
  }
  // The element delay counts toward the first filter update only when e[72] is set; without the
  // grid a fixed 438 is added.
  const uint64_t j = v.start_time + (e[72] ? element_delay : 0);
  v.filter_due = grid_active ? grid_time(slot, j) + v.filter_interval : j + v.filter_interval + 438;
}

// Sets up the vibrato ramp. Delay g comes from e[12] (8 gives 6 + 3 = 9) and is pulled by part
// byte 0x17 through a ROM table, capped below 64 and raised above it; outside XG mode the table is
// chosen by the program byte.
void native_driver::start_vibrato_ramp(voice& v, int slot, nv::element_words& words, int part) {
  const uint8_t* e = v.element;
  int g = e[12] ? ((3 * e[12]) >> 2) + 3 : 0;
  const int y = part_byte(part, 0x17);
  if (y != 64) {
    uint32_t table = kVibratoDelaysXg;
    if (!xg_mode()) {
      const int select = rom8(kVibratoDelaySelect + uint32_t(part_byte(part, 0x03) & 0x7F));
      table = select == 64 ? kVibratoDelays64 : select == 128 ? kVibratoDelays128 : kVibratoDelaysXg;
    }
    const int value = rom8(table + uint32_t(std::min(y, 127)));
    g = y < 64 ? std::min(value, g) : std::max(value, g);
  }
  // No delay and an element that fails these checks leave the voice's LFO fields unchanged.
  if (g == 0 && !(e[9] <= 1 && (e[12] || e[13]) && (e[14] || e[16]))) return;
  v.vibrato_depth_target = e[14];
  v.vibrato_delay = g;
  // Depth grows by at least 1 per step, e.g. depth 30 over 4 steps gives 29 / 4 = 7.
  v.vibrato_depth_step = std::max(e[13] ? (e[14] - 1) / e[13] : int(e[14]), 1);
  // With a delay the LFO starts silent: filter LFO depth is zeroed and the low bytes of words 8
  // and 3 cleared.
  if (g > 0) {
    v.filter_lfo_depth = 0;
    v.lfo_live = 0;
    words.set(8, uint16_t(words.w[8] & 0xFF00));
    words.set(3, uint16_t(words.w[3] & 0xFF00));
  }
  v.lfo_base_word = uint16_t(words.w[8] & 0xFF00);
  v.tremolo_depth = (e[16] << 1) & 0x7E;
  v.tremolo_pending = v.tremolo_depth != 0;
  v.vibrato_ramp = 0;
  v.vibrato_depth_param = part_byte(part, 0x16);
  const uint8_t* map = xg_mode() ? vib_depth_xg : vib_depth_gs;
  // Ramp step is the mode's map value for part byte 0x16, divided by e[13] + 1 and held to 1-5.
  v.vibrato_ramp_step = clamp_int((map[std::min(part_byte(part, 0x16), 127)] + 1) / (e[13] + 1), 1, 5);
  v.vibrato_ramp_active = 1;
  v.vibrato_due = v.filter_due;
  // On the grid the due time is nudged one step onto the slot's parity: odd slots land on phase q
  // modulo 882, even slots on q + 441.
  if (grid_active) {
    const uint64_t q = ((uint64_t(slot / 32) * kStep + grid_phase + 2) >> 2) % kStep;
    if ((v.vibrato_due + ((slot & 1) ? 882 : 441) - q) % 882 != 0) v.vibrato_due += kStep;
  }
  steps_wanted = 1;
  next_step_due = 0;
}

// Keeps the send words, then picks the pan: a part pan byte of 0, or a drum note whose setup pan
// is 0, draws a random 7-bit pan kept in fixed_pan; otherwise fixed_pan is -1 and the word comes
// from exact_pan.
void native_driver::finish_mixer(voice& v, nv::element_words& words, int part, int note) {
  v.reverb_word = words.w[25];
  v.chorus_word = words.w[26];
  const bool random_pan = part_byte(part, 0x0E) == 0 ||
                          (v.drum && note >= 13 && note <= 91 && drum_setup_of(part, note, 4) == 0);
  if (random_pan) {
    v.fixed_pan = (draw_random() >> 1) & 0x7F;
    words.set(24, fixed_pan_word(v.fixed_pan));
  } else {
    v.fixed_pan = -1;
    words.set(24, exact_pan(v, part));
  }
}

// Fills three bass and three treble EQ words for a drum note from setups in modes 2-5 or the kit's
// ROM record, else flat defaults. Each frequency row holds 32 gain steps of 3 words, so the offset
// is (row * 96 + gain / 4 * 3) * 2 bytes; bass frequency 12 with gain 64 gives (8 * 96 + 16 * 3) *
// 2 = 1632.
void native_driver::apply_drum_eq(nv::element_words& words, int part, int note) const {
  int bass_gain = 64, treble_gain = 64, bass_frequency = 12, treble_frequency = 54;
  const int mode = part_mode(part);
  if (mode >= 2 && mode <= 5) {
    if (note >= 13 && note <= 91) {
      const uint8_t* setup = state->drum_setups[mode - 2][note - 13];
      bass_gain = setup[16];
      treble_gain = setup[17];
      bass_frequency = setup[18];
      treble_frequency = setup[19];
    }
  } else if (const uint32_t record = drum_record(part, note)) {
    bass_gain = rom8(record + 16);
    treble_gain = rom8(record + 17);
    bass_frequency = rom8(record + 18);
    treble_frequency = rom8(record + 19);
  }
  // Frequencies below 4 (bass) or 28 (treble) use row 0; those above 40 or 58 are clamped.
  const uint32_t b = uint32_t(((bass_frequency < 4 ? 0 : (std::min(bass_frequency, 40) - 4) * 96) +
                               (std::min(bass_gain, 127) >> 2) * 3) *
                              2);
  const uint32_t t = uint32_t(((treble_frequency < 28 ? 0 : (std::min(treble_frequency, 58) - 28) * 96) +
                               (std::min(treble_gain, 127) >> 2) * 3) *
                              2);
  for (int i = 0; i < 3; ++i) {
    words.set(18 + i, rom16(kPartEqBass + b + 2 * uint32_t(i)));
    words.set(21 + i, rom16(kPartEqTreble + t + 2 * uint32_t(i)));
  }
}

// Snapshots up to 8 sounding voices of the part on other notes so a mono portamento note can carry
// on their filter state and attenuation; returns 0 unless mono, portamento on and time at least 1.
int native_driver::collect_legato(int part, int note, legato_source out[8]) const {
  const part_controls& c = parts[part];
  if (!(c.mono && c.portamento_on && c.portamento_time >= 1)) return 0;
  int count = 0;
  for (int s = 0; s < kSlots && count < 8; ++s) {
    const voice& v = slots[s];
    if (v.part != part || !v.sounding || v.note == note || !v.element) continue;
    legato_source& src = out[count++];
    src.element = v.element;
    src.attenuation = calls.attenuation_of(calls.context, s);
    src.cutoff_word = v.cutoff_word;
    src.filter_value = v.filter_value;
    src.filter_target = v.filter_target;
    src.filter_rate = v.filter_rate;
    src.filter_stage = v.filter_stage;
    src.filter_key_offset = v.filter_key_offset;
    src.filter_velocity = v.filter_velocity;
    src.filter_soft_velocity = v.filter_soft_velocity;
    src.filter_due = v.filter_due;
    src.filter_interval = v.filter_interval;
  }
  return count;
}

// Continues an earlier voice: the last source with the same element supplies its attenuation;
// without one, the first source's filter state is used at full level 0x3FFF.
void native_driver::legato_take_over(voice& v, nv::element_words& words, const legato_source* sources, int count,
                                     int part) {
  if (count <= 0) return;
  const legato_source* source = nullptr;
  for (int i = 0; i < count; ++i) {
    if (sources[i].element == v.element) source = &sources[i];
  }
  int level = 0x3FFF;
  if (source) {
    level = source->attenuation;
  } else {
    source = &sources[0];
  }
  const uint8_t* e = v.element;
  const int d = words.w[6] & 0xFF;
  const bool slow = e[75] - e[74] > 2;
  // Low byte of word 6 above 253 takes attenuation from the source level: 0x1000 gives 64 - 15 + 1
  // = 50, or (49 >> 1) + 1 = 24 after rounding even when e[75] - e[74] > 2; levels of 0x2000 or
  // more give 54 or 182.
  if (d > 253) {
    if (level < 0x2000) {
      v.legato_attenuation = (((std::max(level / 64, 15) - 15) >> (slow ? 1 : 0)) + 1) & ~1;
    } else {
      v.legato_attenuation = slow ? 54 : 182;
    }
    words.set(5, 0x7800);
    words.set(6, uint16_t((words.w[6] & 0xFF00) | 0xFC));
  } else if (d != 0 && level >= d << 6) {
    v.legato_attenuation = d;
    words.set(6, uint16_t(words.w[6] & 0xFF00));
  }
  words.set(4, 0x3A7E);
  v.attack_word = uint16_t((v.attack_word & 0xFF00) | 126);
  words.set(7, uint16_t(note_att(v, part) & 0xFF));
  // The filter envelope continues from the source instead of restarting.
  v.filter_value = source->filter_value;
  v.filter_target = source->filter_target;
  v.filter_rate = source->filter_rate;
  v.filter_stage = source->filter_stage;
  v.filter_key_offset = source->filter_key_offset;
  v.filter_due = source->filter_due;
  v.filter_interval = source->filter_interval;
  v.cutoff_word = source->cutoff_word;
  v.legato = 1;
  words.set(0, cut_plain(source->cutoff_word, part, e, v.filter_velocity,
                         v.filter_lfo_offset + assign_cut(part, v.note)));
}

// Mono parts cut every other note of the part; poly parts with byte 0x06 at 0 cut repeats of this
// note. Each marked note is released once, however many slots hold it.
void native_driver::cut_for_note(int part, int note) {
  bool marked[128] = {};
  if (parts[part].mono) {
    for (voice& v : slots) {
      if (v.sounding && v.part == part && v.note != note && v.note >= 0 && v.note < 128) {
        v.cut = 1;
        marked[v.note] = true;
      }
    }
  } else if (part_byte(part, 0x06) == 0) {
    for (voice& v : slots) {
      if (v.sounding && v.part == part && v.note == note) v.cut = 1;
    }
    if (note >= 0 && note < 128) marked[note] = true;
  }
  for (int m = 0; m < 128; ++m) {
    if (marked[m]) release_same_note(part, m);
  }
}

// Starts a note from the voice record at offset: each element whose key and velocity ranges fit
// gets a slot, its register words are built and written, then key-ons are placed on the shared key
// clock. Returns false when nothing started.
bool native_driver::melodic_on(int part, int note, int velocity, uint32_t offset, int fixed_key) {
  if (offset == 0 || !rom || !state) return false;
  const nv::rom_view view = rom_bytes();
  // The head and four element records must lie inside the ROM before any of them is read.
  if (uint64_t(offset) + sizeof(voice_head) + 4 * sizeof(element_record) > rom_size) return false;
  part_controls& controls = parts[part];

  legato_source sources[8];
  // Legato sources are gathered before cut_for_note marks those voices cut.
  const int legato_count = collect_legato(part, note, sources);
  cut_for_note(part, note);
  ++note_serial;

  // Key, transposition and the sources of zone and key follow.
  const int shift = state->system[6] + part_byte(part, 0x08) + int8_t(state->parts[part][kCoarseTuneByte]) - 128;
  int key, transpose, range_note, source_key = -1;
  // Melodic notes shift by the tuning; drums keep fixed_key for key, range and zone.
  if (fixed_key < 0) {
    key = clamp_int(note + shift, 0, 127);
    transpose = key - note;
    range_note = note;
    if (controls.portamento_source >= 0) source_key = clamp_int(controls.portamento_source + shift, 0, 127);
  } else {
    key = fixed_key;
    transpose = 0;
    range_note = fixed_key;
    source_key = controls.portamento_source;
  }
  // Zone follows the higher of glide source and key; a source of -1 never wins.
  const int zone_source = fixed_key >= 0 ? fixed_key : std::max(source_key, key);

  // Velocity scaled by part bytes 0x0D and 0x0C: 64, 64 and velocity 100 give 128 + 100 - 128 =
  // 100; m is held at least 1.
  const int w = std::min(part_byte(part, 0x0D), 127) * 2 + velocity * std::min(part_byte(part, 0x0C), 127) / 64;
  const int level_velocity = std::min(w - 128, 127);
  const int m = std::max(level_velocity, 1);
  const int soft_velocity = std::max(level_velocity, 32) - 32;

  voice_head head;
  std::memcpy(&head, rom + offset, sizeof head);
  // Elements are read as the first popcount records in order, not by which switch bits are set.
  const int elements = popcount4(head.element_switches & 0x0F);
  if (elements == 0) return false;
  const int voice_level = head.level;
  const uint64_t base = key_clock_base();
  // The clock as it stood before this note decides where element delays count from.
  const uint64_t clock_before = key_clock;

  int started[4];
  uint64_t delays[4];
  int count = 0;
  for (int i = 0; i < elements; ++i) {
    const uint8_t* rom_element = rom + offset + sizeof(voice_head) + sizeof(element_record) * uint32_t(i);
    element_record el;
    std::memcpy(&el, rom_element, sizeof el);
    if (!(el.note_low <= range_note && range_note <= el.note_high && el.velocity_low <= m && m <= el.velocity_high)) {
      continue;
    }
    const int pct = nv::key_follow_percent(view, rom_element);
    const uint8_t* zone = nv::find_zone(view, rom_element, nv::zone_key(view, rom_element, transpose, zone_source));
    // Each matching element takes its own slot.
    const int slot = take_slot(part, note);
    voice& v = slots[slot];
    v.drum = fixed_key >= 0;
    const uint8_t* e = rom_element;
    if (fixed_key >= 0) {
      // The drum setup's cutoff, resonance and envelope rates edit a copy.
      auto setup = [&](int parameter) {
        const int mode = part_mode(part);
        return (mode >= 2 && mode <= 5 && note >= 13 && note <= 91) ? drum_setup_of(part, note, parameter) : 64;
      };
      const int cutoff = setup(11);
      // Setup values are centred at 64: cutoff setup 80 with cutoff 100 gives 116; a sum of 191 or
      // more gives 127.
      el.cutoff = uint8_t(std::max(cutoff + el.cutoff < 191 ? cutoff + el.cutoff - 64 : 127, 0));
      el.resonance = uint8_t(clamp_int(el.resonance + setup(12) / 2 - 32, 0, 63));
      for (int b = 0; b < 3; ++b) {
        const int x = setup(13 + b);
        uint8_t& rate = el.amplitude_rates[b];
        // Rate sum below 127 gives x + rate - 64, else 63, floored at 0.
        rate = uint8_t(std::max(x + rate < 127 ? x + rate - 64 : 63, 0));
      }
      // v.element points at the voice's own edited copy, leaving the ROM untouched.
      static_assert(sizeof v.element_copy == sizeof el);
      std::memcpy(v.element_copy, &el, sizeof el);
      e = v.element_copy;
    }
    v.key = key;
    v.element = e;
    v.zone = zone;
    v.transpose = transpose;

    // Element delay, in samples from now: counted in quarter samples from
    // the burst, each step four grid steps, then rounded up onto the grid.
    uint64_t delay = 0;
    if (const int d = el.delay & 0x7F) {
      const int c = std::min(d, 23);
      // Delay steps: d of 1-3 give 1, 2, 4; larger d, capped at 23, give 2 or 3 shifted by d / 2,
      // so 5 gives 3 << 2 = 12 and 6 gives 2 << 3 = 16.
      const uint64_t steps = d > 3 ? uint64_t((c & 1) | 2) << (c >> 1) : uint64_t(1) << (c - 1);
      // Counted from the burst start, or from base when the key clock has fallen behind it.
      const uint64_t q = ((clock_before < base ? base : burst_start) >> 4) + steps * 4 * kStep - (kStep - 1);
      const uint64_t g4 = 4 * uint64_t(grid_offset);
      const uint64_t due = (g4 + (g4 + 6 < q ? (q - g4 - 6 + kStep - 1) / kStep * kStep : 0) + 8) >> 2;
      // At least 1, so any nonzero delay sends the element to separate scheduling below.
      delay = now < due ? due - now : 1;
    }

    filter_start(v, slot, m, delay);
    // LFO waves above 1 start a hold countdown of 4, first due one step after the filter update.
    if (el.lfo_wave > 1) {
      v.hold_countdown = 4;
      v.hold_due = v.filter_due + kStep;
    }
    // The random number is drawn and discarded, so the shared sequence still advances for these
    // elements.
    if (el.pitch_flag == 0) draw_random();
    steps_wanted = 1;
    next_step_due = 0;

    int8_t table = 0;
    // With level scaling 255 a per-note byte adds twice a signed 7-bit value, bit 6 the sign: 0x7E
    // gives -2, so -4.
    int l = (el.level_scaling == 255 &&
             nv::per_note_byte(view, e, int(offsetof(element_record, note_levels)), range_note, table))
                ? 2 * ((table & 0x40) ? (table & 0x7F) - 128 : (table & 0x7F))
                : 0;
    // Element level times voice level over 99, held 0-128; drum setup parameter 2 then scales it,
    // 127 leaving it unchanged.
    l = clamp_int(l + el.level * voice_level / 99, 0, 128);
    if (fixed_key >= 0 && note >= 13 && note <= 91) l = (l + l * drum_setup_of(part, note, 2)) >> 7;
    v.element_level = l;

    int dv = m;
    // Velocity lift moves dv toward 127: lift 2 at m 100 gives 2 * 27 * 36 >> 8 = 7, so 107.
    if (el.velocity_lift) dv = std::min(dv + ((el.velocity_lift * (127 - m) * 36) >> 8), 127);
    // Curves 0-6 are 128-byte tables; other values use curve 0.
    const uint32_t curve =
        el.velocity_curve < 7 ? kVelocityCurves + 128 * uint32_t(el.velocity_curve) : kVelocityCurves;
    const int a = rom8(kVelocityLevels + (rom8(curve + uint32_t(dv)) & 0x7F)) + (zone ? zone[0] : 0);
    v.note_attenuation = a;

    const int vol = part_byte(part, 0x0B);
    const int expr = part_byte(part, kExpressionByte);
    // Volume times expression with 128 as full: 100 and 127 give (101 * 127 + 101) >> 7 = 101.
    const int g1 = vol == 0 ? 0 : ((std::min(vol, 127) + 1) * std::min(expr, 127) + std::min(vol, 127) + 1) >> 7;
    // Gain is 0 when that product with system byte 4 stays below 128; otherwise it is the part
    // gain byte, capped at 128.
    const int gain = (g1 + g1 * state->system[4] < 128) ? 0 : std::min(part_byte(part, kElementGainByte), 128);
    int amod = sum_assigned_amplitude(part, note);
    {
      const int b = controls.bend - 8192;
      const int c = part_byte(part, 0x25);
      // Bend outside 0-63 above centre, with part byte 0x25 off 64, adds an amplitude change
      // signed by both directions.
      if ((b < 0 || b > 63) && c != 64) {
        const int mm = ((std::abs(b >> 6) * rom8(0x1E6899 + uint32_t(std::abs(c - 64)))) / 256) & 0xFF;
        amod += (b < 0 ? -1 : 1) * (c < 64 ? -mm : mm);
      }
    }
    const int lg = l * gain;
    // h maps level times gain to 0-128: 0 if either is 0, 1 up to 255, else the product >> 7, e.g.
    // 100 * 100 gives 78.
    int h = l < 1 ? 0 : gain == 0 ? 0 : lg <= 255 ? 1 : lg < 0x4000 ? lg >> 7 : 128;
    if (amod != 0) h = clamp_int(h + amod, 0, 128);
    // Drum elements with zero level get 254.
    v.initial_attenuation =
        (l != 0 || fixed_key < 0) ? clamp_int(2 * std::min(a + rom8(kLevelCurve + uint32_t(h)), 127), 0, 255) : 254;

    // Glide runs from the portamento source, or the last note, in key-follow percent with 8
    // fraction bits: source 60, note 64, percent 100 gives -400 << 8; times below 24 shift the ROM
    // rate by 9, others by 1.
    if (controls.portamento_on && controls.portamento_time > 0) {
      const int t = controls.portamento_time;
      const int s = controls.portamento_source >= 0 ? controls.portamento_source : controls.last_note;
      if (s >= 0 && s != note) {
        const int r = rom16(kGlideRates + 2 * uint32_t(t));
        v.glide_step = int32_t(uint32_t(r) << (t < 24 ? 9 : 1));
        if (r != 0) {
          v.glide_offset = int32_t(uint32_t((s - note) * pct) << 8);
          // First glide update: on the grid, else one step before the first filter update, or the
          // next step boundary when that is too early.
          v.glide_due = grid_active ? grid_time(slot, now)
                        : v.filter_due >= 442 ? v.filter_due - kStep
                                              : now / kStep * kStep + kStep;
        }
      }
    }
    // With several elements, drum_pitch_word keeps the last element's flag.
    drum_pitch_word = el.pitch_flag ? 0x4000 : 0;

    nv::note_request request;
    request.element = e;
    request.key = fixed_key >= 0 ? sfx_pitch_note(part, note, key) : key;
    request.attenuation = note_att(v, part) & 0xFF;
    int cents = request_cents(part, key, note, v.glide_offset);
    if (fixed_key >= 0) {
      const int mode = part_mode(part);
      // Drum pitch centred at 64: from the setup in modes 2-5, or from ROM defaults when the kit
      // has no record for the note.
      if (note >= 13 && note <= 91) {
        if (mode >= 2 && mode <= 5) {
          cents += drum_setup_of(part, note, 1) - 64;
        } else if (!drum_record(part, note)) {
          cents += rom8(kDrumDefaults + 1) - 64;
        }
      }
    }
    request.cents = cents;
    request.velocity = m;
    request.attack_time = part_byte(part, 0x1A);
    request.decay_time = part_byte(part, 0x1B);
    request.vibrato_rate = part_byte(part, 0x15);
    request.vibrato_depth = part_byte(part, 0x16);
    request.zone_key_source = zone_source;
    request.key_follow_note = range_note;
    request.soft = controls.soft;
    request.pitch_initial = part_byte(part, 0x69);
    request.pitch_attack = part_byte(part, 0x6A);
    request.program_number = xg_mode() ? -1 : part_byte(part, 0x03);
    request.transpose = transpose;
    nv::element_words words = nv::build_note(view, request);
    v.attack_word = words.w[4];

    // Melodic notes take EQ from part bytes 0x72, 0x73, 0x76 and 0x77 in the same table layout as
    // apply_drum_eq.
    if (fixed_key < 0) {
      const int bf = part_byte(part, 0x76), bg = part_byte(part, 0x72);
      const int tf = part_byte(part, 0x77), tg = part_byte(part, 0x73);
      const uint32_t b = uint32_t(((bf < 4 ? 0 : (std::min(bf, 40) - 4) * 96) + (std::min(bg, 127) >> 2) * 3) * 2);
      const uint32_t t = uint32_t(((tf < 28 ? 0 : (std::min(tf, 58) - 28) * 96) + (std::min(tg, 127) >> 2) * 3) * 2);
      for (int k = 0; k < 3; ++k) {
        words.set(18 + k, rom16(kPartEqBass + b + 2 * uint32_t(k)));
        words.set(21 + k, rom16(kPartEqTreble + t + 2 * uint32_t(k)));
      }
    } else {
      apply_drum_eq(words, part, note);
    }

    // The pitch envelope's attack target goes out with the key-on.
    {
      const int offset_cents = el.pitch_attack_level == 64 ? 0 : nv::pitch_level_cents(e, el.pitch_attack_level, m);
      const uint16_t target = uint16_t((el.pitch_flag ? 0x4000 : 0) | nv::pitch_code(view, offset_cents));
      // 0xFFFF marks nothing pending when word 10 already holds the target.
      v.pending_pitch_target = target == words.w[10] ? 0xFFFF : target;
    }

    const int s6 = nv::lfo_speed(view, e, part_byte(part, 0x15), xg_mode() ? -1 : part_byte(part, 0x03));
    v.filter_lfo_rate = rom16(kFilterLfoRates + 2 * uint32_t(s6));
    v.filter_lfo_phase = v.filter_lfo_rate;
    v.filter_lfo_triangle = el.lfo_wave != 0;
    int depth = 0;
    // Depth index from the assigned filter amount (0-22): below 2 gives 0 or 4, else (fa + 1) / 2
    // + 4, so 10 gives 9; the element's own depth wins when higher.
    if (v.filter_lfo_rate != 0) {
      const int fa = clamp_int(assign_lfo_filter(part, key), 0, 22);
      const int k = fa < 2 ? 4 * fa : ((fa + 1) >> 1) + 4;
      depth = rom8(kFilterLfoDepths + uint32_t(std::max(k, el.filter_lfo_depth & 0x7F)));
    }
    v.filter_lfo_depth = v.filter_lfo_depth_target = depth;
    v.lfo_live = 1;
    v.filter_lfo_offset = 0;

    start_vibrato_ramp(v, slot, words, part);
    // When filter_start already moved past stage 0 and the LFO runs, the phase advances one rate
    // step.
    if (v.filter_stage != 0 && v.lfo_live && v.filter_lfo_depth != 0) {
      v.filter_lfo_phase = (v.filter_lfo_phase + v.filter_lfo_rate) & 0x7FFF;
    }

    v.pitch_velocity = m;
    v.velocity = velocity;
    v.pitch_stage = 0;
    // Same rule as for glide_due.
    v.pitch_due = grid_active ? grid_time(slot, now)
                  : v.filter_due >= 442 ? v.filter_due - kStep
                                        : now / kStep * kStep + kStep;

    finish_mixer(v, words, part, note);
    // Unmodulated LFO and cutoff words are kept in the voice before part adjustments overwrite
    // words 8 and 0.
    v.lfo_word = words.w[8];
    v.cutoff_word = words.w[0];
    words.set(8, lfo_word(words.w[8], part, note));
    words.set(0, cut_plain(nv::cutoff_keyon(view, e, range_note, m, false, part_byte(part, 0x1A),
                                            controls.soft ? soft_velocity : m),
                           part, e, m, assign_cut(part, note)));
    {
      int r = nv::sensed_resonance(e, m);
      const int c = part_byte(part, 0x19);
      // Part byte 0x19 below 64 lowers resonance; above 64 sets a floor. The result is halved into
      // 5 bits at 11-15: 40 gives 20.
      r = c < 64 ? r + c - 64 : std::max(r, c - 64);
      words.set(2, uint16_t((((std::max(r, 0) >> 1) & 0x1F) << 11) | (words.w[2] & 0x7FF)));
    }
    {
      const int mode = part_mode(part);
      const int h1 = part_byte(part, kHighPassByte) +
                     ((fixed_key >= 0 && mode >= 2 && mode <= 5 && note >= 13 && note <= 91)
                          ? drum_setup_of(part, note, 20) - 64
                          : 0);
      // High-pass from part byte, drum setup parameter 20 and the element value, held 0-2047 with
      // bit 15 set: 64, 0 and 0 give 0.
      words.set(1, uint16_t(0x8000 | clamp_int(24 * h1 + 16 * el.high_pass - 1536, 0, 2047)));
    }
    words.set(25, exact_send(v, part, false, v.reverb_word));
    words.set(26, exact_send(v, part, true, v.chorus_word));

    const int route = insertion_route(part);
    // An insertion route replaces the pan unless a random pan is fixed, sets words 27-29 to the
    // route and the low byte of 26 to 0x10.
    if (route >= 0) {
      const int u =
          std::min<int>(el.pan == 15 ? rom8(kKeyPans + uint32_t(key)) : rom8(kElementPans + (el.pan & 0x0F)), 127);
      words.set(24, v.fixed_pan >= 0 ? fixed_pan_word(v.fixed_pan)
                                     : uint16_t(rom8(kPanLeft + uint32_t(u)) << 8 | rom8(kPanRight - uint32_t(u))));
      for (int k = 27; k <= 29; ++k) words.set(k, ROUTE_TO[route]);
      words.set(26, uint16_t((words.w[26] & 0xFF00) | 0x10));
    }

    // Legato runs after all words are built so its words win.
    if (legato_count > 0) legato_take_over(v, words, sources, legato_count, part);

    // Only words flagged in the mask go out to the slot.
    for (int k = 0; k < 30; ++k) {
      if ((words.mask >> k) & 1) write(slot, k, words.w[k]);
    }
    started[count] = slot;
    delays[count] = delay;
    ++count;
  }
  if (count == 0) return false;

  // Key-on clock: the note continues the burst or begins a new one.
  int chip1 = 0;
  // Slots 64 and up take 416 key-clock units each, others 1920.
  for (int i = 0; i < count; ++i) chip1 += started[i] >= 64;
  uint64_t start;
  // Continue the burst 128 past the previous clock unless it fell behind base; a new burst starts
  // at base. Base 4480 with two slots below 64 gives 4480 + 3840 = 8320 and due (8320 + 32) >> 6 =
  // 130.
  if (key_clock != 0 && key_clock >= base) {
    start = key_clock + 128;
  } else {
    start = base;
    burst_start = start;
    grid_segment = 0;
  }
  key_clock = start + 416 * uint64_t(chip1) + 1920 * uint64_t(std::max(count, 1) - chip1);
  // Key clock rounded to the scale of now; drums come 4 later.
  const uint64_t due = ((key_clock + 32) >> 6) + (fixed_key >= 0 ? 4 : 0);

  slot_bits at_once, queued;
  for (int i = 0; i < count; ++i) {
    const int slot = started[i];
    new_slots.add(slot);
    // Delayed elements are scheduled one by one, never before due.
    if (delays[i] != 0) {
      slots[slot].key_on_time = std::max(due, now + delays[i]);
      slot_bits one;
      one.add(slot);
      schedule_keys(one, slots[slot].key_on_time);
    } else {
      slots[slot].key_on_time = due;
      // Others key on now once due plus key_offset has passed, else queue together at due.
      if (due + key_offset <= now) {
        at_once.add(slot);
      } else {
        queued.add(slot);
      }
    }
  }
  if (!queued.empty()) schedule_keys(queued, due);
  if (!at_once.empty()) key_on(at_once);
  // The next glide starts from this note; the portamento source is cleared.
  controls.last_note = note;
  controls.portamento_source = -1;
  return true;
}

}  // namespace xg
