// Channel messages reaching the MU2000's parts: receive switches,
// controllers into part parameters, RPN and NRPN data entry, bank select
// and voice selection, note filters, note-offs and part mutes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/synth/mu2000/engine_bench.h"

namespace {

using mu2000_engine::Bench;
using mu2000_roms::Program;
using zar2000::native_engine;

constexpr uint32_t kVoiceRecords = 0x200EE0;
constexpr uint32_t kPlayable = 0x210000;     // bank 0, program 0
constexpr uint32_t kPlanted = 0x212000;      // bank 20, program 7
constexpr uint32_t kPlantedEntry = (kPlanted - kVoiceRecords) / 2;

Program channel_program() {
  Program program;
  mu2000_roms::simple_wave(program, 5);
  program.melodic_voice(kPlayable, 0x01, 127, {mu2000_roms::simple_element(5)});
  program.voice(0, 0, (kPlayable - kVoiceRecords) / 2, {});
  program.xg_lsb_bank(0, true, 5, 20).voice(20, 7, kPlantedEntry, {0x01, 127});
  program.voice(20, 8, 0x1E000, {});  // past the voice area
  program.kit(127, 0, 1, "Standard").kit(127, 25, 2, "Analog");
  return program;
}

int32_t voice_offset(const uint8_t* part) {
  int32_t offset;
  std::memcpy(&offset, part + 128, sizeof offset);
  return offset;
}

class ChannelMessages : public testing::Test {
 protected:
  static void SetUpTestSuite() { bench = new Bench(channel_program()); }
  static void TearDownTestSuite() { delete bench; }
  void SetUp() override {
    ASSERT_TRUE(bench->loaded);
    bench->deliver();
    engine().set_part_mute(0, 0);
    engine().receive_bank_select = 1;
    engine().xg_reset(false);
    bench->record();
    bench->render(2000);  // release lives of earlier tests' notes do not matter: the reset freed them
  }
  native_engine& engine() { return *bench->engine; }
  uint8_t* part(int p) { return bench->part(p); }
  void send(std::initializer_list<uint8_t> bytes, int port = 0) {
    bench->send(bytes, port);
    bench->deliver();
  }
  int sounding(int p, int note) const {
    int count = 0;
    for (const auto& v : bench->engine->driver.slots) count += v.sounding && v.part == p && v.note == note;
    return count;
  }
  static Bench* bench;
};
Bench* ChannelMessages::bench = nullptr;

TEST_F(ChannelMessages, ControllersStoreTheirPartParameters) {
  struct Case {
    uint8_t controller, value;
    int byte;
    int expected;
  };
  const Case cases[] = {
      {10, 0, 0x0E, 1},   {10, 1, 0x0E, 1},   {10, 2, 0x0E, 2},   {7, 50, 0x0B, 50},  {11, 90, 137, 90},
      {1, 20, 136, 20},   {71, 10, 0x19, 10}, {72, 11, 0x1C, 11}, {73, 12, 0x1A, 12}, {74, 13, 0x18, 13},
      {75, 14, 0x1B, 14}, {76, 15, 0x15, 15}, {77, 16, 0x16, 16}, {78, 17, 0x17, 17}, {91, 18, 0x13, 18},
      {93, 19, 0x12, 19}, {94, 20, 0x14, 20},
  };
  for (const Case& c : cases) {
    send({0xB3, c.controller, c.value});
    EXPECT_EQ(part(3)[c.byte], c.expected) << "controller " << int(c.controller);
  }
  send({0xB3, 121, 0});
  EXPECT_EQ(part(3)[136], 0);
  EXPECT_EQ(part(3)[137], 127);
  EXPECT_EQ(part(3)[138], 32);
}

TEST_F(ChannelMessages, PartGainFollowsVolumeExpressionAndMasterVolume) {
  struct Case {
    uint8_t volume, expression;
    int gain;
  };
  // g = max((E + 1)(V + 1) >> 7, 1) x 128, then >> 7 (master volume 127).
  const Case cases[] = {{100, 127, 101}, {127, 127, 128}, {0, 127, 0}, {1, 1, 1}, {64, 64, 33}, {100, 0, 0}};
  for (const Case& c : cases) {
    send({0xB2, 7, c.volume, 0xB2, 11, c.expression});
    EXPECT_EQ(part(2)[141], c.gain) << int(c.volume) << " " << int(c.expression);
    EXPECT_EQ(part(2)[142], c.gain);
  }
  // A part that feeds an insertion block plays at 128 into it.
  bench->send_sysex({0x43, 0x10, 0x4C, 0x03, 0x00, 0x0C, 0x02});
  send({0xB2, 7, 64, 0xB2, 11, 127});
  EXPECT_EQ(part(2)[141], 65);
  EXPECT_EQ(part(2)[142], 128);
}

TEST_F(ChannelMessages, ReceiveSwitchesFilterTheirMessages) {
  part(4)[0x39] = 0;  // volume
  send({0xB4, 7, 10, 0xB4, 10, 20});
  EXPECT_EQ(part(4)[0x0B], 100);
  EXPECT_EQ(part(4)[0x0E], 20);
  part(4)[0x33] = 0;  // every controller but bank select and the channel-mode ones
  send({0xB4, 10, 30, 0xB4, 0, 5});
  EXPECT_EQ(part(4)[0x0E], 20);
  EXPECT_EQ(engine().selection[4][0], 5);
  part(4)[0x32] = 0;
  send({0xC4, 9});
  EXPECT_EQ(part(4)[0x03], 0);
  part(4)[0x30] = 0;
  send({0xE4, 0, 0});
  EXPECT_EQ(part(4)[138], 32);
  part(5)[0x37] = 0;  // NRPN: data entry under an NRPN number is ignored, under an RPN taken
  send({0xB5, 99, 1, 0xB5, 98, 8, 0xB5, 6, 99});
  EXPECT_EQ(part(5)[0x15], 64);
  send({0xB5, 101, 0, 0xB5, 100, 0, 0xB5, 6, 4});
  EXPECT_EQ(part(5)[0x23], 68);
  send({0xE5, 0x10, 100});
  EXPECT_EQ(part(5)[138], 50);
}

TEST_F(ChannelMessages, RpnAndNrpnDataEntry) {
  auto rpn = [&](uint8_t msb, uint8_t lsb) { send({0xB6, 101, msb, 0xB6, 100, lsb}); };
  auto fine = [&] {
    int16_t value;
    std::memcpy(&value, part(6) + 132, sizeof value);
    return int(value);
  };
  rpn(0, 0);
  send({0xB6, 6, 12});
  EXPECT_EQ(part(6)[0x23], 76);
  send({0xB6, 6, 30});
  EXPECT_EQ(part(6)[0x23], 88);
  send({0xB6, 96, 0});
  EXPECT_EQ(part(6)[0x23], 88);
  send({0xB6, 97, 0, 0xB6, 97, 0});
  EXPECT_EQ(part(6)[0x23], 86);
  rpn(0, 1);
  send({0xB6, 6, 0x50, 0xB6, 38, 0x10});
  EXPECT_EQ(fine(), (0x50 << 7 | 0x10) - 8192);
  send({0xB6, 96, 0});
  EXPECT_EQ(fine(), (0x51 << 7) - 8192);
  send({0xB6, 6, 0, 0xB6, 97, 0});
  EXPECT_EQ(fine(), -8192);
  rpn(0, 2);
  send({0xB6, 6, 70});
  EXPECT_EQ(int8_t(part(6)[134]), 6);
  send({0xB6, 6, 30});
  EXPECT_EQ(int8_t(part(6)[134]), -24);
  send({0xB6, 97, 0});
  EXPECT_EQ(int8_t(part(6)[134]), -24);
  send({0xB6, 6, 100, 0xB6, 96, 0});
  EXPECT_EQ(int8_t(part(6)[134]), 24);
  send({0xB6, 38, 5});  // an LSB under RPN 00 02 changes nothing
  EXPECT_EQ(int8_t(part(6)[134]), 24);

  send({0xB6, 99, 1, 0xB6, 98, 0x21, 0xB6, 6, 77});
  EXPECT_EQ(part(6)[0x19], 77);
  send({0xB6, 99, 1, 0xB6, 98, 0x66, 0xB6, 6, 78});
  EXPECT_EQ(part(6)[0x1C], 78);

  // Drum setup NRPNs reach only a part in a drum-setup mode: part 9 plays setup 1.
  send({0xB9, 99, 0x18, 0xB9, 98, 36, 0xB9, 6, 70});
  EXPECT_EQ(engine().state.drum_setups[0][36 - 13][0], 70);
  send({0xB9, 99, 0x17, 0xB9, 98, 40, 0xB9, 6, 33});
  EXPECT_EQ(engine().state.drum_setups[0][40 - 13][14], 33);
  EXPECT_EQ(engine().state.drum_setups[0][40 - 13][15], 33);
  send({0xB9, 99, 0x1A, 0xB9, 98, 92, 0xB9, 6, 1});  // note 92 has no record
  const uint8_t before = engine().state.drum_setups[0][36 - 13][2];
  send({0xB8, 99, 0x1A, 0xB8, 98, 36, 0xB8, 6, 1});  // part 8 is no drum part
  EXPECT_EQ(engine().state.drum_setups[0][36 - 13][2], before);
}

TEST_F(ChannelMessages, BankSelectAndVoiceSelection) {
  send({0xB1, 0, 0, 0xB1, 32, 3});  // LSB 3 picks what LSB 0 picks: not stored
  EXPECT_EQ(engine().selection[1][1], 0);
  send({0xB1, 32, 5, 0xC1, 7});
  EXPECT_EQ(engine().selection[1][1], 5);
  EXPECT_EQ(part(1)[0x01], 0);
  EXPECT_EQ(part(1)[0x02], 5);
  EXPECT_EQ(part(1)[0x03], 7);
  EXPECT_EQ(voice_offset(part(1)), int32_t(kPlanted));
  send({0xC1, 8});
  EXPECT_EQ(voice_offset(part(1)), 0);
  send({0x91, 60, 100});
  EXPECT_EQ(sounding(1, 60), 0);

  part(1)[139] = 0;  // the part takes no bank select
  send({0xB1, 0, 9});
  EXPECT_EQ(engine().selection[1][0], 0);
  part(1)[139] = 1;
  engine().receive_bank_select = 0;
  send({0xB1, 0, 9});
  EXPECT_EQ(engine().selection[1][0], 0);
}

TEST_F(ChannelMessages, DrumBanksMakeDrumPartsWithKits) {
  // A drum bank on a normal part takes the first drum setup no other part uses.
  send({0xB2, 0, 127, 0xC2, 25});
  EXPECT_EQ(part(2)[0x07], 3);  // setups 1 and 3 belong to the drum channels of ports A and B
  EXPECT_EQ(part(2)[140], 5);
  send({0xB3, 0, 126, 0xC3, 0});
  EXPECT_EQ(part(3)[0x07], 5);  // setups 1-3 taken
  EXPECT_EQ(part(3)[140], 128);  // no SFX kit named
  send({0xC9, 0});
  EXPECT_EQ(part(9)[140], 36);

  bench->send_sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
  bench->deliver();
  ASSERT_EQ(engine().state.mode, 0);
  send({0xC9, 33});
  EXPECT_EQ(part(9)[140], 37);
  send({0xC9, 56});
  EXPECT_EQ(part(9)[140], 46);
}

TEST_F(ChannelMessages, NotesPlayWithinTheirLimitsAndTheOldestEndsFirst) {
  send({0x90, 60, 100});
  ASSERT_EQ(sounding(0, 60), 1);
  send({0x90, 60, 90});
  ASSERT_EQ(sounding(0, 60), 2);  // multi: the key sounds twice
  int32_t older = -1;
  for (const auto& v : engine().driver.slots) {
    if (v.sounding && v.part == 0 && v.note == 60 && (older < 0 || v.serial < older)) older = v.serial;
  }
  send({0x80, 60, 0});
  ASSERT_EQ(sounding(0, 60), 1);
  for (const auto& v : engine().driver.slots) {
    if (v.sounding && v.part == 0 && v.note == 60) {
      EXPECT_NE(v.serial, older);
    }
  }
  send({0x90, 60, 0});  // velocity 0 ends the other
  EXPECT_EQ(sounding(0, 60), 0);

  part(0)[0x0F] = 70, part(0)[0x10] = 50;  // a wrapped range: 0-50 and 70-127
  send({0x90, 60, 100, 0x90, 40, 100, 0x90, 80, 100});
  EXPECT_EQ(sounding(0, 60), 0);
  EXPECT_EQ(sounding(0, 40), 1);
  EXPECT_EQ(sounding(0, 80), 1);
  part(0)[0x6D] = 20, part(0)[0x6E] = 30;
  send({0x90, 90, 100, 0x90, 91, 25});
  EXPECT_EQ(sounding(0, 90), 0);
  EXPECT_EQ(sounding(0, 91), 1);
  part(0)[0x35] = 0;
  send({0x90, 92, 25});
  EXPECT_EQ(sounding(0, 92), 0);
}

TEST_F(ChannelMessages, MutingReleasesThePartAndIgnoresItsNotes) {
  send({0x90, 60, 100, 0x90, 64, 100, 0x91, 60, 100});
  ASSERT_EQ(sounding(0, 60) + sounding(0, 64), 2);
  std::vector<int> playing;
  for (int s = 0; s < 128; ++s) {
    if (engine().driver.slots[s].sounding && engine().driver.slots[s].part == 0) playing.push_back(s);
  }
  bench->recorder->clear();
  engine().set_part_mute(1, 0);
  EXPECT_EQ(sounding(0, 60) + sounding(0, 64), 0);
  EXPECT_EQ(sounding(1, 60), 1);
  for (int s : playing) EXPECT_FALSE(bench->recorder->words_of(s, 7).empty()) << "slot " << s;
  send({0x90, 62, 100});
  EXPECT_EQ(sounding(0, 62), 0);
  bench->recorder->clear();
  engine().set_part_mute(0, 0);
  EXPECT_TRUE(bench->recorder->key_ons().empty());
  send({0x90, 62, 100});
  EXPECT_EQ(sounding(0, 62), 1);
}

TEST_F(ChannelMessages, PressureReachesTheDriver) {
  send({0xD7, 55, 0xA7, 61, 44, 0xA7, 60, 33});
  EXPECT_EQ(engine().driver.parts[7].channel_pressure, 55);
  EXPECT_EQ(engine().driver.poly_pressure[7][61], 44);
  EXPECT_EQ(engine().driver.poly_pressure[7][60], 33);
}

}  // namespace

namespace {

TEST_F(ChannelMessages, DriverStepsHappenOnTheirOwnSample) {
  send({0x90, 60, 100});
  ASSERT_EQ(sounding(0, 60), 1);
  ASSERT_EQ(engine().driver.grid_active, 1);
  engine().driver.bend(0, 9000);  // the pitch follows at the next grid point
  const uint64_t due = engine().driver.next_bend_due;
  ASSERT_GT(due, engine().sample_counter + 1);
  bench->recorder->clear();
  bench->render(500);
  int pitch_words = 0;
  for (const auto& e : bench->recorder->events) {
    if (e.kind != mu2000_driver::Event::kWord || e.word != 11) continue;
    ++pitch_words;
    EXPECT_EQ(e.time, due) << "slot " << e.slot;  // the part's live voices, all at once
  }
  EXPECT_GE(pitch_words, 1);
}

}  // namespace
