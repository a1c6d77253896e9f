// The effect-type menus: every reverb, chorus and variation type the program
// ROM names, built once per process from the ROM's name table. Building them
// doubles as the check that the program ROM is an MU2000's: a ROM whose name
// table does not look right stops module creation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace xg {

struct fx_type {
  const char* name;
  uint8_t msb;
  uint8_t lsb;
};

namespace fx_detail {

struct menus {
  static constexpr int kReverbTypes = 19;
  static constexpr int kChorusTypes = 21;
  static constexpr int kVariationTypes = 118;
  static constexpr int kNames = kReverbTypes + kChorusTypes + kVariationTypes;

  // Destroyed in reverse: the variation list first, the name store last.
  std::vector<char> names;  // kNames names of up to 10 characters, each NUL-terminated in 11 bytes
  std::vector<fx_type> reverb;
  std::vector<fx_type> chorus;
  std::vector<fx_type> variation;
};

// The process-wide slot the first successful check fills.
std::atomic<const menus*>& installed();
// The installed menus, or an empty set before any ROM was checked.
const menus& current();

}  // namespace fx_detail

// The name of effect type `type` (MSB x 128 + LSB) from the installed
// menus, variation types first; "TYPE mm-ll" for a type none of them lists.
std::string fx_name(int type);

// Checks the program ROM's effect-type name table and installs the menus
// from it once per process; true when installed (now or before). Safe on any
// thread: a builder that loses the race destroys its own copy.
bool set_fx_type_rom(const std::vector<uint8_t>& program);
// The check alone, whatever is installed: a module checks every program ROM
// it is built from, not only the first of the process.
bool fx_type_rom_looks_right(const std::vector<uint8_t>& program);

}  // namespace xg
