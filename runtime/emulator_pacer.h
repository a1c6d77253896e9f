// How the emulator thread keeps time. During each frame the machine hands its
// audio to the pacer, which writes it into the core ring and holds the thread
// while the ring is ahead of the audio device, or of the wall clock while no
// device plays. After each frame it decides whether the next one may run
// unpaced (floppy fast-forward).
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/pacing.h"

namespace mac {

class EmulatorPacer {
 public:
  // A wait for the device ends as soon as `running` is cleared, so a stop is
  // never held up by a device that went quiet.
  explicit EmulatorPacer(const std::atomic<bool>& running) : running_(running) {}

  // The machine's audio slot: `count` interleaved stereo frames (emulator thread).
  void take_audio(const int16_t* samples, int count);
  // After each frame, with the time of the sound module's last audible output
  // (0 for never): whether the next frame runs unpaced.
  void after_frame(bool fd_activity, uint64_t synth_sound_us);

  bool fast() const { return fast_.load(std::memory_order_relaxed); }
  void set_fast(bool on) { fast_.store(on, std::memory_order_relaxed); }
  void set_fd_fast(bool on) { fd_fast_.store(on, std::memory_order_relaxed); }
  void set_cpu_nowait(bool on) { cpu_nowait_.store(on, std::memory_order_relaxed); }
  // Frames run by a test on its own thread, with no device behind them.
  void set_test_mode(bool on) { test_mode_ = on; }

 private:
  const std::atomic<bool>& running_;
  std::atomic<bool> fd_fast_{true};
  std::atomic<bool> cpu_nowait_{false};
  bool test_mode_ = false;
  std::atomic<bool> fast_{false};
  FastForward fast_forward_;
  WallClockPacer wall_clock_;
  uint64_t sound_at_us_ = 0;  // last machine audio chunk with a non-zero sample
};

}  // namespace mac
