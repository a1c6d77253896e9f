// The CRTC at 0xE80000: its 24 registers become a picosecond line and frame
// schedule with the raster interrupt, VDISP and HSYNC, the text raster copy
// and the graphic fast clear. Also the two video-memory windows whose address
// layout follows the CRTC's mode registers.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"
#include "machine/scheduler.h"

namespace x68k {

class Crtc final : public IoDevice {
 public:
  // What the CRTC drives, in this order.
  struct Signals {
    void (*vdisp)(bool);
    void (*raster)(bool);
    void (*hsync)(bool);
    void (*display_line)(int line);
    void (*frame_end)();
  };

  // The scheduler events, by parameter.
  enum Event : int { kLineStart = 0, kDisplayStart = 1, kDisplayEnd = 2, kClearDone = 3, kSyncEnd = 4 };

  // Word index of the operation register (0xE80480).
  static constexpr unsigned kOperation = 576;
  // How long the graphic fast clear keeps operation bit 1 set.
  static constexpr uint64_t kClearPs = 5000000000;

  // Graphic VRAM window, 0xC00000-0xDFFFFF.
  class Gvram final : public IoDevice {
   public:
    void attach(Crtc* crtc) { crtc_ = crtc; }
    uint16_t read(unsigned index, uint16_t lanes) override;
    void write(unsigned index, uint16_t value, uint16_t lanes) override;

   private:
    Crtc* crtc_ = nullptr;
  };

  // Text VRAM window, 0xE00000-0xE7FFFF.
  class Tvram final : public IoDevice {
   public:
    void attach(Crtc* crtc) { crtc_ = crtc; }
    uint16_t read(unsigned index, uint16_t lanes) override;
    void write(unsigned index, uint16_t value, uint16_t lanes) override;

   private:
    Crtc* crtc_ = nullptr;
  };

  // Registers five scheduler slots (line start, horizontal display start,
  // horizontal display end, graphic clear done, horizontal sync end), then
  // resets.
  void attach(Scheduler& scheduler, const Signals& signals);
  // Power-on registers; arms the first line start at the current time.
  void reset();
  static void on_timer(void* context, int param);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

  // Writes the CRTC's fields of a line state.
  void fill(x68k_line_state& state, int line) const;
  // Set through the system port.
  void set_hrl(bool on) { hrl_ = on; }

  // The frame's timing, recomputed from the registers at every frame start.
  void compute_frame();

  uint16_t reg(int n) const { return r_[n]; }
  uint16_t operation() const { return op_; }
  int raster() const { return raster_; }
  bool raster_active() const { return raster_flag_; }
  uint64_t line_ps() const { return line_ps_; }
  uint64_t frame_ps() const { return frame_ps_; }
  uint64_t display_start_ps() const { return hdisp_start_ps_; }
  uint64_t display_end_ps() const { return hdisp_end_ps_; }
  uint64_t sync_end_ps() const { return hsync_end_ps_; }
  int total_lines() const { return total_lines_; }
  int first_display_raster() const { return vdisp_start_; }
  int end_display_raster() const { return vdisp_end_; }
  int line_mode() const { return line_mode_; }

  // The displayed picture, for the frame-end record.
  int width() const { return width_; }
  int height() const { return height_; }
  int aspect() const { return aspect_; }

 private:
  void line_start();
  void display_end();
  void raster_copy();
  void fast_clear();

  Scheduler* scheduler_ = nullptr;
  Signals signals_ = {};
  int slot_[5] = {-1, -1, -1, -1, -1};
  bool hrl_ = false;

  uint16_t r_[24] = {};
  uint16_t op_ = 0;

  uint64_t line_ps_ = 0;
  uint64_t frame_ps_ = 0;
  uint64_t hdisp_start_ps_ = 0;
  uint64_t hdisp_end_ps_ = 0;
  uint64_t hsync_end_ps_ = 0;
  int total_lines_ = 1;
  int vdisp_start_ = 0;
  int vdisp_end_ = 0;
  int line_mode_ = 2;
  int width_ = 768;
  int height_ = 512;
  int aspect_ = 1333;

  int raster_ = 0;
  bool raster_flag_ = false;
  uint64_t raster_start_ps_ = 0;
};

}  // namespace x68k
