// A stand-in for the machine behind the x68k_* functions, for tests of the
// runtime. It records every call, and each frame it hands the host 800
// frames of audio (silence, or a sine), a test picture, and floppy activity
// on the frames the test chose. Frames are counted from the last reset.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fake_machine {

struct Options {
  int init_result = 0;                  // what x68k_init returns
  std::set<uint32_t> fd_activity;       // frames with floppy activity
  std::set<uint32_t> loud;              // frames whose audio is not silent
  bool sine = false;                    // every frame carries a sine
  std::set<uint32_t> not_ready;         // frames that are not ready
  // Frame at whose start the host clock is moved ahead by `jump_us` (a
  // suspended host), 0 for none.
  uint32_t jump_at = 0;
  uint64_t jump_us = 0;
  // Take everything out of the core ring at the start of each frame, as a
  // device would, so each frame's own audio can be seen.
  bool drain_core_ring = false;
};

// What one frame did, seen from inside x68k_run_frame.
struct FrameRecord {
  uint64_t elapsed_ns = 0;       // host clock from the frame's start to its end
  uint32_t audio_written = 0;    // frames that reached the core ring
};

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 400;
inline constexpr int kAspect = 1333;
inline constexpr uint32_t kAudioFramesPerFrame = 800;

// Only while the emulator thread is stopped.
void reset(const Options& options = Options());

// Calls other than x68k_run_frame and x68k_run_cpu_only, in order, e.g.
// "set_fd 0 /tmp/a.xdf", "set_fd 1 null", "reset".
std::vector<std::string> calls();
// The calls that start with `prefix`.
std::vector<std::string> calls_starting(const std::string& prefix);
uint32_t frames_run();
uint32_t cpu_only_calls();
std::set<std::thread::id> frame_threads();
// Records of frames 1 .. frames_run().
std::vector<FrameRecord> records();

// The pixel the test picture of frame `frame` has at (x, y).
uint16_t pixel(uint32_t frame, int x, int y);

}  // namespace fake_machine
