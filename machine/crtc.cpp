/*
 * Emulates the CRTC: 24 registers and an operation register set the dot clock, line and frame
 * timing, display window, scroll values and VRAM access modes. attach gives every slot_ entry a
 * scheduler slot, and reset arms the first line start. Each line start re-arms sync end, display
 * start, display end and the next line start from the current time. That chain drives the raster
 * counter and the raster, vdisp, hsync and display_line signals. Timing is recomputed only at
 * reset and at frame wrap. The nested Gvram and Tvram map CPU accesses onto the bus's VRAM and
 * mark changed blocks and rows.
 */
#include "machine/crtc.h"

#include <algorithm>
#include <climits>

#include "platform/byte_order.h"

namespace x68k {

namespace {

// Power-on registers: the 768 x 512 mode at 31 kHz.
constexpr uint16_t kResetRegisters[24] = {
    0x0089, 0x000E, 0x001C, 0x007C, 0x0237, 0x0005, 0x0028, 0x0228, 0x001B, 0, 0, 0,
    0,      0,      0,      0,      0,      0,      0,      0,      0x0016, 0, 0, 0,
};

// The two crystals behind the dot clock.
constexpr double kHighClockHz = 69551990.0;
constexpr double kLowClockHz = 38863630.0;

// A text plane is 65536 words; a raster (4 text rows) is 256 of them.
constexpr unsigned kPlaneWords = 65536;
// Graphic storage is 512 rows of 512 words, so graphic word indices wrap at this count.
constexpr unsigned kGraphicWords = 262144;

// Replaces only the bits set in mask; a lane mask of 0xFF00 writes just the high byte.
inline void store(uint16_t& word, uint16_t value, uint16_t mask) {
  word = uint16_t((word & ~mask) | (value & mask));
}

// Marks the word's 32-word dirty block and stamps its 64-word row within the plane, so the same
// row of all four planes shares one stamp.
inline void touch_text(Bus* b, unsigned word) {
  b->mark_dirty(word >> 5);
  b->text_row_stamp[(word & 0xFFFF) >> 6] = b->video_version;
}

// Graphic dirty blocks are numbered after the text ones, from kGraphicBlock0. Each 512-word
// storage row gets its own stamp.
inline void touch_graphic(Bus* b, unsigned word) {
  b->mark_dirty(Bus::kGraphicBlock0 + (word >> 5));
  b->graphic_row_stamp[word >> 9] = b->video_version;
}

}  // namespace

// Must run before reset, the timers or the copy and clear operations, because they all use
// scheduler_, which only this sets.
void Crtc::attach(Scheduler& scheduler, const Signals& signals) {
  scheduler_ = &scheduler;
  signals_ = signals;
  for (int& s : slot_) s = scheduler.add(&Crtc::on_timer, this);
  reset();
}

void Crtc::reset() {
  // Clearing op_ also drops a running clear's busy bit. The first line start is armed at the
  // current time, and it increments raster_ first, so the first raster handled is 1.
  std::copy(std::begin(kResetRegisters), std::end(kResetRegisters), r_);
  op_ = 0;
  raster_ = 0;
  raster_flag_ = false;
  compute_frame();
  scheduler_->arm(slot_[kLineStart], scheduler_->current_ps(), kLineStart);
}

void Crtc::compute_frame() {
  double divider;
  switch (r_[20] & 0x1F) {
    case 0x00: divider = 8; break;
    case 0x10: divider = 6; break;
    case 0x11:
    case 0x15: divider = 3; break;
    case 0x16: divider = 2; break;
    case 0x19: divider = 1.5; break;
    default: divider = 4; break;
  }
  // HRL stretches the high-clock 3 and 6 dividers to 4 and 8 (24 kHz modes).
  if ((r_[20] & 0x10) && hrl_ && (divider == 3 || divider == 6)) divider = divider * 4 / 3;
  // With the reset value R20 = 0x16, the divider is 2 on the high crystal: about 28756 ps per dot.
  const double dot_ps = divider / ((r_[20] & 0x10) ? kHighClockHz : kLowClockHz) * 1e12;
  const auto dots_ps = [dot_ps](double dots) { return uint64_t(dots * dot_ps + 0.5); };

  // Registers count 8-dot units, and R0 holds the total minus one unit, hence + 8. The reset R0 of
  // 0x89 gives 1104 dots, about 31.7 microseconds a line.
  line_ps_ = dots_ps(double(r_[0]) * 8 + 8);
  hdisp_start_ps_ = dots_ps(double(r_[2]) * 8);
  hdisp_end_ps_ = dots_ps(double(r_[3]) * 8);
  hsync_end_ps_ = dots_ps(double(r_[1]) * 8 + 8);
  // Every event of a line stays inside the line, whatever was written.
  if (hsync_end_ps_ >= line_ps_) hsync_end_ps_ = line_ps_ - 1;
  // If the start is not before the end, the end falls to the line's last picosecond. If the start
  // is still not before it, the start becomes 0, so start < end holds afterwards.
  if (hdisp_start_ps_ >= hdisp_end_ps_ || hdisp_end_ps_ >= line_ps_) hdisp_end_ps_ = line_ps_ - 1;
  if (hdisp_start_ps_ >= hdisp_end_ps_) hdisp_start_ps_ = 0;

  // R4 holds total rasters minus one, in ten bits. Together with the next lines this keeps
  // vdisp_start_ <= vdisp_end_ <= total_lines_.
  total_lines_ = (r_[4] & 0x3FF) + 1;
  vdisp_start_ = r_[6] & 0x3FF;
  vdisp_end_ = std::min(total_lines_, r_[7] & 0x3FF);
  if (vdisp_end_ < vdisp_start_) vdisp_start_ = vdisp_end_;
  frame_ps_ = line_ps_ * uint64_t(total_lines_);

  switch (r_[20] & 0x14) {
    case 0x10: line_mode_ = 1; break;  // 31 kHz, 256 lines: two rasters a line
    case 0x04: line_mode_ = 4; break;  // 15 kHz interlace: two lines a raster
    default: line_mode_ = 2; break;
  }

  // With the reset registers, 0x7C - 0x1C = 96 units gives 768 dots. A span under one unit falls
  // back to 8 dots.
  const int w = (r_[3] & 0xFF) - (r_[2] & 0xFF);
  width_ = w < 1 ? 8 : std::min(w * 8, 768);
  const int k = line_mode_ == 1 ? 1 : line_mode_ == 4 ? 4 : 2;
  // Reset R7 - R6 = 0x228 - 0x28 = 512 rasters; in mode 2 that gives 512 lines, clamped to 1-600.
  height_ = std::clamp((vdisp_end_ - vdisp_start_) * k / 2, 1, 600);

  aspect_ = 1333;
  // With the reset registers, h = 96 / 138 and v = 512 / 568 each divide to 1, giving 4000 / 3
  // rounded, 1333. Any empty window or zero total leaves 1333.
  if (r_[3] > r_[2] && r_[7] > r_[6] && r_[0] != 0 && r_[4] != 0) {
    // Displayed share of the line over the 768-dot mode's share, against the
    // same for the rasters, on a 4:3 tube.
    const double h = double(r_[3] - r_[2]) / (r_[0] + 1) / 0.6956521739130435;
    const double v = double(r_[7] - r_[6]) / (r_[4] + 1) / 0.9014084507042254;
    const double a = h * 4000 / (v * 3) + 0.5;
    // Caps a very wide h over a tiny v before the integer conversion.
    aspect_ = a >= double(INT_MAX) ? INT_MAX : int(a);
  }
}

void Crtc::on_timer(void* context, int param) {
  auto* self = static_cast<Crtc*>(context);
  switch (param) {
    case kLineStart: self->line_start(); break;
    case kDisplayStart:
      // The raster signal rises once, at display start of the raster that R9 names, and line_start
      // lowers it at the next line.
      if (self->raster_ == (self->r_[9] & 0x3FF) && !self->raster_flag_) {
        self->raster_flag_ = true;
        if (self->signals_.raster) self->signals_.raster(true);
      }
      break;
    case kDisplayEnd: self->display_end(); break;
    // The clear-busy bit falls kClearPs after the write that started the clear.
    case kClearDone: self->op_ &= uint16_t(~2u); break;
    case kSyncEnd:
      if (self->signals_.hsync) self->signals_.hsync(false);
      break;
    default: break;
  }
}

void Crtc::line_start() {
  if (raster_flag_) {
    raster_flag_ = false;
    if (signals_.raster) signals_.raster(false);
  }
  // raster_ is incremented before the compare. A wrap to 0 ends the frame and recomputes timing,
  // and the events armed below already use the new values.
  if (++raster_ >= total_lines_) {
    raster_ = 0;
    if (signals_.frame_end) signals_.frame_end();
    compute_frame();
  }
  const uint64_t start = scheduler_->current_ps();
  raster_start_ps_ = start;
  // When start equals end, vdisp rises and falls within the same line start.
  if (raster_ == vdisp_start_ && signals_.vdisp) signals_.vdisp(true);
  if (raster_ == vdisp_end_ && signals_.vdisp) signals_.vdisp(false);
  if (signals_.hsync) signals_.hsync(true);
  // While op bit 3 stays set, a raster copy runs at every line start, not only on the write.
  if (op_ & 8) raster_copy();
  scheduler_->arm(slot_[kSyncEnd], start + hsync_end_ps_, kSyncEnd);
  scheduler_->arm(slot_[kDisplayStart], start + hdisp_start_ps_, kDisplayStart);
  scheduler_->arm(slot_[kDisplayEnd], start + hdisp_end_ps_, kDisplayEnd);
  scheduler_->arm(slot_[kLineStart], start + line_ps_, kLineStart);
}

void Crtc::display_end() {
  // Example in mode 4: raster offset r = 10 gives picture rows 20 and 21. In mode 1 only odd
  // offsets emit a row, so r = 11 gives row 5.
  if (raster_ < vdisp_start_ || raster_ >= vdisp_end_ || !signals_.display_line) return;
  const int r = raster_ - vdisp_start_;
  switch (line_mode_) {
    case 4:
      if (2 * r < height_) signals_.display_line(2 * r);
      if (2 * r + 1 < height_) signals_.display_line(2 * r + 1);
      break;
    case 1:
      if (r & 1) signals_.display_line(r / 2);
      break;
    default:
      if (r < height_) signals_.display_line(r);
      break;
  }
}

// ---------------------------------------------------------------- registers

uint16_t Crtc::read(unsigned index, uint16_t) {
  if (index < 24) {
    if (index == 9) return 0;  // the raster-interrupt line does not read back
    if (index >= 10 && index <= 13) return r_[index] & 0x3FF;
    if (index >= 14 && index <= 19) return r_[index] & 0x1FF;
    return r_[index];
  }
  if (index == kOperation) return op_;
  // Every other index reads 0xFFFF.
  return 0xFFFF;
}

void Crtc::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (index < 24) {
    // Register writes store only the selected byte lanes and do not recompute timing, which waits
    // for the next frame wrap.
    store(r_[index], value, lanes);
    return;
  }
  if (index != kOperation) return;
  // Bit 1 gets set only by the clear below. Writing 2 with no page selected in R21 bits 0-3 leaves
  // it clear.
  op_ = value & 0xFFFD;
  if (value & 8) raster_copy();
  if ((value & 2) && (r_[21] & 0xF)) {
    fast_clear();
    op_ |= 2;
    // A new clear re-arms kClearDone from now, replacing any earlier deadline.
    scheduler_->arm(slot_[kClearDone], scheduler_->current_ps() + kClearPs, kClearDone);
  }
}

// Scroll values are masked as on read. The 24 raw registers go to s.crtc as big-endian pairs, 48
// bytes.
void Crtc::fill(x68k_line_state& s, int line) const {
  s.line = uint16_t(line);
  s.width = uint16_t(width_);
  s.text_x = r_[10] & 0x3FF;
  s.text_y = r_[11] & 0x3FF;
  s.gr_x[0] = r_[12] & 0x3FF;
  s.gr_y[0] = r_[13] & 0x3FF;
  for (int p = 1; p < 4; ++p) {
    s.gr_x[p] = r_[12 + 2 * p] & 0x1FF;
    s.gr_y[p] = r_[13 + 2 * p] & 0x1FF;
  }
  s.line_mode = uint8_t(line_mode_);
  byte_order::store_be16s<24>(s.crtc, r_);
}

// ---------------------------------------------------------------- copy and clear

void Crtc::raster_copy() {
  Bus* b = bus();
  uint16_t* text = b->tvram();
  // R22's high byte names the source raster and its low byte the destination, each 256 words. R21
  // bits 0-3 select planes. R22 = 0x0102 copies words 256-511 to 512-767 in each selected plane.
  const unsigned src = unsigned(r_[22] >> 8) * 256;
  const unsigned dst = unsigned(r_[22] & 0xFF) * 256;
  for (unsigned p = 0; p < 4; ++p) {
    if (!(r_[21] & (1u << p))) continue;
    const unsigned base = p * kPlaneWords;
    for (unsigned i = 0; i < 256; ++i) {
      text[base + dst + i] = text[base + src + i];
      touch_text(b, base + dst + i);
    }
  }
}

void Crtc::fast_clear() {
  Bus* b = bus();
  uint16_t* g = b->gvram();
  uint16_t keep = 0xFFFF;
  for (unsigned n = 0; n < 4; ++n) {
    // Each selected page n clears nibble n of every word: R21 = 0x5 gives keep = 0xF0F0.
    if (r_[21] & (1u << n)) keep &= uint16_t(~(0xFu << (4 * n)));
  }
  const unsigned y0 = r_[13] & 0x1FF;
  const unsigned x0 = r_[12] & 0x1FF;
  const unsigned rows = (r_[20] & 0x0C) ? 512 : 256;
  const unsigned count = (r_[20] & 3) == 0 ? 256 : (r_[20] & 3) == 1 ? 512 : 768;
  // In the 512-wide case, rows past 511 wrap through the modulo on the word index.
  for (unsigned y = y0; y < y0 + rows; ++y) {
    if (r_[20] & 0x400) {
      // 1024 mode: the four quarters share each storage row.
      const unsigned first = (y & 511) * 512;
      for (unsigned i = 0; i < 512; ++i) {
        g[first + i] &= keep;
        touch_graphic(b, first + i);
      }
    } else {
      const unsigned first = y * 512 + x0;
      for (unsigned i = 0; i < count; ++i) {
        const unsigned w = (first + i) % kGraphicWords;
        g[w] &= keep;
        touch_graphic(b, w);
      }
    }
  }
}

// ---------------------------------------------------------------- graphic VRAM

uint16_t Crtc::Gvram::read(unsigned index, uint16_t) {
  const uint16_t* g = bus()->gvram();
  const uint16_t r20 = crtc_->r_[20];
  // R20 bit 11 gives the raw words. Bit 10 gives 1024 x 1024 dots, each quarter one nibble of the
  // shared word. Otherwise bits 8-9 pick 4-bit pages (index bits 18-19 pick the nibble), 8-bit
  // pages (two 256K-word halves for the low and high bytes) or 16-bit words.
  if (r20 & 0x800) return index < kGraphicWords ? g[index] : 0xFFFF;
  if (r20 & 0x400) {
    const unsigned x = index & 1023, y = (index >> 10) & 1023;
    const unsigned nibble = (x >> 9) + 2 * (y >> 9);
    return (g[(y & 511) * 512 + (x & 511)] >> (4 * nibble)) & 0xF;
  }
  switch ((r20 >> 8) & 3) {
    case 0: return (g[index & 0x3FFFF] >> (4 * ((index >> 18) & 3))) & 0xF;
    case 1:
      if (index < 0x40000) return g[index] & 0xFF;
      if (index < 0x80000) return g[index - 0x40000] >> 8;
      return 0xFFFF;
    case 3: return index < kGraphicWords ? g[index] : 0xFFFF;
    default: return 0xFFFF;
  }
}

void Crtc::Gvram::write(unsigned index, uint16_t value, uint16_t lanes) {
  Bus* b = bus();
  uint16_t* g = b->gvram();
  const uint16_t r20 = crtc_->r_[20];
  // The packed modes take only the odd (low) byte of a write.
  const bool low = lanes & 0x00FF;
  unsigned word;
  if (r20 & 0x800) {
    if (index >= kGraphicWords) return;
    word = index;
    store(g[word], value, lanes);
  } else if (r20 & 0x400) {
    if (!low) return;
    const unsigned x = index & 1023, y = (index >> 10) & 1023;
    const unsigned shift = 4 * ((x >> 9) + 2 * (y >> 9));
    word = (y & 511) * 512 + (x & 511);
    // Example: x = 600 and y = 700 select nibble 1 + 2 = 3, bits 12-15 of word 188 * 512 + 88.
    store(g[word], uint16_t((value & 0xF) << shift), uint16_t(0xF << shift));
  } else {
    switch ((r20 >> 8) & 3) {
      case 0: {
        if (!low) return;
        const unsigned shift = 4 * ((index >> 18) & 3);
        word = index & 0x3FFFF;
        store(g[word], uint16_t((value & 0xF) << shift), uint16_t(0xF << shift));
        break;
      }
      case 1:
        if (!low || index >= 0x80000) return;
        if (index < 0x40000) {
          word = index;
          store(g[word], value & 0xFF, 0x00FF);
        } else {
          // Indices 0x40000-0x7FFFF write the high byte of the same words as the lower half.
          word = index - 0x40000;
          store(g[word], uint16_t(value << 8), 0xFF00);
        }
        break;
      case 3:
        if (index >= kGraphicWords) return;
        word = index;
        store(g[word], value, lanes);
        break;
      default: return;
    }
  }
  // Only branches that stored reach here, with word set; the early returns mark nothing.
  touch_graphic(b, word);
}

// ---------------------------------------------------------------- text VRAM

uint16_t Crtc::Tvram::read(unsigned index, uint16_t) { return bus()->tvram()[index & 0x3FFFF]; }

void Crtc::Tvram::write(unsigned index, uint16_t value, uint16_t lanes) {
  Bus* b = bus();
  uint16_t* t = b->tvram();
  const uint16_t r21 = crtc_->r_[21];
  uint16_t mask = lanes;
  if (r21 & 0x200) mask &= uint16_t(~crtc_->r_[23]);  // bit mask: set bits are kept
  if (r21 & 0x100) {
    // Simultaneous access: one write lands in every selected plane.
    const unsigned w = index & 0xFFFF;
    // R21 bits 4-7 select planes 0-3, and only the index's low 16 bits are used.
    for (unsigned p = 0; p < 4; ++p) {
      if (!(r21 & (0x10u << p))) continue;
      store(t[p * kPlaneWords + w], value, mask);
      touch_text(b, p * kPlaneWords + w);
    }
    return;
  }
  // Otherwise the index addresses all four planes in 18 bits.
  const unsigned w = index & 0x3FFFF;
  store(t[w], value, mask);
  touch_text(b, w);
}

}  // namespace x68k
