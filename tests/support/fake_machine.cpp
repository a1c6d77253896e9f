/*
 * Implements the emulator core's C entry points as a fake machine for runtime tests. Settings
 * calls only append text to a log, and x68k_run_frame makes a synthetic picture, sends audio
 * through the host table and appends a FrameRecord of its timing and audio. reset installs the
 * Options that steer later frames, and x68k_init must run first so the host table is set before
 * any frame sends audio. The frame and CPU-only counters are atomics read without the mutex, while
 * the log, thread set and records are read under it.
 */
#include "support/fake_machine.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "machine/core_api.h"
#include "runtime/audio_out.h"
#include "runtime/host_clock.h"

namespace fake_machine {

namespace {

std::mutex mutex;
Options options;
std::vector<std::string> log;
std::set<std::thread::id> threads;
std::vector<FrameRecord> frame_records;
std::atomic<uint32_t> frame_count{0};
std::atomic<uint32_t> cpu_only{0};
const x68k_host* host = nullptr;
// One 800x600 buffer is reused by every frame. Only kWidth by kHeight of it is drawn, with a
// stride of 800.
uint16_t picture[800 * 600];
// The phase carries across frames, so the tone has no jump at frame boundaries. reset does not
// clear it.
double sine_phase = 0;

void record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex);
  log.push_back(call);
}

std::string text(const char* path) { return path ? path : "null"; }

void make_audio(uint32_t frame, bool loud, bool sine) {
  int16_t samples[2 * 128];
  // Sends kAudioFramesPerFrame stereo frames in chunks of at most 128. A count of 800, for
  // example, would go as six chunks of 128 and one of 32.
  uint32_t left = kAudioFramesPerFrame;
  while (left > 0) {
    uint32_t n = left < 128 ? left : 128;
    for (uint32_t i = 0; i < n; ++i) {
      int16_t value = 0;
      if (sine) {
        value = static_cast<int16_t>(std::lround(8000 * std::sin(sine_phase)));
        // Advancing by 2 pi x 440 / 48000 per sample gives a 440 Hz tone at 48 kHz.
        sine_phase += 2 * 3.141592653589793 * 440 / 48000;
      } else if (loud && i == 0) {
        value = 1;
      }
      samples[2 * i] = samples[2 * i + 1] = value;
    }
    host->audio(samples, static_cast<int>(n));
    left -= n;
  }
  (void)frame;
}

}  // namespace

void reset(const Options& chosen) {
  std::lock_guard<std::mutex> lock(mutex);
  options = chosen;
  log.clear();
  threads.clear();
  frame_records.clear();
  frame_count = 0;
  cpu_only = 0;
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return log;
}

std::vector<std::string> calls_starting(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& call : calls()) {
    // compare over the prefix's length returns 0 only for calls that begin with the prefix.
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

uint32_t frames_run() { return frame_count.load(); }
uint32_t cpu_only_calls() { return cpu_only.load(); }

std::set<std::thread::id> frame_threads() {
  std::lock_guard<std::mutex> lock(mutex);
  return threads;
}

std::vector<FrameRecord> records() {
  std::lock_guard<std::mutex> lock(mutex);
  return frame_records;
}

uint16_t pixel(uint32_t frame, int x, int y) {
  // The value wraps in 16 bits. For example, frame 2, x 5, y 1 gives 14 + 5 + 3 = 22.
  return static_cast<uint16_t>(frame * 7 + x + y * 3);
}

}  // namespace fake_machine

using namespace fake_machine;

extern "C" {

int x68k_init(const x68k_host* table, const char* folder, const char** missing) {
  host = table;
  record("init " + text(folder));
  int result = options.init_result;
  // missing is written only on failure and only when the caller passed a place for it.
  if (result != 0 && missing) *missing = "iplrom.dat";
  return result;
}

void x68k_run_frame(x68k_frame* frame) {
  std::memset(frame, 0, sizeof *frame);
  // The frame number is one more than the frames completed. The counter is stored only at the end,
  // so frames_run never counts a frame still in progress.
  uint32_t number = frame_count.load() + 1;
  Options now;
  {
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    // The options are copied under the lock, so a reset from another thread cannot change a frame
    // halfway through.
    now = options;
  }
  if (now.jump_at == number) {
    // Moves the simulated clock the tests install: a host that was asleep.
    mac::sleep_us(now.jump_us);
  }
  mac::AudioRing& ring = mac::core_ring();
  if (now.drain_core_ring) {
    mac::StereoFrame sink[512];
    // Emptying the ring first keeps leftover audio from earlier frames out of the ring before this
    // frame writes.
    while (ring.read(sink, 512) > 0) {
    }
  }
  uint64_t start_ns = mac::now_ns();
  // The unsigned 32-bit difference of write indices stays correct even if the index wraps.
  uint32_t written_before = ring.write_index();

  make_audio(number, now.loud.count(number) > 0, now.sine);

  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) picture[y * 800 + x] = pixel(number, x, y);
  }
  frame->pixels = picture;
  frame->width = kWidth;
  frame->height = kHeight;
  frame->stride = 800;
  // Frames listed in not_ready report ready 0; frames listed in fd_activity report drive activity.
  frame->ready = now.not_ready.count(number) ? 0 : 1;
  frame->aspect = kAspect;
  frame->frame_us = 16667;
  frame->fd_activity = now.fd_activity.count(number) ? 1 : 0;

  FrameRecord done;
  // The elapsed time covers audio and picture generation, excluding the optional sleep and drain
  // that came before.
  done.elapsed_ns = mac::now_ns() - start_ns;
  done.audio_written = ring.write_index() - written_before;
  {
    std::lock_guard<std::mutex> lock(mutex);
    frame_records.push_back(done);
  }
  frame_count.store(number);
}

void x68k_key(int code, int down) { record("key " + std::to_string(code) + " " + std::to_string(down)); }

void x68k_mouse(int dx, int dy, int left, int right) {
  record("mouse " + std::to_string(dx) + " " + std::to_string(dy) + " " +
         std::to_string(left) + " " + std::to_string(right));
}

void x68k_joypad(unsigned port, int bits) {
  record("joypad " + std::to_string(port) + " " + std::to_string(bits));
}

int x68k_set_fd(int drive, const char* path) {
  record("set_fd " + std::to_string(drive) + " " + text(path));
  return 0;
}

int x68k_set_hd(unsigned unit, const char* path) {
  record("set_hd " + std::to_string(unit) + " " + text(path));
  return 0;
}

int x68k_set_scsi(int id, const char* path) {
  record("set_scsi " + std::to_string(id) + " " + text(path));
  return 0;
}

int x68k_set_boot_device(int device) {
  record("set_boot_device " + std::to_string(device));
  return 0;
}

void x68k_nmi(void) { record("nmi"); }
void x68k_reset(void) { record("reset"); }
void x68k_flush(void) { record("flush"); }

int x68k_set_cpu_mhz(unsigned mhz) {
  record("set_cpu_mhz " + std::to_string(mhz));
  return 0;
}

int x68k_set_ram_mb(unsigned mb) {
  record("set_ram_mb " + std::to_string(mb));
  return 0;
}

int x68k_set_default_ram_mb(unsigned mb) {
  record("set_default_ram_mb " + std::to_string(mb));
  return 0;
}

int x68k_run_cpu_only(int) {
  // Only counted, never logged, so these calls do not appear in calls().
  cpu_only.fetch_add(1);
  // Stands for CPU time: lets the device catch up a little.
  std::this_thread::yield();
  return 0;
}

void x68k_set_fd_wait(int mode) { record("set_fd_wait " + std::to_string(mode)); }

void x68k_set_midi_devices(unsigned mask) { record("set_midi_devices " + std::to_string(mask)); }

void x68k_set_midi_label(int device, const char* name) {
  record("set_midi_label " + std::to_string(device) + " " + text(name));
}

void x68k_set_midi_device(int device) { record("set_midi_device " + std::to_string(device)); }

}  // extern "C"
