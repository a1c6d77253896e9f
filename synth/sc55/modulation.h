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

struct ControllerSums {
  std::array<int16_t, 5> rows{};
};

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
