// A CM-32P tone's layer for a key: the sample zone of one of the tone
// record's two sub-records and the sample descriptor it names, in the form
// the sample players are programmed with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/cm64/pcm/cm32p_rom.h"

namespace cm64sim::pcm {

inline constexpr uint32_t kToneRecordBase = 0x1000;
inline constexpr uint32_t kToneRecordBytes = 80;

// The internal tone area or the card area of the wave memory; reads past
// the area, or of a card area with no card, give FFh.
struct WaveArea {
  static constexpr uint32_t kAreaSize = 0x80000;
  static constexpr uint32_t kCardBase = 0x80000;

  WaveArea(const Cm32pRom& rom, bool card);
  uint8_t at(uint32_t offset) const;

  const uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t base = 0;
  bool present = true;
};

struct Layer {
  uint8_t sample = 0xFF;
  uint32_t start = 0;  // 18-bit sample address
  uint16_t length = 0;
  uint16_t loopLength = 0;
  uint8_t bank = 0;
  uint8_t rootKey = 0;
  uint8_t halved = 0;
  uint8_t oneShot = 0;
  uint8_t loopFine = 0;    // descriptor byte 7 − 64, as a byte
  uint8_t sampleTune = 0;  // descriptor byte 9 − 64, as a byte
  uint16_t modeWord = 0;
  uint16_t startFraction = 0;
  uint16_t startWord = 0;
  uint16_t end = 0;
  uint16_t loop = 0;
  std::array<uint8_t, 9> envelope{};
  bool valid = false;
};

Layer layerRecord(const WaveArea& area, uint8_t tone, int index, uint8_t key, bool internal);

}  // namespace cm64sim::pcm
