// The user interface drawn over the picture. The record of the user's
// settings it works on, ui_settings(), comes with the settings store. Main
// thread only.
#pragma once

#include <string>

#include "app/settings.h"

// The interface of one frame, between ImGui's new frame and its render.
void ui_draw();
// The part of a width x height display left for the emulated picture.
void ui_picture_rect(int width, int height, int* x, int* y, int* w, int* h);

void ui_set_missing_rom(const char* name);
const char* ui_missing_rom();
void ui_toggle_settings();
bool ui_settings_open();
void ui_set_handheld(bool on);
// The input layer's hook for a pad mode switched with SELECT+START.
void ui_pad_mode_changed(int mode);
// Shows text for 2.5 s near the bottom of the main window, replacing the
// notice shown before.
void ui_notice(const std::string& text);
