// An SC-55 voice's LFOs (seven waveforms behind a delay and a fade-in) and
// the scaling of its polyphonic key pressure and the part's controllers onto
// the eleven controller destinations that pitch, filter, level and the LFOs
// read: 0 pitch, 1 cutoff, 2 amplitude, 3 LFO1 rate, 4-6 LFO1 pitch, filter
// and amplitude depth, 7 LFO2 rate, 8-10 LFO2 pitch, filter and amplitude
// depth.
#pragma once

#include <array>
#include <cstdint>

namespace sc55 {

// A quarter-and-a-bit of sine in bytes, 0..255 over j = 0..129 (the last
// entry is never read by the sine step).
using LfoWaveformTables = std::array<uint8_t, 130>;
LfoWaveformTables BuildLfoWaveformTables();

struct LfoWaveformState {
  uint16_t phase = 0;
  uint16_t holdTarget = 0;
  uint16_t holdCurrent = 0;
  int16_t value = 0;

  // `noise` is the tone generator's noise value, taken when the doubled
  // phase of the random waveforms wraps. False for a waveform above 6.
  bool advance(uint8_t waveform, uint32_t step, const LfoWaveformTables& sine, uint16_t noise);
};

struct ModulationBlock {
  static constexpr uint32_t kFastestStep = 10486;

  std::array<int16_t, 3> depths{};   // amplitude, filter, pitch
  std::array<int16_t, 3> outputs{};  // after the delay and fade
  uint16_t delayCounter = 0;         // 0xFFFF = the delay has ended
  uint16_t fade = 0;                 // 0xFFFF = full
  uint16_t delayRate = 0;
  uint16_t fadeRate = 0;
  uint8_t rateIndex = 0;
  uint8_t waveform = 0;
  int16_t rateOffset = 0;  // destinations 3 and 7
  LfoWaveformState wave;

  bool advance(uint16_t ticks, const std::array<uint16_t, 256>& rateTable, const LfoWaveformTables& sine,
               uint16_t noise);
};

// The waveform a waveform byte's low nibble selects: 0-3 as they are, 8-10
// the random forms 4-6, anything else the sine.
uint8_t LfoWaveformOf(uint8_t waveformByte);
// The start phase in the byte's top two bits.
inline uint16_t LfoStartPhaseOf(uint8_t waveformByte) { return uint16_t((waveformByte << 8) & 0xC000); }

using DelayFadeTable = std::array<uint16_t, 256>;

// LFO2 from partial bytes 4-7, started and advanced by one tick. The
// depths are left to PrepareModulationDepths.
bool InitializeSecondModulation(ModulationBlock& block, const uint8_t* partial, const DelayFadeTable& delayFade,
                                const std::array<uint16_t, 256>& rateTable, const LfoWaveformTables& sine,
                                uint16_t noise);

struct FirstModulationInputs {
  uint8_t waveformByte = 0;
  uint8_t rate = 0;   // the patch's LFO1 rate
  uint8_t delay = 0;  // bit 7: no delay rate
  uint8_t fade = 0;
  uint8_t pitchDepth = 0;  // bit 7 negative
  uint8_t vibratoRate = 64, vibratoDepth = 64, vibratoDelay = 64;  // the part's, 64 = none
};

// The rate index the patch's rate and the part's vibrato rate give; a
// result with bit 7 set clamps toward the side the vibrato rate pushed.
uint8_t FirstModulationRateIndex(uint8_t patchRate, uint8_t vibratoRate);

// LFO1 from the patch and the part's vibrato, started and advanced by one
// tick. False when a vibrato byte is 128 or more.
bool InitializeFirstModulation(ModulationBlock& block, const FirstModulationInputs& in, const DelayFadeTable& delayFade,
                               const std::array<uint16_t, 128>& pitchDepth, const std::array<uint16_t, 256>& rateTable,
                               const LfoWaveformTables& sine, uint16_t noise);

// A locked LFO2 runs in step with the one it found: everything is copied
// but its own three depths.
void LockSecondModulation(ModulationBlock& own, const ModulationBlock& running);

// LFO1's pitch depth from the patch's depth byte (bit 7 negative) and the
// part's vibrato depth (64 = none); the offset works the other way for a
// negative depth, as the firmware has it.
int16_t FirstModulationPitchDepth(uint8_t depthByte, uint8_t vibratoDepth, const std::array<uint16_t, 128>& pitchDepth);

// The second partial of a note shares the first's LFO1: its state, delay
// and fade are copied, and its outputs follow its own depths once the
// delay is over. False for a vibrato depth of 128 or more.
bool ShareFirstModulation(ModulationBlock& second, const ModulationBlock& first, uint8_t patchPitchDepth,
                          uint8_t vibratoDepth, const std::array<uint16_t, 128>& pitchDepth);

// Amplitude and filter depths of both LFOs and LFO2's pitch depth from the
// partial record; returns partial byte 14 for the caller.
uint8_t PrepareModulationDepths(const uint8_t* partial, ModulationBlock& lfo1, ModulationBlock& lfo2,
                                const std::array<uint16_t, 128>& filterDepth,
                                const std::array<uint16_t, 128>& pitchDepth);

struct ControllerSums {
  std::array<int16_t, 5> rows{};
};

// 0 for a destination outside 0..10.
int16_t ScaleVoiceController(int destination, uint8_t depth, uint8_t value, const ControllerSums& sums);

struct VoiceControllerInputs {
  uint8_t value = 0;  // the part's polyphonic key pressure for the voice's key
  std::array<uint8_t, 11> depths{};
  std::array<std::array<int16_t, 11>, 5> sums{};  // per row, per destination
};

class VoiceControllerState {
 public:
  // The order the firmware keeps the destinations in.
  static constexpr std::array<uint8_t, 11> kStoredOrder = {0, 1, 2, 3, 7, 6, 10, 5, 9, 4, 8};

  int16_t destination(int k) const;
  void setDestination(int k, int16_t value);
  const std::array<int16_t, 11>& stored() const { return m_stored; }

 private:
  std::array<int16_t, 11> m_stored{};
};

VoiceControllerState PrepareVoiceControllers(const VoiceControllerInputs& in);

}  // namespace sc55
