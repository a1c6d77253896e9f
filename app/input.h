// SDL keyboard, mouse and gamepad events of the main window, turned into the
// emulation API's input calls. Main thread only.
#pragma once

#include <SDL3/SDL.h>

#include <string>

// Hooks the shell installs; null when unset.
// Called with the new pad mode (0 joystick, 1 keys and mouse) after the
// SELECT+START chord switched it.
extern void (*input_on_mode_change)(int mode);
// First refusal on every gamepad button: pad input 0-25, 26 for the guide
// button, -1 (and false) to forget any chord in progress. True consumes it.
extern bool (*input_pad_hook)(int pin, bool down);
// True while the interface owns the gamepad; sticks and triggers then stay
// away from the emulator.
extern bool (*input_pad_captured)();

void input_init(SDL_Window* window);
// keys_allowed: the main window has keyboard focus and the interface does
// not want the keyboard. It gates key presses only; releases always pass.
void input_event(const SDL_Event& event, bool keys_allowed);
// Once per main-loop pass: reports a pad mode switched by the chord.
void input_poll();

void input_set_mouse_mode(bool on);
bool input_mouse_mode();
int input_pad_count();
std::string input_pad_name(int index);
void input_release_all();
