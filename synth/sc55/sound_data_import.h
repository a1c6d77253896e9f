// Turns the SC-55's two program ROMs (the 32 KiB ROM and the 256 KiB ROM)
// into the native sound-data image, and supplies the smaller conversions the
// engine build needs. Only the recognised v1.21 pair is imported: every table
// comes from a fixed place of those dumps, copied as it is (16-bit values from
// big-endian to host order), and the finished image must match the pair's
// known digest, so the import is all or nothing. Failures leave through
// `sc55::fail`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/rom_identity.h"
#include "synth/sc55/sound_data.h"

namespace sc55 {

using RomBytes = std::span<const uint8_t>;

// The reverb and chorus tables, 552 bytes, all from the first 64 KiB of the
// 256 KiB ROM.
struct EffectsTables {
  std::array<uint16_t, 8> reverbInputLevels;
  std::array<uint16_t, 8> chorusInputLevels;
  std::array<std::array<uint16_t, 26>, 8> reverbRecords;
  std::array<std::array<uint8_t, 6>, 8> reverbMacros;
  std::array<std::array<uint8_t, 7>, 8> chorusMacros;
};
static_assert(sizeof(EffectsTables) == 552);

// Both ROMs have their sizes and their slots' digests.
bool CanImportSoundData(RomBytes rom32, RomBytes rom256, const rom::Identity& identity);

// The version-15 image, 184480 bytes.
std::vector<uint8_t> ImportSoundData(RomBytes rom32, RomBytes rom256, const rom::Identity& identity);

EffectsTables ImportEffectsTables(RomBytes rom32, RomBytes rom256, const rom::Identity& identity);

namespace sound_data_import_detail {

inline constexpr size_t kImageSize = 184480;

EnvelopeKeyLevelTables importEnvelopeKeyLevels(RomBytes rom32, RomBytes rom256);

// The image the pair's tables, records, groups and samples encode to,
// before it is checked.
std::vector<uint8_t> build(RomBytes rom32, RomBytes rom256);

// Refuses an image of another size or digest than the pair's.
void verify(const std::vector<uint8_t>& image, const rom::Identity& identity);

}  // namespace sound_data_import_detail
}  // namespace sc55
