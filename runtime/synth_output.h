// The synth thread's output stage: a module's blocks, scaled by the MIDI
// gain, go to the audio ring, and the time of the last audible one is kept
// for the floppy fast-forward.
#pragma once

#include <atomic>
#include <cstdint>

namespace synth {
class SoundModule;
}

namespace mac {

class SynthOutput {
 public:
  static constexpr int kBlock_frames = 96;  // 2 ms at 48 kHz

  // Any thread; clamped to -24 ... +24 dB, acts from the next block.
  void set_gain_db(int db);
  // The synth thread: one block of the module into mac::synth_ring().
  void render_block(synth::SoundModule& module);
  // Monotonic microseconds of the last audible block, 0 for never.
  uint64_t last_sound_us() const { return sound_at_.load(std::memory_order_relaxed); }
  // Unity gain, nothing heard yet.
  void reset();

 private:
  static constexpr int32_t kUnityGain = 65536;  // Q16

  std::atomic<int32_t> gain_{kUnityGain};
  std::atomic<uint64_t> sound_at_{0};
};

}  // namespace mac
