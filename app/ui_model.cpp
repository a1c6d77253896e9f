/*
 * Holds the interface's logic without ImGui: the menu rows, the texts of statuses, notices and log
 * lines, and the size arithmetic of the synth panel, each worked out from plain values that the
 * drawing code passes in. Menu entries take their shortcut text from the host shortcut table, so
 * the menu and the keys agree. Apart from StatsLine's clock and the menu built once, each function
 * only maps its arguments to a result.
 */
#include "app/ui_model.h"

#include <algorithm>
#include <cstdio>

#include "app/shortcuts.h"

namespace ui_model {

const std::vector<MenuEntry>& menu_entries() {
  // Built once, on the first call; a null label marks a separator.
  static const std::vector<MenuEntry> entries = {
      {"SETTINGS…", host_shortcut_label(HostAction::toggle_settings), MenuTick::settings_open, MenuAction::toggle_settings},
      {"CHECK FOR UPDATES…", nullptr, MenuTick::never, MenuAction::check_updates},
      {nullptr, nullptr, MenuTick::never, MenuAction::none},
      {"RESET", nullptr, MenuTick::never, MenuAction::reset},
      {"NMI RESET", nullptr, MenuTick::never, MenuAction::nmi_reset},
      {"MOUSE MODE", host_shortcut_label(HostAction::toggle_mouse_mode), MenuTick::mouse_mode, MenuAction::toggle_mouse_mode},
      {nullptr, nullptr, MenuTick::never, MenuAction::none},
      {"FULL SCREEN", host_shortcut_label(HostAction::toggle_fullscreen), MenuTick::fullscreen, MenuAction::toggle_fullscreen},
      {"SHOW STATS", nullptr, MenuTick::stats_shown, MenuAction::toggle_stats},
      {"SHOW SYNTH PANEL", nullptr, MenuTick::synth_panel_shown, MenuAction::toggle_synth_panel},
      {nullptr, nullptr, MenuTick::never, MenuAction::none},
      {"QUIT", nullptr, MenuTick::never, MenuAction::quit},
  };
  return entries;
}

bool menu_opens(bool mouse_mode, bool interface_wants_mouse, bool right_clicked) {
  return !mouse_mode && !interface_wants_mouse && right_clicked;
}

std::string stats_text(uint32_t underruns, uint32_t ring_frames, uint32_t frame_us) {
  char text[128];
  std::snprintf(text, sizeof text, "underruns %u  ring %u  frame %u µs", underruns, ring_frames, frame_us);
  return text;
}

bool StatsLine::due(uint64_t now_ms) {
  // The first call is always due; later calls are due only once kStatsRefreshMs has passed since
  // the last due call, not since the last call.
  if (ever_ && now_ms - refreshed_ms_ < kStatsRefreshMs) return false;
  ever_ = true;
  refreshed_ms_ = now_ms;
  return true;
}

// Mode 1 is the keyboard; any other value reports the joystick.
std::string pad_mode_notice(int mode) { return mode == 1 ? "CONTROLLER: KEYBOARD" : "CONTROLLER: JOYSTICK"; }

std::string missing_rom_text(const std::string& missing_rom) {
  return missing_rom + " is missing. Choose your X68000 ROM files.";
}

namespace {

constexpr const char* kNoFileDialog = "No file dialog could be opened on this system.";

std::string copy_system_roms_text(const std::string& data_folder) {
  return std::string(kNoFileDialog) + " Copy iplrom.dat and cgrom.dat into " + data_folder +
         " yourself; Yantu starts by itself once they are there.";
}

}  // namespace

std::string missing_rom_prompt(const std::string& missing_rom, bool no_file_dialog, const std::string& data_folder) {
  const std::string warning = missing_rom_text(missing_rom);
  return no_file_dialog ? warning + " " + copy_system_roms_text(data_folder) : warning;
}

std::string copy_path_notice(bool copied) {
  return copied ? "The data folder's path is on the clipboard." : "Cannot copy the path to the clipboard.";
}

std::string no_file_dialog_notice(const std::string& data_folder, const std::string& subfolder,
                                  bool system_rom_missing) {
  // For example, an empty subfolder while a system ROM is missing names iplrom.dat and cgrom.dat;
  // the subfolder sc55 names the data folder followed by /sc55.
  if (subfolder.empty() && system_rom_missing) return copy_system_roms_text(data_folder);
  const std::string folder = subfolder.empty() ? data_folder : data_folder + "/" + subfolder;
  return std::string(kNoFileDialog) + " Copy the files into " + folder + " yourself.";
}

std::string no_disk_dialog_notice() {
  return std::string(kNoFileDialog) + " Drop the disk image onto the window instead; it starts as a game.";
}

MidiStatus midi_status(int loading, const std::string& error, int current, int chosen,
                       const std::string& name_loading, const std::string& name_chosen, unsigned received) {
  char text[256] = "";
  // Checked in order: loading comes before anything else, then a choice of 0 or below gives no
  // text, then an error, then ready when the running synth is the chosen one, and otherwise NOT
  // READY.
  if (loading != 0)
    std::snprintf(text, sizeof text, "LOADING %s…", name_loading.c_str());
  else if (chosen <= 0)
    text[0] = 0;
  else if (!error.empty())
    std::snprintf(text, sizeof text, "%s: %s", name_chosen.c_str(), error.c_str());
  else if (current == chosen)
    std::snprintf(text, sizeof text, "%s READY · MIDI IN %u", name_chosen.c_str(), received);
  else
    std::snprintf(text, sizeof text, "%s: NOT READY", name_chosen.c_str());
  MidiStatus status;
  status.text = text;
  // Readiness is read back from the text: the ready line holds "READY · ", while NOT READY has no
  // dot after it.
  status.ready = status.text.find("READY · ") != std::string::npos;
  return status;
}

const std::array<const char*, kDiskSlots> kSlotTitles = {"FDD0",  "FDD1",  "HDD0",  "HDD1",  "SCSI0", "SCSI1",
                                                         "SCSI2", "SCSI3", "SCSI4", "SCSI5", "SCSI6"};

std::string slot_text(const std::string& label) { return label.empty() ? "—" : label; }

// rfind at position 0 tests only the prefix.
bool slot_missing(const std::string& label) { return label.rfind("missing: ", 0) == 0; }

const char* remove_label(int slot) { return is_floppy_slot(slot) ? "EJECT" : "REMOVE"; }

std::string m3u_entry_label(int index, const std::string& entry) {
  return "DISK " + std::to_string(index + 1) + ": " + entry;
}

std::string scsi_hint(bool any_scsi_disk, bool scsi_rom_present, int boot) {
  // The missing ROM is reported first; the boot hint shows only when BOOT is -1.
  if (!any_scsi_disk) return "";
  if (!scsi_rom_present)
    return "SCSI disks need the SCSI board ROM (scsiexrom.dat). Add it with IPL/CG/SCSI ROM…, then quit and "
           "reopen the app.";
  if (boot == -1) return "To start from a SCSI disk, set BOOT to its SCSI number (STD does not try SCSI).";
  return "";
}

std::string pad_line(int index, const std::string& name) {
  char text[512];
  // Pads 0 and 1 are ports 1 and 2; later pads are listed as not used.
  if (index < 2)
    std::snprintf(text, sizeof text, "PORT %d: %s", index + 1, name.c_str());
  else
    std::snprintf(text, sizeof text, "NOT USED: %s", name.c_str());
  return text;
}

std::string slider_text(const std::string& label, const std::string& suffix) {
  return suffix.empty() ? label : label + " (" + suffix + ")";
}

int combo_selection(const std::vector<int>& values, int value) {
  int selected = -1;
  // The last equal value wins; -1 when none matches.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) selected = int(i);
  return selected;
}

int pad_choice_selection(const std::vector<std::string>& labels, const std::string& target) {
  int selected = 0;
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == target) selected = int(i);
  return selected;
}

const std::array<ModuleRow, 4> kModuleRows = {{
    {"SC-55 ROMS…", "sc55"},
    {"SC-88PRO ROMS…", "sc88pro"},
    {"CM-64/CM-32L/MT-32 ROMS…", "cm64"},
    {"MU2000 ROMS…", "mu2000"},
}};

std::string file_count_text(int count) {
  // Zero or less shows NONE; 1 gives "1 FILE" and 3 gives "3 FILES".
  if (count <= 0) return "NONE";
  return std::to_string(count) + " FILE" + (count == 1 ? "" : "S");
}

std::string system_rom_log_line(const char* written, const std::string& name) {
  // A null written means the file could not be used.
  return written ? std::string(written) + " ← " + name : "cannot use " + name;
}

std::string module_log_line(const std::string& folder, int count, const std::string& name, bool plain_file) {
  // A negative count means failure; one plain file reads as its path, such as sc55/a.rom,
  // otherwise as "sc55: 3 files from x.zip".
  if (count < 0) return "cannot use " + name;
  if (count == 1 && plain_file) return folder + "/" + name;
  return folder + ": " + std::to_string(count) + " file" + (count == 1 ? "" : "s") + " from " + name;
}

std::string skipped_log_line(const std::string& skipped) {
  return "skipped, a later file has the same name: " + skipped;
}

bool has_zip_extension(const std::string& name) {
  // Only an all-lower or all-upper extension matches; ".Zip" does not.
  return name.size() >= 4 && (name.ends_with(".zip") || name.ends_with(".ZIP"));
}

float panel_aspect(int current_module) {
  return current_module == kMu2000Module ? 480.0f / 152.0f : 741.0f / 268.0f;
}

Size lcd_request(int current_module, float available_width) {
  // MU2000 always gets its fixed size; otherwise, for example, width 500.7 becomes 500 and 500 *
  // 268 / 741 = 180.
  if (current_module == kMu2000Module) return {480, 152};
  // Truncated first, as a float beyond int's range must not reach the cast.
  const float clamped = std::clamp(available_width, 64.0f, float(kLcdMaxWidth));
  const int width = std::clamp(int(clamped), 64, kLcdMaxWidth);
  return {width, width * 268 / 741};
}

SizeF lcd_shown(Size picture, float available_width, float available_height) {
  // An empty picture is shown at size 0. Otherwise the width that fills the height is taken,
  // capped by the available width; for example, 500 x 180 into 400 x 300 gives 833, capped to 400,
  // and 144 high.
  if (picture.width <= 0 || picture.height <= 0) return {0, 0};
  const float width = std::min(available_height * float(picture.width) / float(picture.height), available_width);
  return {width, width * float(picture.height) / float(picture.width)};
}

}  // namespace ui_model
