/*
 * One static Machine owns every device. init loads the ROMs, wires the devices to each other and
 * to the interrupt levels, maps them on the bus and resets them. Capture-free callbacks reach the
 * devices again through machine(). run_frame alternates CPU slices with scheduler dispatch until
 * the CRTC's frame-end event, and mixes audio on the way. It then runs keyboard repeat and the
 * delayed SRAM save. Interrupt levels are held as bits in irq_mask_, and the CPU is given the
 * highest. int_ack asks the level's registered source for the vector.
 */
#include "machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "machine/compose.h"
#include "machine/host_ticks.h"
#include "machine/time_units.h"
#include "platform/byte_order.h"
#include "platform/m68k/m68k.h"

namespace x68k {

namespace {

constexpr uint32_t kIplRomBytes = 131072;
constexpr uint32_t kCgRomBytes = 786432;

// The scheduler's hooks into the CPU: one reports how far the running slice has got in
// picoseconds, the other ends the CPU's time slice.
uint64_t elapsed_of(void* user) { return static_cast<Machine*>(user)->slice_elapsed_ps(); }

void end_slice_of(void*) { m68k_end_timeslice(); }

// Bit 0 is never examined; a mask with bits 3 and 6 set gives 6, and an empty mask gives 0.
int highest_level(uint32_t mask) {
  for (int level = 7; level >= 1; --level) {
    if (mask & (1u << level)) return level;
  }
  return 0;
}

}  // namespace

Machine::Machine() = default;

// Built on first call. Lambdas and irq_line carry no context, so they find the devices through
// here.
Machine* machine() {
  static Machine instance;
  return &instance;
}

uint64_t Machine::slice_elapsed_ps() const {
  if (cpu_mhz == 0) return 0;
  // The remainder that advance_cpu carried is added before dividing, so fractions of a picosecond
  // are not lost: at 10 MHz, 3 cycles give 3000000 / 10 = 300000 ps.
  return (cycle_remainder_ + uint64_t(m68k_cycles_run()) * 1000000) / uint64_t(cpu_mhz);
}

// ---------------------------------------------------------------- interrupts

void Machine::line(int level, bool on) {
  // Each level keeps its own bit, so sources on several levels can be held at once while the CPU
  // sees only the highest.
  if (on) irq_mask_ |= 1u << level;
  else irq_mask_ &= ~(1u << level);
  m68k_set_irq(unsigned(highest_level(irq_mask_)));
}

// One function per level, so a device taking a plain bool callback drives a fixed level.
template <int Level>
void Machine::irq_line(bool on) {
  machine()->line(Level, on);
}

void Machine::set_irq(int level, bool on) {
  if (level < 1 || level > 7) return;
  line(level, on);
}

int Machine::int_ack(int level) {
  if (level == 7) {
    // The NMI is an edge: acknowledging it drops the request.
    irq_mask_ &= ~(1u << 7);
    m68k_set_irq(unsigned(highest_level(irq_mask_)));
    return -1;
  }
  // Levels 1-6 ask their registered source; a level without one, or any other level, gives -1.
  if (level >= 1 && level <= 6 && vectors_[level].source) return vectors_[level].source(vectors_[level].context);
  return -1;
}

void Machine::set_vector_source(int level, int (*source)(void*), void* context) {
  if (level < 0 || level > 7) return;
  vectors_[level] = VectorSource{source, context};
}

void Machine::steal_cycles(unsigned long ps) {
  if (!scheduler.in_slice()) return;
  // The DMA's picoseconds become cycles taken from the running slice: 800000 ps at 10 MHz removes
  // 8 cycles. Outside a slice nothing is taken.
  m68k_remaining_cycles -= int(uint64_t(ps) * uint64_t(cpu_mhz) / 1000000);
}

// ---------------------------------------------------------------- init

bool Machine::load_rom(const char* folder, const char* name, uint16_t* area, uint32_t bytes) {
  char path[512];
  if (!join_path(folder, name, path, sizeof path)) return false;
  void* h = host->open(path, 0);
  if (!h) return false;
  // The size must match exactly before rewinding, so a short or long file is refused.
  bool ok = host->seek(h, 0, 2) == long(bytes) && host->seek(h, 0, 0) == 0;
  uint8_t block[4096];
  // Only whole 4096-byte blocks are read, which both ROM sizes allow: 32 and 192 blocks.
  for (uint32_t at = 0; ok && at < bytes; at += sizeof block) {
    if (host->read(h, block, sizeof block) != long(sizeof block)) {
      ok = false;
      break;
    }
    // The files hold the 68000's byte order; the bus keeps native words.
    for (uint32_t i = 0; i < sizeof block; i += 2) area[(at + i) / 2] = byte_order::load_be16(block + i);
  }
  host->close(h);
  return ok;
}

// Every failure names the missing file and leaves initialised_ false, so reset and run_frame do
// nothing until an init succeeds.
bool Machine::init(const x68k_host* host_table, const char* folder, const char** missing) {
  initialised_ = false;
  host = host_table;
  if (!host || !folder) {
    // A missing host table or folder is reported as the IPL ROM.
    if (missing) *missing = "iplrom.dat";
    return false;
  }
  // Machine files are written to the same folder the ROMs came from; a path
  // the storage would have to cut short is refused here.
  if (std::strlen(folder) >= 300) {
    if (missing) *missing = "data folder (path of 300 characters or more)";
    return false;
  }
  Bus* b = bus();
  if (!load_rom(folder, "iplrom.dat", b->iplrom(), kIplRomBytes)) {
    if (missing) *missing = "iplrom.dat";
    return false;
  }
  if (!load_rom(folder, "cgrom.dat", b->cgrom(), kCgRomBytes)) {
    if (missing) *missing = "cgrom.dat";
    return false;
  }

  // Cleared before attach_devices adds the devices' slots; the counters and vector sources restart
  // with it.
  scheduler.clear(&elapsed_of, &end_slice_of, this);
  total_cycles_ = 0;
  audio_emitted_ = 0;
  audio_fill_ = 0;
  irq_mask_ = 0;
  cycle_remainder_ = 0;
  frame_end_ps_ = 0;
  frame_done_ = false;
  for (VectorSource& v : vectors_) v = VectorSource{};

  storage.attach(host, folder);
  char sram_path[512];
  // The SRAM path comes from storage, so storage is attached first; a path that does not fit
  // passes nullptr.
  sram.load(host, storage.path("sram.dat", sram_path, sizeof sram_path) ? sram_path : nullptr);
  attach_devices();

  m68k_init();
  m68k_set_cpu_type(M68K_CPU_TYPE_68000);
  // Instruction words from RAM and ROM need no trip through the callback.
  m68k_set_fetch_pages(bus()->fetch_pages(), Bus::kPageShift);
  // Operands in RAM and ROM too; writes straight to RAM only.
  m68k_set_data_pages(bus()->fetch_pages(), bus()->write_pages(), Bus::kPageShift);
  // Set before reset_devices, which itself does not check it.
  initialised_ = true;
  reset_devices();
  return true;
}

void Machine::attach_devices() {
  // Attach order fixes the scheduler slot order, and with it the order of
  // events due at the same picosecond.
  mfp.attach(scheduler, &irq_line<6>);
  set_vector_source(6, [](void* c) { return static_cast<Mfp*>(c)->vector(); }, &mfp);
  // Bytes the CPU writes to the MFP's transmitter become keyboard commands.
  mfp.set_transmit([](void* c, uint8_t byte) { static_cast<Keyboard*>(c)->command(byte); }, &keyboard);

  keyboard.attach(scheduler, &mfp, host);

  Crtc::Signals signals;
  // Vertical display drives GPIO input 4 and the timer A input together.
  signals.vdisp = [](bool v) {
    Machine* m = machine();
    m->mfp.gpio_in(4, v);
    m->mfp.tai(v);
  };
  // The raster signal reaches GPIO 6 inverted, while hsync reaches GPIO 7 as is.
  signals.raster = [](bool v) { machine()->mfp.gpio_in(6, !v); };
  signals.hsync = [](bool v) { machine()->mfp.gpio_in(7, v); };
  signals.display_line = [](int line) { machine()->on_display_line(line); };
  signals.frame_end = [] { machine()->on_frame_end(); };
  crtc.attach(scheduler, signals);
  gvram.attach(&crtc);
  tvram.attach(&crtc);

  // When DMA channel 0 finishes, the floppy controller gets its terminal count.
  dmac.attach(scheduler, &irq_line<3>, [](int channel) {
    if (channel == 0) machine()->fdc.tc();
  });
  dmac.set_cycle_steal([](unsigned long ps) { machine()->steal_cycles(ps); });
  set_vector_source(3, [](void* c) { return static_cast<Dmac*>(c)->vector(); }, &dmac);

  // ADPCM is served by DMA channel 3.
  adpcm.attach(scheduler, &dmac);
  dmac.set_device(3, &adpcm);

  // Port C bits 2-3 set the ADPCM rate and bits 0-1 the pan: 0x0B gives rate 2 and pan 3.
  ppi.attach([](uint8_t c) {
    Machine* m = machine();
    m->adpcm.set_rate((c >> 2) & 3);
    m->adpcm.set_pan(c & 3);
  });

  scc.attach(&irq_line<5>);
  set_vector_source(5, [](void* c) { return static_cast<Scc*>(c)->ack(); }, &scc);

  // The mouse gets a slot of its own and follows the SCC's RTS output.
  mouse.attach(scheduler, &scc, scheduler.add(&Mouse::on_timer, &mouse));
  scc.set_rts_hook(&Mouse::rts, &mouse);

  sysport.attach(&sram, &video);
  sysport.set_hrl_hook([](bool on) { machine()->crtc.set_hrl(on); });

  ioc.attach(&irq_line<1>);
  set_vector_source(1, [](void* c) { return static_cast<Ioc*>(c)->ack(); }, &ioc);

  // The FDC, media-change and SASI interrupts reach level 1 only through IOC status bits 7, 6 and
  // 4.
  fdc.attach(scheduler, [](void*, bool v) { machine()->ioc.set_input(Ioc::kFdcIrq, v); }, nullptr);
  fdc.set_media_change([](void*, bool v) { machine()->ioc.set_input(Ioc::kFddIrq, v); }, nullptr);
  fdc.set_guest_eject([](int unit) { machine()->media.note_guest_eject(unit); });
  fdc.set_dmac(&dmac);
  dmac.set_device(0, &fdc);

  // The OPM interrupt reaches GPIO 3 inverted. Its CT output bit 0 forces the floppy ready and bit
  // 1 selects the ADPCM 4 MHz clock.
  opm.attach(scheduler, host, &Machine::opm_sample_now, [](bool irq) { machine()->mfp.gpio_in(3, !irq); },
             [](uint8_t ct) {
               Machine* m = machine();
               m->fdc.set_force_ready(ct & 1);
               m->adpcm.set_clock_4mhz(ct & 2);
             });

  rtc.reset();

  // The media configuration is loaded before SASI and the SCSI targets, which take their image
  // paths from it.
  media.attach(host, &storage, &fdc, disk_images);
  media.load_config();

  sasi.attach(scheduler, host, &dmac, [](bool v) { machine()->ioc.set_input(Ioc::kHddIrq, v); }, media.hd_path);
  dmac.set_device(1, &channel1);

  // Targets 0-6; an empty path leaves the target without an image.
  for (int id = 0; id < 7; ++id) {
    scsi_targets[id].attach(host);
    scsi_targets[id].set_image(media.scsi_path[id][0] ? media.scsi_path[id] : nullptr);
  }
  spc.attach(scsi_targets, &irq_line<2>);

  midi.attach(scheduler, host, &irq_line<4>, [] { return x68k_midi_device() != 0; });
  set_vector_source(4, [](void* c) { return static_cast<MidiBoard*>(c)->vector(); }, &midi);

  // Static, so the buffer outlives this call. The board counts as present only when the file fills
  // it exactly, and its level-2 vector is then fixed at 246.
  static uint8_t scsi_rom[ScsiBoard::kRomBytes];
  scsi_board_present_ = storage.read_file("scsiexrom.dat", scsi_rom, sizeof scsi_rom) == long(sizeof scsi_rom);
  if (scsi_board_present_) {
    scsi_board.attach(&spc, scsi_rom);
    set_vector_source(2, [](void*) { return 246; }, nullptr);
  }

  map_devices();
}

void Machine::map_devices() {
  Bus* b = bus();
  b->map(0xC00000, 0xDFFFFF, &gvram);
  b->map(0xE00000, 0xE7FFFF, &tvram);
  b->map(0xE80000, 0xE81FFF, &crtc);
  b->map(0xE82000, 0xE83FFF, &video);
  b->map(0xE84000, 0xE85FFF, &dmac);
  b->map(0xE86000, 0xE87FFF, &fixed_e86000);
  b->map(0xE88000, 0xE89FFF, &mfp);
  b->map(0xE8A000, 0xE8BFFF, &rtc);
  b->map(0xE8C000, 0xE8DFFF, &fixed_e8c000);
  b->map(0xE8E000, 0xE8FFFF, &sysport);
  b->map(0xE90000, 0xE91FFF, &opm);
  b->map(0xE92000, 0xE93FFF, &adpcm);
  b->map(0xE94000, 0xE95FFF, &fdc);
  b->map(0xE96000, 0xE97FFF, &sasi);
  b->map(0xE98000, 0xE99FFF, &scc);
  b->map(0xE9A000, 0xE9BFFF, &ppi);
  b->map(0xE9C000, 0xE9DFFF, &ioc);
  // Without the board the same window goes to a fixed device.
  if (scsi_board_present_) b->map(0xEA0000, 0xEA1FFF, &scsi_board);
  else b->map(0xEA0000, 0xEA1FFF, &fixed_ea0000);
  b->map(0xEAE000, 0xEAFFFF, &midi);
  b->map(0xED0000, 0xED3FFF, &sram);
}

// ---------------------------------------------------------------- reset

void Machine::reset() {
  // Every row is composed again on the next frame.
  for (LineCacheEntry& e : line_cache) e.valid = 0;
  if (host && host->midi) {
    // Silence whatever the module still plays, then put it in GS mode.
    for (int c = 0; c < 16; ++c) {
      const unsigned char sound_off[3] = {uint8_t(0xB0 + c), 0x78, 0x00};
      host->midi(sound_off, 3);
      const unsigned char notes_off[3] = {uint8_t(0xB0 + c), 0x7B, 0x00};
      host->midi(notes_off, 3);
    }
    static const unsigned char gs_reset[11] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    host->midi(gs_reset, 11);
  }
  // The MIDI reset runs even before a successful init; the devices are reset only after one.
  if (!initialised_) return;
  media.before_reset();
  reset_devices();
}

void Machine::reset_devices() {
  // Interrupt requests are cleared before the devices reset, so no level stays asserted from
  // before.
  irq_mask_ = 0;
  m68k_set_irq(0);

  video.reset();
  mfp.reset();
  // Inputs 4 and 7 follow the CRTC.
  mfp.gpio_in(0, true);
  mfp.gpio_in(1, true);
  mfp.gpio_in(2, false);
  mfp.gpio_in(3, true);
  mfp.gpio_in(5, true);
  mfp.gpio_in(6, true);

  crtc.reset();
  dmac.reset();
  sysport.reset();
  scc.reset();
  adpcm.reset();
  ppi.reset();
  opm.reset();
  ioc.reset();
  fdc.reset();
  sasi.reset();
  spc.reset();
  midi.reset();

  // SRAM bytes 8-9 are read as the top of a big-endian RAM size: 0x00 0x40 gives 0x00400000, so
  // ram_mb becomes 4. Only 1-12 MB is taken; otherwise ram_mb keeps its value.
  if (!ram_forced && sram.formatted()) {
    const uint32_t v = uint32_t(sram.byte(8)) << 24 | uint32_t(sram.byte(9)) << 16;
    if (v >= (1u << 20) && v < (13u << 20)) ram_mb = int(v >> 20);
  }
  Bus* b = bus();
  b->set_ram_mb(ram_mb);
  // RAM is zeroed on every reset, and only then receives the reset vector.
  std::memset(b->ram(), 0, Bus::kRamBytes);
  // The reset vector: initial stack pointer and program counter from the
  // IPL ROM's 0xFF0000.
  std::memcpy(b->ram(), b->iplrom() + 0x10000 / 2, 8);

  // Pulsed last, once RAM holds the reset vector.
  m68k_pulse_reset();
}

// ---------------------------------------------------------------- running

void Machine::advance_cpu(int cycles) {
  total_cycles_ += uint64_t(cycles);
  uint64_t ps = 0;
  if (cpu_mhz != 0) {
    // The remainder carries into the next call: at 6 MHz one cycle gives 1000000 / 6 = 166666 ps
    // with 4 left over, and the next gives 1000004 / 6 = 166667 with 2 left over.
    const uint64_t d = cycle_remainder_ + uint64_t(cycles) * 1000000;
    ps = d / uint64_t(cpu_mhz);
    cycle_remainder_ = d % uint64_t(cpu_mhz);
  } else {
    cycle_remainder_ = 0;
  }
  uint64_t target = scheduler.now_ps() + ps;
  // Called from within a slice, the part of the slice already run is added on top.
  if (scheduler.in_slice()) target += slice_elapsed_ps();
  scheduler.dispatch(target);
}

int Machine::run_cpu_only(int cycles) {
  // Refuses nesting inside a running CPU, zero or negative counts, and calls before init. It runs
  // the CPU without moving scheduler time.
  if (cycles <= 0 || cpu_executing_ || !host || !initialised_) return 0;
  cpu_executing_ = true;
  const int run = m68k_execute(cycles);
  cpu_executing_ = false;
  return run;
}

void Machine::run_frame(x68k_frame* out) {
  if (!initialised_) return;
  const uint64_t frame_start_ps = frame_end_ps_;
  const uint64_t frame_t0 = host_ticks();
  audio_fill_ = 0;
  frame_done_ = false;
  // The flags tell the host which rows this frame redrew.
  std::memset(lines_changed, 0, sizeof lines_changed);
  // Each slice starts where the last one's stamp left off: reading the
  // counter costs more than the few steps between slices.
  uint64_t t0 = host_ticks();
  for (;;) {
    const uint64_t now = scheduler.now_ps();
    // Never past the next event and never longer than kSlicePs.
    const uint64_t target = std::min(scheduler.earliest_ps(), now + kSlicePs);
    const uint64_t slice = target > now ? target - now : 0;
    scheduler.begin_slice(target);
    cpu_executing_ = true;
    // Rounded up, and at least one cycle, so an instruction always runs even
    // when an event is already due.
    uint64_t cycles = (slice * uint64_t(cpu_mhz) + 999999) / 1000000;
    // At 10 MHz a 250000 ps slice asks (2500000 + 999999) / 1000000 = 3 cycles.
    if (cycles < 1) cycles = 1;
    const int run = m68k_execute(int(cycles));
    cpu_executing_ = false;
    scheduler.end_slice();
    const uint64_t t1 = host_ticks();
    // Time advances by the cycles actually run, and dispatch fires the events due, among them the
    // frame end that sets frame_done_.
    advance_cpu(run);
    profile_sums_.cpu += t1 - t0;
    // Most slices mix no audio: the counter, which costs more than such a
    // slice's devices, is read between the two only when a mix is due.
    if (!frame_done_ && audio_due(scheduler.now_ps())) {
      const uint64_t t2 = host_ticks();
      emit_audio(scheduler.now_ps(), false);
      const uint64_t t3 = host_ticks();
      profile_sums_.devices += t2 - t1;
      profile_sums_.audio += t3 - t2;
      t0 = t3;
    } else {
      // emit_audio(now, false) would mix nothing here: that is what
      // audio_due said.
      const uint64_t t3 = host_ticks();
      profile_sums_.devices += t3 - t1;
      t0 = t3;
    }
    if (frame_done_) break;
  }

  // Mixes up to the exact frame-end time, including any part chunk.
  emit_audio(frame_end_ps_, true);
  // Lines are composed while events dispatch, inside the devices' share, so that time is moved
  // out, clamped so the unsigned sum cannot wrap.
  profile_sums_.devices -= std::min(profile_sums_.devices, profile_sums_.compose);
  profile_sums_.frame = host_ticks() - frame_t0;
  last_profile_ = profile_sums_;
  profile_sums_ = Profile{};
  // Repeat and storage are serviced once per frame, after the frame end.
  keyboard.tick();
  service_storage();

  if (!out) return;
  out->pixels = frame;
  out->width = frame_width_;
  out->height = frame_height_;
  out->stride = kFrameWidth;
  out->ready = 1;
  // With an audio slot, audio has already gone out in chunks; otherwise the frame carries the
  // buffer.
  if (host->audio) {
    out->audio = nullptr;
    out->audio_frames = 0;
  } else {
    out->audio = audio_buffer_;
    out->audio_frames = audio_fill_;
  }
  // Picoseconds to microseconds: a 16700000000 ps frame gives 16700.
  out->frame_us = int32_t((frame_end_ps_ - frame_start_ps) / 1000000);
  out->fd_activity = fdc.take_activity() ? 1 : 0;
  out->lines_changed = lines_changed;
  out->aspect = frame_aspect_;
}

void Machine::on_frame_end() {
  frame_done_ = true;
  // The time the frame-end event was due, which becomes the next frame's start.
  frame_end_ps_ = scheduler.current_ps();
  frame_width_ = crtc.width();
  frame_height_ = crtc.height();
  frame_aspect_ = crtc.aspect();
}

bool Machine::audio_due(uint64_t now_ps) const {
  const uint64_t target = audio_frame_at(now_ps);
  if (audio_emitted_ >= target) return false;
  // With an audio slot a mix is due only for a whole chunk; with the buffer, for any frame while
  // room remains.
  if (host->audio) return target - audio_emitted_ >= kAudioChunkFrames;
  return audio_fill_ < kAudioBufferFrames;
}

void Machine::emit_audio(uint64_t now_ps, bool final) {
  const uint64_t target = audio_frame_at(now_ps);
  static int16_t chunk[kAudioChunkFrames * 2];
  while (audio_emitted_ < target) {
    const uint64_t n = target - audio_emitted_;
    if (host->audio) {
      // During a frame only whole chunks leave; the frame end sends the rest.
      if (n < kAudioChunkFrames && !final) return;
      const int k = int(std::min<uint64_t>(n, kAudioChunkFrames));
      // Zeroed first; OPM and then ADPCM mix into it, and ADPCM is given the position in frames.
      std::memset(chunk, 0, sizeof chunk);
      opm.mix(chunk, k);
      adpcm.mix(chunk, k, audio_emitted_);
      host->audio(chunk, k);
      audio_emitted_ += uint64_t(k);
    } else {
      // The backlog that does not fit waits for the next frame.
      const int k = int(std::min<uint64_t>(n, uint64_t(kAudioBufferFrames - audio_fill_)));
      if (k == 0) return;
      int16_t* at = audio_buffer_ + 2 * audio_fill_;
      std::memset(at, 0, sizeof(int16_t) * 2 * size_t(k));
      opm.mix(at, k);
      adpcm.mix(at, k, audio_emitted_);
      audio_fill_ += k;
      audio_emitted_ += uint64_t(k);
    }
  }
}

// Static, so it reaches the instance through machine().
unsigned Machine::opm_sample_now() {
  return opm_sample_at(machine()->current_ps());
}

// ---------------------------------------------------------------- storage

void Machine::service_storage() {
  if (pending_sram_ram_bytes != 0 && sram.formatted()) {
    // Written big-endian into bytes 8-11 once SRAM is formatted: 0x00400000 gives 00 40 00 00.
    for (int i = 0; i < 4; ++i) sram.poke(8 + i, uint8_t(pending_sram_ram_bytes >> (24 - 8 * i)));
    pending_sram_ram_bytes = 0;
  }
  const uint64_t t = uint64_t(host->micros());
  media.service((unsigned long)t);
  // Each change restarts the wait, so a save happens only kSramSaveDelayUs after the last change,
  // unless a flush is asked.
  if (sram.changed()) {
    sram.remember();
    storage.sram_time_us = t;
    storage.sram_pending = true;
  } else if (!storage.sram_pending) {
    return;
  }
  if (!storage.flush && t - storage.sram_time_us < kSramSaveDelayUs) return;
  static uint8_t bytes[Sram::kBytes];
  sram.save_to(bytes);
  // The file always has the same size, so it is overwritten in place; a
  // write that fails stays pending and is tried again, and the user hears of
  // it once.
  if (storage.overwrite_file("sram.dat", bytes, sizeof bytes)) {
    storage.sram_pending = false;
    sram_write_failed_ = false;
  } else if (!sram_write_failed_) {
    sram_write_failed_ = true;
    host->log("Cannot write sram.dat. The battery-backed memory will be saved when the folder is writable again.");
  }
}

// Saves now, without the delay, if a save is pending.
void Machine::flush() {
  if (!initialised_) return;
  storage.flush = true;
  service_storage();
  storage.flush = false;
}

int Machine::set_scsi(int id, const char* path) {
  // The target changes only after media accepts the path; a refusal from media returns -1.
  if (media.set_scsi(id, path) != 0) return -1;
  return scsi_targets[id].set_image(path);
}

// ---------------------------------------------------------------- channel 1

int Machine::Channel1::dma_read() {
  Machine* m = machine();
  const uint32_t d = m->dmac.device_address(1);
  // The mask picks the 8 KB window, so 0xE96123 counts as SASI. Outside the data-in phase, SASI
  // gives -1.
  if ((d & 0xFFE000) == 0xE96000) return m->sasi.phase() == Sasi::kDataIn ? m->sasi.take_byte() : -1;
  if ((d & 0xFFE000) == 0xEA0000) return m->spc.dma_read();
  // Other addresses go through the bus as plain memory.
  return bus()->read8(d & 0xFFFFFF);
}

bool Machine::Channel1::dma_write(uint8_t byte) {
  Machine* m = machine();
  const uint32_t d = m->dmac.device_address(1);
  if ((d & 0xFFE000) == 0xE96000) {
    // Outside the data-out phase the byte is refused.
    if (m->sasi.phase() != Sasi::kDataOut) return false;
    m->sasi.put_byte(byte);
    return true;
  }
  if ((d & 0xFFE000) == 0xEA0000) return m->spc.dma_write(byte);
  bus()->write8(d & 0xFFFFFF, byte);
  return true;
}

// ---------------------------------------------------------------- the machine's picture side

void Machine::on_display_line(int line) {
  // The line state is rebuilt from the CRTC, video and sprite registers. The row is composed on
  // the CPU only below kFrameHeight without GPU composition, and only when it changed. line_hook
  // gets a null row whenever nothing was composed here.
  const uint64_t t0 = host_ticks();
  static x68k_line_state state;
  std::memset(&state, 0, sizeof state);
  crtc.fill(state, line);
  video.fill(state);

  sprite_bg.fill(state, crtc, line);

  Bus* b = bus();
  uint16_t* row = nullptr;
  if (line < kFrameHeight && !gpu_compose) {
    row = frame + line * kFrameWidth;
    if (line_changed(state, line)) {
      x68k_compose::line(state, *b->video(), row, video.palette_version());
      lines_changed[line] = 1;
    }
  }
  // Bumped for every line, so a stamp newer than a line's cached version means a write after that
  // line was drawn.
  ++b->video_version;
  if (line_hook) line_hook(&state, row);
  add_compose_ticks(host_ticks() - t0);
}

// Same registers and palette are not enough: the row is also redrawn when a text or graphic row it
// shows, or the sprites, were written since its last compose.
bool Machine::line_changed(const x68k_line_state& state, int line) {
  LineCacheEntry& e = line_cache[line];
  bool changed = !e.valid || e.palette_version != video.palette_version() ||
                 std::memcmp(&e.state, &state, sizeof state) != 0;
  if (!changed) {
    // Same registers: only a write to a row this line shows can change it.
    const Bus* b = bus();
    const uint64_t v = e.version;
    const uint16_t r20 = uint16_t(state.crtc[40] << 8 | state.crtc[41]);
    const unsigned i = unsigned(line) + ((r20 & 0x1C) == 0x1C ? unsigned(line) : 0);
    // Text rows wrap at 1024 and graphic rows at 512.
    changed = b->text_row_stamp[(i + state.text_y) & 1023] > v || b->sprite_stamp > v;
    for (int k = 0; k < 4 && !changed; ++k) changed = b->graphic_row_stamp[(i + state.gr_y[k]) & 511] > v;
  }
  if (!changed) return false;
  e.valid = 1;
  e.state = state;
  e.palette_version = video.palette_version();
  // The current video_version is stored, so later writes stamp newer.
  e.version = bus()->video_version;
  return true;
}

}  // namespace x68k

// C entry for the CPU's interrupt acknowledge.
extern "C" int x68k_int_ack(int level) { return x68k::machine()->int_ack(level); }
