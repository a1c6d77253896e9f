// The line compositor written the plain way: one dot at a time, each layer
// and merge step in the order the layering rules are stated, nothing shared
// between lines. The machine's compositor works in groups of dots and must
// give the same pixels bit for bit; tests compare the two on random scenes.
#pragma once

#include <cstdint>

#include "machine/core_api.h"

namespace compose_reference {

class Line {
 public:
  // The text/sprite buffers start 16 entries left of screen dot 0, so sprites
  // hanging off the left edge and BG cells running past the right edge need
  // no clipping.
  static constexpr int kMargin = 16;
  static constexpr int kTsEntries = 1600;
  static constexpr int kGraphicEntries = 1024;
  // The widest row the frame can take.
  static constexpr int kMaxWidth = 800;
  static constexpr uint16_t kNoSprite = 0xFFFF;

  Line(const x68k_line_state& state, const x68k_video_memory& memory);
  // Writes `width` pixels of the row; the rest of the row is left alone.
  void compose(unsigned short* row);

  int width() const { return width_; }
  const uint16_t* text_palette() const { return text_palette_; }
  const uint16_t* graphic_palette() const { return graphic_palette_; }

 private:
  struct SpriteRow {
    uint16_t number;
    uint16_t left;  // text/sprite buffer index of the sprite's leftmost dot
    uint8_t row;    // pattern row, flips applied
    bool mirror;
    uint16_t attributes;
  };

  void graphics(bool& ga_valid, bool& gb_valid, bool& gc_valid);
  void text(bool opaque);
  void sprite_bg(bool opaque, bool bg_zero);
  void sprites(int priority_class);
  void bg(int plane, bool bg_zero);
  void g4(int page, bool first);
  void g4tr(int page, bool first);
  void g8(int page, bool all);
  void g8sp(int page);
  void g16();
  void g16sp();

  // Reads of the graphic pages at their scroll positions.
  void page_codes(int page, uint8_t* codes);
  void page_codes_256(int page, uint8_t* codes);
  void page_codes_256_one_scroll(int page, uint8_t* codes);
  void page_codes_1024(uint8_t* codes);

  const x68k_line_state* state_;
  const x68k_video_memory* memory_;
  int width_;
  int contrast_;
  uint16_t r0_, r1_, r2_, r20_;
  uint16_t bg_control_, resolution_;
  int interlace_line_;  // the extra row offset of interlaced 1024-line modes

  uint16_t text_palette_[256];
  uint16_t graphic_palette_[256];
  uint16_t ts_colour_[kTsEntries];
  uint8_t ts_flags_[kTsEntries];
  uint16_t depth_[kTsEntries];
  uint16_t ga_[kGraphicEntries];
  uint16_t gb_[kGraphicEntries];
  uint16_t gc_[kGraphicEntries];
  uint8_t g_mask_[kGraphicEntries];
  // Scratch codes of one graphic page or of the text screen.
  uint8_t codes_[kGraphicEntries + 32];
  uint8_t codes2_[kGraphicEntries];

  SpriteRow sprite_rows_[3][128];
  int sprite_count_[3];
};

// Composes `state.width` pixels of the row.
void compose_line(const x68k_line_state& state, const x68k_video_memory& memory, unsigned short* row);

}  // namespace compose_reference
