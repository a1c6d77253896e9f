// What channel messages do to the SC-55's sixteen parts and which voice
// commands they queue.
#include <gtest/gtest.h>

#include "player_fixture.h"

namespace {

using sc55::VoiceCommand;
using sc55_test::Rig;

TEST(Sc55Parts, PowerOnSettings) {
  const sc55::PartSettings s;
  // Part 0 listens on channel 9. Parts 1 to 9 take channels 0 to 8, and parts 10 to 15 keep their
  // own numbers, so no melodic part receives channel 9.
  const uint8_t channels[16] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
  for (int p = 0; p < 16; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(s.receive[p].channel, channels[p]);
    EXPECT_EQ(s.receive[p].switches, 0x7FFF);
    // Every part starts with 0x7FFF switches, one bit short of 0xFFFF; part 0's mode is 0xB0 and
    // the others' is 0x81.
    EXPECT_EQ(s.receive[p].mode, p == 0 ? 0xB0 : 0x81);
  }
  const sc55::ChannelControls::Channel& c = s.parts[3];
  // Reading the record as raw bytes pins both the defaults and the field layout, so any reordering
  // or resizing of ChannelControls::Channel breaks the comparison.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
  // Byte by byte as the record is laid out.
  const uint8_t expected[48] = {0,   100, 127, 64, 40, 0,  127, 127, 255, 255, 0,  0,  2,  0,  0,  0,
                                0,   0,   0,   64, 64, 64, 64,  64,  64,  64,  64, 0,  0,  64, 128, 0,
                                0,   127, 64,  64, 64, 64, 64,  64,  64,  64,  64, 64, 64, 64, 64,  64};
  for (int i = 0; i < 48; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

TEST(Sc55Parts, SystemDefaultsMapping) {
  const sc55::SystemDefaults d = sc55_roms::system_defaults();
  sc55::PartSettings expected;
  // The defaults in the ROM fixture differ from power-on only in part 5's pan and part 6's
  // program.
  expected.parts[5].pan = 30;
  expected.parts[6].program = 19;
  EXPECT_EQ(d.parts(false), expected);
  // Passing true sets every part's switches to 0xFFFF, adding the bit that power-on leaves clear.
  for (auto& r : expected.receive) r.switches = 0xFFFF;
  EXPECT_EQ(d.parts(true), expected);

  const sc55::PartControllerState c = d.controllers();
  for (int p = 0; p < 16; ++p) {
    SCOPED_TRACE(p);
    sc55::PartControllerRecord want = sc55::PartControllerRecord::neutral();
    // Each record is neutral except the MOD row's entry at index 4, set to 10;
    // ControllerContributions relies on this value.
    want.depths[sc55::PartControllerRecord::kMod][4] = 10;
    EXPECT_EQ(c.records[p], want);
  }

  Rig rig;
  // Every uninterpreted byte of the fixture holds its own index.
  const auto& u = rig.player->systemSettings.uninterpreted.bytes;
  EXPECT_EQ(u[0], 7);
  EXPECT_EQ(u[1], 41);
  EXPECT_EQ(u[3], 58);
  EXPECT_EQ(u[17], 72 + 24);
  EXPECT_EQ(u[144], (72 + 112 * 15 + 103) % 128);
  EXPECT_EQ(rig.player->systemSettings.policy.reserve[0], 6);
  EXPECT_EQ(rig.player->systemSettings.master.volume, 127);
  // Part 6's program 19 from the defaults is the tone the player selects at start-up.
  EXPECT_EQ(*rig.player->selectedTones[6], 19);
}

TEST(Sc55Parts, ProgramChangeQueuesOneRequest) {
  Rig rig;
  // Status 0xC0 is channel 0, which part 1 receives, so the request names part 1 and program 1.
  EXPECT_EQ(rig.receive(0xC0, 1), 3u);
  ASSERT_EQ(rig.commands(), (std::vector<VoiceCommand>{sc55::ProgramVoiceRequest{1, 0, 1}}));
  EXPECT_EQ(*rig.player->selectedTones[1], 1);
  // Repeating the same program queues nothing more, so the list still holds one request.
  rig.receive(0xC0, 1);
  EXPECT_EQ(rig.commands().size(), 1u);
}

TEST(Sc55Parts, BankFallback) {
  struct Case {
    uint8_t bank, program;
    std::optional<uint16_t> tone;
  };
  const Case cases[] = {
      {9, 5, 202},  // bank 9 empty: bank 8 plays 200 + 5 / 2
      {9, 6, 6},    // bank 8 empty too: bank 0
      {16, 3, 227},
      {64, 5, std::nullopt},
      {0, 127, std::nullopt},  // 8001h: no tone
      {127, 85, 305},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.bank) << " " << int(c.program));
    Rig rig;
    // CC0 sets the bank before the program change, and the bank byte is stored even when no tone
    // is found.
    rig.receive(0xB0, 0, c.bank);
    rig.receive(0xC0, c.program);
    EXPECT_EQ(rig.player->selectedTones[1], c.tone);
    EXPECT_EQ(rig.player->partSettings.parts[1].bank, c.bank);
    rig.clearCommands();
    // A note-on queues a request only if the program change found a tone.
    rig.receive(0x90, 60, 100);
    EXPECT_EQ(rig.commands().size(), c.tone ? 1u : 0u);
  }
}

TEST(Sc55Parts, VelocitySense) {
  struct Case {
    uint8_t depth, offset, velocity;
    std::optional<uint8_t> played;
  };
  // Depth 64 with offset 64 leaves the velocity unchanged, and depth 32 halves it. Results clamp
  // to 1..127: 120 with offset 80 reaches 127, and 20 with offset 10 reaches 1.
  const Case cases[] = {
      {64, 64, 100, 100}, {0, 64, 100, 1},    {0, 70, 5, 13},    {64, 80, 120, 127},
      {32, 64, 100, 50},  {64, 10, 20, 1},    {64, 60, 100, 92}, {127, 127, 127, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.depth) << "/" << int(c.offset) << " " << int(c.velocity));
    Rig rig;
    rig.player->partSettings.parts[1].velocityDepth = c.depth;
    rig.player->partSettings.parts[1].velocityOffset = c.offset;
    rig.receive(0x90, 60, c.velocity);
    const auto commands = rig.commands();
    ASSERT_EQ(commands.size(), c.played ? 1u : 0u);
    if (c.played) {
      EXPECT_EQ(std::get<sc55::NoteRequest>(commands[0]).velocity, *c.played);
    }
  }
  // The allocator's own selection agrees, and says why a note is refused.
  const sc55::PartNoteOnInputs in{0x81, 0, 0, 64, 64, 40, 80, 0};
  // An accepted note packs 5 in the low bits and the velocity from bit 32 up. Refusals return
  // small codes: 1 for velocity 0, 4 for key 90, 0 for part 16, and 2 for part 0 in mode 0xB0.
  EXPECT_EQ(sc55::SelectPartNoteOn(1, 60, 100, in), 5 | uint64_t(100) << 32);
  EXPECT_EQ(sc55::SelectPartNoteOn(1, 60, 0, in), 1u);
  EXPECT_EQ(sc55::SelectPartNoteOn(1, 90, 100, in), 4u);
  EXPECT_EQ(sc55::SelectPartNoteOn(16, 60, 100, in), 0u);
  EXPECT_EQ(sc55::SelectPartNoteOn(0, 60, 100, {0xB0, 0x01, 0x10, 64, 64, 0, 127, 0}), 2u);
}

TEST(Sc55Parts, ModeMessages) {
  struct Case {
    const char* name;
    uint8_t controller, value;
    std::vector<VoiceCommand> commands;
  };
  const Case cases[] = {
      {"reset all controllers with 1", 121, 1, {}},
      {"reset all controllers", 121, 0, {sc55::ControllerResetRequest{1}}},
      {"mono on with 17", 126, 17, {}},
      {"mono on", 126, 0, {sc55::PartModeRequest{1, false}}},
      {"poly on", 127, 0, {sc55::PartModeRequest{1, true}}},
      {"all sound off", 120, 0, {sc55::PartReleaseRequest{1, 1}}},
      {"omni on", 125, 0, {sc55::PartReleaseRequest{0, 1}}},
      {"hold", 64, 100, {sc55::PedalRequest{0, 1, 1}}},
      {"sostenuto off", 66, 10, {sc55::PedalRequest{1, 1, 0}}},
      {"portamento control", 84, 60, {sc55::PortamentoSourceRequest{1, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Expression is set to 50 first, so a Reset All Controllers shows itself by restoring 127.
    rig.receive(0xB0, 11, 50);
    // Channel Mode messages reach a part whatever its switches.
    rig.player->partSettings.receive[1].switches = c.controller >= 120 ? 0 : 0x7FFF;
    // Every message reports 3, whether it acts or is dropped.
    EXPECT_EQ(rig.receive(0xB0, c.controller, c.value), 3u);
    EXPECT_EQ(rig.commands(), c.commands);
    const bool reset = c.controller == 121 && c.value == 0;
    // Reset All Controllers and Mono On act only with value 0; 121 with 1 and 126 with 17 leave
    // expression and mode as they were.
    EXPECT_EQ(rig.player->partSettings.parts[1].expression, reset ? 127 : 50);
    const uint8_t mode = rig.player->partSettings.receive[1].mode;
    // Only Mono On with value 0 clears bit 7 of the mode byte; Poly On leaves it set.
    EXPECT_EQ(mode & 0x80, c.controller == 126 && c.value == 0 ? 0 : 0x80);
    EXPECT_EQ(rig.player->ignoredCommands, 0u);
  }
}

TEST(Sc55Parts, RegisteredAndNonRegisteredParameters) {
  Rig rig;
  auto& part = rig.player->partSettings.parts[1];
  auto& bend = rig.player->controllers.records[1].depths[sc55::PartControllerRecord::kBend];
  // RPN 0,0 is bend sensitivity: data 30 stores 24, and the bend depth becomes 64 + 24 = 88.
  rig.receive(0xB0, 101, 0);
  rig.receive(0xB0, 100, 0);
  rig.receive(0xB0, 6, 30);
  EXPECT_EQ(part.bendSensitivity, 24);
  EXPECT_EQ(bend[0], 88);

  rig.receive(0xB0, 100, 1);  // fine tune
  rig.receive(0xB0, 6, 80);
  rig.receive(0xB0, 38, 0);
  // The entry is MSB × 128 + LSB = 10240, and fine tune centres it on 8192: (10240 × 1000 -
  // 8192000) / 8192 = 250.
  EXPECT_EQ(part.fineTuneEntry, 80 * 128);
  EXPECT_EQ(part.fineTune, (80 * 128 * 1000 - 8192000) / 8192);
  rig.receive(0xB0, 100, 2);  // coarse tune
  rig.receive(0xB0, 6, 20);
  // Coarse data 20 lies 44 below 64 and ends at -24.
  EXPECT_EQ(part.coarseTune, -24);

  // NRPN needs its switch, off at power-on: the selection and the data go
  // nowhere.
  rig.receive(0xB0, 99, 1);
  rig.receive(0xB0, 98, 0x20);
  rig.receive(0xB0, 6, 100);
  EXPECT_EQ(part.cutoff, 64);
  // 255 in nrpnMsb marks that no NRPN has been selected.
  EXPECT_EQ(part.nrpnMsb, 255);
  rig.player->partSettings.receive[1].switches |= sc55::rx::kNrpn;
  rig.receive(0xB0, 99, 1);
  rig.receive(0xB0, 98, 0x20);
  rig.receive(0xB0, 6, 100);
  // NRPN 1, 0x20 reaches the cutoff: data 100 stores 80 and data 3 stores 14.
  EXPECT_EQ(part.cutoff, 80);
  rig.receive(0xB0, 6, 3);
  EXPECT_EQ(part.cutoff, 14);
  // With the MSB still 1, only the LSB changes; 0x08 reaches the vibrato rate, where 127 stores
  // 114.
  rig.receive(0xB0, 98, 0x08);
  rig.receive(0xB0, 6, 127);
  EXPECT_EQ(part.vibratoRate, 114);
  EXPECT_EQ(rig.player->ignoredCommands, 0u);
  // An unknown NRPN counts as ignored only when its data entry arrives.
  rig.receive(0xB0, 99, 0x20);  // no such NRPN
  rig.receive(0xB0, 6, 1);
  EXPECT_EQ(rig.player->ignoredCommands, 1u);
}

TEST(Sc55Parts, DrumEditsByNrpn) {
  Rig rig;
  auto& player = *rig.player;
  // Status 0xB9 is channel 9, which part 0 receives.
  player.partSettings.receive[0].switches |= sc55::rx::kNrpn;
  // Part 0 is on map 1 (mode B0h: bit 6 clear); key 38 plays note 38 in set 0.
  rig.receive(0xB9, 99, 0x18);
  rig.receive(0xB9, 98, 38);
  rig.receive(0xB9, 6, 70);
  // NRPN MSB 0x18 edits the play note of key 38 relative to 64, so 38 + 6 = 44 is written into
  // both the raw map and the key map.
  EXPECT_EQ(player.rhythmSetup.maps[0][sc55::drum::kPlayNote + 38], 38 + 70 - 64);
  EXPECT_EQ(player.rhythmSetup.keyMaps[0].playNotes[38], 38 + 70 - 64);
  rig.receive(0xB9, 99, 0x1A);
  rig.receive(0xB9, 6, 33);
  // MSB 0x1A reuses the LSB 38 selected above and stores the level as it comes.
  EXPECT_EQ(player.rhythmSetup.maps[0][sc55::drum::kLevel + 38], 33);
}

TEST(Sc55Parts, RhythmProgramWithoutDrumSet) {
  Rig rig;
  auto& player = *rig.player;
  // Program 70 finds no drum set, so the part records the program and notes on channel 9 queue
  // nothing.
  rig.receive(0xC9, 70);
  EXPECT_TRUE(player.rhythmSetup.drumSetMissing[0]);
  EXPECT_EQ(player.rhythmSetup.chosenProgram[0], 70);
  rig.receive(0x99, 38, 100);
  EXPECT_TRUE(rig.commands().empty());

  // Program 26 has no entry: 26 AND 38h = 24 plays set 3.
  rig.receive(0xC9, 26);
  EXPECT_FALSE(player.rhythmSetup.drumSetMissing[0]);
  EXPECT_EQ(player.rhythmSetup.chosenProgram[0], 24);
  EXPECT_EQ(player.rhythmSetup.loadedProgram[0], 26);
  EXPECT_EQ(player.rhythmSetup.keyMaps[0].tones[38], 100 + (38 + 3) % 120);
  rig.receive(0x99, 38, 100);
  EXPECT_EQ(rig.commands(), (std::vector<VoiceCommand>{sc55::NoteRequest{0, 0, 38, 100, 0, false}}));
  // A note-off queues a NoteRequest whose first field is 1 and whose velocity is 0.
  rig.receive(0x89, 38, 0);
  EXPECT_EQ(rig.commands().back(), VoiceCommand(sc55::NoteRequest{1, 0, 38, 0, 0, false}));
}

TEST(Sc55Parts, ControllerContributions) {
  Rig rig;
  auto& r = rig.player->controllers.records[1];
  // Pitch bend: depth 66 (+2 semitones). e = 0 acts as 1.
  rig.receive(0xE0, 0, 0);
  // LSB 1 with MSB 0 gives the same row as LSB 0.
  const auto atZero = r.contributions[sc55::PartControllerRecord::kBendRow];
  rig.receive(0xE0, 1, 0);
  EXPECT_EQ(r.contributions[sc55::PartControllerRecord::kBendRow], atZero);
  // f = 32764; (32764 x 2) >> 8 = 255; 255 x 65046 >> 16 = 253, downwards.
  EXPECT_EQ(atZero[0], -253);
  // MSB 0x40 is the centre and removes the bend.
  rig.receive(0xE0, 0, 0x40);
  EXPECT_EQ(r.contributions[sc55::PartControllerRecord::kBendRow][0], 0);

  // Modulation through MOD's LFO1 pitch depth 10: (10 x 100) >> 2.
  rig.receive(0xB0, 1, 100);
  EXPECT_EQ(r.contributions[sc55::PartControllerRecord::kModRow][4], 250);
  EXPECT_EQ(r.contributions[sc55::PartControllerRecord::kModRow][0], 0);
  // The depth is centred on 64: (70 - 64) × 100 = 600. Index 1 with depth 40 gives (40 - 64) × 101
  // halved, which is -1212.
  EXPECT_EQ(sc55::ControllerContribution(0, 70, 100), 600);
  EXPECT_EQ(sc55::ControllerContribution(1, 40, 101), -(24 * 101 >> 1));

  // An unassigned controller counts as ignored; CC1's number is recognised.
  EXPECT_EQ(rig.player->ignoredCommands, 0u);
  // Controller 16 is assigned and is not counted; controller 30 is unassigned and counts once.
  rig.receive(0xB0, 16, 5);
  EXPECT_EQ(rig.player->ignoredCommands, 0u);
  rig.receive(0xB0, 30, 5);
  EXPECT_EQ(rig.player->ignoredCommands, 1u);
}

}  // namespace
