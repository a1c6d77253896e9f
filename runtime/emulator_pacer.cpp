#include "runtime/emulator_pacer.h"

#include "machine/core_api.h"
#include "runtime/audio_out.h"
#include "runtime/host_clock.h"

namespace mac {

namespace {

// While the device is behind: a short sleep, or (CPU no-wait) a slice of CPU
// that does not advance machine time, before the ring is looked at again.
constexpr uint32_t kCpuOnlySlice_cycles = 10000;
constexpr uint32_t kDeviceWait_us = 1000;

}  // namespace

void EmulatorPacer::take_audio(const int16_t* samples, int count) {
  if (count <= 0 || !samples) return;
  uint32_t n = static_cast<uint32_t>(count);
  for (uint32_t i = 0; i < 2 * n; ++i) {
    if (samples[i] != 0) {
      sound_at_us_ = now_us();
      break;
    }
  }
  AudioRing& ring = core_ring();
  const auto* chunk = reinterpret_cast<const StereoFrame*>(samples);

  if (test_mode_) {
    // Frames run on the caller's thread with no device behind them.
    ring.write(chunk, n);
    ring.request_skip();
    return;
  }
  if (fast()) return;

  ring.write(chunk, n);  // what does not fit is dropped

  if (audio_running()) {
    // The device's consumption is the clock.
    while (running_.load(std::memory_order_acquire)) {
      if (ring.fill() <= pace_target()) return;
      if (cpu_nowait_.load(std::memory_order_relaxed)) {
        x68k_run_cpu_only(kCpuOnlySlice_cycles);
      } else {
        sleep_us(kDeviceWait_us);
      }
    }
    return;
  }

  // No device: keep only fresh frames for a device that may open later (the
  // device drops what was written so far when it next serves the ring) and
  // let the wall clock set the pace.
  if (ring.fill() > pace_target()) ring.request_skip();
  uint64_t now = now_us();
  sleep_us(wall_clock_.sleep_after(now, n));
}

void EmulatorPacer::after_frame(bool fd_activity, uint64_t synth_sound_us) {
  bool unpaced = fast_forward_.after_frame(fd_activity, fd_fast_.load(std::memory_order_relaxed),
                                           now_us(), sound_at_us_, synth_sound_us);
  fast_.store(unpaced, std::memory_order_relaxed);
}

}  // namespace mac
