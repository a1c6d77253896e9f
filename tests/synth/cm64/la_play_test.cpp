// The LA part playing MIDI: random traffic on every channel keeps the
// firmware's bookkeeping whole and ends with every partial free, skipping
// idle stretches changes no sample, nothing allocates while playing, and a
// fixed script through the whole engine gives a known output, and a short
// note on a reverb leaves a tail after its dry sound ends.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "support/allocation_counter.h"
#include "support/la_invariants.h"
#include "support/la_rig.h"
#include "synth/cm64/cm64_sim.h"

namespace {

using namespace cm64sim;
using la_rig::Rig;

// Random MIDI from a seeded generator (raw mt19937 words, the same on every
// platform): notes, controllers, programs, bends, DT1 writes and now and
// then an all reset, on all channels.
std::vector<std::vector<uint8_t>> randomScript(uint32_t seed, int messages) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  std::vector<std::vector<uint8_t>> script;
  for (int i = 0; i < messages; ++i) {
    const uint8_t ch = uint8_t(pick(10));  // channels 1-10: the LA parts and one nobody hears
    const uint32_t kind = pick(100);
    if (kind < 40) {
      script.push_back({uint8_t(0x90 | ch), uint8_t(24 + pick(90)), uint8_t(1 + pick(127))});
    } else if (kind < 70) {
      script.push_back({uint8_t(0x80 | ch), uint8_t(24 + pick(90)), 0});
    } else if (kind < 82) {
      static constexpr uint8_t kControllers[] = {1, 6, 7, 10, 11, 64, 64, 100, 101, 121, 123};
      script.push_back({uint8_t(0xB0 | ch), kControllers[pick(11)], uint8_t(pick(128))});
    } else if (kind < 87) {
      script.push_back({uint8_t(0xC0 | ch), uint8_t(pick(128))});
    } else if (kind < 93) {
      script.push_back({uint8_t(0xE0 | ch), uint8_t(pick(128)), uint8_t(pick(128))});
    } else if (kind < 96) {
      // Patch temp bytes 0-9 of a part, or a rhythm key's setup.
      const uint32_t offset = pick(2) ? pick(9) * 16 + pick(10) : 144 + pick(340);
      script.push_back(la_rig::dt1(0x10, 0x03, uint8_t(offset >> 7), uint8_t(offset & 127),
                                   {uint8_t(pick(128)), uint8_t(pick(128))}));
    } else if (kind < 99) {
      // Master volume, reverb, reserves.
      const uint8_t offset = uint8_t(1 + pick(22 - 1));
      if (offset >= kChannelAt && offset < kChannelAt + kLaParts) continue;
      script.push_back(la_rig::dt1(0x10, 0x10, 0, offset, {uint8_t(pick(101))}));
    } else {
      script.push_back(la_rig::dt1(0x10, 0x7F, 0, 0, {0}));
    }
  }
  return script;
}

std::vector<std::vector<uint8_t>> allOff() {
  std::vector<std::vector<uint8_t>> script;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    script.push_back({uint8_t(0xB0 | ch), 64, 0});
    script.push_back({uint8_t(0xB0 | ch), 123, 0});
  }
  return script;
}

struct Checker {
  const LaState* state = nullptr;
  std::string firstFailure;
  int checks = 0;
  static void after(void* self) {
    auto* c = static_cast<Checker*>(self);
    ++c->checks;
    if (c->firstFailure.empty()) c->firstFailure = la_invariants::check(*c->state);
  }
};

// Plays the script, a message every `gap` samples, rendering as it goes.
void play(Rig& rig, const std::vector<std::vector<uint8_t>>& script, uint64_t gap, std::vector<float>* out) {
  for (const auto& m : script) {
    rig.push(m, rig.sim.clock + 32);
    rig.render(unsigned(gap), out, out);
  }
}

TEST(LaPlay, RandomMidiKeepsTheBookkeepingAndEndsWithEveryPartialFree) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Rig rig;
    Checker checker;
    checker.state = &rig.state();
    rig.recorder.afterMessage = &Checker::after;
    rig.recorder.context = &checker;
    play(rig, randomScript(seed, 600), 96, nullptr);
    play(rig, allOff(), 32, nullptr);
    rig.render(32000 * 4);
    EXPECT_EQ(checker.firstFailure, "") << "seed " << seed;
    EXPECT_GT(checker.checks, 600);
    EXPECT_EQ(la_invariants::check(rig.state()), "") << "seed " << seed;
    EXPECT_EQ(rig.state().freeCount, 32) << "seed " << seed;
    for (int p = 0; p < 32; ++p) EXPECT_EQ(rig.state().element[2 * p].slotState, kSlotFree) << p;
    EXPECT_EQ(rig.scheduler().forcedAborts, 0) << "seed " << seed;
  }
}

// The render loop without idle skipping: what the LA part would output if
// it ran its control model through every silent block.
void renderWithoutSkipping(Rig& rig, unsigned n, std::vector<float>& out) {
  LaAudio& audio = *rig.sim.audio;
  for (unsigned done = 0; done < n; done += 32) {
    rig.scheduler().runUntil((rig.sim.clock + 32) * 125);
    for (unsigned i = 0; i < 32; ++i) {
      const bool have = audio.ringFill > 0;
      out.push_back(have ? audio.ringLeft[audio.ringRead] : 0.0f);
      if (have) {
        audio.ringRead = (audio.ringRead + 1) & (LaAudio::kRingFrames - 1);
        --audio.ringFill;
      }
    }
    rig.sim.clock += 32;
  }
}

// Skipping forgets where in its idle pass cycle the control CPU was, so a
// message after a skipped stretch may start up to one pass cycle (about
// half a block) earlier or later than without skipping, and its writes may
// land one block apart. What must not change: a note's sound keeps its
// energy, and once it has ended the pause is exact zeros either way.
TEST(LaPlay, SkippingIdleStretchesKeepsTheSound) {
  Rig skipping(false), running(false);
  for (int note = 0; note < 8; ++note) {
    const uint8_t channel = uint8_t(1 + note % 8), key = uint8_t(48 + 5 * note);
    const std::vector<std::vector<uint8_t>> script = {{uint8_t(0x90 | channel), key, 100},
                                                      {uint8_t(0x80 | channel), key, 0}};
    std::vector<float> a, b;
    for (size_t i = 0; i < 2; ++i) {
      const unsigned gap = i == 0 ? 6400 : 32000 * 3;
      skipping.push(script[i], skipping.sim.clock + 32);
      running.push(script[i], running.sim.clock + 32);
      skipping.render(gap, &a);
      renderWithoutSkipping(running, gap, b);
    }
    ASSERT_EQ(a.size(), b.size());
    double energyA = 0, energyB = 0;
    for (size_t k = 0; k < a.size(); ++k) {
      energyA += double(a[k]) * a[k];
      energyB += double(b[k]) * b[k];
    }
    EXPECT_GT(energyA, 0.0) << "note " << note;
    EXPECT_NEAR(energyA, energyB, 0.05 * std::max(energyA, energyB)) << "note " << note;
    ASSERT_EQ(skipping.state().freeCount, 32) << "note " << note;
    ASSERT_EQ(running.state().freeCount, 32) << "note " << note;
    // The last second of the pause is exact silence in both.
    for (size_t k = a.size() - 32000; k < a.size(); ++k) {
      ASSERT_EQ(std::bit_cast<uint32_t>(a[k]), 0u) << "note " << note << " frame " << k;
      ASSERT_EQ(std::bit_cast<uint32_t>(b[k]), 0u) << "note " << note << " frame " << k;
    }
  }
}

TEST(LaPlay, PlayingAllocatesNothing) {
  Rig rig(false);
  const auto script = randomScript(11, 200);
  std::vector<float> l(64), r(64);
  allocation_counter::Scope scope;
  for (const auto& m : script) {
    rig.sim.scheduler->pacer.push(m, rig.sim.clock + 32);
    rig.sim.render(l.data(), r.data(), 32);
    rig.sim.render(l.data(), r.data(), 32);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

std::string hex(const sha256::Digest& d) {
  std::string s;
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

std::unique_ptr<Cm64Sim> engine() {
  auto sim = std::make_unique<Cm64Sim>();
  const cm64_roms::Module& m = la_rig::module();
  EXPECT_TRUE(sim->load(m.set(SynthModel::Cm32l), {}, SynthModel::Cm32l, m.identity));
  sim->finish();
  return sim;
}

TEST(LaPlay, AFixedScriptThroughTheEngineHasAKnownOutput) {
  auto sim = engine();
  const auto script = randomScript(5, 120);
  std::vector<float> l(480), r(480);
  sha256::Context hasher;
  size_t loud = 0;
  for (const auto& m : script) {
    sim->midi(m.data(), unsigned(m.size()), 0);
    sim->process(l.data(), r.data(), 480);
    for (size_t i = 0; i < 480; ++i) {
      loud += std::fabs(l[i]) > 1e-3f;
      const uint32_t words[2] = {std::bit_cast<uint32_t>(l[i]), std::bit_cast<uint32_t>(r[i])};
      hasher.update(words, sizeof words);
    }
  }
  EXPECT_GT(loud, 1000u);
  EXPECT_EQ(hex(hasher.finish()), "62c8478a93855770fa0f8fc1a84f117c14e4911858da36ca8e843ca737e26460");
}

// A short note through the whole engine, 48 kHz stereo of both channels, for
// `calls` calls of 480 frames.
std::vector<float> shortNote(const cm64_roms::Module& m, int calls) {
  auto sim = std::make_unique<Cm64Sim>();
  EXPECT_TRUE(sim->load(m.set(SynthModel::Cm32l), {}, SynthModel::Cm32l, m.identity));
  sim->finish();
  // Part 1's reverb switch on (patch temp byte 6), so the note feeds bus 2.
  const std::vector<uint8_t> reverbOn = la_rig::dt1(0x10, 0x03, 0x00, 0x06, {1});
  const uint8_t on[] = {0x91, 60, 110}, off[] = {0x81, 60, 0};
  std::vector<float> out, l(480), r(480);
  for (int call = 0; call < calls; ++call) {
    if (call == 0) sim->midi(reverbOn.data(), uint32_t(reverbOn.size()), 0);
    if (call == 0) sim->midi(on, 3, 0);
    if (call == 5) sim->midi(off, 3, 0);
    sim->process(l.data(), r.data(), 480);
    for (size_t i = 0; i < 480; ++i) {
      out.push_back(l[i]);
      out.push_back(r[i]);
    }
  }
  return out;
}

size_t lastSound(const std::vector<float>& out) {
  size_t last = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] != 0.0f) last = i;
  return last;
}

TEST(LaPlay, AShortNoteLeavesAReverbTailAfterItsDrySoundEnds) {
  // The same note on a CM-32L whose reverb ROM holds only idle programs, which
  // shows where the dry sound ends, and on one whose power-on program is an
  // echo 12000 samples long; the echo's repeats are still well above the
  // 16-bit step (3e-5) after the dry sound has ended.
  cm64_roms::Module wet = la_rig::module();
  wet.cm32lReverb = cm64_roms::echoReverbRom(12000).image;
  wet.identity = cm64_roms::identityOf(wet);
  const int calls = 200;
  const std::vector<float> dryOut = shortNote(la_rig::module(), calls);
  const std::vector<float> wetOut = shortNote(wet, calls);
  const size_t dryEnd = lastSound(dryOut);
  ASSERT_GT(dryEnd, 0u);
  ASSERT_LT(dryEnd + 48000, dryOut.size()) << "the dry note should have ended well before the script does";
  float tail = 0;
  for (size_t i = dryEnd + 1; i < wetOut.size(); ++i) tail = std::max(tail, std::fabs(wetOut[i]));
  EXPECT_GT(tail, 1e-3f);
  sha256::Context hasher;
  for (float v : wetOut) {
    const uint32_t word = std::bit_cast<uint32_t>(v);
    hasher.update(&word, sizeof word);
  }
  EXPECT_EQ(hex(hasher.finish()), "f26142411da00bed134debf89102d838d1190ee8f18ab7427680216440973eac");
}

TEST(LaPlay, QuietOutputIsExactZerosAndTheNextNoteIsHeardAtOnce) {
  auto sim = engine();
  std::vector<float> l(480), r(480);
  const uint8_t on[] = {0x91, 60, 110}, off[] = {0x81, 60, 0};
  sim->midi(on, 3, 0);
  sim->process(l.data(), r.data(), 480);
  float peak = 0;
  for (int call = 0; call < 20; ++call) {
    sim->process(l.data(), r.data(), 480);
    for (float v : l) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.01f);
  sim->midi(off, 3, 0);
  for (int call = 0; call < 400 && !sim->silent; ++call) sim->process(l.data(), r.data(), 480);
  ASSERT_EQ(sim->silent, 1);
  sim->process(l.data(), r.data(), 480);
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(std::bit_cast<uint32_t>(l[i]) | std::bit_cast<uint32_t>(r[i]), 0u) << i;
  sim->midi(on, 3, 0);
  sim->process(l.data(), r.data(), 480);
  EXPECT_EQ(sim->silent, 0);
  float first = 0;
  for (float v : l) first = std::max(first, std::fabs(v));
  EXPECT_GT(first, 0.0f);
}

}  // namespace
