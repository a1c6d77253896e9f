/*
 * Renders one block from the module, scales it by a Q16 gain factor kept in an atomic so that any
 * thread may change it, and writes the frames to the synth ring. It also records the time of the
 * last block in which any sample lies outside ±kQuiet. set_gain_db turns decibels into that
 * factor, and reset restores unity gain and clears the timestamp.
 */
#include "runtime/synth_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "runtime/audio_out.h"
#include "runtime/host_clock.h"
#include "synth/sound_module.h"

namespace mac {

namespace {

constexpr int kMaxGain_db = 24;
// Samples within this of zero are not heard (the floppy fast-forward asks).
constexpr int kQuiet = 8;

}  // namespace

void SynthOutput::set_gain_db(int db) {
  db = std::clamp(db, -kMaxGain_db, kMaxGain_db);
  // The factor is rounded to the nearest Q16 value: -24 dB gives 10^-1.2 × 65536 ≈ 4135.04, which
  // becomes 4135.
  double factor = std::pow(10.0, db / 20.0) * kUnityGain + 0.5;
  gain_.store(static_cast<int32_t>(factor), std::memory_order_relaxed);
}

void SynthOutput::render_block(synth::SoundModule& module) {
  int16_t block[2 * kBlock_frames];
  module.render(block, kBlock_frames);

  int32_t factor = gain_.load(std::memory_order_relaxed);
  // At unity the multiply and shift would return every sample unchanged, so they are skipped.
  if (factor != kUnityGain) {
    for (int16_t& sample : block) {
      // The product is taken in 64 bits because a sample times a +24 dB factor (about 15.85 ×
      // 65536) can exceed 32 bits.
      int64_t scaled = (int64_t{sample} * factor) >> 16;
      sample = static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
    }
  }

  StereoFrame frames[kBlock_frames];
  std::memcpy(frames, block, sizeof frames);
  synth_ring().write(frames, kBlock_frames);  // with the pace target below 8192 all fit

  // The timestamp is updated only when some sample lies outside ±8.
  bool heard = std::any_of(std::begin(block), std::end(block),
                           [](int16_t s) { return s < -kQuiet || s > kQuiet; });
  if (heard) sound_at_.store(now_us(), std::memory_order_relaxed);
}

void SynthOutput::reset() {
  gain_.store(kUnityGain, std::memory_order_relaxed);
  sound_at_.store(0, std::memory_order_relaxed);
}

}  // namespace mac
