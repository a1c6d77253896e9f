// Parsing the LA control ROM: tables come from where each version keeps
// them, absent tables take their defaults, timbres unpack and clamp, and no
// pointer in the image can lead a read outside it.
#include <gtest/gtest.h>

#include "support/cm64_roms.h"
#include "synth/cm64/la/cm32l_rom.h"

namespace {

using namespace cm64sim;
using cm64_roms::Bytes;
using cm64_roms::ControlRom;

// Reads a little-endian 16-bit word, so the bytes 0x34 then 0x12 give 0x1234; the caller keeps at
// + 1 inside the image.
uint16_t le16(const Bytes& image, uint32_t at) { return uint16_t(image[at] | image[at + 1] << 8); }

// Starts from the built-in record and replaces its first MT-32 version entry with the one
// cm64_roms::versionFor derives from this image and layout, so the MT-32 load path finds the image
// known.
RomIdentity identityWith(const Bytes& image, const RomLayout& layout) {
  RomIdentity id = builtInIdentity();
  id.mt32Versions[0] = cm64_roms::versionFor(image, layout);
  return id;
}

// Each table the loader filled is compared with the image bytes at its address: byte tables byte
// for byte, word tables as little-endian words.
TEST(ControlRom, Cm32lTablesComeFromTheirFixedAndLayoutAddresses) {
  const ControlRom built;
  Cm32lRom rom;
  ASSERT_TRUE(rom.load(built.image, false));
  const Bytes& im = built.image;
  struct ByteTable {
    const char* name;
    const uint8_t* data;
    size_t size;
    uint32_t at;
  };
  const ByteTable tables[] = {
      {"levelAtten", rom.levelAtten.data(), 101, 0x1471},   {"masterAtten", rom.masterAtten.data(), 101, 0x3CDA},
      {"volumeDuty", rom.volumeDuty.data(), 101, 0x3D3F},   {"pulseWidthBase", rom.pulseWidthBase.data(), 101, 0x128C},
      {"rampRate", rom.rampRate.data(), 256, 0x1371},       {"ccCurve", rom.ccCurve.data(), 128, 0x12F1},
      {"reverbSwitchBits", rom.reverbSwitchBits.data(), 8, 0x39EE},
      {"keyFollowIndex", rom.keyFollowIndex.data(), 17, 0x16F8},
      {"tvfBiasScale", rom.tvfBiasScale.data(), 15, 0x1709}, {"tvaBiasScale", rom.tvaBiasScale.data(), 13, 0x1718},
      {"partialCountByMute", rom.partialCountByMute.data(), 16, 0x17F6},
      {"timbreMax", rom.timbreMax.data(), 72, 0x48FF},      {"systemMax", rom.systemMax.data(), 23, 0x48E8},
      {"patchMax", rom.patchMax.data(), 16, 0x48CF},        {"rhythmMax", rom.rhythmMax.data(), 4, 0x48CB},
      {"defaultReserve", rom.defaultReserve.data(), 9, 0x4F93},
      {"defaultPanpot", rom.defaultPanpot.data(), 9, 0x4FAE},
      {"defaultTimbre", rom.defaultTimbre.data(), 8, 0x4F9C},
  };
  // ASSERT stops at the first mismatch and names the table and index, so one bad address does not
  // flood the output.
  for (const ByteTable& t : tables) {
    for (size_t i = 0; i < t.size; ++i) ASSERT_EQ(t.data[i], im[t.at + i]) << t.name << "[" << i << "]";
  }
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(rom.panBits[i], le16(im, 0x17BE + 2 * uint32_t(i))) << i;
  // Signed tables cast the word to int16_t, so a stored 0xFFFE must load as -2.
  for (size_t i = 0; i < 17; ++i) EXPECT_EQ(rom.keyFollowScale[i], int16_t(le16(im, 0x16D6 + 2 * uint32_t(i)))) << i;
  for (size_t i = 0; i < 97; ++i) EXPECT_EQ(rom.coarsePitch[i], int16_t(le16(im, 0x1100 + 2 * uint32_t(i)))) << i;
  for (size_t i = 0; i < 101; ++i) EXPECT_EQ(rom.finePitch[i], int16_t(le16(im, 0x11C2 + 2 * uint32_t(i)))) << i;
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(rom.structureFlags[i], le16(im, 0x17DC + 2 * uint32_t(i))) << i;
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(rom.semitonePitch[i], le16(im, 0x3CC2 + 2 * uint32_t(i))) << i;
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(rom.pitchEnvTime[i], le16(im, 0x17AE + 2 * uint32_t(i))) << i;
  EXPECT_EQ(rom.image, im);
  EXPECT_EQ(rom.layout, kCm32l);
  // The CM-32L has all 64 rhythm timbres (here the shared blank one).
  EXPECT_EQ(rom.rhythmTimbres[63][0], 'b');
}

// The same loader, run with the MT-32 flag and a matching identity, reads the tables this layout
// lacks as fixed values.
TEST(ControlRom, Mt32HasNoDutyOrSwitchTablesAndThirtyRhythmTimbres) {
  const ControlRom built(kMt32Versions[0].layout);
  Cm32lRom rom;
  ASSERT_TRUE(rom.load(built.image, true, identityWith(built.image, kMt32Versions[0].layout)));
  for (uint8_t duty : rom.volumeDuty) EXPECT_EQ(duty, 0);
  const std::array<uint8_t, 8> switches = {0x98, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  EXPECT_EQ(rom.reverbSwitchBits, switches);
  // On this layout the master attenuation is read from 0x6748, not from the 0x3CDA the CM-32L test
  // checks.
  EXPECT_EQ(rom.masterAtten[0], built.image[0x6748]);
  // Rhythm slots 0 to 29 hold decoded timbres, and slots 30 to 63 equal a value-initialised
  // Timbre.
  for (int n = 0; n < 64; ++n) {
    const bool empty = rom.rhythmTimbres[size_t(n)] == Timbre{};
    EXPECT_EQ(empty, n >= 30) << n;
  }
  EXPECT_EQ(rom.presetTimbre(3, 30), Timbre{});

  // The layout whose master attenuation is the level table itself.
  const ControlRom v104(kMt32Versions[3].layout);
  // The same rom object is loaded again, so this checks that a second load replaces the tables the
  // first one filled.
  ASSERT_TRUE(rom.load(v104.image, true, identityWith(v104.image, kMt32Versions[3].layout)));
  EXPECT_EQ(rom.masterAtten, rom.levelAtten);
}

TEST(ControlRom, RefusesWrongSizesAndUnknownMt32Images) {
  const ControlRom built(kMt32Versions[0].layout);
  const RomIdentity id = identityWith(built.image, kMt32Versions[0].layout);
  Cm32lRom rom;
  EXPECT_FALSE(rom.load(built.image, true));  // the built-in record does not know it
  Bytes changed = built.image;
  // Flipping one bit changes the image's digest, so the identity built from the unchanged image no
  // longer matches it.
  changed[5] ^= 1;
  EXPECT_FALSE(rom.load(changed, true, id));
  // Sizes zero, one below and one above 65536 are each refused on both paths, with and without an
  // MT-32 identity.
  for (size_t size : {size_t(0), size_t(65535), size_t(65537)}) {
    Bytes sized = ControlRom().image;
    sized.resize(size);
    EXPECT_FALSE(rom.load(sized, false)) << size;
    // An MT-32 image of the wrong size fails even when its digest is known.
    EXPECT_FALSE(rom.load(sized, true, identityWith(sized, kMt32Versions[0].layout))) << size;
  }
}

// Only partials 1 and 3 are switched on, so the packed CM-32L bank stores two partials after the
// common bytes.
TEST(ControlRom, PackedTimbresStoreOnlyThePartialsThatSound) {
  ControlRom built;
  cm64_roms::TimbreSpec t = cm64_roms::timbreOf("Packed", cm64_roms::kStructurePcm);
  t.partialOn = 0b0101;  // partials 1 and 3
  built.setTimbre(0, 5, t);
  Cm32lRom rom;
  ASSERT_TRUE(rom.load(built.image, false));
  const Timbre got = rom.presetTimbre(0, 5);
  const Timbre want = t.bytes();
  // A timbre is 14 common bytes and then four 58-byte partials, so partial k spans [14 + 58k, 14 +
  // 58(k + 1)); for k = 2 that is bytes 130 to 187.
  auto partial = [](const Timbre& timbre, int k) {
    return std::vector<uint8_t>(timbre.begin() + 14 + 58 * k, timbre.begin() + 14 + 58 * (k + 1));
  };
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 14, want.begin()));
  EXPECT_EQ(partial(got, 0), partial(want, 0));
  EXPECT_EQ(partial(got, 1), partial(want, 0));  // the off slot repeats partial 1
  EXPECT_EQ(partial(got, 2), partial(want, 2));  // partial 3 follows partial 1
  // Slots are filled in pairs, (0, 1) and (2, 3), each pair from one stored partial.
  EXPECT_EQ(partial(got, 3), partial(want, 2));
}

TEST(ControlRom, UnpackedBanksStoreAllFourPartials) {
  ControlRom built(kMt32Versions[0].layout);
  cm64_roms::TimbreSpec t = cm64_roms::timbreOf("Unpacked", cm64_roms::kStructureSynthRing);
  t.partialOn = 0b0001;
  built.setTimbre(1, 63, t);
  Cm32lRom rom;
  ASSERT_TRUE(rom.load(built.image, true, identityWith(built.image, kMt32Versions[0].layout)));
  EXPECT_EQ(rom.presetTimbre(1, 63), t.bytes());
}

TEST(ControlRom, TimbreBytesAboveTheirMaximumAreLowered) {
  ControlRom built;
  cm64_roms::TimbreSpec t = cm64_roms::timbreOf("Clamp", 0);
  t.structure12 = 0x40;
  t.partials[3][2] = 0x41;  // byte 2 of partial 4
  t.partials[0][2] = 0x40;
  t.partials[1][2] = 0x3F;
  built.setTimbre(1, 0, t);
  // 0x48FF is timbreMax's address, so these writes set the maximum of common byte 10 and of
  // partial byte 2 to 0x40.
  const uint8_t maxima[] = {0x40};
  built.put(0x48FF + 10, maxima);      // common byte 10
  built.put(0x48FF + 14 + 2, maxima);  // partial byte 2
  Cm32lRom rom;
  ASSERT_TRUE(rom.load(built.image, false));
  const Timbre got = rom.presetTimbre(1, 0);
  EXPECT_EQ(got[10], 0x40);
  EXPECT_EQ(got[14 + 2], 0x40);
  // Partial 2's byte 0x3F is below the maximum and is kept, while partial 4's 0x41 is lowered to
  // 0x40.
  EXPECT_EQ(got[14 + 58 + 2], 0x3F);
  EXPECT_EQ(got[14 + 3 * 58 + 2], 0x40);
  // Rhythm timbres are clamped when decoded at load.
  built.setTimbre(3, 7, t);
  ASSERT_TRUE(rom.load(built.image, false));
  EXPECT_EQ(rom.rhythmTimbres[7][10], 0x40);
}

TEST(ControlRom, PointersOutsideTheImageReadFFh) {
  ControlRom built;
  // This timbre's pointer points to 8000h + FFF0h, which lies past the 64 KiB image, so every byte
  // it reads comes back as FFh and is then lowered to its maximum.
  built.putWord(0x8080 + 2 * 9, 0xFFF0);  // bank B timbre 9 at 8000h + FFF0h
  Cm32lRom rom;
  ASSERT_TRUE(rom.load(built.image, false));
  const Timbre t = rom.presetTimbre(1, 9);
  for (int i = 0; i < kTimbreBytes; ++i) {
    // Common bytes use their own maximum, and partial bytes use the maximum of their offset within
    // the partial; byte 80, for example, maps to 14 + 66 % 58 = 22.
    const int max = i < 14 ? i : 14 + (i - 14) % 58;
    ASSERT_EQ(t[size_t(i)], rom.timbreMax[size_t(max)]) << i;
  }
  // 0x10000 is the first address past the 65536-byte image.
  EXPECT_EQ(rom.byteAt(0x10000), 0xFF);
  const std::array<uint8_t, 4> past = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(rom.pcmEntry(0xFFFFFFFFu), past);
  EXPECT_EQ(rom.rhythmSetup(0x4000), past);
  // Entry 255 lies inside the image and, after the reload, reads the stored bytes rather than FFh.
  built.setPcmEntry(255, {1, 2, 3, 4});
  ASSERT_TRUE(rom.load(built.image, false));
  EXPECT_EQ(rom.pcmEntry(255), (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

}  // namespace

namespace {

// The synthetic module's control ROMs decode to the presets their builder
// stored, packed (CM-32L) or not (MT-32), so later tests can rely on them.
TEST(ControlRom, TheModulesPresetsDecodeAsBuilt) {
  // makeModule builds both control ROMs from the same preset specs, so each case can compare
  // against presetSpec.
  const cm64_roms::Module m = cm64_roms::makeModule();
  struct Case {
    const Bytes* image;
    bool mt32;
    bool packed;
  };
  // The CM-32L image stores its timbres packed and the MT-32 image stores them unpacked; the
  // decoded form must match whichever applies.
  for (Case c : {Case{&m.cm32lControl, false, true}, Case{&m.mt32Control, true, false}}) {
    cm64sim::Cm32lRom rom;
    ASSERT_TRUE(rom.load(*c.image, c.mt32, m.identity));
    for (int group : {0, 1}) {
      for (int n = 0; n < 64; ++n) {
        ASSERT_EQ(rom.presetTimbre(group, n), cm64_roms::presetSpec(group, n).decoded(c.packed))
            << c.mt32 << " " << group << " " << n;
      }
    }
    // The count comes from the loaded layout, and rhythm timbres decode as packed on both images.
    for (uint32_t n = 0; n < rom.layout[cm64sim::rhythmTimbreCount]; ++n) {
      ASSERT_EQ(rom.rhythmTimbres[n], cm64_roms::presetSpec(3, int(n)).decoded(true)) << n;
    }
    for (uint32_t i = 0; i < rom.layout[cm64sim::pcmCount]; ++i) ASSERT_EQ(rom.pcmEntry(i), cm64_roms::pcmEntryOf(i));
    for (uint32_t i = 0; i < rom.layout[cm64sim::rhythmSetupCount]; ++i) {
      ASSERT_EQ(rom.rhythmSetup(i), cm64_roms::rhythmSetupOf(i));
    }
    const std::array<uint16_t, 3> flags = {rom.structureFlags[cm64_roms::kStructurePcm],
                                           rom.structureFlags[cm64_roms::kStructureSynth],
                                           rom.structureFlags[cm64_roms::kStructureSynthRing]};
    constexpr uint16_t pcm = cm64_roms::kFlagPcm, ring = cm64_roms::kFlagRing;
    // The PCM structure has its flag in both bytes, the plain synth structure has none, and the
    // ring structure has its flag only in the high byte.
    EXPECT_EQ(flags, (std::array<uint16_t, 3>{uint16_t(pcm | pcm << 8), 0x0000, uint16_t(ring << 8)}));
  }
}

}  // namespace
