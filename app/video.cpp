#include "app/video.h"

#include <GLES3/gl3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/data_folder.h"
#include "app/dialogs.h"

namespace {

constexpr int kPictureWidth = 800;
constexpr int kPictureHeight = 600;
constexpr int kPanelWidth = 1280;
constexpr int kPanelHeight = 480;
constexpr float kFontPixels = 17.0f;
// A live resize sends a stream of events; redrawing for each one would
// starve the resize itself.
constexpr uint64_t kRedrawGapMs = 7;
// The bound of a window size when the display's size is not known.
constexpr int kLargestUnknownDisplay = 8192;
// When the display does not say.
constexpr float kAssumedRefreshHz = 60.0f;

SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;
bool handheld = false;
GLuint picture_texture = 0;
GLuint panel_texture = 0;
uint16_t picture[kPictureWidth * kPictureHeight];
mac_frame frame = {};
int aspect = 0;
#ifdef IMGUI_HAS_VIEWPORT
bool viewports = false;
#endif
bool drawing = false;
void (*draw_interface)() = nullptr;
void (*interface_picture_rect)(int, int, int*, int*, int*, int*) = nullptr;
uint64_t drawn_at = 0;
uint64_t next_frame_ns = 0;  // when the next frame is due at the display's refresh

GLuint make_texture(int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB565, width, height, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
               nullptr);
  return texture;
}

// The part of the display a window may take; 0 x 0 when SDL cannot tell.
WindowSize usable_display_size(SDL_DisplayID display) {
  SDL_Rect bounds{};
  if (!SDL_GetDisplayUsableBounds(display, &bounds)) return {0, 0};
  return {bounds.w, bounds.h};
}

uint64_t display_frame_ns() {
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
  const float hz = mode && mode->refresh_rate > 0.0f ? mode->refresh_rate : kAssumedRefreshHz;
  return static_cast<uint64_t>(1e9 / hz);
}

// Without working vertical sync (software rendering, some virtual machines
// and remote desktops) the swap returns at once and the loop would draw
// hundreds of frames a second on two cores. A frame presented before its
// time at the display's refresh waits for the rest of it; with vertical sync
// the swap itself has already waited, and this adds nothing.
void pace_to_display() {
  const uint64_t period_ns = display_frame_ns();
  const uint64_t now_ns = SDL_GetTicksNS();
  if (now_ns < next_frame_ns) {
    SDL_DelayPrecise(next_frame_ns - now_ns);
    next_frame_ns += period_ns;
  } else {
    next_frame_ns = now_ns + period_ns;
  }
}

bool SDLCALL watch_events(void*, SDL_Event* event) {
  if ((event->type == SDL_EVENT_WINDOW_EXPOSED || event->type == SDL_EVENT_WINDOW_RESIZED) &&
      window && event->window.windowID == SDL_GetWindowID(window) && !drawing &&
      SDL_GetTicks() - drawn_at > kRedrawGapMs) {
    video_frame();
  }
  return true;
}

}  // namespace

PictureQuad picture_quad(float origin_x, float origin_y, int area_x, int area_y, int area_width,
                         int area_height, int width, int height, int aspect) {
  int fx = 0, fy = 0, fw = 0, fh = 0;
  mac_fit(area_width, area_height, aspect, &fx, &fy, &fw, &fh);
  PictureQuad quad;
  quad.x0 = origin_x + static_cast<float>(area_x + fx);
  quad.y0 = origin_y + static_cast<float>(area_y + fy);
  quad.x1 = quad.x0 + static_cast<float>(fw);
  quad.y1 = quad.y0 + static_cast<float>(fh);
  quad.u1 = static_cast<float>(width) / kPictureWidth;
  quad.v1 = static_cast<float>(height) / kPictureHeight;
  return quad;
}

WindowSize fit_window_size(int width, int height, WindowSize usable) {
  if (usable.width <= 0 || usable.height <= 0) usable = {kLargestUnknownDisplay, kLargestUnknownDisplay};
  return {std::clamp(width, 1, usable.width), std::clamp(height, 1, usable.height)};
}

bool video_init(bool handheld_mode, int width, int height) {
  handheld = handheld_mode;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  int window_width = width;
  int window_height = height;
  if (width != 0) {
    // "--size" comes from the user as it stands; X refuses, or asserts on,
    // a window far beyond the screen.
    const WindowSize fitted = fit_window_size(width, height, usable_display_size(display));
    window_width = fitted.width;
    window_height = fitted.height;
  } else {
    const SDL_DisplayMode* mode = handheld ? SDL_GetDesktopDisplayMode(display) : nullptr;
    if (mode) {
      window_width = mode->w;
      window_height = mode->h;
    } else {
      float scale = SDL_GetDisplayContentScale(display);
      if (!(scale > 0.0f)) scale = 1.0f;
      window_width = static_cast<int>(kPictureWidth * scale);
      window_height = static_cast<int>(kPictureHeight * scale);
    }
    if (handheld) flags |= SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS;
  }
  window = SDL_CreateWindow("Yantu", window_width, window_height, flags);
  if (!window) return false;
  context = SDL_GL_CreateContext(window);
  if (!context || !SDL_GL_MakeCurrent(window, context)) return false;
  SDL_GL_SetSwapInterval(1);

  picture_texture = make_texture(kPictureWidth, kPictureHeight);
  frame.pixels = picture;

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
#ifdef IMGUI_HAS_VIEWPORT
  // Windows of the interface may leave the main window on the desktop; as
  // desktop windows of their own they want the usual decorations.
  if (!handheld) {
    io.ConfigFlags |= ImGuiConfigFlags_ViewportsEnable;
    io.ConfigViewportsNoDecoration = false;
    viewports = true;
  }
#endif
  ImGui::StyleColorsDark();
  ImGui_ImplSDL3_InitForOpenGL(window, context);
  ImGui_ImplOpenGL3_Init("#version 300 es");

  SDL_AddEventWatch(watch_events, nullptr);
  dialogs_set_parent(window);
  return true;
}

SDL_Window* video_window() { return window; }

void video_set_interface(void (*draw)(), void (*picture_rect)(int, int, int*, int*, int*, int*)) {
  draw_interface = draw;
  interface_picture_rect = picture_rect;
}

bool app_fullscreen() {
  return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void app_toggle_fullscreen() { SDL_SetWindowFullscreen(window, !app_fullscreen()); }

void video_frame() {
  if (!window || drawing) return;
  drawing = true;

  if (mac_take_frame(&frame) == 1) {
    glBindTexture(GL_TEXTURE_2D, picture_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGB,
                    GL_UNSIGNED_SHORT_5_6_5, picture);
    aspect = frame.aspect;
  }

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  ImGui::NewFrame();

  if (frame.width > 0) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const int width = static_cast<int>(io.DisplaySize.x);
    const int height = static_cast<int>(io.DisplaySize.y);
    int x = 0, y = 0, w = width, h = height;
    if (interface_picture_rect) interface_picture_rect(width, height, &x, &y, &w, &h);
    PictureQuad quad = picture_quad(viewport->Pos.x, viewport->Pos.y, x, y, w, h, frame.width,
                                    frame.height, aspect);
    ImGui::GetBackgroundDrawList()->AddImage(
        ImTextureRef(static_cast<ImTextureID>(picture_texture)), ImVec2(quad.x0, quad.y0),
        ImVec2(quad.x1, quad.y1), ImVec2(0.0f, 0.0f), ImVec2(quad.u1, quad.v1), IM_COL32_WHITE);
  }

  if (draw_interface) draw_interface();
  ImGui::Render();

  int pixel_width = 0, pixel_height = 0;
  SDL_GetWindowSizeInPixels(window, &pixel_width, &pixel_height);
  glViewport(0, 0, pixel_width, pixel_height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

#ifdef IMGUI_HAS_VIEWPORT
  if (viewports) {
    ImGui::UpdatePlatformWindows();
    ImGui::RenderPlatformWindowsDefault();
    SDL_GL_MakeCurrent(window, context);
  }
#endif

  SDL_GL_SwapWindow(window);
  pace_to_display();
  drawn_at = SDL_GetTicks();
  drawing = false;
}

void video_shutdown() {
  if (!window) return;
  SDL_RemoveEventWatch(watch_events, nullptr);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DestroyContext(context);
  context = nullptr;
  picture_texture = 0;
  panel_texture = 0;
  dialogs_set_parent(nullptr);
  SDL_DestroyWindow(window);
  window = nullptr;
}

const mac_frame* video_last_frame() { return &frame; }

int video_update_lcd(const uint16_t* pixels, int width, int height) {
  if (panel_texture == 0) panel_texture = make_texture(kPanelWidth, kPanelHeight);
  glBindTexture(GL_TEXTURE_2D, panel_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, pixels);
  return static_cast<int>(panel_texture);
}

std::vector<std::string> font_candidates() {
  std::vector<std::string> fonts;
  if (!handheld) {
    fonts = {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
             "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
             "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"};
  }
  fonts.push_back((std::filesystem::path(exe_dir()) / "Yantu-font.otf").string());
  return fonts;
}

ImFont* add_interface_font(const std::string& path) {
  ImFontConfig config;
  config.Flags |= ImFontFlags_NoLoadError;
  ImFont* font = ImGui::GetIO().Fonts->AddFontFromFileTTF(path.c_str(), kFontPixels, &config);
  if (!font) return nullptr;
  // Characters the interface prints that a font may lack, each with a
  // look-alike it is more likely to have: IPAex Gothic has the Greek mu but
  // not the micro sign of the statistics line's "µs".
  static constexpr ImWchar kLookAlikes[][2] = {{0x00B5, 0x03BC}};
  for (const auto& pair : kLookAlikes) {
    if (!font->IsGlyphInFont(pair[0]) && font->IsGlyphInFont(pair[1])) font->AddRemapChar(pair[0], pair[1]);
  }
  return font;
}
