// The host's reserved keys: which presses the program keeps for itself and
// which go on to the emulated machine.
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A press matches only when its key's required modifiers are held, and extra modifiers never
// prevent a match: F11 and F12 need none, Enter needs Alt, M needs Ctrl and Shift; a non-match
// returns nullopt and goes to the machine.
TEST(HostShortcuts, RequiredModifiersMustBeHeldOthersDoNotMatter) {
  struct Case {
    HostKey key;
    bool alt, ctrl, shift;
    std::optional<HostAction> want;
  };
  const Case cases[] = {
      {HostKey::f11, false, false, false, HostAction::toggle_fullscreen},
      {HostKey::f11, true, true, true, HostAction::toggle_fullscreen},
      {HostKey::enter, true, false, false, HostAction::toggle_fullscreen},
      {HostKey::enter, true, true, false, HostAction::toggle_fullscreen},
      {HostKey::enter, false, true, true, std::nullopt},  // a plain Return is the machine's
      {HostKey::f12, false, false, false, HostAction::toggle_settings},
      {HostKey::f12, false, true, false, HostAction::toggle_settings},
      {HostKey::m, false, true, true, HostAction::toggle_mouse_mode},
      {HostKey::m, true, true, true, HostAction::toggle_mouse_mode},
      {HostKey::m, false, true, false, std::nullopt},
      {HostKey::m, false, false, true, std::nullopt},
      {HostKey::m, false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_shortcut(c.key, c.alt, c.ctrl, c.shift), c.want)
        << "key " << static_cast<int>(c.key) << " alt " << c.alt << " ctrl " << c.ctrl << " shift "
        << c.shift;
  }
}

// Each action has one label even when several presses reach it: F11 also toggles full screen, but
// the menu shows Alt+Enter.
TEST(HostShortcuts, MenuShowsOneKeyPerAction) {
  EXPECT_STREQ(host_shortcut_label(HostAction::toggle_fullscreen), "Alt+Enter");
  EXPECT_STREQ(host_shortcut_label(HostAction::toggle_settings), "F12");
  EXPECT_STREQ(host_shortcut_label(HostAction::toggle_mouse_mode), "Ctrl+Shift+M");
}

}  // namespace
