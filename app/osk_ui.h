// The drawing of the on-screen keyboard along the bottom of the screen.
// Main thread only.
#pragma once

// Draws the keyboard over everything while it is shown.
void handheld_keyboard_draw();
