#include "tests/support/compose_reference.h"

#include <algorithm>
#include <cstdint>

#include "platform/byte_order.h"

namespace compose_reference {

namespace {

// ---------------------------------------------------------------- colours

// An RGB565 colour taken apart: five bits each of red, green and blue, and
// the X68000's intensity bit, which sits as the lowest green bit.
struct Rgb {
  unsigned r, g, b, i;
};

Rgb split_565(uint16_t c) {
  return {unsigned(c >> 11) & 31, unsigned(c >> 6) & 31, unsigned(c) & 31, unsigned(c >> 5) & 1};
}
uint16_t join_565(Rgb c) { return uint16_t(c.r << 11 | c.g << 6 | c.i << 5 | c.b); }

// A palette word of the X68000 (green, red, blue, intensity from the top)
// as RGB565. With a contrast set every channel is scaled by contrast / 15,
// rounding down; a colour that is not black before scaling stays at least
// the faintest blue, so contrast alone never makes a dot transparent.
uint16_t from_palette_word(uint16_t word, int contrast) {
  Rgb c{unsigned(word >> 6) & 31, unsigned(word >> 11) & 31, unsigned(word >> 1) & 31, unsigned(word) & 1};
  if (contrast >= 0) {
    c.r = c.r * unsigned(contrast) / 15;
    c.g = c.g * unsigned(contrast) / 15;
    c.b = c.b * unsigned(contrast) / 15;
    if (c.r == 0 && c.g == 0 && c.b == 0 && word >= 2) c.b = 1;
  }
  return join_565(c);
}

// Half-tone of two colours: the halves of each channel added, the
// intensity bit from the second.
uint16_t half_tone(uint16_t a, uint16_t b) {
  const Rgb x = split_565(a), y = split_565(b);
  return join_565({x.r / 2 + y.r / 2, x.g / 2 + y.g / 2, x.b / 2 + y.b / 2, y.i});
}

// A colour at half brightness, without its intensity bit.
uint16_t half_bright(uint16_t a) {
  const Rgb x = split_565(a);
  return join_565({x.r / 2, x.g / 2, x.b / 2, 0});
}

// ---------------------------------------------------------------- the line

class Line {
 public:
  Line(const x68k_line_state& state, const x68k_video_memory& memory);
  int width() const { return width_; }
  uint16_t pixel(int x) const;

 private:
  // What the text, sprite and BG layer holds at one dot.
  struct TextSprite {
    uint16_t colour = 0;
    bool text = false;    // a text dot is here
    bool sprite = false;  // a sprite or BG dot is here
    int depth = 0xFFFF;   // 8 x the number of the sprite drawn here, 0xFFFF for none
  };
  // The graphic screen at one dot: the ordinary layer, and the special
  // page's special and ordinary pixels.
  struct Graphic {
    uint16_t ordinary = 0;
    uint16_t special = 0;
    uint16_t special_page_ordinary = 0;
  };

  uint16_t graphic_colour(unsigned n) const { return from_palette_word(palette_word(n), contrast_); }
  uint16_t text_colour(unsigned n) const { return from_palette_word(palette_word(256 + n), contrast_); }
  uint16_t palette_word(unsigned n) const { return byte_order::load_be16(palette_ + 2 * n); }

  unsigned text_code(int x) const;
  TextSprite text_sprite(int x) const;
  void sprites_and_bg(int x, bool opaque, bool bg_zero, TextSprite& dot) const;
  void sprites(int x, int priority_class, TextSprite& dot) const;
  void bg(int x, int plane, bool bg_zero, TextSprite& dot) const;
  unsigned pattern16_dot(unsigned pattern, unsigned k, unsigned row) const;

  unsigned page_code(int page, int x) const;
  unsigned page_code_256(int page, int x) const;
  unsigned page_byte_at_low_page_scroll(int page, int x) const;
  unsigned code_1024(int x) const;
  uint16_t storage_word(int page, int x) const;
  Graphic graphic(int x) const;
  void graphic_16(int x, Graphic& g) const;
  void graphic_256(int x, Graphic& g) const;
  void graphic_65536(int x, Graphic& g) const;

  const x68k_line_state& s_;
  const x68k_video_memory& memory_;
  const uint8_t* palette_;
  const uint8_t* pcg_;
  int width_;
  int contrast_;
  int interlace_;  // interlaced 1024-line modes read every line twice as far down

  // R0.
  int colour_mode_;
  bool mode_1024_;
  // R1: the page at each graphic position (0 at the front) and the layer
  // priorities (smaller is further to the front).
  int page_at_[4];
  int gr_, tx_, sp_;
  // R2.
  bool gs_[5];
  bool text_on_, sprites_on_, gt_, gg_, bp_, hp_, exon_, ah_;
  // Sprite/BG control.
  bool bg0_on_, bg1_on_;
  bool shown_;  // sprites and BG reach the picture
  // The derived modes.
  bool split_wanted_;      // the special page is split into special and ordinary pixels
  bool half_tone_;         // graphic-text half-tone
  bool page_half_tone_;    // graphic-graphic half-tone
  bool special_priority_;  // special pixels over everything
  bool special_dim_;       // special pixels at half brightness where nothing else is

  // Which graphic layers the mode fills; the same for every dot.
  bool ordinary_valid_ = false;
  bool split_ = false;
};

Line::Line(const x68k_line_state& state, const x68k_video_memory& memory)
    : s_(state),
      memory_(memory),
      palette_(reinterpret_cast<const uint8_t*>(memory.palette)),
      pcg_(reinterpret_cast<const uint8_t*>(memory.pcg)),
      width_(std::min<int>(state.width, 800)) {
  // The contrast byte is 0xFF until the system port first sets it; the port
  // has four bits.
  contrast_ = std::min<int>(int8_t(state.contrast), 15);
  const uint16_t r0 = byte_order::load_be16(state.vc);
  const uint16_t r1 = byte_order::load_be16(state.vc + 2);
  const uint16_t r2 = byte_order::load_be16(state.vc + 4);
  const uint16_t r20 = byte_order::load_be16(state.crtc + 2 * 20);
  const uint16_t bg_control = byte_order::load_be16(state.sp_regs + 2 * 4);
  const uint16_t resolution = byte_order::load_be16(state.sp_regs + 2 * 8);
  interlace_ = (r20 & 0x1C) == 0x1C ? state.line : 0;

  colour_mode_ = r0 & 3;
  mode_1024_ = (r0 & 7) == 4;
  for (int n = 0; n < 4; ++n) page_at_[n] = (r1 >> (2 * n)) & 3;
  gr_ = (r1 >> 8) & 3;
  tx_ = (r1 >> 10) & 3;
  sp_ = (r1 >> 12) & 3;
  const auto bit = [r2](int n) { return ((r2 >> n) & 1) != 0; };
  for (int n = 0; n < 5; ++n) gs_[n] = bit(n);
  text_on_ = bit(5);
  sprites_on_ = bit(6);
  gt_ = bit(8);
  gg_ = bit(9);
  bp_ = bit(10);
  hp_ = bit(11);
  exon_ = bit(12);
  ah_ = bit(14);
  bg0_on_ = bg_control & 1;
  bg1_on_ = (bg_control >> 3) & 1;
  shown_ = sprites_on_ && ((bg_control >> 9) & 1) && !((resolution >> 1) & 1);

  split_wanted_ = exon_ && bp_;
  half_tone_ = exon_ && hp_ && bp_ && gt_ && !ah_;
  page_half_tone_ = exon_ && hp_ && bp_ && gg_;
  special_priority_ = exon_ && bp_ && !hp_ && !ah_;
  special_dim_ = exon_ && hp_ && bp_ && !gt_ && !ah_;

  // Which layers the graphic screen fills depends on the mode alone.
  if (colour_mode_ == 0 && !mode_1024_) {
    split_ = gs_[0] && exon_;
    ordinary_valid_ = gs_[3] || gs_[2] || gs_[1] || (gs_[0] && !split_wanted_);
  } else if (colour_mode_ == 0) {
    split_ = gs_[4] && split_wanted_;
    ordinary_valid_ = gs_[4] && !split_wanted_;
  } else if (colour_mode_ != 3) {
    split_ = gs_[0] && exon_;
    ordinary_valid_ = gs_[2] || (gs_[0] && !split_wanted_);
  } else {
    const bool any_page = gs_[0] || gs_[1] || gs_[2] || gs_[3];
    split_ = any_page && split_wanted_;
    ordinary_valid_ = any_page && !split_wanted_;
  }
}

// ---------------------------------------------------------------- text

// The text screen is 1024 dots wide and does not wrap: past its right edge
// the code is 0.
unsigned Line::text_code(int x) const {
  const int tx = s_.text_x + x;
  if (tx >= 1024) return 0;
  const int row = (s_.line + interlace_ + s_.text_y) % 1024;
  unsigned code = 0;
  for (int plane = 0; plane < 4; ++plane) {
    const uint16_t word = memory_.tvram[plane * 65536 + row * 64 + tx / 16];
    const unsigned dot = (word >> (15 - tx % 16)) & 1;
    code |= dot << plane;
  }
  return code;
}

// ---------------------------------------------------------------- sprites and BG

// Dot (k, row) of a 16 x 16 pattern: four 8 x 8 blocks of 32 bytes (top
// left, bottom left, top right, bottom right), four bytes a row, the left
// dot of each byte in its high nibble.
unsigned Line::pattern16_dot(unsigned pattern, unsigned k, unsigned row) const {
  const unsigned block = (k >= 8 ? 2 : 0) + (row >= 8 ? 1 : 0);
  const uint8_t byte = pcg_[pattern * 128 + block * 32 + (row % 8) * 4 + (k % 8) / 2];
  return k % 2 == 0 ? byte >> 4 : byte & 15;
}

void Line::sprites(int x, int priority_class, TextSprite& dot) const {
  const int at = x + 16;  // sprite X counts from 16 dots left of the screen
  for (int n = 127; n >= 0; --n) {
    const uint16_t* attributes = memory_.sprite + 4 * n;
    if ((attributes[3] & 3) != priority_class) continue;
    const int left = (attributes[0] + s_.sp_dx) & 0x3FF;
    if (left >= width_ + 16) continue;
    const int r = s_.sp_line - s_.sp_dy - (attributes[1] & 0x3FF) + 16;
    if (r < 0 || r > 15) continue;
    const int k = at - left;
    if (k < 0 || k > 15) continue;
    const bool vertical_flip = attributes[2] & 0x8000, horizontal_flip = attributes[2] & 0x4000;
    const unsigned colour_block = (attributes[2] >> 8) & 15, pattern = attributes[2] & 0xFF;
    const unsigned d =
        pattern16_dot(pattern, unsigned(horizontal_flip ? 15 - k : k), unsigned(vertical_flip ? 15 - r : r));
    // Whatever the classes, a lower-numbered sprite that has drawn here stays.
    if (d != 0 && dot.depth >= n * 8) {
      dot.colour = text_colour(colour_block * 16 + d);
      dot.sprite = true;
      dot.depth = n * 8;
    }
  }
}

void Line::bg(int x, int plane, bool bg_zero, TextSprite& dot) const {
  const int size = s_.bg_cell16 ? 16 : 8;
  const int h_offset = (size == 8 || bg_zero) ? s_.sp_dx : 0;
  const unsigned g = uint16_t(s_.sp_line + s_.bg_y[plane] - s_.sp_dy);
  const unsigned cell_row = (g / size) % 64, r = g % size;
  const unsigned hx = uint16_t(s_.bg_x[plane] - h_offset);
  // Cells are drawn from the one under screen dot 0, (width / size) + 1 of
  // them: with a scroll inside a cell the last dots of the row may get none.
  const unsigned offset = unsigned(x) + hx % size;
  const unsigned cell = offset / size;
  if (cell >= unsigned(width_ / size + 1)) return;
  const unsigned column = (hx / size + cell) % 64;
  const unsigned k = offset % size;

  const unsigned address = (s_.bg_base[plane] + cell_row * 128 + column * 2) % 32768;
  const uint8_t flags = pcg_[address], pattern = pcg_[(address + 1) % 32768];
  const bool vertical_flip = flags & 0x80, horizontal_flip = flags & 0x40;
  const unsigned colour_block = flags & 15;
  const unsigned kk = horizontal_flip ? size - 1 - k : k, rr = vertical_flip ? size - 1 - r : r;
  unsigned d;
  if (size == 8) {
    const uint8_t byte = pcg_[(pattern * 32 + rr * 4 + kk / 2) % 8192];
    d = kk % 2 == 0 ? byte >> 4 : byte & 15;
  } else {
    d = pattern16_dot(pattern, kk, rr);
  }
  // With bg_zero a cell of a colour block other than 0 also paints its
  // colour 0, but not over a sprite. BG leaves the sprite depth alone.
  const bool paint = bg_zero ? (d != 0 || (colour_block != 0 && !dot.sprite)) : d != 0;
  if (!paint) return;
  dot.colour = text_colour((colour_block * 16 + d) % 256);
  dot.sprite = true;
}

void Line::sprites_and_bg(int x, bool opaque, bool bg_zero, TextSprite& dot) const {
  dot.depth = 0xFFFF;
  if (opaque) dot.colour = text_colour(0);
  // Later draws cover earlier ones: class 1 lies behind both BG planes,
  // class 2 between them, class 3 in front. BG1 exists only with 8 x 8
  // cells.
  sprites(x, 1, dot);
  if (bg1_on_ && !s_.bg_cell16) bg(x, 1, bg_zero, dot);
  sprites(x, 2, dot);
  if (bg0_on_) bg(x, 0, bg_zero, dot);
  sprites(x, 3, dot);
}

// The text, sprite and BG layer at dot x, and whether sprites count as
// present on the line.
Line::TextSprite Line::text_sprite(int x) const {
  TextSprite dot;
  const unsigned code = text_code(x);
  if (sp_ < tx_) {
    // Sprites in front of the text: the text lies underneath, opaque.
    if (text_on_) {
      dot.colour = text_colour(code);
      dot.text = code != 0;
    }
    if (shown_) sprites_and_bg(x, !text_on_, false, dot);
  } else {
    // Text in front: sprites and BG underneath, colour 0 of the BG cells
    // painted.
    if (shown_) sprites_and_bg(x, true, true, dot);
    else dot.colour = text_on_ ? text_colour(0) : 0;
    if (text_on_ && code != 0) {
      dot.colour = text_colour(code);
      dot.text = true;
    }
  }
  return dot;
}

// ---------------------------------------------------------------- graphic screen

// The storage word of a 512 x 512 page's dot x on this line: the page wraps
// inside its own row.
uint16_t Line::storage_word(int page, int x) const {
  const unsigned row = (s_.line + interlace_ + s_.gr_y[page]) % 512;
  const unsigned column = (s_.gr_x[page] % 512 + unsigned(x)) % 512;
  return memory_.gvram[row * 512 + column];
}

// The code of 16-colour page `page`: nibble `page` of the storage word.
unsigned Line::page_code(int page, int x) const { return (storage_word(page, x) >> (4 * page)) & 15; }

// A 256-colour page q: the low nibble from 16-colour page 2q, the high one
// from page 2q + 1, each at its own scroll.
unsigned Line::page_code_256(int page, int x) const {
  return page_code(2 * page, x) | page_code(2 * page + 1, x) << 4;
}

// Both nibbles at the scroll of the lower page: byte q of its storage word.
unsigned Line::page_byte_at_low_page_scroll(int page, int x) const {
  return (storage_word(2 * page, x) >> (8 * page)) & 0xFF;
}

// One 1024 x 1024 page: each quarter is one nibble of the 512 x 512 storage.
unsigned Line::code_1024(int x) const {
  const unsigned gx = (s_.gr_x[0] + unsigned(x)) % 1024;
  const unsigned gy = (s_.line + interlace_ + s_.gr_y[0]) % 1024;
  const unsigned nibble = gx / 512 + 2 * (gy / 512);
  return (memory_.gvram[(gy % 512) * 512 + gx % 512] >> (4 * nibble)) & 15;
}

void Line::graphic_16(int x, Graphic& g) const {
  if (gs_[0] && exon_) {
    // The front page is the special page: code bit 0 marks its special
    // pixels, which take the colour of the code without that bit.
    const unsigned c = page_code(page_at_[0], x);
    const uint16_t colour = graphic_colour(c & 0xE);
    g.special = (c & 1) ? colour : 0;
    g.special_page_ordinary = (c & 1) ? 0 : colour;
  }
  // Back to front: the first page drawn is opaque, later ones only where
  // their code is not 0.
  bool first = true;
  for (int position = 3; position >= 1; --position) {
    if (!gs_[position]) continue;
    const unsigned c = page_code(page_at_[position], x);
    const uint16_t colour = graphic_colour(c);
    if (position == 1 && page_half_tone_ && split_ && g.special != 0) {
      // Position 1 half-toned over the special pixels; an empty dot there
      // leaves nothing.
      if (c == 0) g.ordinary = 0;
      else if (colour != 0) g.ordinary = half_tone(g.special, colour);
      else if (first) g.ordinary = 0;
    } else if (first || c != 0) {
      g.ordinary = colour;
    }
    first = false;
  }
  if (gs_[0] && !split_wanted_) {
    const unsigned c = page_code(page_at_[0], x);
    if (first || c != 0) g.ordinary = graphic_colour(c);
  }
}

void Line::graphic_256(int x, Graphic& g) const {
  const int front = page_at_[2] < page_at_[0] ? 1 : 0;
  const int back = 1 - front;
  // A special-page dot whose code is not 0 but whose colour is.
  bool empty_colour = false;
  if (gs_[0] && exon_) {
    const unsigned c = page_code_256(front, x);
    if (c & 1) {
      // Special pixels show with the intensity bit on.
      g.special = (c & 0xFE) ? uint16_t(graphic_colour(c & 0xFE) | 0x20) : 0;
    } else {
      g.special_page_ordinary = c ? graphic_colour(c) : 0;
      empty_colour = c != 0 && graphic_colour(c) == 0;
    }
  }
  if (gs_[2]) {
    const bool special_mode = exon_ && hp_ && bp_;
    if (page_half_tone_ && split_) {
      const unsigned b = page_byte_at_low_page_scroll(back, x);
      const uint16_t colour = graphic_colour(b);
      if (g.special != 0) g.ordinary = (b != 0 && colour != 0) ? half_tone(g.special, colour) : 0;
      else g.ordinary = colour;
    } else if (!(special_mode && gt_) || !split_) {
      g.ordinary = graphic_colour(page_code_256(back, x));
    } else {
      // Graphic-text half-tone: the back page shows only where the special
      // page has nothing.
      const unsigned b = page_byte_at_low_page_scroll(back, x);
      g.ordinary = (g.special != 0 || empty_colour) ? 0 : graphic_colour(b);
    }
  }
  if (gs_[0] && !split_wanted_) {
    const unsigned c = page_code_256(front, x);
    if (!gs_[2] || c != 0) g.ordinary = graphic_colour(c);
  }
}

void Line::graphic_65536(int x, Graphic& g) const {
  const uint16_t word = storage_word(0, x);
  const unsigned high = word >> 8, low = word & 0xFF;
  if (split_wanted_) {
    // High byte picks a palette byte for the colour's high half, low byte
    // one for its low half; low bit 0 marks a special pixel and carries no
    // intensity.
    const uint16_t raw = uint16_t(palette_[2 * high] << 8 | palette_[2 * low + 1]);
    const uint16_t colour = from_palette_word(raw & 0xFFFE, contrast_);
    g.special = (low & 1) ? colour : 0;
    g.special_page_ordinary = (low & 1) ? 0 : colour;
  } else if (word == 0) {
    g.ordinary = 0;
  } else {
    const uint16_t raw =
        uint16_t(palette_[4 * (high / 2) + 2 + high % 2] << 8 | palette_[4 * (low / 2) + low % 2]);
    g.ordinary = from_palette_word(raw, contrast_);
  }
}

Line::Graphic Line::graphic(int x) const {
  Graphic g;
  if (colour_mode_ == 0 && !mode_1024_) {
    graphic_16(x, g);
  } else if (colour_mode_ == 0) {
    if (!gs_[4]) return g;
    const unsigned c = code_1024(x);
    if (split_wanted_) {
      const uint16_t colour = graphic_colour(c & 0xE);
      g.special = (c & 1) ? colour : 0;
      g.special_page_ordinary = (c & 1) ? 0 : colour;
    } else {
      g.ordinary = graphic_colour(c);
    }
  } else if (colour_mode_ != 3) {
    graphic_256(x, g);
  } else if (gs_[0] || gs_[1] || gs_[2] || gs_[3]) {
    graphic_65536(x, g);
  }
  return g;
}

// ---------------------------------------------------------------- merge

// The layers are laid down from the back; `empty` says nothing has been
// drawn yet, so the next layer is copied whole, its transparent dots too.
uint16_t Line::pixel(int x) const {
  const TextSprite ts = text_sprite(x);
  const Graphic g = graphic(x);
  const bool sprites_present = sp_ >= tx_ || shown_;
  const uint16_t t = ts.colour, ga = g.ordinary, gb = g.special, gc = g.special_page_ordinary;
  const uint16_t t_half = gb != 0 ? half_tone(gb, t) : t;

  uint16_t out = 0;
  bool empty = true;
  const auto copy = [&](uint16_t v) { out = v; };
  const auto overlay = [&](uint16_t v) {
    if (v != 0) out = v;
  };
  // Only where the text/sprite layer has a dot of the kind asked for.
  const auto overlay_if = [&](bool here, uint16_t v) {
    if (here && t != 0) out = v;
  };
  const auto lay = [&](uint16_t v) { empty ? copy(v) : overlay(v); };
  // Text half-toned with the special pixels; on an empty row, text dots
  // where there are no special pixels and nothing elsewhere.
  const auto half_tone_text = [&] {
    if (empty) copy(gb != 0 ? half_tone(gb, t) : (ts.text ? t : 0));
    else overlay_if(ts.text, t_half);
  };
  const auto half_tone_sprites = [&] {
    if (empty) copy(t_half);
    else overlay_if(ts.sprite, t_half);
  };

  // Graphics at the back.
  if (gr_ >= 2) {
    empty = !ordinary_valid_;
    if (ordinary_valid_) copy(ga);
    if (split_) {
      lay(gc);
      empty = false;
    }
  }
  // Sprites at the back.
  bool sprites_at_back = false;
  if (sp_ >= 2 && sprites_present) {
    if (!half_tone_ || gr_ == 2 || !split_) {
      lay(t);
      sprites_at_back = true;
      empty = false;
    } else if (gr_ < tx_) {
      half_tone_sprites();
      sprites_at_back = true;
      empty = false;
    }
  }
  // Text at the back.
  if (tx_ >= 2 && text_on_) {
    if (gr_ == 2 || !half_tone_ || !split_) {
      if (empty) copy(t);
      else if (sprites_at_back) overlay_if(ts.text, t);
      else overlay(t);
    } else {
      half_tone_text();
    }
    empty = false;
  }
  // Graphics in the middle.
  if (gr_ == 1 && ordinary_valid_) {
    lay(ga);
    empty = false;
  }
  // Sprites in the middle.
  bool special_page_in_middle = true;
  if (sp_ == 1 && sprites_present) {
    if (gr_ == 0 && half_tone_ && split_) {
      if (tx_ != 0) {
        half_tone_sprites();
        empty = false;
      } else {
        special_page_in_middle = false;
      }
    } else {
      if (empty) copy(t);
      else if (tx_ == 2) overlay_if(ts.sprite, t);
      else overlay(t);
      empty = false;
    }
  }
  // The special page's ordinary pixels in the middle.
  if (special_page_in_middle) {
    if (gr_ != 0 && tx_ == 1 && half_tone_ && sprites_present && gr_ < sp_ && split_) {
      half_tone_sprites();
      overlay(gc);
      empty = false;
    } else if (exon_ && gr_ == 1 && split_ && ordinary_valid_) {
      lay(gc);
      empty = false;
    }
  }
  // Text in the middle.
  if (text_on_ && tx_ == 1) {
    if (half_tone_ && gr_ == 0 && split_) {
      half_tone_text();
    } else {
      if (empty) copy(t);
      else if (sp_ != 0) overlay_if(ts.text, t);
      else overlay(t);
    }
    empty = false;
  }
  // Graphics in front.
  if (gr_ == 0 && ordinary_valid_) {
    lay(ga);
    empty = false;
  }
  // Sprites in front.
  if (sprites_present && sp_ == 0) {
    if (empty) copy(t);
    else if (tx_ != 0) overlay_if(ts.sprite, t);
    else overlay(t);
    empty = false;
  }
  // The special page's ordinary pixels in front.
  if (tx_ == 0 && half_tone_ && sprites_present && gr_ < sp_ && split_) {
    half_tone_sprites();
    overlay(gc);
    empty = false;
  } else if (exon_ && gr_ == 0 && split_) {
    lay(gc);
    empty = false;
  }
  // Text in front.
  if (text_on_ && tx_ == 0) {
    if (empty) copy(t);
    else overlay_if(ts.text, t);
    empty = false;
  }
  // Special priority: the special pixels over everything, or dimmed where
  // nothing else shows. Over a row nothing was drawn into they stand on
  // black.
  if (special_priority_ && split_) {
    overlay(gb);
    empty = false;
  } else if (special_dim_ && split_) {
    if (gb != 0 && out == 0) out = half_bright(gb);
    empty = false;
  }
  return empty ? 0 : out;
}

}  // namespace

void compose_line(const x68k_line_state& state, const x68k_video_memory& memory, unsigned short* row) {
  const Line line(state, memory);
  for (int x = 0; x < line.width(); ++x) row[x] = line.pixel(x);
}

}  // namespace compose_reference
