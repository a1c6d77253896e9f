// Opening a game (a disk image, or an m3u list of the disks of one game)
// given on the command line, dropped on the window, handed over by a second
// start or picked in the handheld menus. Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/launch.h"

struct Game {
  // (name, path): for a single image its file name and the path as given;
  // for an m3u list each entry as written and its resolved path. The names
  // are what the launch plan classifies, the paths what the runtime opens.
  std::vector<std::pair<std::string, std::string>> disks;
  mac::LaunchPlan plan;
  bool is_m3u = false;
};

// Fills game; "" on success, else the notice for a file that cannot be used.
std::string plan_game(const std::string& path, Game* game);
// The resolved paths of a list's entries, relative to the list's folder and
// normalised lexically; empty when any entry is not relative or does not
// name a regular file.
std::vector<std::string> m3u_disk_paths(const std::string& list,
                                        const std::vector<std::string>& entries);

// Launches the game; before the runtime has started it waits as the pending
// game. Failures show a notice.
void ui_open_game(const std::string& path);
// The game asked for before the runtime started, taken out; "" when none.
std::string ui_take_pending_game();
