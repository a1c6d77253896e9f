// The line compositor: one picture line of the X68000's video controller as
// RGB565 pixels. It layers the text screen, the 128 sprites with the two BG
// planes, and the graphic screen in its 16-, 256- and 65536-colour modes,
// following the priority register R1 and the enable and special-mode register
// R2, including special priority and half-tone.
//
// One Line object is rebuilt in static storage for every line that needs
// drawing, so nothing here allocates; it is not re-entrant and runs only on
// the emulator thread.
#pragma once

#include <cstdint>
#include <new>

#include "machine/core_api.h"

namespace x68k_compose {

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

  // palette_version: a number the caller changes with every write to the
  // palette memory, or 0 when it keeps none. The same number and memory as
  // the line before spare comparing the whole palette with the one last
  // converted.
  Line(const x68k_line_state& state, const x68k_video_memory& memory, uint64_t palette_version = 0);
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
  // Draws the text's colours into `colours` instead of the layer when
  // given: the row itself, when the opaque text is all the row shows.
  void text(bool opaque, uint16_t* colours = nullptr);
  void sprite_bg(bool opaque, bool bg_zero);
  void sprites(int priority_class);
  void bg(int plane, bool bg_zero);
  // The AVX2 form of bg, drawing colours.
  void bg_colours(int plane, bool bg_zero, int size, int column, int at, int cells, int cell_row, int r);
  void g4(int page, bool first);
  void g4tr(int page, bool first);
  void g8(int page, bool all);
  void g8sp(int page);
  void g16();
  void g16sp();

  // Reads of the graphic pages at their scroll positions, `span_` codes.
  void page_codes(int page, uint8_t* codes) const;
  void page_codes_256(int page, uint8_t* codes);
  void page_codes_256_one_scroll(int page, uint8_t* codes) const;
  void page_codes_1024(uint8_t* codes) const;

  const x68k_line_state* state_;
  const x68k_video_memory* memory_;
  int width_;
  // The width rounded up to 16: every pass runs over whole groups of 16
  // dots, and only `width_` pixels leave.
  int span_;
  int contrast_;
  uint16_t r0_, r1_, r2_, r20_;
  uint16_t bg_control_, resolution_;
  int interlace_line_;  // the extra row offset of interlaced 1024-line modes

  // Converted palettes, kept in a cache shared by consecutive lines, which
  // mostly have the same palette.
  const uint16_t* text_palette_;
  const uint16_t* graphic_palette_;
  // The text/sprite/BG layer is kept as text palette indices with flags
  // (bit 0 a text dot, bit 1 a sprite or BG dot) and the sprite depth
  // (number x 8 of the sprite that drew each entry), index = x + 16; it is
  // turned into colours once, through ts_palette_: the text palette, or the
  // same with entry 0 cleared when the layer's backdrop is empty.
  const uint16_t* text_palette_clear0_;
  const uint16_t* ts_palette_;
  uint8_t ts_index_[kTsEntries];
  uint8_t ts_flags_[kTsEntries];
  uint16_t depth_[kTsEntries];
  // An 8 x 8 BG plane's row before it is painted into the layer, indexed
  // like the layer.
  uint8_t bg_values_[kTsEntries];
  uint16_t ts_colour_[kGraphicEntries];
  // The AVX2 form keeps the layer as colours instead, indexed like the
  // indices; its passes look the colours up through text_slices_, the text
  // palette's 16 colour blocks (16 low colour bytes, then 16 high bytes).
  uint16_t ts_colours_[kTsEntries];
  const uint8_t* text_slices_;
  // The graphic layers: GA ordinary, GB the special page's special pixels,
  // GC its ordinary pixels; G mask marks 256-colour special-page dots whose
  // colour is 0.
  uint16_t* ga_;  // ga_buffer_, or the row itself when the graphics lie at the back
  uint16_t ga_buffer_[kGraphicEntries];
  uint16_t gb_[kGraphicEntries];
  uint16_t gc_[kGraphicEntries];
  uint8_t g_mask_[kGraphicEntries];
  // Scratch codes of graphic pages or the text screen.
  uint8_t codes_[kGraphicEntries + 32];
  uint8_t codes2_[kGraphicEntries];
  uint8_t acc_[kGraphicEntries];
  uint16_t out_[kGraphicEntries];

  SpriteRow sprite_rows_[3][128];
  int sprite_count_[3];
};

// The forms of the vector passes. Every form gives the same pixels as the
// portable one, the plain loops every host runs; the best form the host has
// is used from the start. Tests and benchmarks switch forms to check and time
// each (only while no line is being drawn).
enum class Form { portable, neon, avx2, avx512 };
bool form_available(Form form);
Form best_form();
// Switches to `form`; false, changing nothing, when the host lacks it.
bool use_form(Form form);
Form current_form();

// The static block every line is built in, and the line drawn last.
void* storage();
const Line* last_line();
void set_last_line(const Line* line);

inline void line(const x68k_line_state& state, const x68k_video_memory& memory, unsigned short* row,
                 uint64_t palette_version = 0) {
  Line* l = new (storage()) Line(state, memory, palette_version);
  l->compose(row);
  set_last_line(l);
}

}  // namespace x68k_compose
