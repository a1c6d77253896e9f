// Resets of the MU2000: XG defaults and their repeat delays, the GS reset
// into TG300B mode and the GS messages it then translates, drum setups
// filled from kits, A/D part gains and what the panel settings keep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/synth/mu2000/engine_bench.h"

namespace {

using mu2000_engine::Bench;
using mu2000_roms::Program;
using zar2000::native_engine;

// Kit 5 is pointed at this record in reset_program; the drum entries for each note of that kit are
// written against it.
constexpr uint32_t kKitRecord = 0x2A1000;

// Builds the image the shared Bench loads. It has eleven drum defaults 0x70..0x7A, and kit 5 maps
// every note to 0xFFFF except note 36, which maps to voice 0x0100 with bytes 1..23.
// DrumSetupsFillFromKitsOrDefaults reads these values back as 0x70 + i and i + 1.
Program reset_program() {
  Program program;
  mu2000_roms::Bytes defaults;
  for (int i = 0; i < 11; ++i) defaults.push_back(uint8_t(0x70 + i));
  program.drum_defaults(defaults);
  program.drum_kit(5, kKitRecord);
  for (int note = 0; note < 128; ++note) program.drum_entry(kKitRecord, note, 0xFFFF);
  program.drum_entry(kKitRecord, 36, 0x0100);
  mu2000_roms::Bytes voice(23);
  for (int i = 0; i < 23; ++i) voice[size_t(i)] = uint8_t(i + 1);
  program.drum_voice(0x0100, voice);
  // GS reverb macro 3 and character 3 rows, chorus macro 4.
  program.bytes(0x1B964D + 6 * 3, {5, 0, 70});
  program.bytes(0x1B973C + 2 * 3, {0x02, 0x81});
  program.bytes(0x1B96CD + 16 * 3, {21, 22, 23, 0, 0, 0, 0, 0, 0, 29, 30, 0, 32, 33});
  program.byte(0x1B98DC + 70, 0x44).byte(0x1B9854 + 5, 0x55);
  program.bytes(0x1B96FF + 7 * 4, {12, 0, 60});
  return program;
}

// A Roland data set 1 message with its checksum.
std::vector<uint8_t> gs(uint8_t a, uint8_t b, uint8_t c, std::initializer_list<uint8_t> data) {
  // The body starts with the Roland, device, GS model and data set 1 bytes and leaves the sysex
  // framing to send_sysex. The checksum brings address plus data to a multiple of 128. For the GS
  // reset 40 00 7F 00 the sum is 191, 191 % 128 = 63, so the checksum is 65.
  std::vector<uint8_t> body = {0x41, 0x10, 0x42, 0x12, a, b, c};
  unsigned sum = a + b + c;
  for (uint8_t d : data) body.push_back(d), sum += d;
  // The outer % 128 turns a sum that is already a multiple of 128 into checksum 0 rather than 128.
  body.push_back(uint8_t((128 - sum % 128) % 128));
  return body;
}

// One Bench serves the whole suite, so every test leaves state behind for the next. SetUp undoes
// it by delivering pending data, clearing the panel locks and running an XG reset. The locks must
// be cleared first, or an earlier test's eq_lock or ad_keep would survive that reset.
class Resets : public testing::Test {
 protected:
  static void SetUpTestSuite() { bench = new Bench(reset_program()); }
  static void TearDownTestSuite() { delete bench; }
  void SetUp() override {
    ASSERT_TRUE(bench->loaded);
    bench->deliver();
    engine().eq_lock = engine().ad_keep = 0;
    engine().xg_reset(false);
  }
  native_engine& engine() { return *bench->engine; }
  uint8_t* part(int p) { return bench->part(p); }
  // Delivering right after sending makes each message's effect visible to the next EXPECT.
  void send(const std::vector<uint8_t>& body) {
    bench->send_sysex(body);
    bench->deliver();
  }
  static Bench* bench;
};
Bench* Resets::bench = nullptr;

// Each block of 16 parts has its drum part at index 9, so parts 9, 25, 41 and 57 take the drum
// values (25 % 16 == 9). All other parts take the melodic values.
TEST_F(Resets, XgResetGivesAudiblePartsAndTheirDrumChannels) {
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(part(p)[0x04], p) << p;
    EXPECT_EQ(part(p)[0x0B], 100) << p;
    EXPECT_EQ(part(p)[141], 101) << p;
    EXPECT_EQ(part(p)[142], 101) << p;
    EXPECT_EQ(part(p)[137], 127) << p;
    const bool drums = p % 16 == 9;
    EXPECT_EQ(part(p)[0x01], drums ? 127 : 0) << p;
    EXPECT_EQ(part(p)[0x00], drums ? 0 : 2) << p;
    EXPECT_EQ(engine().selection[p][0], drums ? 127 : 0) << p;
    EXPECT_EQ(engine().parameter_number[p][0], 0x7F) << p;
  }
  // The four drum parts differ in byte 0x07: 2, 4, 1, 1. Part 57 also has 36 at byte 140.
  EXPECT_EQ(part(9)[0x07], 2);
  EXPECT_EQ(part(25)[0x07], 4);
  EXPECT_EQ(part(41)[0x07], 1);
  EXPECT_EQ(part(57)[0x07], 1);
  EXPECT_EQ(part(57)[140], 36);
  const uint8_t sys[7] = {0x00, 0x04, 0x00, 0x00, 0x7F, 0x00, 0x40};
  EXPECT_EQ(std::memcmp(engine().state.system, sys, 7), 0);
  EXPECT_EQ(engine().state.mode, 1);
  EXPECT_EQ(engine().state.bank_map_select, 1);
  EXPECT_EQ(engine().state.effect[0x5B], 0x7F);
  EXPECT_EQ(engine().state.insertion[2][0x0C], 0x7F);
  EXPECT_EQ(engine().state.insertion[2][0x11], 64);
  EXPECT_EQ(engine().variation.type_msb, 0x05);
  EXPECT_EQ(engine().variation.values[0], 0xFFFF);
  // Mix slot 6 at 127 is what marks the variation as connected as an insertion, while variation
  // values[0] stays 0xFFFF.
  EXPECT_EQ(engine().variation.request.mix[6], 127);  // connected as an insertion
  EXPECT_EQ(engine().insertion.type_msb, 0x49);
  EXPECT_EQ(engine().extras[2].block.type_msb, 0x49);
  EXPECT_EQ(engine().extras[2].block.request.extra, 3);
  EXPECT_EQ(engine().last_fx_update_delay, 8362u);
  EXPECT_EQ(engine().fx_type_changed, 1);
  EXPECT_EQ(engine().reset_pending, 0) << "the reset's effect update took the push-once mark";
}

// This test uses its own Bench rather than the fixture's, so reset_count is 1 from the load's
// reset alone. An XG System On straight after loading settles with no delay. A GS reset after it
// waits 9520 - 8915 = 605 and sets repeat_reset and last_reset_gs. A following XG on waits 9179 -
// 8526 = 653.
TEST(ResetRepeats, SettleDelaysCountFromTheLoadReset) {
  Bench bench;
  ASSERT_TRUE(bench.loaded);
  native_engine& e = *bench.engine;
  EXPECT_EQ(e.reset_count, 1u);
  const std::vector<uint8_t> xg_on = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
  const std::vector<uint8_t> gs_on = gs(0x40, 0x00, 0x7F, {0x00});
  bench.send_sysex(xg_on);
  bench.deliver();
  EXPECT_EQ(e.reset_settle_delay, 0);
  EXPECT_EQ(e.repeat_reset, 0);
  bench.send_sysex(gs_on);
  bench.deliver();
  EXPECT_EQ(e.reset_settle_delay, 9520 - 8915);
  EXPECT_EQ(e.repeat_reset, 1);
  EXPECT_EQ(e.last_reset_gs, 1);
  bench.send_sysex(xg_on);
  bench.deliver();
  EXPECT_EQ(e.reset_settle_delay, 9179 - 8526);
  EXPECT_EQ(e.repeat_reset, 0);

  struct Case {
    unsigned count;
    bool last_gs, from_gs;
    int32_t delay;
  };
  // These cases call repeat_reset_delay directly with the count, the last reset's kind and this
  // reset's kind. Counts 0 and 1 give 0. Count 2 gives 994 from XG, or 605 from GS.
  const Case cases[] = {{0, false, false, 0},         {1, true, true, 0},          {2, false, false, 994},
                        {2, false, true, 605},        {3, true, false, 9179 - 8526}, {7, true, true, 9109 - 8915},
                        {40, false, false, 8990 - 8526}};
  for (const Case& c : cases) {
    EXPECT_EQ(native_engine::repeat_reset_delay(c.count, c.last_gs, c.from_gs), c.delay) << c.count;
  }
}

// The GS reset switches to mode 0 and rewrites part and effect defaults. The messages that follow
// check how GS addresses reach XG parts in this mode.
TEST_F(Resets, GsResetEntersTg300bMode) {
  send(gs(0x40, 0x00, 0x7F, {0x00}));
  EXPECT_EQ(engine().state.mode, 0);
  EXPECT_EQ(part(0)[0x00], 6);
  EXPECT_EQ(part(1)[0x00], 0);
  EXPECT_EQ(part(9)[0x00], 2);
  EXPECT_EQ(part(9)[0x06], 0);
  EXPECT_EQ(part(25)[0x07], 2);
  EXPECT_EQ(part(25)[140], 37);
  EXPECT_EQ(engine().fx_input.reverb_lsb, 1);
  const uint16_t reverb[16] = {18, 10, 8, 13, 49, 0, 0, 0, 0, 0, 0, 4, 50, 8, 64, 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(engine().fx_input.reverb_params[k], reverb[k]) << k;
  EXPECT_EQ(engine().fx_input.chorus_params[9], 0);
  EXPECT_EQ(engine().last_fx_update_delay, 8723u);

  send(gs(0x40, 0x1A, 0x15, {0x02}));  // block A: part 11 in GS numbering
  EXPECT_EQ(part(10)[0x07], 3);
  // A single byte of a two-byte parameter changes nothing, so part 9 keeps its drum selection of
  // 127.
  send(gs(0x40, 0x10, 0x00, {0x19}));  // one byte of a two-byte parameter
  EXPECT_EQ(engine().selection[9][0], 127);
  EXPECT_EQ(part(9)[0x01], 127);
  send(gs(0x40, 0x11, 0x02, {0x10}));
  EXPECT_EQ(part(0)[0x04], 127);
  // Three data bytes fill consecutive parameters of part 1. The test checks the first, 0x0B =
  // 0x50, and the third, 0x0D = 0x22.
  send(gs(0x40, 0x12, 0x19, {0x50, 0x21, 0x22}));  // level, velocity depth and offset of part 1
  EXPECT_EQ(part(1)[0x0B], 0x50);
  EXPECT_EQ(part(1)[0x0D], 0x22);
  send(gs(0x40, 0x12, 0x00, {0x08, 0x05}));
  EXPECT_EQ(part(1)[0x03], 5);
  EXPECT_EQ(engine().selection[1][0], 8);
  send(gs(0x40, 0x12, 0x23, {0x00}));
  EXPECT_EQ(part(1)[139], 0);
  send(gs(0x40, 0x21, 0x00, {0x20, 0x50}));  // part 0: modulation pitch control, cutoff
  EXPECT_EQ(part(0)[0x1D], 40);
  EXPECT_EQ(part(0)[0x1E], 0x50);
  send(gs(0x40, 0x20, 0x10, {0x7F}));  // part 9: bend pitch control
  EXPECT_EQ(part(9)[0x23], 88);
  send(gs(0x40, 0x20, 0x14, {0x11}));  // bend LFO1 rate is skipped, not shifted: 0x14 is LFO1 pitch depth
  EXPECT_EQ(part(9)[0x26], 0x11);
  send(gs(0x40, 0x00, 0x04, {0x50}));
  EXPECT_EQ(engine().state.system[4], 0x50);
  send(gs(0x40, 0x00, 0x05, {0x10}));
  EXPECT_EQ(engine().state.system[6], 40);
  send(gs(0x40, 0x00, 0x00, {0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(engine().state.system[3], 0x03);

  // Back in XG mode the GS part address 0x11 0x19 is ignored, and part 0 keeps the XG default
  // level of 100.
  engine().xg_reset(false);
  send(gs(0x40, 0x11, 0x19, {0x50}));  // GS parts are not reached in XG mode
  EXPECT_EQ(part(0)[0x0B], 100);
}

TEST_F(Resets, GsEffectsInTg300bMode) {
  // Before any GS reset the chorus parameter stays 0xFFFF.
  send(gs(0x40, 0x01, 0x3D, {0x30}));
  EXPECT_EQ(engine().fx_input.chorus_params[0], 0xFFFF);  // XG mode: nothing
  send(gs(0x40, 0x00, 0x7F, {0x00}));
  send(gs(0x40, 0x01, 0x3D, {0x30}));
  EXPECT_EQ(engine().fx_input.chorus_params[0], 127);
  EXPECT_EQ(engine().last_fx_update_delay, 0u);
  send(gs(0x40, 0x01, 0x3D, {0x10}));
  // Value 0x10 is scaled as 16 x 174768 >> 16 = 2796288 >> 16 = 42.
  EXPECT_EQ(engine().fx_input.chorus_params[0], (16 * 174768) >> 16);
  send(gs(0x40, 0x01, 0x38, {0x04}));
  EXPECT_EQ(engine().gs_effect_state[4], 12);
  // 60 x 87384 = 5243040, and >> 16 gives 80.
  EXPECT_EQ(engine().gs_effect_state[3], (60 * 87384) >> 16);
  EXPECT_EQ(engine().fx_input.chorus_params[3], 106);
  EXPECT_EQ(engine().last_fx_update_delay, 7545u);
  send(gs(0x40, 0x01, 0x3B, {0x21}));
  // 0x21 >> 1 = 16, and 16 ^ 64 = 80.
  EXPECT_EQ(engine().fx_input.chorus_params[2], (0x21 >> 1) ^ 64);

  // Macro 3 takes its values from the rows reset_program wrote at 0x1B964D, 0x1B973C, 0x1B96CD and
  // the two single bytes.
  send(gs(0x40, 0x01, 0x30, {0x03}));  // reverb macro 3
  const zar2000::xg::effect_tables::Input& in = engine().fx_input;
  EXPECT_EQ(in.reverb_msb, 0x02);
  EXPECT_EQ(in.reverb_lsb, 0x01);  // 7 bits
  EXPECT_EQ(in.reverb_return, 64);
  EXPECT_EQ(in.reverb_params[0], 0x44);  // time 70 through the hall times
  EXPECT_EQ(in.reverb_params[1], 21);
  EXPECT_EQ(in.reverb_params[3], 23);
  EXPECT_EQ(in.reverb_params[4], 0x55);  // pre-LPF 5
  EXPECT_EQ(in.reverb_params[10], 29);
  EXPECT_EQ(in.reverb_params[12], 1);    // at least 1
  EXPECT_EQ(in.reverb_params[14], 33);
  EXPECT_EQ(in.reverb_params[11], 30);
  EXPECT_EQ(in.reverb_params[13], 32);
  EXPECT_EQ(in.reverb_params[5], 0);     // the GS list where the character sets nothing
  EXPECT_EQ(engine().reverb_changed, 1);
}

TEST_F(Resets, DrumSetupsFillFromKitsOrDefaults) {
  struct Case {
    int number, index;
  };
  const Case cases[] = {{0x00, 0}, {0x0F, 15}, {0x10, -1}, {0x20, 16}, {0x21, 17}, {0x22, -1}, {0x24, 18},
                        {0x25, 19}, {0x50, 20}, {0x60, 21}, {0x61, 22}, {0x62, -1}, {0x7F, -1}};
  // Numbers in the gaps between ranges map to -1. For example 0x10, 0x22 and 0x62 fall just past
  // the covered ranges.
  for (const Case& c : cases) EXPECT_EQ(xg::settings::drum_setup_index(c.number), c.index) << c.number;

  // Kit 128 has no record in the program, so all 79 notes 13..91 take the defaults. Their
  // remaining bytes are the fixed 64, 12 and 54.
  engine().fill_drum_setup(1, 128);
  for (int note = 13; note <= 91; ++note) {
    const uint8_t* r = engine().state.drum_setups[1][note - 13];
    for (int i = 0; i <= 10; ++i) ASSERT_EQ(r[i], 0x70 + i) << note << " " << i;
    for (int i : {11, 12, 13, 14, 15, 16, 17, 20, 21, 22}) ASSERT_EQ(r[i], 64) << note << " " << i;
    ASSERT_EQ(r[18], 12);
    ASSERT_EQ(r[19], 54);
  }
  engine().fill_drum_setup(2, 5);
  // Row 36 - 13 = 23 is note 36, the only note of kit 5 with a voice. Its listed bytes come from
  // that voice and the rest are 64.
  const uint8_t* kit = engine().state.drum_setups[2][36 - 13];
  for (int i : {2, 3, 10, 16, 19, 21, 22}) EXPECT_EQ(kit[i], i + 1) << i;
  for (int i : {0, 1, 11, 15, 20}) EXPECT_EQ(kit[i], 64) << i;
  EXPECT_EQ(engine().state.drum_setups[2][37 - 13][0], 0x70);  // no record for note 37
  // Setup 4 has no slot, and the call must return without writing anything.
  engine().fill_drum_setup(4, 5);  // no such setup: nothing, and no crash
}

TEST_F(Resets, AdPartGainsFromLevelPanAndSends) {
  native_engine& e = engine();
  EXPECT_EQ(e.ad_gains[0][0], 0.0f);  // level 0 is silent
  e.ad_parts[0][0] = 100;
  e.ad_parts[0][2] = 40;  // reverb send
  // Gains change only through ad_refresh or set_part_mute, so each edit of ad_parts or of the
  // effect state is followed by one of these calls.
  e.ad_refresh();
  // The blank ROM attenuates nothing: dry 0 + 8, sends 0.
  EXPECT_EQ(e.ad_gains[0][0], 0.75f / 4);
  EXPECT_EQ(e.ad_gains[0][1], 0.75f / 4);
  EXPECT_EQ(e.ad_gains[0][2], 0.25f);
  EXPECT_EQ(e.ad_gains[0][6], 0.0f);  // variation only when it is a system effect
  // With effect byte 0x5A set to 1 the variation counts as a system effect, so its send gain
  // appears.
  e.state.effect[0x5A] = 1;
  e.ad_refresh();
  EXPECT_EQ(e.ad_gains[0][6], 0.25f);
  // Muting zeroes the dry and send gains of part 0. Unmuting recomputes them, and part 1 stays
  // silent at level 0.
  e.set_part_mute(0, 1);
  EXPECT_EQ(e.ad_gains[0][0], 0.0f);
  EXPECT_EQ(e.ad_gains[0][2], 0.0f);
  e.set_part_mute(0, 0);
  EXPECT_EQ(e.ad_gains[0][2], 0.25f);
  EXPECT_EQ(e.ad_gains[1][0], 0.0f);
}

// With eq_lock and ad_keep set, a reset keeps the EQ gain, the EQ type and the A/D part levels. A
// reset marked with panel_origin restores all three to their defaults despite the locks.
TEST_F(Resets, PanelSettingsKeepEqAndAdPartsOverResets) {
  native_engine& e = engine();
  e.fx_input.eq[1].gain = 70;
  e.eq_type = 3;
  e.ad_parts[1][0] = 90;
  e.eq_lock = 1;
  e.ad_keep = 1;
  e.xg_reset(false);
  EXPECT_EQ(e.fx_input.eq[1].gain, 70);
  EXPECT_EQ(e.eq_type, 3);
  EXPECT_EQ(e.ad_parts[1][0], 90);
  e.panel_origin = 1;  // the panel's own reset
  e.xg_reset(false);
  // panel_origin is cleared again so later resets from the shared bench are not taken as panel
  // resets.
  e.panel_origin = 0;
  EXPECT_EQ(e.fx_input.eq[1].gain, 64);
  EXPECT_EQ(e.eq_type, 0);
  EXPECT_EQ(e.ad_parts[1][0], 0);
}

}  // namespace
