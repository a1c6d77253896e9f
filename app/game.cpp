#include "app/game.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "app/dialogs.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/ui.h"
#include "runtime/emulator.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRefused = "The file cannot be read, or its path is longer than 299 bytes.";

std::string pending_game;
// Per slot: "" shows the stored path, "-" shows the slot as empty, anything
// else is shown as it stands (the drives a game's launch filled).
std::array<std::string, kDiskSlots> held;
bool missing[kDiskSlots] = {};
std::vector<std::pair<std::string, std::string>> m3u_list;

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

bool valid_slot(int slot) { return slot >= 0 && slot < kDiskSlots; }

void refused_notice(const std::string& path) {
  ui_notice("Cannot use " + base_name(path) + ". " + kRefused);
}

}  // namespace

std::vector<std::string> m3u_disk_paths(const std::string& list,
                                        const std::vector<std::string>& entries) {
  const fs::path folder = fs::path(list).parent_path();
  std::vector<std::string> paths;
  for (std::string entry : entries) {
    if (!mac::m3u_relative(entry)) return {};
    const fs::path path = (folder / entry).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(path, error) || error) return {};
    paths.push_back(path.string());
  }
  return paths;
}

std::string plan_game(const std::string& path, Game* game) {
  *game = Game{};
  const std::string name = base_name(path);
  const std::string error = "Cannot use " + name + ".";
  if (mac::is_m3u(name)) {
    std::string text;
    if (!mac::read_m3u(path, &text)) return error;
    const std::vector<std::string> entries = mac::parse_m3u(text);
    const std::vector<std::string> paths = m3u_disk_paths(path, entries);
    if (entries.empty() || paths.size() != entries.size()) return error;
    for (std::size_t i = 0; i < entries.size(); ++i) game->disks.emplace_back(entries[i], paths[i]);
    game->is_m3u = true;
  } else {
    game->disks.emplace_back(name, path);
  }
  std::vector<std::string> names;
  for (const auto& disk : game->disks) names.push_back(disk.first);
  if (!mac::launch_plan(names, &game->plan)) return error;
  return "";
}

void ui_open_game(const std::string& path) {
  if (!app_started()) {
    pending_game = path;
    return;
  }
  Game game;
  if (std::string error = plan_game(path, &game); !error.empty()) {
    ui_notice(error);
    return;
  }
  auto disk = [&game](int32_t index) -> const std::string* {
    return index >= 0 ? &game.disks[static_cast<std::size_t>(index)].second : nullptr;
  };
  const std::string* fd0 = disk(game.plan.fd0);
  const std::string* fd1 = disk(game.plan.fd1);
  const std::string* hd0 = disk(game.plan.hd0);
  const std::string* scsi0 = disk(game.plan.scsi0);
  auto c_path = [](const std::string* p) { return p ? p->c_str() : nullptr; };
  if (mac_launch(c_path(fd0), c_path(fd1), c_path(hd0), c_path(scsi0),
                 game.plan.scsi_boot ? 1 : 0) != 0) {
    refused_notice(path);
    return;
  }
  // The launch emptied the floppy drives it names no disk for but left the
  // hard disks it does not name alone.
  held[0] = fd0 ? base_name(*fd0) : "-";
  held[1] = fd1 ? base_name(*fd1) : "-";
  if (hd0) held[2] = base_name(*hd0);
  if (scsi0) held[4] = base_name(*scsi0);
  m3u_list = game.is_m3u ? game.disks : decltype(m3u_list){};
  // The launch changed the machine's boot device; the next start puts the
  // user's own choice back.
  Settings& s = ui_settings();
  if (!s.has_bootRestore) {
    s.has_bootRestore = true;
    s.bootRestore = s.boot;
    ui_save_settings();
  }
}

bool ui_insert_disk(int slot, const std::string& path) {
  if (has_line_break(path)) {
    ui_notice("Cannot use " + base_name(path) + ". Its path has a line break, which the settings cannot keep.");
    return false;
  }
  if (!valid_slot(slot) || set_disk(slot, path.c_str()) != 0) {
    refused_notice(path);
    return false;
  }
  ui_settings().slots[slot] = path;
  missing[slot] = false;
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
  ask_files(false, [slot](std::vector<std::string> paths) {
    if (!paths.empty()) ui_insert_disk(slot, paths.front());
  });
}

std::string ui_disk_label(int slot) {
  if (!valid_slot(slot)) return "";
  if (!held[slot].empty()) return held[slot] == "-" ? "" : held[slot];
  const std::string& stored = ui_settings().slots[slot];
  if (stored.empty()) return "";
  return (missing[slot] ? "missing: " : "") + base_name(stored);
}

void ui_hold_disk(int slot, const std::string& path) {
  if (valid_slot(slot)) held[slot] = path.empty() ? "-" : base_name(path);
}

bool* ui_disk_missing() { return missing; }

const std::vector<std::pair<std::string, std::string>>& ui_m3u_list() { return m3u_list; }

std::string ui_take_pending_game() {
  std::string taken = std::move(pending_game);
  pending_game.clear();
  return taken;
}
