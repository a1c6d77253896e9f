// The SC-88Pro's GS effect parameters: the coefficient words, the address
// map with its ranges and macros, the insertion addresses, the resets and
// the layout switch, bad module and part numbers, and that no value of any
// address reads outside a table or allocates.
#include <gtest/gtest.h>

#include <cstdio>

#include "synth/sc88pro/effects/effect_parameters.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/sc88pro_effect_parameters.h"
#include "tests/support/sc88pro_failure.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_types.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::EffectBlock;
using gs88::EffectParameters;
using gs88::EffectProcessor;
using gs88::GsEffectValues;
using gs88::kGsEffectDefaults;
using Probe = gs88::EffectParametersProbe;
using sc88pro_rom::systemEffectValue;
namespace romdir = gs88::romdir;

// Every EffectParameters in this file except the one built from a damaged ROM is constructed from
// this image, so the table values the tests compare against are read from the same bytes.
const gs88::RomImage& image() { return sc88pro_rom::insertionTablesImage(); }

// Indexes the probe's six raised flags by the block's enumerator, so the enum's order must match
// the order of that array.
bool raised(const EffectParameters& p, EffectBlock b) { return Probe::raised(p)[size_t(b)]; }

// Settled parameters with no insertion effect: an idle queue.
struct Settled {
  // The processor is declared before the parameters, so it is constructed first. The constructor
  // then runs the two together.
  EffectProcessor processor;
  EffectParameters parameters{image()};
  // Construction arms a GS reset pass with five wait ticks. Running until settled drains that
  // pass, so each test that starts from here has nothing raised or in progress.
  Settled() { gs88::runEffectsUntilSettled(parameters, processor); }
};

// From these cases, the low 14 bits are a two's complement mantissa and the top two bits choose a
// left shift of 0, 1, 2 or 4. For example, 0xE000 has mantissa 0x2000 = -8192 and code 3, giving
// -8192 << 4 = -131072; 0xBFFF has mantissa -1 and code 2, giving -4.
TEST(CoefficientWord, MantissaAndShiftCode) {
  struct Case {
    int word;
    int32_t gain;
  } cases[] = {
      {0x0000, 0},       {0x0001, 1},         {0x1FFF, 8191},     {0x2000, -8192},   {0x3FFF, -1},
      {0x4001, 2},       {0x5000, 8192},      {0x8001, 4},        {0xC001, 16},      {0xBFFF, -4},
      {0xE000, -131072}, {0xDFFF, 131056},    {0x6000, -16384},   {0xA000, -32768},
  };
  for (const Case& c : cases) EXPECT_EQ(gs88::coefficientFromWord(c.word), c.gain) << std::hex << c.word;
}

// The three ranges hold 17, 11 and 4 addresses, 32 entries in all. So 0x400150 is value 17,
// 0x40015A is value 27 and 0x400200 is value 28.
TEST(GsAddressTable, CoversTheEffectAddressesInOrder) {
  // 40 01 30-40, 40 01 50-5A, 40 02 00-03, entry n storing value n.
  std::vector<uint32_t> expected;
  for (uint32_t a = 0x400130; a <= 0x400140; ++a) expected.push_back(a);
  for (uint32_t a = 0x400150; a <= 0x40015A; ++a) expected.push_back(a);
  for (uint32_t a = 0x400200; a <= 0x400203; ++a) expected.push_back(a);
  // This is an ASSERT so that the loop below never indexes the table past its end when the sizes
  // differ.
  ASSERT_EQ(expected.size(), gs88::kGsAddressTable.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(gs88::kGsAddressTable[i].address, expected[i]);
    EXPECT_EQ(gs88::kGsAddressTable[i].valueIndex, int64_t(i));
  }
}

// Only level slot 0 differs from a fresh register set. The first four blocks are already marked
// served, and no macro or character has been applied yet; -1 marks that state.
TEST(EffectParameters, ConstructionLeavesAGsResetArmed) {
  EffectParameters p(image());
  EXPECT_EQ(p.gsValues(0), kGsEffectDefaults);
  EXPECT_EQ(p.gsValues(1), kGsEffectDefaults);
  gs88::EffectParameterSet expected;
  expected.levelTargets[0] = 203;  // element 3 of the master level table
  EXPECT_TRUE(sc88pro_effect_parameters::sameRegisters(p.registerSet(), expected));
  EXPECT_EQ(Probe::waitTicks(p), 5);
  EXPECT_TRUE(Probe::resetPassPending(p));
  EXPECT_EQ(Probe::served(p), (std::array<bool, 6>{true, true, true, true, false, false}));
  EXPECT_EQ(Probe::raised(p), (std::array<bool, 6>{}));
  EXPECT_EQ(Probe::appliedReverbCharacter(p, 0), -1);
  EXPECT_EQ(Probe::appliedChorusMacro(p, 0), -1);
  EXPECT_EQ(Probe::appliedDelayMacro(p), -1);
  EXPECT_EQ(Probe::writePoints(p, 0)[0], -4096);
  EXPECT_EQ(Probe::writePoints(p, 0)[13], -16384);
  EXPECT_EQ(Probe::writePoints(p, 0)[14], 16384);
  // The armed reset pass alone counts as an update in progress, before any tick has run.
  EXPECT_TRUE(p.updateInProgress());
}

// The stored values show each entry's range. 0x400152 holds 1 to 115, so 0 becomes 1 and 116
// becomes 115. 0x400201 holds 52 to 76, so 0 becomes 52 and 77 becomes 76. 0x400200 holds at most
// 1.
TEST(EffectParameters, ValuesAreClampedToTheirEntrysRange) {
  struct Case {
    uint32_t address;
    uint8_t value;
    size_t index;
    uint8_t stored;
  } cases[] = {
      {0x400131, 9, 1, 7},     {0x400132, 255, 2, 7},   {0x400133, 128, 3, 127}, {0x400139, 8, 9, 7},
      {0x40013A, 200, 10, 127}, {0x400151, 100, 18, 7}, {0x400152, 0, 19, 1},    {0x400152, 116, 19, 115},
      {0x400153, 0, 20, 1},    {0x400154, 121, 21, 120}, {0x40015A, 255, 27, 127}, {0x400200, 2, 28, 1},
      {0x400201, 0, 29, 52},   {0x400201, 77, 29, 76},  {0x400203, 60, 31, 60},  {0x400202, 1, 30, 1},
  };
  for (const Case& c : cases) {
    // A fresh settled instance per case keeps one case's write and its raised recipe from
    // affecting the next case.
    Settled s;
    EXPECT_TRUE(s.parameters.setGsParameter(c.address, c.value, s.processor, 0));
    EXPECT_EQ(s.parameters.gsValues(0)[c.index], c.stored) << std::hex << c.address << " = " << int(c.value);
  }
}

// A macro write stores the clamped macro number at index first-1 and copies `count` values of that
// record into the indexes after it. Reverb uses 0 and 1-7, chorus uses 8 and 9-16, and delay uses
// 17 and 18-27.
TEST(EffectParameters, MacroPresetsCopyTheirRecordIntoTheValues) {
  struct Case {
    uint32_t address;
    uint8_t value;
    int record;
    const romdir::RomTable* table;
    size_t first;
    size_t count;
  } cases[] = {
      {0x400130, 9, 7, &romdir::reverbMacroPresetTable, 1, 7},  // stored as 7
      {0x400130, 0, 0, &romdir::reverbMacroPresetTable, 1, 7},
      {0x400138, 3, 3, &romdir::chorusMacroPresetTable, 9, 8},
      {0x400150, 12, 9, &romdir::delayMacroPresetTable, 18, 10},
      {0x400150, 4, 4, &romdir::delayMacroPresetTable, 18, 10},
  };
  for (const Case& c : cases) {
    for (int module : {0, 1}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.address << " = " << std::dec << int(c.value) << " module "
                                      << module);
      Settled s;
      ASSERT_TRUE(s.parameters.setGsParameter(c.address, c.value, s.processor, module));
      GsEffectValues expected = kGsEffectDefaults;
      // The record is the clamped value: reverb macro 9 is held to 7 and delay macro 12 to 9. So
      // the table is read at that record, not at the raw byte.
      expected[c.first - 1] = uint8_t(c.record);
      for (size_t k = 0; k < c.count; ++k)
        expected[c.first + k] = uint8_t(systemEffectValue(*c.table, c.record, int(k)));
      EXPECT_EQ(s.parameters.gsValues(module), expected);
      // Each module keeps its own values, so a macro on one module leaves the other at the
      // defaults.
      EXPECT_EQ(s.parameters.gsValues(1 - module), kGsEffectDefaults);
    }
  }
}

// A damaged ROM's macro byte is held to its value's range, so the recipes
// still read inside their tables.
TEST(EffectParameters, MacroBytesOutsideTheirRangeAreHeldToIt) {
  sc88pro_rom::ControlRom rom;
  // This corrupts reverb record 2, whose records are 8 bytes apart, with 0xFF. It zeroes delay
  // record 1, whose records are 16 bytes apart.
  for (uint32_t b = 0; b < 8; ++b) rom.bytes()[romdir::reverbMacroPresetTable.offset + 8 * 2 + b] = 0xFF;
  for (uint32_t b = 0; b < 10; ++b) rom.bytes()[romdir::delayMacroPresetTable.offset + 16 * 1 + b] = 0x00;
  const gs88::RomImage damaged = sc88pro_rom::imageOf(rom);
  EffectProcessor processor;
  EffectParameters p(damaged);
  gs88::runEffectsUntilSettled(p, processor);
  ASSERT_TRUE(p.setGsParameter(0x400130, 2, processor, 0));
  ASSERT_TRUE(p.setGsParameter(0x400150, 1, processor, 0));
  const GsEffectValues& v = p.gsValues(0);
  // The 0xFF bytes land at each value's top: 7 for indexes 1 and 2 and 127 for indexes 3-7. The
  // zeros below are raised to the bottom of their ranges.
  EXPECT_EQ((std::array<int, 7>{v[1], v[2], v[3], v[4], v[5], v[6], v[7]}),
            (std::array<int, 7>{7, 7, 127, 127, 127, 127, 127}));
  EXPECT_EQ(v[19], 1);  // delay time centre 1-115
  EXPECT_EQ(v[20], 1);
  EXPECT_EQ(v[21], 1);
  // failureOf returns an empty string when the ticks finish without the ROM image's failure exit,
  // so 60 ticks of the held values must run clean.
  EXPECT_EQ(sc88pro_test::failureOf([&] {
              for (int i = 0; i < 60; ++i) p.controlTick(processor);
            }),
            "");
}

// In the single layout a write to module 1 still raises the A blocks, although the value is stored
// only under module 1. Module 0 keeps its default chorus value of 64.
TEST(EffectParameters, SingleLayoutRaisesTheARecipesForEitherModule) {
  EffectParameters p(image());  // waiting out its reset pass, so requests stay raised
  EffectProcessor processor;
  ASSERT_TRUE(p.setGsParameter(0x40013A, 90, processor, 1));
  EXPECT_EQ(p.gsValues(1)[10], 90);
  EXPECT_EQ(p.gsValues(0)[10], 64);
  EXPECT_TRUE(raised(p, EffectBlock::ChorusA));
  EXPECT_FALSE(raised(p, EffectBlock::ChorusB));
  ASSERT_TRUE(p.setGsParameter(0x400133, 90, processor, 1));
  EXPECT_TRUE(raised(p, EffectBlock::ReverbA));
  ASSERT_TRUE(p.setGsParameter(0x400158, 90, processor, 1));
  EXPECT_TRUE(raised(p, EffectBlock::Delay));
  ASSERT_TRUE(p.setGsParameter(0x400201, 60, processor, 1));
  // The EQ address shares one request with the insertion effect.
  EXPECT_TRUE(raised(p, EffectBlock::EqAndInsertion));
}

TEST(EffectParameters, DoubleLayoutRaisesPerModuleAndNoDelayOrEq) {
  Settled s;
  EffectParameters& p = s.parameters;
  // Switching layouts clears the queue, so the checks below see only what these writes raise.
  p.setDoubleModuleProgram(true, s.processor);
  EXPECT_TRUE(p.setGsParameter(0x400152, 50, s.processor, 0));
  EXPECT_EQ(p.gsValues(0)[19], 50);
  EXPECT_TRUE(p.setGsParameter(0x400201, 70, s.processor, 1));
  EXPECT_EQ(p.gsValues(1)[29], 70);
  EXPECT_EQ(Probe::stepCount(p), 0);
  EXPECT_EQ(Probe::raised(p), (std::array<bool, 6>{}));
  EXPECT_EQ(Probe::served(p), (std::array<bool, 6>{}));
  // In the double layout, delay and EQ values are stored but raise and serve nothing, and no step
  // is queued.
  EXPECT_FALSE(p.updateInProgress());

  // Module B's chorus is its own recipe; its first step runs at once.
  EXPECT_TRUE(p.setGsParameter(0x40013A, 30, s.processor, 1));
  // Level slot 5 is the module's chorus slot here. Module B's is muted to 0 at once, while module
  // A's keeps its power-on 256.
  EXPECT_EQ(p.registerSet().moduleBLevelTargets[5], 0) << "chorus B muted";
  EXPECT_EQ(p.registerSet().levelTargets[5], 256) << "chorus A untouched";
}

TEST(EffectParameters, InsertionReturnEqSwitchTakesOnlyZeroOrOne) {
  {
    EffectParameters p(image());
    EffectProcessor processor;
    // A refused value still returns true, but it changes no value and raises nothing. Only 0 and 1
    // are taken.
    EXPECT_TRUE(p.setGsParameter(0x40031F, 2, processor, 0));
    EXPECT_EQ(p.gsValues(0), kGsEffectDefaults);
    EXPECT_FALSE(raised(p, EffectBlock::EqAndInsertion));
    EXPECT_TRUE(p.setGsParameter(0x40031F, 0, processor, 0));
    EXPECT_EQ(p.gsValues(0)[35], 0);
    EXPECT_TRUE(raised(p, EffectBlock::EqAndInsertion));
  }
  EffectParameters p(image());
  EffectProcessor processor;
  // These three addresses are accepted and clamped to 127 at indexes 32-34 with no insertion
  // effect attached. 0x400300-0x400316 are refused in that case.
  for (uint32_t a : {0x400317u, 0x400318u, 0x400319u}) EXPECT_TRUE(p.setGsParameter(a, 200, processor, 0));
  EXPECT_EQ((std::array<int, 3>{p.gsValues(0)[32], p.gsValues(0)[33], p.gsValues(0)[34]}),
            (std::array<int, 3>{127, 127, 127}));
}

TEST(EffectParameters, InsertionAddressesNeedAnInsertionEffect) {
  EffectParameters p(image());
  EffectProcessor processor;
  gs88::GsEffectValues before = p.gsValues(0);
  // With no insertion effect attached, the type and parameter addresses return false and leave
  // both the values and the raised flags untouched.
  for (uint32_t a : {0x400300u, 0x400301u, 0x400303u, 0x400316u}) EXPECT_FALSE(p.setGsParameter(a, 1, processor, 0));
  EXPECT_EQ(p.gsValues(0), before);
  EXPECT_EQ(Probe::raised(p), (std::array<bool, 6>{}));
  // Addresses beside the map.
  for (uint32_t a : {0x400000u, 0x40012Fu, 0x400141u, 0x40014Fu, 0x40015Bu, 0x400204u, 0x400302u, 0x40031Au,
                     0x40031Eu, 0x400320u, 0x410130u}) {
    EXPECT_FALSE(p.setGsParameter(a, 1, processor, 0)) << std::hex << a;
  }
}

TEST(EffectParameters, InsertionTypeAndParametersReachTheInsertionEffect) {
  EffectParameters p(image());
  EffectProcessor processor;
  gs88::InsertionEffect insertion(image(), sc88pro_insertion::kTinyRegistry);
  p.attachInsertionEffect(&insertion);
  // These non-default values show that selecting a type overwrites indexes 32-35.
  for (uint32_t a : {0x400317u, 0x400318u, 0x400319u}) p.setGsParameter(a, 99, processor, 0);
  p.setGsParameter(0x40031F, 0, processor, 0);

  EXPECT_TRUE(p.setGsParameter(0x400300, 0x01, processor, 0));
  // The first byte of the type is only held pending. The type is requested when the second byte
  // arrives.
  EXPECT_EQ(Probe::pendingTypeMsb(p), 0x01);
  p.setGsParameter(0x400201, 60, processor, 0);  // a request of its own, then cleared below
  EXPECT_TRUE(p.setGsParameter(0x400301, 0x7E, processor, 0));
  // 0x01 then 0x7E names the registry's "Probe" type, and the send and return values are reset to
  // 40, 0, 0, 1.
  EXPECT_STREQ(gs88::InsertionEffectProbe::requestedType(insertion)->name, "Probe");
  EXPECT_EQ((std::array<int, 4>{p.gsValues(0)[32], p.gsValues(0)[33], p.gsValues(0)[34], p.gsValues(0)[35]}),
            (std::array<int, 4>{40, 0, 0, 1}));
  EXPECT_TRUE(raised(p, EffectBlock::EqAndInsertion));

  // Parameter 3 takes 0-100: a refused value is still "handled" but raises
  // nothing.
  EffectParameters q(image());
  // The same insertion effect is attached to a second parameter set, so `reg` below reads what q
  // wrote. 0x400305 is parameter 3, which is register index 2.
  q.attachInsertionEffect(&insertion);
  EXPECT_TRUE(q.setGsParameter(0x400305, 101, processor, 0));
  EXPECT_FALSE(raised(q, EffectBlock::EqAndInsertion));
  EXPECT_TRUE(q.setGsParameter(0x400305, 100, processor, 0));
  EXPECT_TRUE(raised(q, EffectBlock::EqAndInsertion));
  EXPECT_EQ(gs88::InsertionEffectProbe::reg(insertion, 2), 100);
}

TEST(EffectParameters, DoubleModuleProgramStartsFromPowerOnWithNothingQueued) {
  Settled s;
  EffectParameters& p = s.parameters;
  // Character 6 is within 0-7, so this starts a recipe that is still running when the layout
  // changes.
  p.setGsParameter(0x400131, 6, s.processor, 0);  // a recipe under way
  ASSERT_TRUE(p.updateInProgress());
  p.setDoubleModuleProgram(true, s.processor);
  EXPECT_FALSE(p.updateInProgress());
  EXPECT_EQ(Probe::stepCount(p), 0);
  gs88::EffectParameterSet expected;
  expected.levelTargets[0] = 203;
  expected.doubleModule = true;
  expected.moduleBMasterLevelTarget = 203;
  // Switching layouts returns to the power-on registers, with module B's master level also at 203,
  // and discards the value written above.
  EXPECT_TRUE(sc88pro_effect_parameters::sameRegisters(p.registerSet(), expected));
  EXPECT_EQ(p.gsValues(0), kGsEffectDefaults);

  p.setDoubleModuleProgram(false, s.processor);
  EXPECT_FALSE(p.registerSet().doubleModule);
  EXPECT_FALSE(p.updateInProgress());
}

TEST(EffectParameters, ModuleBRoutingWords) {
  EffectParameters p(image());
  // 8192 routes module B fully to one output pair and 0 closes the other pair. Changing the
  // routing queues no step.
  p.setModuleBToOut2(true);
  const gs88::EffectParameterSet& r = p.registerSet();
  const auto routing = [&r] {
    return std::array<int32_t, 4>{r.moduleBToMainLeft, r.moduleBToMainRight, r.moduleBToOut2Left,
                                  r.moduleBToOut2Right};
  };
  EXPECT_EQ(routing(), (std::array<int32_t, 4>{0, 0, 8192, 8192}));
  p.setModuleBToOut2(false);
  EXPECT_EQ(routing(), (std::array<int32_t, 4>{8192, 8192, 0, 0}));
  EXPECT_EQ(Probe::stepCount(p), 0);
}

TEST(EffectParameters, PartSendsWeighTheChorusAndDelayInputs) {
  EffectParameters p(image());
  // Sends are written straight into the registers for parts 0-31, with no step queued. Module B's
  // chorus sends stay zero.
  p.setPartSends(0, 11, 22);
  p.setPartSends(31, 33, 44);
  const gs88::EffectParameterSet& r = p.registerSet();
  EXPECT_EQ(r.chorus.partLevels[0], 11);
  EXPECT_EQ(r.delay.partLevels[0], 22);
  EXPECT_EQ(r.chorus.partLevels[31], 33);
  EXPECT_EQ(r.delay.partLevels[31], 44);
  EXPECT_EQ(r.moduleBChorus.partLevels, (std::array<int32_t, 32>{}));
}

TEST(EffectParameters, ResetsByLayout) {
  // Single layout: module 1 only restores its values; module 0 is a GS reset.
  {
    Settled s;
    EffectParameters& p = s.parameters;
    p.setGsParameter(0x40013A, 1, s.processor, 1);
    p.setGsParameter(0x40013A, 2, s.processor, 0);
    // Forty ticks finish the chorus recipes, so anything still in progress after resetModule(1)
    // would have come from that reset itself.
    for (int i = 0; i < 40; ++i) p.controlTick(s.processor);
    p.resetModule(1);
    EXPECT_EQ(p.gsValues(1), kGsEffectDefaults);
    EXPECT_EQ(p.gsValues(0)[10], 2);
    EXPECT_FALSE(p.updateInProgress());
    // In the single layout, module 0's reset rearms the whole GS reset pass with its five wait
    // ticks.
    p.resetModule(0);
    EXPECT_EQ(p.gsValues(0), kGsEffectDefaults);
    EXPECT_TRUE(Probe::resetPassPending(p));
    EXPECT_EQ(Probe::waitTicks(p), 5);
  }
  // Double layout: each module's reverb and chorus, module A's also the EQ
  // and insertion; nothing runs until the next tick.
  {
    Settled s;
    EffectParameters& p = s.parameters;
    p.setDoubleModuleProgram(true, s.processor);
    p.resetModule(1);
    // Module B's reset raises only the last two of the six blocks. gsReset then adds every block
    // except the third.
    EXPECT_EQ(Probe::raised(p), (std::array<bool, 6>{false, false, false, false, true, true}));
    p.gsReset();
    EXPECT_EQ(Probe::raised(p), (std::array<bool, 6>{true, true, false, true, true, true}));
    EXPECT_EQ(Probe::appliedReverbCharacter(p, 1), -1);
    EXPECT_EQ(Probe::appliedChorusMacro(p, 0), -1);
    // Resets only raise requests. No step runs, and no macro is applied, before the next tick.
    EXPECT_EQ(Probe::stepCount(p), 0);
  }
}

TEST(EffectParameters, PowerOnReturnsToTheConstructedState) {
  Settled s;
  EffectParameters& p = s.parameters;
  p.setDoubleModuleProgram(true, s.processor);
  p.setGsParameter(0x400131, 6, s.processor, 1);
  for (int i = 0; i < 10; ++i) p.controlTick(s.processor);
  p.setDoubleModuleProgram(false, s.processor);
  p.setGsParameter(0x400131, 6, s.processor, 0);
  // powerOn must undo both the double layout and the recipe started just before it, matching a
  // freshly constructed set, including its armed reset pass.
  p.powerOn();
  EffectParameters fresh(image());
  EXPECT_TRUE(sc88pro_effect_parameters::sameRegisters(p.registerSet(), fresh.registerSet()));
  EXPECT_EQ(p.gsValues(0), fresh.gsValues(0));
  EXPECT_EQ(p.gsValues(1), fresh.gsValues(1));
  EXPECT_EQ(Probe::served(p), Probe::served(fresh));
  EXPECT_EQ(Probe::waitTicks(p), 5);
  EXPECT_EQ(Probe::stepCount(p), 0);
}

TEST(EffectParameters, ModulesAndPartsOutsideTheirRangeChangeNothing) {
  for (bool doubleModule : {false, true}) {
    Settled s;
    EffectParameters& p = s.parameters;
    p.setDoubleModuleProgram(doubleModule, s.processor);
    // 120 ticks drain whatever the layout switch raised, so the final check can expect no update
    // in progress.
    for (int i = 0; i < 120; ++i) p.controlTick(s.processor);
    const gs88::EffectParameterSet before = p.registerSet();
    const GsEffectValues a = p.gsValues(0), b = p.gsValues(1);
    // Modules -1, 2 and 1000 are refused. Every write returns false and every reset changes
    // nothing.
    for (int module : {-1, 2, 1000}) {
      EXPECT_FALSE(p.setGsParameter(0x400130, 5, s.processor, module));
      EXPECT_FALSE(p.setGsParameter(0x400317, 5, s.processor, module));
      p.resetModule(module);
    }
    // Parts outside 0-31 are ignored by setPartSends.
    for (int part : {-1, 32, 4096}) p.setPartSends(part, 99, 99);
    EXPECT_TRUE(sc88pro_effect_parameters::sameRegisters(p.registerSet(), before));
    EXPECT_EQ(p.gsValues(0), a);
    EXPECT_EQ(p.gsValues(1), b);
    EXPECT_FALSE(p.updateInProgress());
  }
}

// Every value of every address, in both layouts and both modules, runs its
// recipes to the end without a read outside a table (which would end in
// the ROM image's failure exit) and without an allocation.
TEST(EffectParameters, EveryValueOfEveryAddressStaysInsideTheTables) {
  for (bool doubleModule : {false, true}) {
    Settled s;
    EffectParameters& p = s.parameters;
    p.setDoubleModuleProgram(doubleModule, s.processor);
    // The scope opens after construction and the layout switch, so it counts only the writes and
    // ticks below.
    const allocation_counter::Scope scope;
    const std::string failure = sc88pro_test::failureOf([&] {
      for (const gs88::GsAddressEntry& entry : gs88::kGsAddressTable) {
        // Index 1 is stepped through every byte. Other entries take every third value, 0, 3 and so
        // on up to 255, which is 86 values including both ends.
        for (int value = 0; value < 256; value += (entry.valueIndex == 1 ? 1 : 3)) {
          for (int module : {0, 1}) {
            p.setGsParameter(entry.address, uint8_t(value), s.processor, module);
            // Up to 200 ticks per write let each recipe finish before the next write, while
            // bounding a recipe that never ends.
            for (int guard = 0; guard < 200 && p.updateInProgress(); ++guard) p.controlTick(s.processor);
          }
        }
      }
    });
    EXPECT_EQ(failure, "") << (doubleModule ? "double" : "single");
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_FALSE(p.updateInProgress());
  }
}

TEST(EffectParameters, NothingAllocatesAfterConstruction) {
  EffectProcessor processor;
  EffectParameters p(image());
  gs88::InsertionEffect insertion(image(), sc88pro_insertion::kTinyRegistry);
  p.attachInsertionEffect(&insertion);
  sc88pro_effect_parameters::Driver driver(p, processor);
  // The scope opens after construction, attachment and the driver, so even the first reset pass
  // counts.
  const allocation_counter::Scope scope;
  gs88::runEffectsUntilSettled(p, processor);
  const auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) driver.round();
  };
  // The second byte 0x7E completes the type from the pending first byte 0x01; 0x400303 then sets
  // parameter 1 to 40.
  p.setInsertionPartAssigned(true, processor);
  p.setGsParameter(0x400300, 0x01, processor, 0);
  p.setGsParameter(0x400301, 0x7E, processor, 0);
  p.setGsParameter(0x400303, 40, processor, 0);
  // Each of the eight reverb characters gets 30 rounds to run its recipe.
  for (int character = 0; character < 8; ++character) {
    p.setGsParameter(0x400131, uint8_t(character), processor, 0);
    rounds(30);
  }
  p.setGsParameter(0x400138, 6, processor, 0);
  p.setGsParameter(0x400150, 8, processor, 0);
  p.setGsParameter(0x400201, 70, processor, 0);
  // Sends here go up to 3100 and 1550 for part 31.
  for (int part = 0; part < 32; ++part) p.setPartSends(part, part * 100, part * 50);
  rounds(80);
  p.setDoubleModuleProgram(true, processor);
  p.setModuleBToOut2(true);
  p.resetModule(1);
  p.resetModule(0);
  p.setGsParameter(0x400131, 7, processor, 1);
  p.setGsParameter(0x400138, 1, processor, 1);
  rounds(80);
  // Leaving the double layout, then a GS reset, must still settle within 150 rounds without
  // allocating.
  p.setDoubleModuleProgram(false, processor);
  p.gsReset();
  rounds(150);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_FALSE(p.updateInProgress());
}

}  // namespace
