// The settings the user can change, described once for both interfaces: the
// desktop settings window and the handheld menu draw this one list and know
// nothing of the settings themselves. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"

struct Choice {
  int32_t value;
  std::string label;
};

enum class ItemKind : int {
  action = 0,  // a button: running it calls set(0)
  pick = 1,    // one value of choices(): set(chosen value)
  flag = 2,    // on or off: get() and set() use 0 and 1
  slider = 3,  // an integer from min to max, shown with suffix
};

struct Item {
  std::string section;  // "SYSTEM", "MIDI" or "CONTROLLERS"
  std::string label;
  ItemKind kind = ItemKind::action;
  std::function<std::vector<Choice>()> choices;  // empty for actions, plain flags, sliders
  std::function<int()> get;
  std::function<void(int)> set;  // stores, pushes into the runtime, saves
  int32_t min = 0;
  int32_t max = 0;
  std::string suffix;
};

// The 13 items bound to the fields of s, which must outlive them; every
// change calls save after its runtime call.
std::vector<Item> settings_items(Settings& s, std::function<void()> save);
// The user interface's list over its own record, built on first use; each
// change rewrites "settings.ini".
std::vector<Item>& ui_items();
