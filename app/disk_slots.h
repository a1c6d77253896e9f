// The single disk slots as both interfaces show them: choose, insert and
// remove an image, the label each slot shows, the slots whose stored image
// the runtime refused at launch, and the disks of the last m3u list opened.
// Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"

// Puts one image into one slot (0 FD0, 1 FD1, 2 HD0, 3 HD1, 4-10 SCSI0-6) and
// remembers it in the settings; false, with a notice, when refused.
bool ui_insert_disk(int slot, const std::string& path);
// Empties the slot and forgets its image.
void ui_remove_disk(int slot);
// Asks for one file with the open-file dialog and inserts it.
void ui_choose_disk(int slot);
// What the slot shows; "" for an empty slot.
std::string ui_disk_label(int slot);
// Shows the base name of path for the slot, or the slot as empty when path
// is empty, without changing the stored settings.
void ui_hold_disk(int slot, const std::string& path);

// The eleven flags of slots whose stored path the runtime refused at launch.
bool* ui_disk_missing();
// apply_at_launch on the settings record and the missing flags, then the
// file is rewritten.
bool ui_apply_at_launch();

// The disks of the last game opened from an m3u list; empty after a single
// image.
const std::vector<std::pair<std::string, std::string>>& ui_m3u_list();
void ui_set_m3u_list(std::vector<std::pair<std::string, std::string>> list);

// The notice for a path the runtime refuses.
std::string refused_disk_text(const std::string& path);
