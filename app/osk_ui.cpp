/*
 * Draws the on-screen keyboard as a band along the bottom of the main viewport, reading the layout
 * from OSK_ROWS and the cursor and latched keys from the shared Osk. Each row is laid out left to
 * right from one centred left edge, every key as wide as its units times the unit size.
 */
#include "app/osk_ui.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "app/handheld_keyboard.h"
#include "app/osk.h"

void handheld_keyboard_draw() {
  if (!handheld_keyboard_open()) return;
  const Osk& osk = handheld_keyboard();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float x = viewport->Pos.x;
  const float y = viewport->Pos.y;
  const float w = viewport->Size.x;
  const float h = viewport->Size.y;
  const float unit = handheld_keyboard_unit(w, h);
  // The band is six units tall and ends at the viewport's bottom edge; with a 40-pixel unit it
  // starts 240 pixels above it.
  const float top = y + h - unit * kOskRowCount;
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(ImVec2(x, top), ImVec2(x + w, y + h), IM_COL32(0x14, 0x14, 0x16, 0xF0));

  const float inset = std::max(unit * 0.06f, 1.0f);
  const float rounding = unit * 0.12f;
  // Centres the 23-unit rows: with w 1000 and unit 40 the rows span 920 pixels and start 40 pixels
  // in.
  const float left = x + (w - kOskRowUnits * unit) / 2.0f;
  ImFont* font = ImGui::GetFont();
  for (int r = 0; r < kOskRowCount; ++r) {
    const float row_top = top + r * unit;
    float key_left = left;
    for (int c = 0; c < static_cast<int>(OSK_ROWS[r].size()); ++c) {
      const OskKey& key = OSK_ROWS[r][c];
      const float key_width = key.width * unit;
      const ImVec2 a(key_left + inset, row_top + inset);
      const ImVec2 b(key_left + key_width - inset, row_top + unit - inset);
      const ImU32 fill = osk.latched(key.code) ? IM_COL32(0x28, 0x5A, 0xC8, 0xFF)
                                               : IM_COL32(0x3A, 0x3A, 0x3E, 0xFF);
      draw->AddRectFilled(a, b, fill, rounding);
      if (r == osk.row() && c == osk.column()) {
        draw->AddRect(a, b, IM_COL32(0xFF, 0xD2, 0x3C, 0xFF), rounding, 0,
                      std::max(unit * 0.08f, 2.0f));
      }
      float size = unit * 0.42f;
      ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, key.label.c_str());
      const float room = key_width - 3.0f * inset;
      // A label wider than the key minus three insets is scaled down in proportion and measured
      // again for centring: a 60-pixel label in 50 pixels of room is drawn at 5/6 of its size.
      if (text.x > room && text.x > 0.0f) {
        size *= room / text.x;
        text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, key.label.c_str());
      }
      draw->AddText(font, size,
                    ImVec2(key_left + (key_width - text.x) / 2.0f, row_top + (unit - text.y) / 2.0f),
                    IM_COL32_WHITE, key.label.c_str());
      key_left += key_width;
    }
  }
}
