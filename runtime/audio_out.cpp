#include "runtime/audio_out.h"

#include <algorithm>
#include <limits>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace mac {

AudioRing& core_ring() {
  static AudioRing ring;
  return ring;
}

AudioRing& synth_ring() {
  static AudioRing ring;
  return ring;
}

void PaceTarget::raise(uint32_t frames) {
  uint32_t wanted = std::min(frames, kMaxFrames);
  uint32_t now = frames_.load(std::memory_order_relaxed);
  while (now < wanted &&
         !frames_.compare_exchange_weak(now, wanted, std::memory_order_relaxed)) {
  }
}

PaceTarget& shared_pace_target() {
  static PaceTarget target;
  return target;
}

uint32_t pace_target() { return shared_pace_target().frames(); }

void raise_pace_target(uint32_t frames) { shared_pace_target().raise(frames); }

void add_saturating(int32_t* into, const int32_t* add, uint32_t samples) {
  uint32_t i = 0;
#if defined(__ARM_NEON)
  for (; i + 8 <= samples; i += 8) {
    int32x4_t a0 = vld1q_s32(into + i), a1 = vld1q_s32(into + i + 4);
    int32x4_t b0 = vld1q_s32(add + i), b1 = vld1q_s32(add + i + 4);
    vst1q_s32(into + i, vqaddq_s32(a0, b0));
    vst1q_s32(into + i + 4, vqaddq_s32(a1, b1));
  }
#endif
  for (; i < samples; ++i) {
    int64_t sum = int64_t{into[i]} + add[i];
    sum = std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max());
    into[i] = static_cast<int32_t>(sum);
  }
}

namespace {

// Takes up to n frames from the ring into out as 32-bit samples (16-bit full
// scale becomes 32-bit full scale) and zeroes the rest; returns frames taken.
uint32_t take_widened(AudioRing& ring, int32_t* out, uint32_t n) {
  StereoFrame frames[AudioMixer::kChunkFrames];
  uint32_t m = ring.read(frames, n);
  for (uint32_t i = 0; i < m; ++i) {
    // Multiplying instead of shifting keeps negative samples well defined.
    out[2 * i] = int32_t{frames[i].left} * 65536;
    out[2 * i + 1] = int32_t{frames[i].right} * 65536;
  }
  std::fill(out + 2 * m, out + 2 * n, 0);
  return m;
}

}  // namespace

void AudioMixer::pull(int32_t* out, uint32_t frames) {
  target_.raise(std::min(frames + 512, PaceTarget::kMaxFrames));
  // Producers that had to discard asked for a skip; serving it here keeps
  // stale frames from ever reaching a device that comes back.
  core_.serve_skip();
  synth_.serve_skip();

  int32_t scratch[2 * kChunkFrames];
  while (frames > 0) {
    uint32_t n = std::min(frames, kChunkFrames);
    if (fast_forwarding_()) {
      primed_ = false;
    } else if (core_.fill() >= kPrimedFrames) {
      primed_ = true;
    }

    uint32_t m = take_widened(core_, out, n);
    if (m < n && primed_ && !fast_forwarding_()) {
      underruns_.fetch_add(1, std::memory_order_relaxed);
    }

    if (take_widened(synth_, scratch, n) > 0) add_saturating(out, scratch, 2 * n);

    out += 2 * n;
    frames -= n;
  }
}

void AudioMixer::serve(int bytes, Put put, void* context) {
  if (bytes < 8) return;
  uint32_t frames = static_cast<uint32_t>(bytes) / 8;
  int32_t buffer[2 * kChunkFrames];
  while (frames > 0) {
    uint32_t n = std::min(frames, kChunkFrames);
    pull(buffer, n);
    put(context, buffer, static_cast<int>(n * 8));
    frames -= n;
  }
}

}  // namespace mac
