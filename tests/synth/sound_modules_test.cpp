// Modules are objects: two of one kind live side by side and hold nothing
// but their own state, and one destroyed and built again keeps no trace of
// its first engine. Shown for every module over its synthetic ROM set,
// driven as the synth host drives it: MIDI, 96-frame blocks, and the panel
// asked for every 100 ms. Sound and every field of every panel picture
// must be those of a module that played alone from a fresh start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/cm64_roms.h"
#include "support/mu2000_roms.h"
#include "support/panel_picture_difference.h"
#include "support/sc55_roms.h"
#include "support/sc88pro_rom.h"
#include "synth/cm64/cm64_module.h"
#include "synth/cm64/front_roms.h"
#include "synth/mu2000/mu2000_module.h"
#include "synth/sc55/sc55_module.h"
#include "synth/sc88pro/sc88_module.h"
#include "synth/sound_module.h"

namespace {

using synth::SoundModule;

// --- The modules, each built from its synthetic ROMs -----------------------

const sc55_roms::DumpSet& sc55_dumps() {
  static const sc55_roms::DumpSet set = sc55_roms::make_playable_dumps(3);
  return set;
}

std::unique_ptr<SoundModule> make_sc55() { return std::make_unique<gs55::Module>(sc55_dumps().identity); }

void build_sc55(SoundModule& module) {
  for (int i = 0; i < gs55::Roms::kSlots; ++i) {
    ASSERT_TRUE(module.offer("dump.bin", synth::Bytes(sc55_dumps().roms.slots[i]))) << "dump " << i;
  }
  const char* error = "";
  ASSERT_TRUE(module.build(nullptr, error)) << error;
}

// Offered under the names a user's folder holds.
void build_sc88pro(SoundModule& module) {
  sc88::Roms roms = sc88pro_rom::synthRoms();
  ASSERT_TRUE(module.offer("sc88pro_valid.bin", std::move(roms.control)));
  ASSERT_TRUE(module.offer("SC88Pro_Sample_ROM_A.bin", std::move(roms.waves[0])));
  ASSERT_TRUE(module.offer("SC88Pro_Sample_ROM_B.bin", std::move(roms.waves[1])));
  ASSERT_TRUE(module.offer("SC88Pro_Sample_ROM_C.bin", std::move(roms.waves[2])));
  const char* error = "";
  ASSERT_TRUE(module.build(nullptr, error)) << error;
}

// Both parts of a CM-64, the PCM part with tones it can play. The shipped
// record knows no synthetic image, so the collection carries the test's.
void build_cm64(SoundModule& module) {
  static const cm64_roms::Module roms = cm64_roms::makePcmModule();
  auto* collection = new cm64::Roms(roms.identity);
  for (const synth::Bytes& image : roms.set(cm64sim::SynthModel::Cm64)) {
    if (!image.empty()) collection->add(synth::Bytes(image));
  }
  const char* error = "";
  ASSERT_TRUE(dynamic_cast<cm64::Module&>(module).create(collection, synth::Bytes(), error)) << error;
}

const mu2000::Roms& mu2000_set() {
  static const mu2000::Roms set = [] {
    mu2000_roms::Program program;
    mu2000_roms::Waves waves;
    mu2000_roms::playable_voices(program, waves);
    program.effect_tables();  // the master equaliser is designed from their filter tables
    return mu2000_roms::rom_set(std::move(program), std::move(waves), mu2000_roms::code_font());
  }();
  return set;
}

void build_mu2000(SoundModule& module) {
  const mu2000::Roms& set = mu2000_set();
  ASSERT_TRUE(module.offer("program.bin", synth::Bytes(set.program)));
  ASSERT_TRUE(module.offer("font.bin", synth::Bytes(set.font)));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(module.offer(mu2000::WAVE_ROM_NAMES[i], synth::Bytes(set.waves[i]))) << "wave " << i;
  }
  const char* error = "";
  ASSERT_TRUE(module.build(nullptr, error)) << error;
}

struct Kind {
  const char* name;
  std::unique_ptr<SoundModule> (*make)();
  void (*build)(SoundModule&);
  // The 100 ms steps the module is given to come up before the script
  // plays: the SC-88Pro's panel shows its start-up screens for four and a
  // half seconds.
  int start_steps;
};

const Kind kKinds[] = {
    {"Sc55", make_sc55, build_sc55, 0},
    {"Sc88Pro", sc88::make_module, build_sc88pro, 46},
    {"Cm64", cm64::make_module, build_cm64, 0},
    {"Mu2000", mu2000::make_module, build_mu2000, 0},
};

// --- Two scripts ------------------------------------------------------------

// A message sent at the start of a 100 ms step.
struct Timed {
  int step;
  std::vector<uint8_t> bytes;
};

// Loud: nine channels (the CM-64's LA parts sit on 2-9, its rhythm on 10, its
// PCM part on 1 and 11-16) at full velocity, part 2 given another program
// and level, then released in two halves.
const std::vector<Timed> kLoud = {
    {0, {0xC1, 5}},       {0, {0xB1, 7, 110}},  {0, {0x90, 60, 127}}, {0, {0x91, 62, 127}}, {0, {0x92, 64, 127}},
    {0, {0x93, 65, 127}}, {0, {0x94, 67, 127}}, {0, {0x95, 69, 127}}, {0, {0x96, 71, 127}}, {0, {0x97, 72, 127}},
    {0, {0x98, 74, 127}}, {6, {0x80, 60, 0}},   {6, {0x81, 62, 0}},   {6, {0x82, 64, 0}},   {6, {0x83, 65, 0}},
    {9, {0x84, 67, 0}},   {9, {0x85, 69, 0}},   {9, {0x86, 71, 0}},   {9, {0x87, 72, 0}},   {9, {0x88, 74, 0}},
};

// Quiet: two channels, soft and panned, part 2 at low level.
const std::vector<Timed> kQuiet = {
    {0, {0xB1, 7, 40}},  {0, {0xB1, 10, 20}}, {1, {0x91, 48, 40}},
    {1, {0x90, 55, 30}}, {5, {0x81, 48, 0}},  {7, {0x80, 55, 0}},
};

// Long enough after the last release for every meter and bar to fall to
// rest, so a script leaves nothing lit behind it.
constexpr int kSteps = 30;
constexpr int kFramesPerStep = 4800;  // 100 ms at 48 kHz
constexpr int kBlock = 96;            // the synth host's block

struct Recording {
  std::vector<int16_t> audio;
  std::vector<synth::PanelPicture> pictures;
};

// One module playing one script as the synth host drives it, a step at a
// time, so two sessions can take turns. Each step sends the step's
// messages, asks for the panel at the step's time on the session's own
// clock (the same for every session) and renders 100 ms.
class Session {
 public:
  Session(SoundModule& module, const Kind& kind, const std::vector<Timed>& script)
      : module_(module), kind_(kind), script_(script), steps_(kind.start_steps + kSteps) {}

  bool done() const { return step_ == steps_; }

  void step() {
    for (const Timed& message : script_) {
      if (kind_.start_steps + message.step == step_) {
        module_.midi(message.bytes.data(), unsigned(message.bytes.size()));
      }
    }
    synth::PanelPicture picture{};
    module_.panel(picture, 1000 + 100 * unsigned(step_));
    recording_.pictures.push_back(picture);
    int16_t out[2 * kBlock];
    for (int done = 0; done < kFramesPerStep; done += kBlock) {
      module_.render(out, kBlock);
      recording_.audio.insert(recording_.audio.end(), out, out + 2 * kBlock);
    }
    ++step_;
  }

  // To the end, or `steps` of the script's own steps.
  void run(int steps = kSteps) {
    while (step_ < kind_.start_steps + steps) step();
  }

  const Recording& recording() const { return recording_; }

 private:
  SoundModule& module_;
  const Kind& kind_;
  const std::vector<Timed>& script_;
  const int steps_;
  int step_ = 0;
  Recording recording_;
};

bool sounds(const Recording& r) {
  for (int16_t s : r.audio) {
    if (s != 0) return true;
  }
  return false;
}

// The first picture that differs, in words; "" when every picture agrees.
std::string picture_difference(const Recording& got, const Recording& want) {
  if (got.pictures.size() != want.pictures.size()) return "another number of pictures";
  for (size_t i = 0; i < got.pictures.size(); ++i) {
    const std::string d = panel_picture::difference(got.pictures[i], want.pictures[i]);
    if (!d.empty()) return "picture at step " + std::to_string(i) + ", " + d;
  }
  return "";
}

// Every sample and every picture equal to a run of the script by a fresh
// module of the kind, alone.
void expect_as_alone(const Kind& kind, const std::vector<Timed>& script, const Recording& got, const char* what) {
  std::unique_ptr<SoundModule> alone = kind.make();
  ASSERT_NO_FATAL_FAILURE(kind.build(*alone));
  Session reference(*alone, kind, script);
  reference.run();
  EXPECT_TRUE(got.audio == reference.recording().audio) << what << ": the sound differs";
  EXPECT_EQ(picture_difference(got, reference.recording()), "") << what;
}

class SoundModules : public ::testing::TestWithParam<Kind> {};

TEST_P(SoundModules, TwoModulesOfOneKindPlayAlikeAndApart) {
  const Kind& kind = GetParam();
  std::unique_ptr<SoundModule> first = kind.make();
  std::unique_ptr<SoundModule> second = kind.make();
  ASSERT_NO_FATAL_FAILURE(kind.build(*first));
  ASSERT_NO_FATAL_FAILURE(kind.build(*second));
  ASSERT_TRUE(first->plays());
  ASSERT_TRUE(second->plays());

  // Taking turns step by step, neither sees the other's state.
  Session loud(*first, kind, kLoud);
  Session quiet(*second, kind, kQuiet);
  while (!loud.done()) {
    loud.step();
    quiet.step();
  }
  ASSERT_TRUE(sounds(loud.recording()));
  EXPECT_NE(loud.recording().audio, quiet.recording().audio) << "another script sounds otherwise";
  EXPECT_NE(picture_difference(loud.recording(), quiet.recording()), "") << "another script shows otherwise";

  expect_as_alone(kind, kLoud, loud.recording(), "the loud module of the pair");
  expect_as_alone(kind, kQuiet, quiet.recording(), "the quiet module of the pair");
}

TEST_P(SoundModules, AModuleBuiltAgainKeepsNoTraceOfItsFirstEngine) {
  const Kind& kind = GetParam();
  std::unique_ptr<SoundModule> module = kind.make();
  ASSERT_NO_FATAL_FAILURE(kind.build(*module));
  // Gone while its notes still sound and its panel is lit.
  Session first(*module, kind, kLoud);
  first.run(4);
  module->destroy();
  EXPECT_FALSE(module->plays());
  synth::PanelPicture picture{};
  EXPECT_FALSE(module->panel(picture, 5000)) << "no panel without an engine";

  ASSERT_NO_FATAL_FAILURE(kind.build(*module));
  ASSERT_TRUE(module->plays());
  Session again(*module, kind, kQuiet);
  again.run();
  expect_as_alone(kind, kQuiet, again.recording(), "the module built again");
}

INSTANTIATE_TEST_SUITE_P(EveryModule, SoundModules, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& param) { return std::string(param.param.name); });

}  // namespace
