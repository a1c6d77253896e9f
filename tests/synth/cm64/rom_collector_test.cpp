// Sorting the module folder into a ROM set: ranks, first copies, pieces and
// their joins, the derived MT-32 PCM ROM, and the model a seen-ROM mask
// predicts. Every case uses the synthetic module and its own record.
#include <gtest/gtest.h>

#include "support/cm64_roms.h"
#include "synth/cm64/rom_collector.h"

namespace {

using namespace cm64sim;
using cm64_roms::Bytes;

class Collector : public ::testing::Test {
 protected:
  static const cm64_roms::Module& module() {
    static const cm64_roms::Module m = cm64_roms::makeModule();
    return m;
  }
  // The control ROM the module's record knows as version row v.
  Bytes mt32Version(int v) const {
    if (v == 0) return module().mt32Control;
    cm64_roms::ControlRom rom(kMt32Versions[size_t(v)].layout);
    rom.image[0xFFFF] = uint8_t(v);
    return rom.image;
  }
  Bytes pcmHalf(int half) const {
    return Bytes(module().cm32lPcm.begin() + half * 524288, module().cm32lPcm.begin() + (half + 1) * 524288);
  }
  const RomIdentity& id() const { return module().identity; }
};

TEST_F(Collector, IdentifiesWholeImagesAndTheHalvesOfAnUnknownMebibyte) {
  RomMatch m[2];
  ASSERT_EQ(identifyRom(module().cm32lPcm, m, id()), 1);
  EXPECT_EQ(m[0].index, 4u);
  EXPECT_EQ(m[0].length, 1048576u);

  Bytes both = module().cm32lPcm;
  both[0] ^= 1;  // the whole and its first half are unknown
  EXPECT_EQ(identifyRom(both, m, id()), 1);
  EXPECT_EQ(m[0].index, 3u);
  EXPECT_EQ(m[0].offset, 524288u);

  // Halves swapped: each half is known, but not in its place.
  Bytes swapped = pcmHalf(1);
  const Bytes first = pcmHalf(0);
  swapped.insert(swapped.end(), first.begin(), first.end());
  EXPECT_EQ(identifyRom(swapped, m, id()), 0);

  Bytes unknown(1000, 0x55);
  EXPECT_EQ(identifyRom(unknown, m, id()), 0);
  // The built-in record knows none of the synthetic images.
  EXPECT_EQ(identifyRom(module().cm32lControl, m), 0);
}

TEST_F(Collector, TheBetterRankedMt32VersionWinsInEitherOrder) {
  for (bool newerFirst : {true, false}) {
    RomCollector c(id());
    const Bytes v107 = mt32Version(0);
    const Bytes v104 = mt32Version(3);
    EXPECT_EQ(c.add(Bytes(newerFirst ? v107 : v104)), 1u << Mt32ControlRom);
    EXPECT_EQ(c.add(Bytes(newerFirst ? v104 : v107)), 1u << Mt32ControlRom);
    EXPECT_EQ(c.slotIndex[Mt32ControlRom], 12u) << newerFirst;
    EXPECT_EQ(c.slots[Mt32ControlRom], v107);
  }
}

TEST_F(Collector, ASecondCopyIsRecognisedButTheFirstIsKept) {
  RomCollector c(id());
  Bytes first = module().cm32lControl;
  const uint8_t* kept = first.data();
  EXPECT_EQ(c.add(std::move(first)), 1u);
  EXPECT_EQ(c.add(Bytes(module().cm32lControl)), 1u);
  EXPECT_EQ(c.slots[Cm32lControlRom].data(), kept);  // moved in, never replaced
}

TEST_F(Collector, AMebibyteWithOnlyItsFirstHalfKnownBecomesTheMt32PcmRom) {
  RomCollector c(id());
  Bytes file = pcmHalf(0);
  file.resize(1048576, 0xAA);
  EXPECT_EQ(c.add(std::move(file)), 1u << 18);
  EXPECT_EQ(c.halves[1][0], pcmHalf(0));
  EXPECT_TRUE(c.slots[Cm32lPcmRom].empty());
  c.add(Bytes(module().mt32Control));
  const RomSet set = c.take();
  EXPECT_EQ(set[Mt32PcmRom], pcmHalf(0));
  EXPECT_TRUE(set[Cm32lPcmRom].empty());
  EXPECT_EQ(modelOf(set), SynthModel::Mt32);
  // The collector is empty again.
  EXPECT_TRUE(c.halves[1][0].empty());
  EXPECT_TRUE(c.slots[Mt32ControlRom].empty());
}

TEST_F(Collector, HalvesJoinUnlessTheWholeImageCameToo) {
  {
    RomCollector c(id());
    EXPECT_EQ(c.add(pcmHalf(1)), 1u << 19);
    EXPECT_EQ(c.add(pcmHalf(0)), 1u << 18);
    const RomSet set = c.take();
    EXPECT_EQ(set[Cm32lPcmRom], module().cm32lPcm);
  }
  {
    RomCollector c(id());
    Bytes whole = module().cm32lPcm;
    const uint8_t* wholeData = whole.data();
    c.add(pcmHalf(0));
    c.add(pcmHalf(1));
    c.add(std::move(whole));
    const RomSet set = c.take();
    EXPECT_EQ(set[Cm32lPcmRom].data(), wholeData);
  }
  {
    // Pair 0 joins into the first half, which pair 1 then completes.
    RomCollector c(id());
    const Bytes half = pcmHalf(0);
    EXPECT_EQ(c.add(Bytes(half.begin() + 262144, half.end())), 1u << 17);
    EXPECT_EQ(c.add(Bytes(half.begin(), half.begin() + 262144)), 1u << 16);
    c.add(pcmHalf(1));
    c.add(Bytes(module().cm32lControl));
    const RomSet set = c.take();
    EXPECT_EQ(set[Cm32lPcmRom], module().cm32lPcm);
    EXPECT_EQ(modelOf(set), SynthModel::Cm32l);
  }
}

TEST_F(Collector, InterleavedChipsGiveTheWholeControlRom) {
  const std::array<Bytes, 2> chips = cm64_roms::interleavedChips(module().mt32Control);
  RomCollector c(id());
  EXPECT_EQ(c.add(Bytes(chips[1])), 1u << (16 + 2 * 2 + 1));
  EXPECT_EQ(c.add(Bytes(chips[0])), 1u << (16 + 2 * 2));
  const RomSet set = c.take();
  EXPECT_EQ(set[Mt32ControlRom], module().mt32Control);

  // A chip dump cut short pairs only as far as both go: the join is unknown
  // and dropped, nothing is read past the short one.
  RomCollector cut(id());
  cut.halves[2][0] = chips[0];
  cut.halves[2][1] = Bytes(chips[1].begin(), chips[1].begin() + 100);
  EXPECT_TRUE(cut.take()[Mt32ControlRom].empty());
}

TEST_F(Collector, SeenModelFollowsWhatTakeWouldBuild) {
  struct Case {
    uint32_t mask;
    SynthModel model;
  };
  const Case cases[] = {
      {0, SynthModel::None},
      {0b11, SynthModel::Cm32l},
      {0x7F, SynthModel::Cm64},
      {0x7E, SynthModel::None},                         // no CM-32L control ROM
      {1u << 7 | 1u << 18, SynthModel::Mt32},           // PCM first half alone
      {1u << 7 | 1u << 1, SynthModel::Mt32},            // derived from the whole PCM ROM
      {1u << 7, SynthModel::None},                      // no PCM ROM
      {1u << 7 | 3u << 16, SynthModel::Mt32},           // pair 0 joins into the first half
      {1 | 3u << 18, SynthModel::Cm32l},                // pair 1 joins into role 1
      {1 | 1u << 18, SynthModel::None},                 // a first half alone is no CM-32L PCM ROM
      {3u << 28 | 1u << 18, SynthModel::Mt32},          // chips of the last version
      {1u << 28 | 1u << 18, SynthModel::None},          // one chip only
      {0x7F | 1u << 7 | 1u << 18, SynthModel::Cm64},    // CM-64 first
      {0b11 | 1u << 7 | 1u << 18, SynthModel::Cm32l},   // then CM-32L
  };
  for (const Case& c : cases) EXPECT_EQ(seen_model(c.mask), c.model) << std::hex << c.mask;
}

}  // namespace
