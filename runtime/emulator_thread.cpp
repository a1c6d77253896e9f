// The emulator thread: the machine's host table, start and stop, and the
// frame the thread runs again and again. Its pace comes from the machine's
// audio (EmulatorPacer); the rest of the emulation API only posts commands
// that each frame runs first.
#include "runtime/emulator.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "machine/core_api.h"
#include "runtime/audio_out.h"
#include "runtime/emulator_commands.h"
#include "runtime/emulator_midi.h"
#include "runtime/emulator_mouse.h"
#include "runtime/emulator_pacer.h"
#include "runtime/emulator_pads.h"
#include "runtime/file_host.h"
#include "runtime/frame_handoff.h"
#include "runtime/host_clock.h"
#include "runtime/save_failures.h"
#include "runtime/synth_host.h"
#include "runtime/thread_priority.h"

namespace mac {

namespace {

// Filled by mac_init: first the file slots from file_host, then the MIDI and audio slots, before
// x68k_init receives it.
x68k_host host;
std::atomic<bool> running{false};
std::thread thread;
// Holds a reference to running, so clearing it in mac_stop also ends any device wait inside
// take_audio.
EmulatorPacer pacer(running);

// Written by the emulator thread, read by anyone.
std::atomic<uint32_t> stat_frame_us{0};
std::atomic<uint32_t> stat_frames{0};
std::atomic<uint32_t> stat_fd_frame{0};

void on_audio(const int16_t* samples, int count) { pacer.take_audio(samples, count); }

// Posted commands run first, so input and mapping changes land before the frame. The machine's
// audio callback, on_audio, holds this thread from within the frame to keep pace.
void run_one_frame() {
  emulator_commands().drain();
  refresh_midi_labels(stat_frames.load(std::memory_order_relaxed));
  tick_touch(now_seconds());
  tick_pads(1.0f / 60.0f);

  uint64_t t0 = now_us();
  x68k_frame frame;
  std::memset(&frame, 0, sizeof frame);
  x68k_run_frame(&frame);
  uint64_t t1 = now_us();

  // Smooths the frame time with a weight of 1/16: with 1600 stored and a 3200 µs frame, (1600*15 +
  // 3200)/16 = 1700.
  uint32_t smoothed = stat_frame_us.load(std::memory_order_relaxed);
  stat_frame_us.store((smoothed * 15 + static_cast<uint32_t>(t1 - t0)) / 16,
                      std::memory_order_relaxed);
  // frames_run counts from 1, and a frame with floppy activity records its own number for the
  // stats.
  uint32_t frames_run = stat_frames.fetch_add(1, std::memory_order_relaxed) + 1;
  if (frame.fd_activity) stat_fd_frame.store(frames_run, std::memory_order_relaxed);

  // Uses this frame's floppy activity and the sound module's last audible time to decide whether
  // the next frame runs unpaced.
  pacer.after_frame(frame.fd_activity != 0, synth_last_sound_us());
  publish_frame(frame);
}

void loop() {
  raise_thread_priority();
  while (running.load(std::memory_order_acquire)) run_one_frame();
  release_thread_state();
}

}  // namespace

bool fast_forwarding() { return pacer.fast(); }

}  // namespace mac

using namespace mac;

// --- Start and stop ------------------------------------------------------------

int mac_init(const char* data_dir, const char** missing) {
  host = file_host();
  watch_save_failures(host);
  host.midi = synth_midi;
  host.audio = on_audio;
  audio_set_fast_forwarding(fast_forwarding);
  synth_set_dir(data_dir);
  int result = x68k_init(&host, data_dir, missing);
  connect_midi();
  return result;
}

// The exchange makes a second start a no-op. Audio and synth are started before the thread, so
// they are already running when the first frame's audio arrives.
void mac_start(void) {
  if (running.exchange(true, std::memory_order_acq_rel)) return;
  audio_start();
  synth_start();
  thread = std::thread(loop);
}

void mac_stop(void) {
  // Joining first means no frame runs during the drain. Commands posted during the last frame
  // still run, and the machine is flushed before synth and audio stop.
  if (!running.exchange(false, std::memory_order_acq_rel)) return;
  thread.join();
  emulator_commands().drain();
  x68k_flush();
  synth_stop();
  audio_stop();
}

// --- Statistics and pace --------------------------------------------------------

void mac_get_stats(mac_stats* stats) {
  if (!stats) return;
  stats->underruns = audio_underruns();
  stats->ring = core_ring().fill();
  stats->frame_us = stat_frame_us.load(std::memory_order_relaxed);
  stats->frames = stat_frames.load(std::memory_order_relaxed);
  stats->fd_frame = stat_fd_frame.load(std::memory_order_relaxed);
}

int mac_audio_running(void) { return audio_running() ? 1 : 0; }

void mac_set_fd_fast(int on) { pacer.set_fd_fast(on != 0); }

void mac_set_cpu_nowait(int on) { pacer.set_cpu_nowait(on != 0); }

// --- Test hooks ------------------------------------------------------------------

void mac_test_set_fast(int on) { pacer.set_fast(on != 0); }

// Runs frames on the caller's thread with the pacer in test mode, so take_audio writes to the ring
// and requests a skip instead of waiting on a device.
void mac_test_run_frames(int n) {
  pacer.set_test_mode(true);
  for (int i = 0; i < n; ++i) run_one_frame();
  pacer.set_test_mode(false);
}
