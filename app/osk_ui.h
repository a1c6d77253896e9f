// The single on-screen keyboard of handheld mode: its visibility, the pad
// buttons it takes while shown, and its drawing along the bottom of the
// screen. Keys reach the machine as X68000 key codes. Main thread only.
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
// The height the keyboard takes on a width x height screen; 0 while hidden.
float handheld_keyboard_height(float width, float height);
// Draws the keyboard over everything while it is shown.
void handheld_keyboard_draw();
// The keyboard's model, built on first use.
Osk& handheld_keyboard();
