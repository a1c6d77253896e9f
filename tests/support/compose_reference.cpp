#include "tests/support/compose_reference.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace compose_reference {

namespace {

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Each 5-bit channel of two colours averaged (truncating); the intensity bit
// comes from the second.
inline uint16_t half(uint16_t a, uint16_t b) {
  return uint16_t(((a & 0xF79E) >> 1) + ((b & 0xF79E) >> 1) + (b & 0x20));
}

// floor(x x c / 15) for contrast c 0-15 and a 5-bit channel x.
struct ContrastTable {
  uint8_t scale[16][32];
  constexpr ContrastTable() : scale{} {
    for (int c = 0; c < 16; ++c) {
      for (int x = 0; x < 32; ++x) scale[c][x] = uint8_t(x * c / 15);
    }
  }
};
constexpr ContrastTable kContrast;

// An X68000 colour word (G5 R5 B5 I) as RGB565 with I as the lowest green
// bit. With a contrast set, each channel is scaled, and a colour that is not
// black never becomes 0, so contrast alone makes nothing transparent.
inline uint16_t convert(uint16_t e, int contrast) {
  const unsigned g = (e >> 11) & 31, r = (e >> 6) & 31, b = (e >> 1) & 31, i = e & 1;
  if (contrast < 0) return uint16_t(r << 11 | g << 6 | i << 5 | b);
  const uint8_t* s = kContrast.scale[contrast & 15];
  unsigned out = unsigned(s[r]) << 11 | unsigned(s[g]) << 6 | s[b];
  if (out == 0 && e >= 2) out = 1;
  return uint16_t(out | i << 5);
}

}  // namespace

Line::Line(const x68k_line_state& state, const x68k_video_memory& memory)
    : state_(&state), memory_(&memory), width_(std::min<int>(state.width, kMaxWidth)) {
  contrast_ = int8_t(state.contrast);
  if (contrast_ > 15) contrast_ = 15;
  r0_ = be16(state.vc);
  r1_ = be16(state.vc + 2);
  r2_ = be16(state.vc + 4);
  r20_ = be16(state.crtc + 40);
  bg_control_ = be16(state.sp_regs + 8);
  resolution_ = be16(state.sp_regs + 16);
  interlace_line_ = (r20_ & 0x1C) == 0x1C ? state.line : 0;

  const auto* pal = reinterpret_cast<const uint8_t*>(memory.palette);
  for (int n = 0; n < 256; ++n) {
    graphic_palette_[n] = convert(be16(pal + 2 * n), contrast_);
    text_palette_[n] = convert(be16(pal + 512 + 2 * n), contrast_);
  }
  std::memset(ts_flags_, 0, sizeof ts_flags_);
  std::memset(g_mask_, 0, sizeof g_mask_);
}

// ---------------------------------------------------------------- graphic pages

void Line::page_codes(int page, uint8_t* codes) {
  const x68k_line_state& s = *state_;
  const uint16_t* row = memory_->gvram + ((s.line + interlace_line_ + s.gr_y[page]) & 511) * 512;
  const unsigned col0 = s.gr_x[page] & 511;
  const unsigned shift = 4 * unsigned(page);
  // Two runs: up to the end of the storage row, then from its start again.
  const int run = std::min(width_, int(512 - col0));
  for (int x = 0; x < run; ++x) codes[x] = (row[col0 + x] >> shift) & 15;
  for (int x = run; x < width_; ++x) codes[x] = (row[(col0 + x) & 511] >> shift) & 15;
}

void Line::page_codes_256(int page, uint8_t* codes) {
  page_codes(2 * page, codes);
  page_codes(2 * page + 1, codes2_);
  for (int x = 0; x < width_; ++x) codes[x] = uint8_t(codes[x] | codes2_[x] << 4);
}

void Line::page_codes_256_one_scroll(int page, uint8_t* codes) {
  const x68k_line_state& s = *state_;
  const int p = 2 * page;
  const uint16_t* row = memory_->gvram + ((s.line + interlace_line_ + s.gr_y[p]) & 511) * 512;
  const unsigned col0 = s.gr_x[p] & 511;
  const unsigned shift = 8 * unsigned(page);
  for (int x = 0; x < width_; ++x) codes[x] = uint8_t(row[(col0 + x) & 511] >> shift);
}

void Line::page_codes_1024(uint8_t* codes) {
  const x68k_line_state& s = *state_;
  const unsigned y = (s.line + interlace_line_ + s.gr_y[0]) & 1023;
  const uint16_t* row = memory_->gvram + (y & 511) * 512;
  const unsigned quarter = 2 * (y >> 9);
  for (int x = 0; x < width_; ++x) {
    const unsigned gx = (s.gr_x[0] + unsigned(x)) & 1023;
    codes[x] = (row[gx & 511] >> (4 * ((gx >> 9) + quarter))) & 15;
  }
}

void Line::g4(int page, bool first) {
  page_codes(page, codes_);
  if (first) {
    for (int x = 0; x < width_; ++x) ga_[x] = graphic_palette_[codes_[x]];
  } else {
    for (int x = 0; x < width_; ++x) {
      if (codes_[x]) ga_[x] = graphic_palette_[codes_[x]];
    }
  }
}

// A page drawn half-toned over the special page's special pixels.
void Line::g4tr(int page, bool first) {
  page_codes(page, codes_);
  for (int x = 0; x < width_; ++x) {
    const uint8_t c = codes_[x];
    const uint16_t k = graphic_palette_[c];
    if (gb_[x] != 0) {
      if (c == 0) ga_[x] = 0;
      else if (k != 0) ga_[x] = half(gb_[x], k);
      else if (first) ga_[x] = 0;
    } else if (first || c != 0) {
      ga_[x] = k;
    }
  }
}

void Line::g8(int page, bool all) {
  page_codes_256(page, codes_);
  if (all) {
    for (int x = 0; x < width_; ++x) ga_[x] = graphic_palette_[codes_[x]];
  } else {
    for (int x = 0; x < width_; ++x) {
      if (codes_[x]) ga_[x] = graphic_palette_[codes_[x]];
    }
  }
}

void Line::g8sp(int page) {
  page_codes_256(page, codes_);
  for (int x = 0; x < width_; ++x) {
    const uint8_t c = codes_[x];
    g_mask_[x] = 0;
    if (c & 1) {
      gb_[x] = (c & 0xFE) ? uint16_t(graphic_palette_[c & 0xFE] | 0x20) : 0;
      gc_[x] = 0;
    } else {
      gb_[x] = 0;
      gc_[x] = c ? graphic_palette_[c] : 0;
      g_mask_[x] = c != 0 && graphic_palette_[c] == 0;
    }
  }
}

void Line::g16() {
  const x68k_line_state& s = *state_;
  const uint16_t* row = memory_->gvram + ((s.line + interlace_line_ + s.gr_y[0]) & 511) * 512;
  const unsigned col0 = s.gr_x[0] & 511;
  const auto* pal = reinterpret_cast<const uint8_t*>(memory_->palette);
  for (int x = 0; x < width_; ++x) {
    const uint16_t w = row[(col0 + x) & 511];
    if (w == 0) {
      ga_[x] = 0;
      continue;
    }
    // The pixel's two bytes index the palette bytes pairwise: H picks the
    // high byte, L the low byte of the colour word.
    const unsigned h = w >> 8, l = w & 0xFF;
    const uint16_t raw = uint16_t(pal[4 * (h >> 1) + 2 + (h & 1)] << 8 | pal[4 * (l >> 1) + (l & 1)]);
    ga_[x] = convert(raw, contrast_);
  }
}

void Line::g16sp() {
  const x68k_line_state& s = *state_;
  const uint16_t* row = memory_->gvram + ((s.line + interlace_line_ + s.gr_y[0]) & 511) * 512;
  const unsigned col0 = s.gr_x[0] & 511;
  const auto* pal = reinterpret_cast<const uint8_t*>(memory_->palette);
  for (int x = 0; x < width_; ++x) {
    const uint16_t w = row[(col0 + x) & 511];
    const unsigned h = w >> 8, l = w & 0xFF;
    const uint16_t raw = uint16_t(pal[2 * h] << 8 | pal[2 * l + 1]);
    const uint16_t colour = convert(raw & 0xFFFE, contrast_);
    gb_[x] = (l & 1) ? colour : 0;
    gc_[x] = (l & 1) ? 0 : colour;
  }
}

void Line::graphics(bool& ga_valid, bool& gb_valid, bool& gc_valid) {
  ga_valid = gb_valid = gc_valid = false;
  bool split = false;
  const bool exon = r2_ & 0x1000, bp = r2_ & 0x0400;
  const auto gp = [this](int n) { return (r1_ >> (2 * n)) & 3; };
  // Special pixels (code bit 0 set) to GB, ordinary ones to GC.
  const auto split_16 = [this]() {
    for (int x = 0; x < width_; ++x) {
      const uint8_t c = codes_[x];
      const uint16_t colour = graphic_palette_[c & 0xE];
      gb_[x] = (c & 1) ? colour : 0;
      gc_[x] = (c & 1) ? 0 : colour;
    }
  };

  if ((r0_ & 7) == 0) {
    if ((r2_ & 1) && exon) {
      page_codes(gp(0), codes_);
      split_16();
      split = true;
    }
    bool first = true;
    if (r2_ & 8) {
      g4(gp(3), first);
      first = false;
      ga_valid = true;
    }
    if (r2_ & 4) {
      g4(gp(2), first);
      first = false;
      ga_valid = true;
    }
    if (r2_ & 2) {
      if ((r2_ & 0x1E00) == 0x1E00 && split) g4tr(gp(1), first);
      else g4(gp(1), first);
      first = false;
      ga_valid = true;
    }
    if ((r2_ & 1) && !(exon && bp)) {
      g4(gp(0), first);
      ga_valid = true;
    }
  } else if ((r0_ & 7) == 4) {
    if (!(r2_ & 0x10)) return;
    page_codes_1024(codes_);
    if (exon && bp) {
      split_16();
      split = true;
    } else {
      for (int x = 0; x < width_; ++x) ga_[x] = graphic_palette_[codes_[x]];
      ga_valid = true;
    }
  } else if ((r0_ & 3) == 1 || (r0_ & 3) == 2) {
    const int front = gp(2) < gp(0) ? 1 : 0;
    const int back = 1 - front;
    if ((r2_ & 1) && exon) {
      g8sp(front);
      split = true;
    }
    if (r2_ & 4) {
      if ((r2_ & 0x1E00) == 0x1E00 && split) {
        page_codes_256_one_scroll(back, codes_);
        for (int x = 0; x < width_; ++x) {
          const uint16_t k = graphic_palette_[codes_[x]];
          if (gb_[x] != 0) ga_[x] = (codes_[x] != 0 && k != 0) ? half(gb_[x], k) : 0;
          else ga_[x] = k;
        }
      } else if ((r2_ & 0x1D00) != 0x1D00 || !split) {
        page_codes_256(back, codes_);
        for (int x = 0; x < width_; ++x) ga_[x] = graphic_palette_[codes_[x]];
      } else {
        page_codes_256_one_scroll(back, codes_);
        for (int x = 0; x < width_; ++x) {
          ga_[x] = (gb_[x] != 0 || g_mask_[x]) ? 0 : graphic_palette_[codes_[x]];
          g_mask_[x] = 0;
        }
      }
      ga_valid = true;
    }
    if ((r2_ & 1) && !(exon && bp)) {
      g8(front, !(r2_ & 4));
      ga_valid = true;
    }
  } else {
    if (!(r2_ & 0xF)) return;
    if (exon && bp) {
      g16sp();
      split = true;
    } else {
      g16();
      ga_valid = true;
    }
  }
  gb_valid = gc_valid = split;
}

// ---------------------------------------------------------------- text, sprites, BG

void Line::text(bool opaque) {
  const x68k_line_state& s = *state_;
  const int row = (s.line + interlace_line_ + s.text_y) & 1023;
  const uint16_t* plane0 = memory_->tvram + row * 64;
  const int tx0 = s.text_x & 1023;
  // The text screen does not wrap horizontally.
  const int n = std::min(width_, 1024 - tx0);
  uint16_t* colour = ts_colour_ + kMargin;
  uint8_t* flags = ts_flags_ + kMargin;

  const int first_word = tx0 >> 4, last_word = (tx0 + n - 1) >> 4;
  for (int wi = first_word; wi <= last_word; ++wi) {
    const unsigned p0 = plane0[wi], p1 = plane0[65536 + wi], p2 = plane0[2 * 65536 + wi], p3 = plane0[3 * 65536 + wi];
    uint8_t* out = codes_ + (wi - first_word) * 16;
    for (int k = 0; k < 16; ++k) {
      const int b = 15 - k;
      out[k] = uint8_t((p0 >> b & 1) | (p1 >> b & 1) << 1 | (p2 >> b & 1) << 2 | (p3 >> b & 1) << 3);
    }
  }
  const uint8_t* code = codes_ + (tx0 & 15);
  if (opaque) {
    for (int x = 0; x < n; ++x) {
      colour[x] = text_palette_[code[x]];
      flags[x] = code[x] != 0;
    }
    for (int x = n; x < width_; ++x) {
      colour[x] = text_palette_[0];
      flags[x] = 0;
    }
  } else {
    for (int x = 0; x < n; ++x) {
      if (code[x]) {
        colour[x] = text_palette_[code[x]];
        flags[x] |= 1;
      }
    }
  }
}

void Line::sprite_bg(bool opaque, bool bg_zero) {
  // Depth covers the margins too: a sprite may start up to 15 dots past the
  // right edge.
  std::fill(depth_, depth_ + width_ + 2 * kMargin, kNoSprite);
  if (opaque) std::fill(ts_colour_ + kMargin, ts_colour_ + kMargin + width_, text_palette_[0]);

  // The sprites on this line, by class, highest number first.
  const x68k_line_state& s = *state_;
  sprite_count_[0] = sprite_count_[1] = sprite_count_[2] = 0;
  for (int n = 127; n >= 0; --n) {
    const uint16_t* a = memory_->sprite + 4 * n;
    const int cls = a[3] & 3;
    if (cls == 0) continue;
    const int left = (a[0] + s.sp_dx) & 0x3FF;
    if (left >= width_ + kMargin) continue;
    const int r = s.sp_line - s.sp_dy - (a[1] & 0x3FF) + 16;
    if (r < 0 || r > 15) continue;
    SpriteRow& e = sprite_rows_[cls - 1][sprite_count_[cls - 1]++];
    e.number = uint16_t(n);
    e.left = uint16_t(left);
    e.row = uint8_t((a[2] & 0x8000) ? 15 - r : r);
    e.mirror = a[2] & 0x4000;
    e.attributes = a[2];
  }

  // Later draws cover earlier ones: class 1 lies behind both BG planes, class
  // 2 between them, class 3 in front. BG1 exists only with 8 x 8 cells.
  sprites(1);
  if ((bg_control_ & 0x08) && !s.bg_cell16) bg(1, bg_zero);
  sprites(2);
  if (bg_control_ & 0x01) bg(0, bg_zero);
  sprites(3);
}

void Line::sprites(int priority_class) {
  const auto* pcg = reinterpret_cast<const uint8_t*>(memory_->pcg);
  const SpriteRow* rows = sprite_rows_[priority_class - 1];
  for (int i = 0; i < sprite_count_[priority_class - 1]; ++i) {
    const SpriteRow& e = rows[i];
    const uint8_t* pattern = pcg + (e.attributes & 0xFF) * 128 + e.row * 4;
    const uint16_t* palette = text_palette_ + ((e.attributes >> 8) & 0xF) * 16;
    const uint16_t depth = uint16_t(e.number * 8);
    for (int k = 0; k < 16; ++k) {
      const int kk = e.mirror ? 15 - k : k;
      const uint8_t byte = pattern[((kk & 8) << 3) + ((kk >> 1) & 3)];
      const uint8_t dot = (kk & 1) ? byte & 15 : byte >> 4;
      const int at = e.left + k;
      // A lower-numbered sprite stays on top whatever the classes.
      if (dot && depth_[at] >= depth) {
        ts_colour_[at] = palette[dot];
        ts_flags_[at] |= 2;
        depth_[at] = depth;
      }
    }
  }
}

void Line::bg(int plane, bool bg_zero) {
  const x68k_line_state& s = *state_;
  const auto* pcg = reinterpret_cast<const uint8_t*>(memory_->pcg);
  const int size = s.bg_cell16 ? 16 : 8;
  const int h_offset = (size == 8 || bg_zero) ? s.sp_dx : 0;
  const uint16_t g = uint16_t(s.sp_line + s.bg_y[plane] - s.sp_dy);
  const int cell_row = (g / size) & 63;
  const int r = g % size;
  const uint16_t hx = uint16_t(s.bg_x[plane] - h_offset);
  int column = (hx / size) & 63;
  int at = kMargin - hx % size;
  const int cells = width_ / size + 1;
  for (int c = 0; c < cells; ++c, at += size, column = (column + 1) & 63) {
    const unsigned address = (s.bg_base[plane] + cell_row * 128 + column * 2) & 0x7FFF;
    const uint8_t high = pcg[address], pattern = pcg[(address + 1) & 0x7FFF];
    const int block = high & 0xF;
    const int rr = (high & 0x80) ? size - 1 - r : r;
    const bool mirror = high & 0x40;
    // With bg_zero a cell of a non-zero colour block paints its dot-0 colour
    // too, but only where no sprite dot is yet.
    const bool paint_zero = bg_zero && block != 0;
    // Pointers into the buffers rather than indices: with member indices
    // GCC 12.2 rebased the stores on a null address, then judged this
    // function pure and dropped its calls.
    uint16_t* colour = ts_colour_ + at;
    uint8_t* flags = ts_flags_ + at;
    const uint16_t* palette = text_palette_ + block * 16;
    for (int k = 0; k < size; ++k) {
      const int kk = mirror ? size - 1 - k : k;
      const uint8_t byte = size == 8 ? pcg[(pattern * 32 + rr * 4 + kk / 2) & 8191]
                                     : pcg[pattern * 128 + rr * 4 + ((kk & 8) << 3) + ((kk >> 1) & 3)];
      const int d = (kk & 1) ? byte & 15 : byte >> 4;
      if (d == 0 && !(paint_zero && !(flags[k] & 2))) continue;
      colour[k] = palette[d];
      flags[k] |= 2;
    }
  }
}

// ---------------------------------------------------------------- merge

void Line::compose(unsigned short* row) {
  const int w = width_;
  const int tx = (r1_ >> 10) & 3, sp = (r1_ >> 12) & 3, gr = (r1_ >> 8) & 3;
  const bool ton = r2_ & 0x20, son = r2_ & 0x40;
  const bool show = son && (bg_control_ & 0x200) && !(resolution_ & 2);
  const bool ht = (r2_ & 0x5D00) == 0x1D00;
  const bool exon = r2_ & 0x1000;

  bool ga_valid, split, gc_valid;
  graphics(ga_valid, split, gc_valid);

  uint16_t* t = ts_colour_ + kMargin;
  const uint8_t* tf = ts_flags_ + kMargin;
  bool present;
  if (sp < tx) {
    if (ton) text(true);
    else std::memset(ts_flags_, 0, size_t(w + kMargin));
    present = show;
    if (show) sprite_bg(!ton, false);
  } else {
    if (show) {
      std::memset(ts_flags_, 0, size_t(w + 2 * kMargin));
      sprite_bg(true, true);
    } else {
      std::fill(t, t + w, ton ? text_palette_[0] : uint16_t(0));
      std::memset(ts_flags_, 0, size_t(w + kMargin));
    }
    if (ton) text(false);
    present = true;
  }

  const uint16_t* ga = ga_;
  const uint16_t* gb = gb_;
  const uint16_t* gc = gc_;
  const auto copy = [&](const uint16_t* src) { std::memcpy(row, src, size_t(w) * 2); };
  const auto overlay = [&](const uint16_t* src) {
    for (int x = 0; x < w; ++x) row[x] = src[x] ? src[x] : row[x];
  };
  const auto overlay_t = [&](uint8_t bit) {
    for (int x = 0; x < w; ++x) row[x] = ((tf[x] & bit) && t[x]) ? t[x] : row[x];
  };
  const auto copy_or_overlay = [&](bool e, const uint16_t* src) { e ? copy(src) : overlay(src); };
  // HG: text/sprite colour half-toned with the special page's special pixels.
  const auto hg = [&](int x) { return gb[x] ? half(gb[x], t[x]) : t[x]; };
  const auto half_tone_ts = [&](bool e, uint8_t bit) {
    if (e) {
      for (int x = 0; x < w; ++x) row[x] = hg(x);
    } else {
      for (int x = 0; x < w; ++x) {
        if ((tf[x] & bit) && t[x]) row[x] = hg(x);
      }
    }
  };
  const auto half_tone_text = [&](bool e) {
    if (e) {
      for (int x = 0; x < w; ++x) row[x] = gb[x] ? half(gb[x], t[x]) : ((tf[x] & 1) ? t[x] : 0);
    } else {
      half_tone_ts(false, 1);
    }
  };

  bool e = true;  // nothing drawn yet
  bool sprites_drawn = false;
  // 1: graphics at the back.
  if (gr >= 2) {
    e = !ga_valid;
    if (ga_valid) copy(ga);
    if (split) {
      copy_or_overlay(e, gc);
      e = false;
    }
  }
  // 2: sprites at the back.
  if (sp >= 2 && present) {
    if (!ht || gr == 2 || !split) {
      copy_or_overlay(e, t);
      sprites_drawn = true;
      e = false;
    } else if (gr < tx) {
      half_tone_ts(e, 2);
      sprites_drawn = true;
      e = false;
    }
  }
  // 3: text at the back.
  if (tx >= 2 && ton) {
    if (gr == 2 || !ht || !split) {
      if (e) copy(t);
      else if (sprites_drawn) overlay_t(1);
      else overlay(t);
    } else {
      half_tone_text(e);
    }
    e = false;
  }
  // 4: graphics in the middle.
  if (gr == 1 && ga_valid) {
    copy_or_overlay(e, ga);
    e = false;
  }
  // 5: sprites in the middle.
  bool skip_6 = false;
  if (sp == 1 && present) {
    if (gr == 0 && ht && split) {
      if (tx != 0) {
        half_tone_ts(e, 2);
        e = false;
      } else {
        skip_6 = true;
      }
    } else {
      if (e) copy(t);
      else if (tx == 2) overlay_t(2);
      else overlay(t);
      e = false;
    }
  }
  // 6: the special page's ordinary pixels in the middle.
  if (!skip_6) {
    if (gr != 0 && tx == 1 && ht && present && gr < sp && split) {
      half_tone_ts(e, 2);
      overlay(gc);
      e = false;
    } else if (exon && gr == 1 && split && ga_valid) {
      copy_or_overlay(e, gc);
      e = false;
    }
  }
  // 7: text in the middle.
  if (ton && tx == 1) {
    if (ht && gr == 0 && split) {
      half_tone_text(e);
    } else {
      if (e) copy(t);
      else if (sp != 0) overlay_t(1);
      else overlay(t);
    }
    e = false;
  }
  // 8: graphics in front.
  if (gr == 0 && ga_valid) {
    copy_or_overlay(e, ga);
    e = false;
  }
  // 9: sprites in front.
  if (present && sp == 0) {
    if (e) copy(t);
    else if (tx != 0) overlay_t(2);
    else overlay(t);
    e = false;
  }
  // 10: the special page's ordinary pixels in front.
  if (tx == 0 && ht && present && gr < sp && split) {
    half_tone_ts(e, 2);
    overlay(gc);
    e = false;
  } else if (exon && gr == 0 && split) {
    copy_or_overlay(e, gc);
    e = false;
  }
  // 11: text in front.
  if (ton && tx == 0) {
    if (e) copy(t);
    else overlay_t(1);
    e = false;
  }
  // 12: special priority puts the special pixels over everything; the
  // half-tone variant shows them at half brightness where nothing else is.
  // A row nothing was drawn into counts as empty here rather than keeping
  // the previous frame's pixels.
  if ((r2_ & 0x5C00) == 0x1400 && split) {
    if (e) std::memset(row, 0, size_t(w) * 2);
    overlay(gb);
    e = false;
  } else if ((r2_ & 0x5D00) == 0x1C00 && split) {
    if (e) std::memset(row, 0, size_t(w) * 2);
    for (int x = 0; x < w; ++x) {
      if (gb[x] && row[x] == 0) row[x] = (gb[x] >> 1) & 0x7BCF;
    }
    e = false;
  }
  // 13: nothing at all.
  if (e) std::memset(row, 0, size_t(w) * 2);
}

void compose_line(const x68k_line_state& state, const x68k_video_memory& memory, unsigned short* row) {
  // A fresh, zeroed object every line: nothing can leak from the line
  // before.
  static void* block = ::operator new(sizeof(Line));
  std::memset(block, 0, sizeof(Line));
  Line* line = new (block) Line(state, memory);
  line->compose(row);
}

}  // namespace compose_reference
