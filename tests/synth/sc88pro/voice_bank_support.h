// Shared set-up of the voice-bank tests: one plain wave memory from the
// synthetic ROM set, a playable voice start, and comparison of two banks'
// whole voice state.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "synth/sc88pro/voice_bank.h"
#include "tests/support/sc88pro_rom.h"

namespace voice_bank_test {

// The standard plain wave memory: cells from 0x8000 up in every block hold
// a 64-cell triangle with shift 4.
inline sc88pro_rom::WaveMemory& standardWaves() {
  static sc88pro_rom::WaveMemory* waves = new sc88pro_rom::WaveMemory();
  return *waves;
}

inline constexpr uint32_t kFirstCell = 0x8000;

inline gs88::VoiceStart::RampStart steady(int value, int mode = 0) {
  gs88::VoiceStart::RampStart ramp;
  ramp.initial = value;
  ramp.destination = value;
  ramp.control.rate = 0x200;
  ramp.control.rampMode = uint8_t(mode);
  return ramp;
}

// A voice that plays the triangle at one cell per frame, full level, open
// low-pass filter, send 0 at unit level into cell 0, looping over a long
// stretch.
inline gs88::VoiceStart playing(int pitch = 0x38000) {
  gs88::VoiceStart start;
  start.startPosition = kFirstCell;
  start.loopStart = kFirstCell;
  start.endPosition = kFirstCell + 0x40000;
  start.pitch = steady(pitch);
  start.cutoff = steady(0x3A000);
  start.resonance = steady(0x8000);
  start.resonance.initial = 0x8000 << 2;  // resonance values live at four times the scale
  start.envelope = steady(0x3FFFE);
  start.level = steady(0x3FFFE);
  start.ampTarget = 0xFFFFE;
  start.amplifierGain = 0xFFFF;
  start.sends[0] = 512;  // level 512 (unit) into cell 0
  return start;
}

inline std::unique_ptr<gs88::VoiceBank> makeBank(int voices = 64) {
  auto bank = std::make_unique<gs88::VoiceBank>(voices);
  bank->setWaveMemory(standardWaves().plain());
  return bank;
}

using Frames = std::array<std::array<int32_t, 64>, 256>;

inline int render(gs88::VoiceBank& bank, int frames, bool stopAtEvent = false) {
  static Frames out;
  return bank.renderFrames(out.data(), frames, stopAtEvent);
}

// Every voice's control record and DSP rows agree.
inline void expectSameVoices(const gs88::VoiceBank& a, const gs88::VoiceBank& b, const char* where) {
  ASSERT_EQ(a.frameCounter(), b.frameCounter()) << where;
  for (int v = 0; v < gs88::VoiceBank::kVoices; ++v) {
    const auto& x = a.voiceState(v);
    const auto& y = b.voiceState(v);
    const bool same = x.active == y.active && x.startStage == y.startStage && x.endReached == y.endReached &&
                      x.waveBase == y.waveBase && x.position == y.position && x.direction == y.direction &&
                      x.resting == y.resting && x.wakeScheduled == y.wakeScheduled &&
                      x.restCheckDue == y.restCheckDue && (!x.resting || x.restStart == y.restStart) &&
                      (!x.wakeScheduled || x.wakeTime == y.wakeTime);
    ASSERT_TRUE(same) << where << ": control record of voice " << v;
    for (int row = 0; row < gs88::VoiceBank::kRowCount; ++row) {
      ASSERT_EQ(x.at(row), y.at(row)) << where << ": voice " << v << " row " << row;
    }
  }
}

}  // namespace voice_bank_test
