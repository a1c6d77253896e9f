// What the desktop interface shows, apart from the drawing: the right-click
// menu's entries, the texts of the statistics line, the MIDI status, the ROM
// import log and counts, the disk-slot hints and the synth panel's picture
// size (the notice's timing lives in app/notice.h). Pure functions and small
// records, so they can be checked without a window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/notice.h"
#include "app/settings.h"

namespace ui_model {

// ---- Right-click menu -----------------------------------------------------

enum class MenuAction {
  none,  // a separator
  toggle_settings,
  check_updates,
  reset,
  nmi_reset,
  toggle_mouse_mode,
  toggle_fullscreen,
  toggle_stats,
  toggle_synth_panel,
  quit,
};

// Which state ticks an entry.
enum class MenuTick { never, settings_open, mouse_mode, fullscreen, stats_shown, synth_panel_shown };

struct MenuEntry {
  const char* label;     // null for a separator
  const char* shortcut;  // shown only; null for none
  MenuTick tick;
  MenuAction action;
};

// The entries in menu order, separators included.
const std::vector<MenuEntry>& menu_entries();

// Whether a right click opens the menu: never in mouse mode (the click
// belongs to the emulated mouse) or over one of the interface's windows.
bool menu_opens(bool mouse_mode, bool interface_wants_mouse, bool right_clicked);

// ---- Statistics line ------------------------------------------------------

constexpr uint64_t kStatsRefreshMs = 500;

std::string stats_text(uint32_t underruns, uint32_t ring_frames, uint32_t frame_us);

// Refreshed at most every 500 ms while shown; keeps its text while hidden.
class StatsLine {
 public:
  // True when the text should be refreshed now (and notes the time).
  bool due(uint64_t now_ms);
  void set(std::string text) { text_ = std::move(text); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  uint64_t refreshed_ms_ = 0;
  bool ever_ = false;
};

// ---- Notices --------------------------------------------------------------

// "CONTROLLER: KEYBOARD" for pad mode 1, "CONTROLLER: JOYSTICK" otherwise.
std::string pad_mode_notice(int mode);

// ---- Settings window ------------------------------------------------------

// The warning at the top of the settings window while a system ROM is missing.
std::string missing_rom_text(const std::string& missing_rom);
// The whole prompt there: the warning, and once a file dialog has failed to
// open, where to copy the system ROMs by hand, which stays in view (a notice
// is gone before most people have read it).
std::string missing_rom_prompt(const std::string& missing_rom, bool no_file_dialog, const std::string& data_folder);
// The notice of the button beside that prompt, which copies the data
// folder's path to the clipboard.
std::string copy_path_notice(bool copied);

// MIDI status line under the "MIDI" item. `ready` tells the colour: green
// for a module that is driven, orange for everything else.
struct MidiStatus {
  std::string text;  // at most 255 characters; empty: nothing is shown
  bool ready = false;
};
// name_loading: the name of the module being loaded; name_chosen: that of
// the chosen one.
MidiStatus midi_status(int loading, const std::string& error, int current, int chosen,
                       const std::string& name_loading, const std::string& name_chosen, unsigned received);

// Disk slots 0-10.
using ::kDiskSlots;
extern const std::array<const char*, kDiskSlots> kSlotTitles;
constexpr bool is_floppy_slot(int slot) { return slot == 0 || slot == 1; }
constexpr bool is_scsi_slot(int slot) { return slot >= 4 && slot <= 10; }
// What a slot shows for a label: "—" for an empty one.
std::string slot_text(const std::string& label);
// A slot whose image was refused at start shows its label in red.
bool slot_missing(const std::string& label);
// "EJECT" for the floppy drives, "REMOVE" for the others.
const char* remove_label(int slot);
// One entry of the m3u popup: "DISK 2: name".
std::string m3u_entry_label(int index, const std::string& entry);

// The hint under the slots while a SCSI slot holds a disk: about the missing
// SCSI board ROM, about the boot setting, or nothing.
std::string scsi_hint(bool any_scsi_disk, bool scsi_rom_present, int boot);

// "PORT 1: name" for the first two pads, "NOT USED: name" for the others.
std::string pad_line(int index, const std::string& name);

// Text of a slider: "MIDI VOL (DB)", or the label alone without a suffix.
std::string slider_text(const std::string& label, const std::string& suffix);

// The choice shown as selected in a combo: the last whose value matches,
// -1 when none does.
int combo_selection(const std::vector<int>& values, int value);

// The pad mapping row's selection: the last choice whose label equals the
// input's current target label, else the first.
int pad_choice_selection(const std::vector<std::string>& labels, const std::string& target);

// ---- ROM import -----------------------------------------------------------

// While a system ROM is missing, how often the first screen looks for files
// copied into the data folder by hand.
constexpr uint64_t kRomLookMs = 1000;

struct ModuleRow {
  const char* button;
  const char* folder;
};
extern const std::array<ModuleRow, 4> kModuleRows;
constexpr uint64_t kRomCountRefreshMs = 500;

// Where neither a desktop portal nor zenity exists no file dialog opens; the
// notice says so in plain words and names the folder, in full, that the
// files go into by hand. `subfolder` is the button's folder in the data
// folder, "" for the system ROMs' button, which while a system ROM is missing
// says what the prompt says.
std::string no_file_dialog_notice(const std::string& data_folder, const std::string& subfolder,
                                  bool system_rom_missing);
// A disk image belongs in no folder of ours, but one dropped onto the window
// starts as a game.
std::string no_disk_dialog_notice();

// "1 FILE", "3 FILES", "NONE".
std::string file_count_text(int count);

// Log lines of one imported path. For system ROMs `written` is the name the
// runtime stored the ROM under, null when it failed.
std::string system_rom_log_line(const char* written, const std::string& name);
// For module folders `count` is what the runtime returned; `plain_file`
// tells a path that was neither a folder nor a ".zip"/".ZIP" file.
std::string module_log_line(const std::string& folder, int count, const std::string& name, bool plain_file);
// The log's note on the files an import left out for a later one of the
// same name.
std::string skipped_log_line(const std::string& skipped);
// Whether a name ends in exactly ".zip" or ".ZIP" (not mixed case).
bool has_zip_extension(const std::string& name);

// ---- Synth panel ----------------------------------------------------------

constexpr int kLcdMaxWidth = 1280;
constexpr int kLcdMaxHeight = 480;
constexpr uint64_t kLcdRefreshMs = 100;
constexpr int kMu2000Module = 4;

// Width over height of the panel's picture for the module driven.
float panel_aspect(int current_module);
struct Size {
  int width, height;
};
// The picture asked of the synth host for a panel `available_width` wide.
Size lcd_request(int current_module, float available_width);
// The largest size of the picture's shape that fits the available region.
struct SizeF {
  float width, height;
};
SizeF lcd_shown(Size picture, float available_width, float available_height);

}  // namespace ui_model
