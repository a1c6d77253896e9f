#include "app/osk_ui.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "app/osk.h"
#include "runtime/emulator.h"
#include "runtime/pad_keys.h"

namespace {

bool shown = false;

// Key units of the keyboard on a screen: six rows in at most half its
// height, 23 units across at most its width.
float key_unit(float width, float height) {
  return std::min(height * 0.5f / kOskRowCount, width / kOskRowUnits);
}

}  // namespace

Osk& handheld_keyboard() {
  static Osk osk([](int code, bool pressed) { mac_x68k_key(code, pressed ? 1 : 0); });
  return osk;
}

bool handheld_keyboard_open() { return shown; }

void handheld_keyboard_show(bool show) {
  if (show && !shown) mac_pad_release_all();
  if (!show) handheld_keyboard().close();
  shown = show;
}

void handheld_keyboard_release() { handheld_keyboard().close(); }

void handheld_keyboard_release_held() { handheld_keyboard().release_held(); }

bool handheld_keyboard_pad(int pin, bool down) {
  Osk& osk = handheld_keyboard();
  switch (pin) {
    case input::kPadUp:
      if (down) osk.move(0, -1);
      break;
    case input::kPadDown:
      if (down) osk.move(0, 1);
      break;
    case input::kPadLeft:
      if (down) osk.move(-1, 0);
      break;
    case input::kPadRight:
      if (down) osk.move(1, 0);
      break;
    case input::kPadA:
      osk.press(down);
      break;
    case input::kPadB:
      if (down) handheld_keyboard_show(false);
      break;
    default:
      break;
  }
  return true;
}

float handheld_keyboard_height(float width, float height) {
  if (!shown) return 0.0f;
  return key_unit(width, height) * kOskRowCount;
}

void handheld_keyboard_draw() {
  if (!shown) return;
  const Osk& osk = handheld_keyboard();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float x = viewport->Pos.x;
  const float y = viewport->Pos.y;
  const float w = viewport->Size.x;
  const float h = viewport->Size.y;
  const float unit = key_unit(w, h);
  const float top = y + h - unit * kOskRowCount;
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(ImVec2(x, top), ImVec2(x + w, y + h), IM_COL32(0x14, 0x14, 0x16, 0xF0));

  const float inset = std::max(unit * 0.06f, 1.0f);
  const float rounding = unit * 0.12f;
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
