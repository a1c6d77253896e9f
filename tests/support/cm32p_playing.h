// The CM-32P playing fixture: the program-ROM tables and wave-memory
// records the control model reads, written into synthetic images. Part of
// the CM-64 ROM builder (support/cm64_roms.h), kept apart so that targets
// that only need the PCM half build without the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cm64_roms {

using Bytes = std::vector<uint8_t>;

// Tone records of 80 bytes at 1000h + 80n of the internal area (and of the
// card area); the first ten bytes are the tone's name.
inline constexpr uint32_t kToneRecords = 0x1000;
inline constexpr uint32_t kToneBytes = 80;

// Part p of the playing fixture listens on MIDI channel kPcmChannel + p
// (0-based) over the whole keyboard and plays internal tone p.
inline constexpr int kPcmChannel = 10;
// Internal tones of the playing fixture, by tone kind: one layer, two
// layers split by balance, a detuned pair, a rhythm tone, a velocity
// switch. All play the fixture sample from root key 60.
enum PlayingTone { kOneLayer = 0, kTwoLayers = 1, kDetunedPair = 2, kRhythmTone = 3, kVelocitySwitch = 4 };
// The rhythm tone maps key k to key k - 24 (keys below 24 are unmapped).
inline constexpr int kRhythmOffset = 24;
// The playing fixture's release offset (patch byte 11).
inline constexpr uint8_t kReleaseOffset = 0x7F;

// A 21-byte patch at `at` that plays internal `tone` over the whole
// keyboard, unshifted, dry, centred, at full level.
void putPlayingPatch(Bytes& bytes, size_t at, uint8_t tone);
// Tone records (kind, zones, envelope) for the tones above and the sample
// descriptor of sample 0 (the fixture sample with a 140-sample loop), in a
// board-order image of the internal area.
void putPlayingTones(Bytes& board);
// The program ROM tables the control model reads: byte maxima, level and
// pan curves, pitch and envelope tables, program patches, and effect
// tables that keep reverb reloads and per-voice sends off the steps that
// carry voices to the outputs.
void putControlTables(Bytes& program);

}  // namespace cm64_roms
