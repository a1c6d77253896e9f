// The flat x68k_* functions that act on the machine object.
#include "machine/machine.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "machine/core_api.h"

using x68k::machine;

namespace {

// SRAM offsets used by the boot-device calls: the 16-bit word at 24 selects the boot device and,
// when it is 0xA000, the 32-bit big-endian address at 12 picks one of the 4-byte SCSI boot entries
// that start at 0xEA0020.
constexpr int kBootSignatureOffset = 24;
constexpr int kBootAddressOffset = 12;
constexpr uint32_t kScsiBootEntries = 0xEA0020;

}  // namespace

extern "C" {

int x68k_init(const x68k_host* host, const char* folder, const char** missing) {
  return machine()->init(host, folder, missing) ? 0 : -1;
}

void x68k_run_frame(x68k_frame* frame) {
  // The record is zeroed first, so any field run_frame leaves unset reads as 0.
  if (frame) std::memset(frame, 0, sizeof *frame);
  machine()->run_frame(frame);
}

void x68k_key(int code, int down) {
  // Codes outside 0-255 are dropped here rather than wrapped by the uint8_t cast.
  if (code < 0 || code > 0xFF) return;
  machine()->keyboard.key(uint8_t(code), down != 0);
}

void x68k_mouse(int dx, int dy, int left, int right) { machine()->mouse.move(dx, dy, left != 0, right != 0); }

void x68k_joypad(unsigned port, int bits) { machine()->ppi.set_joystick(port, bits); }

void x68k_menu_toggle(void) {}

int x68k_set_fd(int drive, const char* path) { return machine()->media.set_fd(drive, path); }

void x68k_request_fd(int drive, const char* path) {
  // Drives other than 0 and 1, null paths and paths of 300 or more characters are ignored,
  // matching the media manager's path buffers.
  if (drive < 0 || drive > 1 || !path || std::strlen(path) >= 300) return;
  machine()->media.request(drive, path);
}

int x68k_take_fd_request(int* drive, char* path, int size) { return machine()->media.take_request(drive, path, size); }

// An out-of-range drive gives an empty string here, but x68k_fd_name gives null.
const char* x68k_guest_ejected(unsigned drive) { return drive < 2 ? machine()->media.ejected_path[drive] : ""; }

const char* x68k_fd_name(unsigned drive) { return drive < 2 ? machine()->media.drive_path[drive] : nullptr; }

int x68k_set_hd(unsigned unit, const char* path) {
  // The media manager holds 16 SASI paths, but only two units are offered.
  if (unit > 1) return -1;
  return machine()->media.set_hd(int(unit), path);
}

const char* x68k_hd_name(unsigned unit) { return unit < 2 ? machine()->media.hd_path[unit] : nullptr; }

int x68k_set_scsi(int id, const char* path) { return machine()->set_scsi(id, path); }

const char* x68k_scsi_name(int id) { return id >= 0 && id < 7 ? machine()->media.scsi_path[id] : nullptr; }

void x68k_key_stats(int* dropped, int* max_fill) {
  if (dropped) *dropped = machine()->keyboard.dropped();
  if (max_fill) *max_fill = machine()->keyboard.max_fill();
}

// Returns -1 for a zero word, 0-6 for a SCSI ID, and -2 for any other word or an address outside
// the table; e.g. 0xA000 with address 0xEA0028 gives (0x28 - 0x20) / 4 = 2.
int x68k_boot_device(void) {
  const x68k::Sram& s = machine()->sram;
  const int b = s.byte(kBootSignatureOffset) << 8 | s.byte(kBootSignatureOffset + 1);
  if (b == 0) return -1;
  if (b == 0xA000) {
    uint32_t a = 0;
    for (int i = 0; i < 4; ++i) a = a << 8 | s.byte(kBootAddressOffset + i);
    if (a >= kScsiBootEntries && a <= kScsiBootEntries + 0x1B && a % 4 == 0) return int((a - kScsiBootEntries) / 4);
  }
  return -2;
}

int x68k_set_boot_device(int device) {
  x68k::Sram& s = machine()->sram;
  // Unformatted SRAM is left alone; device -1 writes a zero word and leaves the address bytes as
  // they were.
  if (device < -1 || device > 6 || !s.formatted()) return -1;
  int b = 0;
  if (device >= 0) {
    const uint32_t a = kScsiBootEntries + 4 * uint32_t(device);
    // The address is stored high byte first: device 3 gives 0xEA002C, stored as 00 EA 00 2C.
    for (int i = 0; i < 4; ++i) s.poke(kBootAddressOffset + i, uint8_t(a >> (24 - 8 * i)));
    b = 0xA000;
  }
  s.poke(kBootSignatureOffset, uint8_t(b >> 8));
  s.poke(kBootSignatureOffset + 1, 0);
  return 0;
}

// Only raises level 7; nothing in this function lowers it.
void x68k_nmi(void) { machine()->set_irq(7, true); }

void x68k_reset(void) { machine()->reset(); }

void x68k_flush(void) { machine()->flush(); }

int x68k_set_cpu_mhz(unsigned mhz) {
  static constexpr unsigned kClocks[] = {10, 16, 25, 33, 50, 100, 200, 300};
  // Any clock not in the table is refused with -1, and cpu_mhz keeps its old value.
  if (std::find(std::begin(kClocks), std::end(kClocks), mhz) == std::end(kClocks)) return -1;
  machine()->cpu_mhz = int(mhz);
  return 0;
}

int x68k_cpu_mhz(void) { return machine()->cpu_mhz; }

const char* x68k_cpu_core(void) { return "m68000"; }

int x68k_set_ram_mb(unsigned mb) {
  if (mb < 1 || mb > 12) return -1;
  x68k::Machine* m = machine();
  m->ram_mb = int(mb);
  m->ram_forced = true;
  // 4 MB becomes 0x400000 bytes, which the storage service writes into SRAM bytes 8-11 once SRAM
  // is formatted.
  m->pending_sram_ram_bytes = mb << 20;
  return 0;
}

int x68k_set_default_ram_mb(unsigned mb) {
  if (mb < 1 || mb > 12) return -1;
  x68k::Machine* m = machine();
  // Once SRAM is formatted the default is ignored, yet the call still reports success.
  if (!m->sram.formatted()) {
    m->ram_mb = int(mb);
    m->pending_sram_ram_bytes = mb << 20;
  }
  return 0;
}

const void* x68k_last_profile(void) { return &machine()->last_profile(); }

int x68k_run_cpu_only(int cycles) { return machine()->run_cpu_only(cycles); }

// Mode 1 passes (false, false), mode 2 passes (true, true), and any other mode passes (true,
// false).
void x68k_set_fd_wait(int mode) { machine()->fdc.set_timing(mode != 1, mode == 2); }

const x68k_video_memory* x68k_video(void) { return x68k::bus()->video(); }

void x68k_set_line_hook(x68k_line_hook hook) { machine()->line_hook = hook; }

void x68k_set_gpu_compose(int flag) {
  // Turning GPU composing on also sets the bus's whole-video dirty flag, and turning it off clears
  // it.
  x68k::bus()->whole_video_dirty = flag != 0;
  machine()->gpu_compose = flag != 0;
}

void x68k_video_clean(void (*consumer)(const void* data, unsigned bytes)) {
  if (consumer) x68k::bus()->clean_dirty(consumer);
}

unsigned x68k_palette_version(void) { return machine()->video.palette_version(); }

// ---------------------------------------------------------------- test hooks

int yantu_test_sram_byte(int offset) { return machine()->sram.byte(offset) & 0xFF; }

void yantu_test_sram_poke(int offset, int value) { machine()->sram.poke(offset, uint8_t(value)); }

int yantu_test_ram_mb(void) {
  const x68k::Sram& s = machine()->sram;
  // Byte 8 and the high nibble of byte 9 form the top 12 bits; shifting right by 20 gives
  // megabytes, e.g. 0x00 and 0x40 give 0x00400000, which is 4.
  const uint32_t v = uint32_t(s.byte(8)) << 24 | uint32_t(s.byte(9) & 0xF0) << 16;
  return int32_t(v) >> 20;
}

int yantu_test_keys_sent(void) { return machine()->keyboard.sent(); }

int yantu_test_key_log(int n) { return machine()->keyboard.logged(n); }

void yantu_test_keyboard_command(int byte) { machine()->keyboard.command(uint8_t(byte)); }

uint64_t newcore_test_cpu_cycles(void) { return machine()->total_cycles(); }

uint64_t newcore_test_now_ps(void) { return machine()->frame_end_ps(); }

uint64_t newcore_test_sched_ps(void) { return machine()->current_ps(); }

int newcore_test_int_ack(int level) { return machine()->int_ack(level); }

int newcore_test_irq_pending(int level) {
  // Levels outside 0-31 report 0 rather than shifting past the mask's width.
  if (level < 0 || level > 31) return 0;
  return int((machine()->irq_mask() >> level) & 1);
}

void newcore_test_run_devices_us(unsigned us) {
  x68k::Scheduler& s = machine()->scheduler;
  // Each microsecond is 10^6 ps; only scheduler events run, and the CPU does not execute.
  s.dispatch(s.current_ps() + uint64_t(us) * 1000000);
}

int newcore_test_bus_ram_mb(void) { return int(x68k::bus()->ram_bytes() >> 20); }

int newcore_test_fdc_force_ready(void) { return machine()->fdc.force_ready() ? 1 : 0; }

void yantu_test_fd_poke(int drive, int value) { machine()->media.poke(drive, uint8_t(value)); }

int yantu_test_fd_inserted(int drive) {
  if (drive < 0 || drive > 1) return 0;
  return machine()->disk_images[drive].loaded() ? 1 : 0;
}

const char* yantu_test_fd_name(int drive) { return x68k_fd_name(unsigned(drive)); }

void yantu_test_guest_eject(int drive) {
  x68k::Bus* b = x68k::bus();
  // The eject goes through bus writes to 0xE94005, the drive's select bit and then 0x20, so the
  // controller's own eject handling runs.
  b->write8(0xE94005, uint8_t(1u << (drive & 3)));
  b->write8(0xE94005, 0x20);
}

int yantu_test_fd_dma_read(int drive) {
  x68k::Bus* b = x68k::bus();
  x68k::Machine* m = machine();
  const uint8_t unit = uint8_t(drive & 3);
  // Selects the unit, recalibrates it, gives the devices 0.3 s of emulated time, then issues SENSE
  // INTERRUPT STATUS and reads its two result bytes.
  b->write8(0xE94007, uint8_t(unit | 0x80));
  b->write8(0xE94003, 0x07);  // RECALIBRATE
  b->write8(0xE94003, unit);
  newcore_test_run_devices_us(300000);
  b->write8(0xE94003, 0x08);  // SENSE INTERRUPT STATUS
  b->read8(0xE94003);
  b->read8(0xE94003);

  // Channel 0: device to memory, bytes, external request, 1024 bytes to
  // 0x10000.
  b->write16(0xE84000, 0xFF00);
  b->write8(0xE84005, 0x82);
  b->write8(0xE84006, 0x04);
  b->write16(0xE8400A, 0x0400);
  b->write32(0xE8400C, 0x10000);
  b->write32(0xE84014, 0xE94003);
  b->write8(0xE84007, 0x80);
  // dma_bytes is a running count, so the difference from here counts only this transfer.
  const uint32_t before = m->fdc.dma_bytes();

  static constexpr uint8_t kReadData[9] = {0x46, 0, 0, 0, 1, 3, 1, 0x1B, 0xFF};
  // Nine command bytes go out; byte 1 is replaced by the unit.
  for (int i = 0; i < 9; ++i) b->write8(0xE94003, i == 1 ? unit : kReadData[i]);
  // Polls up to 100 times, 10 ms of device time each, until all of status bits 0xD0 are set; after
  // 1 s without them the test gives -1.
  for (int i = 0; i < 100 && (b->read8(0xE94001) & 0xD0) != 0xD0; ++i) newcore_test_run_devices_us(10000);
  if ((b->read8(0xE94001) & 0xD0) != 0xD0) return -1;
  // The seven result bytes are read to finish the command before the byte count is returned.
  for (int i = 0; i < 7; ++i) b->read8(0xE94003);
  return int(m->fdc.dma_bytes() - before);
}

}  // extern "C"
