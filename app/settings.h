// What the user chose, as kept in "settings.ini" in the data folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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
  std::array<std::string, 11> slots;  // FD0, FD1, HD0, HD1, SCSI0-SCSI6
};
