#include "runtime/emulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "machine/core_api.h"
#include "platform/triple_buffer.h"
#include "runtime/audio_out.h"
#include "runtime/command_queue.h"
#include "runtime/file_host.h"
#include "runtime/hid_keymap.h"
#include "runtime/host_clock.h"
#include "runtime/pacing.h"
#include "runtime/pad_keys.h"
#include "runtime/synth_host.h"
#include "runtime/text_keys.h"
#include "runtime/thread_priority.h"
#include "runtime/touch_mouse.h"

namespace mac {

namespace {

constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 600;
constexpr int kPathLimit = 300;  // bytes, the terminating NUL not counted
// While the device is behind: a short sleep, or (CPU no-wait) a slice of CPU
// that does not advance machine time, before the ring is looked at again.
constexpr uint32_t kCpuOnlySlice_cycles = 10000;
constexpr uint32_t kDeviceWait_us = 1000;
// MIDI devices the machine is offered: 1-4, one per sound module.
constexpr unsigned kMidiDevices = 0x1E;
// Module 3's name depends on the ROMs found; the machine labels device 2 by it.
constexpr int kCm64Module = 3;
constexpr int kCm64Device = 2;

// --- Machine ---------------------------------------------------------------

x68k_host host;
CommandQueue queue;
std::atomic<bool> running{false};
std::thread thread;

// --- Pacing ----------------------------------------------------------------

std::atomic<bool> fd_fast{true};
std::atomic<bool> cpu_nowait{false};
bool test_mode = false;
std::atomic<bool> fast{false};
FastForward fast_forward;
WallClockPacer wall_clock;
uint64_t sound_at_us = 0;  // last machine audio chunk with a non-zero sample

// --- Statistics (written by the emulator thread, read by anyone) -----------

std::atomic<uint32_t> stat_frame_us{0};
std::atomic<uint32_t> stat_frames{0};
std::atomic<uint32_t> stat_fd_frame{0};

// --- Frame hand-off ----------------------------------------------------------

struct FrameSlot {
  uint16_t pixels[kFrameWidth * kFrameHeight];
  int32_t width;
  int32_t height;
  int32_t aspect;
  int32_t serial;
};

platform::TripleBuffer<FrameSlot> frames;
uint32_t serial = 0;        // of the last frame published (emulator thread)
uint32_t taken_serial = 0;  // of the last frame copied out (reader)

// --- Input state (emulator thread unless said) -------------------------------

class PadToCore final : public input::PadSink {
 public:
  void key(uint8_t code, bool down) override { x68k_key(code, down); }
  void mouse(int dx, int dy, bool left, bool right) override {
    x68k_mouse(dx, dy, left, right);
  }
  void joypad(int port, unsigned bits) override {
    x68k_joypad(static_cast<unsigned>(port), static_cast<int>(bits));
  }
};

PadToCore pad_sink;
input::PadRouter pad_router(pad_sink);
TouchMouse touch(x68k_mouse);
input::Layout layout = input::kLayoutJis;
// The X68000 code each held host key sent, 0 when it is up. A release sends
// the code of its press, so a layout change while a key is down cannot leave
// that key stuck in the machine.
uint8_t held[256];
bool held_x68k[128];
// The front end's copy of the mapping; the router gets copies by command.
std::mutex pad_mapping_lock;
input::PadMapping pad_mapping = input::PadMapping::defaults();
std::atomic<int> pad_mode_seen{0};

// --- Audio sink --------------------------------------------------------------

void on_audio(const int16_t* samples, int count) {
  if (count <= 0 || !samples) return;
  uint32_t n = static_cast<uint32_t>(count);
  for (uint32_t i = 0; i < 2 * n; ++i) {
    if (samples[i] != 0) {
      sound_at_us = now_us();
      break;
    }
  }
  AudioRing& ring = core_ring();
  const auto* chunk = reinterpret_cast<const StereoFrame*>(samples);

  if (test_mode) {
    // Frames run on the caller's thread with no device behind them.
    ring.write(chunk, n);
    ring.request_skip();
    return;
  }
  if (fast.load(std::memory_order_relaxed)) return;

  ring.write(chunk, n);  // what does not fit is dropped

  if (mac_audio_running()) {
    // The device's consumption is the clock. The wait watches `running`, so
    // a stop is never held up by a device that went quiet.
    while (running.load(std::memory_order_acquire)) {
      if (ring.fill() <= pace_target()) return;
      if (cpu_nowait.load(std::memory_order_relaxed)) {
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
  sleep_us(wall_clock.sleep_after(now, n));
}

// --- Frame loop --------------------------------------------------------------

void publish(const x68k_frame& frame) {
  if (!frame.ready || !frame.pixels || frame.width < 1 || frame.height < 1) return;
  // The machine never exceeds 800 x 600; the clamp keeps a slot intact if
  // it ever did.
  int32_t width = std::min(frame.width, kFrameWidth);
  int32_t height = std::min(frame.height, kFrameHeight);
  int32_t stride = frame.stride >= width ? frame.stride : width;
  FrameSlot& slot = frames.back();
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(slot.pixels + size_t(y) * width, frame.pixels + size_t(y) * stride,
                size_t(width) * sizeof(uint16_t));
  }
  slot.width = width;
  slot.height = height;
  slot.aspect = frame.aspect;
  slot.serial = static_cast<int32_t>(++serial);  // wraps after years of frames
  frames.publish();
}

void run_one_frame() {
  queue.drain();
  if (stat_frames.load(std::memory_order_relaxed) % 60 == 0) {
    x68k_set_midi_label(kCm64Device, mac_synth_name(kCm64Module));
  }
  touch.tick(now_seconds());
  pad_router.tick(1.0f / 60.0f);

  uint64_t t0 = now_us();
  x68k_frame frame;
  std::memset(&frame, 0, sizeof frame);
  x68k_run_frame(&frame);
  uint64_t t1 = now_us();

  uint32_t smoothed = stat_frame_us.load(std::memory_order_relaxed);
  stat_frame_us.store((smoothed * 15 + static_cast<uint32_t>(t1 - t0)) / 16,
                      std::memory_order_relaxed);
  uint32_t frames_run = stat_frames.fetch_add(1, std::memory_order_relaxed) + 1;
  if (frame.fd_activity) stat_fd_frame.store(frames_run, std::memory_order_relaxed);

  bool unpaced = fast_forward.after_frame(frame.fd_activity != 0,
                                          fd_fast.load(std::memory_order_relaxed),
                                          now_us(), sound_at_us, synth_last_sound_us());
  fast.store(unpaced, std::memory_order_relaxed);

  publish(frame);
}

void loop() {
  raise_thread_priority();
  while (running.load(std::memory_order_acquire)) run_one_frame();
  release_thread_state();
}

// --- Posting -----------------------------------------------------------------

template <typename F>
void post(F&& command) {
  queue.post(CommandQueue::Command(std::forward<F>(command)));
}

// A copy of a path for a command; null stays null.
struct PathCopy {
  explicit PathCopy(const char* path) : present(path != nullptr), text(path ? path : "") {}
  const char* get() const { return present ? text.c_str() : nullptr; }
  bool present;
  std::string text;
};

// Null is acceptable (it empties a slot); anything else must be a readable
// regular file named in fewer than 300 bytes.
bool usable(const char* path) {
  if (!path) return true;
  if (strnlen(path, kPathLimit) >= size_t(kPathLimit)) return false;
  struct stat st;
  int fd = descriptor_of(path);
  if (fd >= 0) return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

void press_key(uint8_t code, bool down) { x68k_key(code, down ? 1 : 0); }

void post_mapping(const input::PadMapping& mapping) {
  post([mapping] {
    pad_router.set_mapping(mapping);
  });
}

}  // namespace

bool fast_forwarding() { return fast.load(std::memory_order_relaxed); }

void core_midi(int index) {
  static constexpr int kCore[] = {0, 1, 3, 2, 4};
  int device = index >= 0 && index <= 4 ? kCore[index] : 0;
  post([device] { x68k_set_midi_device(device); });
}

}  // namespace mac

using namespace mac;

// --- Start and stop ------------------------------------------------------------

int mac_init(const char* data_dir, const char** missing) {
  host = file_host();
  host.midi = synth_midi;
  host.audio = on_audio;
  synth_set_dir(data_dir);
  int result = x68k_init(&host, data_dir, missing);
  x68k_set_midi_devices(kMidiDevices);
  x68k_set_midi_label(kCm64Device, mac_synth_name(kCm64Module));
  return result;
}

void mac_start(void) {
  if (running.exchange(true, std::memory_order_acq_rel)) return;
  audio_start();
  synth_start();
  thread = std::thread(loop);
}

void mac_stop(void) {
  if (!running.exchange(false, std::memory_order_acq_rel)) return;
  thread.join();
  queue.drain();
  x68k_flush();
  synth_stop();
  audio_stop();
}

// --- Frames and statistics -------------------------------------------------------

int mac_take_frame(mac_frame* out) {
  if (!out || !out->pixels) return 0;
  frames.take();
  const FrameSlot& slot = frames.front();
  uint32_t slot_serial = static_cast<uint32_t>(slot.serial);
  if (slot_serial == 0 || slot_serial == taken_serial) return 0;
  taken_serial = slot_serial;
  std::memcpy(out->pixels, slot.pixels, size_t(slot.width) * slot.height * sizeof(uint16_t));
  out->width = slot.width;
  out->height = slot.height;
  out->aspect = slot.aspect;
  out->serial = slot.serial;
  return 1;
}

void mac_get_stats(mac_stats* stats) {
  if (!stats) return;
  stats->underruns = audio_underruns();
  stats->ring = core_ring().fill();
  stats->frame_us = stat_frame_us.load(std::memory_order_relaxed);
  stats->frames = stat_frames.load(std::memory_order_relaxed);
  stats->fd_frame = stat_fd_frame.load(std::memory_order_relaxed);
}

void mac_fit(int width, int height, int aspect, int* x, int* y, int* fit_width,
             int* fit_height) {
  if (aspect <= 0) aspect = 1333;
  int64_t w = width, h = height, a = aspect;
  int64_t fw, fh;
  if (w * 1000 < h * a) {  // too narrow: full width, bars above and below
    fw = w;
    fh = (w * 1000 + a / 2) / a;
  } else {
    fh = h;
    fw = (h * a + 500) / 1000;
  }
  if (fit_width) *fit_width = static_cast<int>(fw);
  if (fit_height) *fit_height = static_cast<int>(fh);
  if (x) *x = static_cast<int>((w - fw) / 2);
  if (y) *y = static_cast<int>((h - fh) / 2);
}

uint32_t mac_commands_posted(void) { return queue.posted(); }
uint32_t mac_commands_done(void) { return queue.done(); }

// --- Keyboard and mouse ------------------------------------------------------------

void mac_hid_key(int usage, int pressed) {
  // The GUI keys belong to the host's desktop; usages past 255 have no key.
  if (usage == 0xE3 || usage == 0xE7 || usage < 0 || usage > 255) return;
  bool down = pressed != 0;
  post([usage, down] {
    if (!down) {
      if (held[usage] == 0) return;
      press_key(held[usage], false);
      held[usage] = 0;
      return;
    }
    uint8_t code = input::hid_to_x68k(usage, layout);
    if (code == 0 || code == input::kX68kKeySilent || held[usage] != 0) return;
    held[usage] = code;
    press_key(code, true);
  });
}

void mac_release_all_keys(void) {
  post([] {
    for (int usage = 0; usage < 256; ++usage) {
      if (!held[usage]) continue;
      press_key(held[usage], false);
      held[usage] = 0;
    }
    for (int code = 0; code < 128; ++code) {
      if (!held_x68k[code]) continue;
      held_x68k[code] = false;
      press_key(static_cast<uint8_t>(code), false);
    }
  });
}

void mac_x68k_key(int code, int pressed) {
  if (code < 1 || code > 127) return;
  bool down = pressed != 0;
  post([code, down] {
    if (held_x68k[code] == down) return;
    held_x68k[code] = down;
    press_key(static_cast<uint8_t>(code), down);
  });
}

int mac_type_char(uint32_t character) {
  static constexpr uint8_t kShift = 0x70;
  uint8_t code = 0;
  bool shift = false;
  if (!char_to_key(character, &code, &shift)) return -1;
  post([code, shift] {
    if (shift) press_key(kShift, true);
    press_key(code, true);
    press_key(code, false);
    if (shift) press_key(kShift, false);
  });
  return 0;
}

void mac_set_layout_jis(int jis) {
  input::Layout chosen = jis ? input::kLayoutJis : input::kLayoutUs;
  post([chosen] { layout = chosen; });
}

void mac_mouse(int dx, int dy, int left, int right) {
  post([=] { x68k_mouse(dx, dy, left, right); });
}

void mac_touch_down(int id, float x, float y, double time) {
  post([=] { touch.down(id, x, y, time); });
}

void mac_touch_move(int id, float x, float y, double time) {
  post([=] { touch.move(id, x, y, time); });
}

void mac_touch_up(int id, double time) {
  post([=] { touch.up(id, time); });
}

void mac_touch_cancel(void) {
  post([] { touch.cancel(); });
}

void mac_joypad(int port, int bits) {
  post([=] { x68k_joypad(static_cast<unsigned>(port), bits); });
}

// --- Gamepads ---------------------------------------------------------------------

const char* mac_pad_input_name(int input) { return input::pad_input_name(input); }

void mac_pad_button(int pad, int input, int pressed) {
  if (input < 0 || input >= input::kPadInputCount) return;
  bool down = pressed != 0;
  post([=] {
    pad_router.button(pad, input, down);
    // SELECT+START may have toggled the mode.
    pad_mode_seen.store(pad_router.mode() == input::kPadModeKeysMouse ? 1 : 0,
                        std::memory_order_relaxed);
  });
}

void mac_pad_stick(int pad, int stick, float x, float y) {
  post([=] { pad_router.stick(pad, stick, x, y); });
}

void mac_pad_hat(int pad, float x, float y) {
  post([=] { pad_router.hat(pad, x, y); });
}

void mac_pad_trigger(int pad, int trigger, float value) {
  post([=] { pad_router.trigger(pad, trigger, value); });
}

void mac_pad_release_all(void) {
  post([] { pad_router.reset(); });
}

void mac_pad_set_mapping(const char* text) {
  input::PadMapping mapping;
  mapping.parse(text);
  {
    std::lock_guard<std::mutex> lock(pad_mapping_lock);
    pad_mapping = mapping;
  }
  post_mapping(mapping);
}

int mac_pad_mapping(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(pad_mapping_lock);
  return pad_mapping.format(buffer, size);
}

void mac_pad_set_mode(int mode) {
  pad_mode_seen.store(mode != 0 ? 1 : 0, std::memory_order_relaxed);
  input::PadMode chosen = mode != 0 ? input::kPadModeKeysMouse : input::kPadModeJoystick;
  post([chosen] {
    pad_router.set_mode(chosen);
    pad_mode_seen.store(pad_router.mode() == input::kPadModeKeysMouse ? 1 : 0,
                        std::memory_order_relaxed);
  });
}

int mac_pad_mode(void) { return pad_mode_seen.load(std::memory_order_relaxed); }

int mac_pad_choice_count(int input) { return input::pad_choice_count(input); }

const char* mac_pad_choice_label(int input, int choice) {
  if (input < 0 || input >= input::kPadInputCount) return "";
  return input::pad_target_label(input::pad_choice(input, choice));
}

void mac_pad_choose(int input, int choice) {
  if (input < 0 || input >= input::kPadInputCount) return;
  if (choice < 0 || choice >= input::pad_choice_count(input)) return;
  input::PadMapping copy;
  {
    std::lock_guard<std::mutex> lock(pad_mapping_lock);
    pad_mapping[input] = input::pad_choice(input, choice);
    copy = pad_mapping;
  }
  post_mapping(copy);
}

const char* mac_pad_target_label(int input) {
  if (input < 0 || input >= input::kPadInputCount) return "";
  std::lock_guard<std::mutex> lock(pad_mapping_lock);
  return input::pad_target_label(pad_mapping[input]);
}

// --- Disks and machine ---------------------------------------------------------------

int mac_set_fd(int drive, const char* path) {
  if (!usable(path)) return -1;
  post([drive, copy = PathCopy(path)] { x68k_set_fd(drive, copy.get()); });
  return 0;
}

int mac_set_hd(int unit, const char* path) {
  if (!usable(path)) return -1;
  post([unit, copy = PathCopy(path)] { x68k_set_hd(static_cast<unsigned>(unit), copy.get()); });
  return 0;
}

int mac_set_scsi(int id, const char* path) {
  if (!usable(path)) return -1;
  post([id, copy = PathCopy(path)] { x68k_set_scsi(id, copy.get()); });
  return 0;
}

int mac_launch(const char* fd0, const char* fd1, const char* hd0, const char* scsi0,
               int boot_scsi) {
  if (!usable(fd0) || !usable(fd1) || !usable(hd0) || !usable(scsi0)) return -1;
  post([fd0 = PathCopy(fd0), fd1 = PathCopy(fd1), hd0 = PathCopy(hd0),
        scsi0 = PathCopy(scsi0), boot_scsi] {
    // A drive the plan does not name is emptied; the hard disks stay.
    x68k_set_fd(0, fd0.text.empty() ? nullptr : fd0.get());
    x68k_set_fd(1, fd1.text.empty() ? nullptr : fd1.get());
    if (!hd0.text.empty()) x68k_set_hd(0, hd0.get());
    if (!scsi0.text.empty()) x68k_set_scsi(0, scsi0.get());
    x68k_set_boot_device(boot_scsi ? 0 : -1);
    x68k_reset();
  });
  return 0;
}

void mac_set_boot_device(int device) {
  post([device] { x68k_set_boot_device(device); });
}

void mac_reset(void) {
  post([] { x68k_reset(); });
}

void mac_nmi(void) {
  post([] { x68k_nmi(); });
}

void mac_set_cpu_mhz(int mhz) {
  post([mhz] { x68k_set_cpu_mhz(static_cast<unsigned>(mhz)); });
}

void mac_set_ram_mb(int mb) {
  post([mb] {
    if (mb != 0) {
      x68k_set_ram_mb(static_cast<unsigned>(mb));
    } else {
      x68k_set_default_ram_mb(8);
    }
  });
}

void mac_set_fd_wait(int mode) {
  post([mode] { x68k_set_fd_wait(mode); });
}

void mac_set_fd_fast(int on) { fd_fast.store(on != 0, std::memory_order_relaxed); }

void mac_set_cpu_nowait(int on) { cpu_nowait.store(on != 0, std::memory_order_relaxed); }

// --- Test hooks ------------------------------------------------------------------------

void mac_test_set_fast(int on) { fast.store(on != 0, std::memory_order_relaxed); }

void mac_test_run_frames(int n) {
  test_mode = true;
  for (int i = 0; i < n; ++i) run_one_frame();
  test_mode = false;
}
