/*
 * Builds synthetic system ROM images and writes them as the files a machine loads. ipl_rom fills a
 * kIplBytes image with 0xFF. It puts the reset vector's stack and program counter as big-endian
 * longs at offset 0x10000, then the program's words big-endian from there.
 */
#include "tests/support/test_roms.h"

#include "tests/support/file_bytes.h"

namespace test_roms {

namespace {

// Big-endian, as the 68000 reads memory: the first byte gets bits 31 to 24.
void put32(std::vector<uint8_t>& rom, uint32_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) rom[offset + i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

std::vector<uint8_t> ipl_rom(const std::vector<uint16_t>& program) {
  std::vector<uint8_t> rom(kIplBytes, 0xFF);
  put32(rom, 0x10000, kStackTop);
  put32(rom, 0x10004, kProgramAddress);
  // The image is placed at 0xFE0000, so 0xFF0008 lands at offset 0x10008, just after the 8-byte
  // vector.
  uint32_t at = kProgramAddress - 0xFE0000;
  for (uint16_t w : program) {
    rom[at++] = uint8_t(w >> 8);
    rom[at++] = uint8_t(w);
  }
  return rom;
}

std::vector<uint16_t> idle_program() { return {0x60FE}; }  // bra.s *

std::vector<uint16_t> store_long_program(uint32_t address, uint32_t value) {
  return {
      0x23FC,  // move.l #imm,(abs).l
      uint16_t(value >> 16), uint16_t(value), uint16_t(address >> 16), uint16_t(address),
      0x60FE,  // bra.s *
  };
}

std::vector<uint8_t> cg_rom() {
  std::vector<uint8_t> rom(kCgBytes);
  // Byte i is the low byte of i * 7 + 3, so a misplaced byte shows.
  for (uint32_t i = 0; i < kCgBytes; ++i) rom[i] = uint8_t(i * 7 + 3);
  return rom;
}

void write_system_roms(const std::string& folder, const std::vector<uint8_t>& ipl) {
  file_bytes::write(folder + "/iplrom.dat", ipl);
  file_bytes::write(folder + "/cgrom.dat", cg_rom());
}

}  // namespace test_roms
