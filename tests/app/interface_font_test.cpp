// The interface font that ships beside the executable draws every character
// the interface prints: the statistics line's "µs", the arrows of the pad
// mapping, the yen key, the dots and dashes, and the Japanese texts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/video.h"

namespace {

TEST(InterfaceFont, DrawsEveryCharacterTheInterfacePrints) {
  ImGui::CreateContext();
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  ImFont* font = add_interface_font(YANTU_FONT_FILE);
  ASSERT_NE(font, nullptr) << YANTU_FONT_FILE;
  const std::string printed =
      "underruns 0  ring 0  frame 16 µs ¥ · — … ← ↑ → ↓ 新しい版を確認しています。ダウンロードのページを開く 閉じる "
      "入力 かな 登録 全角 記号";
  ImFontBaked* baked = font->GetFontBaked(17.0f);
  for (const char* p = printed.c_str(); *p;) {
    unsigned int c = 0;
    p += ImTextCharFromUtf8(&c, p, nullptr);
    EXPECT_TRUE(font->IsGlyphInFont(ImWchar(c))) << "U+" << std::hex << c;
    EXPECT_NE(baked->FindGlyphNoFallback(ImWchar(c)), nullptr) << "U+" << std::hex << c << " drawn as the fallback";
  }
  ImGui::DestroyContext();
}

}  // namespace
