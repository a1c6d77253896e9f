// The whole CM-64 from synthetic ROMs, LA and PCM parts together, with an
// effect program of the shape the CM-32P loads: a note on an LA part's
// channel and one on a PCM part's are each heard alone and together through
// the module front, and a fixed MIDI script to both parts renders to the
// same bits on every machine, whether the effect DSPs take their faster
// routes or only the reference interpreter, with nothing allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/allocation_counter.h"
#include "support/cm64_roms.h"
#include "support/fnv1a.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/cm64_sim.h"
#include "synth/cm64/front_roms.h"

namespace {

using cm64_roms::Bytes;
using cm64sim::SynthModel;

const cm64_roms::Module& module() {
  static const cm64_roms::Module m = cm64_roms::makeShapedPcmModule();
  return m;
}

constexpr uint8_t kLa = 1;  // part 1 of the LA part listens on MIDI channel 2
constexpr uint8_t kPcm = cm64_roms::kPcmChannel;

struct Played {
  std::vector<int16_t> samples;
  int peak = 0;
};

// A fresh module through the front, the notes on, 0.2 s rendered.
Played playThroughTheFront(const std::vector<std::array<uint8_t, 3>>& notes) {
  auto* roms = new cm64::Roms(module().identity);
  for (const Bytes& image : module().set(SynthModel::Cm64)) {
    if (!image.empty()) cm64::add_rom(roms, Bytes(image));
  }
  const char* error = "";
  Played p;
  EXPECT_TRUE(cm64::create(roms, Bytes(), error)) << error;
  for (const auto& n : notes) cm64::midi(n.data(), 3);
  p.samples.resize(2 * 9600);
  cm64::render(p.samples.data(), 9600);
  for (int16_t s : p.samples) p.peak = std::max(p.peak, std::abs(int(s)));
  cm64::destroy();
  cm64::forget_roms();
  return p;
}

TEST(Cm64EndToEnd, AnLaNoteAndAPcmNoteAreHeardAloneAndTogether) {
  const std::array<uint8_t, 3> la = {uint8_t(0x90 | kLa), 60, 100};
  const std::array<uint8_t, 3> pcm = {uint8_t(0x90 | kPcm), 64, 100};
  const Played silent = playThroughTheFront({});
  const Played laAlone = playThroughTheFront({la});
  const Played pcmAlone = playThroughTheFront({pcm});
  const Played both = playThroughTheFront({la, pcm});
  EXPECT_EQ(silent.peak, 0);
  EXPECT_GT(laAlone.peak, 100);
  EXPECT_GT(pcmAlone.peak, 100);
  EXPECT_GT(both.peak, 100);
  EXPECT_NE(both.samples, laAlone.samples) << "the PCM note adds to the LA note";
  EXPECT_NE(both.samples, pcmAlone.samples) << "the LA note adds to the PCM note";
}

std::unique_ptr<cm64sim::Cm64Sim> engine(bool referenceOnly) {
  auto sim = std::make_unique<cm64sim::Cm64Sim>();
  EXPECT_TRUE(sim->load(module().set(SynthModel::Cm64), Bytes(), SynthModel::Cm64, module().identity));
  sim->finish();
  if (referenceOnly) {
    for (cm64sim::pcm::Rcc& dsp : sim->pcm->board->dsps) dsp.pathMode = cm64sim::pcm::Rcc::PathMode::GenericOnly;
  }
  return sim;
}

struct ScriptRun {
  uint64_t hash = fnv1a::kOffsetBasis;
  bool heard = false;
  uint64_t allocations = 0;
};

// Two seconds of a fixed script to both parts: notes, a chord, pitch bend,
// modulation, pan and releases; FNV-1a of the 48 kHz output's bit patterns.
ScriptRun runScript(cm64sim::Cm64Sim& sim) {
  struct Step {
    int frames;
    std::vector<uint8_t> message;
  };
  const std::vector<Step> script = {
      {480, {0x90 | kLa, 60, 100}},
      {960, {0x90 | kPcm, 64, 110}},
      {2400, {0x90 | (kLa + 1), 67, 90}},
      {2400, {0x90 | (kPcm + 1), 55, 127}},
      {4800, {0xE0 | kLa, 0, 0x50}},
      {4800, {0xB0 | kPcm, 1, 90}},
      {9600, {0x90 | (kPcm + 2), 72, 80}},
      {4800, {0x80 | kLa, 60, 0}},
      {4800, {0xB0 | (kPcm + 1), 10, 20}},
      {9600, {0x80 | kPcm, 64, 0}},
      {4800, {0x80 | (kLa + 1), 67, 0}},
      {4800, {0x80 | (kPcm + 1), 55, 0}},
      {4800, {0x80 | (kPcm + 2), 72, 0}},
      {31920, {}},
  };
  ScriptRun run;
  std::array<float, 96> l{}, r{};
  allocation_counter::Scope scope;
  for (const Step& s : script) {
    if (!s.message.empty()) sim.midi(s.message.data(), uint32_t(s.message.size()), 0);
    for (int done = 0; done < s.frames;) {
      const int n = std::min(96, s.frames - done);
      sim.process(l.data(), r.data(), unsigned(n));
      for (int i = 0; i < n; ++i) {
        fnv1a::add_float(run.hash, l[size_t(i)]);
        fnv1a::add_float(run.hash, r[size_t(i)]);
        run.heard |= l[size_t(i)] != 0.0f || r[size_t(i)] != 0.0f;
      }
      done += n;
    }
  }
  run.allocations = scope.allocations();
  return run;
}

TEST(Cm64EndToEnd, AFixedScriptSoundsTheSameOnEveryRouteAndMachine) {
  auto sim = engine(false);
  const ScriptRun routed = runScript(*sim);
  EXPECT_TRUE(routed.heard);
  EXPECT_EQ(routed.allocations, 0u);
  // The effect program matched its shape and the blocks left the reference
  // interpreter.
  const cm64sim::pcm::Rcc& dsp = sim->pcm->board->dsps[0];
  EXPECT_EQ(dsp.shape, 0);
  EXPECT_GT(dsp.routes.dispatched, 0u);
  EXPECT_GT(dsp.routes.staged[0][1], 0u) << "plan row 0";

  auto reference = engine(true);
  const ScriptRun generic = runScript(*reference);
  EXPECT_EQ(routed.hash, generic.hash) << std::hex << routed.hash << " " << generic.hash;
  EXPECT_EQ(routed.hash, 0xed9454fbd19fa110ull) << std::hex << routed.hash;
}

}  // namespace
