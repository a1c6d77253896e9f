// The emulation API: the front end starts, drives and watches the emulated
// X68000 through these calls. The machine runs on the emulator thread; calls
// that change it post a command that runs at the start of the next frame, in
// posting order, and return at once. Strings are copied before they are
// posted, so the caller may free them at once. The calls are built one
// concern to a file: runtime/emulator_*.cpp and runtime/frame_handoff.cpp.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Filled by mac_take_frame. The caller sets `pixels` to a buffer of at least
// 800 x 600 RGB565 pixels; rows come packed, `width` pixels apart.
typedef struct mac_frame {
  uint16_t* pixels;
  int32_t width;
  int32_t height;
  int32_t aspect;  // display aspect in thousandths (1333 = 4:3)
  int32_t serial;
} mac_frame;

// Filled by mac_get_stats; the values may come from different frames.
typedef struct mac_stats {
  uint32_t underruns;  // audio device shortfalls after the ring was primed
  uint32_t ring;       // frames now waiting in the machine's audio ring
  uint32_t frame_us;   // smoothed wall-clock time to emulate one frame
  uint32_t frames;     // frames run
  uint32_t fd_frame;   // number of the last frame with floppy activity
} mac_stats;

// Start and stop (main thread). mac_init returns 0, or -1 with the name of
// the missing system ROM in *missing.
int mac_init(const char* data_dir, const char** missing);
void mac_start(void);
void mac_stop(void);

// 1 when a frame newer than the last one taken was copied, else 0.
int mac_take_frame(mac_frame* frame);
void mac_get_stats(mac_stats* stats);
// The largest picture of the given aspect (thousandths; 0 or less = 4:3) that
// fits centred into a width x height area.
void mac_fit(int width, int height, int aspect, int* x, int* y, int* fit_width,
             int* fit_height);
// 1 while an audio device is open and called back within the last 500 ms;
// meanwhile it paces the emulator, otherwise the wall clock does.
int mac_audio_running(void);
uint32_t mac_commands_posted(void);
uint32_t mac_commands_done(void);

// Keyboard and mouse.
void mac_hid_key(int usage, int pressed);
void mac_release_all_keys(void);
void mac_x68k_key(int code, int pressed);
int mac_type_char(uint32_t character);
void mac_set_layout_jis(int jis);
void mac_mouse(int dx, int dy, int left, int right);
void mac_touch_down(int id, float x, float y, double time);
void mac_touch_move(int id, float x, float y, double time);
void mac_touch_up(int id, double time);
void mac_touch_cancel(void);
void mac_joypad(int port, int bits);

// Gamepads.
const char* mac_pad_input_name(int input);
void mac_pad_button(int pad, int input, int pressed);
void mac_pad_stick(int pad, int stick, float x, float y);
void mac_pad_hat(int pad, float x, float y);
void mac_pad_trigger(int pad, int trigger, float value);
void mac_pad_release_all(void);
void mac_pad_set_mapping(const char* text);
int mac_pad_mapping(char* buffer, int size);
void mac_pad_set_mode(int mode);
int mac_pad_mode(void);
int mac_pad_choice_count(int input);
const char* mac_pad_choice_label(int input, int choice);
void mac_pad_choose(int input, int choice);
const char* mac_pad_target_label(int input);

// Disks and machine. A path that is not a readable regular file shorter than
// 300 bytes is refused with -1 and nothing is posted; null empties the slot.
int mac_set_fd(int drive, const char* path);
int mac_set_hd(int unit, const char* path);
int mac_set_scsi(int id, const char* path);
int mac_launch(const char* fd0, const char* fd1, const char* hd0, const char* scsi0,
               int boot_scsi);
void mac_set_boot_device(int device);
void mac_reset(void);
void mac_nmi(void);
void mac_set_cpu_mhz(int mhz);
void mac_set_ram_mb(int mb);
void mac_set_fd_wait(int mode);
void mac_set_fd_fast(int on);
void mac_set_cpu_nowait(int on);

// Test hooks: nothing in the emulator calls them.
void mac_test_set_fast(int on);
void mac_test_run_frames(int n);

#ifdef __cplusplus
}

namespace mac {

// True while the emulator thread runs unpaced (floppy fast-forward).
bool fast_forwarding();
// Routes the machine's MIDI to the device of a sound module (0-4).
void core_midi(int index);

}  // namespace mac
#endif
