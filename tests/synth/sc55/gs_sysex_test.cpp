// GS system exclusive on the SC-55: what each message changes, and every
// counter it moves.
#include <gtest/gtest.h>

#include <functional>

#include "player_fixture.h"

namespace {

using sc55_test::dt1;
using sc55_test::Rig;

// The player's five statistics as one value; the defaulted comparison lets a case state them all
// in one expectation, and an empty {} means none moved.
struct Counters {
  uint64_t malformed = 0;
  uint64_t ignored = 0;
  uint64_t texts = 0;
  uint64_t pictures = 0;
  uint64_t resets = 0;
  bool operator==(const Counters&) const = default;
};

// Fields in the order of Counters: malformed SysEx, ignored commands, display texts, display
// pictures, completed resets.
Counters counters(const sc55_test::Player& p) {
  return {p.malformedSysEx, p.ignoredCommands, p.displayTexts, p.displayPictures, p.resetsCompleted};
}

// Turns a brace list into a vector, since a Case holds its message as std::vector.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

// A DT1 for model 42h at address 41 01 00 whose data bytes cycle 1 to 99. The sum starts at 41h +
// 01h because the last address byte is 0, and the outer % 128 turns a sum already divisible by 128
// into a checksum of 0, not 128. The case names count the bytes between F0 and F7: seven header
// bytes, 134 data bytes and the checksum make 142.
std::vector<uint8_t> longDrumWrite(size_t dataBytes) {
  // 41 01 00: play notes of map 1 from key 0.
  std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x41, 0x01, 0x00};
  uint32_t sum = 0x41 + 0x01;
  for (size_t i = 0; i < dataBytes; ++i) {
    m.push_back(uint8_t((i + 1) % 100));
    sum += uint8_t((i + 1) % 100);
  }
  m.push_back(uint8_t((128 - sum % 128) % 128));
  m.push_back(0xF7);
  return m;
}

// A DT1 for model 45h at 10 01 00 carrying dots of value i & 1Fh; the sum starts at 11h, the 10h
// and 01h of the address.
std::vector<uint8_t> picture(size_t dots) {
  std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x45, 0x12, 0x10, 0x01, 0x00};
  uint32_t sum = 0x11;
  for (size_t i = 0; i < dots; ++i) {
    m.push_back(uint8_t(i & 0x1F));
    sum += uint8_t(i & 0x1F);
  }
  m.push_back(uint8_t((128 - sum % 128) % 128));
  m.push_back(0xF7);
  return m;
}

// Each case is a message, the counters it must leave and a check of what it changed.
TEST(Sc55GsSysEx, EdgeCases) {
  using Check = std::function<void(Rig&)>;
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    Counters after;
    Check check;
  };
  // Check for cases whose whole effect shows in the counters.
  const auto nothing = [](Rig&) {};
  // The reset's checksum: 40h + 00h + 7Fh + 41h = 100h, a multiple of 80h; 40h in its place leaves
  // 7Fh and counts as malformed. Device numbers 11h and 7Fh reach no reset and no counter, and GM
  // System Off moves nothing either.
  const Case cases[] = {
      {"GS reset", bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}), {0, 0, 0, 0, 1},
       [](Rig& r) { EXPECT_EQ(r.player->partSettings.receive[1].switches, 0xFFFF); }},
      {"GS reset with a bad checksum", bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40, 0xF7}),
       {1, 0, 0, 0, 0}, nothing},
      {"GS reset, three-byte manufacturer",
       bytes({0xF0, 0x00, 0x00, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}), {0, 0, 0, 0, 1}, nothing},
      {"device 11h", dt1(0x42, {0x40, 0x00, 0x7F, 0x00}, 0x11), {}, nothing},
      {"device 7Fh", dt1(0x42, {0x40, 0x00, 0x7F, 0x00}, 0x7F), {}, nothing},
      {"GM System On", bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), {0, 0, 0, 0, 1}, nothing},
      {"GM System Off", bytes({0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}), {}, nothing},
      {"use for rhythm part: map 2", dt1(0x42, {0x40, 0x11, 0x15, 0x02}), {},
       [](Rig& r) {
         // Map 2 changes the part's mode and gives it the program the rhythm setup loaded for map
         // index 1, which must be marked present.
         EXPECT_EQ(r.player->partSettings.receive[1].mode, 0xD1);
         EXPECT_EQ(r.player->partSettings.parts[1].program, r.player->rhythmSetup.loadedProgram[1]);
         EXPECT_FALSE(r.player->rhythmSetup.drumSetMissing[1]);
       }},
      {"pitch offset fine, one byte", dt1(0x42, {0x40, 0x11, 0x17, 0x0F}), {1, 0, 0, 0, 0},
       [](Rig& r) { EXPECT_EQ(r.player->partSettings.parts[1].pitchOffsetFine, 128); }},
      {"pitch offset fine", dt1(0x42, {0x40, 0x11, 0x17, 0x0F, 0x0A}), {},
       [](Rig& r) { EXPECT_EQ(r.player->partSettings.parts[1].pitchOffsetFine, 248); }},
      {"voice reserve summing to 25",
       dt1(0x42, {0x40, 0x01, 0x10, 9, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}), {1, 0, 0, 0, 0},
       [](Rig& r) { EXPECT_EQ(r.player->systemSettings.policy.reserve[0], 6); }},
      {"voice reserve", dt1(0x42, {0x40, 0x01, 0x10, 8, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}), {},
       [](Rig& r) { EXPECT_EQ(r.player->systemSettings.policy.reserve[0], 8); }},
      {"reverb macro 5", dt1(0x42, {0x40, 0x01, 0x30, 0x05}), {},
       [](Rig& r) {
         // Macro 5 sets all six reverb parameters and sends the same six to the effects control as
         // its latest request.
         const std::vector<uint8_t> macro5 = {5, 5, 25, 35, 45, 55};
         EXPECT_EQ(std::vector<uint8_t>(r.player->systemSettings.effects.reverb.begin(),
                                        r.player->systemSettings.effects.reverb.end()),
                   macro5);
         EXPECT_EQ(r.player->effectsControl.reverb.requests.back(), macro5);
       }},
      {"display text", dt1(0x45, {0x10, 0x00, 0x00, 'H', 'e', 0x01, 'l', 'o'}), {0, 0, 1, 0, 0},
       [](Rig& r) {
         // Five text bytes give a length of 5 with the 01h byte shown as a space; one display
         // event carries the same length and text.
         EXPECT_EQ(r.player->displayData.length, 5);
         EXPECT_EQ(r.player->displayData.text[2], ' ');
         EXPECT_EQ(r.player->displayEvents.count, 1u);
         EXPECT_EQ(r.player->displayEvents.latestText.aux, 5);
         EXPECT_EQ(r.player->displayEvents.latestText.payload[4], 'o');
       }},
      {"dot picture of 63 bytes", picture(63), {1, 0, 0, 0, 0},
       [](Rig& r) { EXPECT_EQ(r.player->displayEvents.count, 0u); }},
      {"dot picture", picture(64), {0, 0, 0, 1, 0},
       [](Rig& r) {
         // Sixty-four dots make one picture event, and dot 63 holds 63 & 1Fh, which is 31.
         EXPECT_EQ(r.player->displayEvents.latestPicture.kind, sc55::DisplayEvent::kPicture);
         EXPECT_EQ(r.player->displayData.dots[63], 63 & 0x1F);
       }},
      {"142 bytes are examined", longDrumWrite(134), {},
       [](Rig& r) { EXPECT_EQ(r.player->rhythmSetup.maps[0][sc55::drum::kPlayNote + 50], 51); }},
      {"143 bytes are too long", longDrumWrite(135), {1, 0, 0, 0, 0},
       [](Rig& r) { EXPECT_EQ(r.player->rhythmSetup.maps[0][sc55::drum::kPlayNote + 50], 50); }},
      {"Rx NOTE ON off for key 60", dt1(0x42, {0x41, 0x08, 60, 0x00}), {},
       [](Rig& r) {
         // Commands from the write are cleared first, so only the two channel 10 notes count: key
         // 60 is dropped and key 61 makes the single NoteRequest.
         r.clearCommands();
         r.receive(0x99, 60, 100);
         r.receive(0x99, 61, 100);
         ASSERT_EQ(r.commands().size(), 1u);
         EXPECT_EQ(std::get<sc55::NoteRequest>(r.commands()[0]).key, 61);
       }},
      {"RQ1", bytes({0xF0, 0x41, 0x10, 0x42, 0x11, 0x40, 0x00, 0x04, 0x00, 0x00, 0x01, 0x3B, 0xF7}), {},
       [](Rig& r) { EXPECT_EQ(r.player->replies.count, 0u); }},
      {"unsupported part address", dt1(0x42, {0x40, 0x11, 0x50, 0x01}), {0, 1, 0, 0, 0}, nothing},
      {"unknown model 16h", dt1(0x16, {0x40, 0x00, 0x04, 0x10}), {}, nothing},
      {"display DT1 elsewhere", dt1(0x45, {0x10, 0x02, 0x00, 0x41}), {1, 0, 0, 0, 0}, nothing},
      {"controller depth", dt1(0x42, {0x40, 0x21, 0x0A, 0x20, 0x7F}), {},
       [](Rig& r) {
         // The second data byte runs on to the next address, the part's first bend depth, where
         // 7Fh is held at 58h.
         const auto& depths = r.player->controllers.records[1].depths;
         EXPECT_EQ(depths[sc55::PartControllerRecord::kMod][10], 0x20);
         EXPECT_EQ(depths[sc55::PartControllerRecord::kBend][0], 0x58);  // clamped to +24
       }},
      {"receive channel", dt1(0x42, {0x40, 0x11, 0x02, 0x05}), {},
       [](Rig& r) {
         // Moving the receive channel sends a controller reset and then a release for the part, in
         // that order.
         EXPECT_EQ(r.player->partSettings.receive[1].channel, 5);
         EXPECT_EQ(r.commands(), (std::vector<sc55::VoiceCommand>{sc55::ControllerResetRequest{1},
                                                                  sc55::PartReleaseRequest{0, 1}}));
       }},
      {"receive switches and poly", dt1(0x42, {0x40, 0x11, 0x12, 0x00, 0x00}), {},
       [](Rig& r) {
         // Two zero bytes at 40 11 12 leave the switches at 7FFFh less the soft bit, set mode 01h
         // and reach the engine as one PartModeRequest.
         EXPECT_EQ(r.player->partSettings.receive[1].switches, 0x7FFF & ~sc55::rx::kSoft);
         EXPECT_EQ(r.player->partSettings.receive[1].mode, 0x01);
         EXPECT_EQ(r.commands(), (std::vector<sc55::VoiceCommand>{sc55::PartModeRequest{1, false}}));
       }},
      {"scale tuning, eleven bytes", dt1(0x42, {0x40, 0x11, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
       {1, 0, 0, 0, 0}, [](Rig& r) { EXPECT_EQ(r.player->partSettings.parts[1].scaleTuning[0], 64); }},
      {"tone modify run into scale tuning", dt1(0x42, {0x40, 0x11, 0x36, 0x7F, 0x00, 0x50}), {1, 0, 0, 0, 0},
       [](Rig& r) {
         // The write running past the tone modify bytes into scale tuning counts as malformed;
         // release and vibrato delay must then read 114 and 14.
         EXPECT_EQ(r.player->partSettings.parts[1].release, 114);
         EXPECT_EQ(r.player->partSettings.parts[1].vibratoDelay, 14);
       }},
      {"controller block with two address bytes", dt1(0x42, {0x40, 0x21, 0x05}), {1, 0, 0, 0, 0}, nothing},
      {"master key shift", dt1(0x42, {0x40, 0x00, 0x05, 0x10}), {},
       [](Rig& r) { EXPECT_EQ(r.player->systemSettings.master.keyShift, 0x28); }},
  };
  // A fresh Rig per case keeps earlier messages from leaking in. Every byte must be taken, eight
  // frames let the player handle the queue, and then the counters must match, no reset may stay
  // pending and the player must not have halted before the case's own check runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_EQ(rig.push(c.message), c.message.size());
    rig.render(8);
    EXPECT_EQ(counters(*rig.player), c.after);
    EXPECT_FALSE(rig.player->resetPending);
    EXPECT_FALSE(rig.player->isHalted());
    c.check(rig);
  }
}

// Channel 2's volume sets part 2's level to 20 so the reset can be seen restoring 100. While
// notePreparation is set the reset stays in the MIDI queue, not even pending; once cleared, the
// next render completes it and posts a clear-all display event.
TEST(Sc55GsSysEx, ResetWaitsForTheVoiceEngine) {
  Rig rig;
  rig.receive(0xB1, 7, 20);
  // A note start in progress keeps the engine busy.
  rig.player->voiceEngine.runtime.notePreparation = true;
  rig.push(dt1(0x42, {0x40, 0x00, 0x7F, 0x00}));
  rig.render(8);
  EXPECT_FALSE(rig.player->resetPending);
  EXPECT_EQ(rig.player->resetsCompleted, 0u);
  EXPECT_EQ(rig.player->midiQueue.count, 1u);
  rig.player->voiceEngine.runtime.notePreparation = false;
  rig.render(8);
  EXPECT_EQ(rig.player->resetsCompleted, 1u);
  EXPECT_EQ(rig.player->partSettings.parts[2].level, 100);
  EXPECT_EQ(rig.player->displayEvents.latestPicture.kind, sc55::DisplayEvent::kClearAll);
}

// With notePreparation set, 128 queued commands fill the ring, so the tone-number write stays in
// the MIDI queue and the program keeps 0. Emptying the ring lets the next render apply it with one
// ProgramVoiceRequest.
TEST(Sc55GsSysEx, PartWritesWaitForRoomInTheCommandRing) {
  Rig rig;
  // A busy engine leaves the ring full.
  rig.player->voiceEngine.runtime.notePreparation = true;
  for (int i = 0; i < 128; ++i) rig.player->voiceEngine.appendCommand(sc55::ControllerResetRequest{0});
  rig.push(dt1(0x42, {0x40, 0x11, 0x00, 0x00, 0x05}));  // tone number: a new program
  rig.render(4);
  EXPECT_EQ(rig.player->partSettings.parts[1].program, 0);
  EXPECT_EQ(rig.player->midiQueue.count, 1u);
  rig.clearCommands();
  rig.render(4);
  EXPECT_EQ(rig.player->partSettings.parts[1].program, 5);
  EXPECT_EQ(rig.commands(), (std::vector<sc55::VoiceCommand>{sc55::ProgramVoiceRequest{1, 0, 5}}));
}

// Addresses under 48h take each layout byte as two nibbles, high first, so 0F 0F is FFh and 05 00
// is 50h. Out-of-range FFh values are clamped instead of counted malformed, velocity depth to 127
// and mode to 82h, and a channel 1 note then makes one command without halting.
TEST(Sc55GsSysEx, BulkWritesClampToWhatSingleWritesAccept) {
  Rig rig;
  // Velocity sense depth of part 1 (layout byte 72 + 112 + 10 = 194: 48 03 04)
  // as FFh, and its mode as a rhythm part on both maps at once (FFh).
  rig.push(dt1(0x42, {0x48, 0x03, 0x04, 0x0F, 0x0F}));
  rig.push(dt1(0x42, {0x48, 0x02, 0x7A, 0x0F, 0x0F}));  // byte 189: part 1's mode
  rig.render(4);
  EXPECT_EQ(rig.player->partSettings.parts[1].velocityDepth, 127);
  EXPECT_EQ(rig.player->partSettings.receive[1].mode, 0x82);
  EXPECT_EQ(rig.player->malformedSysEx, 0u);
  rig.receive(0x90, 60, 100);
  EXPECT_EQ(rig.commands().size(), 1u);
  rig.render(4);
  EXPECT_FALSE(rig.player->isHalted());

  // The master volume and a program by bulk; the program queues its tone.
  Rig second;
  second.push(dt1(0x42, {0x48, 0x00, 0x04, 0x05, 0x00}));  // byte 2: volume 50h
  second.push(dt1(0x42, {0x48, 0x02, 0x70, 0x00, 0x00, 0x00, 0x07}));  // bytes 184, 185: part 1 bank 0 program 7
  second.render(4);
  EXPECT_EQ(second.player->systemSettings.master.volume, 0x50);
  EXPECT_EQ(second.player->partSettings.parts[1].program, 7);
  // The program written by bulk also selects tone 7 for the part and queues a single
  // ProgramVoiceRequest.
  EXPECT_EQ(*second.player->selectedTones[1], 7);
  EXPECT_EQ(second.commands(), (std::vector<sc55::VoiceCommand>{sc55::ProgramVoiceRequest{1, 0, 7}}));
}

}  // namespace
