// The emulator thread's two pacing decisions that do not depend on the audio
// device: wall-clock pacing when no device runs, and floppy fast-forward.
#pragma once

#include <cstdint>

namespace mac {

// Holds a producer of 48 kHz frames to real time when no device consumes
// them. After a stall of more than 100 ms it continues from the present
// instead of racing to catch up.
class WallClockPacer {
 public:
  static constexpr uint64_t kResyncBehind_us = 100000;

  // Called after producing `frames` at `now_us`; returns how long to sleep.
  uint64_t sleep_after(uint64_t now_us, uint32_t frames) {
    if (clock_us_ == 0 || clock_us_ + kResyncBehind_us < now_us) clock_us_ = now_us;
    clock_us_ += uint64_t{frames} * 1000000 / 48000;  // 2666 us for 128 frames
    return clock_us_ > now_us ? clock_us_ - now_us : 0;
  }

 private:
  uint64_t clock_us_ = 0;
};

// Floppy fast-forward: each frame with floppy activity allows the next
// kFrames frames to run unpaced, as long as neither the machine nor the
// sound module was heard in the last 300 ms. Any sound ends it at the next
// frame.
class FastForward {
 public:
  static constexpr int32_t kFrames = 6;
  static constexpr uint64_t kQuiet_us = 300000;

  // After each frame; returns whether the next frame runs unpaced.
  // `machine_sound_us` and `synth_sound_us` are the times of the last
  // audible output of each, 0 for never.
  bool after_frame(bool fd_activity, bool allowed, uint64_t now_us,
                   uint64_t machine_sound_us, uint64_t synth_sound_us) {
    if (fd_activity && allowed) {
      frames_left_ = kFrames;
    } else if (frames_left_ > 0) {
      --frames_left_;
    }
    bool quiet = now_us - machine_sound_us > kQuiet_us &&
                 (synth_sound_us == 0 || now_us - synth_sound_us > kQuiet_us);
    return frames_left_ > 0 && quiet;
  }

 private:
  int32_t frames_left_ = 0;
};

}  // namespace mac
