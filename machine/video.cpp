/*
 * Keeps the palette in the bus's byte array in 68000 order and R0-R2 in host words; each palette
 * write, reset or contrast change bumps palette_version_ so readers can tell when cached colours
 * are stale.
 */
#include "machine/video.h"

#include "platform/byte_order.h"

namespace x68k {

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
  // Only the exact register words read back; other indices give 0x00FF.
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
  // Any word of a 128-word block selects its register: index 672 gives (672 - 512) / 128 = 1, R1.
  uint16_t& r = r_[(index - kR0) / 128];
  r = uint16_t((r & ~lanes) | (value & lanes));
}

void Video::reset() {
  r_[0] = r_[1] = r_[2] = 0;
  // -1 matches no contrast the system port writes, so its next set_contrast counts as a change,
  // even to 0.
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

}  // namespace x68k
