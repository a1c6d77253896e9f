// The tables of known dumps hold together: every pair has its two pieces in
// order, each MT-32 version row names the same images as the known-ROM rows,
// no digest is listed twice, and the tables of every control ROM layout abut
// without overlapping, as a ROM's tables do. The synthetic module's record
// has the same shape, so tests built on it exercise the real rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/rom_identity.h"
#include "synth/cm64/la/cm32l_rom.h"
#include "synth/cm64/rom_set.h"

namespace {

using namespace cm64sim;

void expectShapeOfTheDumps(const RomIdentity& id) {
  std::array<int, kRomRoles> wholes{};
  for (int i = 0; i < kKnownRomCount; ++i) {
    const KnownRom& rom = id.roms[size_t(i)];
    SCOPED_TRACE("row " + std::to_string(i));
    if (rom.pair == kWhole) {
      EXPECT_EQ(rom.half, 0);
      ++wholes[size_t(rom.role)];
      continue;
    }
    ASSERT_LT(rom.pair, kPairCount);
    EXPECT_EQ(rom.role, rom.pair <= 1 ? Cm32lPcmRom : Mt32ControlRom);
    // Half 0 comes first, half 1 right after it with the same pair.
    if (rom.half == 0) {
      ASSERT_LT(i + 1, kKnownRomCount);
      EXPECT_EQ(id.roms[size_t(i + 1)].pair, rom.pair);
      EXPECT_EQ(id.roms[size_t(i + 1)].half, 1);
    } else {
      EXPECT_EQ(rom.half, 1);
    }
  }
  const std::array<int, kRomRoles> expected = {1, 1, 1, 1, 1, 1, 1, 5, 0, 1};
  EXPECT_EQ(wholes, expected);
  // The pieces of pair 1 outrank the whole PCM ROM they join into.
  EXPECT_EQ(id.roms[2].pair, 1);
  EXPECT_EQ(id.roms[4].pair, kWhole);
  EXPECT_EQ(id.roms[4].role, Cm32lPcmRom);

  for (int v = 0; v < kMt32VersionCount; ++v) {
    SCOPED_TRACE(id.mt32Versions[size_t(v)].name);
    const size_t row = 12 + 3 * size_t(v);
    EXPECT_EQ(id.mt32Versions[size_t(v)].digest, id.roms[row].digest);
    EXPECT_EQ(id.roms[row].role, Mt32ControlRom);
    EXPECT_EQ(id.roms[row].pair, kWhole);
    for (size_t h = 0; h < 2; ++h) {
      EXPECT_EQ(id.mt32Versions[size_t(v)].halfDigests[h], id.roms[row + 1 + h].digest);
      EXPECT_EQ(id.roms[row + 1 + h].pair, 2 + v);
    }
  }

  std::set<Digest> digests;
  for (const KnownRom& rom : id.roms) EXPECT_TRUE(digests.insert(rom.digest).second);
  for (const Digest& card : id.cards) EXPECT_TRUE(digests.insert(card).second);
}

TEST(RomIdentity, BuiltInRecordHasTheShapeOfTheDumps) {
  expectShapeOfTheDumps(builtInIdentity());
  EXPECT_EQ(builtInIdentity().roms[0].digest,
            digestFromHex("08d68695e5bff6bbcbb751d6e4453db9f5ead0b5f41e86480798a04376dfe090"));
  EXPECT_STREQ(kMt32Versions[4].name, "Blue Ridge");
}

TEST(RomIdentity, SyntheticModuleRecordHasTheSameShape) {
  const cm64_roms::Module module = cm64_roms::makeModule();
  expectShapeOfTheDumps(module.identity);
  for (int i = 0; i < kKnownRomCount; ++i) {
    EXPECT_EQ(module.identity.roms[size_t(i)].role, builtInIdentity().roms[size_t(i)].role) << i;
    EXPECT_EQ(module.identity.roms[size_t(i)].pair, builtInIdentity().roms[size_t(i)].pair) << i;
    EXPECT_EQ(module.identity.roms[size_t(i)].half, builtInIdentity().roms[size_t(i)].half) << i;
  }
}

struct Table {
  int entry;  // layout entry, or -1 for a fixed address
  uint32_t fixedAt;
  uint32_t bytes;
};

// Every table the parsed ROM copies or reads, with its size in bytes.
std::vector<std::pair<uint32_t, uint32_t>> tablesOf(const RomLayout& l) {
  const Table tables[] = {
      {-1, 0x1471, 101},  // levelAtten
      {-1, 0x128C, 101},  // pulseWidthBase
      {-1, 0x1371, 256},  // rampRate
      {-1, 0x12F1, 128},  // ccCurve
      {-1, 0x1100, 194},  // coarsePitch
      {-1, 0x11C2, 202},  // finePitch
      {masterAttenAt, 0, 101},
      {volumeDutyAt, 0, 101},
      {reverbSwitchBitsAt, 0, 8},
      {panBitsAt, 0, 30},
      {keyFollowIndexAt, 0, 17},
      {keyFollowScaleAt, 0, 34},
      {tvfBiasScaleAt, 0, 15},
      {tvaBiasScaleAt, 0, 13},
      {structureFlagsAt, 0, 26},
      {partialCountByMuteAt, 0, 16},
      {semitonePitchAt, 0, 24},
      {pitchEnvTimeAt, 0, 16},
      {timbreMaxAt, 0, 72},
      {systemMaxAt, 0, 23},
      {patchMaxAt, 0, 16},
      {rhythmMaxAt, 0, 4},
      {defaultReserveAt, 0, 9},
      {defaultPanpotAt, 0, 9},
      {defaultTimbreAt, 0, 8},
      {timbreBankA, 0, 128},
      {timbreBankB, 0, 128},
  };
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const Table& t : tables) {
    const uint32_t at = t.entry < 0 ? t.fixedAt : l[size_t(t.entry)];
    if (at != 0) ranges.push_back({at, at + t.bytes});
  }
  ranges.push_back({l[rhythmTimbreTable], l[rhythmTimbreTable] + 2 * l[rhythmTimbreCount]});
  ranges.push_back({l[pcmTable], l[pcmTable] + 4 * l[pcmCount]});
  ranges.push_back({l[rhythmSetupTable], l[rhythmSetupTable] + 4 * l[rhythmSetupCount]});
  return ranges;
}

TEST(RomLayout, TablesLieInsideTheImageAndNeverOverlap) {
  std::vector<std::pair<const char*, RomLayout>> layouts = {{"CM-32L", kCm32l}};
  for (const Mt32Version& v : kMt32Versions) layouts.push_back({v.name, v.layout});
  for (const auto& [name, layout] : layouts) {
    SCOPED_TRACE(name);
    EXPECT_LE(layout[rhythmTimbreCount], 64u);
    EXPECT_EQ(layout[pcmCount] & (layout[pcmCount] - 1), 0u) << "pcmCount is a power of two";
    auto ranges = tablesOf(layout);
    std::sort(ranges.begin(), ranges.end());
    // One version reads its master attenuation from the level table itself.
    ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].second, kControlRomBytes);
      if (i > 0) {
        EXPECT_LE(ranges[i - 1].second, ranges[i].first)
            << std::hex << ranges[i - 1].first << " overlaps " << ranges[i].first;
      }
    }
  }
}

}  // namespace
