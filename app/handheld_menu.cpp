/*
 * Builds the handheld menu tree from live state: ROM status, settings sections, disk slots,
 * controller mapping, update and quit. Submenus come from each entry's children callback. at
 * caches every computed list under its index path and derives a missing one from its parent's
 * list, so rows stay stable while the navigator moves. clear drops them all, so the next look
 * reflects changed state. Entry closures call into the settings, disk slots, pad mapping and the
 * app.
 */
#include "app/handheld_menu.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/data_folder.h"
#include "app/disk_slots.h"
#include "app/handheld_keyboard.h"
#include "app/notice.h"
#include "app/pad_mapping.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/settings_items.h"
#include "app/ui_model.h"
#include "app/ui_state.h"
#include "app/update_check.h"
#include "runtime/emulator.h"
#include "runtime/launch.h"
#include "runtime/pad_keys.h"

namespace fs = std::filesystem;

namespace handheld_menu {

namespace {

std::map<std::vector<int>, std::vector<Entry>> lists;
// Returned by reference for paths that name no list, so callers always get a valid empty vector.
const std::vector<Entry> none;
std::string launch_dir;

// Appends entries, giving the first one after a header was set that header.
struct Grouped {
  std::vector<Entry> entries;
  // A section header waiting for the next added entry; cleared once used, so it heads only that
  // one row.
  std::string pending;

  void add(Entry e) {
    if (!pending.empty()) {
      e.section = pending;
      pending.clear();
    }
    entries.push_back(std::move(e));
  }
};

Entry text_entry(std::string label, std::string value, std::function<void()> action) {
  Entry e;
  e.label = std::move(label);
  e.value = std::move(value);
  e.action = std::move(action);
  return e;
}

std::string joined(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

std::string or_empty(const char* text) { return text ? text : ""; }

// Every file of the slot's kind under folder and its subfolders. Unreadable
// subfolders are skipped; any other error ends the walk of this folder.
void collect(const fs::path& folder, int kind, std::vector<fs::path>& found) {
  std::error_code ec;
  // With skip_permission_denied and an error_code, a missing or unreadable folder simply adds
  // nothing instead of throwing.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    // Takes the status through symlinks, so links to image files count. A status error makes
    // is_regular_file false, and the entry is skipped.
    if (!fs::is_regular_file(it->status(status_ec))) continue;
    if (mac::disk_kind(it->path().filename().string()) == kind) found.push_back(it->path());
  }
}

}  // namespace

const std::vector<Entry>& at(const std::vector<int>& path) {
  auto found = lists.find(path);
  if (found != lists.end()) return found->second;
  // The root is built and cached directly; it has no parent to derive from.
  if (path.empty()) return lists[path] = root();
  const std::vector<Entry>& parent = at(std::vector<int>(path.begin(), path.end() - 1));
  const int i = path.back();
  // An out-of-range index or a row without children yields the shared empty list, and nothing is
  // cached for that path.
  if (i < 0 || i >= static_cast<int>(parent.size()) || !parent[i].children) return none;
  // Computed before it is stored: the map only grows here, so parent stays valid.
  std::vector<Entry> list = parent[i].children();
  return lists[path] = std::move(list);
}

void clear() { lists.clear(); }

std::vector<Entry> root() {
  Grouped g;
  // When a ROM is missing, the ROM rows go first so the problem is seen at once; otherwise they
  // follow the settings.
  const bool rom_missing = ui_missing_rom()[0] != '\0';
  if (rom_missing) {
    for (Entry& e : roms_list()) g.add(std::move(e));
  }
  for (const char* section : {"SYSTEM", "MIDI", "CONTROLLERS"}) {
    const std::string name = section;
    // The keyboard row and the disk slots are added before pending is set to MIDI. So the keyboard
    // row goes under the previous section's header, the slots under DISKS, and MIDI heads its own
    // items.
    if (name == "MIDI") {
      Entry keyboard = text_entry("SCREEN KEYBOARD", handheld_keyboard_open() ? "SHOWN" : "",
                                  [] { handheld_keyboard_show(true); });
      keyboard.close_after = true;
      g.add(std::move(keyboard));
      g.pending = "DISKS";
      for (int s = 0; s < ui_model::kDiskSlots; ++s) {
        Entry e;
        e.label = ui_model::kSlotTitles[size_t(s)];
        e.value = ui_model::slot_text(ui_disk_label(s));
        e.submenu = true;
        e.children = [s] { return disk_files(s); };
        g.add(std::move(e));
      }
    }
    g.pending = name;
    for (const Item& item : ui_items()) {
      if (item.section == name) g.add(item_entry(item, ""));
    }
    if (name == "MIDI") {
      g.add(text_entry("SYNTH PANEL", *ui_show_synth() ? "ON" : "OFF", [] {
        bool* show = ui_show_synth();
        *show = !*show;
      }));
    }
    if (name == "CONTROLLERS") {
      Entry e;
      e.label = "MAPPING";
      e.submenu = true;
      e.children = mapping_list;
      g.add(std::move(e));
    }
  }
  if (!rom_missing) {
    for (Entry& e : roms_list()) g.add(std::move(e));
  }
  // A single-space header draws as an empty spacer before the update and quit rows.
  g.pending = " ";
  g.add(text_entry(update_menu_label(true), "", [] { update_check_now(static_cast<long>(time(nullptr))); }));
  g.add(text_entry("QUIT", "", [] { app_quit(); }));
  return std::move(g.entries);
}

std::vector<Entry> roms_list() {
  const std::string dir = data_dir();
  std::vector<Entry> out;
  for (const char* name : {"iplrom.dat", "cgrom.dat", "scsiexrom.dat"}) {
    std::error_code ec;
    // A status error counts as an absent file, so an unreadable folder shows NONE rather than
    // failing.
    const bool present = fs::exists(fs::status(joined(dir, name), ec));
    const std::string notice =
        std::string("Put ") + name + " in " + dir + "/, then QUIT and start again.";
    // Every ROM row only shows where to put the file; nothing is loaded until the next start.
    out.push_back(text_entry(name, present ? "OK" : "NONE", [notice] { ui_notice(notice); }));
  }
  for (const ui_model::ModuleRow& row : ui_model::kModuleRows) {
    const char* folder = row.folder;
    const std::string value = ui_model::file_count_text(ui_rom_count(folder));
    const std::string notice = std::string("Put ") + folder + " files in " + joined(dir, folder) +
                               "/, then QUIT and start again.";
    out.push_back(
        text_entry(std::string(folder) + "/", value, [notice] { ui_notice(notice); }));
  }
  // A null action makes this row plain text; the navigator's activate returns without doing
  // anything for it.
  out.push_back(text_entry("Put ROM files in " + dir +
                               "/ (iplrom.dat, cgrom.dat), MIDI ROMs in its sc55/, sc88pro/, "
                               "cm64/, mu2000/ folders. Then QUIT and start again.",
                           "", nullptr));
  // Sets the ROMS header on the first row; out is never empty here because the three fixed rows
  // always come first.
  out.front().section = "ROMS";
  return out;
}

std::vector<Entry> mapping_list() {
  std::vector<Entry> out;
  for (int i = 0; i < input::kPadInputCount; ++i) {
    Entry e;
    e.label = or_empty(mac_pad_input_name(i));
    e.value = or_empty(mac_pad_target_label(i));
    e.submenu = true;
    // The choices are computed when the submenu opens, so the check mark follows the mapping in
    // effect at that moment.
    e.children = [i] {
      int current = 0;
      const std::vector<Choice> choices = pad_mapping::choices(i, &current);
      return choice_list(choices, current, [i](int k) { pad_mapping::choose(i, k); });
    };
    out.push_back(std::move(e));
  }
  out.push_back(text_entry("RESET MAPPING", "", [] { pad_mapping::reset(); }));
  return out;
}

std::vector<Entry> disk_files(int slot) {
  // Slots 0 and 1 list floppy images, 2 and 3 SASI, and the rest SCSI, following the slot
  // numbering of disk_slots.
  const int kind = slot < 2 ? mac::kDiskFloppy : slot < 4 ? mac::kDiskSasi : mac::kDiskScsi;
  std::vector<Entry> out;
  // Remove is offered only when the slot shows something, and that includes a held launch disk.
  if (!ui_disk_label(slot).empty()) {
    Entry e = text_entry(ui_model::remove_label(slot), "", [slot] { ui_remove_disk(slot); });
    e.back_after = true;
    out.push_back(std::move(e));
  }
  std::vector<std::string> folders;
  const std::string& games = ui_settings().games;
  if (games.empty()) {
    folders = {joined(data_dir(), "games"), "/roms/x68000", "/storage/roms/x68000"};
  } else {
    // Splits the games setting on ';' and drops empty parts: "a;;b;" gives "a" and "b".
    size_t start = 0;
    while (start <= games.size()) {
      size_t end = games.find(';', start);
      if (end == std::string::npos) end = games.size();
      if (end > start) folders.push_back(games.substr(start, end - start));
      start = end + 1;
    }
  }
  // The command-line game's folder is searched as well, even when the user has set games folders.
  if (!handheld_launch_dir().empty()) folders.push_back(handheld_launch_dir());

  std::vector<fs::path> found;
  for (const std::string& folder : folders) collect(folder, kind, found);
  std::sort(found.begin(), found.end());
  // Sorting first lets unique drop identical paths found through overlapping folders.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (const fs::path& path : found) {
    // The value column shows the containing folder's name, to tell apart files with the same name.
    Entry e = text_entry(path.filename().string(), path.parent_path().filename().string(),
                         [slot, p = path.string()] { ui_insert_disk(slot, p); });
    e.back_after = true;
    out.push_back(std::move(e));
  }
  // Decided by found rather than out, so a slot with a Remove row still says NO FILES.
  if (found.empty()) {
    out.push_back(text_entry("NO FILES", "put them in " + joined(data_dir(), "games"), nullptr));
  }
  return out;
}

Entry item_entry(const Item& item, std::string section) {
  Entry e;
  e.label = item.label;
  e.section = std::move(section);
  // An item without a getter reads as 0.
  const int v = item.get ? item.get() : 0;
  // The closures keep the Item's address, so they rely on that Item staying in place while the
  // entry lives.
  const Item* p = &item;
  switch (item.kind) {
    case ItemKind::action:
      e.action = [p] { p->set(0); };
      break;
    case ItemKind::pick:
      if (item.choices) {
        for (const Choice& c : item.choices()) {
          // The value shows the label of the choice equal to the current value; with no match it
          // stays empty.
          if (c.value == v) e.value = c.label;
        }
      }
      e.submenu = true;
      e.children = [p] {
        return choice_list(p->choices ? p->choices() : std::vector<Choice>{}, p->get(), p->set);
      };
      break;
    case ItemKind::flag:
      e.value = v != 0 ? "ON" : "OFF";
      // v is captured when the entry is built. Toggling relies on the cache being cleared after
      // each action, which the navigator does, so the next build reads the new value.
      e.action = [p, v] { p->set(v == 0 ? 1 : 0); };
      break;
    case ItemKind::slider: {
      const std::string suffix = item.suffix.empty() ? "" : " " + item.suffix;
      e.value = std::to_string(v) + suffix;
      e.submenu = true;
      e.children = [p, suffix] {
        std::vector<Choice> choices;
        // Listed from max down to min: min 0 and max 3 give 3, 2, 1, 0.
        for (int i = p->max; i >= p->min; --i) choices.push_back(Choice{i, std::to_string(i) + suffix});
        return choice_list(choices, p->get(), p->set);
      };
      break;
    }
    default:
      break;
  }
  return e;
}

std::vector<Entry> choice_list(const std::vector<Choice>& choices, int current,
                               std::function<void(int)> set) {
  std::vector<Entry> out;
  for (const Choice& c : choices) {
    Entry e;
    e.label = c.label;
    // Only the choice equal to current gets the check mark; if no choice matches, no row is
    // marked.
    if (c.value == current) e.value = "\u2713";
    // A null set makes the row do nothing, yet back_after still takes the navigator back a level.
    e.action = [set, value = c.value] {
      if (set) set(value);
    };
    e.back_after = true;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace handheld_menu

void handheld_set_launch_dir(const std::string& dir) { handheld_menu::launch_dir = dir; }

const std::string& handheld_launch_dir() { return handheld_menu::launch_dir; }

