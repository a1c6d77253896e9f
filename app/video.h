// The main window, its OpenGL ES 3.0 context, the picture and panel textures,
// and the drawing of each frame: the newest emulated picture letterboxed at
// the machine's aspect, then the user interface on top. Main thread only.
#pragma once

#include <SDL3/SDL.h>
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/emulator.h"

// width and height come from "--size"; 0 and 0 choose the default size,
// any other size is fitted to the display (fit_window_size).
bool video_init(bool handheld, int width, int height);
SDL_Window* video_window();
// What video_frame draws over the picture and how much of the window it
// leaves the picture; until set, nothing and all of it.
void video_set_interface(void (*draw)(), void (*picture_rect)(int width, int height, int* x, int* y,
                                                              int* w, int* h));
bool app_fullscreen();
void app_toggle_fullscreen();
// Draws and presents one frame; waits for vertical sync, or, where that does
// not work, for the rest of the frame time at the display's refresh.
void video_frame();
void video_shutdown();
const mac_frame* video_last_frame();
// Uploads a panel picture (at most 1280 x 480, rows packed) and returns the
// texture that holds it.
int video_update_lcd(const uint16_t* pixels, int width, int height);

struct WindowSize {
  int width, height;
};
// A requested window size within the usable part of the display, each side
// at least 1; a display of unknown size (0 x 0) bounds each side at 8192.
WindowSize fit_window_size(int width, int height, WindowSize usable);

// Adds a font file as the interface font, every character the interface
// prints drawn from it or a look-alike of its own; null when it cannot load.
ImFont* add_interface_font(const std::string& path);
// Font files to try, best first.
std::vector<std::string> font_candidates();

// Where a width x height picture of the given aspect lands: the rectangle
// in display coordinates and the texture coordinates of its far corner.
struct PictureQuad {
  float x0, y0, x1, y1;
  float u1, v1;
};
// origin: the main viewport's position; area: the part of the display the
// interface leaves for the picture.
PictureQuad picture_quad(float origin_x, float origin_y, int area_x, int area_y, int area_width,
                         int area_height, int width, int height, int aspect);
