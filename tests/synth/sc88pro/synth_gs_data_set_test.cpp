// GS system exclusive: the message check, module addressing, the GS map's
// parameters with their ranges, and the user memory.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/synth/sc88pro/synth_support.h"

namespace {

using sc88pro_test::SynthTest;

// raw passes bytes unchanged to systemExclusive on a chosen port; changeLevels sets part 1's level
// to 20 on port A and a level of 30 on port B.
class GsDataSet : public SynthTest {
 protected:
  void raw(std::vector<uint8_t> m, int port = 0) { synth->systemExclusive(m.data(), unsigned(m.size()), port); }
  void changeLevels() {
    send({0xB0, 7, 20});
    synth->controlChange(0, 7, 30, 1);
  }
};

TEST_F(GsDataSet, AGsResetResetsBothModulesAndABadChecksumResetsNothing) {
  changeLevels();
  messages();
  // Identical to the reset below except for its checksum: 0x40 + 0x00 + 0x7F + 0x00 = 0xBF and
  // -0xBF & 0x7F = 0x41, so 0x42 is rejected, the panel gets ChecksumError and the level stays 20.
  raw({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x42, 0xF7});
  EXPECT_EQ(part(1).params.level, 20);
  EXPECT_EQ(messages(), std::vector<int>{int(gs88::FrontPanel::Message::ChecksumError)});
  // The valid reset sets the levels of both modules back to 100 and turns on NRPN reception.
  raw({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
  EXPECT_EQ(part(1).params.level, 100);
  EXPECT_EQ(part(17).params.level, 100);
  EXPECT_TRUE(rx(1).receives(gs88::ReceiveSwitch::Nrpn));
}

TEST_F(GsDataSet, WhatTheMessageCheckAccepts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    int level;  // part 1's level afterwards (it starts at 20)
  };
  // Builds a data set for part 1's level address with a chosen device number; in it byte 3 is the
  // model, byte 4 the command (0x12 set, 0x11 request) and byte 8 the single data byte.
  auto level = [](int device, uint8_t value) { return gs88::gsDataSetMessage(0x401119, {value}, device); };
  std::vector<uint8_t> unended = level(0x10, 0x52);
  unended.pop_back();
  std::vector<uint8_t> highByte = level(0x10, 0x53);
  highByte[8] = 0x80;
  std::vector<uint8_t> otherModel = level(0x10, 0x54);
  otherModel[3] = 0x16;
  std::vector<uint8_t> request = level(0x10, 0x55);
  request[4] = 0x11;
  const std::vector<Case> cases = {
      {"device 7Fh", level(0x7F, 0x50), 0x50},
      {"device 20h", level(0x20, 0x51), 0x51},
      {"no end byte", unended, 0x52},
      {"a data byte of 80h", highByte, 20},
      {"another model", otherModel, 20},
      {"a request, not a set", request, 20},
      {"too short", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0xF7}, 20},
  };
  // Each case first puts the level back to 20, so a rejected message reads 20 and an accepted one
  // reads its own value.
  for (const Case& c : cases) {
    send({0xB0, 7, 20});
    raw(c.message);
    EXPECT_EQ(part(1).params.level, c.level) << c.what;
  }
}

TEST_F(GsDataSet, UniversalMasterVolumeAndGmSystemOn) {
  // Universal master volume sets module A's master volume; GM system on (09 01) then returns it to
  // 127 and makes parts 1 and 17 ignore bank select until GM system off (09 02).
  raw({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x33, 0xF7});
  EXPECT_EQ(synth->control().system(0).masterVolume, 0x33);
  raw({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  EXPECT_EQ(synth->control().system(0).masterVolume, 127);
  for (int p : {1, 17}) EXPECT_TRUE(rx(p).ignoreBankSelect) << p;
  send({0xB0, 0, 8});
  EXPECT_EQ(rx(1).bankSelectMsb, 0) << "GM ignores bank select";
  raw({0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7});
  EXPECT_FALSE(rx(1).ignoreBankSelect);
}

TEST_F(GsDataSet, SystemParameters) {
  struct Case {
    std::vector<uint8_t> data;
    int tune;
  };
  // Master tune is four nibbles: 0, 4, 0, 1 gives 0x401, while all zeros is raised to 24 and all
  // 15s is cut to 2024.
  for (const Case& c : {Case{{0, 0, 0, 0}, 24}, Case{{15, 15, 15, 15}, 2024}, Case{{0, 4, 0, 1}, 0x401}}) {
    gs(0x400000, c.data);
    EXPECT_EQ(synth->control().system(0).masterTune, c.tune);
  }
  // A master tune needs all four nibbles, so three bytes leave it at 0x401.
  gs(0x400000, {0, 4, 0});  // three bytes are not a master tune
  EXPECT_EQ(synth->control().system(0).masterTune, 0x401);
  // One set writes three system bytes: volume 90, key shift 30 raised to 40, and pan 0 stored as
  // 1, as with part pan.
  gs(0x400004, {90, 30, 0});
  EXPECT_EQ(synth->control().system(0).masterVolume, 90);
  EXPECT_EQ(synth->control().system(0).masterKeyShift, 40);
  EXPECT_EQ(synth->control().system(0).masterPan, 1);
}

TEST_F(GsDataSet, TwoBytePartParametersNeedBothBytes) {
  // A lone first byte of a pair leaves the value at 128; both bytes give 0xA5 from the nibbles
  // 0x0A and 0x05.
  gs(0x401117, {0x0A});
  EXPECT_EQ(part(1).params.pitchOffsetFine, 128);
  gs(0x401117, {0x0A, 0x05});
  EXPECT_EQ(part(1).params.pitchOffsetFine, 0xA5);
  // Address 0x401101 is a pair's second byte, so 5 is dropped and the next byte, 3, lands on the
  // receive channel.
  gs(0x401101, {5});
  EXPECT_EQ(rx(1).receiveChannel, 0) << "a set starting on a pair's second byte skips it";
  gs(0x401101, {5, 3});
  EXPECT_EQ(rx(1).receiveChannel, 3);
  // Two bytes 0x40, 0x0A give fine tune 0x40 * 128 + 10 = 8202, as with RPN 0/1.
  gs(0x40112A, {0x40, 0x0A});
  EXPECT_EQ(part(1).controllers.fineTune, 8202);
  gs(0x401100, {8, 0});
  EXPECT_EQ(part(1).tone->name, "Organ       ");
}

TEST_F(GsDataSet, ModuleAddressingAsDecided) {
  // In one-module mode 50 10 19 still reaches part index 16, 50 00 xx is dropped, 40 00 xx reaches
  // module A from either port, and port B sends part addresses to the other module. After
  // double-module mode is set, 50 00 xx reaches module B too.
  gs(0x501019, {33});
  EXPECT_EQ(part(16).params.level, 33) << "50 10 19 in one-module mode";
  gs(0x500004, {11});
  EXPECT_EQ(synth->control().system(1).masterVolume, 127) << "50 00 xx is ignored in one-module mode";
  gs(0x400004, {12}, 1);
  EXPECT_EQ(synth->control().system(0).masterVolume, 12) << "40 00 xx is module A's from either port";
  gs(0x401019, {44}, 1);
  EXPECT_EQ(part(16).params.level, 44) << "port B addresses the other module";
  gs(0x00007F, {1});
  ASSERT_TRUE(synth->doubleModule());
  gs(0x501019, {55});
  EXPECT_EQ(part(16).params.level, 55);
  gs(0x500004, {66});
  EXPECT_EQ(synth->control().system(1).masterVolume, 66);
}

TEST_F(GsDataSet, ReceivePortsStopAtTheFirstValueAboveOne) {
  // A run of receive ports is written part by part; the third byte at 0x00011E goes past the last
  // part.
  gs(0x00011E, {1, 1, 1});
  EXPECT_EQ(synth->control().receivePortOf(30), 1);
  EXPECT_EQ(synth->control().receivePortOf(31), 1);
  // The value 2 ends the run: part 0 takes 1, while parts 1 and 2 keep port 0.
  gs(0x000100, {1, 2, 1});
  EXPECT_EQ(synth->control().receivePortOf(0), 1);
  EXPECT_EQ(synth->control().receivePortOf(1), 0);
  EXPECT_EQ(synth->control().receivePortOf(2), 0);
}

TEST_F(GsDataSet, ControllerBlocksAndExtensions) {
  // Sensitivities are limited as the bend range is: 100 is cut to 88 and 10 raised to 40, while
  // the other entry written takes 77 unchanged.
  gs(0x402210, {100});  // BEND pitch control
  EXPECT_EQ(part(2).params.sensitivity[1][0], 88);
  gs(0x402200, {10});  // MOD pitch control
  EXPECT_EQ(part(2).params.sensitivity[0][0], 40);
  gs(0x402204, {77});
  EXPECT_EQ(part(2).params.sensitivity[0][4], 77);
  gs(0x404222, {1});
  EXPECT_TRUE(part(2).params.insertionAssign);
  // Output assign 4 is refused and stays 0; tone map 0 is refused too and leaves map 2 in place.
  gs(0x404221, {4});
  EXPECT_EQ(part(2).params.outputAssign, 0);
  gs(0x404201, {2});
  EXPECT_EQ(rx(2).toneMap0, 2);
  gs(0x404201, {0});
  EXPECT_EQ(rx(2).toneMap0, 2);
  gs(0x404230, {99});
  EXPECT_EQ(part(2).params.toneModify[1][0], 99);
}

TEST_F(GsDataSet, DrumSetupWritesTheWorkArea) {
  // A name write that starts past the twelfth character is dropped; the write from character 0
  // replaces only the first four characters.
  gs(0x410025, {'R', 'O', 'C', 'K'});  // name from character 0x25 is beyond 12
  gs(0x410000, {'R', 'O', 'C', 'K'});
  EXPECT_EQ(synth->workArea(0).drumSet.name, "ROCKDARD 1  ");
  gs(0x410624, {0});  // chorus send 0 sets the routing bit
  EXPECT_EQ(synth->workArea(0).drumSet.flags[36] & 0x08, 0x08);
  // 0x41 1x addresses drum map 2, which writes work area 1.
  gs(0x411224, {70});  // map 2, level
  EXPECT_EQ(synth->workArea(1).drumSet.level[36], 70);
}

TEST_F(GsDataSet, DisplayDataGoesToThePanel) {
  messages();
  // A model 0x45 display message goes to the panel as kind 0; its checksum is -(address + data) &
  // 0x7F, the same rule as for the 0x42 messages.
  std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 'H', 'i'};
  int sum = 0x10 + 'H' + 'i';
  m.push_back(uint8_t(-sum & 0x7F));
  m.push_back(0xF7);
  raw(m);
  gs88::PanelMessage out;
  ASSERT_TRUE(synth->panel().takeMessage(out));
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(out.address, 0x100000u);
  EXPECT_EQ(out.length, 2);
  EXPECT_EQ(out.payload[1], 'i');
}

TEST_F(GsDataSet, UserTonesAndDrumSets) {
  // Source map 0 is stored as 1 and 9 is stored as 3; the tone then uses map 2, program 0 and a
  // first offset of 70.
  gs(0x200005, {0});
  EXPECT_EQ(synth->userMemory()[5], 1) << "source map 0 is stored as 1";
  gs(0x200005, {9});
  EXPECT_EQ(synth->userMemory()[5], 3);
  gs(0x200005, {2});
  gs(0x200205, {0});   // source program 0
  gs(0x200305, {70});  // first offset
  // Bank 64, program 5 selects that user tone: its source tone's name and the offset 70 reach part
  // 1.
  send({0xB0, 0, 64});
  send({0xC0, 5});
  EXPECT_EQ(part(1).tone->name, "Map2 Piano  ");
  EXPECT_EQ(part(1).params.toneModify[1][0], 70);
  EXPECT_EQ(rx(1).toneBank, 64);
  EXPECT_EQ(rx(1).toneProgram, 5);
  // Store part 1's selection as user tone 9 of bank 65.
  gs(0x0C2012, {1, 9});
  EXPECT_EQ(synth->userMemory()[1408 + 9], 3);
  EXPECT_EQ(synth->userMemory()[1408 + 128 + 9], 0);
  EXPECT_EQ(synth->userMemory()[1408 + 256 + 9], 0);
  // The rhythm part loads user drum set 64: drum set 0 of map 2.
  send({0xC9, 64});
  EXPECT_EQ(synth->workArea(0).userDrumSet, 0);
  EXPECT_EQ(synth->workArea(0).drumSet.name, "STANDARD 1  ");
  EXPECT_EQ(rx(0).toneProgram, 64);
  send({0x99, 40, 100});
  EXPECT_TRUE(sounding(0));
}

TEST_F(GsDataSet, TheUserMemoryImageHasItsSize) {
  gs88::Synth::UserMemory before = synth->userMemory();
  // Only an image of exactly 5664 bytes is taken: 5663 bytes leave memory unchanged, while 5664
  // fill both the live and the published copies.
  synth->setUserMemory(std::vector<uint8_t>(5663, 7));
  EXPECT_EQ(synth->userMemory(), before);
  synth->setUserMemory(std::vector<uint8_t>(5664, 7));
  EXPECT_EQ(synth->userMemory()[100], 7);
  EXPECT_EQ(synth->publishedUserMemory()[100], 7);
}

// An image handed in whole may hold bytes the GS map never writes; the
// user tone and drum set they name are read as 7-bit numbers.
TEST_F(GsDataSet, AnImageOfHighBytesSelectsNothingOutsideTheDirectory) {
  // An image of all 0xFF bytes: program 3 of bank 64 makes no combination active, program 65 loads
  // user drum set 1, and the note and render must complete.
  synth->setUserMemory(std::vector<uint8_t>(5664, 0xFF));
  send({0xB0, 0, 64});
  send({0xC0, 3});
  EXPECT_FALSE(rx(1).combination.active);
  send({0xC9, 65});
  EXPECT_EQ(synth->workArea(0).userDrumSet, 1);
  EXPECT_EQ(synth->workArea(0).drumSet.tones[40] >> 16, 0xFFFFu);
  send({0x90, 60, 100});
  render(256);
}

// A reader thread takes published copies while the engine writes the user
// memory one whole array at a time; every copy holds one value throughout.
TEST_F(GsDataSet, ThePublishedCopyIsWholeOnAnotherThread) {
  // The reader counts a copy as torn when any of its first 128 bytes differs from byte 0.
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, seen{0};
  std::thread reader([&] {
    while (!done.load()) {
      const gs88::Synth::UserMemory copy = synth->publishedUserMemory();
      for (int i = 1; i < 128; ++i) {
        if (copy[size_t(i)] != copy[0]) {
          torn.fetch_add(1);
          break;
        }
      }
      seen.fetch_add(1);
    }
  });
  while (seen.load() == 0) std::this_thread::yield();
  std::vector<uint8_t> bulk(128);
  for (int round = 0; round < 400; ++round) {
    // Each round writes one value to all 128 bytes at 0x280000, which are the bytes the reader
    // checks, so a half-written copy would hold two values.
    std::fill(bulk.begin(), bulk.end(), uint8_t(round % 100));
    gs(0x280000, bulk);
    render(8);
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(seen.load(), 0);
  // The last round wrote 399 % 100 = 99, which the published copy must show after the final
  // render.
  EXPECT_EQ(synth->publishedUserMemory()[0], 399 % 100);
}

}  // namespace
