// The part panel: what the tracker follows of the MIDI stream, how the LA
// part names a channel, and the panel text and meters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "synth/cm64/part_panel.h"

namespace {

using part_panel::Part;
using part_panel::Tracker;
using Message = std::vector<uint8_t>;

// Hands the whole vector to the tracker as one buffer with its length, so each call delivers
// exactly one MIDI message.
void send(Tracker& t, const Message& m) { t.midi(m.data(), uint32_t(m.size())); }

TEST(PartTracker, NotesAndControllers) {
  Tracker t;
  // Status 93h and 83h are note on and note off on channel index 3. held counts the sounding notes
  // and velocity keeps the last note-on's, so after two ons and one off, held is 1 and velocity is
  // 110.
  send(t, {0x93, 60, 100});
  send(t, {0x93, 62, 110});
  send(t, {0x83, 60, 0});
  EXPECT_EQ(t.parts[3].held, 1);
  EXPECT_EQ(t.parts[3].velocity, 110);
  send(t, {0x93, 62, 0});  // velocity 0 releases
  send(t, {0x83, 62, 0});  // never below 0
  EXPECT_EQ(t.parts[3].held, 0);
  EXPECT_EQ(t.parts[3].velocity, 110);
  // 256 note-ons on channel index 0 leave held at 255, so the count stops at its top instead of
  // wrapping to 0.
  for (int i = 0; i < 256; ++i) send(t, {0x90, 60, 1});
  EXPECT_EQ(t.parts[0].held, 255);

  struct Case {
    Message message;
    // A pointer to a Part member lets one loop check a different field for each case.
    uint8_t Part::*field;
    uint8_t value;
  };
  // The cases run in order on the same part at channel index 5, so each sees what earlier ones
  // left. The two-byte volume message sets volume to 0, the pitch bend case then finds that 0, and
  // controller 121 brings expression back from 30 to 127.
  const Case cases[] = {
      {{0xB5, 7, 90}, &Part::volume, 90},     {{0xB5, 10, 0}, &Part::pan, 0},
      {{0xB5, 11, 30}, &Part::expression, 30}, {{0xB5, 91, 5}, &Part::reverb, 5},
      {{0xB5, 93, 77}, &Part::chorus, 77},    {{0xC5, 42}, &Part::program, 42},
      {{0xB5, 7}, &Part::volume, 0},          // a missing data byte counts as 0
      {{0xE5, 0, 0x40}, &Part::volume, 0},    // pitch bend changes nothing
      {{0xB5, 121, 0}, &Part::expression, 127},
  };
  for (const Case& c : cases) {
    send(t, c.message);
    // The failure note prints the second byte, which is the controller or program number.
    EXPECT_EQ(t.parts[5].*c.field, c.value) << int(c.message[1]);
  }
  // Reset all controllers leaves volume and pan.
  EXPECT_EQ(t.parts[5].pan, 0);
  send(t, {0x95, 60, 64});
  // Controller 123 here, and controller 120 below, each clear the held count.
  send(t, {0xB5, 123, 0});
  EXPECT_EQ(t.parts[5].held, 0);
  send(t, {0x95, 60, 64});
  send(t, {0xB5, 120, 0});
  EXPECT_EQ(t.parts[5].held, 0);
}

TEST(PartTracker, ResetMessagesReturnEveryPartToItsDefaults) {
  struct Case {
    Message message;
    bool resets;
  };
  // Each case starts a fresh tracker whose channel index 9 volume is first set to 1, so reading
  // 100 afterwards shows that a reset ran. The expectations give minimum lengths: eight bytes for
  // the GS form without its checksum or F7, and five for GM. The XG form resets only with last
  // byte 7Eh, and the message with model byte 16h does not reset.
  const Case cases[] = {
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true},  // GS reset
      {{0xF0, 0x41, 0x7F, 0x42, 0x12, 0x40, 0x00, 0x7F}, true},                    // any device
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00}, false},                         // too short
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01}, true},                                      // GM system on
      {{0xF0, 0x7E, 0x7F, 0x09}, false},
      {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E}, true},                          // XG system on
      {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F}, false},
      {{0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x01, 0xF7}, false},       // an MT-32 reset
  };
  for (const Case& c : cases) {
    Tracker t;
    send(t, {0xB9, 7, 1});
    send(t, c.message);
    // The message size identifies the failing case.
    EXPECT_EQ(t.parts[9].volume == 100, c.resets) << c.message.size();
  }
}

TEST(PartNames, TheLaPartOnAChannelNamesIt) {
  // Bytes 13 to 20 carry the channels of LA parts 1 to 8 and byte 21 the rhythm channel, which
  // leaves channel indices 0 and 10 to 15 unassigned.
  std::vector<uint8_t> system(23, 0);
  for (int k = 0; k < 8; ++k) system[size_t(13 + k)] = uint8_t(1 + k);  // parts 1-8 on channels 2-9
  system[21] = 9;                                                       // rhythm on 10
  // The expected names show that ten bytes are read, that 01h and 7Fh appear as spaces, and that
  // the trailing X and Y are not used.
  std::vector<uint8_t> timbre = {'A', 'c', 'o', 'u', 0x01, 'P', 'i', 'a', 'n', 0x7F, 'X', 'Y'};
  // Every LA part gets the same timbre and patch, so every mapped channel expects the same name
  // and program.
  std::vector<uint8_t> patch = {3, 0x45};
  part_panel::LaView view;
  view.system = system;
  for (int k = 0; k < 8; ++k) {
    view.timbreTemp[size_t(k)] = timbre;
    view.patchTemp[size_t(k)] = patch;
  }
  struct Case {
    int channel;
    bool cm64;
    std::string name;
    uint8_t program;
  };
  const Case cases[] = {
      {1, false, "Acou Pian ", 69},  // group 3 & 1 -> 64, number 45h & 3Fh -> 5
      {8, true, "Acou Pian ", 69},   {9, true, "Rhythm", 7},
      {0, true, "PCM", 7},           {0, false, "", 7},
      {15, true, "PCM", 7},
  };
  // An LA channel gets the timbre name and patch program whether or not cm64 is set. With cm64,
  // the rhythm channel is named Rhythm and an unmapped channel PCM; without it, an unmapped
  // channel gets an empty name. Neither case changes the program 7 set before the call.
  for (const Case& c : cases) {
    Part part;
    part.program = 7;
    part_panel::fillFromLa(c.channel, part, view, c.cm64);
    EXPECT_EQ(std::string(part.name), c.name) << c.channel;
    EXPECT_EQ(part.program, c.program) << c.channel;
  }
}

TEST(PartPanel, SnapshotsNameEveryPartAndEndTheirNames) {
  Tracker t;
  // A program change on channel index 4 sets program 3, which the snapshot carries over.
  send(t, {0xC4, 3});
  part_panel::Snapshot s;
  // The callback runs for each channel and may fill the copied part. Here it writes 13 bytes with
  // no terminator, and the snapshot still ends the name after 12 characters.
  t.snapshot(s, [](int channel, Part& part) {
    if (channel == 4) std::memcpy(part.name, "abcdefghijklm", 13);  // no terminator of its own
  });
  EXPECT_EQ(std::string(s.parts[4].name), "abcdefghijkl");
  EXPECT_EQ(s.parts[4].program, 3);
  // A part the callback leaves alone has an empty name.
  EXPECT_EQ(std::string(s.parts[0].name), "");
}

std::string text(const synth_lcd::Frame& frame) {
  // Reads the full fixed-length text, so a comparison also checks the trailing characters.
  return std::string(reinterpret_cast<const char*>(frame.text), synth_lcd::kTextLength);
}

TEST(PartPanel, FieldsAndMeters) {
  part_panel::Snapshot s;
  Part& p = s.parts[2];
  p.program = 127;
  std::memcpy(p.name, "Slap Bass 1x", 13);
  p.pan = 0;
  p.reverb = 127;
  p.chorus = 5;
  s.parts[3].pan = 127;
  s.parts[0].velocity = 127;
  s.parts[0].held = 1;
  s.parts[1].velocity = 64;
  s.parts[1].held = 2;
  s.parts[1].volume = 127;
  s.parts[1].expression = 127;
  synth_lcd::Frame frame{};
  part_panel::Meters meters;
  // Formatting part index 2 opens the line with part number 3, then the program shown plus one
  // (128), then the 12-character name. Pan 0 shows as -64, and for part index 3 pan 127 shows as
  // 63 at offset 22, so pan is shown less 64.
  part_panel::format(s, 2, frame, 5000, meters);
  EXPECT_EQ(text(frame), "  3128 Slap Bass 1x100-64127  5  0  3");
  EXPECT_EQ(frame.background, 0xFF6F0Fu);
  EXPECT_EQ(frame.unlit_dot, 0xC85000u);
  // The meters come from all parts, whichever part is being formatted.
  part_panel::format(s, 3, frame, 5000, meters);
  EXPECT_EQ(text(frame).substr(22, 3), " 63");
  EXPECT_EQ(frame.levels[0], 13);  // 127 x 16 x 100 x 127 / 127^3
  EXPECT_EQ(frame.levels[1], 9);   // 64 x 16 / 127, rounded up
  EXPECT_EQ(frame.levels[2], 0);

  // Released: 400 ms later the meter is 10 steps down, then it reaches 0.
  s.parts[0].held = 0;
  // After release the meter falls one step per 40 ms from its level at 5000 ms. 400 ms takes it
  // from 13 to 3, 40 ms more takes it to 2, and by 6000 ms it has reached 0 and goes no lower.
  part_panel::format(s, 0, frame, 5400, meters);
  EXPECT_EQ(frame.levels[0], 3);
  part_panel::format(s, 0, frame, 5440, meters);
  EXPECT_EQ(frame.levels[0], 2);
  part_panel::format(s, 0, frame, 6000, meters);
  EXPECT_EQ(frame.levels[0], 0);
  // A clock that goes back lowers nothing.
  s.parts[0].held = 1;
  part_panel::format(s, 0, frame, 7000, meters);
  s.parts[0].held = 0;
  // At 7000 ms the held note puts the meter back to 13. The later call stamped 100 ms lies before
  // that, so no time counts as passed and the level stays.
  part_panel::format(s, 0, frame, 100, meters);
  EXPECT_EQ(frame.levels[0], 13);
}

}  // namespace
