/*
 * Draws handheld mode once per frame. handheld_draw works out whether the menu may be closed,
 * forces it open while a system ROM is missing, draws the on-screen keyboard and then, if the
 * navigator is open, the overlay. The overlay covers the main viewport and sizes everything from
 * S, one twentieth of the viewport height. Its rows come from the navigator's rows callback for
 * the current path, and its title is the label of the row in the parent list that opened that
 * path.
 */
#include "app/handheld_ui.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/handheld_menu.h"
#include "app/handheld_nav.h"
#include "app/osk_ui.h"
#include "app/ui_state.h"

namespace {

// Pushes the current font at a size in screen pixels, whatever the interface
// scale.
void push_font_pixels(float pixels) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // ImGui multiplies a pushed size by both scales, so dividing by them gives screen pixels. For
  // example, 36 px at FontScaleMain 1.5 and FontScaleDpi 1 pushes 24. A zero scale pushes the size
  // unchanged, which also avoids dividing by zero.
  const float scale = style.FontScaleMain * style.FontScaleDpi;
  ImGui::PushFont(nullptr, scale > 0.0f ? pixels / scale : pixels);
}

void draw_overlay(HandheldNav& n) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // A 720 px high viewport gives 36 px text, a 400 px one 20 px, and anything under 280 px stays
  // at the 14 px floor.
  const float S = std::max(viewport->Size.y / 20.0f, 14.0f);
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::SetNextWindowBgAlpha(0.85f);
  push_font_pixels(S);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(S, S * 0.5f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##handheld", nullptr, flags)) {
    ImGui::TextDisabled("%s", n.path.empty() ? "" : "\u2039 B");
    std::string title = "Settings";
    if (!n.path.empty()) {
      // The parent list is the path without its last entry, and path.back() picks the row in it;
      // an index outside that list leaves the title empty instead of reading past the end.
      const auto& parent =
          handheld_menu::at(std::vector<int>(n.path.begin(), n.path.end() - 1));
      const int i = n.path.back();
      title = i >= 0 && i < static_cast<int>(parent.size()) ? parent[i].label : "";
    }
    ImGui::SameLine((viewport->Size.x - ImGui::CalcTextSize(title.c_str()).x) / 2.0f);
    ImGui::TextUnformatted(title.c_str());
    // DONE is shown only where B can close the menu: at the root while closable.
    if (n.path.empty() && n.closable) {
      const char* done = "DONE (B)";
      ImGui::SameLine(viewport->Size.x - S - ImGui::CalcTextSize(done).x);
      ImGui::TextColored(ImVec4(0.35f, 0.6f, 1.0f, 1.0f), "%s", done);
    }
    ImGui::Separator();
    ImGui::BeginChild("##rows", ImVec2(0, 0), 0, ImGuiWindowFlags_NoNav);
    // Rows are fetched afresh each frame and matched to the cursor by index alone.
    std::vector<Row> rows = n.rows(n.path);
    const float W = ImGui::GetContentRegionAvail().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      const Row& row = rows[i];
      const bool selected = i == n.cursor;
      if (!row.section.empty()) {
        ImGui::Dummy(ImVec2(0.0f, S * 0.3f));
        push_font_pixels(S * 0.7f);
        // A section of " " still takes the spacing and a text line, but shows nothing.
        ImGui::TextDisabled("%s", row.section == " " ? "" : row.section.c_str());
        ImGui::PopFont();
      }
      const ImVec2 P = ImGui::GetCursorScreenPos();
      const float H = S * 1.6f;
      draw->AddRectFilled(P, ImVec2(P.x + W, P.y + H),
                          selected ? IM_COL32(40, 90, 200, 255) : IM_COL32(44, 44, 46, 255),
                          S * 0.25f);
      std::string value = row.value;
      if (row.submenu) value += "  \u203A";
      const float V = ImGui::CalcTextSize(value.c_str()).x;
      ImGui::SetCursorScreenPos(ImVec2(P.x + S * 0.5f, P.y + (H - S) * 0.5f));
      // A long label with neither value nor arrow wraps at a smaller font. Every other label is
      // clipped to stop S short of the value's width V.
      if (row.value.empty() && !row.submenu && ImGui::CalcTextSize(row.label.c_str()).x > W - S) {
        push_font_pixels(S * 0.7f);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + W - S);
        ImGui::TextUnformatted(row.label.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopFont();
      } else {
        ImGui::PushClipRect(P, ImVec2(P.x + W - V - S, P.y + H), true);
        ImGui::TextUnformatted(row.label.c_str());
        ImGui::PopClipRect();
        ImGui::SetCursorScreenPos(ImVec2(P.x + W - S * 0.5f - V, P.y + (H - S) * 0.5f));
        ImGui::TextColored(selected ? ImVec4(1.0f, 1.0f, 1.0f, 1.0f)
                                    : ImVec4(160 / 255.0f, 160 / 255.0f, 165 / 255.0f, 1.0f),
                           "%s", value.c_str());
        ImGui::SetCursorScreenPos(ImVec2(P.x, P.y + H));
      }
      // Keeps the selected row centred vertically in the child, so d-pad moves scroll the list.
      if (selected) ImGui::SetScrollHereY(0.5f);
      ImGui::Dummy(ImVec2(0.0f, S * 0.15f));
    }
    ImGui::EndChild();
  }
  // ImGui requires End whatever Begin returned; the pops then undo the style and font pushes in
  // reverse order.
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopFont();
}

}  // namespace

void handheld_draw() {
  HandheldNav& n = nav();
  // Not closable while ui_missing_rom names a ROM.
  n.closable = ui_missing_rom()[0] == '\0';
  // Opens only when closed; while closable stays false the toggle cannot close it again.
  if (!n.closable && !n.open) {
    handheld_menu::clear();
    n.set_open(true);
  }
  handheld_keyboard_draw();
  if (n.open) draw_overlay(n);
}
