/*
 * Copies one voice's eleven controller destinations into its pitch, filter, level and LFO inputs.
 */
#include "synth/sc55/voice_control.h"

namespace sc55 {

void ApplyVoiceControllers(const VoiceControllerState& c, LevelInputs& level, SecondEnvelopeOutputInputs& filter,
                           PitchModulationInputs& pitch, ModulationBlock& lfo1, ModulationBlock& lfo2) {
  // Indices 0-2 drive pitch, cutoff and amplitude; 4-6 and 8-10 are the LFO1 and LFO2 depths for
  // those same targets; 3 and 7 are the LFO1 and LFO2 rate offsets.
  pitch.pitchControl = c.destination(0);
  pitch.lfo1DepthControl = c.destination(4);
  pitch.lfo2DepthControl = c.destination(8);
  filter.cutoffControl = c.destination(1);
  filter.lfo1DepthControl = c.destination(5);
  filter.lfo2DepthControl = c.destination(9);
  level.amplitudeControl = c.destination(2);
  level.lfo1DepthControl = c.destination(6);
  level.lfo2DepthControl = c.destination(10);
  lfo1.rateOffset = c.destination(3);
  lfo2.rateOffset = c.destination(7);
}

}  // namespace sc55
