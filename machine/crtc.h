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

  // The displayed picture, for the frame-end record.
  int width() const { return width_; }
  int height() const { return height_; }
  int aspect() const { return aspect_; }

 private:
  Scheduler* scheduler_ = nullptr;
  Signals signals_ = {};
  int slot_[5] = {-1, -1, -1, -1, -1};
  bool hrl_ = false;
  int width_ = 768;
  int height_ = 512;
  int aspect_ = 1333;
};

}  // namespace x68k
