// The handheld overlay worked with the pad.
#pragma once

#include <string>

// The pad hook: true when the overlay consumed the button.
bool handheld_pad(int pin, bool down);
// True while the overlay owns the gamepad.
bool handheld_pad_captured();
// The folder of the game given on the command line, searched by the disk lists.
void handheld_set_launch_dir(const std::string& dir);
