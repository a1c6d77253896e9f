// The CM-32P's envelope segments as pure functions of the program ROM: the
// sustain approach after the second segment and the release a note-off
// starts.
#pragma once

#include <array>
#include <cstdint>

#include "synth/cm64/pcm/program_rom.h"

namespace cm64sim::pcm {

using EnvelopeBytes = std::array<uint8_t, 9>;

// The envelope byte x followed by key: the tone's key-follow depth (byte 8,
// high nibble) times the key's distance from 69, as a segment time 1-127.
int keyFollow(const EnvelopeBytes& e, uint8_t x, uint8_t key);
// The segment after the second: bits 0-7 rate index, 8-15 level index,
// 16-23 the next phase (3 approach, 4 hold), 24-31 the sustain level.
uint32_t sustain(const ProgramRom& rom, const EnvelopeBytes& e, uint8_t velocityLevel, uint8_t sensitivity,
                 uint8_t key, uint8_t level, uint8_t rate);
// The release segment from the player's current 26-bit level: level index
// << 8 | rate index.
uint16_t noteOff(const ProgramRom& rom, const EnvelopeBytes& e, uint8_t key, uint8_t velocityLevel, uint8_t offset,
                 uint32_t level);

}  // namespace cm64sim::pcm
