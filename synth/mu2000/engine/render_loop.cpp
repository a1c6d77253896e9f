// The render loop: sample-accurate blocks of events, driver steps, the tone
// generator, the mixer and the effects.
#include <algorithm>

#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

void native_engine::render(float* left, float* right, int frames, const float*) {
  // Blocks end before the next queued event or driver step so that each
  // happens on its own sample. Until the tone generator and the effect
  // blocks are built the output is silence.
  while (frames > 0) {
    driver.now = sample_counter;
    sample_counter += 1;
    apply_due_events();
    driver.tick(sample_counter);
    uint64_t end = std::min({sample_counter + 32, driver.next_bend_due, driver.next_cut_due});
    for (const auto& key : driver.pending_keys) end = std::min(end, key.due);
    if (driver.steps_wanted) end = std::min(end, driver.next_step_due);
    if (event_count > 0) end = std::min(end, events[event_head].time);
    const int block = end > sample_counter ? int(std::min<uint64_t>(end - sample_counter, uint64_t(frames))) : 1;
    std::fill(left, left + block, 0.0f);
    std::fill(right, right + block, 0.0f);
    left += block;
    right += block;
    frames -= block;
    sample_counter += uint64_t(block - 1);
  }
}

}  // namespace zar2000
