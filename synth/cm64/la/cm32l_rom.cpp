/*
 * Parses a 64 KiB LA control ROM image. load picks the layout: for an MT-32 it matches the image's
 * SHA-256 digest against the identity's known versions. It then copies the image and fills each
 * fixed-size table, either from a fixed address or from the address the layout names. Finally it
 * decodes the rhythm timbres. presetTimbre and decodeTimbre read timbres from the kept image
 * later, clamping each byte to the ROM's own maximum table. All reads go through byteAt, so an
 * address past the image yields FFh.
 */
#include "synth/cm64/la/cm32l_rom.h"

#include <algorithm>

namespace cm64sim {

namespace {

// Tables every version keeps at the same place.
constexpr uint32_t kLevelAttenAt = 0x1471;
constexpr uint32_t kPulseWidthBaseAt = 0x128C;
constexpr uint32_t kRampRateAt = 0x1371;
constexpr uint32_t kCcCurveAt = 0x12F1;
constexpr uint32_t kCoarsePitchAt = 0x1100;
constexpr uint32_t kFinePitchAt = 0x11C2;

// Without a table of its own (the MT-32) the reverb switch of the first
// slot mode takes its pan bits from the pan table, the others do not.
constexpr std::array<uint8_t, 8> kDefaultReverbSwitchBits = {0x98, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};

}  // namespace

bool Cm32lRom::load(std::span<const uint8_t> rom, bool mt32, const RomIdentity& identity) {
  RomLayout chosen = kCm32l;
  if (mt32) {
    // Both the digest and the size are checked before any member is assigned, so a rejected image
    // leaves the object as it was.
    const Digest d = sha256(rom);
    const Mt32Version* match = nullptr;
    for (const Mt32Version& version : identity.mt32Versions) {
      if (version.digest == d) {
        match = &version;
        break;
      }
    }
    if (!match) return false;
    chosen = match->layout;
  }
  if (rom.size() != kControlRomBytes) return false;
  image.assign(rom.begin(), rom.end());
  layout = chosen;

  fill(levelAtten, kLevelAttenAt);
  fill(masterAtten, layout[masterAttenAt]);
  // A zero address in the layout means the version has no such table; the duty table then reads as
  // all zeros.
  if (layout[volumeDutyAt]) {
    fill(volumeDuty, layout[volumeDutyAt]);
  } else {
    volumeDuty.fill(0);
  }
  fill(pulseWidthBase, kPulseWidthBaseAt);
  fill(rampRate, kRampRateAt);
  fill(ccCurve, kCcCurveAt);
  if (layout[reverbSwitchBitsAt]) {
    fill(reverbSwitchBits, layout[reverbSwitchBitsAt]);
  } else {
    reverbSwitchBits = kDefaultReverbSwitchBits;
  }
  fillW(panBits, layout[panBitsAt]);
  fill(keyFollowIndex, layout[keyFollowIndexAt]);
  fillSW(keyFollowScale, layout[keyFollowScaleAt]);
  fillSW(coarsePitch, kCoarsePitchAt);
  fillSW(finePitch, kFinePitchAt);
  fill(tvfBiasScale, layout[tvfBiasScaleAt]);
  fill(tvaBiasScale, layout[tvaBiasScaleAt]);
  fillW(structureFlags, layout[structureFlagsAt]);
  fill(partialCountByMute, layout[partialCountByMuteAt]);
  fillW(semitonePitch, layout[semitonePitchAt]);
  fillW(pitchEnvTime, layout[pitchEnvTimeAt]);
  fill(timbreMax, layout[timbreMaxAt]);
  fill(systemMax, layout[systemMaxAt]);
  fill(patchMax, layout[patchMaxAt]);
  fill(rhythmMax, layout[rhythmMaxAt]);
  fill(defaultReserve, layout[defaultReserveAt]);
  fill(defaultPanpot, layout[defaultPanpotAt]);
  fill(defaultTimbre, layout[defaultTimbreAt]);

  // Rhythm timbres are always read packed with a base of 0. Slots at or past the layout's rhythm
  // count stay all zero.
  for (int n = 0; n < kRhythmTimbres; ++n) {
    rhythmTimbres[size_t(n)] = uint32_t(n) < layout[rhythmTimbreCount]
                                   ? decodeTimbre(layout[rhythmTimbreTable], 0, n, true)
                                   : Timbre{};
  }
  return true;
}

Timbre Cm32lRom::presetTimbre(int group, int number) const {
  const bool packed = layout[timbresPacked] != 0;
  switch (group) {
    case 0: return decodeTimbre(layout[timbreBankA], layout[timbreBankABase], number, packed);
    case 1: return decodeTimbre(layout[timbreBankB], layout[timbreBankBBase], number, packed);
    case 3:
      if (number < 0 || uint32_t(number) >= layout[rhythmTimbreCount]) return Timbre{};
      return decodeTimbre(layout[rhythmTimbreTable], 0, number, true);
    // Group 2, and any other value, gives an empty timbre.
    default: return Timbre{};
  }
}

Timbre Cm32lRom::decodeTimbre(uint64_t table, uint64_t base, int number, bool packed) const {
  Timbre t{};
  // The table holds one 16-bit little-endian offset per timbre, added to base; timbre 5 reads its
  // offset from table + 10.
  const uint64_t a = base + wordAt(table + 2 * uint64_t(number));
  // The first 72 bytes are the common part and partial 0, which is read in every case; bit 0 of
  // the partial switch byte is never consulted.
  for (int i = 0; i < kTimbreCommonBytes + kPartialBytes; ++i) t[size_t(i)] = byteAt(a + uint64_t(i));
  uint64_t source = a + kTimbreCommonBytes;
  const uint8_t partialOn = t[12];
  // Example, packed with partial switch 0101b: partial 1 is off, so source stays at a + 14 and
  // partial 1 copies partial 0. Partial 2 is on and reads from a + 72. Partial 3 is off and copies
  // partial 2.
  for (int k = 1; k < 4; ++k) {
    if (!packed) {
      source = a + kTimbreCommonBytes + uint64_t(k) * kPartialBytes;
    } else if (partialOn & (1u << k)) {
      // A partial that is off is not stored: the next one follows the last
      // stored one, and the off slot repeats the partial before it.
      source += kPartialBytes;
    }
    for (int i = 0; i < kPartialBytes; ++i) {
      t[size_t(kTimbreCommonBytes + k * kPartialBytes + i)] = byteAt(source + uint64_t(i));
    }
  }
  for (int i = 0; i < kTimbreBytes; ++i) {
    // timbreMax holds 72 limits, one per common byte and one per byte position within a partial.
    // Byte 77 (partial 1, byte 5) is clamped by entry 19.
    const int limit = i < kTimbreCommonBytes ? i : kTimbreCommonBytes + (i - kTimbreCommonBytes) % kPartialBytes;
    t[size_t(i)] = std::min(t[size_t(i)], timbreMax[size_t(limit)]);
  }
  return t;
}

}  // namespace cm64sim
