/*
 * Polls for a finished update check each frame, then, while the notice is open, draws it as a
 * centred, auto-sized window with its text and buttons. On handhelds the font is enlarged, the
 * page address is printed and Enter or Escape closes it; elsewhere a button opens the page.
 */
#include "app/update_notice.h"

#include <imgui.h>

#include <algorithm>

#include "app/http_curl.h"
#include "app/update_check.h"

void update_check_draw(Settings& s, bool handheld) {
  update_check_poll(s);
  if (!update_notice_open()) return;
  const bool j = platform_japanese();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (handheld) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float scale = style.FontScaleMain * style.FontScaleDpi;
    // A twenty-fourth of the screen height, at least 14 pixels: a 720-pixel-tall screen gives 30.
    const float pixels = std::max(viewport->Size.y / 24.0f, 14.0f);
    // Divides out the style's font scales so the text ends up at that pixel size: 30 pixels under
    // a combined scale of 2 pushes 15.
    ImGui::PushFont(nullptr, scale > 0.0f ? pixels / scale : pixels);
  }
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##update", nullptr, flags);
  ImGui::PushTextWrapPos(viewport->Size.x * 0.8f);
  ImGui::TextUnformatted(update_notice_text().c_str());
  if (handheld && update_notice_newer()) ImGui::TextUnformatted(update_notice_page_url().c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  bool close = false;
  if (!handheld && update_notice_newer()) {
    if (ImGui::Button(update_open_page_text(j))) {
      platform_open_url(update_notice_page_url());
      close = true;
    }
    ImGui::SameLine();
  }
  if (ImGui::Button(update_close_text(j))) close = true;
  if (handheld && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                   ImGui::IsKeyPressed(ImGuiKey_Escape, false))) {
    close = true;
  }
  ImGui::End();
  // Pops only under the same condition that pushed, so the font stack stays balanced.
  if (handheld) ImGui::PopFont();
  // Closing waits until after End and PopFont, so every push is matched even on the frame a button
  // closes the notice.
  if (close) update_check_close(s);
}
