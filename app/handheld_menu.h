// The handheld overlay menu as a model: a tree of entries computed on
// demand from the current state, addressed by index paths and cached until
// the next button press. The overlay draws it. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Choice;
struct Item;

namespace handheld_menu {

struct Entry {
  std::string label;
  std::string value;      // drawn at the right of the row; may be empty
  bool submenu = false;   // opens the list children returns
  std::string section;    // header above the row; " " for an empty spacer
  std::function<std::vector<Entry>()> children;
  std::function<void()> action;
  bool back_after = false;   // after the action the navigator goes back a level
  bool close_after = false;  // after the action the navigator closes, when it may
};

// The list at path (the root for an empty path); an empty list for a path
// that names none. Valid until the cache is cleared.
const std::vector<Entry>& at(const std::vector<int>& path);
// Forgets every computed list, so the next look shows the state of now.
void clear();

std::vector<Entry> root();
std::vector<Entry> roms_list();
std::vector<Entry> mapping_list();
std::vector<Entry> disk_files(int slot);
Entry item_entry(const Item& item, std::string section);
std::vector<Entry> choice_list(const std::vector<Choice>& choices, int current,
                               std::function<void(int)> set);

}  // namespace handheld_menu

// The folder of the game given on the command line, searched by the disk
// lists too; empty when none.
void handheld_set_launch_dir(const std::string& dir);
const std::string& handheld_launch_dir();
