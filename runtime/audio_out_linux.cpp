// The audio device: SDL's default playback device as a 48 kHz stereo stream
// of 32-bit samples that pulls from the runtime's mixer.
#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/audio_out.h"
#include "runtime/host_clock.h"
#include "runtime/thread_priority.h"

namespace mac {

namespace {

constexpr uint64_t kSilentDevice_ns = 500000000;  // no callback for this long: not running
constexpr auto kRetryInterval = std::chrono::milliseconds(500);
constexpr auto kRetryPoll = std::chrono::milliseconds(10);

std::atomic<AudioMixer::FastForwarding> emulator_fast_forwarding{nullptr};

bool emulator_runs_unpaced() {
  AudioMixer::FastForwarding asked = emulator_fast_forwarding.load(std::memory_order_acquire);
  return asked && asked();
}

AudioMixer& mixer() {
  static AudioMixer runtime_mixer(core_ring(), synth_ring(), shared_pace_target(),
                                  emulator_runs_unpaced);
  return runtime_mixer;
}

std::atomic<SDL_AudioStream*> stream{nullptr};
std::atomic<uint64_t> heard_ns{0};
std::thread retry;
std::atomic<bool> stopping{false};

void put(void* context, const int32_t* samples, int bytes) {
  SDL_PutAudioStreamData(static_cast<SDL_AudioStream*>(context), samples, bytes);
}

void SDLCALL on_data(void*, SDL_AudioStream* device_stream, int additional_bytes, int) {
  heard_ns.store(now_ns(), std::memory_order_relaxed);
  mixer().serve(additional_bytes, put, device_stream);
}

bool open_device() {
  const SDL_AudioSpec spec{SDL_AUDIO_S32, 2, static_cast<int>(kAudioRate_hz)};
  SDL_AudioStream* opened =
      SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, on_data, nullptr);
  if (!opened) return false;
  SDL_AudioSpec device_spec;
  int buffer_frames = 0;
  if (SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(opened), &device_spec,
                               &buffer_frames) &&
      buffer_frames > 0) {
    // Room for two device buffers and a little more, so the producers keep
    // the device fed however it schedules its callbacks.
    raise_pace_target(static_cast<uint32_t>(buffer_frames) * 2 + 512);
  }
  heard_ns.store(now_ns(), std::memory_order_relaxed);
  stream.store(opened, std::memory_order_release);
  SDL_ResumeAudioStreamDevice(opened);
  return true;
}

void try_to_open() {
  while (!stopping.load(std::memory_order_acquire)) {
    if (open_device()) return;
    // Short steps so a stop does not wait out a whole interval.
    for (auto waited = std::chrono::milliseconds(0);
         waited < kRetryInterval && !stopping.load(std::memory_order_acquire);
         waited += kRetryPoll) {
      std::this_thread::sleep_for(kRetryPoll);
    }
  }
}

void keep_trying() {
  try_to_open();
  release_thread_state();
}

}  // namespace

void audio_pull(int32_t* out, uint32_t frames) { mixer().pull(out, frames); }

uint32_t audio_underruns() { return mixer().underruns(); }

void audio_set_fast_forwarding(AudioMixer::FastForwarding fast_forwarding) {
  emulator_fast_forwarding.store(fast_forwarding, std::memory_order_release);
}

bool audio_start() {
  if (stream.load(std::memory_order_acquire) || retry.joinable()) {
    return stream.load(std::memory_order_acquire) != nullptr;
  }
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, "512");
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) return false;  // no sound, no retry
  if (open_device()) return true;
  stopping.store(false, std::memory_order_release);
  retry = std::thread(keep_trying);
  return false;
}

void audio_stop() {
  stopping.store(true, std::memory_order_release);
  if (retry.joinable()) retry.join();
  if (SDL_AudioStream* open = stream.exchange(nullptr, std::memory_order_acq_rel)) {
    SDL_DestroyAudioStream(open);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool audio_running() {
  if (!stream.load(std::memory_order_acquire)) return false;
  uint64_t heard = heard_ns.load(std::memory_order_relaxed);
  uint64_t now = now_ns();
  // A callback stamped just after `now` was read still counts as recent.
  return heard >= now || now - heard < kSilentDevice_ns;
}

}  // namespace mac
