// Audio output: the two sample rings that feed the device, the pace target
// that holds their producers back, and the mixing pull the device runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/spsc_ring.h"

namespace mac {

// One 48 kHz stereo frame as the machine and the sound modules make it.
struct StereoFrame {
  int16_t left;
  int16_t right;
};
static_assert(sizeof(StereoFrame) == 4);

inline constexpr uint32_t kAudioRingFrames = 8192;
inline constexpr uint32_t kAudioRate_hz = 48000;

// Emulator thread (or synth thread) to the device's audio thread.
using AudioRing = platform::SpscRing<StereoFrame, kAudioRingFrames>;

// The ring the emulator thread writes and the one the synth thread writes.
AudioRing& core_ring();
AudioRing& synth_ring();

// How full a producer lets its ring get before it waits. It only ever
// rises, so a device that asks for big buffers never starves later.
class PaceTarget {
 public:
  static constexpr uint32_t kInitialFrames = 768;
  static constexpr uint32_t kMaxFrames = 4096;

  uint32_t frames() const { return frames_.load(std::memory_order_relaxed); }
  // target = max(target, min(frames, kMaxFrames))
  void raise(uint32_t frames);

 private:
  std::atomic<uint32_t> frames_{kInitialFrames};
};

// The one target both producers and the runtime's mixer share.
PaceTarget& shared_pace_target();
uint32_t pace_target();
void raise_pace_target(uint32_t frames);

// The device side of both rings. Takes the machine's and the module's
// frames, widens them to 32 bits, adds them with saturation and fills what
// is missing with silence. Runs only on the device's audio thread.
class AudioMixer {
 public:
  static constexpr uint32_t kChunkFrames = 256;
  // The core ring must have held this much once before a shortfall counts:
  // the machine's slow start is not an underrun.
  static constexpr uint32_t kPrimedFrames = 768;

  using FastForwarding = bool (*)();
  // Where the device takes the bytes it asked for.
  using Put = void (*)(void* context, const int32_t* samples, int bytes);

  AudioMixer(AudioRing& core, AudioRing& synth, PaceTarget& target,
             FastForwarding fast_forwarding)
      : core_(core), synth_(synth), target_(target),
        fast_forwarding_(fast_forwarding) {}

  // Fills `out` with `frames` interleaved stereo 32-bit frames.
  void pull(int32_t* out, uint32_t frames);

  // Serves a device request for `bytes` more bytes of 32-bit stereo in
  // chunks of at most kChunkFrames frames, each handed to `put`.
  void serve(int bytes, Put put, void* context);

  // Shortfalls of the core ring counted after it was primed; at most one
  // per chunk of kChunkFrames frames.
  uint32_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  AudioRing& core_;
  AudioRing& synth_;
  PaceTarget& target_;
  FastForwarding fast_forwarding_;
  bool primed_ = false;
  std::atomic<uint32_t> underruns_{0};
};

// Adds two buffers of 32-bit samples into the first, clamping at the ends
// of the range instead of wrapping.
void add_saturating(int32_t* into, const int32_t* add, uint32_t samples);

// The runtime's own mixer over core_ring() and synth_ring(), called from the
// device's callback.
void audio_pull(int32_t* out, uint32_t frames);
uint32_t audio_underruns();
// How the runtime's mixer learns whether the emulator thread runs unpaced;
// mac_init hands it the emulator's flag. Until then it never does.
void audio_set_fast_forwarding(AudioMixer::FastForwarding fast_forwarding);

// Device start and stop (main thread): the default playback device, or a
// thread that keeps trying every 500 ms.
bool audio_start();
void audio_stop();
// True while a device is open and called back within the last 500 ms.
bool audio_running();

}  // namespace mac
