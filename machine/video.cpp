#include "machine/video.h"

#include <cstddef>
#include <cstring>

#include "machine/compose.h"
#include "machine/host_ticks.h"
#include "machine/machine.h"
#include "platform/byte_order.h"

namespace x68k {

// The record is compared and handed out byte for byte: its layout is fixed.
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

  sprite_bg.fill(state, crtc, line);

  Bus* b = bus();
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
  LineCacheEntry& e = line_cache[line];
  bool changed = !e.valid || e.palette_version != video.palette_version() ||
                 std::memcmp(&e.state, &state, sizeof state) != 0;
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
  e.state = state;
  e.palette_version = video.palette_version();
  e.version = bus()->video_version;
  return true;
}

}  // namespace x68k
