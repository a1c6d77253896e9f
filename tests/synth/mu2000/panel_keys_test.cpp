// The panel's keys, menus and editing, driven through `act` and `tick` on a
// recording engine: the exact messages each change hands the engine, the
// screen-mode state machine, mute and solo, and a long random walk that
// must keep every panel field in range.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "synth/mu2000/panel/native_panel.h"
#include "tests/support/mu2000_panel_engine.h"
#include "tests/support/mu2000_roms.h"

namespace {

using zar2000::native_panel;
using Bytes = std::vector<uint8_t>;
using Engine = mu2000_panel::EngineDouble;

// Aliases for the two value keys, which the editing tests below press to step the value under the
// cursor.
constexpr int kUp = native_panel::key_value_up, kDown = native_panel::key_value_down;

// The panel on page `page` with the cursor on `item`, reached as the keys
// would leave it.
void on_page(native_panel& panel, int page, int item) {
  // Mode 2 is the page screen: the ScreenModes table checks `page` only when the target mode is 2.
  // The fields are written directly, so nothing reaches the engine while getting there, and the
  // cursor goes into the slot that belongs to this page.
  panel.mode = 2;
  panel.page = uint8_t(page);
  panel.page_cursor[page] = uint8_t(item);
}

// The confirm screen is mode 3. With confirm kind 5, ENTER sends one message whose last byte is
// `edit_value` (2 here), marks it as coming from the panel, and moves to the message screen in
// state 2.
TEST(PanelKeys, ConfirmKindFiveResetsTheChosenDrumSetup) {
  Engine engine;
  native_panel panel;
  panel.mode = 3;
  panel.confirm_kind = 5;
  panel.edit_value = 2;
  panel.act(engine, native_panel::key_enter);
  // ASSERT stops the test on a mismatch, so the `calls[0]` read below is not reached after a
  // failed send.
  ASSERT_EQ(engine.messages(), (std::vector<Bytes>{{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7D, 0x02}}));
  EXPECT_TRUE(engine.calls[0].panel_origin);
  EXPECT_EQ(panel.mode, 5);
  EXPECT_EQ(panel.message_state, 2);
  EXPECT_EQ(panel.screen_timer, 61740);
}

// Confirm kind 1 sends nothing. Its message screen stays in state 1 and ignores every key until
// EXIT moves it to state 3. State 3 then ignores EXIT too and leaves by its timer alone.
TEST(PanelKeys, DumpConfirmsSendNothingAndWaitForExit) {
  Engine engine;
  native_panel panel;
  panel.mode = 3;
  panel.confirm_kind = 1;
  panel.act(engine, native_panel::key_enter);
  EXPECT_TRUE(engine.messages().empty());
  EXPECT_EQ(panel.message_state, 1);
  // Keys 0, 1, 5, 9 and 14 must change neither the mode nor the message state.
  for (int key : {0, 1, 5, 9, 14}) panel.act(engine, key);  // swallowed
  EXPECT_EQ(panel.mode, 5);
  EXPECT_EQ(panel.message_state, 1);
  panel.act(engine, native_panel::key_exit);
  EXPECT_EQ(panel.message_state, 3);
  EXPECT_EQ(panel.screen_timer, 55125);
  panel.act(engine, native_panel::key_exit);  // state 3 swallows EXIT
  EXPECT_EQ(panel.mode, 5);
  // A tick of exactly the 55125 frames loaded by EXIT is enough to end the screen. The panel then
  // goes back to the menu screen with the item it saved on the way in.
  panel.tick(engine, 55125);
  EXPECT_EQ(panel.mode, 1);
  EXPECT_EQ(panel.menu_item, panel.return_menu_item);
}

TEST(PanelKeys, ScreenModes) {
  // `cursor` is written to both the menu and the page cursor arrays, so each case needs one value
  // whatever screen it starts on.
  struct Case {
    const char* what;
    int mode, menu, page, message_state, cursor, key;
    int to_mode, to_menu_or_page;  // the menu in mode 1, the page in mode 2, else -1
  } cases[] = {
      {"done message swallows PLAY", 5, 0, 0, 2, 0, native_panel::key_play, 5, -1},
      {"no-edit-copy message swallows EXIT", 5, 0, 0, 4, 0, native_panel::key_exit, 5, -1},
      {"card message EXIT goes back to the card page", 5, 0, 7, 6, 0, native_panel::key_exit, 2, 7},
      {"EXIT from DUMP", 1, native_panel::menu_dump, 0, 0, 0, native_panel::key_exit, 1, native_panel::menu_util},
      {"EXIT from INSERTION", 1, native_panel::menu_insertion, 0, 0, 0, native_panel::key_exit, 1,
       native_panel::menu_effect},
      {"EXIT from EDIT", 1, native_panel::menu_edit, 0, 0, 0, native_panel::key_exit, 0, -1},
      {"EXIT from a page", 2, 0, 3, 0, 0, native_panel::key_exit, 1, native_panel::menu_edit},
      {"EXIT from the sound-module screen", 4, 0, 0, 0, 0, native_panel::key_exit, 1, native_panel::menu_util},
      {"EXIT from the name screen", 6, 0, 0, 0, 0, native_panel::key_exit, 2, 13},
      {"EQ key", 0, 0, 0, 0, 0, native_panel::key_eq, 2, 12},
      {"UTIL entry 3", 1, native_panel::menu_util, 0, 0, 3, native_panel::key_enter, 4, -1},
      {"UTIL entry 1", 1, native_panel::menu_util, 0, 0, 1, native_panel::key_enter, 1, native_panel::menu_dump},
      {"DUMP entry 0", 1, native_panel::menu_dump, 0, 0, 0, native_panel::key_enter, 3, -1},
      {"EFFECT entry 2", 1, native_panel::menu_effect, 0, 0, 2, native_panel::key_enter, 2, 10},
      {"INSERTION entry 2", 1, native_panel::menu_insertion, 0, 0, 2, native_panel::key_enter, 2, 11},
      {"EDIT entry 2 on a normal part", 1, native_panel::menu_edit, 0, 0, 2, native_panel::key_enter, 2, 2},
      {"card page ENTER", 2, 0, 7, 0, 1, native_panel::key_enter, 5, -1},
      {"key 1 opens EDIT", 2, 0, 3, 0, 0, native_panel::key_edit, 1, native_panel::menu_edit},
  };
  // Each case starts from a fresh engine and panel, so no state carries from one row to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    native_panel panel;
    panel.mode = uint8_t(c.mode);
    panel.menu_item = uint8_t(c.menu);
    panel.page = uint8_t(c.page);
    // The "EXIT from a page" row expects to land on `menu_edit`, so this is the menu a page
    // returns to.
    panel.page_menu_item = native_panel::menu_edit;
    panel.message_state = uint8_t(c.message_state);
    panel.menu_cursor[c.menu] = uint8_t(c.cursor);
    panel.page_cursor[c.page] = uint8_t(c.cursor);
    panel.act(engine, c.key);
    EXPECT_EQ(panel.mode, c.to_mode);
    // Rows whose target is -1 check only the mode.
    if (c.to_mode == 1) {
      EXPECT_EQ(panel.menu_item, c.to_menu_or_page);
    } else if (c.to_mode == 2) {
      EXPECT_EQ(panel.page, c.to_menu_or_page);
    }
  }
}

// One edit on a page. `setup` seeds the engine value under the cursor, `key` steps it, and `sent`
// is the one message expected back. Captureless lambdas convert to the plain function pointer.
struct PageChange {
  const char* what;
  int page, item;
  void (*setup)(Engine&);
  int key;
  Bytes sent;  // empty: nothing sent
};

TEST(PanelEditing, PageChangesSendTheirParameterChange) {
  const PageChange cases[] = {
      {"detune 128 up", 4, 1,
       [](Engine& e) {
         // The two bytes hold 8 and 0. After one step up the message carries both bytes from
         // address 0x09 as 8 and 1, so only the second byte moved.
         e.parts[5][0x09] = 8;
         e.parts[5][0x0A] = 0;
       },
       kUp, {0x43, 0x10, 0x4C, 0x08, 0x05, 0x09, 0x08, 0x01}},
      {"receive channel off up", 4, 0, [](Engine& e) { e.parts[5][0x04] = 0x7F; }, kUp,
       {0x43, 0x10, 0x4C, 0x08, 0x05, 0x04, 0x00}},
      {"receive channel 0 down", 4, 0, [](Engine& e) { e.parts[5][0x04] = 0; }, kDown,
       {0x43, 0x10, 0x4C, 0x08, 0x05, 0x04, 0x7F}},
      {"master tune 1024 up", 6, 0,
       [](Engine& e) {
         // Four bytes at the start of system memory: {0, 4, 0, 0} steps up to 00 04 00 01, and all
         // four bytes are sent from address 00 00 00.
         const uint8_t tune[4] = {0, 4, 0, 0};
         std::copy(tune, tune + 4, e.system_memory);
       },
       kUp, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01}},
      {"EQ band 3 at 76 up", 12, 3, [](Engine& e) { e.master_eq[9] = 76; }, kUp,
       {0x43, 0x10, 0x4C, 0x02, 0x40, 0x09, 0x4C}},
      {"EQ type 4 up", 12, 0, [](Engine& e) { e.equaliser_type = 4; }, kUp, {}},
  };
  for (const PageChange& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    c.setup(engine);
    native_panel panel;
    // Part 5 shows up as the 0x05 byte in every per-part address expected above.
    panel.part = 5;
    on_page(panel, c.page, c.item);
    panel.act(engine, c.key);
    // An empty `sent` means no message at all, not one message with no bytes.
    const std::vector<Bytes> expected = c.sent.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.sent};
    EXPECT_EQ(engine.messages(), expected);
  }
}

// At the top, a play-screen value edit still sends its message, here volume 127 again.
TEST(PanelEditing, PlayItemsSendTheirParameterChange) {
  Engine engine;
  native_panel panel;
  panel.part = 5;
  engine.parts[5][11] = 127;
  panel.play_item = 1;
  panel.act(engine, kUp);  // volume stays 127 and is sent again
  panel.play_item = 6;
  // With `variation_system` false, play item 6 writes to 02 01 5B, the same address the
  // variation-part test edits from its page.
  engine.variation_system = false;
  panel.act(engine, kDown);
  panel.act(engine, kUp);
  EXPECT_EQ(engine.messages(), (std::vector<Bytes>{{0x43, 0x10, 0x4C, 0x08, 0x05, 0x0B, 0x7F},
                                                   {0x43, 0x10, 0x4C, 0x02, 0x01, 0x5B, 0x7F},
                                                   {0x43, 0x10, 0x4C, 0x02, 0x01, 0x5B, 0x05}}));
}

// Receive channel 17 is sent out as a controller on the MIDI stream, not as a parameter change.
TEST(PanelEditing, ExpressionGoesInAsAControllerOnTheReceiveChannel) {
  Engine engine;
  native_panel panel;
  panel.part = 3;
  panel.play_item = 2;
  engine.parts[3][0x04] = 17;  // port 1, channel 2
  engine.parts[3][137] = 90;
  panel.act(engine, kUp);
  // Each of the three bytes is its own call. 0xB1 is a control change on the second channel, 0x0B
  // is controller 11, and 91 is the stored 90 stepped up once.
  std::vector<Engine::call> expected = {{"midi", {0xB1}, 1, false}, {"midi", {0x0B}, 1, false}, {"midi", {91}, 1, false}};
  EXPECT_EQ(engine.calls, expected);

  Engine off;
  // With the receive channel at 0x7F the part receives on no channel, so the step produces no call
  // at all.
  off.parts[3][0x04] = 0x7F;
  panel.act(off, kUp);
  EXPECT_TRUE(off.calls.empty());
}

TEST(PanelEffects, InsertionTwoByteParameterAndChorusWord) {
  Engine engine;
  native_panel panel;
  panel.fx_block = 1;
  on_page(panel, 11, 3);
  // 5F-00 (VAR_DT_DELAY) exchanges parameters 1-10 as two bytes.
  engine.insertion[1][0] = 0x5F;
  // Stepping up 299 gives 300, which goes out as two 7-bit bytes: 0x02 × 128 + 0x2C = 256 + 44 =
  // 300.
  engine.values[2][2] = 299;
  panel.act(engine, kUp);
  EXPECT_EQ(engine.messages(), (std::vector<Bytes>{{0x43, 0x10, 0x4C, 0x03, 0x01, 0x34, 0x02, 0x2C}}));

  Engine chorus;
  const uint8_t twelve[1] = {77};
  // Called straight on the engine double, this checks what it records for a panel write to effect
  // address 12: the chorus word with the byte, then an effect update.
  chorus.panel_effect_write(1, 12, twelve, 1);
  std::vector<Engine::call> expected = {{"set_chorus_word", {77}, 12, false}, {"fx_update", {}, 130, false}};
  EXPECT_EQ(chorus.calls, expected);
}

TEST(PanelEffects, VariationPartTailStepsThroughOff) {
  Engine engine;
  engine.variation_system = false;
  native_panel panel;
  // An untabled variation type: the type item, then the three tails;
  // the variation part is the second.
  on_page(panel, 10, 2);
  // The value wraps both ways. Up from 127 sends 0, and down from 0 sends 127.
  engine.effect[0x5B] = 127;
  panel.act(engine, kUp);
  engine.effect[0x5B] = 0;
  panel.act(engine, kDown);
  EXPECT_EQ(engine.messages(), (std::vector<Bytes>{{0x43, 0x10, 0x4C, 0x02, 0x01, 0x5B, 0x00},
                                                   {0x43, 0x10, 0x4C, 0x02, 0x01, 0x5B, 0x7F}}));
}

TEST(PanelKeys, SoundModuleChangesSendTheirResetsInOrder) {
  Engine engine;
  native_panel panel;
  // MODULE opens the sound-module screen, and each SELECT-right moves one choice along.
  panel.act(engine, native_panel::key_module);
  panel.act(engine, native_panel::key_select_right);  // TG300B
  // PLAY applies the choice as well as ENTER does here. The single reset message goes out and the
  // panel returns to the play screen, mode 0.
  panel.act(engine, native_panel::key_play);
  EXPECT_EQ(engine.messages(),
            (std::vector<Bytes>{{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}}));
  EXPECT_EQ(panel.mode, 0);

  Engine to_performance;
  native_panel other;
  other.act(to_performance, native_panel::key_module);
  other.act(to_performance, native_panel::key_select_right);
  other.act(to_performance, native_panel::key_select_right);
  other.act(to_performance, native_panel::key_enter);
  // The two messages must arrive in this order.
  EXPECT_EQ(to_performance.messages(), (std::vector<Bytes>{{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00},
                                                           {0x43, 0x10, 0x4C, 0x00, 0x00, 0x05, 0x20}}));
  EXPECT_TRUE(to_performance.performance);
  EXPECT_EQ(to_performance.bank_map, 0);
  ASSERT_FALSE(to_performance.calls.empty());
  EXPECT_EQ(to_performance.calls.back().name, "recall_performance");
  EXPECT_TRUE(to_performance.calls.back().panel_origin);  // the switch flag was set for the call
  // The switch flag that was set for the recall call is cleared again afterwards.
  EXPECT_FALSE(to_performance.performance_switch_on);
}

// On the play screen the part wraps over 0 to 65. On a page it wraps over 0 to 63, and from A/D
// parts 64 and 65 it steps as it would from 63: up gives 0, down gives 62.
TEST(PanelKeys, PartStepping) {
  struct Case {
    const char* what;
    int mode, page, part, key, expected;
  } cases[] = {
      {"play PART+ on 65 wraps", 0, 0, 65, native_panel::key_part_up, 0},
      {"play PART- on 0 wraps", 0, 0, 0, native_panel::key_part_down, 65},
      {"page PART+ on 63 wraps", 2, 1, 63, native_panel::key_part_up, 0},
      {"page PART+ from an A/D part", 2, 1, 64, native_panel::key_part_up, 0},
      {"page PART- from an A/D part", 2, 1, 65, native_panel::key_part_down, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    native_panel panel;
    panel.mode = uint8_t(c.mode);
    panel.page = uint8_t(c.page);
    panel.part = c.part;
    panel.act(engine, c.key);
    EXPECT_EQ(panel.part, c.expected);
  }
}

TEST(PanelKeys, TwoEnterPressesWithinTheWindowOpenTheDetail) {
  // The window is 17640 frames. A second ENTER 17639 frames after the first opens the detail view,
  // and one at 17640 does not.
  for (int gap : {17639, 17640}) {
    SCOPED_TRACE(gap);
    Engine engine;
    native_panel panel;
    panel.act(engine, native_panel::key_enter);
    panel.tick(engine, gap);
    panel.act(engine, native_panel::key_enter);
    EXPECT_EQ(panel.detail, gap < 17640 ? 1 : 0);
  }
}

TEST(PanelKeys, MuteThreeTimesMutesSolosAndUnmutes) {
  Engine engine;
  native_panel panel;
  panel.part = 7;
  // The first press mutes only part 7, bit 7 of the 64-bit part mask.
  panel.act(engine, native_panel::key_mute);
  EXPECT_EQ(engine.part_mute, uint64_t(1) << 7);
  panel.act(engine, native_panel::key_mute);
  EXPECT_EQ(panel.solo, 1);
  // The second press solos part 7: every other part bit is set, and both A/D input bits (value 3)
  // are muted.
  EXPECT_EQ(engine.part_mute, ~(uint64_t(1) << 7));
  EXPECT_EQ(engine.ad_mute, 3);
  panel.act(engine, native_panel::key_mute);
  // The third press clears the solo and every mute, parts and A/D alike.
  EXPECT_EQ(panel.solo, 0);
  EXPECT_EQ(engine.part_mute, 0u);
  EXPECT_EQ(engine.ad_mute, 0);

  // A/D part 64 soloed keeps input 1 and mutes input 2.
  panel.part = 64;
  panel.act(engine, native_panel::key_mute);
  panel.act(engine, native_panel::key_mute);
  EXPECT_EQ(engine.part_mute, ~uint64_t(0));
  // Soloing A/D part 64 mutes all 64 parts and sets only bit 1 of the A/D mask, value 2.
  EXPECT_EQ(engine.ad_mute, 2);

  // With setting 18 at 1 the A/D inputs stay muted in every call.
  native_panel held;
  held.settings[18] = 1;
  Engine other;
  for (int i = 0; i < 3; ++i) {
    held.act(other, native_panel::key_mute);
    EXPECT_EQ(other.ad_mute, 3);
  }
}

TEST(PanelKeys, SkipKeyCostsOneKey) {
  Engine engine;
  native_panel panel;
  panel.part = 5;
  // On page 5 a drum part shows a notice instead of editing, and the next key only clears that
  // notice.
  engine.parts[5][7] = 1;  // a drum part: the drum page shows its notice
  on_page(panel, 5, 0);
  panel.act(engine, kUp);
  EXPECT_EQ(panel.skip_key, 1);
  panel.act(engine, native_panel::key_exit);
  EXPECT_EQ(panel.skip_key, 0);
  EXPECT_EQ(panel.mode, 2);
  EXPECT_TRUE(engine.messages().empty());
}

TEST(PanelAdPresets, InputTwoSendsFourMessagesAndRoutingZeroTurnsEffectsOff) {
  Engine engine;
  native_panel panel;
  panel.ad_bank[1] = 0;
  panel.ad_preset[1] = 0;
  // Input index 1 sends four messages.
  panel.apply_ad_preset(engine, 1);
  EXPECT_EQ(engine.messages().size(), 4u);

  Engine first;
  // Input index 0 sends three more than input 1. With routing 0 the last three send 0x7F to 02 01
  // 5B, 03 02 0C and 03 03 0C.
  panel.apply_ad_preset(first, 0);  // an empty ROM: routing 0, pan 0
  const std::vector<Bytes> sent = first.messages();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[4], (Bytes{0x43, 0x10, 0x4C, 0x02, 0x01, 0x5B, 0x7F}));
  EXPECT_EQ(sent[5], (Bytes{0x43, 0x10, 0x4C, 0x03, 0x02, 0x0C, 0x7F}));
  EXPECT_EQ(sent[6], (Bytes{0x43, 0x10, 0x4C, 0x03, 0x03, 0x0C, 0x7F}));
}

TEST(PanelAdPresets, PresetNumbersCountThroughTheBanks) {
  // Input 2, bank 3, preset 4: g = 13 + 13 + 13 + 4 = 43, at 0x1DE25A + 80 x 43.
  mu2000_roms::Program program;
  // 80 × 43 = 3440 = 0xD70, so the record starts at 0x1DE25A + 0xD70 = 0x1DEFCA. Its first, fourth
  // and fifth bytes come back as the values sent to 0B, 13 and 12, and 0E gets 0x7F.
  program.bytes(0x1DEFCA, {0x55, 0x00, 0xFF, 0x21, 0x22});
  Engine engine(std::make_shared<const std::vector<uint8_t>>(program.take()));
  native_panel panel;
  panel.ad_bank[1] = 3;
  panel.ad_preset[1] = 4;
  panel.apply_ad_preset(engine, 1);
  EXPECT_EQ(engine.messages(), (std::vector<Bytes>{{0x43, 0x10, 0x4C, 0x10, 0x01, 0x0B, 0x55},
                                                   {0x43, 0x10, 0x4C, 0x10, 0x01, 0x0E, 0x7F},
                                                   {0x43, 0x10, 0x4C, 0x10, 0x01, 0x13, 0x21},
                                                   {0x43, 0x10, 0x4C, 0x10, 0x01, 0x12, 0x22}}));
}

TEST(PanelVoiceSteps, ProgramsKitsAndTg300bDrums) {
  mu2000_roms::Program program;
  program.kit(126, 5, 1, "SFX KIT");
  Engine engine(std::make_shared<const std::vector<uint8_t>>(program.take()));
  native_panel panel;
  panel.part = 5;

  // A program step up from 127 finds nothing and sends nothing.
  engine.voices_of[5][2] = 127;
  // The part is not a drum part yet, so this steps the program number held at `voices_of[5][2]`.
  panel.act(engine, kUp);
  EXPECT_TRUE(engine.messages().empty());

  // An XG kit step up from MSB 127 program 127 goes on at MSB 126 and takes
  // its first named kit.
  engine.parts[5][7] = 1;
  engine.voices_of[5][0] = 127;
  // The step writes the new MSB back into the engine's voice table as well as sending it.
  panel.act(engine, kUp);
  EXPECT_EQ(engine.messages(), (std::vector<Bytes>{{0x43, 0x10, 0x4C, 0x08, 0x05, 0x01, 126, 0, 5}}));
  EXPECT_EQ(engine.voices_of[5][0], 126);

  // A TG300B drum part steps through the GS kits: 25 to 32, 127 stays.
  Engine tg300b;
  tg300b.xg = false;
  tg300b.parts[5][7] = 1;
  tg300b.voices_of[5][2] = 25;
  // With `xg` false the drum part jumps from 25 to 32. From 127 nothing is sent, so only one
  // message is expected.
  panel.act(tg300b, kUp);
  tg300b.voices_of[5][2] = 127;
  panel.act(tg300b, kUp);
  EXPECT_EQ(tg300b.messages(), (std::vector<Bytes>{{0x43, 0x10, 0x4C, 0x08, 0x05, 0x01, 0, 0, 32}}));
}

TEST(PanelKeys, AHeldValueKeyRepeatsFasterTheLongerItIsHeld) {
  Engine engine;
  native_panel panel;
  // Setting 6 starts at 100 and is edited only by holding a key, so no key press goes through
  // `act` here.
  on_page(panel, 6, 6);  // a held-only setting, 1-127, starting at 100
  panel.held_key = kUp;
  // The first repeat fires on the first frame and schedules the next 7500 frames later.
  panel.tick(engine, 1);  // the first repeat is due at once
  EXPECT_EQ(panel.settings[6], 101);
  EXPECT_EQ(panel.repeat_due, 7500);
  panel.tick(engine, 7499);
  EXPECT_EQ(panel.settings[6], 102);
  // Total elapsed is now 42000. Repeats at 15000, 22500, 30000 and 37500 take the value from 102
  // to 106 within this one tick, and the next one stays due at 45000.
  panel.tick(engine, 42000 - 7500);  // 7500 apart up to 42000
  EXPECT_EQ(panel.settings[6], 106);
  EXPECT_EQ(panel.repeat_due, 45000);
  // Elapsed reaches 45000, so 107 fires, and from now on the gap is 3660: 45000 + 3660 = 48660.
  panel.tick(engine, 3000);  // from 42000 on they come 3660 apart
  EXPECT_EQ(panel.settings[6], 107);
  EXPECT_EQ(panel.repeat_due, 48660);
}

TEST(PanelRandomWalk, FieldsStayInRange) {
  Engine engine;
  native_panel panel;
  // A fixed seed makes the walk the same on every run, so a failure can be replayed.
  std::mt19937 random(61);
  for (int i = 0; i < 100000; ++i) {
    panel.act(engine, int(random() % 16));
    panel.tick(engine, int(random() % 3000));
    // Clearing the recorded calls each step keeps 100000 steps from growing the engine's call log.
    engine.calls.clear();
    ASSERT_LE(panel.mode, 9);
    ASSERT_LE(panel.play_view, 2);
    ASSERT_LE(panel.play_item, 7);
    ASSERT_LE(panel.play_cursor, 2);
    ASSERT_LE(panel.menu_item, 6);
    ASSERT_LE(panel.page, 13);
    ASSERT_TRUE(panel.part >= 0 && panel.part <= 65);
    ASSERT_TRUE(panel.drum_note >= 13 && panel.drum_note <= 91) << panel.drum_note;
    ASSERT_TRUE(panel.fx_block >= 0 && panel.fx_block <= 3);
    ASSERT_LE(panel.module_choice, 2);
    ASSERT_TRUE(panel.ad_bank[0] >= 0 && panel.ad_bank[0] <= 7);
    ASSERT_TRUE(panel.ad_bank[1] >= 0 && panel.ad_bank[1] <= 3);
    ASSERT_TRUE(panel.ad_preset[1] >= 0 && panel.ad_preset[1] <= 4);
    for (int s = 0; s < native_panel::kSettings; ++s) {
      ASSERT_GE(panel.settings[s], native_panel::SYSTEM_PARAMS[s].min);
      ASSERT_LE(panel.settings[s], native_panel::SYSTEM_PARAMS[s].max);
    }
    // Every 97th step renders a frame from the current state. There is no check on it, so it only
    // has to run on whatever state the walk reached.
    if (i % 97 == 0) {
      native_panel::lcd_frame frame;
      native_panel::compose(panel.capture(engine), engine.voices(), frame);
    }
  }
}

}  // namespace
