// Synthetic system ROMs for machine tests: an IPL ROM around a small
// hand-assembled 68000 program, and a CG ROM of a recognisable pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_roms {

constexpr uint32_t kIplBytes = 131072;
constexpr uint32_t kCgBytes = 786432;
// Where the program starts: right after the reset vector at 0xFF0000.
constexpr uint32_t kProgramAddress = 0xFF0008;
constexpr uint32_t kStackTop = 0x00002000;

// The IPL ROM image: the reset vector (stack kStackTop, PC kProgramAddress)
// at file offset 0x10000, the program's words after it, 0xFF elsewhere.
std::vector<uint8_t> ipl_rom(const std::vector<uint16_t>& program);
// A program that only loops on itself.
std::vector<uint16_t> idle_program();
// move.l #value,address.l then a loop on itself.
std::vector<uint16_t> store_long_program(uint32_t address, uint32_t value);
// Byte i of the CG ROM is (i * 7 + 3) & 0xFF.
std::vector<uint8_t> cg_rom();

// Writes "iplrom.dat" and "cgrom.dat" into the folder.
void write_system_roms(const std::string& folder, const std::vector<uint8_t>& ipl);

}  // namespace test_roms
