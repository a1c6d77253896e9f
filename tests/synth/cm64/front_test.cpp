// The module front as the synth host drives it: which model a folder
// builds and the texts of what fails, the card slot, the handshake rewrite,
// the output level, the panel before and after a render, and that MIDI and
// rendering allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "support/cm64_roms.h"
#include "support/panel_picture_difference.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/front_detail.h"
#include "synth/cm64/front_roms.h"

namespace {

using cm64_roms::Bytes;
using cm64sim::SynthModel;

const cm64_roms::Module& module() {
  static const cm64_roms::Module m = cm64_roms::makeModule();
  return m;
}

// A collection of the model's whole images under the record.
cm64::Roms* collection(SynthModel model, const cm64sim::RomIdentity& identity = module().identity) {
  auto* roms = new cm64::Roms(identity);
  for (const Bytes& image : module().set(model)) {
    if (!image.empty()) cm64::add_rom(roms, Bytes(image));
  }
  return roms;
}

class Front : public ::testing::Test {
 protected:
  void TearDown() override {
    cm64::destroy();
    cm64::forget_roms();
  }
};

std::string text(const synth_lcd::Frame& frame) {
  return std::string(reinterpret_cast<const char*>(frame.text), synth_lcd::kTextLength);
}

TEST_F(Front, NothingRecognisedLeavesNoEngineAndTheMissingRomsText) {
  cm64::Roms* roms = cm64::new_roms();
  EXPECT_FALSE(cm64::add_rom(roms, Bytes(module().cm32lControl)));  // the built-in record does not know it
  EXPECT_FALSE(cm64::add_rom(roms, Bytes()));
  EXPECT_FALSE(cm64::add_rom(roms, Bytes(1048577)));
  EXPECT_FALSE(cm64::add_rom(nullptr, Bytes(10)));
  const char* error = "";
  EXPECT_FALSE(cm64::create(roms, Bytes(), error));
  EXPECT_STREQ(error,
               "No ROMs for CM-64 (CM-32L control, PCM, reverb + CM-32P program, 3 waves), CM-32L (control, PCM) "
               "or MT-32 (control v1.04-1.07, PCM)");
  EXPECT_FALSE(cm64::ready());
  EXPECT_STREQ(cm64::model_name(), "CM-64");
  EXPECT_TRUE(cm64::has_card_slot());
  EXPECT_FALSE(cm64::stale());
  EXPECT_FALSE(cm64::set_card(Bytes()));
  EXPECT_EQ(cm64::voices_in_use(), 0);
  // The rescan side, with the built-in record: synthetic images are neither
  // known ROMs nor cards.
  EXPECT_FALSE(cm64::note_rom(module().cm32lControl));
  EXPECT_FALSE(cm64::note_rom(Bytes()));
  EXPECT_FALSE(cm64::is_card(module().cards[0]));
  EXPECT_FALSE(cm64::is_card(Bytes()));
}

TEST_F(Front, TheRomsPresentChooseTheModel) {
  struct Case {
    SynthModel model;
    const char* name;
    bool cardSlot;
  };
  for (Case c : {Case{SynthModel::Cm64, "CM-64", true}, Case{SynthModel::Cm32l, "CM-32L", false},
                 Case{SynthModel::Mt32, "MT-32", false}}) {
    const char* error = "";
    ASSERT_TRUE(cm64::create(collection(c.model), Bytes(), error)) << c.name;
    EXPECT_TRUE(cm64::ready());
    EXPECT_STREQ(cm64::model_name(), c.name);
    EXPECT_EQ(cm64::has_card_slot(), c.cardSlot);
    EXPECT_FALSE(cm64::stale());  // nothing recorded by a rescan
    cm64::destroy();
    EXPECT_FALSE(cm64::ready());
    EXPECT_STREQ(cm64::model_name(), "CM-64");
  }
}

TEST_F(Front, CreatingAgainKeepsTheEngineThatExists) {
  const char* error = "";
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm32l), Bytes(), error));
  EXPECT_TRUE(cm64::create(collection(SynthModel::Cm64), Bytes(), error));
  EXPECT_TRUE(cm64::create(nullptr, Bytes(), error));
  EXPECT_STREQ(cm64::model_name(), "CM-32L");
}

TEST_F(Front, ALoaderRefusingAnImageGivesTheModelsText) {
  // Records that recognise an image no loader takes: a wave ROM and a
  // CM-32L control ROM of the wrong size, an MT-32 control ROM of no
  // version the record knows.
  static const Bytes shortWave(100, 1);
  static const Bytes shortControl(65535, 2);
  static cm64sim::RomIdentity badWave = module().identity;
  static cm64sim::RomIdentity badControl = module().identity;
  static cm64sim::RomIdentity noVersion = module().identity;
  badWave.roms[8].digest = cm64sim::sha256(shortWave);
  badControl.roms[0].digest = cm64sim::sha256(shortControl);
  noVersion.mt32Versions[0].digest = cm64sim::sha256(shortWave);
  struct Case {
    const cm64sim::RomIdentity* identity;
    SynthModel model;
    const Bytes* replacement;
    int role;
    const char* error;
  };
  const Case cases[] = {
      {&badWave, SynthModel::Cm64, &shortWave, cm64sim::Cm32pWaveIc20, "CM-64 ROMs could not be loaded"},
      {&badControl, SynthModel::Cm32l, &shortControl, cm64sim::Cm32lControlRom, "CM-32L ROMs could not be loaded"},
      {&noVersion, SynthModel::Mt32, nullptr, -1, "MT-32 ROMs could not be loaded"},
  };
  for (const Case& c : cases) {
    auto* roms = new cm64::Roms(*c.identity);
    for (int role = 0; role < cm64sim::kRomRoles; ++role) {
      Bytes image = module().set(c.model)[size_t(role)];
      if (role == c.role) image = *c.replacement;
      if (!image.empty()) cm64::add_rom(roms, std::move(image));
    }
    const char* error = "";
    EXPECT_FALSE(cm64::create(roms, Bytes(), error));
    EXPECT_STREQ(error, c.error);
    EXPECT_FALSE(cm64::ready());
  }
}

TEST_F(Front, OnlyTheCm64TakesAnotherCard) {
  const char* error = "";
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm32l), Bytes(), error));
  EXPECT_FALSE(cm64::set_card(module().cards[0]));
  cm64::destroy();
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm64), module().cards[0], error));
  EXPECT_TRUE(cm64::set_card(module().cards[1]));
  EXPECT_TRUE(cm64::set_card(Bytes(5, 5)));  // not a card: built without one
  EXPECT_TRUE(cm64::set_card(Bytes()));
  EXPECT_STREQ(cm64::model_name(), "CM-64");
}

TEST(FrontMidi, HandshakeDataSetsBecomeOneWay) {
  struct Case {
    unsigned length;
    uint8_t device, model, command;
    bool rewritten;
  };
  const Case cases[] = {
      {300, 0x10, 0x16, 0x42, true}, {301, 0x10, 0x16, 0x42, false}, {10, 0x7F, 0x16, 0x42, true},
      {9, 0x10, 0x16, 0x42, false},  {20, 0x10, 0x42, 0x42, false},  {20, 0x10, 0x16, 0x12, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> message(c.length, 0x01);
    message[0] = 0xF0;
    message[1] = 0x41;
    message[2] = c.device;
    message[3] = c.model;
    message[4] = c.command;
    message.back() = 0xF7;
    uint8_t buffer[cm64::detail::kHandshakeMax];
    const uint8_t* out = cm64::detail::oneWayDataSet(message.data(), c.length, buffer);
    EXPECT_EQ(out != message.data(), c.rewritten) << c.length;
    if (c.rewritten) {
      std::vector<uint8_t> want = message;
      want[4] = 0x12;
      EXPECT_EQ(std::vector<uint8_t>(out, out + c.length), want);
    }
  }
}

TEST(FrontOutput, SamplesAreScaledBySixDecibelsAndSaturated) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {{1.0f, 16422},   {-1.0f, -16422}, {0.0f, 0},          {1.996f, 32767},
                        {2.5f, 32767},   {-2.5f, -32768}, {1e-5f, 0},         {0.5f, 8211}};
  for (const Case& c : cases) EXPECT_EQ(cm64::detail::outputSample(c.in), c.out) << c.in;
}

TEST_F(Front, RenderGivesSilenceWithOrWithoutAnEngine) {
  std::vector<int16_t> out(2 * 250, 99);
  cm64::render(out.data(), 250);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  const char* error = "";
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm64), Bytes(), error));
  std::fill(out.begin(), out.end(), int16_t(99));
  cm64::render(out.data(), 250);
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST_F(Front, ACm32lPlaysANoteOnChannelTwo) {
  const char* error = "";
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm32l), Bytes(), error));
  const uint8_t on[] = {0x91, 60, 100};
  cm64::midi(on, 3);
  std::vector<int16_t> out(2 * 4800);
  cm64::render(out.data(), 4800);
  int peak = 0;
  for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 100);
}

TEST_F(Front, ThePanelShowsPartTwoFromTheLatestSnapshot) {
  synth_lcd::Frame frame{};
  EXPECT_FALSE(cm64::lcd(frame, 1000));
  EXPECT_EQ(frame.lit, 0);
  const char* error = "";
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm32l), Bytes(), error));
  ASSERT_TRUE(cm64::lcd(frame, 1000));
  EXPECT_EQ(text(frame), "  2  1             100  0 40  0  0  2");
  EXPECT_EQ(frame.background, 0xA8E01Eu);
  EXPECT_EQ(frame.unlit_dot, 0x7EA816u);
  EXPECT_EQ(frame.lit, 1);

  const uint8_t volume[] = {0xB1, 7, 90};
  const uint8_t program[] = {0xC1, 9};
  cm64::midi(volume, 3);
  cm64::midi(program, 2);
  int16_t out[2 * 96];
  cm64::render(out, 96);  // the panel asked before: a snapshot is published
  ASSERT_TRUE(cm64::lcd(frame, 1100));
  // The LA part has not taken the program change yet: part 1 of the LA
  // part, on channel 2, still plays its power-on timbre.
  EXPECT_EQ(text(frame), "  2  1 A-0          90  0 40  0  0  2");
  for (int call = 0; call < 50; ++call) cm64::render(out, 96);
  cm64::lcd(frame, 1150);
  cm64::render(out, 96);
  ASSERT_TRUE(cm64::lcd(frame, 1200));
  EXPECT_EQ(text(frame), "  2 10 A-9          90  0 40  0  0  2");
  // A rebuild for another card starts the tracker over.
  cm64::destroy();
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm32l), Bytes(), error));
  cm64::lcd(frame, 1300);
  cm64::render(out, 96);
  cm64::lcd(frame, 1400);
  EXPECT_EQ(text(frame), "  2  1 A-0         100  0 40  0  0  2");
}

// The whole picture of part 2 of a module that has played nothing: the
// defaults, every meter down, the green panel.
synth_lcd::Frame quietPicture(const char* text) {
  synth_lcd::Frame frame{};
  frame.lit = 1;
  std::memcpy(frame.text, text, synth_lcd::kTextLength);
  frame.background = 0xA8E01E;
  frame.unlit_dot = 0x7EA816;
  return frame;
}

// Destroyed and built again (a rescan that calls for another model, or a
// test after another), the module shows from its first picture on only
// what its own engine plays, nothing the engine before it showed: not its
// text, and not its meters, which would otherwise fall from the old
// engine's levels for half a second.
TEST_F(Front, ARebuiltModuleShowsOnlyItsOwnPanel) {
  const char* error = "";
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm32l), Bytes(), error));
  const uint8_t volume[] = {0xB1, 7, 90};
  const uint8_t program[] = {0xC1, 9};
  cm64::midi(volume, 3);
  cm64::midi(program, 2);
  for (uint8_t channel = 1; channel <= 8; ++channel) {
    const uint8_t on[] = {uint8_t(0x90 | channel), 60, 127};
    cm64::midi(on, 3);
  }
  synth_lcd::Frame frame{};
  int16_t out[2 * 96];
  for (int call = 0; call < 60; ++call) {
    if (call % 10 == 0) cm64::lcd(frame, 1000 + unsigned(call));
    cm64::render(out, 96);
  }
  ASSERT_TRUE(cm64::lcd(frame, 1100));
  ASSERT_EQ(text(frame), "  2 10 A-9          90  0 40  0  0  2") << "the first engine's panel";
  ASSERT_EQ(frame.levels[1], 12) << "the first engine's meter of channel 2";

  cm64::destroy();
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm32l), Bytes(), error));
  ASSERT_TRUE(cm64::lcd(frame, 1101));
  EXPECT_EQ(panel_picture::difference(frame, quietPicture("  2  1             100  0 40  0  0  2")), "")
      << "as a first build shows before it renders";
  cm64::render(out, 96);
  ASSERT_TRUE(cm64::lcd(frame, 1200));
  EXPECT_EQ(panel_picture::difference(frame, quietPicture("  2  1 A-0         100  0 40  0  0  2")), "");
}

TEST_F(Front, MidiAndRenderingAllocateNothing) {
  const char* error = "";
  ASSERT_TRUE(cm64::create(collection(SynthModel::Cm64), Bytes(), error));
  std::vector<int16_t> out(2 * 1000);
  synth_lcd::Frame frame{};
  cm64::lcd(frame, 10);
  cm64::render(out.data(), 1000);  // warm up
  std::vector<uint8_t> handshake(40, 0x00);
  handshake[0] = 0xF0;
  handshake[1] = 0x41;
  handshake[2] = 0x10;
  handshake[3] = 0x16;
  handshake[4] = 0x42;
  handshake.back() = 0xF7;
  const uint8_t noteOn[] = {0x92, 64, 127};
  {
    allocation_counter::Scope probe;  // the counter is in place
    ::operator delete(::operator new(16));
    EXPECT_EQ(probe.allocations(), 1u);
  }
  allocation_counter::Scope scope;
  for (int i = 0; i < 200; ++i) {
    cm64::midi(noteOn, 3);
    cm64::midi(handshake.data(), unsigned(handshake.size()));
    if (i % 10 == 0) cm64::lcd(frame, 20 + unsigned(i));
    cm64::render(out.data(), 100 + i % 7);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
