// The emulated X68000 as seen from outside: the flat x68k_* functions and the
// host callback table through which the machine reaches files, the log, the
// clock, MIDI and audio. Nothing else crosses this boundary.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One directory entry of the host's read_dir slot.
typedef struct x68k_dirent {
  char name[256];  // NUL-terminated, longer names cut to 255 characters
  int32_t is_dir;  // 1 for a directory
} x68k_dirent;

// The host table, slot order fixed. Slots 0-4, 8 and 9 must be set; 10-13 may
// be null. The machine keeps the pointer, so the table must outlive it.
typedef struct x68k_host {
  // mode 0: an existing file for reading and writing (read-only when writing
  // is not possible), never a directory; mode 1: created or emptied. Null on
  // failure.
  void* (*open)(const char* path, int mode);
  void (*close)(void* handle);
  long (*read)(void* handle, void* buffer, long length);
  long (*write)(void* handle, const void* data, long length);
  // whence 0 start, 1 current, 2 end; returns the new position.
  long (*seek)(void* handle, long offset, int whence);
  void* (*open_dir)(const char* path);
  int (*read_dir)(void* handle, x68k_dirent* entry);
  void (*close_dir)(void* handle);
  // One message line without its newline.
  void (*log)(const char* text);
  // Host monotonic time in microseconds.
  long (*micros)(void);
  // One complete MIDI message per call.
  void (*midi)(const unsigned char* bytes, int length);
  // Interleaved stereo 16-bit frames at 48000 Hz; null = audio in x68k_frame.
  void (*audio)(const int16_t* frames, int count);
  // Optional: takes every 8-byte OPM register event instead of the renderer.
  void (*opm_event)(const void* event);
  // Optional: 0 while the medium is not ready for (path, offset, length).
  int (*media_ready)(const char* path, int64_t offset, uint32_t length);
  // Optional: the device and inode of the file behind an open handle; 0 when
  // they cannot be told. A floppy image is written back only over the file it
  // was read from.
  int (*file_identity)(void* handle, uint64_t* device, uint64_t* inode);
} x68k_host;

// What x68k_run_frame fills.
typedef struct x68k_frame {
  const uint16_t* pixels;  // 800 x 600 RGB565, owned by the machine
  int32_t width;
  int32_t height;
  int32_t stride;  // always 800
  int32_t ready;
  int64_t reserved;
  const int16_t* audio;  // only when the host has no audio slot
  int32_t audio_frames;  // at most 4096
  int32_t frame_us;      // emulated duration of this frame
  uint32_t fd_activity;
  const uint8_t* lines_changed;  // 600 flags, one per picture row
  int32_t aspect;                // display aspect in thousandths (1333 = 4:3)
} x68k_frame;

// The video memories inside the bus's memory array.
typedef struct x68k_video_memory {
  uint16_t* tvram;    // text VRAM plane 0; planes follow at 65536-word steps
  uint16_t* gvram;    // graphic VRAM storage, 512 rows of 512 words
  uint16_t* pcg;      // PCG and BG area, 68000 byte order
  uint16_t* sprite;   // sprite area at 0xEB0000
  uint16_t* palette;  // 512 entries, 68000 byte order
} x68k_video_memory;

// One picture line's registers, packed; fields from line to bg_y are
// little-endian, vc, crtc and sp_regs are big-endian byte pairs.
#pragma pack(push, 1)
typedef struct x68k_line_state {
  uint16_t line;
  uint16_t width;
  uint16_t text_x;
  uint16_t text_y;
  uint16_t gr_x[4];
  uint16_t gr_y[4];
  int32_t sp_line;
  int16_t sp_dx;
  int16_t sp_dy;
  uint16_t bg_base[2];
  uint16_t bg_x[2];
  uint16_t bg_y[2];
  uint8_t bg_cell16;
  uint8_t line_mode;
  uint8_t contrast;
  uint8_t vc[6];
  uint8_t crtc[48];
  uint8_t sp_regs[18];
} x68k_line_state;
#pragma pack(pop)

typedef void (*x68k_line_hook)(const x68k_line_state* state, uint16_t* row);

int x68k_init(const x68k_host* host, const char* folder, const char** missing);
void x68k_run_frame(x68k_frame* frame);
void x68k_key(int code, int down);
void x68k_mouse(int dx, int dy, int left, int right);
void x68k_joypad(unsigned port, int bits);
void x68k_menu_toggle(void);
int x68k_set_fd(int drive, const char* path);
void x68k_request_fd(int drive, const char* path);
int x68k_take_fd_request(int* drive, char* path, int size);
const char* x68k_guest_ejected(unsigned drive);
const char* x68k_fd_name(unsigned drive);
int x68k_set_hd(unsigned unit, const char* path);
const char* x68k_hd_name(unsigned unit);
int x68k_set_scsi(int id, const char* path);
const char* x68k_scsi_name(int id);
void x68k_key_stats(int* dropped, int* max_fill);
int x68k_boot_device(void);
int x68k_set_boot_device(int device);
void x68k_nmi(void);
void x68k_reset(void);
void x68k_flush(void);
int x68k_set_cpu_mhz(unsigned mhz);
int x68k_cpu_mhz(void);
const char* x68k_cpu_core(void);
int x68k_set_ram_mb(unsigned mb);
int x68k_set_default_ram_mb(unsigned mb);
const void* x68k_last_profile(void);
int x68k_run_cpu_only(int cycles);
void x68k_set_fd_wait(int mode);
void x68k_set_midi_devices(unsigned mask);
void x68k_set_midi_label(int device, const char* name);
void x68k_set_midi_device(int device);
int x68k_midi_device(void);
int x68k_midi_gain_db(void);
void x68k_set_midi_gain_db(int db);
void x68k_set_lcd_auto_off(int flag);
int x68k_lcd_auto_off(void);
void x68k_set_cm64_cards(int count, int current);
int x68k_cm64_card(void);
void x68k_set_cm64_card(int card);
const x68k_video_memory* x68k_video(void);
void x68k_set_line_hook(x68k_line_hook hook);
void x68k_set_gpu_compose(int flag);
void x68k_video_clean(void (*consumer)(const void* data, unsigned bytes));
unsigned x68k_palette_version(void);

// Test hooks: no caller in the emulator, for test programs only.
int yantu_test_sram_byte(int offset);
void yantu_test_sram_poke(int offset, int value);
int yantu_test_ram_mb(void);
int yantu_test_keys_sent(void);
int yantu_test_key_log(int n);
void yantu_test_keyboard_command(int byte);
uint64_t newcore_test_cpu_cycles(void);
uint64_t newcore_test_now_ps(void);
uint64_t newcore_test_sched_ps(void);
int newcore_test_int_ack(int level);
int newcore_test_irq_pending(int level);
void newcore_test_run_devices_us(unsigned us);
int newcore_test_bus_ram_mb(void);
int newcore_test_fdc_force_ready(void);
void yantu_test_fd_poke(int drive, int value);
int yantu_test_fd_inserted(int drive);
const char* yantu_test_fd_name(int drive);
void yantu_test_guest_eject(int drive);
int yantu_test_fd_dma_read(int drive);

#ifdef __cplusplus
}
#endif
