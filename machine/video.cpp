#include "machine/video.h"

#include <cstddef>
#include <cstring>

#include "machine/compose.h"
#include "machine/host_ticks.h"
#include "machine/machine.h"
#include "platform/byte_order.h"

namespace x68k {

// The record is hashed and handed out byte for byte: its layout is fixed.
static_assert(sizeof(x68k_line_state) == 119);
static_assert(offsetof(x68k_line_state, sp_line) == 24);
static_assert(offsetof(x68k_line_state, line_mode) == 45);
static_assert(offsetof(x68k_line_state, contrast) == 46);
static_assert(offsetof(x68k_line_state, crtc) == 53);
static_assert(offsetof(x68k_line_state, sp_regs) == 101);

namespace {

// The palette keeps the 68000 byte sequence: even (high) byte first.
inline uint16_t palette_entry(const uint16_t* palette, unsigned n) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(palette);
  return byte_order::load_be16(bytes + 2 * n);
}

}  // namespace

uint16_t Video::read(unsigned index, uint16_t) {
  if (index < 512) return palette_entry(bus()->palette(), index);
  if (index == kR0) return r_[0];
  if (index == kR1) return r_[1];
  if (index == kR2) return r_[2];
  return 0x00FF;
}

void Video::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (index < 512) {
    auto* bytes = reinterpret_cast<uint8_t*>(bus()->palette());
    if (lanes & 0xFF00) bytes[2 * index] = uint8_t(value >> 8);
    if (lanes & 0x00FF) bytes[2 * index + 1] = uint8_t(value);
    ++palette_version_;
    return;
  }
  if (index >= 896) return;
  uint16_t& r = r_[(index - kR0) / 128];
  r = uint16_t((r & ~lanes) | (value & lanes));
}

void Video::reset() {
  r_[0] = r_[1] = r_[2] = 0;
  contrast_ = -1;
  ++palette_version_;
}

void Video::set_contrast(int contrast) {
  if (contrast == contrast_) return;
  contrast_ = contrast;
  ++palette_version_;
}

void Video::fill(x68k_line_state& state) const {
  state.contrast = uint8_t(contrast_);  // -1 (never set) becomes 0xFF
  for (int n = 0; n < 3; ++n) byte_order::store_be16(state.vc + 2 * n, r_[n]);
}

// ---------------------------------------------------------------- the machine's picture side

void Machine::on_display_line(int line) {
  const uint64_t t0 = host_ticks();
  static x68k_line_state state;
  std::memset(&state, 0, sizeof state);
  crtc.fill(state, line);
  video.fill(state);

  // The nine sprite/BG registers at 0xEB0800: BG0 X, BG0 Y, BG1 X, BG1 Y, BG
  // control, H-TOTAL, H-DISP, V-DISP, RESOLUTION.
  Bus* b = bus();
  uint16_t sp[9];
  for (int i = 0; i < 9; ++i) {
    sp[i] = b->sprite()[0x400 + i];
    byte_order::store_be16(state.sp_regs + 2 * i, sp[i]);
  }
  const uint16_t bg_control = sp[4], h_disp = sp[6], v_disp = sp[7], resolution = sp[8];
  const int r02 = crtc.reg(2), r06 = crtc.reg(6), r20 = crtc.reg(20);
  state.sp_dx = int16_t(uint16_t(((h_disp & 0xFF) - r02) * 8 - 32));
  state.sp_dy = int16_t(((v_disp & 0xFF) - r06) / ((resolution & 4) ? 1 : 2));
  state.bg_base[0] = (bg_control & 0x01) ? ((bg_control & 0x06) ? 0x6000 : 0x4000) : 0;
  state.bg_base[1] = (bg_control & 0x08) ? ((bg_control & 0x30) ? 0x6000 : 0x4000) : 0;
  const uint16_t scroll_mask = (resolution & 3) ? 0x3FF : 0x1FF;
  state.bg_x[0] = sp[0] & scroll_mask;
  state.bg_y[0] = sp[1] & scroll_mask;
  state.bg_x[1] = sp[2] & scroll_mask;
  state.bg_y[1] = sp[3] & scroll_mask;
  state.bg_cell16 = (resolution & 3) ? 1 : 0;
  // The sprite raster runs at the sprite controller's own line rate, which may
  // differ from the CRTC's (256-line sprites on a 512-line screen).
  const int s_sp = ((resolution & 4) ? 2 : 1) - ((resolution & 0x10) ? 1 : 0);
  const int s_cr = ((r20 & 4) ? 2 : 1) - ((r20 & 0x10) ? 1 : 0);
  state.sp_line = ((line << s_sp) >> s_cr) + ((resolution & 0x10) ? 0 : (r06 >> s_cr) - ((v_disp & 0xFF) >> s_sp));

  uint16_t* row = nullptr;
  if (line < kFrameHeight && !gpu_compose) {
    row = frame + line * kFrameWidth;
    if (line_changed(state, line)) {
      x68k_compose::line(state, *b->video(), row);
      lines_changed[line] = 1;
    }
  }
  ++b->video_version;
  if (line_hook) line_hook(&state, row);
  add_compose_ticks(host_ticks() - t0);
}

bool Machine::line_changed(const x68k_line_state& state, int line) {
  // 64-bit FNV-1a over the record, with the palette version in the top half.
  uint64_t h = 14695981039346656037ull;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
  for (size_t i = 0; i < sizeof state; ++i) {
    h ^= bytes[i];
    h *= 0x100000001B3ull;
  }
  h ^= uint64_t(video.palette_version()) << 32;

  LineCacheEntry& e = line_cache[line];
  bool changed = !e.valid || e.hash != h;
  if (!changed) {
    // Same registers: only a write to a row this line shows can change it.
    const Bus* b = bus();
    const uint64_t v = e.version;
    const uint16_t r20 = uint16_t(state.crtc[40] << 8 | state.crtc[41]);
    const unsigned i = unsigned(line) + ((r20 & 0x1C) == 0x1C ? unsigned(line) : 0);
    changed = b->text_row_stamp[(i + state.text_y) & 1023] > v || b->sprite_stamp > v;
    for (int k = 0; k < 4 && !changed; ++k) changed = b->graphic_row_stamp[(i + state.gr_y[k]) & 511] > v;
  }
  if (!changed) return false;
  e.valid = 1;
  e.hash = h;
  e.version = bus()->video_version;
  return true;
}

}  // namespace x68k
