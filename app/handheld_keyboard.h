// The single on-screen keyboard of handheld mode: its visibility, the pad
// buttons it takes while shown and the room it takes on the screen. Keys
// reach the machine as X68000 key codes. Main thread only.
#pragma once

class Osk;

bool handheld_keyboard_open();
// Showing lets go of everything the pad router holds, since the pad now works
// the keyboard; hiding lets go of every key the keyboard holds down.
void handheld_keyboard_show(bool show);
void handheld_keyboard_release();
void handheld_keyboard_release_held();
// A pad input (UP, DOWN, LEFT, RIGHT move, A types, B hides); always true,
// since every button belongs to the keyboard while it is shown.
bool handheld_keyboard_pad(int pin, bool down);
// Key units of the keyboard on a width x height screen: six rows in at most
// half its height, 23 units across at most its width.
float handheld_keyboard_unit(float width, float height);
// The height the keyboard takes on a width x height screen; 0 while hidden.
float handheld_keyboard_height(float width, float height);
// The keyboard's model, built on first use.
Osk& handheld_keyboard();
