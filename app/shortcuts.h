// The keys the host keeps for itself: they act on the program and never
// reach the emulated machine. The shell, the input layer and the menu all
// read this one table.
#pragma once

#include <array>
#include <optional>

enum class HostKey { f11, f12, enter, m };
enum class HostAction { toggle_fullscreen, toggle_settings, toggle_mouse_mode };

struct HostShortcut {
  HostKey key;
  // Modifiers that must be held; others may be held too.
  bool alt;
  bool ctrl;
  bool shift;
  HostAction action;
  const char* label;  // as the menu shows it; null for one it does not show
};

inline constexpr std::array<HostShortcut, 4> kHostShortcuts = {{
    {HostKey::f11, false, false, false, HostAction::toggle_fullscreen, nullptr},
    {HostKey::enter, true, false, false, HostAction::toggle_fullscreen, "Alt+Enter"},
    {HostKey::f12, false, false, false, HostAction::toggle_settings, "F12"},
    // By the key's place, whatever the keyboard layout.
    {HostKey::m, false, true, true, HostAction::toggle_mouse_mode, "Ctrl+Shift+M"},
}};

// The action of key pressed with these modifiers held; none when the key is
// left to the machine.
std::optional<HostAction> host_shortcut(HostKey key, bool alt, bool ctrl, bool shift);
// The text the menu shows beside an action; null when none.
const char* host_shortcut_label(HostAction action);
