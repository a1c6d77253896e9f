// The LA control ROM in parsed form: the fixed-size tables the control model
// reads, copied out of the 64 KiB image at the places its layout names, the
// rhythm timbres decoded in advance, and the image itself for the preset
// timbres, the PCM wave table and the rhythm setups read later.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/rom_identity.h"

namespace cm64sim {

inline constexpr int kTimbreBytes = 246;  // 14 common bytes, four partials of 58
inline constexpr int kTimbreCommonBytes = 14;
inline constexpr int kPartialBytes = 58;
inline constexpr int kRhythmTimbres = 64;
inline constexpr uint32_t kControlRomBytes = 65536;

using Timbre = std::array<uint8_t, kTimbreBytes>;

class Cm32lRom {
 public:
  // An MT-32 image must be one of the known versions, whose layout it takes;
  // a CM-32L image takes kCm32l. False, with nothing kept, for an unknown
  // MT-32 image or an image that is not 64 KiB.
  bool load(std::span<const uint8_t> image, bool mt32, const RomIdentity& identity = builtInIdentity());

  // Groups 0 (bank A), 1 (bank B) and 3 (rhythm); numbers 0-63.
  Timbre presetTimbre(int group, int number) const;

  // A byte of the image; bytes past its end read FFh, so a table pointer that
  // leads outside the image cannot read outside it.
  uint8_t byteAt(uint64_t address) const { return address < image.size() ? image[address] : 0xFF; }
  uint16_t wordAt(uint64_t address) const { return uint16_t(byteAt(address) | byteAt(address + 1) << 8); }
  // Entry i (0 to pcmCount - 1) of the PCM wave table and of the rhythm
  // setups: four bytes each.
  std::array<uint8_t, 4> pcmEntry(uint32_t i) const { return fourBytes(layout[pcmTable] + 4ull * i); }
  std::array<uint8_t, 4> rhythmSetup(uint32_t i) const { return fourBytes(layout[rhythmSetupTable] + 4ull * i); }

  std::array<uint8_t, 101> levelAtten{};
  std::array<uint8_t, 101> masterAtten{};
  std::array<uint8_t, 101> volumeDuty{};
  std::array<uint8_t, 101> pulseWidthBase{};
  std::array<uint8_t, 256> rampRate{};
  std::array<uint8_t, 128> ccCurve{};
  std::array<uint8_t, 8> reverbSwitchBits{};
  std::array<uint16_t, 15> panBits{};
  std::array<uint8_t, 17> keyFollowIndex{};
  std::array<int16_t, 17> keyFollowScale{};
  std::array<int16_t, 97> coarsePitch{};
  std::array<int16_t, 101> finePitch{};
  std::array<uint8_t, 15> tvfBiasScale{};
  std::array<uint8_t, 13> tvaBiasScale{};
  std::array<uint16_t, 13> structureFlags{};
  std::array<uint8_t, 16> partialCountByMute{};
  std::array<uint16_t, 12> semitonePitch{};
  std::array<uint16_t, 8> pitchEnvTime{};
  std::array<uint8_t, 72> timbreMax{};
  std::array<uint8_t, 23> systemMax{};
  std::array<uint8_t, 16> patchMax{};
  std::array<uint8_t, 4> rhythmMax{};
  std::array<uint8_t, 9> defaultReserve{};
  std::array<uint8_t, 9> defaultPanpot{};
  std::array<uint8_t, 8> defaultTimbre{};
  std::array<Timbre, kRhythmTimbres> rhythmTimbres{};
  std::vector<uint8_t> image;
  RomLayout layout = kCm32l;

  template <size_t N>
  void fillW(std::array<uint16_t, N>& out, uint64_t address) const {
    for (size_t i = 0; i < N; ++i) out[i] = wordAt(address + 2 * i);
  }
  template <size_t N>
  void fillSW(std::array<int16_t, N>& out, uint64_t address) const {
    for (size_t i = 0; i < N; ++i) out[i] = int16_t(wordAt(address + 2 * i));
  }
  template <size_t N>
  void fill(std::array<uint8_t, N>& out, uint64_t address) const {
    for (size_t i = 0; i < N; ++i) out[i] = byteAt(address + i);
  }

 private:
  std::array<uint8_t, 4> fourBytes(uint64_t address) const {
    return {byteAt(address), byteAt(address + 1), byteAt(address + 2), byteAt(address + 3)};
  }
  Timbre decodeTimbre(uint64_t table, uint64_t base, int number, bool packed) const;
};

}  // namespace cm64sim
