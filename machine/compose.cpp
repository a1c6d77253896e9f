#include "machine/compose.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "machine/compose_bg.h"
#include "machine/compose_lookup.h"
#include "machine/compose_overlay.h"
#include "machine/compose_page_codes.h"
#include "machine/compose_sprites.h"
#include "machine/compose_text.h"
#include "platform/byte_order.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace x68k_compose {

namespace {

static_assert(std::endian::native == std::endian::little, "byte-group tricks below assume little-endian words");

constexpr int kGroup = 16;  // dots per pass step; loops of this fixed length vectorise

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

constexpr uint64_t kBytes01 = 0x0101010101010101ull;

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
  const uint8_t* s = kContrast.scale[contrast];
  unsigned out = unsigned(s[r]) << 11 | unsigned(s[g]) << 6 | s[b];
  if (out == 0 && e >= 2) out = 1;
  return uint16_t(out | i << 5);
}

// Bit 7 - k of a plane byte to bit 0 of byte k of a 64-bit word: in memory
// the word lists the byte's dots from left to right.
struct SpreadTable {
  uint64_t bits[256];
  constexpr SpreadTable() : bits{} {
    for (int b = 0; b < 256; ++b) {
      for (int k = 0; k < 8; ++k) bits[b] |= uint64_t((b >> (7 - k)) & 1) << (8 * k);
    }
  }
};
constexpr SpreadTable kSpread;

// Eight dots of a pattern row (4 bytes, left dot in each high nibble) as
// eight dot bytes, left first.
inline uint64_t pattern_dots(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  uint64_t y = w;
  y = (y | y << 16) & 0x0000FFFF0000FFFFull;
  y = (y | y << 8) & 0x00FF00FF00FF00FFull;  // byte 2j = pattern byte j
  return ((y >> 4) & 0x000F000F000F000Full) | ((y & 0x000F000F000F000Full) << 8);
}

// Draws one BG cell row of 8 dots into the index and flag bytes at `at`.
// zero_mask is all ones when the cell paints its dot-0 colour too. No
// branch: the cells' patterns decide nothing here, so nothing mispredicts.
inline void bg_dots(uint8_t* index, uint8_t* flags, uint64_t dots, uint64_t base, uint64_t zero_mask) {
  constexpr uint64_t kBit7 = 0x8080808080808080ull;
  // Each byte's decision in its bit 7. Dots are 0-15, so adding 0x7F sets
  // bit 7 exactly in the non-zero ones and never carries into the next
  // byte; flags hold bits 0 and 1 only, so shifting them never does either.
  const uint64_t f = load64(flags);
  const uint64_t sprite = (f << 6) & kBit7;
  const uint64_t paint7 = ((dots + 0x7F7F7F7F7F7F7F7Full) & kBit7) | (zero_mask & kBit7 & ~sprite);
  const uint64_t paint = paint7 | (paint7 - (paint7 >> 7));
  store64(index, (load64(index) & ~paint) | ((dots + base) & paint));
  store64(flags, f | (paint7 >> 6));
}

// Paints a row of 8 x 8 BG cells laid out as values (colour block x 16 + dot,
// a byte a dot) into the index and flag bytes. Dots that are not 0 paint;
// with bg_zero a dot 0 of a non-zero colour block (a value that is not 0)
// paints too, but only where no sprite dot is yet. n is a multiple of kGroup.
void paint_bg8(uint8_t* __restrict index, uint8_t* __restrict flags, const uint8_t* __restrict values, bool bg_zero,
               int n) {
  const uint8_t zero_on = uint8_t(-uint8_t(bg_zero));
  for (int x = 0; x < n; x += kGroup) {
    for (int j = 0; j < kGroup; ++j) {
      const uint8_t v = values[x + j], f = flags[x + j];
      const uint8_t dot = uint8_t(-uint8_t((v & 15) != 0));
      const uint8_t zero = uint8_t(zero_on & -uint8_t(v != 0) & -uint8_t((f & 2) == 0));
      const uint8_t paint = uint8_t(dot | zero);
      index[x + j] = uint8_t((v & paint) | (index[x + j] & ~paint));
      flags[x + j] = uint8_t(f | (paint & 2));
    }
  }
}

// The dots reversed where mask is all ones.
inline uint64_t mirror_where(uint64_t dots, uint64_t mask) {
  return (__builtin_bswap64(dots) & mask) | (dots & ~mask);
}

// ---------------------------------------------------------------- whole-row passes
// n is a multiple of kGroup everywhere.

// The vector passes of the form in use. Hosts with AVX-512 but without
// its byte permutes or GFNI keep the narrower forms for those passes.
struct Passes {
  bool ssse3 = false;
  bool overlay = false;
  bool row_lookup = false;
  bool page_codes = false;
  bool text_rows = false;
  bool sprite_passes = false;
  bool bg8_groups = false;
  bool row_lookup_avx2 = false;
  bool overlay_avx2 = false;
  bool sprite_passes_avx2 = false;
  bool text_rows_avx2 = false;
  // The AVX2 form keeps the text/sprite layer as colours: every pass that
  // draws into it looks its colours up as it draws, so the layer needs no
  // look-up of its own.
  bool colour_layer = false;
  bool neon = false;
};

Passes passes_of(Form form) {
  Passes p;
#if defined(__x86_64__)
  if (form == Form::avx2 || form == Form::avx512) {
    p.ssse3 = true;
    p.row_lookup_avx2 = row_lookup_avx2_available();
    p.overlay_avx2 = overlay_avx2_available();
    p.sprite_passes_avx2 = sprite_passes_avx2_available();
    p.text_rows_avx2 = text_rows_avx2_available();
    p.colour_layer =
        form == Form::avx2 && p.text_rows_avx2 && p.sprite_passes_avx2 && bg8_groups_avx2_available();
  }
  if (form == Form::avx512) {
    p.overlay = overlay_available();
    p.row_lookup = row_lookup_available();
    p.page_codes = page_codes_available();
    p.text_rows = text_rows_available();
    p.sprite_passes = sprite_passes_available();
    p.bg8_groups = bg8_groups_available();
  }
#elif defined(__aarch64__)
  p.neon = form == Form::neon;
#endif
  return p;
}

Form g_form = best_form();
Passes g_passes = passes_of(g_form);

void overlay(uint16_t* __restrict dst, const uint16_t* __restrict src, int n) {
#if defined(__x86_64__)
  if (g_passes.overlay_avx2) {
    overlay_avx2(dst, src, n);
    return;
  }
#endif
  for (int x = 0; x < n; x += kGroup) {
    for (int j = 0; j < kGroup; ++j) dst[x + j] = src[x + j] ? src[x + j] : dst[x + j];
  }
}

// Overlay restricted to the dots whose flags have `bit`.
void overlay_where(uint16_t* __restrict dst, const uint16_t* __restrict src, const uint8_t* __restrict flags,
                   uint8_t bit, int n) {
#if defined(__x86_64__)
  if (g_passes.overlay) {
    overlay_where_avx512(dst, src, flags, bit, n);
    return;
  }
  if (g_passes.overlay_avx2) {
    overlay_where_avx2(dst, src, flags, bit, n);
    return;
  }
#endif
  for (int x = 0; x < n; x += kGroup) {
    for (int j = 0; j < kGroup; ++j) {
      // Masks rather than branches, so the compiler can do whole groups.
      const uint16_t take = uint16_t(-uint16_t(((flags[x + j] & bit) != 0) & (src[x + j] != 0)));
      dst[x + j] = uint16_t((src[x + j] & take) | (dst[x + j] & ~take));
    }
  }
}

void copy_or_overlay(bool empty, uint16_t* __restrict dst, const uint16_t* __restrict src, int n) {
  if (empty) std::memcpy(dst, src, size_t(n) * 2);
  else overlay(dst, src, n);
}

// HG: the text/sprite colour half-toned with the special pixels under it.
inline uint16_t hg(uint16_t gb, uint16_t t) { return gb ? half(gb, t) : t; }

void copy_hg(uint16_t* __restrict dst, const uint16_t* __restrict gb, const uint16_t* __restrict t, int n) {
  for (int x = 0; x < n; ++x) dst[x] = hg(gb[x], t[x]);
}

void write_hg_where(uint16_t* __restrict dst, const uint16_t* __restrict gb, const uint16_t* __restrict t,
                    const uint8_t* __restrict flags, uint8_t bit, int n) {
  for (int x = 0; x < n; ++x) {
    if ((flags[x] & bit) && t[x]) dst[x] = hg(gb[x], t[x]);
  }
}

// Sprites (bit 2) or text (bit 1) half-toned: all dots when nothing is drawn
// yet, else only the layer's own.
void half_tone_layer(bool empty, uint16_t* __restrict dst, const uint16_t* __restrict gb,
                     const uint16_t* __restrict t, const uint8_t* __restrict flags, uint8_t bit, int n) {
  if (empty) copy_hg(dst, gb, t, n);
  else write_hg_where(dst, gb, t, flags, bit, n);
}

void half_tone_text(bool empty, uint16_t* __restrict dst, const uint16_t* __restrict gb,
                    const uint16_t* __restrict t, const uint8_t* __restrict flags, int n) {
  if (empty) {
    for (int x = 0; x < n; ++x) dst[x] = gb[x] ? half(gb[x], t[x]) : ((flags[x] & 1) ? t[x] : 0);
  } else {
    write_hg_where(dst, gb, t, flags, 1, n);
  }
}

// colours[x] = palette[index[x]] for eight dots. Text and sprite rows are
// mostly runs of one index (the backdrop above all), so eight equal indices
// take one look-up.
inline void to_colours8(uint16_t* __restrict colours, const uint8_t* __restrict index,
                        const uint16_t* __restrict palette) {
  const uint64_t v = load64(index);
  if (v == (v & 0xFF) * kBytes01) {
    const uint16_t c = palette[v & 0xFF];
    for (int j = 0; j < 8; ++j) colours[j] = c;
  } else {
    for (int j = 0; j < 8; ++j) colours[j] = palette[index[j]];
  }
}

// Sixteen dots whose indices are all below 16 (text alone, the usual case)
// take their colours from the first 16 palette entries with two byte
// shuffles, one for the low and one for the high bytes of the colours.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) void to_colours_ssse3(uint16_t* __restrict colours,
                                                       const uint8_t* __restrict index,
                                                       const uint16_t* __restrict palette, int n) {
  alignas(16) uint8_t low[16], high[16];
  for (int i = 0; i < 16; ++i) {
    low[i] = uint8_t(palette[i]);
    high[i] = uint8_t(palette[i] >> 8);
  }
  const __m128i low_table = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i high_table = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
  const __m128i above_15 = _mm_set1_epi8(int8_t(0xF0));
  for (int x = 0; x < n; x += 16) {
    const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(i, above_15), _mm_setzero_si128())) == 0xFFFF) {
      const __m128i lo = _mm_shuffle_epi8(low_table, i);
      const __m128i hi = _mm_shuffle_epi8(high_table, i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + x), _mm_unpacklo_epi8(lo, hi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + x + 8), _mm_unpackhi_epi8(lo, hi));
    } else {
      to_colours8(colours + x, index + x, palette);
      to_colours8(colours + x + 8, index + x + 8, palette);
    }
  }
}
#elif defined(__aarch64__)
void to_colours_neon(uint16_t* __restrict colours, const uint8_t* __restrict index,
                     const uint16_t* __restrict palette, int n) {
  const uint8x16x2_t table = vld2q_u8(reinterpret_cast<const uint8_t*>(palette));  // low bytes, high bytes
  for (int x = 0; x < n; x += 16) {
    const uint8x16_t i = vld1q_u8(index + x);
    if (vmaxvq_u8(i) < 16) {
      uint8x16x2_t pair;
      pair.val[0] = vqtbl1q_u8(table.val[0], i);
      pair.val[1] = vqtbl1q_u8(table.val[1], i);
      vst2q_u8(reinterpret_cast<uint8_t*>(colours + x), pair);
    } else {
      to_colours8(colours + x, index + x, palette);
      to_colours8(colours + x + 8, index + x + 8, palette);
    }
  }
}
#endif

// n is a multiple of kGroup.
void to_colours(uint16_t* __restrict colours, const uint8_t* __restrict index, const uint16_t* __restrict palette,
                int n) {
#if defined(__x86_64__)
  if (g_passes.row_lookup) {
    lookup_codes_avx512(colours, index, palette, n);
    return;
  }
  if (g_passes.row_lookup_avx2) {
    lookup_codes_avx2(colours, index, palette, n);
    return;
  }
  if (g_passes.ssse3) {
    to_colours_ssse3(colours, index, palette, n);
    return;
  }
#elif defined(__aarch64__)
  if (g_passes.neon) {
    to_colours_neon(colours, index, palette, n);
    return;
  }
#endif
  for (int x = 0; x < n; x += 8) to_colours8(colours + x, index + x, palette);
}

// codes[x] = the nibble at `shift` of row[(col0 + x) mod 512]: the page wraps
// inside its row.
void nibbles(const uint16_t* __restrict row, unsigned col0, unsigned shift, int n, uint8_t* __restrict codes) {
#if defined(__x86_64__)
  if (g_passes.page_codes) {
    page_codes_avx512(row, col0, shift, 15, n, codes);
    return;
  }
#endif
  for (int x = 0; x < n; x += kGroup) {
    const unsigned c = (col0 + unsigned(x)) & 511;
    if (c + kGroup <= 512) {
      const uint16_t* __restrict src = row + c;
      uint8_t* __restrict dst = codes + x;
      for (int j = 0; j < kGroup; ++j) dst[j] = uint8_t((src[j] >> shift) & 15);
    } else {
      for (int j = 0; j < kGroup; ++j) codes[x + j] = uint8_t((row[(c + unsigned(j)) & 511] >> shift) & 15);
    }
  }
}

// Later pages cover earlier ones where their code is not 0.
void cover(uint8_t* __restrict acc, const uint8_t* __restrict codes, int n) {
  for (int x = 0; x < n; x += kGroup) {
    for (int j = 0; j < kGroup; ++j) acc[x + j] = codes[x + j] ? codes[x + j] : acc[x + j];
  }
}

// Most lines share the palette of the line before: it is converted only when
// the palette bytes or the contrast differ from last time.
struct PaletteCache {
  bool valid;
  int contrast;
  uint16_t raw[512];
  // The caller's palette version and memory raw was last found equal to,
  // or version 0.
  uint64_t version;
  const uint16_t* source;
  // Each table is followed by more of the cache: the AVX2 look-ups of codes
  // read one entry past the end.
  uint16_t graphic[256];
  uint16_t text[256];
  uint16_t text_clear0[256];
  // The 65536-colour mode's shares of a pixel's high and low byte, unscaled;
  // built when that mode first needs them after a change.
  bool split_valid;
  uint16_t from_high[256];
  uint16_t from_low[256];
  // The palette bytes themselves, as the AVX2 form reads them.
  alignas(32) uint8_t split_slices[32 * 32];
  // The text palette's 16 colour blocks for the AVX2 form's layer: each
  // block's 16 low colour bytes, then its 16 high bytes.
  bool text_slices_valid;
  alignas(32) uint8_t text_slices[16 * 32];
};
PaletteCache g_palette_cache;

// The 8 x 8 BG patterns' rows as dot bytes, plain and mirrored, each with
// the four pattern bytes it was decoded from. A row whose bytes differ from
// them is decoded again where it is read, so writes to the pattern memory
// need no notice. All zero at the start, which is the decoding of zeros.
struct DecodedRows {
  uint32_t raw[256 * 8];
  uint64_t dots[256 * 8][2];
};
DecodedRows g_decoded_rows;

}  // namespace

Line::Line(const x68k_line_state& state, const x68k_video_memory& memory, uint64_t palette_version)
    : state_(&state), memory_(&memory), width_(std::min<int>(state.width, kMaxWidth)), ga_(ga_buffer_) {
  span_ = (width_ + kGroup - 1) / kGroup * kGroup;
  contrast_ = int8_t(state.contrast);
  if (contrast_ > 15) contrast_ = 15;
  r0_ = byte_order::load_be16(state.vc);
  r1_ = byte_order::load_be16(state.vc + 2);
  r2_ = byte_order::load_be16(state.vc + 4);
  r20_ = byte_order::load_be16(state.crtc + 40);
  bg_control_ = byte_order::load_be16(state.sp_regs + 8);
  resolution_ = byte_order::load_be16(state.sp_regs + 16);
  interlace_line_ = (r20_ & 0x1C) == 0x1C ? state.line : 0;

  PaletteCache& cache = g_palette_cache;
  const bool same_version = palette_version != 0 && cache.version == palette_version && cache.source == memory.palette;
  if (!cache.valid || cache.contrast != contrast_ ||
      (!same_version && std::memcmp(cache.raw, memory.palette, sizeof cache.raw) != 0)) {
    const auto* pal = reinterpret_cast<const uint8_t*>(memory.palette);
    for (int n = 0; n < 256; ++n) {
      cache.graphic[n] = convert(byte_order::load_be16(pal + 2 * n), contrast_);
      cache.text[n] = convert(byte_order::load_be16(pal + 512 + 2 * n), contrast_);
    }
    std::memcpy(cache.text_clear0, cache.text, sizeof cache.text_clear0);
    cache.text_clear0[0] = 0;
    std::memcpy(cache.raw, memory.palette, sizeof cache.raw);
    cache.contrast = contrast_;
    cache.valid = true;
    cache.split_valid = false;
    cache.text_slices_valid = false;
  }
  cache.version = palette_version;
  cache.source = memory.palette;
  if (g_passes.colour_layer && !cache.text_slices_valid) {
    for (int n = 0; n < 256; ++n) {
      cache.text_slices[32 * (n >> 4) + (n & 15)] = uint8_t(cache.text[n]);
      cache.text_slices[32 * (n >> 4) + 16 + (n & 15)] = uint8_t(cache.text[n] >> 8);
    }
    cache.text_slices_valid = true;
  }
  graphic_palette_ = cache.graphic;
  text_palette_ = cache.text;
  text_palette_clear0_ = cache.text_clear0;
  ts_palette_ = text_palette_;
  text_slices_ = cache.text_slices;
  // The G mask needs no clearing: the only pass that reads it runs after
  // g8sp, which writes every entry of the span.
}

// ---------------------------------------------------------------- graphic pages

void Line::page_codes(int page, uint8_t* codes) const {
  const x68k_line_state& s = *state_;
  const uint16_t* row = memory_->gvram + ((s.line + interlace_line_ + s.gr_y[page]) & 511) * 512;
  nibbles(row, s.gr_x[page] & 511, 4 * unsigned(page), span_, codes);
}

void Line::page_codes_256(int page, uint8_t* codes) {
  const x68k_line_state& s = *state_;
  const int low = 2 * page, high = low + 1;
  // Both nibble pages usually scroll together: then the code is one byte of
  // the storage word.
  if (((s.gr_x[low] ^ s.gr_x[high]) & 511) == 0 && ((s.gr_y[low] ^ s.gr_y[high]) & 511) == 0) {
    page_codes_256_one_scroll(page, codes);
    return;
  }
  page_codes(low, codes);
  page_codes(high, codes2_);
  // The upper codes are nibbles, so shifting eight at a time in one word
  // never carries into the next byte.
  for (int x = 0; x < span_; x += 8) store64(codes + x, load64(codes + x) | load64(codes2_ + x) << 4);
}

void Line::page_codes_256_one_scroll(int page, uint8_t* codes) const {
  const x68k_line_state& s = *state_;
  const int p = 2 * page;
  const uint16_t* row = memory_->gvram + ((s.line + interlace_line_ + s.gr_y[p]) & 511) * 512;
  const unsigned col0 = s.gr_x[p] & 511;
  const unsigned shift = 8 * unsigned(page);
#if defined(__x86_64__)
  if (g_passes.page_codes) {
    page_codes_avx512(row, col0, shift, 0xFF, span_, codes);
    return;
  }
#endif
  for (int x = 0; x < span_; x += kGroup) {
    const unsigned c = (col0 + unsigned(x)) & 511;
    if (c + kGroup <= 512) {
      const uint16_t* __restrict src = row + c;
      uint8_t* __restrict dst = codes + x;
      for (int j = 0; j < kGroup; ++j) dst[j] = uint8_t(src[j] >> shift);
    } else {
      for (int j = 0; j < kGroup; ++j) codes[x + j] = uint8_t(row[(c + unsigned(j)) & 511] >> shift);
    }
  }
}

void Line::page_codes_1024(uint8_t* codes) const {
  const x68k_line_state& s = *state_;
  const unsigned y = (s.line + interlace_line_ + s.gr_y[0]) & 1023;
  const uint16_t* row = memory_->gvram + (y & 511) * 512;
  const unsigned quarter = 2 * (y >> 9);
  for (int x = 0; x < span_; ++x) {
    const unsigned gx = (s.gr_x[0] + unsigned(x)) & 1023;
    codes[x] = (row[gx & 511] >> (4 * ((gx >> 9) + quarter))) & 15;
  }
}

void Line::g4(int page, bool first) {
  page_codes(page, codes_);
  if (first) {
    for (int x = 0; x < span_; ++x) ga_[x] = graphic_palette_[codes_[x]];
  } else {
    for (int x = 0; x < span_; ++x) {
      if (codes_[x]) ga_[x] = graphic_palette_[codes_[x]];
    }
  }
}

// A page drawn half-toned over the special page's special pixels.
void Line::g4tr(int page, bool first) {
  page_codes(page, codes_);
  for (int x = 0; x < span_; ++x) {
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
    for (int x = 0; x < span_; ++x) ga_[x] = graphic_palette_[codes_[x]];
  } else {
    for (int x = 0; x < span_; ++x) {
      if (codes_[x]) ga_[x] = graphic_palette_[codes_[x]];
    }
  }
}

void Line::g8sp(int page) {
  page_codes_256(page, codes_);
  for (int x = 0; x < span_; ++x) {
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
  if (contrast_ < 0 || contrast_ == 15) {
    // Without scaling the conversion only moves bits, so the two bytes'
    // shares can be looked up separately. The palette here is the one the
    // cache holds (the constructor compared them).
    PaletteCache& cache = g_palette_cache;
    if (!cache.split_valid) {
      [[maybe_unused]] uint16_t split_bytes[256];
      for (int v = 0; v < 256; ++v) {
        const uint8_t high = pal[4 * (v >> 1) + 2 + (v & 1)], low = pal[4 * (v >> 1) + (v & 1)];
        cache.from_high[v] = convert(uint16_t(high << 8), -1);
        cache.from_low[v] = convert(low, -1);
        split_bytes[v] = uint16_t(high | low << 8);
      }
#if defined(__x86_64__)
      if (g_passes.row_lookup_avx2) lookup_slices_avx2(cache.split_slices, split_bytes);
#endif
      cache.split_valid = true;
    }
    const uint16_t* from_high = cache.from_high;
    const uint16_t* from_low = cache.from_low;
#if defined(__x86_64__)
    if (g_passes.row_lookup || g_passes.row_lookup_avx2) {
      const auto lookup = [&](uint16_t* out, const uint16_t* words, int n) {
        if (g_passes.row_lookup) lookup_split_avx512(out, words, from_high, from_low, n);
        else lookup_split_avx2(out, words, cache.split_slices, n);
      };
      if (((512 - col0) & 15) == 0) {
        // The page wraps between whole groups: each run is read in place.
        for (int x = 0; x < span_;) {
          const unsigned c = (col0 + unsigned(x)) & 511;
          const int run = std::min(span_ - x, int(512 - c));
          lookup(ga_ + x, row + c, run);
          x += run;
        }
        return;
      }
      // The row's words in screen order, unwrapped where the page wraps.
      const uint16_t* words = row + col0;
      uint16_t unwrapped[kMaxWidth];
      if (col0 + unsigned(span_) > 512) {
        // A 768-dot screen always wraps the 512-dot page: copy whole runs.
        for (int x = 0; x < span_;) {
          const unsigned c = (col0 + unsigned(x)) & 511;
          const int run = std::min(span_ - x, int(512 - c));
          std::memcpy(unwrapped + x, row + c, size_t(run) * 2);
          x += run;
        }
        words = unwrapped;
      }
      lookup(ga_, words, span_);
      return;
    }
#endif
    // Whole runs up to the page's wrap, so the loop reads words in order,
    // four in one load: the look-ups of four dots are independent, which an
    // in-order core needs to keep its loads going.
    const auto colour = [from_high, from_low](unsigned w) {
      return w ? uint16_t(from_high[w >> 8] | from_low[w & 0xFF]) : uint16_t(0);
    };
    for (int x = 0; x < span_;) {
      const unsigned c = (col0 + unsigned(x)) & 511;
      const int run = std::min(span_ - x, int(512 - c));
      const uint16_t* __restrict words = row + c;
      uint16_t* __restrict out = ga_ + x;
      int j = 0;
      for (; j + 4 <= run; j += 4) {
        uint64_t four;
        std::memcpy(&four, words + j, 8);
        out[j] = colour(unsigned(four) & 0xFFFF);
        out[j + 1] = colour(unsigned(four >> 16) & 0xFFFF);
        out[j + 2] = colour(unsigned(four >> 32) & 0xFFFF);
        out[j + 3] = colour(unsigned(four >> 48));
      }
      for (; j < run; ++j) out[j] = colour(words[j]);
      x += run;
    }
    return;
  }
  for (int x = 0; x < span_; ++x) {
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
  for (int x = 0; x < span_; ++x) {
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
    for (int x = 0; x < span_; ++x) {
      const uint8_t c = codes_[x];
      const uint16_t colour = graphic_palette_[c & 0xE];
      gb_[x] = (c & 1) ? colour : 0;
      gc_[x] = (c & 1) ? 0 : colour;
    }
  };
  const auto resolve = [this](const uint8_t* codes) {
#if defined(__x86_64__)
    if (g_passes.row_lookup) {
      lookup_codes_avx512(ga_, codes, graphic_palette_, span_);
      return;
    }
    if (g_passes.row_lookup_avx2) {
      lookup_codes_avx2(ga_, codes, graphic_palette_, span_);
      return;
    }
#endif
    for (int x = 0; x < span_; ++x) ga_[x] = graphic_palette_[codes[x]];
  };

  if ((r0_ & 7) == 0) {
    if ((r2_ & 1) && exon) {
      page_codes(gp(0), codes_);
      split_16();
      split = true;
    }
    // Back to front; the first page drawn is opaque, later ones cover where
    // their code is not 0. The codes are stacked first and looked up once.
    bool stacked = false;
    const auto stack = [&](int page) {
      if (!stacked) {
        page_codes(page, acc_);
        stacked = true;
      } else {
        page_codes(page, codes_);
        cover(acc_, codes_, span_);
      }
    };
    if (r2_ & 8) stack(gp(3));
    if (r2_ & 4) stack(gp(2));
    const bool half_tone_page = (r2_ & 2) && (r2_ & 0x1E00) == 0x1E00 && split;
    if (half_tone_page) {
      if (stacked) resolve(acc_);
      g4tr(gp(1), !stacked);
      if ((r2_ & 1) && !(exon && bp)) g4(gp(0), false);
      ga_valid = true;
    } else {
      if (r2_ & 2) stack(gp(1));
      if ((r2_ & 1) && !(exon && bp)) stack(gp(0));
      if (stacked) {
        resolve(acc_);
        ga_valid = true;
      }
    }
  } else if ((r0_ & 7) == 4) {
    if (!(r2_ & 0x10)) return;
    page_codes_1024(codes_);
    if (exon && bp) {
      split_16();
      split = true;
    } else {
      resolve(codes_);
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
        for (int x = 0; x < span_; ++x) {
          const uint16_t k = graphic_palette_[codes_[x]];
          if (gb_[x] != 0) ga_[x] = (codes_[x] != 0 && k != 0) ? half(gb_[x], k) : 0;
          else ga_[x] = k;
        }
      } else if ((r2_ & 0x1D00) != 0x1D00 || !split) {
        page_codes_256(back, acc_);
        if ((r2_ & 1) && !(exon && bp)) {
          // The front page covers where its code is not 0: stack the codes
          // and look them up once.
          page_codes_256(front, codes_);
          cover(acc_, codes_, span_);
          resolve(acc_);
          gb_valid = gc_valid = split;
          ga_valid = true;
          return;
        }
        resolve(acc_);
      } else {
        page_codes_256_one_scroll(back, codes_);
        for (int x = 0; x < span_; ++x) {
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

void Line::text(bool opaque, uint16_t* colours) {
  const x68k_line_state& s = *state_;
  const int row = (s.line + interlace_line_ + s.text_y) & 1023;
  const uint16_t* plane0 = memory_->tvram + row * 64;
  const int tx0 = s.text_x & 1023;
  // The text screen does not wrap horizontally: past column 1023 the codes
  // are 0.
  const int n = std::min(width_, 1024 - tx0);

  // Eight dots of four planes at a time: each plane byte spreads to one bit
  // per code byte.
  const auto spread = [](unsigned p0, unsigned p1, unsigned p2, unsigned p3) {
    return kSpread.bits[p0] | kSpread.bits[p1] << 1 | kSpread.bits[p2] << 2 | kSpread.bits[p3] << 3;
  };
  uint8_t* index = ts_index_ + kMargin;
  uint8_t* flags = ts_flags_ + kMargin;
  const auto put = [&](int x, uint64_t c) {
    // Codes are 0-15: adding 0x7F sets bit 7 of exactly the bytes that are
    // not 0, and never carries into the next byte.
    const uint64_t drawn = ((c + 0x7F7F7F7F7F7F7F7Full) & 0x8080808080808080ull) >> 7;
    if (opaque) {
      store64(index + x, c);
      store64(flags + x, drawn);
    } else {
      // Blank dots change nothing. No branch on c: in a busy row the blank
      // groups come too irregularly to predict.
      const uint64_t mask = drawn * 0xFF;
      store64(index + x, (load64(index + x) & ~mask) | c);
      store64(flags + x, load64(flags + x) | drawn);
    }
  };
  const int first_word = tx0 >> 4, last_word = (tx0 + n - 1) >> 4;
#if defined(__x86_64__)
  if (g_passes.text_rows || g_passes.text_rows_avx2) {
    if (g_passes.text_rows) text_codes_avx512(plane0, first_word, last_word - first_word + 1, codes_);
    else text_codes_avx2(plane0, first_word, last_word - first_word + 1, codes_);
    uint8_t* code = codes_ + (tx0 & 15);
    std::memset(code + n, 0, size_t(span_ - n));
    if (g_passes.text_rows && colours) {
      // Opaque and alone: the codes are the text palette's first 16 entries.
      lookup_codes16_avx512(colours, code, text_palette_, span_);
    } else if (g_passes.text_rows) {
      text_merge_avx512(index, flags, code, span_, opaque);
    } else if (g_passes.colour_layer) {
      text_merge_avx2(colours ? colours : ts_colours_ + kMargin, flags, code, span_, opaque, text_slices_);
    } else if (colours) {
      to_colours(colours, code, text_palette_, span_);
    } else {
      const int span = span_;
      for (int x = 0; x < span; x += 8) put(x, load64(code + x));
    }
    return;
  }
#endif
  if ((tx0 & 15) == 0 && n == span_ && !colours) {
    // Screen and text words line up and every dot is on the text screen:
    // the codes go straight into the layer.
    for (int wi = first_word; wi <= last_word; ++wi) {
      const unsigned p0 = plane0[wi], p1 = plane0[65536 + wi], p2 = plane0[2 * 65536 + wi], p3 = plane0[3 * 65536 + wi];
      const int x = (wi - first_word) * 16;
      put(x, spread(p0 >> 8, p1 >> 8, p2 >> 8, p3 >> 8));
      put(x + 8, spread(p0 & 0xFF, p1 & 0xFF, p2 & 0xFF, p3 & 0xFF));
    }
    return;
  }
  for (int wi = first_word; wi <= last_word; ++wi) {
    const unsigned p0 = plane0[wi], p1 = plane0[65536 + wi], p2 = plane0[2 * 65536 + wi], p3 = plane0[3 * 65536 + wi];
    uint8_t* out = codes_ + (wi - first_word) * 16;
    store64(out, spread(p0 >> 8, p1 >> 8, p2 >> 8, p3 >> 8));
    store64(out + 8, spread(p0 & 0xFF, p1 & 0xFF, p2 & 0xFF, p3 & 0xFF));
  }
  uint8_t* code = codes_ + (tx0 & 15);
  const int span = span_;  // a local: the layer's stores may alias the members
  std::memset(code + n, 0, size_t(span - n));
  if (colours) {
    // Opaque and alone: the codes go to colours, with no layer between.
    to_colours(colours, code, text_palette_, span);
    return;
  }
  for (int x = 0; x < span; x += 8) put(x, load64(code + x));
}

void Line::sprite_bg(bool opaque, bool bg_zero) {
  if (opaque) {
#if defined(__x86_64__)
    if (g_passes.colour_layer) fill_avx2(ts_colours_ + kMargin, text_palette_[0], span_);
    else
#endif
      std::memset(ts_index_ + kMargin, 0, size_t(span_));
  }

  // The sprites on this line, by class, highest number first.
  const x68k_line_state& s = *state_;
  sprite_count_[0] = sprite_count_[1] = sprite_count_[2] = 0;
  const auto take = [&](int n) {
    const uint16_t* a = memory_->sprite + 4 * n;
    // The row first: it rules out most sprites.
    const int r = s.sp_line - s.sp_dy - (a[1] & 0x3FF) + 16;
    if (unsigned(r) > 15) return;
    const int cls = a[3] & 3;
    if (cls == 0) return;
    const int left = (a[0] + s.sp_dx) & 0x3FF;
    if (left >= width_ + kMargin) return;
    SpriteRow& e = sprite_rows_[cls - 1][sprite_count_[cls - 1]++];
    e.number = uint16_t(n);
    e.left = uint16_t(left);
    e.row = uint8_t((a[2] & 0x8000) ? 15 - r : r);
    e.mirror = a[2] & 0x4000;
    e.attributes = a[2];
  };
#if defined(__x86_64__)
  if (g_passes.sprite_passes || g_passes.sprite_passes_avx2) {
    // Only the few sprites on the line go through the rule.
    uint64_t on_line[2];
    if (g_passes.sprite_passes)
      sprites_on_line_avx512(memory_->sprite, s.sp_line - s.sp_dy + 16, s.sp_dx, width_ + kMargin, on_line);
    else
      sprites_on_line_avx2(memory_->sprite, s.sp_line - s.sp_dy + 16, s.sp_dx, width_ + kMargin, on_line);
    for (int w = 1; w >= 0; --w) {
      for (uint64_t bits = on_line[w]; bits != 0; bits &= ~(uint64_t(1) << (63 - std::countl_zero(bits))))
        take(64 * w + 63 - std::countl_zero(bits));
    }
  } else
#endif
  {
    for (int n = 127; n >= 0; --n) take(n);
  }
  // Depth is read only under the sprites' own dots: only those are cleared.
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < sprite_count_[c]; ++i) std::fill_n(depth_ + sprite_rows_[c][i].left, 16, kNoSprite);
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
    const unsigned base = ((e.attributes >> 8) & 0xF) * 16;
    const uint16_t depth = uint16_t(e.number * 8);
    uint8_t* index = ts_index_ + e.left;
    uint8_t* flags = ts_flags_ + e.left;
    uint16_t* depths = depth_ + e.left;
    const uint64_t left = pattern_dots(pattern), right = pattern_dots(pattern + 64);
    // Mirrored, the right half's reversed dots come first.
    const uint64_t mirror = -uint64_t(e.mirror);
    const uint64_t first = mirror_where((right & mirror) | (left & ~mirror), mirror);
    const uint64_t second = mirror_where((left & mirror) | (right & ~mirror), mirror);
#if defined(__x86_64__)
    if (g_passes.colour_layer) {
      sprite_row_avx2(ts_colours_ + e.left, flags, depths, first, second, text_slices_ + 2 * base, depth);
      continue;
    }
    if (g_passes.sprite_passes) {
      sprite_row_avx512(index, flags, depths, first, second, base, depth);
      continue;
    }
#endif
    uint8_t dots[16];
    store64(dots, first);
    store64(dots + 8, second);
    // Masks rather than branches: the dots of a pattern are too irregular
    // to predict, and a group of 16 vectorises.
    for (int k = 0; k < 16; ++k) {
      // A lower-numbered sprite stays on top whatever the classes.
      const bool drawn = dots[k] != 0 && depths[k] >= depth;
      const uint8_t take = uint8_t(-uint8_t(drawn));
      index[k] = uint8_t((uint8_t(base + dots[k]) & take) | (index[k] & ~take));
      flags[k] = uint8_t(flags[k] | (take & 2));
      depths[k] = drawn ? depth : depths[k];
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
  int c = 0;
#if defined(__x86_64__)
  if (g_passes.colour_layer) {
    bg_colours(plane, bg_zero, size, column, at, cells, cell_row, r);
    return;
  }
  if (size == 8 && g_passes.bg8_groups) {
    const int groups = cells / 8;
    const BgRow cell_row_at{pcg, unsigned(s.bg_base[plane] + cell_row * 128), r, bg_zero};
    bg8_groups_avx512(cell_row_at, column, groups, ts_index_ + at, ts_flags_ + at);
    c = 8 * groups;
    at += 8 * c;
    column = (column + c) & 63;
  }
#endif
  // One loop per cell size, with the row's values hoisted, so the loop
  // keeps everything in registers.
  const unsigned name_row = s.bg_base[plane] + cell_row * 128;
  const uint64_t zero_on = -uint64_t(bg_zero);
  if (size == 8) {
    // The cells' values first, then the row painted from them in whole
    // groups, which vectorise.
    const int first_cell = c;
    uint8_t* values = bg_values_ + at;
    for (; c < cells; ++c, values += 8, column = (column + 1) & 63) {
      const unsigned address = (name_row + unsigned(column) * 2) & 0x7FFF;
      const uint8_t high = pcg[address], pattern = pcg[(address + 1) & 0x7FFF];
      const uint64_t block = high & 0xF;
      // A flipped cell reads its rows bottom up: 7 - r.
      const unsigned at_row = unsigned(pattern) * 8 + unsigned(r ^ (7 & -int(high >> 7)));
      uint32_t raw;
      std::memcpy(&raw, pcg + 4 * at_row, 4);
      DecodedRows& decoded = g_decoded_rows;
      if (raw != decoded.raw[at_row]) [[unlikely]] {
        const uint64_t dots = pattern_dots(pcg + 4 * at_row);
        decoded.raw[at_row] = raw;
        decoded.dots[at_row][0] = dots;
        decoded.dots[at_row][1] = __builtin_bswap64(dots);
      }
      // A mirrored cell reverses its dots.
      store64(values, decoded.dots[at_row][(high >> 6) & 1] + block * 16 * kBytes01);
    }
    // The last group may reach past the last cell: values of 0 paint nothing.
    store64(values, 0);
    const int n = (c - first_cell + 1) / 2 * kGroup;
    if (n > 0) paint_bg8(ts_index_ + at, ts_flags_ + at, bg_values_ + at, bg_zero, n);
    return;
  }
  uint8_t* index = ts_index_ + at;
  uint8_t* flags = ts_flags_ + at;
  for (; c < cells; ++c, index += 16, flags += 16, column = (column + 1) & 63) {
    const unsigned address = (name_row + unsigned(column) * 2) & 0x7FFF;
    const uint8_t high = pcg[address], pattern = pcg[(address + 1) & 0x7FFF];
    const uint64_t block = high & 0xF;
    const int rr = r ^ (15 & -int(high >> 7));
    const uint64_t zero_mask = zero_on & -uint64_t(block != 0);
    const uint64_t base = block * 16 * kBytes01;
    const uint64_t mirror = -uint64_t((high >> 6) & 1);
    const uint8_t* p = pcg + pattern * 128 + rr * 4;
    const uint64_t left = pattern_dots(p), right = pattern_dots(p + 64);
    // Mirrored, the right half's reversed dots come first.
    const uint64_t first = (right & mirror) | (left & ~mirror);
    const uint64_t second = (left & mirror) | (right & ~mirror);
    bg_dots(index, flags, mirror_where(first, mirror), base, zero_mask);
    bg_dots(index + 8, flags + 8, mirror_where(second, mirror), base, zero_mask);
  }
}

#if defined(__x86_64__)
void Line::bg_colours(int plane, bool bg_zero, int size, int column, int at, int cells, int cell_row, int r) {
  const x68k_line_state& s = *state_;
  const auto* pcg = reinterpret_cast<const uint8_t*>(memory_->pcg);
  const unsigned name_row = s.bg_base[plane] + unsigned(cell_row) * 128;
  if (size == 8) {
    bg8_cells_avx2(BgRow{pcg, name_row, r, bg_zero, text_slices_}, column, cells, ts_colours_ + at, ts_flags_ + at);
    return;
  }
  for (int c = 0; c < cells; ++c, at += 16, column = (column + 1) & 63) {
    const unsigned address = (name_row + unsigned(column) * 2) & 0x7FFF;
    const uint8_t high = pcg[address], pattern = pcg[(address + 1) & 0x7FFF];
    const unsigned block = high & 0xF;
    const int rr = r ^ (15 & -int(high >> 7));
    const uint64_t mirror = -uint64_t((high >> 6) & 1);
    const uint8_t* p = pcg + pattern * 128 + rr * 4;
    const uint64_t left = pattern_dots(p), right = pattern_dots(p + 64);
    // Mirrored, the right half's reversed dots come first.
    const uint64_t first = mirror_where((right & mirror) | (left & ~mirror), mirror);
    const uint64_t second = mirror_where((left & mirror) | (right & ~mirror), mirror);
    bg16_cell_avx2(ts_colours_ + at, ts_flags_ + at, first, second, text_slices_ + 32 * block,
                   bg_zero && block != 0);
  }
}
#endif

// ---------------------------------------------------------------- merge

void Line::compose(unsigned short* row) {
  const int n = span_;
  const int tx = (r1_ >> 10) & 3, sp = (r1_ >> 12) & 3, gr = (r1_ >> 8) & 3;
  const bool ton = r2_ & 0x20, son = r2_ & 0x40;
  const bool show = son && (bg_control_ & 0x200) && !(resolution_ & 2);
  const bool ht = (r2_ & 0x5D00) == 0x1D00;
  const bool exon = r2_ & 0x1000;

  // A row as wide as the span is drawn in place.
  uint16_t* out = width_ == span_ ? row : out_;
  // Graphics at the back are the first layer drawn: they go straight into
  // the row. Nothing reads GA after that step then.
  if (gr >= 2) ga_ = out;
  bool ga_valid, split, gc_valid;
  graphics(ga_valid, split, gc_valid);

  // No graphic dot shows: the row is the text/sprite layer alone, or empty
  // when neither is on, so the layer is drawn into the row itself. Without
  // sprites and BG the opaque text writes every dot of the layer there.
  const bool layer_only = !ga_valid && !split;
  uint16_t* const text_into = layer_only && !show ? out : nullptr;
  if (!(ton && text_into)) {
    // Only the flags of the drawn span are ever read: sprites reach at most
    // 16 entries and BG cells at most one cell past it, beyond the left
    // margin. Text drawn straight into the row reads and leaves none.
    std::memset(ts_flags_, 0, size_t(std::min(kTsEntries, span_ + 3 * kMargin)));
  }

  bool present;
  if (sp < tx) {
    if (ton) text(true, text_into);
    present = show;
    if (show) sprite_bg(!ton, false);
  } else {
    if (show) {
      sprite_bg(true, true);
      if (ton) text(false);
    } else if (ton) {
      // No sprites: text over text colour 0, which is the opaque text layer.
      text(true, text_into);
    } else {
      // Nothing: the layer is empty.
      // (The AVX2 form's layer of colours is filled with 0.)
      std::memset(g_passes.colour_layer ? static_cast<void*>(ts_colours_ + kMargin) : ts_index_ + kMargin, 0,
                  size_t(n) * (g_passes.colour_layer ? 2 : 1));
      ts_palette_ = text_palette_clear0_;
    }
    present = true;
  }
  if (layer_only) {
    if (!ton && !present) std::memset(out, 0, size_t(n) * 2);
    else if (ton && text_into) {
      // The text drew its colours there.
    } else if (g_passes.colour_layer) {
      std::memcpy(out, ts_colours_ + kMargin, size_t(n) * 2);
    } else {
      to_colours(out, ts_index_ + kMargin, ts_palette_, n);
    }
    if (out != row) std::memcpy(row, out, size_t(width_) * 2);
    return;
  }
  const uint16_t* t = ts_colour_;
  const uint8_t* tf = ts_flags_ + kMargin;
  if (g_passes.colour_layer) {
    t = ts_colours_ + kMargin;
  } else if (ton || present) {
    const uint8_t* index = ts_index_ + kMargin;
    to_colours(ts_colour_, index, ts_palette_, n);
  }

  const uint16_t* ga = ga_;
  const uint16_t* gb = gb_;
  const uint16_t* gc = gc_;
  bool e = true;  // nothing drawn yet
  bool sprites_drawn = false;
  // out_is_t notes when every dot whose text/sprite colour is not 0 shows
  // that colour: drawing the layer, or any part of it, over the row again
  // changes nothing and is skipped.
  bool out_is_t = false;
  // 1: graphics at the back.
  if (gr >= 2) {
    e = !ga_valid;
    if (ga_valid && ga != out) std::memcpy(out, ga, size_t(n) * 2);
    if (split) {
      copy_or_overlay(e, out, gc, n);
      e = false;
    }
  }
  // 2: sprites at the back.
  if (sp >= 2 && present) {
    if (!ht || gr == 2 || !split) {
      copy_or_overlay(e, out, t, n);
      sprites_drawn = true;
      e = false;
      out_is_t = true;
    } else if (gr < tx) {
      half_tone_layer(e, out, gb, t, tf, 2, n);
      sprites_drawn = true;
      e = false;
    }
  }
  // 3: text at the back.
  if (tx >= 2 && ton) {
    if (gr == 2 || !ht || !split) {
      if (e) {
        std::memcpy(out, t, size_t(n) * 2);
        out_is_t = true;
      } else if (!out_is_t) {
        if (sprites_drawn) {
          overlay_where(out, t, tf, 1, n);
        } else {
          overlay(out, t, n);
          out_is_t = true;
        }
      }
    } else {
      half_tone_text(e, out, gb, t, tf, n);
      out_is_t = false;
    }
    e = false;
  }
  // 4: graphics in the middle.
  if (gr == 1 && ga_valid) {
    copy_or_overlay(e, out, ga, n);
    e = false;
    out_is_t = false;
  }
  // 5: sprites in the middle.
  bool skip_6 = false;
  if (sp == 1 && present) {
    if (gr == 0 && ht && split) {
      if (tx != 0) {
        half_tone_layer(e, out, gb, t, tf, 2, n);
        e = false;
        out_is_t = false;
      } else {
        skip_6 = true;
      }
    } else {
      if (e) {
        std::memcpy(out, t, size_t(n) * 2);
        out_is_t = true;
      } else if (!out_is_t) {
        if (tx == 2) {
          overlay_where(out, t, tf, 2, n);
        } else {
          overlay(out, t, n);
          out_is_t = true;
        }
      }
      e = false;
    }
  }
  // 6: the special page's ordinary pixels in the middle.
  if (!skip_6) {
    if (gr != 0 && tx == 1 && ht && present && gr < sp && split) {
      half_tone_layer(e, out, gb, t, tf, 2, n);
      overlay(out, gc, n);
      e = false;
      out_is_t = false;
    } else if (exon && gr == 1 && split && ga_valid) {
      copy_or_overlay(e, out, gc, n);
      e = false;
      out_is_t = false;
    }
  }
  // 7: text in the middle.
  if (ton && tx == 1) {
    if (ht && gr == 0 && split) {
      half_tone_text(e, out, gb, t, tf, n);
      out_is_t = false;
    } else if (e) {
      std::memcpy(out, t, size_t(n) * 2);
      out_is_t = true;
    } else if (!out_is_t) {
      if (sp != 0) {
        overlay_where(out, t, tf, 1, n);
      } else {
        overlay(out, t, n);
        out_is_t = true;
      }
    }
    e = false;
  }
  // 8: graphics in front.
  if (gr == 0 && ga_valid) {
    copy_or_overlay(e, out, ga, n);
    e = false;
    out_is_t = false;
  }
  // 9: sprites in front.
  if (present && sp == 0) {
    if (e) {
      std::memcpy(out, t, size_t(n) * 2);
      out_is_t = true;
    } else if (!out_is_t) {
      if (tx != 0) overlay_where(out, t, tf, 2, n);
      else overlay(out, t, n);
    }
    e = false;
  }
  // 10: the special page's ordinary pixels in front.
  if (tx == 0 && ht && present && gr < sp && split) {
    half_tone_layer(e, out, gb, t, tf, 2, n);
    overlay(out, gc, n);
    e = false;
    out_is_t = false;
  } else if (exon && gr == 0 && split) {
    copy_or_overlay(e, out, gc, n);
    e = false;
    out_is_t = false;
  }
  // 11: text in front; drawing the layer over itself changes nothing.
  if (ton && tx == 0) {
    if (e) std::memcpy(out, t, size_t(n) * 2);
    else if (!out_is_t) overlay_where(out, t, tf, 1, n);
    e = false;
  }
  // 12: special priority puts the special pixels over everything; the
  // half-tone variant shows them at half brightness where nothing else is.
  // A row nothing was drawn into counts as empty here rather than keeping
  // the previous frame's pixels.
  if ((r2_ & 0x5C00) == 0x1400 && split) {
    if (e) std::memset(out, 0, size_t(n) * 2);
    overlay(out, gb, n);
    e = false;
  } else if ((r2_ & 0x5D00) == 0x1C00 && split) {
    if (e) std::memset(out, 0, size_t(n) * 2);
    for (int x = 0; x < n; ++x) {
      if (gb[x] && out[x] == 0) out[x] = (gb[x] >> 1) & 0x7BCF;
    }
    e = false;
  }
  // 13: nothing at all.
  if (e) std::memset(out, 0, size_t(n) * 2);
  if (out != row) std::memcpy(row, out, size_t(width_) * 2);
}

// ---------------------------------------------------------------- the static block

namespace {
alignas(Line) unsigned char g_storage[sizeof(Line)];
const Line* g_last = nullptr;
}  // namespace

void* storage() { return g_storage; }

bool form_available(Form form) {
  switch (form) {
    case Form::portable: return true;
#if defined(__aarch64__)
    case Form::neon: return true;
#elif defined(__x86_64__)
    case Form::avx2: return cpu_features::avx2();
    case Form::avx512: return cpu_features::avx2() && cpu_features::avx512bw();
#endif
    default: return false;
  }
}

Form best_form() {
  for (Form form : {Form::avx512, Form::avx2, Form::neon}) {
    if (form_available(form)) return form;
  }
  return Form::portable;
}

bool use_form(Form form) {
  if (!form_available(form)) return false;
  g_form = form;
  g_passes = passes_of(form);
  // The cache holds what the form in use reads.
  g_palette_cache.valid = false;
  return true;
}

Form current_form() { return g_form; }
const Line* last_line() { return g_last; }
void set_last_line(const Line* line) { g_last = line; }

}  // namespace x68k_compose
