// Handheld mode is worked with the gamepad alone: a list navigator walked
// with the d-pad (A enters, B leaves), the single navigator of the overlay
// menu, and the pad hook that hands every button to the update notice, the
// on-screen keyboard, the menu or the emulated machine. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What the overlay shows for one entry.
struct Row {
  std::string label;
  std::string value;    // drawn at the right edge; may be empty
  bool submenu = false;  // opens a sub-list
  std::string section;   // header drawn above the row; " " draws an empty one
};

enum class NavKey : int { up = 0, down = 1, accept = 2, back = 3 };

class HandheldNav {
 public:
  using RowsFn = std::function<std::vector<Row>(const std::vector<int>& path)>;
  using ActivateFn = std::function<void(const std::vector<int>& path, int index)>;

  HandheldNav(RowsFn rows, ActivateFn activate);

  // Opening and closing both start again at the first row of the root list.
  void set_open(bool value);
  void press(NavKey key);

  // Back at the root and the toggle may close the navigator; false while a
  // system ROM is missing.
  bool closable = true;
  RowsFn rows;
  ActivateFn activate;
  bool open = false;
  std::vector<int> path;  // rows that opened the sub-lists, outermost first
  int cursor = 0;
};

// The overlay menu's navigator, built on first use over the menu tree.
HandheldNav& nav();

bool handheld_overlay_open();
// True while the update notice, the menu or the on-screen keyboard owns the
// gamepad; the sticks then stay away from the emulator.
bool handheld_pad_captured();
// Opens the menu, or closes it when that is allowed.
void handheld_toggle();
// The pad hook: pin is a pad input (0-25), 26 for the guide button, or -1
// when the window lost focus or a pad went away. True consumes the button.
bool handheld_pad(int pin, bool down);
