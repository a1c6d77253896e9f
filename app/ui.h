// The user interface drawn over the picture: on the desktop a right-click
// menu, the settings window, the synth panel, a statistics line and
// notices; in handheld mode the synth panel, the overlay and the notices.
// Main thread only. The settings record it works on, ui_settings(), comes
// with the settings store.
#pragma once

#include <string>

// The interface of one frame, between ImGui's new frame and its render.
void ui_draw();
// The part of a width x height display left for the emulated picture.
void ui_picture_rect(int width, int height, int* x, int* y, int* w, int* h);

// Shows text near the bottom of the window for 2.5 s, replacing any notice.
void ui_notice(const std::string& text);
// The text of the latest notice, shown or gone; "" before the first.
const std::string& ui_notice_text();
// A non-null name also opens the settings window.
void ui_set_missing_rom(const char* name);
const char* ui_missing_rom();
void ui_toggle_settings();
bool ui_settings_open();
void ui_set_handheld(bool on);
// Whether the synth panel is shown; the handheld menu toggles it.
bool* ui_show_synth();
// The entries of a folder of the data folder whose names do not begin with
// ".", files and folders alike; 0 when it does not exist.
int ui_rom_count(const char* folder);
// The input layer's hook for a pad mode switched with SELECT+START.
void ui_pad_mode_changed(int mode);
// At quit, before the runtime stops: ends a ROM import in progress.
void ui_shutdown();
