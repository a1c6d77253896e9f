// What the user chose, as kept in "settings.ini" in the data folder, and the
// push of those choices into the runtime when the emulator starts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Disk slots: 0 FD0, 1 FD1, 2 HD0, 3 HD1, 4-10 SCSI0-SCSI6.
inline constexpr int kDiskSlots = 11;

struct Settings {
  int32_t cpu = 16;         // MHz; 0 = no-wait at 10 MHz
  int32_t ram = 0;          // MB, 1-12; 0 = as the machine's SRAM says
  int32_t boot = -1;        // -1 standard, 0-6 SCSI ID
  int32_t midi = -1;        // 0 OFF, 1 SC-55, 2 SC-88PRO, 3 CM-64 family, 4 MU2000; -1 not chosen
  int32_t midiVolume = 0;   // dB, -24 to 24
  std::string sc55WavesName;
  std::string cm64CardName;
  bool fdFast = true;
  int32_t fdWait = 0;       // 0 FAST, 1 REAL, 2 NO WAIT
  bool jis = true;
  int32_t padMode = 0;      // 0 joystick, 1 keys and mouse
  std::string padMap;
  std::string games;
  bool has_bootRestore = false;
  int32_t bootRestore = -1;
  std::string update_dismissed;
  int64_t update_checked_at = 0;  // Unix seconds; 0 = never
  std::array<std::string, kDiskSlots> slots;  // FD0, FD1, HD0, HD1, SCSI0-SCSI6
};

// The record read from the file; the defaults for whatever is missing, and
// all of them when the file cannot be read.
Settings load_settings(const std::string& path);
// The file's whole text for the record. A value with a line break is left
// out: it could not be read back as one value.
std::string settings_text(const Settings& s);
bool has_line_break(const std::string& text);
// Writes the file beside the old one and renames it over it, so a failure
// leaves the old file whole; false on failure.
bool save_settings(const std::string& path, const Settings& s);

// Pushes the record into the runtime before its threads start. Chooses a
// MIDI module when none is chosen yet, consumes a pending boot restore, and
// sets every disk slot, marking in missing[] the paths the runtime refused.
void apply_at_launch(Settings& s, bool missing[kDiskSlots]);
// 0 MHz is the no-wait mode, which runs at 10 MHz.
void apply_cpu(int mhz);
// The runtime's answer for putting path (null empties) into the slot: 0 when
// accepted, non-zero when refused.
int set_disk(int slot, const char* path);
// "fd0", "fd1", "hd0", "hd1", "scsi0" ... "scsi6"; "" outside 0-10.
const char* slot_key(int slot);

// The user interface's one record. Main thread only.
Settings& ui_settings();
// Reads "settings.ini" from the data folder into the record.
void ui_load_settings();
// Rewrites "settings.ini"; a failure is told on standard error and in a
// notice, and returns false.
bool ui_save_settings();
