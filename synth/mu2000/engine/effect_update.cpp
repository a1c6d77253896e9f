// Re-settles the effect blocks from the engine's effect state.
#include <algorithm>

#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

namespace {

// The master equaliser's output gain pair, as its parameter set gives it.
constexpr float kMasterOutputGain = -2.82861328125f;

}  // namespace

// Until the effect blocks are configured from their requests the update
// leaves every block without an effect and only settles the output stage:
// the master gain from the attenuator, and the ready flag that lets the
// render loop output anything at all.
void native_engine::fx_update(uint32_t delay_samples) {
  last_fx_update_delay = delay_samples;
  ++fx_updates_asked;
  const float g = float(127 - std::min<int>(state.system[5], 127)) / 127.0f;
  for (int c = 0; c < 2; ++c) {
    master_gain_base[c] = kMasterOutputGain;
    master_gain[c] = master_gain_base[c] * (g * g);
  }
  reverb_silence = 0;
  fx_settled = 1;
}

void native_engine::fx_mixer_refresh() {}

void native_engine::master_eq_process(float*, float*, int) {}

void native_engine::reverb_process(const float*, const float*, float* out_left, float* out_right, int frames) {
  std::fill(out_left, out_left + frames, 0.0f);
  std::fill(out_right, out_right + frames, 0.0f);
}

void native_engine::flow_process(native_fx::effect_flow& flow, const float* const* lfo_values, const float* memory,
                                 const float* in_left, const float* in_right, float* out_left, float* out_right,
                                 int frames) {
  flow.process(in_left, in_right, lfo_values, memory, out_left, out_right, frames);
}

}  // namespace zar2000
