/*
 * Builds the settings list as Items whose get and set closures point straight at fields of a
 * Settings record. The helpers item, pick, flag, action and named build the common shapes, and
 * every setter they make stores the value, pushes it into the runtime and then calls save, in that
 * order. settings_items assembles the 13 items in the order they are shown, and ui_items builds
 * the list once over the interface's own record.
 */
#include "app/settings_items.h"

#include "runtime/emulator.h"
#include "runtime/synth_host.h"

namespace {

using Save = std::function<void()>;

Item item(const std::string& section, const std::string& label, ItemKind kind,
          std::function<std::vector<Choice>()> choices, std::function<int()> get,
          std::function<void(int)> set) {
  Item built;
  built.section = section;
  built.label = label;
  built.kind = kind;
  built.choices = std::move(choices);
  built.get = std::move(get);
  built.set = std::move(set);
  return built;
}

Item pick(const std::string& section, const std::string& label, std::vector<Choice> list,
          int32_t* field, void (*apply)(int), Save save) {
  // The list is copied into the choices closure, so it is fixed when the item is built; get widens
  // the int32 field to int.
  return item(
      section, label, ItemKind::pick, [list] { return list; }, [field] { return int{*field}; },
      [field, apply, save](int v) {
        *field = v;
        apply(v);
        save();
      });
}

Item action(const std::string& label, void (*fn)()) {
  return item(
      "SYSTEM", label, ItemKind::action, nullptr, [] { return 0; }, [fn](int) { fn(); });
}

Item flag(const std::string& label, ItemKind kind, std::vector<Choice> list, bool* field,
          void (*apply)(int), Save save) {
  std::function<std::vector<Choice>()> choices;
  // An empty list leaves choices unset, as a plain flag has none; KEYBOARD passes two choices so
  // its flag is shown as a pick.
  if (!list.empty()) choices = [list] { return list; };
  return item(
      "SYSTEM", label, kind, std::move(choices), [field] { return *field ? 1 : 0; },
      [field, apply, save](int v) {
        // Any non-zero value counts as on, and the runtime is always given exactly 0 or 1.
        const bool on = v != 0;
        *field = on;
        apply(on ? 1 : 0);
        save();
      });
}

// A setting stored as a file name out of a list the runtime keeps; the list
// may change between calls, so the name, not the index, is what is stored.
Item named(const std::string& label, std::string* field, int (*count)(),
           const char* (*name)(int), const char* none_label, void (*apply)(int), Save save) {
  auto choices = [count, name, none_label] {
    // The -1 entry stands for no file and comes first; the runtime's list is read again on every
    // call.
    std::vector<Choice> list{{-1, none_label}};
    for (int i = 0; i < count(); ++i) {
      const char* text = name(i);
      list.push_back({i, text ? text : ""});
    }
    return list;
  };
  auto get = [field, count, name] {
    // A stored name that is no longer listed reads as -1, the same as none.
    if (field->empty()) return -1;
    const int n = count();
    for (int i = 0; i < n; ++i) {
      const char* text = name(i);
      if (text && *field == text) return i;
    }
    return -1;
  };
  auto set = [field, name, apply, save](int v) {
    // Choosing -1 clears the stored name, and apply still receives -1.
    if (v < 0) {
      field->clear();
    } else {
      const char* text = name(v);
      *field = text ? text : "";
    }
    apply(v);
    save();
  };
  return item("MIDI", label, ItemKind::pick, choices, get, set);
}

std::vector<Choice> numbered(std::initializer_list<int> values, const std::string& prefix,
                             const std::string& suffix) {
  std::vector<Choice> list;
  for (int v : values) list.push_back({v, prefix + std::to_string(v) + suffix});
  return list;
}

// OFF first; the others while their folder exists, and the chosen one even
// when it does not, marked so the user sees why it is silent.
std::vector<Choice> module_choices(const int32_t* midi) {
  auto label = [](int i) {
    std::string text = mac_synth_name(i);
    if (!mac_synth_available(i)) text += " (NO ROM)";
    return text;
  };
  std::vector<Choice> list{{0, label(0)}};
  // Modules 1 to 4 appear when available or chosen: with only module 2 available and midi at 3,
  // the list is OFF, module 2 and module 3 marked NO ROM.
  for (int i = 1; i <= 4; ++i)
    if (mac_synth_available(i) || i == *midi) list.push_back({i, label(i)});
  return list;
}

// Without a card slot the count is 0, so CM64 CARD offers only NONE.
int card_count() { return mac_cm64_card_slot() ? mac_cm64_card_count() : 0; }

}  // namespace

std::vector<Item> settings_items(Settings& s, std::function<void()> save) {
  std::vector<Item> items;
  items.push_back(action("RESET", mac_reset));
  items.push_back(action("NMI RESET", mac_nmi));

  std::vector<Choice> boot{{-1, "STD"}};
  // BOOT maps STD to -1 and SCSI0 to SCSI6 to values 0 to 6.
  for (Choice& c : numbered({0, 1, 2, 3, 4, 5, 6}, "SCSI", "")) boot.push_back(c);
  items.push_back(pick("SYSTEM", "BOOT", boot, &s.boot, mac_set_boot_device, save));

  std::vector<Choice> cpu = numbered({10, 16, 25, 33, 50, 100, 200, 300}, "", "MHZ");
  // NO WAIT stores 0, which apply_cpu turns into the no-wait mode at 10 MHz.
  cpu.push_back({0, "NO WAIT"});
  items.push_back(pick("SYSTEM", "CPU", cpu, &s.cpu, apply_cpu, save));

  std::vector<Choice> ram{{0, "FROM SRAM"}};
  for (Choice& c : numbered({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "", "MB")) ram.push_back(c);
  items.push_back(pick("SYSTEM", "RAM", ram, &s.ram, mac_set_ram_mb, save));

  items.push_back(flag("FD FAST", ItemKind::flag, {}, &s.fdFast, mac_set_fd_fast, save));
  // The choices are shown FAST, NO WAIT, REAL while their stored values are 0, 2, 1.
  items.push_back(pick("SYSTEM", "FD SPEED", {{0, "FAST"}, {2, "NO WAIT"}, {1, "REAL"}}, &s.fdWait,
                       mac_set_fd_wait, save));
  items.push_back(flag("KEYBOARD", ItemKind::pick, {{1, "JIS"}, {0, "US"}}, &s.jis,
                       mac_set_layout_jis, save));

  Item midi = pick("MIDI", "MIDI", {}, &s.midi, mac_select_synth, save);
  int32_t* chosen = &s.midi;
  // The built list is replaced by a closure that reads s.midi on every call, so the choices follow
  // the current module and which ROMs exist.
  midi.choices = [chosen] { return module_choices(chosen); };
  items.push_back(std::move(midi));

  Item volume = pick("MIDI", "MIDI VOL", {}, &s.midiVolume, mac_set_midi_gain_db, save);
  // A pick is reused as a slider: its choices are cleared and it gets a range of -24 to 24 dB.
  volume.choices = nullptr;
  volume.kind = ItemKind::slider;
  volume.min = -24;
  volume.max = 24;
  volume.suffix = "DB";
  items.push_back(std::move(volume));

  items.push_back(named("SC55 WAVE", &s.sc55WavesName, mac_soundfont_count, mac_soundfont_name,
                        "ROM", mac_set_sc55_waves, save));
  items.push_back(named("CM64 CARD", &s.cm64CardName, card_count, mac_cm64_card_name, "NONE",
                        mac_set_cm64_card, save));

  items.push_back(pick("CONTROLLERS", "MODE", {{0, "JOYSTICK"}, {1, "KEYBOARD"}}, &s.padMode,
                       mac_pad_set_mode, save));
  return items;
}

std::vector<Item>& ui_items() {
  // The list is built on the first call; loading the settings assigns into the same record, so the
  // fields its closures point at stay valid.
  static std::vector<Item> items = settings_items(ui_settings(), [] { ui_save_settings(); });
  return items;
}
