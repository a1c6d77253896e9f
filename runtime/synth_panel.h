// A module's panel picture drawn for the front end, by the picture's kind.
#pragma once

#include <cstdint>

#include "synth/sound_module.h"

namespace mac {

// Draws the module's newest picture into a width x height RGB565 buffer
// (rows packed): 1 for a text panel, 2 for the dot panel (its first
// 480 x 152 pixels), 0 when nothing was drawn. A module without a picture
// yet gives a blank amber text panel.
int draw_panel(synth::SoundModule& module, uint16_t* pixels, int width, int height);

}  // namespace mac
