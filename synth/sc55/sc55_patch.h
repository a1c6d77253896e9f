// SC-55 patch ("tone") records: a 12-character name, 20 common bytes and two
// 92-byte partial records, 216 bytes in the ROM and in the native sound data
// alike. The voice code reads the decoded form; this file fixes only the
// byte positions and the rules for whether a partial is in use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "synth/sc55/rom_identity.h"

struct SC55Partial {
  static constexpr size_t kSize = 92;
  // Bits 0-6 of partial bytes 18..22, 74..78 and 79..83.
  std::array<uint8_t, 15> sevenBits{};
  // Per five-byte group, bit i = bit 7 of the group's byte i.
  std::array<uint8_t, 3> topBits{};
  std::array<uint8_t, kSize> bytes{};
  // False when the group number (bytes 2-3) is FFFFh.
  bool present = false;

  uint16_t groupNumber() const { return uint16_t(bytes[2] << 8 | bytes[3]); }
};

struct SC55Patch {
  std::string name;  // trailing blanks removed
  std::array<SC55Partial, 2> partials{};
  std::array<uint8_t, 20> common{};
  uint32_t sourceOffset = 0;
};

struct SC55PatchTable {
  static constexpr size_t kRecordSize = 216;
  static constexpr uint32_t kCapacity = 256;
  static constexpr uint32_t kPrimaryOffset = 0x10000;  // in the 256 KiB ROM
  static constexpr uint32_t kPrimaryCount = 224;
  static constexpr uint32_t kExtraOffset = 0x20000;
  static constexpr uint32_t kExtraCount = 162;

  std::array<SC55Patch, kCapacity> records{};
  uint32_t count = 0;
  uint32_t baseOffset = 0;

  // Decodes `recordCount` records from `offset`, 216 bytes apart, once every
  // name is printable; on failure the table is empty and no slot changed.
  bool loadRecords(const uint8_t* bytes, size_t length, uint32_t offset, uint32_t recordCount);

  // Finds the records in the recognised 256 KiB ROM, or else as the longest
  // run of records with printable names at a 4-byte aligned start.
  bool load(const uint8_t* bytes, size_t length, const sc55::rom::Identity& identity);
};
