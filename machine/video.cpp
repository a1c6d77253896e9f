#include "machine/video.h"

#include "machine/machine.h"

namespace x68k {

uint16_t Video::read(unsigned, uint16_t) { return 0x00FF; }

void Video::write(unsigned, uint16_t, uint16_t) {}

void Video::reset() { ++palette_version_; }

void Video::set_contrast(int) {}

void Video::fill(x68k_line_state&) const {}

// The machine's picture side, driven by the CRTC's display-line signal.

void Machine::on_display_line(int) {}

bool Machine::line_changed(const x68k_line_state&, int) { return true; }

}  // namespace x68k
