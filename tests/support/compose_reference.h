// The line compositor written again the slow way, to check the machine's
// against: every dot of the row is worked out on its own, straight from the
// video controller's layering rules (palette, text, sprites and BG, the
// graphic modes, the priority merge, special priority and half-tone). It
// shares nothing with the machine's compositor but the line state and the
// video memories it reads, so a mistake in one shows as a different pixel.
#pragma once

#include "machine/core_api.h"

namespace compose_reference {

// Writes the line's width in pixels (at most the 800 of a frame row); the
// rest of the row is left alone.
void compose_line(const x68k_line_state& state, const x68k_video_memory& memory, unsigned short* row);

}  // namespace compose_reference
