// The render loop: sample-accurate blocks of events, driver steps, the tone
// generator, the mixer and the effects.
#include "synth/mu2000/engine/native_engine.h"

#include <algorithm>

namespace zar2000 {

void native_engine::render(float* left, float* right, int frames, const float*) {
  if (frames <= 0) return;
  // Until the effect blocks are configured the output is silence.
  std::fill(left, left + frames, 0.0f);
  std::fill(right, right + frames, 0.0f);
  sample_counter += uint64_t(frames);
}

}  // namespace zar2000
