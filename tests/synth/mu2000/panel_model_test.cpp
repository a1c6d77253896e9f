// The panel's own life on the synth thread: its clocks and level meters,
// the notices it drains from the engine, the settings those notices carry
// and what the panel pushes back into the engine.
#include "synth/mu2000/panel/native_panel.h"

#include <gtest/gtest.h>

#include "tests/support/mu2000_panel_engine.h"

namespace {

using mu2000_panel::EngineDouble;
using zar2000::native_panel;
using zar2000::panel_engine;

// Part 0 playing one voice of level `level` at meter gain `gain`.
void one_voice(EngineDouble& engine, int level, int gain) {
  // Slot fields, as the cases below use them: sounding, released, part, level, release time.
  engine.parts[0][142] = uint8_t(gain);
  engine.slots[0] = {1, 0, 0, level, 0};
}

TEST(PanelMeters, UpdateOnceEvery1102FramesAndKeepTheRemainder) {
  EngineDouble engine;
  // Level 127 at gain 128 gives a target of (127 × 127) >> 7 = 126.
  one_voice(engine, 127, 128);
  native_panel panel;
  // 1101 frames is one short of an update, so the clock keeps the frames and the meter stays 0.
  panel.tick(engine, 1101);
  EXPECT_EQ(panel.meters[0], 0);
  EXPECT_EQ(panel.meter_clock, 1101);
  panel.tick(engine, 1);
  EXPECT_EQ(panel.meters[0], 63);
  EXPECT_EQ(panel.meter_clock, 0);

  native_panel long_render;
  // 5000 frames cover four periods, but only one update is made; the clock keeps 5000 mod 1102 =
  // 592.
  long_render.tick(engine, 5000);
  EXPECT_EQ(long_render.meters[0], 63);  // one update however long the render
  EXPECT_EQ(long_render.meter_clock, 592);
}

TEST(PanelMeters, ClimbHalfwayTowardsTheLevelAndStopShortOfIt) {
  EngineDouble engine;
  one_voice(engine, 127, 128);  // (127 x 127) >> 7 = 126
  native_panel panel;
  // Each update adds half the gap, truncated: 0+63, 63+31, 94+16, 110+8, 118+4, 122+2, 124+1. At
  // 125 the half of 1 is 0, so the meter never reaches 126.
  const int climb[] = {63, 94, 110, 118, 122, 124, 125, 125, 125};
  for (int expected : climb) {
    panel.tick(engine, 1102);
    EXPECT_EQ(panel.meters[0], expected);
  }
  // Falling truncates toward zero too: 125 drops by 62, and 1 stays at 1.
  engine.slots[0] = {};
  panel.tick(engine, 1102);
  EXPECT_EQ(panel.meters[0], 63);
  panel.meters[0] = 1;
  panel.tick(engine, 1102);
  EXPECT_EQ(panel.meters[0], 1);
}

TEST(PanelMeters, WhichVoicesCountAndHowLoud) {
  struct Case {
    const char* what;
    panel_engine::voice_slot slot;
    int gain;
    bool rom_loaded;
    uint64_t now;
    int meter;  // of the slot's part after one update
  };
  // The loudness is level times (gain − 1), shifted right by 7. Level is capped at 127, and a
  // released voice counts for 11024 samples after its release time, not 11025.
  const Case cases[] = {
      {"sounding, full gain", {1, 0, 3, 127, 0}, 128, true, 0, 63},
      {"gain 1 shows nothing", {1, 0, 3, 127, 0}, 1, true, 0, 0},
      {"gain 2", {1, 0, 3, 128, 0}, 2, true, 0, 0},  // (128 x 1) >> 7 = 1, halved to 0
      {"capped at 127", {1, 0, 3, 250, 0}, 128, true, 0, 63},
      {"level 0 does not count", {1, 0, 3, 0, 0}, 128, true, 0, 0},
      {"no program ROM", {1, 0, 3, 127, 0}, 128, false, 0, 0},
      {"released 11024 samples ago", {0, 1, 3, 127, 1000}, 128, true, 1000 + 11024, 63},
      {"released 11025 samples ago", {0, 1, 3, 127, 1000}, 128, true, 1000 + 11025, 0},
      {"released in the future", {0, 1, 3, 127, 5000}, 128, true, 4999, 0},
      {"neither sounding nor released", {0, 0, 3, 127, 0}, 128, true, 0, 0},
  };
  for (const Case& c : cases) {
    EngineDouble engine;
    engine.loaded = c.rom_loaded;
    engine.now = c.now;
    engine.parts[3][142] = uint8_t(c.gain);
    engine.slots[77] = c.slot;
    native_panel panel;
    panel.tick(engine, 1102);
    EXPECT_EQ(panel.meters[3], c.meter) << c.what;
  }

  // The loudest voice of a part wins; slots outside parts 0-63 count for none.
  EngineDouble engine;
  engine.parts[5][142] = 128;
  engine.slots[0] = {1, 0, 5, 40, 0};
  engine.slots[1] = {1, 0, 5, 100, 0};
  engine.slots[2] = {1, 0, 64, 127, 0};
  engine.slots[3] = {1, 0, -1, 127, 0};
  native_panel panel;
  panel.tick(engine, 1102);
  EXPECT_EQ(panel.meters[5], (100 * 127 >> 7) / 2);
  EXPECT_EQ(panel.meters[64], 0);
  EXPECT_EQ(panel.meters[65], 0);
}

TEST(PanelClocks, BlinkWrapsAndIdleHolds) {
  EngineDouble engine;
  native_panel panel;
  panel.idle_clock = 0;
  // Both clocks start at 0 after the reset just made above.
  panel.tick(engine, 17000);
  EXPECT_EQ(panel.blink_clock, 17000);
  EXPECT_EQ(panel.idle_clock, 17000);
  // At 18000 frames the blink clock wraps to 18000 − 17640 = 360, while the idle clock stops at
  // 17640.
  panel.tick(engine, 1000);
  EXPECT_EQ(panel.blink_clock, 360);
  EXPECT_EQ(panel.idle_clock, 17640);
}

TEST(PanelSettings, ReceivedSettingsAreClampedStoredAndApplied) {
  struct Case {
    int address, value;
    int slot, stored;
  };
  // Each row is a posted system address and value, the settings slot it lands in, and the value
  // kept after clamping. Address 6 clamps 20 to 15, and address 8 clamps 9 to 7.
  const Case cases[] = {
      {1, 20, 8, 1},    // clamped to the slot's maximum
      {6, 20, 2, 15},   // the performance channel
      {18, 5, 17, 1},   // bank-map select: non-zero is 1
      {18, 0, 17, 0},
      {8, 9, 13, 7},    // contrast
      {0, 1, 7, 1},
      {2, 1, 9, 1},
      {5, 3, 14, 3},
      {20, 2, 18, 2},
      {21, 0, 19, 0},
  };
  for (const Case& c : cases) {
    EngineDouble engine;
    native_panel panel;
    // Kind 4 carries a system address and value; the tick drains it, stores it and makes one
    // system call.
    engine.post(4, uint8_t(c.address), uint8_t(c.value));
    panel.tick(engine, 1);
    EXPECT_EQ(panel.settings[c.slot], c.stored) << "address " << c.address;
    EXPECT_EQ(engine.system_calls, 1) << "address " << c.address;
    EXPECT_EQ(engine.performance_channel, c.address == 6 ? 15 : -1) << "address " << c.address;
  }

  // Addresses without a slot change nothing and apply nothing.
  for (int address : {7, 10, 11, 16, 17, 19, 22, 127}) {
    EngineDouble engine;
    native_panel panel;
    engine.post(4, uint8_t(address), 1);
    panel.tick(engine, 1);
    EXPECT_EQ(engine.system_calls, 0) << address;
    EXPECT_EQ(0, std::memcmp(panel.settings, native_panel::DEFAULT_SETTINGS, sizeof panel.settings)) << address;
  }

  // In performance mode the bank-map select is left alone altogether.
  EngineDouble engine;
  engine.performance = true;
  native_panel panel;
  engine.post(4, 18, 0);
  panel.tick(engine, 1);
  EXPECT_EQ(panel.settings[17], 1);
  EXPECT_EQ(engine.system_calls, 0);
}

TEST(PanelSettings, ApplyPushesSwitchesAndMutesIntoTheEngine) {
  EngineDouble engine;
  native_panel panel;
  panel.settings[1] = 7;
  panel.settings[9] = 1;
  panel.settings[10] = 0;
  panel.settings[11] = 1;
  panel.settings[12] = 0;
  panel.settings[17] = 0;
  panel.mute_mask = 0x12;
  panel.ad_mute = 2;
  // Settings 9 to 12 and 17 become the engine switches, slot 1 the device number, and with no solo
  // the panel's mute masks are copied across as they are.
  panel.apply_settings(engine);
  EXPECT_TRUE(engine.system.eq_hold);
  EXPECT_EQ(engine.system.device_number, 7);
  EXPECT_FALSE(engine.system.receive_reset);
  EXPECT_TRUE(engine.system.receive_sysex);
  EXPECT_FALSE(engine.system.receive_bank_select);
  EXPECT_FALSE(engine.system.bank_map_select);
  EXPECT_EQ(engine.part_mute, 0x12u);
  EXPECT_EQ(engine.ad_mute, 2);

  struct Case {
    const char* what;
    uint8_t solo, all_muted;
    int solo_part;
    int16_t ad_setting;
    uint64_t mask;
    uint8_t ad_bits;
  };
  const Case cases[] = {
      {"solo part 5", 1, 0, 5, 0, ~(uint64_t(1) << 5), 3},
      {"solo A/D 1", 1, 0, 64, 0, ~uint64_t(0), 2},
      {"solo A/D 2", 1, 0, 65, 0, ~uint64_t(0), 1},
      {"solo A/D 2, A/D muted by setting", 1, 0, 65, 1, ~uint64_t(0), 3},
      {"every part muted", 0, 1, 0, 0, ~uint64_t(0), 3},
      {"A/D muted by setting", 0, 0, 0, 1, 0x12, 3},
  };
  // The engine is shared by every row, but each apply writes both masks in full, so a row cannot
  // pass on a value left by the row before.
  for (const Case& c : cases) {
    native_panel p;
    p.mute_mask = 0x12;
    p.solo = c.solo;
    p.all_muted = c.all_muted;
    p.solo_part = c.solo_part;
    p.settings[18] = c.ad_setting;
    p.apply_settings(engine);
    EXPECT_EQ(engine.part_mute, c.mask) << c.what;
    EXPECT_EQ(engine.ad_mute, c.ad_bits) << c.what;
  }
}

TEST(PanelNotices, RaiseTheOverlayAndKeepTheChecksum) {
  EngineDouble engine;
  native_panel panel;
  // The tick drains the whole queue, leaving read equal to write.
  engine.post(2, 0x33);
  engine.post(0);
  panel.tick(engine, 1);
  EXPECT_EQ(panel.message, 1);
  EXPECT_EQ(panel.message_value, 0x33);
  EXPECT_EQ(engine.read, engine.write);

  engine.post(1);
  // A kind-9 notice with four bytes is skipped without losing step with the notice after it.
  engine.post(9, 1, 2, 3, 4);  // unknown kinds are skipped
  panel.tick(engine, 1);
  EXPECT_EQ(panel.message, 2);

  // The bulk timer is set, then counts down the frames of the same tick.
  engine.post(3, 0x49);
  // The timer is loaded and then the tick's one frame is taken off at once. The value loaded
  // depends on the byte posted: 0x49 gives 88200 and 0x4C gives 66150.
  panel.tick(engine, 1);
  EXPECT_EQ(panel.bulk_timer, 88200 - 1);
  engine.post(3, 0x4C);
  panel.tick(engine, 1);
  EXPECT_EQ(panel.bulk_timer, 66150 - 1);
  panel.tick(engine, 150);
  EXPECT_EQ(panel.bulk_timer, 66150 - 151);

  // A message screen in its first state keeps the overlay it has; the
  // checksum byte is taken all the same.
  panel.mode = 5;
  panel.message_state = 1;
  engine.post(2, 0x44);
  panel.tick(engine, 1);
  EXPECT_EQ(panel.message, 2);
  EXPECT_EQ(panel.message_value, 0x44);
}

TEST(PanelNotices, RequestsQueueUpToThirtyOne) {
  EngineDouble engine;
  native_panel panel;
  // Kinds 5 and 6 alternate: kind 5 lands as a dump request and kind 6 does not, and byte 1
  // carries the index.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(engine.post(uint8_t(5 + i % 2), 0x4C, uint8_t(i), 2, 3));
  panel.tick(engine, 1);
  // The panel's request ring holds at most 31 entries, so `request_write` stops at 31 while the
  // engine's queue is still emptied.
  EXPECT_EQ(panel.request_read, 0u);
  EXPECT_EQ(panel.request_write, 31u);
  EXPECT_EQ(panel.requests[0].is_dump, 1);
  EXPECT_EQ(panel.requests[1].is_dump, 0);
  EXPECT_EQ(panel.requests[30].data[1], 30);
  EXPECT_EQ(panel.requests[31].data[1], 0);  // the 32nd was dropped
  EXPECT_EQ(engine.read, engine.write);
}

TEST(PanelMuteFollow, AnEngineMuteResetClearsThePanelsMutes) {
  struct Case {
    const char* what;
    int16_t follow, keep_ad, ad_setting;
    uint8_t solo;
    int solo_part;
    uint64_t mask_after;
    uint8_t panel_ad_after, engine_ad_after;
    int preset_after;
  };
  const Case cases[] = {
      {"follow, A/D mutes dropped", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"follow, A/D mutes kept", 0, 1, 0, 0, 0, 0, 1, 1, 4},
      {"follow, kept under a soloed A/D 2", 0, 1, 0, 1, 65, 0, 1, 1, 4},
      {"follow, A/D muted by setting", 0, 1, 1, 0, 0, 0, 1, 3, 4},
      {"no follow", 1, 0, 0, 0, 0, 0x30, 1, 0xEE, 0},
  };
  for (const Case& c : cases) {
    EngineDouble engine;
    native_panel panel;
    // Setting 7 at 0 follows engine mute resets, and setting 8 at 1 keeps the A/D mutes through
    // them. When kept under follow, A/D preset 0 becomes 4 and the engine gets the panel's A/D
    // mask, or 3 when setting 18 is 1.
    panel.settings[7] = c.follow;
    panel.settings[8] = c.keep_ad;
    panel.settings[18] = c.ad_setting;
    panel.mute_mask = 0x30;
    panel.ad_mute = 1;
    panel.solo = c.solo;
    panel.solo_part = c.solo_part;
    panel.ad_preset[0] = 4;
    engine.ad_mute = 0xEE;
    // The engine reports three resets. In every row the panel records 3 as seen, whether or not it
    // follows them.
    engine.mute_resets = 3;
    panel.tick(engine, 1);
    EXPECT_EQ(panel.seen_mute_change, 3) << c.what;
    EXPECT_EQ(panel.mute_mask, c.mask_after) << c.what;
    EXPECT_EQ(panel.ad_mute, c.panel_ad_after) << c.what;
    EXPECT_EQ(engine.ad_mute, c.engine_ad_after) << c.what;
    EXPECT_EQ(panel.ad_preset[0], c.preset_after) << c.what;
    EXPECT_EQ(panel.solo, c.follow == 0 ? 0 : c.solo) << c.what;
  }
}

}  // namespace
