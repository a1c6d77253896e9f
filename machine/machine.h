// The whole emulated Sharp X68000: one picosecond scheduler shared by every
// device, the 68000 run in slices between device events, interrupt routing,
// the frame loop, audio emission and the storage service. Exactly one exists.
#pragma once

#include <cstdint>

#include "machine/adpcm.h"
#include "machine/bus.h"
#include "machine/core_api.h"
#include "machine/crtc.h"
#include "machine/disk_image.h"
#include "machine/dmac.h"
#include "machine/fdc.h"
#include "machine/ioc.h"
#include "machine/keyboard.h"
#include "machine/media_manager.h"
#include "machine/mfp.h"
#include "machine/midi_board.h"
#include "machine/opm.h"
#include "machine/ppi.h"
#include "machine/rtc.h"
#include "machine/sasi.h"
#include "machine/scc.h"
#include "machine/scheduler.h"
#include "machine/scsi_target.h"
#include "machine/spc.h"
#include "machine/sprite_bg.h"
#include "machine/sram.h"
#include "machine/storage.h"
#include "machine/sysport.h"
#include "machine/video.h"

namespace x68k {

class Machine {
 public:
  static constexpr int kFrameWidth = 800;
  static constexpr int kFrameHeight = 600;
  static constexpr int kAudioBufferFrames = 4096;
  static constexpr int kAudioChunkFrames = 128;
  // The longest CPU slice between two looks at the event table.
  static constexpr uint64_t kSlicePs = 2666666667;
  static constexpr uint64_t kSramSaveDelayUs = 2000000;

  // DMAC channel 1's peer: the SASI controller or the SCSI board's SPC,
  // chosen by the channel's device address, else plain memory.
  class Channel1 final : public DmaDevice {
   public:
    int dma_read() override;
    bool dma_write(uint8_t byte) override;
  };

  // Host virtual-counter ticks of the last completed frame. Nothing reads it.
  struct Profile {
    uint64_t cpu;
    uint64_t compose;
    uint64_t devices;
    uint64_t audio;
    uint64_t unused4;
    uint64_t frame;
    uint64_t unused6[5];
  };

  // What a line was last drawn from: its whole register record (compared
  // byte for byte, so no two records can be taken for one) and the palette
  // version.
  struct LineCacheEntry {
    uint8_t valid;
    x68k_line_state state;
    uint64_t palette_version;
    uint64_t version;
  };

  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Loads the system ROMs, attaches and maps every device and resets. False
  // when a system ROM cannot be loaded; *missing then names it.
  bool init(const x68k_host* host, const char* folder, const char** missing);
  bool initialised() const { return initialised_; }
  // The user's reset: MIDI notes off, ejected disks back, hardware reset.
  void reset();
  void reset_devices();
  // Runs until the CRTC's next frame end.
  void run_frame(x68k_frame* frame);
  // Accounts executed CPU cycles and runs every event that falls due.
  void advance_cpu(int cycles);
  // CPU instructions at a standing clock, nothing dispatched.
  int run_cpu_only(int cycles);
  // Audio up to now_ps; only a final call sends a chunk shorter than 128.
  void emit_audio(uint64_t now_ps, bool final);
  // Whether emit_audio(now_ps, false) would mix anything; for the profile
  // record only.
  bool audio_due(uint64_t now_ps) const;
  // ceil(t x 62500 / 10^12) of the current time, cut to 32 bits.
  static unsigned opm_sample_now();
  void service_storage();
  void flush();

  void set_irq(int level, bool on);
  int int_ack(int level);
  void set_vector_source(int level, int (*source)(void*), void* context);
  int set_scsi(int id, const char* path);
  // A DMA burst takes this much time from the running CPU slice.
  void steal_cycles(unsigned long ps);

  // The picture side, driven by the CRTC.
  void on_display_line(int line);
  bool line_changed(const x68k_line_state& state, int line);
  void on_frame_end();

  // Picoseconds the CPU has run in the current slice.
  uint64_t slice_elapsed_ps() const;
  // The scheduler's time plus the CPU's time in the running slice.
  uint64_t current_ps() const { return scheduler.current_ps(); }
  uint64_t frame_end_ps() const { return frame_end_ps_; }
  uint64_t total_cycles() const { return total_cycles_; }
  uint64_t audio_frames_emitted() const { return audio_emitted_; }
  uint32_t irq_mask() const { return irq_mask_; }
  const Profile& last_profile() const { return last_profile_; }
  void add_compose_ticks(uint64_t ticks) { profile_sums_.compose += ticks; }

  const x68k_host* host = nullptr;
  Scheduler scheduler;

  int cpu_mhz = 10;
  int ram_mb = 2;
  bool ram_forced = false;
  // Written into SRAM bytes 8-11 by the storage service once SRAM is
  // formatted; 0 = none.
  uint32_t pending_sram_ram_bytes = 0;

  // The picture: 800 x 600 RGB565, which rows were redrawn this frame, and
  // the per-line cache that decides whether a row needs composing again.
  uint16_t frame[kFrameWidth * kFrameHeight] = {};
  uint8_t lines_changed[kFrameHeight] = {};
  LineCacheEntry line_cache[kFrameHeight] = {};
  x68k_line_hook line_hook = nullptr;
  bool gpu_compose = false;

  Storage storage;
  Mfp mfp;
  Keyboard keyboard;
  Crtc crtc;
  Crtc::Gvram gvram;
  Crtc::Tvram tvram;
  Video video;
  SpriteBg sprite_bg;
  Dmac dmac;
  Adpcm adpcm;
  Ppi ppi;
  Scc scc;
  Mouse mouse;
  Sysport sysport;
  Ioc ioc;
  Rtc rtc;
  Sram sram;
  Fdc fdc;
  DiskImage disk_images[2];
  MediaManager media;
  Opm opm;
  Sasi sasi;
  ScsiTarget scsi_targets[7];
  Spc spc;
  ScsiBoard scsi_board;
  MidiBoard midi;
  Channel1 channel1;
  FixedIo fixed_e86000;
  FixedIo fixed_e8c000;
  FixedIo fixed_ea0000;

 private:
  struct VectorSource {
    int (*source)(void*);
    void* context;
  };

  bool load_rom(const char* folder, const char* name, uint16_t* area, uint32_t bytes);
  void attach_devices();
  void map_devices();
  void line(int level, bool on);
  template <int Level>
  static void irq_line(bool on);

  bool initialised_ = false;
  uint64_t total_cycles_ = 0;
  // In units of a cycle x 10^6, always below the clock in MHz.
  uint64_t cycle_remainder_ = 0;
  bool cpu_executing_ = false;

  bool frame_done_ = false;
  uint64_t frame_end_ps_ = 0;
  int frame_width_ = 768;
  int frame_height_ = 512;
  int frame_aspect_ = 1333;

  uint64_t audio_emitted_ = 0;
  int16_t audio_buffer_[kAudioBufferFrames * 2] = {};
  int audio_fill_ = 0;

  uint32_t irq_mask_ = 0;
  VectorSource vectors_[8] = {};
  bool scsi_board_present_ = false;
  // A failed "sram.dat" write is reported once until a write succeeds.
  bool sram_write_failed_ = false;

  Profile profile_sums_ = {};
  Profile last_profile_ = {};
};

// The one machine, built on first use.
Machine* machine();

}  // namespace x68k
