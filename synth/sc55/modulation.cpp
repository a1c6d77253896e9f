/*
 * Builds the sine table and steps the modulation blocks: each waits out a saturating delay
 * counter, fades its three depths in, and moves a 16-bit phase through one of seven waveforms. The
 * first block's settings mix patch bytes with vibrato inputs centred on 64. The second block
 * either reads a partial's bytes or copies another block's timing.
 */
#include "synth/sc55/modulation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "synth/resample/same_math.h"

namespace sc55 {

// Half a sine period in 128 steps, scaled to 0..255, with entry 129 so sine[i + 1] stays in range
// when i is 128.
LfoWaveformTables BuildLfoWaveformTables() {
  LfoWaveformTables table{};
  constexpr double kPi = 3.14159265358979323846;
  for (int j = 0; j < 130; ++j)
    table[j] = uint8_t(std::lround(patchsrc::same_math::sin(j * kPi / 128) * 255));
  return table;
}

// Waveforms above 6 fail; 4 to 6 draw on the noise value, and lower ones are shapes of the 16-bit
// phase.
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
      // Slews toward the target by at most 80 per call: from 0 toward 1000 it gives 80, 160, 240.
      holdCurrent = uint16_t(current + std::clamp(target - current, -80, 80));
      value = int16_t(holdCurrent);
    }
    return true;
  }
  phase = uint16_t(phase + step);
  switch (waveform) {
    case 0: {
      // Interpolates the half-sine by distance from mid-phase: phase 0x4000 gives e 0x4000, i 64,
      // sine[64] 255 and g = 255 * 256 >> 1 = 32640, kept positive.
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
  // Outputs change only once this counter saturates at 0xFFFF, so a delayRate of 0 never lets them
  // start.
  delayCounter = uint16_t(std::min<uint32_t>(delayCounter + uint32_t(ticks) * delayRate, 0xFFFF));
  if (delayCounter == 0xFFFF) {
    if (fade == 0xFFFF) {
      outputs = depths;
    } else {
      // Fade is a fraction of 0x10000: fade 0x8000 on depth -1000 gives -500; once fade is full,
      // later calls copy the depths exactly.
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

// Nibbles 0 to 3 stay as they are, 8 to 10 become 4 to 6 (0x29 gives 5), and any other nibble
// gives 0.
uint8_t LfoWaveformOf(uint8_t waveformByte) {
  const uint8_t nibble = waveformByte & 0x0F;
  if (nibble <= 3) return nibble;
  if (nibble >= 8 && nibble <= 10) return uint8_t(nibble - 4);
  return 0;
}

// Byte 4 gives start phase and waveform, 5 the rate index, 6 the delay with bit 7 forcing
// delayRate 0, and 7 the fade; one tick runs before returning.
bool InitializeSecondModulation(ModulationBlock& block, const uint8_t* partial, const DelayFadeTable& delayFade,
                                const std::array<uint16_t, 256>& rateTable, const LfoWaveformTables& sine,
                                uint16_t noise) {
  block.outputs = {};
  block.delayCounter = 0;
  block.fade = 0;
  block.wave = {};
  block.wave.phase = LfoStartPhaseOf(partial[4]);
  block.waveform = LfoWaveformOf(partial[4]);
  block.delayRate = (partial[6] & 0x80) ? 0 : delayFade[partial[6]];
  block.fadeRate = delayFade[partial[7]];
  block.rateIndex = partial[5];
  block.wave.holdTarget = block.wave.holdCurrent = noise;
  return block.advance(1, rateTable, sine, noise);
}

// Copies everything but the depths, so the outputs stay those of running until the next advance.
void LockSecondModulation(ModulationBlock& own, const ModulationBlock& running) {
  const std::array<int16_t, 3> depths = own.depths;
  own = running;
  own.depths = depths;
}

namespace {

int16_t Signed(bool negative, uint32_t magnitude) {
  return int16_t(negative ? -int32_t(magnitude) : int32_t(magnitude));
}

// Keeps the sign of depth; full fade 0xFFFF on depth 1000 gives 999.
int16_t Faded(uint16_t fade, int16_t depth) {
  return Signed(depth < 0, (uint32_t(fade) * uint32_t(std::abs(int32_t(depth)))) >> 16);
}

}  // namespace

// Each vibrato-depth step away from 64 moves the index by two, up for positive depth bytes and
// down for negative ones: 0xA0 with 80 reads entry 0, negated.
int16_t FirstModulationPitchDepth(uint8_t depthByte, uint8_t vibratoDepth,
                                  const std::array<uint16_t, 128>& pitchDepth) {
  const bool negative = (depthByte & 0x80) != 0;
  const int32_t offset = negative ? 128 - 2 * vibratoDepth : 2 * vibratoDepth - 128;
  const int32_t index = std::clamp((depthByte & 0x7F) + offset, 0, 127);
  return Signed(negative, pitchDepth[index]);
}

// A set bit 7 means the 8-bit sum left 0..127, and the vibrato rate picks the side: 100 and 100
// give 127.
uint8_t FirstModulationRateIndex(uint8_t patchRate, uint8_t vibratoRate) {
  const uint8_t index = uint8_t(patchRate + vibratoRate - 64);
  if (index & 0x80) return vibratoRate < 64 ? 0 : 127;
  return index;
}

// The delay index is delay + 2 * vibratoDelay - 128, clamped: delay 40 with vibratoDelay 80 reads
// entry 72.
bool InitializeFirstModulation(ModulationBlock& block, const FirstModulationInputs& in, const DelayFadeTable& delayFade,
                               const std::array<uint16_t, 128>& pitchDepth, const std::array<uint16_t, 256>& rateTable,
                               const LfoWaveformTables& sine, uint16_t noise) {
  if (in.vibratoRate >= 128 || in.vibratoDepth >= 128 || in.vibratoDelay >= 128) return false;
  block.outputs = {};
  block.delayCounter = 0;
  block.fade = 0;
  block.wave = {};
  block.wave.phase = LfoStartPhaseOf(in.waveformByte);
  block.waveform = LfoWaveformOf(in.waveformByte);
  block.delayRate =
      (in.delay & 0x80) ? 0 : delayFade[std::clamp(int32_t(in.delay) + 2 * in.vibratoDelay - 128, 0, 127)];
  block.fadeRate = delayFade[in.fade];
  block.depths[2] = FirstModulationPitchDepth(in.pitchDepth, in.vibratoDepth, pitchDepth);
  block.rateIndex = FirstModulationRateIndex(in.rate, in.vibratoRate);
  block.wave.holdTarget = block.wave.holdCurrent = noise;
  return block.advance(1, rateTable, sine, noise);
}

// Keeps its own rate index and first two depths, and recomputes the outputs at once rather than at
// the next advance.
bool ShareFirstModulation(ModulationBlock& second, const ModulationBlock& first, uint8_t patchPitchDepth,
                          uint8_t vibratoDepth, const std::array<uint16_t, 128>& pitchDepth) {
  if (vibratoDepth >= 128) return false;
  second.delayRate = first.delayRate;
  second.fadeRate = first.fadeRate;
  second.waveform = first.waveform;
  second.wave = first.wave;
  second.delayCounter = first.delayCounter;
  second.fade = first.fade;
  second.rateOffset = first.rateOffset;
  second.depths[2] = FirstModulationPitchDepth(patchPitchDepth, vibratoDepth, pitchDepth);
  if (second.delayCounter != 0xFFFF) {
    second.outputs = {};
    return true;
  }
  for (int k = 0; k < 2; ++k)
    second.outputs[k] = second.fade == 0xFFFF ? second.depths[k] : Faded(second.fade, second.depths[k]);
  // Always through the fade: one short of the depth even at full scale.
  second.outputs[2] = Faded(second.fade, second.depths[2]);
  return true;
}

// Bit 7 of each byte is the sign and the low seven bits the size; bytes 72 and 73 scale by 256, so
// 0x7F gives 32512. Byte 14 comes back unchanged.
uint8_t PrepareModulationDepths(const uint8_t* partial, ModulationBlock& lfo1, ModulationBlock& lfo2,
                                const std::array<uint16_t, 128>& filterDepth,
                                const std::array<uint16_t, 128>& pitchDepth) {
  auto negative = [&](int i) { return (partial[i] & 0x80) != 0; };
  lfo1.depths[0] = Signed(negative(72), (partial[72] & 0x7Fu) * 256);
  lfo2.depths[0] = Signed(negative(73), (partial[73] & 0x7Fu) * 256);
  lfo1.depths[1] = Signed(negative(42), filterDepth[partial[42] & 0x7F]);
  lfo2.depths[1] = Signed(negative(43), filterDepth[partial[43] & 0x7F]);
  lfo2.depths[2] = Signed(negative(15), pitchDepth[partial[15] & 0x7F]);
  return partial[14];
}

// Destinations 0 to 3 and 7 centre depth on 64. The total wraps to 16 bits, is capped, shifted and
// scaled by kMultiplier / 65536: for k 0, depth 96, value 127 and zero sums it gives 4064, capped
// to 3048, shifted to 24384, scaled to 24000.
int16_t ScaleVoiceController(int k, uint8_t depth, uint8_t value, const ControllerSums& sums) {
  static constexpr std::array<uint32_t, 11> kMultiplier = {64504, 50332, 33293, 42951, 48762, 49933,
                                                            33029, 42951, 48762, 49933, 33029};
  if (k < 0 || k > 10) return 0;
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

// Values are stored in kStoredOrder's order; a k not found there reads as 0.
int16_t VoiceControllerState::destination(int k) const {
  for (int i = 0; i < 11; ++i)
    if (kStoredOrder[i] == k) return m_stored[i];
  return 0;
}

void VoiceControllerState::setDestination(int k, int16_t value) {
  for (int i = 0; i < 11; ++i)
    if (kStoredOrder[i] == k) m_stored[i] = value;
}

// Destination k takes column k of the five sum rows and its own depth.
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
