#include "app/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "app/data_folder.h"
#include "app/notice.h"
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

// When a key is written; reading takes every key the file has.
enum class Written {
  always,
  not_empty,  // strings
  not_zero,   // update_checked_at: 0 means never
  chosen,     // midi: below 0, not chosen yet, is not kept
  pending,    // bootRestore: only while has_bootRestore, which reading sets
};

using Field = std::variant<int32_t Settings::*, int64_t Settings::*, bool Settings::*,
                           std::string Settings::*, int /* disk slot */>;

struct Key {
  const char* name;
  Field field;
  Written written;
};

// Every key of "settings.ini", in the order it is written.
const std::vector<Key>& keys() {
  static const std::vector<Key> list = [] {
    std::vector<Key> k = {
        {"cpu", &Settings::cpu, Written::always},
        {"ram", &Settings::ram, Written::always},
        {"boot", &Settings::boot, Written::always},
        {"midi", &Settings::midi, Written::chosen},
        {"midiVolume", &Settings::midiVolume, Written::always},
        {"sc55WavesName", &Settings::sc55WavesName, Written::not_empty},
        {"cm64CardName", &Settings::cm64CardName, Written::not_empty},
        {"fdFast", &Settings::fdFast, Written::always},
        {"fdWait", &Settings::fdWait, Written::always},
        {"jis", &Settings::jis, Written::always},
        {"padMode", &Settings::padMode, Written::always},
        {"padMap", &Settings::padMap, Written::not_empty},
        {"games", &Settings::games, Written::not_empty},
        {"bootRestore", &Settings::bootRestore, Written::pending},
        {"update_dismissed", &Settings::update_dismissed, Written::not_empty},
        {"update_checked_at", &Settings::update_checked_at, Written::not_zero},
    };
    for (int slot = 0; slot < kDiskSlots; ++slot) k.push_back({kSlotKeys[slot], slot, Written::not_empty});
    return k;
  }();
  return list;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Numbers as strtol reads them. Only "1" is true: the file is ours, and
// anything else was not written by us.
void read_value(Settings& s, const Key& key, const std::string& value) {
  if (key.written == Written::pending) s.has_bootRestore = true;
  std::visit(Overloaded{
                 [&](int32_t Settings::*f) { s.*f = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10)); },
                 [&](int64_t Settings::*f) { s.*f = std::strtoll(value.c_str(), nullptr, 10); },
                 [&](bool Settings::*f) { s.*f = value == "1"; },
                 [&](std::string Settings::*f) { s.*f = value; },
                 [&](int slot) { s.slots[static_cast<std::size_t>(slot)] = value; },
             },
             key.field);
}

// The value as written, or nullopt when the key is left out.
std::optional<std::string> written_value(const Settings& s, const Key& key) {
  int64_t number = 0;  // of the integer fields
  const std::string value =
      std::visit(Overloaded{
                     [&](int32_t Settings::*f) { return std::to_string(number = s.*f); },
                     [&](int64_t Settings::*f) { return std::to_string(number = s.*f); },
                     [&](bool Settings::*f) { return std::string(s.*f ? "1" : "0"); },
                     [&](std::string Settings::*f) { return s.*f; },
                     [&](int slot) { return s.slots[static_cast<std::size_t>(slot)]; },
                 },
                 key.field);
  bool kept = true;
  switch (key.written) {
    case Written::always: break;
    case Written::not_empty: kept = !value.empty(); break;
    case Written::not_zero: kept = number != 0; break;
    case Written::chosen: kept = number >= 0; break;
    case Written::pending: kept = s.has_bootRestore; break;
  }
  if (!kept) return std::nullopt;
  return value;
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
  std::map<std::string, std::string> values;
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    // A line longer than the buffer arrives in pieces; each is read as a line.
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    if (length == 0 || line[0] == '#') continue;
    const char* equals = static_cast<const char*>(std::memchr(line, '=', length));
    if (!equals) continue;
    const std::size_t key_length = static_cast<std::size_t>(equals - line);
    values[std::string(line, key_length)] = std::string(equals + 1, length - key_length - 1);
  }
  std::fclose(file);

  for (const Key& key : keys()) {
    if (auto it = values.find(key.name); it != values.end()) read_value(s, key, it->second);
  }
  return s;
}

std::string settings_text(const Settings& s) {
  std::string text = std::string(kHeader) + "\n";
  for (const Key& key : keys()) {
    const std::optional<std::string> value = written_value(s, key);
    // A line break would end the value there and let the rest read back as
    // a key of its own (a disk slot pointing anywhere): such a value is not
    // kept at all.
    if (!value || has_line_break(*value)) continue;
    text += key.name;
    text += '=';
    text += *value;
    text += '\n';
  }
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
