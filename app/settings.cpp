#include "app/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "app/game.h"
#include "app/shell.h"
#include "app/ui.h"
#include "platform/safe_file.h"
#include "runtime/emulator.h"
#include "runtime/synth_host.h"

namespace {

// The user interface's one record.
Settings settings;

constexpr const char* kHeader = "# Yantu settings";

constexpr const char* kSlotKeys[kDiskSlots] = {"fd0",   "fd1",   "hd0",   "hd1",
                                               "scsi0", "scsi1", "scsi2", "scsi3",
                                               "scsi4", "scsi5", "scsi6"};

int32_t to_int(const std::string& value) {
  return static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
}

void read_int(const std::map<std::string, std::string>& keys, const char* key, int32_t* field) {
  if (auto it = keys.find(key); it != keys.end()) *field = to_int(it->second);
}

// Only "1" is true: the file is ours, and anything else was not written by us.
void read_bool(const std::map<std::string, std::string>& keys, const char* key, bool* field) {
  if (auto it = keys.find(key); it != keys.end()) *field = it->second == "1";
}

void read_string(const std::map<std::string, std::string>& keys, const char* key,
                 std::string* field) {
  if (auto it = keys.find(key); it != keys.end()) *field = it->second;
}

// The index of name in the runtime's list, -1 when it is empty or not listed.
int find_name(const std::string& name, int (*count)(), const char* (*name_at)(int)) {
  if (name.empty()) return -1;
  const int n = count();
  for (int i = 0; i < n; ++i) {
    const char* listed = name_at(i);
    if (listed && name == listed) return i;
  }
  return -1;
}

std::string settings_path() {
  return (std::filesystem::path(data_dir()) / "settings.ini").string();
}

}  // namespace

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

Settings load_settings(const std::string& path) {
  Settings s;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return s;
  std::map<std::string, std::string> keys;
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    // A line longer than the buffer arrives in pieces; each is read as a line.
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    if (length == 0 || line[0] == '#') continue;
    const char* equals = static_cast<const char*>(std::memchr(line, '=', length));
    if (!equals) continue;
    const std::size_t key_length = static_cast<std::size_t>(equals - line);
    keys[std::string(line, key_length)] = std::string(equals + 1, length - key_length - 1);
  }
  std::fclose(file);

  read_int(keys, "cpu", &s.cpu);
  read_int(keys, "ram", &s.ram);
  read_int(keys, "boot", &s.boot);
  read_int(keys, "midi", &s.midi);
  read_int(keys, "midiVolume", &s.midiVolume);
  read_string(keys, "sc55WavesName", &s.sc55WavesName);
  read_string(keys, "cm64CardName", &s.cm64CardName);
  read_bool(keys, "fdFast", &s.fdFast);
  read_int(keys, "fdWait", &s.fdWait);
  read_bool(keys, "jis", &s.jis);
  read_int(keys, "padMode", &s.padMode);
  read_string(keys, "padMap", &s.padMap);
  read_string(keys, "games", &s.games);
  if (auto it = keys.find("bootRestore"); it != keys.end()) {
    s.has_bootRestore = true;
    s.bootRestore = to_int(it->second);
  }
  read_string(keys, "update_dismissed", &s.update_dismissed);
  if (auto it = keys.find("update_checked_at"); it != keys.end())
    s.update_checked_at = std::strtoll(it->second.c_str(), nullptr, 10);
  for (int slot = 0; slot < kDiskSlots; ++slot) read_string(keys, kSlotKeys[slot], &s.slots[slot]);
  return s;
}

std::string settings_text(const Settings& s) {
  std::string text = std::string(kHeader) + "\n";
  auto line = [&text](const char* key, const std::string& value) {
    // A line break would end the value there and let the rest read back as
    // a key of its own (a disk slot pointing anywhere): such a value is not
    // kept at all.
    if (has_line_break(value)) return;
    text += key;
    text += '=';
    text += value;
    text += '\n';
  };
  auto number = [&line](const char* key, int64_t value) { line(key, std::to_string(value)); };
  auto flag = [&line](const char* key, bool value) { line(key, value ? "1" : "0"); };
  auto text_if_set = [&line](const char* key, const std::string& value) {
    if (!value.empty()) line(key, value);
  };
  number("cpu", s.cpu);
  number("ram", s.ram);
  number("boot", s.boot);
  if (s.midi >= 0) number("midi", s.midi);
  number("midiVolume", s.midiVolume);
  text_if_set("sc55WavesName", s.sc55WavesName);
  text_if_set("cm64CardName", s.cm64CardName);
  flag("fdFast", s.fdFast);
  number("fdWait", s.fdWait);
  flag("jis", s.jis);
  number("padMode", s.padMode);
  text_if_set("padMap", s.padMap);
  text_if_set("games", s.games);
  if (s.has_bootRestore) number("bootRestore", s.bootRestore);
  text_if_set("update_dismissed", s.update_dismissed);
  if (s.update_checked_at != 0) number("update_checked_at", s.update_checked_at);
  for (int slot = 0; slot < kDiskSlots; ++slot) text_if_set(kSlotKeys[slot], s.slots[slot]);
  return text;
}

bool save_settings(const std::string& path, const Settings& s) {
  const std::string text = settings_text(s);
  return safe_file::replace(path, text.data(), text.size());
}

void apply_cpu(int mhz) {
  mac_set_cpu_nowait(mhz == 0);
  mac_set_cpu_mhz(mhz != 0 ? mhz : 10);
}

int set_disk(int slot, const char* path) {
  if (slot == 0 || slot == 1) return mac_set_fd(slot, path);
  if (slot == 2 || slot == 3) return mac_set_hd(slot - 2, path);
  if (slot >= 4 && slot < kDiskSlots) return mac_set_scsi(slot - 4, path);
  return -1;
}

const char* slot_key(int slot) { return slot >= 0 && slot < kDiskSlots ? kSlotKeys[slot] : ""; }

void apply_at_launch(Settings& s, bool missing[kDiskSlots]) {
  if (s.midi < 0) s.midi = mac_synth_available(1) ? 1 : 0;
  apply_cpu(s.cpu);
  mac_set_ram_mb(s.ram);
  mac_set_fd_fast(s.fdFast);
  mac_set_fd_wait(s.fdWait);
  mac_set_layout_jis(s.jis);
  mac_set_midi_gain_db(s.midiVolume);
  mac_set_sc55_waves(find_name(s.sc55WavesName, mac_soundfont_count, mac_soundfont_name));
  mac_set_cm64_card(find_name(s.cm64CardName, mac_cm64_card_count, mac_cm64_card_name));
  mac_select_synth(s.midi);
  mac_pad_set_mapping(s.padMap.empty() ? nullptr : s.padMap.c_str());
  mac_pad_set_mode(s.padMode);
  if (s.has_bootRestore) {
    mac_set_boot_device(s.bootRestore);
    s.has_bootRestore = false;
  }
  // Every slot is set or emptied, so the floppies the machine inserted from
  // its own "config" file give way to the user's choice.
  for (int slot = 0; slot < kDiskSlots; ++slot) {
    const std::string& path = s.slots[slot];
    const bool refused = !path.empty() && set_disk(slot, path.c_str()) != 0;
    missing[slot] = refused;
    if (path.empty() || refused) set_disk(slot, nullptr);
  }
}

Settings& ui_settings() { return settings; }

void ui_load_settings() { settings = load_settings(settings_path()); }

bool ui_save_settings() {
  if (save_settings(settings_path(), settings)) return true;
  const std::string text = "Cannot write settings.ini. The settings are used but not kept for the next start.";
  std::fprintf(stderr, "Yantu: %s\n", text.c_str());
  ui_notice(text);
  return false;
}

bool ui_apply_at_launch() {
  apply_at_launch(settings, ui_disk_missing());
  return ui_save_settings();
}
