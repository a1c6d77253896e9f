// Register words of one tone-generator element as the note paths build them
// from the program ROM, and the ROM view they read through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xg::nv {

// The program ROM; reads past its end give 0.
struct rom_view {
  const uint8_t* data = nullptr;
  size_t size = 0;

  uint8_t u8(uint32_t at) const { return at < size ? data[at] : 0; }
  int8_t s8(uint32_t at) const { return int8_t(u8(at)); }
  uint16_t u16(uint32_t at) const { return uint16_t(u8(at) << 8 | u8(at + 1)); }
  uint32_t u32(uint32_t at) const { return uint32_t(u16(at)) << 16 | u16(at + 2); }
};

// The 30 words of one element in word-kind order; bit k of `mask` says that
// word k is to be written.
struct element_words {
  uint16_t w[30] = {};
  uint64_t mask = 0;

  void set(int kind, uint16_t value) {
    w[kind] = value;
    mask |= uint64_t(1) << kind;
  }
};

inline constexpr uint64_t ALL_WORDS = 0x3FFFFFFF;
inline constexpr uint16_t PLAIN_EQ[6] = {0xE05D, 0x1FA3, 0x2000, 0x0257, 0xFDA9, 0x2000};
inline constexpr uint16_t PLAIN_MIXER[6] = {0x0808, 0x182B, 0xFFFF, 0x4D00, 0x4800, 0x4400};

struct note_request {
  const uint8_t* element = nullptr;
  int32_t key = 0;
  int32_t attenuation = 0;
  int32_t cents = 0;
  int32_t velocity = 0;
  int32_t attack_time = 64;
  int32_t decay_time = 64;
  int32_t vibrato_rate = 64;
  int32_t vibrato_depth = 64;
  int32_t zone_key_source = 0;
  int32_t key_follow_note = 0;
  int32_t soft = 0;
  int32_t pitch_initial = 64;
  int32_t pitch_attack = 64;
  int32_t program_number = -1;  // TG300B mode only
  int32_t transpose = 0;
};

struct drum_request {
  const uint8_t* record = nullptr;
  int32_t level_word = 0;
  int32_t coarse = 64;
  int32_t fine = 64;
  int32_t setup_attack = 64;
  int32_t setup_cutoff = 64;
  int32_t setup_resonance = 64;
  int32_t setup_decay1 = 64;
  int32_t setup_decay2 = 64;
  int32_t cents = 0;
  int32_t tg300b = 0;
  int32_t part_cutoff = 64;
  int32_t part_resonance = 64;
  int32_t part_attack = 64;
  int32_t part_decay = 64;
};

// The percentage of the key that the element's pitch and zone follow.
int key_follow_percent(const rom_view& rom, const uint8_t* element);
// The element's wave zone for a zone key, or null.
const uint8_t* find_zone(const rom_view& rom, const uint8_t* element, int zone_key);
// The zone key of an element for a transposition and zone-key source.
int zone_key(const rom_view& rom, const uint8_t* element, int transpose, int source);
// The signed byte of a per-note table (cutoff: bytes 44/45, level: 66/67),
// or nothing when the table is absent.
bool per_note_byte(const rom_view& rom, const uint8_t* element, int position_byte, int note, int8_t& out);
// Resonance after its velocity sensitivity, not below 0.
int sensed_resonance(const uint8_t* element, int velocity);
// The LFO speed of word 8 from element byte 11 and the part vibrato rate.
int lfo_speed(const rom_view& rom, const uint8_t* element, int vibrato_rate, int program_number);
// A pitch offset in cents as the 14-bit pitch-envelope code.
int pitch_code(const rom_view& rom, int cents);
// The cent offset of a pitch-envelope level byte for a velocity.
int pitch_level_cents(const uint8_t* element, int level, int velocity);
// The pitch-envelope rate index after key scaling and velocity.
int pitch_rate_index(const uint8_t* element, int rate, int key_follow_note, int velocity);
// Filter-envelope level of a level byte, x64, for a filter velocity.
int filter_level(const rom_view& rom, const uint8_t* element, int level, int velocity);

uint16_t cutoff_keyon(const rom_view& rom, const uint8_t* element, int note, int velocity, bool resonance_check,
                      int attack_time, int filter_velocity);
element_words build_note(const rom_view& rom, const note_request& request);
element_words drum_note(const rom_view& rom, const drum_request& request);

}  // namespace xg::nv
