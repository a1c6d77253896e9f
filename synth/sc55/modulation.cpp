#include "synth/sc55/modulation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "machine/resample/same_math.h"

namespace sc55 {

LfoWaveformTables BuildLfoWaveformTables() {
  LfoWaveformTables table{};
  constexpr double kPi = 3.14159265358979323846;
  for (int j = 0; j < 130; ++j)
    table[j] = uint8_t(std::lround(patchsrc::same_math::sin(j * kPi / 128) * 255));
  return table;
}

bool LfoWaveformState::advance(uint8_t waveform, uint32_t step, const LfoWaveformTables& sine, uint16_t noise) {
  if (waveform > 6) return false;
  if (waveform >= 4) {
    // The random waveforms run at twice the rate and draw on each wrap.
    const uint32_t next = uint32_t(phase) + 2 * step;
    if (next >= 0x10000) holdTarget = noise;
    phase = uint16_t(next);
    if (waveform == 4) {
      value = int16_t(holdTarget);
    } else {
      const int32_t current = int16_t(holdCurrent), target = int16_t(holdTarget);
      holdCurrent = uint16_t(current + std::clamp(target - current, -80, 80));
      value = int16_t(holdCurrent);
    }
    return true;
  }
  phase = uint16_t(phase + step);
  switch (waveform) {
    case 0: {
      const uint32_t e = phase >= 0x8000 ? phase - 0x8000u : 0x8000u - phase;
      const uint32_t i = e >> 8, f = e & 0xFF;
      const int32_t g = ((int32_t(f) * (int32_t(sine[i + 1]) - sine[i]) + int32_t(sine[i]) * 256) >> 1) & 0x7FFF;
      value = int16_t(phase <= 0x8000 ? g : -g);
      break;
    }
    case 1:
      value = phase < 0x8000 ? 32767 : -32767;
      break;
    case 2:
      value = int16_t(int32_t(phase) - 0x8000);
      break;
    default: {
      int32_t v;
      if (phase < 0x8000)
        v = std::min(0x8000 - 2 * std::abs(int32_t(phase) - 0x4000), 32767);
      else if (phase == 0x8000)
        v = 0;
      else
        v = 2 * std::abs(int32_t(phase) - 0xC000);
      value = int16_t(v);
      break;
    }
  }
  return true;
}

bool ModulationBlock::advance(uint16_t ticks, const std::array<uint16_t, 256>& rateTable,
                              const LfoWaveformTables& sine, uint16_t noise) {
  if (waveform > 6) return false;
  delayCounter = uint16_t(std::min<uint32_t>(delayCounter + uint32_t(ticks) * delayRate, 0xFFFF));
  if (delayCounter == 0xFFFF) {
    if (fade == 0xFFFF) {
      outputs = depths;
    } else {
      fade = uint16_t(std::min<uint32_t>(fade + uint32_t(ticks) * fadeRate, 0xFFFF));
      for (int k = 0; k < 3; ++k) {
        const int32_t magnitude = int32_t((uint32_t(fade) * uint32_t(std::abs(int32_t(depths[k])))) >> 16);
        outputs[k] = int16_t(depths[k] < 0 ? -magnitude : magnitude);
      }
    }
  }
  const uint32_t g = uint16_t(rateOffset + rateTable[rateIndex]);
  // Past the fastest rate the LFO runs at it; a slowing offset that wraps
  // the sum stops it instead.
  uint32_t step = uint32_t(ticks) * g;
  if (g > kFastestStep) step = rateOffset >= 0 ? uint32_t(ticks) * kFastestStep : 0;
  return wave.advance(waveform, step, sine, noise);
}

int16_t ScaleVoiceController(int k, uint8_t depth, uint8_t value, const ControllerSums& sums) {
  static constexpr std::array<uint32_t, 11> kMultiplier = {64504, 50332, 33293, 42951, 48762, 49933,
                                                            33029, 42951, 48762, 49933, 33029};
  const bool bipolar = k < 4 || k == 7;
  const uint32_t d = bipolar ? uint32_t(std::abs(int32_t(depth) - 64)) : depth;
  const uint32_t shift = k == 0 ? 0 : bipolar ? 1 : 2;
  const uint32_t cap = k == 0 ? 3048 : bipolar ? 4000 : 4032;
  const uint32_t gain = k < 2 ? 3 : (k == 2 || k == 6 || k == 10) ? 4 : 1;
  int32_t c = int32_t((d * value) >> shift);
  if (bipolar && depth < 64) c = -c;
  int32_t sum = c;
  for (int16_t row : sums.rows) sum += row;
  const int32_t total = int16_t(sum);
  const uint32_t magnitude = std::min<uint32_t>(uint32_t(std::abs(total)), cap);
  const uint32_t p = ((magnitude << gain) & 0xFFFE) * kMultiplier[k];
  const int32_t scaled = int32_t(p >> 16);
  return int16_t(total < 0 ? -scaled : scaled);
}

int16_t VoiceControllerState::destination(int k) const {
  for (int i = 0; i < 11; ++i)
    if (kStoredOrder[i] == k) return m_stored[i];
  return 0;
}

void VoiceControllerState::setDestination(int k, int16_t value) {
  for (int i = 0; i < 11; ++i)
    if (kStoredOrder[i] == k) m_stored[i] = value;
}

VoiceControllerState PrepareVoiceControllers(const VoiceControllerInputs& in) {
  VoiceControllerState state;
  for (int k = 0; k < 11; ++k) {
    ControllerSums sums;
    for (int row = 0; row < 5; ++row) sums.rows[row] = in.sums[row][k];
    state.setDestination(k, ScaleVoiceController(k, in.depths[k], in.value, sums));
  }
  return state;
}

}  // namespace sc55
