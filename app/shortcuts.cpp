/*
 * Scans the shared shortcut table in order; the first matching row wins, and extra held modifiers
 * never stop a match.
 */
#include "app/shortcuts.h"

std::optional<HostAction> host_shortcut(HostKey key, bool alt, bool ctrl, bool shift) {
  for (const HostShortcut& s : kHostShortcuts) {
    if (s.key == key && (alt || !s.alt) && (ctrl || !s.ctrl) && (shift || !s.shift)) return s.action;
  }
  return std::nullopt;
}

const char* host_shortcut_label(HostAction action) {
  for (const HostShortcut& s : kHostShortcuts) {
    // Rows without a label are skipped, so full screen shows Alt+Enter rather than F11.
    if (s.action == action && s.label) return s.label;
  }
  return nullptr;
}
