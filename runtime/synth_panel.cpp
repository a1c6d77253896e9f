/*
 * Prefills a text frame as a blank amber panel and asks the module for its picture at the current
 * millisecond time. It then draws that picture with the text-panel or dot-panel renderer, chosen
 * by the picture's tag, and returns which renderer was used.
 */
#include "runtime/synth_panel.h"

#include <cstring>

#include "runtime/host_clock.h"
#include "runtime/mu2000_lcd.h"
#include "runtime/synth_lcd.h"

namespace mac {

int draw_panel(synth::SoundModule& module, uint16_t* pixels, int width, int height) {
  synth::PanelPicture picture;
  synth_lcd::Frame& frame = picture.text;
  frame.lit = 0;
  std::memset(frame.text, ' ', sizeof frame.text);
  std::memset(frame.user_chars, 0, sizeof frame.user_chars);
  std::memset(frame.levels, 0, sizeof frame.levels);
  frame.meter_bitmap = 0;
  // A module without a display yet leaves a blank amber panel.
  frame.background = 0xFF6F0F;
  frame.unlit_dot = 0xC85000;

  // Nanoseconds are truncated to whole milliseconds for the module.
  unsigned long ms = static_cast<unsigned long>(now_ns() / 1000000);
  if (!module.panel(picture, ms)) return 0;
  switch (picture.tag) {
    case synth::PanelPicture::Tag::kText:
      // The buffer is drawn with its own width as the stride, so these match draw_rows' own
      // limits; checking them here lets the function report 0 rather than 1.
      if (width < 1 || height < 1 || int64_t{width} * height > synth_lcd::kMaxPixels) return 0;
      synth_lcd::draw_rows(pixels, width, width, height, frame, 0, height);
      return 1;
    case synth::PanelPicture::Tag::kDots:
      return mu2000_lcd::draw_visible(pixels, width, height, picture.dots) ? 2 : 0;
    default:
      return 0;
  }
}

}  // namespace mac
