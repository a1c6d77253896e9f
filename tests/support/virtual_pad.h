// A gamepad made by SDL's virtual joystick driver, with every axis and
// button of a standard pad, so the input layer opens it as a real one.
#pragma once

#include <SDL3/SDL.h>

namespace virtual_pad {

// Attaches a pad named `name`; 0 when SDL cannot (SDL_GetError says why).
inline SDL_JoystickID attach(const char* name = "Virtual Pad") {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = name;
  return SDL_AttachVirtualJoystick(&desc);
}

}  // namespace virtual_pad
