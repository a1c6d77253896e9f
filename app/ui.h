// The user interface drawn over the picture: on the desktop a right-click
// menu, the settings window, the synth panel, a statistics line and
// notices; in handheld mode the synth panel, the overlay and the notices.
// It draws the models below it and forwards what the user does to them.
// Main thread only.
#pragma once

// Loads the interface font, scales the style for the display and puts the
// interface into the window's frames.
void ui_init(float scale);
// The interface of one frame, between ImGui's new frame and its render.
void ui_draw();
// The part of a width x height display left for the emulated picture.
void ui_picture_rect(int width, int height, int* x, int* y, int* w, int* h);
// At quit, before the runtime stops: ends a ROM import in progress.
void ui_shutdown();
