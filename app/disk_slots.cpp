/*
 * Keeps the disk slot view that both interfaces show. Inserting or removing an image changes the
 * runtime drive, the stored settings path and the settings file together. Held text and missing
 * flags change only the label. ui_disk_label reads the held text first, then the stored path,
 * marked when it is missing.
 */
#include "app/disk_slots.h"

#include <array>

#include "app/dialogs.h"
#include "app/notice.h"
#include "app/ui_model.h"
#include "platform/file_names.h"

namespace {

constexpr const char* kRefused = "The file cannot be read, or its path is longer than 299 bytes.";

// Per slot: "" shows the stored path, "-" shows the slot as empty, anything
// else is shown as it stands (the drives a game's launch filled).
std::array<std::string, kDiskSlots> held;
// Set by apply_at_launch for slots whose stored path the runtime refused; any insert or remove of
// that slot clears the flag.
bool missing[kDiskSlots] = {};
std::vector<std::pair<std::string, std::string>> m3u_list;

bool valid_slot(int slot) { return slot >= 0 && slot < kDiskSlots; }

}  // namespace

std::string refused_disk_text(const std::string& path) {
  return "Cannot use " + file_names::base_name(path) + ". " + kRefused;
}

bool ui_insert_disk(int slot, const std::string& path) {
  // Refused before the runtime is touched, so a path the settings could not keep never reaches a
  // drive.
  if (has_line_break(path)) {
    ui_notice("Cannot use " + file_names::base_name(path) +
              ". Its path has a line break, which the settings cannot keep.");
    return false;
  }
  if (!valid_slot(slot) || set_disk(slot, path.c_str()) != 0) {
    ui_notice(refused_disk_text(path));
    return false;
  }
  ui_settings().slots[slot] = path;
  missing[slot] = false;
  // Clearing the held text lets the label show the newly stored path again instead of a launch's
  // override.
  held[slot].clear();
  ui_save_settings();
  return true;
}

void ui_remove_disk(int slot) {
  if (!valid_slot(slot)) return;
  set_disk(slot, nullptr);
  ui_settings().slots[slot].clear();
  held[slot].clear();
  missing[slot] = false;
  ui_save_settings();
}

void ui_choose_disk(int slot) {
  ask_files(false, ui_model::no_disk_dialog_notice(), [slot](std::vector<std::string> paths) {
    if (!paths.empty()) ui_insert_disk(slot, paths.front());
  });
}

std::string ui_disk_label(int slot) {
  if (!valid_slot(slot)) return "";
  // A held "-" means the launch emptied the drive, so the slot shows as empty even while a path is
  // stored.
  if (!held[slot].empty()) return held[slot] == "-" ? "" : held[slot];
  const std::string& stored = ui_settings().slots[slot];
  if (stored.empty()) return "";
  return (missing[slot] ? "missing: " : "") + file_names::base_name(stored);
}

void ui_hold_disk(int slot, const std::string& path) {
  if (valid_slot(slot)) held[slot] = path.empty() ? "-" : file_names::base_name(path);
}

bool* ui_disk_missing() { return missing; }

bool ui_apply_at_launch() {
  apply_at_launch(ui_settings(), missing);
  return ui_save_settings();
}

const std::vector<std::pair<std::string, std::string>>& ui_m3u_list() { return m3u_list; }

void ui_set_m3u_list(std::vector<std::pair<std::string, std::string>> list) { m3u_list = std::move(list); }
