// XG effect messages into the MU2000: system reverb, chorus and master EQ
// values with the settling delay each change asks for, and the variation
// and insertion blocks with their parameters, clamps and latched words.
#include <gtest/gtest.h>

#include <vector>

#include "tests/synth/mu2000/engine_bench.h"

namespace {

using mu2000_engine::Bench;
using zar2000::native_engine;

// Loading a ROM set is done once for the whole suite. Each SetUp then clears what earlier tests
// left behind.
class EffectMessages : public testing::Test {
 protected:
  static void SetUpTestSuite() { bench = new Bench(); }
  static void TearDownTestSuite() { delete bench; }
  void SetUp() override {
    ASSERT_TRUE(bench->loaded);
    // Events still queued from an earlier test are applied first, so the XG reset below is the
    // last change made before the test runs.
    bench->deliver();
    engine().eq_lock = 0;
    engine().xg_reset(false);
    engine().fx_type_changed = 0;  // as if the effect update had settled the reset
    // Tests read only the difference from this count, because the shared engine's counter keeps
    // running across tests.
    asked = engine().fx_updates_asked;
  }
  native_engine& engine() { return *bench->engine; }
  // Prefixes the bytes with 0x43 0x10 0x4C, sends them as one system exclusive, and renders until
  // it has been applied, so checks may follow at once.
  void xg(std::initializer_list<uint8_t> address_and_data) {
    std::vector<uint8_t> body = {0x43, 0x10, 0x4C};
    body.insert(body.end(), address_and_data);
    bench->send_sysex(body);
    bench->deliver();
  }
  // Effect updates asked since the test began.
  uint32_t updates() const { return bench->engine->fx_updates_asked - asked; }
  static Bench* bench;
  uint32_t asked = 0;
};
Bench* EffectMessages::bench = nullptr;

TEST_F(EffectMessages, TypeChangesAndTheirSettlingDelays) {
  xg({0x02, 0x01, 0x20, 0x41, 0x00});  // the chorus type again
  // The first send asks one update with delay 7464. The identical second send asks none, so a
  // repeated type is not applied twice.
  EXPECT_EQ(updates(), 1u);
  EXPECT_EQ(engine().last_fx_update_delay, 7464u);
  EXPECT_EQ(engine().fx_type_changed, 1);
  xg({0x02, 0x01, 0x20, 0x41, 0x00});
  EXPECT_EQ(updates(), 1u);

  xg({0x02, 0x01, 0x00, 0x01, 0x00});  // the reverb type again: nothing
  EXPECT_EQ(updates(), 1u);
  // A parameter write asks an update with the short delay of 130, while type changes use 7464.
  xg({0x02, 0x01, 0x02, 0x05});
  EXPECT_EQ(engine().fx_input.reverb_params[0], 5);
  EXPECT_EQ(updates(), 2u);
  EXPECT_EQ(engine().last_fx_update_delay, 130u);
  xg({0x02, 0x01, 0x00, 0x02, 0x00});
  EXPECT_EQ(engine().fx_input.reverb_msb, 0x02);
  // A reverb type change resets its parameters to 0xFFFF and asks its update with the short delay.
  EXPECT_EQ(engine().fx_input.reverb_params[0], 0xFFFF);
  EXPECT_EQ(engine().reverb_changed, 1);
  EXPECT_EQ(updates(), 3u);
  EXPECT_EQ(engine().last_fx_update_delay, 130u);

  engine().fx_type_changed = 0;
  xg({0x02, 0x01, 0x20, 0x43, 0x00});
  EXPECT_EQ(engine().fx_input.chorus_msb, 0x43);
  EXPECT_EQ(engine().chorus_changed, 1);
  EXPECT_EQ(engine().fx_type_changed, 1);
  EXPECT_EQ(engine().last_fx_update_delay, 7464u);
  xg({0x02, 0x01, 0x21, 0x01});  // a changed LSB alone is a type change too
  // Updates so far: chorus type, reverb parameter, reverb type, chorus type 0x43 and this LSB,
  // five in all.
  EXPECT_EQ(updates(), 5u);
  EXPECT_EQ(engine().last_fx_update_delay, 7464u);
}

TEST_F(EffectMessages, SystemValuesByAddress) {
  const zar2000::xg::effect_tables::Input& in = engine().fx_input;
  xg({0x02, 0x01, 0x0C, 0x11});
  EXPECT_EQ(in.reverb_return, 0x11);
  xg({0x02, 0x01, 0x0D, 0x12});
  EXPECT_EQ(in.reverb_pan, 0x12);
  xg({0x02, 0x01, 0x15, 0x13});
  EXPECT_EQ(in.reverb_params[15], 0x13);
  xg({0x02, 0x01, 0x2B, 0x14});
  EXPECT_EQ(in.chorus_params[9], 0x14);
  xg({0x02, 0x01, 0x2E, 0x15});
  EXPECT_EQ(in.chorus_to_reverb, 0x15);
  xg({0x02, 0x01, 0x0E, 0x16});  // no such value
  xg({0x02, 0x01, 0x2F, 0x16});
  // Address 0x2F writes nothing, so chorus_params[10] keeps its reset value.
  EXPECT_EQ(in.chorus_params[10], 0xFFFF);
}

TEST_F(EffectMessages, MasterEqBandsAreClampedAndLockable) {
  const auto& eq = engine().fx_input.eq;
  xg({0x02, 0x40, 0x05, 80});
  // The gain is clamped to 52-76: 80 gives 76 and 20 gives 52. A q of 0 is raised to 1.
  EXPECT_EQ(eq[1].gain, 76);
  xg({0x02, 0x40, 0x05, 20});
  EXPECT_EQ(eq[1].gain, 52);
  xg({0x02, 0x40, 0x07, 0});
  EXPECT_EQ(eq[1].q, 1);
  xg({0x02, 0x40, 0x14, 1});
  EXPECT_EQ(eq[4].shape, 1);
  xg({0x02, 0x40, 0x02, 0x20});
  EXPECT_EQ(eq[0].frequency, 0x20);
  // The preset is read 4 bytes per band, gain first, shape last: eq[0].gain is byte 0 (40),
  // eq[1].gain byte 4 (44), and eq[4].shape byte 19 (59).
  for (int i = 0; i < 20; ++i) engine().eq_presets[2][i] = uint8_t(40 + i);
  xg({0x02, 0x40, 0x00, 0x02});
  EXPECT_EQ(engine().eq_type, 2);
  EXPECT_EQ(eq[0].gain, 40);
  EXPECT_EQ(eq[4].shape, 59);
  xg({0x02, 0x40, 0x00, 0x05});  // no such type
  EXPECT_EQ(engine().eq_type, 2);

  // While locked, system exclusive changes neither a gain nor the type: eq[1].gain keeps preset
  // byte 4 (44). panel_bytes writes through the lock.
  engine().eq_lock = 1;
  xg({0x02, 0x40, 0x05, 60});
  xg({0x02, 0x40, 0x00, 0x00});
  EXPECT_EQ(eq[1].gain, 44);
  EXPECT_EQ(engine().eq_type, 2);
  const uint8_t from_panel = 60;
  engine().panel_bytes(0x02, 0x40, 0x05, &from_panel, 1);
  EXPECT_EQ(eq[1].gain, 60);
}

TEST_F(EffectMessages, VariationParametersTravelAsPairs) {
  native_engine::fx_block& v = engine().variation;
  ASSERT_EQ(v.type_msb, 0x05);
  // A parameter pair at 0x42 + 2 x (p - 1) combines MSB and LSB: 0x01 and 0x10 give 0x90. A single
  // byte at the pair's second address (0x43) leaves it alone.
  xg({0x02, 0x01, 0x42, 0x01, 0x10});
  EXPECT_EQ(v.values[0], 0x90);
  EXPECT_EQ(v.request.values[0], 0x90);
  EXPECT_EQ(engine().last_fx_update_delay, 130u);
  xg({0x02, 0x01, 0x43, 0x05});
  EXPECT_EQ(v.values[0], 0x90);
  // Address 0x54 is parameter 10 (0x42 + 18). 0x7F 0x7F combines to 16383 and is clamped down to
  // 127.
  xg({0x02, 0x01, 0x54, 0x7F, 0x7F});  // parameter 10 clamped to 1-127
  EXPECT_EQ(v.values[9], 127);
  // From parameter 11 on, values travel as single bytes at 0x70 + (p - 11), so 0x71 is parameter
  // 12 and 0x74 parameter 15.
  xg({0x02, 0x01, 0x71, 0x30});  // parameter 12, not in the delay's table: as received
  EXPECT_EQ(v.values[11], 0x30);
  xg({0x02, 0x01, 0x74, 0x00});  // parameter 15: 28-58
  EXPECT_EQ(v.values[14], 28);
  EXPECT_EQ(engine().state.effect[0x74], 0x00);  // kept in memory as received

  xg({0x02, 0x01, 0x56, 0x20});
  xg({0x02, 0x01, 0x57, 0x30});
  xg({0x02, 0x01, 0x5A, 0x01});
  EXPECT_EQ(v.send_return, 0x20);
  EXPECT_EQ(v.pan, 0x30);
  EXPECT_EQ(v.connection, 1);
  // The connection byte also lands in mix[9] of the request.
  EXPECT_EQ(v.request.mix[9], 1);
  xg({0x02, 0x01, 0x40, 0x06, 0x00});  // a new type as a system effect
  EXPECT_EQ(v.values[0], 0xFFFF);
  // After the type change, the request's mix carries the block's pan in mix[5] and its return in
  // mix[6]. Parameter values go back to 0xFFFF.
  EXPECT_EQ(v.request.mix[5], 0x30);
  EXPECT_EQ(v.request.mix[6], 0x20);
  EXPECT_EQ(v.request.mix[9], 1);
  EXPECT_EQ(v.request.is_variation, 1);
  xg({0x02, 0x01, 0x5A, 0x00});
  xg({0x02, 0x01, 0x41, 0x01});  // the LSB alone, changed
  EXPECT_EQ(v.type_lsb, 1);
  // With connection 0, the LSB-only type change sets mix[5] to 0 and mix[6] to 127 instead of
  // copying pan and return.
  EXPECT_EQ(v.request.mix[5], 0);
  EXPECT_EQ(v.request.mix[6], 127);
}

TEST_F(EffectMessages, InsertionParametersByTypeForm) {
  native_engine::fx_block& ins = engine().insertion;
  xg({0x03, 0x00, 0x00, 0x47, 0x01});
  EXPECT_EQ(ins.type_msb, 0x47);
  xg({0x03, 0x00, 0x06, 0x30});  // parameter 5 of auto pan wave: at most 0x1C when received
  // For this type, parameter 5 is a single byte at 0x06, and a received 0x30 is cut to 0x1C.
  EXPECT_EQ(ins.values[4], 0x1C);
  xg({0x03, 0x00, 0x20, 0x05});  // parameter 11: 14-54
  EXPECT_EQ(ins.values[10], 14);

  // After this type change, a single byte at 0x02 is not a parameter write, and values[1] keeps
  // 0xFFFF.
  xg({0x03, 0x00, 0x00, 0x05, 0x00});  // a delay: parameters 1-10 as pairs from 30
  xg({0x03, 0x00, 0x02, 0x09});
  EXPECT_EQ(ins.values[1], 0xFFFF);
  // A bulk dump with a count of 2 and address 03 00 30 carries the pair 0x01 0x10, which lands in
  // values[0] as 0x90.
  bench->send_sysex({0x43, 0x00, 0x4C, 0x00, 0x02, 0x03, 0x00, 0x30, 0x01, 0x10, 0x00});  // bulk: 30, 31
  bench->deliver();
  EXPECT_EQ(ins.values[0], 0x90);

  native_engine::fx_block& extra = engine().extras[1].block;
  xg({0x03, 0x02, 0x00, 0x49, 0x00});
  // Block 0x03 0x02 maps to extras[1]. Its request is marked as extra 2 and not as a variation.
  EXPECT_EQ(extra.request.extra, 2);
  EXPECT_EQ(extra.request.is_variation, 0);
  xg({0x03, 0x02, 0x02, 0x7F});  // distortion drive 0-127
  EXPECT_EQ(extra.values[0], 0x7F);
  // The value is kept in the block and in state.insertion alike.
  EXPECT_EQ(engine().state.insertion[2][0x02], 0x7F);
}

TEST_F(EffectMessages, HandlerFixUpsKeepTheirLatchedWords) {
  native_engine& e = engine();
  native_engine::fx_block& v = e.variation;
  zar2000::fx_settings::effect_request& r = v.request;
  // Writes parameter p as a 7-bit pair at offset 2 x (p - 1) + 2 of the variation block, so
  // parameter 1 goes to offset 2.
  auto pair = [&](int parameter, int value) {
    const uint8_t bytes[2] = {uint8_t(value >> 7), uint8_t(value & 0x7F)};
    e.fx_block_sysex(v, false, 2 * (parameter - 1) + 2, {bytes, 2});
  };
  // Writes parameter 11 or later as one byte at offset 0x30 + (p - 11).
  auto high = [&](int parameter, int value) {
    const uint8_t byte = uint8_t(value);
    e.fx_block_sysex(v, false, 0x30 + parameter - 11, {&byte, 1});
  };

  r.handler = 34;
  pair(1, 64);
  // Under handler 34, value 64 leaves latched_param1 at 0, while 65 is latched.
  EXPECT_EQ(r.latched_param1, 0);
  pair(1, 65);
  EXPECT_EQ(r.latched_param1, 65);

  r.handler = 26;
  // Under handler 26, parameter 4 alone latches nothing. The following write to parameter 6
  // latches the 9 written earlier.
  pair(4, 9);
  EXPECT_EQ(r.latched_param4, 0);
  pair(6, 3);
  EXPECT_EQ(r.latched_param4, 9);

  r.handler = 13;
  r.mix[9] = 1;
  high(14, 60);
  EXPECT_EQ(r.latched_mix9, 1);

  r.handler = 51;
  high(14, 60);
  // Under handler 51, a pair write to parameter 5 latches the 60 sent before it to parameter 14. A
  // later connection write at 0x1A latches the newer 61.
  pair(5, 3);
  EXPECT_EQ(r.latched_param14, 60);
  high(14, 61);
  const uint8_t connection = 1;
  e.fx_block_sysex(v, false, 0x1A, {&connection, 1});
  EXPECT_EQ(r.latched_param14, 61);

  r.handler = 57;
  r.low_param4 = 0;
  pair(4, 5);
  // Under handler 57, low_param4 stays 0 after parameter 4 = 5 and parameter 5 = 10, and becomes 1
  // once parameter 4 is rewritten as 4.
  pair(5, 10);
  EXPECT_EQ(r.low_param4, 0);
  pair(4, 4);
  EXPECT_EQ(r.low_param4, 1);
}

TEST(ClampFxParam, ReceiveRangesThenTheTypeTable) {
  struct Case {
    int msb, lsb, parameter, value, clamped;
  };
  const Case cases[] = {
      {0x47, 0x01, 5, 0x30, 0x1C}, {0x47, 0x01, 15, 5, 1},     {0x52, 0x08, 12, 0, 52},  {0x52, 0x08, 16, 127, 67},
      {0x52, 0x08, 15, 127, 127},  {0x05, 0x00, 1, 0, 1},      {0x05, 0x00, 1, 20000, 14860},
      {0x05, 0x00, 8, 9999, 9999},  // no row: not clamped
      {0x7F, 0x7F, 1, 9999, 9999},  // no table
      {0x47, 0x01, 13, 5, 10},      // listed twice: the first row holds
      {0x01, 0x00, 1, 100, 69},    {0x41, 0x00, 6, 0, 4},
  };
  // clamp_fx_param is called without an engine. A type with no table, or a parameter with no row,
  // returns the value unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(native_engine::clamp_fx_param(c.msb, c.lsb, c.parameter, c.value), c.clamped)
        << std::hex << c.msb << " " << c.lsb << " " << std::dec << c.parameter;
  }
}

}  // namespace
