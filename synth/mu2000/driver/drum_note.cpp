// Drum note-on: a drum element from the kit's drum voice record, or the
// melodic voice that the key plays.
#include "synth/mu2000/driver/native_driver.h"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/driver/part_bytes.h"
#include "synth/mu2000/engine/synth_state.h"

namespace xg {

namespace {

using namespace part_bytes;

constexpr uint32_t kDrumDefaults = 0x1F530C;
constexpr uint32_t kDrumKeyVoices = 0x283B50;
constexpr uint32_t kVelocityCurve = 0x1E5EDE;
constexpr uint32_t kVelocityLevels = 0x1E6798;
constexpr uint32_t kLevelCurve = 0x1E6818;
constexpr uint32_t kPanLeft = 0x1E6C11;
constexpr uint32_t kPanRight = 0x1E6C91;
constexpr uint32_t kDrumRecordBytes = 42;

}  // namespace

// In XG mode the key passes through unchanged. Otherwise the base key is record byte 23 (or the
// key when there is no record), shifted by coarse - 64 and clamped to 0-127. Coarse -1, for notes
// outside 13-91, means no shift. Example: byte 23 = 60 with setup coarse 70 gives 66.
int native_driver::sfx_pitch_note(int part, int note, int key) const {
  if (xg_mode()) return key;
  const uint32_t record = drum_record(part, note);
  int coarse;
  const int mode = part_mode(part);
  if (note < 13 || note > 91) {
    coarse = -1;
  } else if (mode >= 2 && mode <= 5) {
    coarse = drum_setup_of(part, note, 0);
  } else {
    coarse = record ? 64 : rom8(kDrumDefaults);
  }
  return clamp_int((record ? rom8(record + 23) : key) + (coarse < 0 ? 0 : coarse - 64), 0, 127);
}

// Fails without a ROM or state, or when the record is missing or its 42 bytes run past the ROM. A
// record with byte 24 other than 255 plays a melodic voice through melodic_on. One with byte 24 at
// 255 but byte 25 not 255 is refused. Otherwise the note takes a slot and is built from the
// record.
bool native_driver::drum_on(int part, int note, int velocity) {
  if (!rom || !state) return false;
  const bool in_range = note >= 13 && note <= 91;
  bool cut = false;
  const uint64_t base = key_clock_base();
  if (in_range) {
    const int group = drum_setup_of(part, note, 3);
    if (group != 0) {
      if (const int cuts = alt_cut(part, note, group)) {
        // Each voice cut by the alternate group pushes the key clock 56 further past the base. The
        // cut flag keeps the key-on from being due at or before now.
        key_clock = std::max(key_clock, base) + 56 * uint64_t(cuts);
        cut = true;
      }
    }
  }
  const uint32_t record = drum_record(part, note);
  if (!record || uint64_t(record) + kDrumRecordBytes > rom_size) return false;
  const uint8_t* r = rom + record;
  if (r[24] != 255) {
    // r[24] picks a 512-byte block and the low 7 bits of r[25] a 4-byte entry. The address read
    // there is doubled and added to kVoiceRecordsFirst, and the record must end by 0x23CECE.
    const uint32_t address = rom32(kDrumKeyVoices + 512 * uint32_t(r[24]) + 4 * uint32_t(r[25] & 0x7F));
    const uint64_t offset = 2 * uint64_t(address) + kVoiceRecordsFirst;
    if (offset + 16 > 0x23CECE) return false;
    return melodic_on(part, note, velocity, uint32_t(offset), 64);
  }
  if (r[25] != 255) return false;

  ++note_serial;
  const int slot = take_slot(part, note);
  voice& v = slots[slot];
  v.drum = 1;
  const int mode = part_mode(part);
  const bool setup_mode = mode >= 2 && mode <= 5;
  // Pan comes from exact_pan when part byte 0x0E is set and the note is out of range or has a
  // nonzero setup pan. Otherwise it is a random 0-127 taken from draw_random.
  if (part_byte(part, 0x0E) != 0 && (!in_range || drum_setup_of(part, note, 4) != 0)) {
    v.fixed_pan = -1;
  } else {
    v.fixed_pan = (draw_random() >> 1) & 0x7F;
  }
  steps_wanted = 1;
  next_step_due = 0;
  v.velocity = velocity;

  const int level = in_range ? drum_setup_of(part, note, 2) : 127;
  const int vol = part_byte(part, 0x0B);
  const int expr = part_byte(part, kExpressionByte);
  // Volume times expression over 128: volume 100 and expression 127 give (101 * 127 + 101) >> 7 =
  // 101. Gain drops to 0 when g1 + g1 * system[4] is below 128.
  const int g1 = vol == 0 ? 0 : ((std::min(vol, 127) + 1) * std::min(expr, 127) + std::min(vol, 127) + 1) >> 7;
  const int gain = (g1 + g1 * state->system[4] < 128) ? 0 : std::min(part_byte(part, kElementGainByte), 128);
  int level_word = 254;
  if (level != 0) {
    // The setup level plus signed record byte 29 scales the gain, capped at 128. Two ROM curves,
    // one by velocity and one by that level, are summed; the word is twice the sum capped at 127.
    // A level of 0 skips this and keeps 254.
    const int y = std::min((gain + gain * (level + int8_t(r[29]))) >> 7, 128);
    const int a = rom8(kVelocityLevels + (rom8(kVelocityCurve + uint32_t(velocity & 0x7F)) & 0x7F)) +
                  rom8(kLevelCurve + uint32_t(std::max(y, 1)));
    level_word = 2 * std::min(a, 127);
  }
  v.initial_attenuation = level_word;

  auto setup = [&](int parameter) { return setup_mode && in_range ? drum_setup_of(part, note, parameter) : 64; };
  nv::drum_request request;
  request.record = r;
  request.level_word = level_word;
  if (!in_range) {
    request.coarse = request.fine = 64;
  } else if (setup_mode) {
    request.coarse = drum_setup_of(part, note, 0);
    request.fine = drum_setup_of(part, note, 1);
  } else {
    request.coarse = request.fine = 64;  // the note has a record here
  }
  request.setup_attack = setup(13);
  request.setup_cutoff = setup(11);
  request.setup_resonance = setup(12);
  request.setup_decay1 = setup(14);
  request.setup_decay2 = setup(15);
  // Signed coarse tune plus part byte 0x08 in semitones, plus detune, minus 6400. So a coarse tune
  // of 0 with byte 0x08 at 64 adds no offset.
  request.cents = (int8_t(state->parts[part][kCoarseTuneByte]) + part_byte(part, 0x08)) * 100 + tune_detune(part) -
                  6400;
  request.tg300b = xg_mode() ? 0 : 1;
  request.part_cutoff = part_byte(part, 0x18);
  request.part_resonance = part_byte(part, 0x19);
  request.part_attack = part_byte(part, 0x1A);
  request.part_decay = part_byte(part, 0x1B);
  nv::element_words words = nv::drum_note(rom_bytes(), request);

  // drum_note's pitch, EQ, pan and send words are replaced here with part-aware values.
  words.set(10, drum_pitch_word);
  apply_drum_eq(words, part, note);
  words.set(24, v.fixed_pan < 0 ? exact_pan(v, part) : fixed_pan_word(v.fixed_pan));
  words.set(25, exact_send(v, part, false, words.w[25]));
  words.set(26, exact_send(v, part, true, words.w[26]));
  const int route = insertion_route(part);
  if (route >= 0) {
    // With an insertion route, pan comes from setup parameter 4 (64 out of range) through the same
    // opposite-direction tables. Words 27-29 route to the effect and the chorus low byte becomes
    // 0x10, as refresh_part does.
    const int o = std::min(in_range ? drum_setup_of(part, note, 4) : 64, 127);
    words.set(24, uint16_t(rom8(kPanLeft + uint32_t(o)) << 8 | rom8(kPanRight - uint32_t(o))));
    for (int k = 27; k <= 29; ++k) words.set(k, ROUTE_TO[route]);
    words.set(26, uint16_t((words.w[26] & 0xFF00) | 0x10));
  }
  words.set(7, uint16_t(level_word));
  // Kept so later refresh_part passes can recompute the sends from these base words.
  v.reverb_word = words.w[25];
  v.chorus_word = words.w[26];
  for (int k = 0; k < 30; ++k) {
    if ((words.mask >> k) & 1) write(slot, k, words.w[k]);
  }
  // Part high-pass plus setup parameter 20 (64 when unused), times 24, plus 16 per unit of record
  // byte 20. Example: 64 + 64 with byte 20 = 10 gives 3232, so word 1 gets 3232 - 3072 = 160.
  // Results from 5120 up give 2047.
  const int h = (part_byte(part, kHighPassByte) + (in_range && setup_mode ? drum_setup_of(part, note, 20) : 64)) * 24 +
                16 * r[20];
  write(slot, 1, uint16_t(0x8000 | (h < 5120 ? std::max(h - 3072, 0) : 2047)));

  // Key-on clock for the one slot.
  uint64_t start;
  // A key-on inside a running burst starts 128 after the last one. Otherwise a new burst begins at
  // the base, and burst_start and grid_segment restart.
  if (key_clock != 0 && key_clock >= base) {
    start = key_clock + 128;
  } else {
    start = base;
    burst_start = start;
    grid_segment = 0;
  }
  const bool chip1 = slot >= 64;
  // Slots from 64 up advance the clock by 416, others by 1920. due rounds the clock to units of
  // 64, and from-64 slots come due 2 units earlier. Example: start 6400 on a low slot gives a
  // clock of 8320 and due (8352 >> 6) = 130.
  key_clock = start + (chip1 ? 416 : 1920);
  uint64_t due = (key_clock + 32) >> 6;
  if (chip1) due = due < 2 ? 0 : due - 2;
  if (cut && due <= now) due = now + 1;
  v.key_on_time = due;
  new_slots.add(slot);
  slot_bits one;
  one.add(slot);
  schedule_keys(one, due);
  return true;
}

}  // namespace xg
