// The program ROM's voice record as note-on reads it: a 12-byte head, then
// one 84-byte record per element. Only the fields note-on reads are named;
// the rest stand as filler so the offsets below hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xg {

struct voice_head {
  uint8_t element_switches;  // bits 0-3: elements 1-4 on
  uint8_t level;             // scales each element's level, 99 for full
  uint8_t unread[10];
};

struct element_record {
  uint8_t unread_0[4];
  uint8_t note_low, note_high;          // the key range, against the played note
  uint8_t velocity_low, velocity_high;  // the velocity range
  uint8_t unread_8;
  uint8_t lfo_wave;    // 0 saw, 1 triangle, above 1 sample-and-hold
  uint8_t pitch_flag;  // non-zero: bit 14 of the pitch words, no random draw
  uint8_t unread_11[4];
  uint8_t filter_lfo_depth;  // bits 0-6: the least filter LFO depth index
  uint8_t unread_16[15];
  uint8_t pitch_attack_level;  // pitch envelope attack level, 64 = none
  uint8_t unread_32[3];
  uint8_t resonance;
  uint8_t velocity_lift;  // raises the velocity toward 127
  uint8_t cutoff;
  uint8_t unread_38[21];
  uint8_t level;
  uint8_t level_scaling;  // 255: the level follows the per-note table
  uint8_t unread_61[5];
  uint8_t note_levels[2];  // the per-note level table's position, two 7-bit halves
  uint8_t velocity_curve;  // 0-6; others take curve 0
  uint8_t pan;             // 15: by key
  uint8_t unread_70[2];
  uint8_t delay;               // bits 0-6: the key-on delay code
  uint8_t amplitude_rates[3];  // attack, decay 1 and decay 2
  uint8_t unread_76[5];
  uint8_t resonance_velocity;  // resonance velocity sensitivity, 64 = none
  uint8_t high_pass;
  uint8_t unread_83;
};

static_assert(sizeof(voice_head) == 12);
static_assert(offsetof(voice_head, element_switches) == 0 && offsetof(voice_head, level) == 1);

static_assert(sizeof(element_record) == 84);
static_assert(offsetof(element_record, note_low) == 4 && offsetof(element_record, note_high) == 5 &&
              offsetof(element_record, velocity_low) == 6 && offsetof(element_record, velocity_high) == 7 &&
              offsetof(element_record, lfo_wave) == 9 && offsetof(element_record, pitch_flag) == 10 &&
              offsetof(element_record, filter_lfo_depth) == 15 && offsetof(element_record, pitch_attack_level) == 31);
static_assert(offsetof(element_record, resonance) == 35 && offsetof(element_record, velocity_lift) == 36 &&
              offsetof(element_record, cutoff) == 37 && offsetof(element_record, level) == 59 &&
              offsetof(element_record, level_scaling) == 60 && offsetof(element_record, note_levels) == 66 &&
              offsetof(element_record, velocity_curve) == 68 && offsetof(element_record, pan) == 69);
static_assert(offsetof(element_record, delay) == 72 && offsetof(element_record, amplitude_rates) == 73 &&
              offsetof(element_record, resonance_velocity) == 81 && offsetof(element_record, high_pass) == 82);

}  // namespace xg
