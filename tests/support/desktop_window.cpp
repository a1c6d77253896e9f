/*
 * Drives the program's desktop window for tests: SetUp brings up SDL video and gamepad, the
 * window, input and the ImGui interface in that order, and TearDown takes them down in reverse,
 * stopping the machine only if the app had started. Every interaction is a synthetic SDL event
 * pushed onto the queue followed by main-loop passes, so ImGui's hover state is read only after a
 * pass. Sweeps find items by moving the pointer in steps, and count_colour reads back the X
 * server's pixels.
 */
#include "support/desktop_window.h"

#include <algorithm>
#include <cstdlib>

#include "app/input.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/ui.h"
#include "app/video.h"
#include "runtime/emulator.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace desktop_window {

void Fixture::SetUp() {
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
  ASSERT_TRUE(video_init(false, width, height)) << SDL_GetError();
  window = video_window();
  SDL_ShowWindow(window);
  input_init(window);
  ui_init(1.0f);
  ui_load_settings();
}

void Fixture::TearDown() {
  ui_shutdown();
  if (app_started()) mac_stop();
  video_shutdown();
  SDL_Quit();
}

void Fixture::pass(int count) {
  for (int i = 0; i < count; ++i) app_run_pass();
}

void Fixture::push_mouse(Uint32 type, float x, float y, Uint8 button) {
  SDL_Event event{};
  event.type = type;
  if (type == SDL_EVENT_MOUSE_MOTION) {
    // ImGui's SDL back end reads the pointer's global position while the
    // window has the focus: the X pointer itself has to move.
    SDL_WarpMouseInWindow(window, x, y);
    event.motion.windowID = SDL_GetWindowID(window);
    event.motion.x = x;
    event.motion.y = y;
  } else {
    event.button.windowID = SDL_GetWindowID(window);
    event.button.button = button;
    event.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    // One click per press, so a press never counts as a double click.
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
  }
  SDL_PushEvent(&event);
}

void Fixture::click(float x, float y, Uint8 button) {
  push_mouse(SDL_EVENT_MOUSE_MOTION, x, y);
  // Each event gets its own pass, so ImGui sees hover, press and release in separate frames; the
  // second pass after the release gives the result another frame before the test reads it.
  pass();
  push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, x, y, button);
  pass();
  push_mouse(SDL_EVENT_MOUSE_BUTTON_UP, x, y, button);
  pass(2);
}

ImGuiWindow* Fixture::shown(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  // A window known by name but not active this frame counts as not shown.
  return w && w->Active ? w : nullptr;
}

// Any open popup counts, not only menus.
bool Fixture::menu_open() { return GImGui->OpenPopupStack.Size > 0; }

std::set<ImGuiID> Fixture::sweep(ImGuiWindow* w, ImGuiID wanted, ImVec2* found) {
  std::set<ImGuiID> hovered;
  const ImVec2 pos = w->Pos, size = w->Size;
  // Samples 24 pixels in from the left edge, every 4 pixels from 4 below the top to 2 above the
  // bottom: a window at y 100 and 50 high is probed at 104, 108, ..., 144.
  for (float y = pos.y + 4; y < pos.y + size.y - 2; y += 4) {
    const float x = pos.x + 24;
    push_mouse(SDL_EVENT_MOUSE_MOTION, x, y);
    pass();
    const ImGuiID id = GImGui->HoveredId;
    if (id) hovered.insert(id);
    // With wanted 0 the sweep never stops early.
    if (wanted && id == wanted) {
      if (found) *found = ImVec2(x, y);
      break;
    }
  }
  return hovered;
}

// Steps of 8 pixels down and 12 across meet every button and row once.
std::map<ImGuiID, Fixture::Hit> Fixture::sweep_line(ImVec2 from, ImVec2 to) {
  std::map<ImGuiID, Hit> met;
  const float length = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
  // Steps run along the longer axis: a line from (0, 0) to (120, 30) has length 120, step 12, and
  // is probed at eleven points.
  const float step = std::abs(to.x - from.x) > std::abs(to.y - from.y) ? 12 : 8;
  for (float t = 0; t <= length; t += step) {
    const ImVec2 at(from.x + (to.x - from.x) * t / length, from.y + (to.y - from.y) * t / length);
    push_mouse(SDL_EVENT_MOUSE_MOTION, at.x, at.y);
    pass();
    // emplace keeps the first point where an item was met.
    if (GImGui->HoveredId) met.emplace(GImGui->HoveredId, Hit{at, GImGui->HoveredIdIsDisabled});
  }
  return met;
}

bool Fixture::click_item(ImGuiWindow* w, const char* label) {
  ImVec2 at;
  const std::set<ImGuiID> seen = sweep(w, w->GetID(label), &at);
  // An item never hovered leaves `at` unset, so nothing is clicked.
  if (!seen.count(w->GetID(label))) return false;
  click(at.x, at.y);
  return true;
}

int Fixture::count_colour(ImVec2 min, ImVec2 max, int r, int g, int b) {
  Display* display = static_cast<Display*>(
      SDL_GetPointerProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
  const ::Window xw =
      ::Window(SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  // -1, unlike a count of 0, means the pixels could not be read.
  if (!display || !xw) return -1;
  // Waits until the server has handled earlier requests, so the image shows what was drawn.
  XSync(display, False);
  XImage* image = XGetImage(display, xw, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image) return -1;
  int count = 0;
  for (int y = std::max(0, int(min.y)); y < std::min(height, int(max.y)); ++y) {
    for (int x = std::max(0, int(min.x)); x < std::min(width, int(max.x)); ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Takes red, green and blue from bits 16, 8 and 0; each channel within 12 matches, so (250,
      // 10, 0) counts as (255, 0, 0).
      const int pr = int((p >> 16) & 255), pg = int((p >> 8) & 255), pb = int(p & 255);
      if (std::abs(pr - r) <= 12 && std::abs(pg - g) <= 12 && std::abs(pb - b) <= 12) ++count;
    }
  }
  XDestroyImage(image);
  return count;
}

}  // namespace desktop_window
