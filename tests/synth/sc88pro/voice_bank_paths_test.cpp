// The voice bank's fast paths against its reference: the batch path (NEON
// on AArch64) against voices forced onto the per-voice path, the signal pass
// against the per-voice filter, and idle skipping against none. Random
// voice sets with loops, reverse play, every filter, every ramp mode, holds
// and events; frame by frame the mix cells and the whole voice state agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "synth/sc88pro/voice_send_mix.h"
#include "synth/sc88pro/voice_signal.h"
#include "synth/sc88pro/voice_signal_pass.h"
#include "tests/synth/sc88pro/voice_bank_support.h"

namespace {

using gs88::Ramp;
using gs88::VoiceBank;
using namespace voice_bank_test;

// Small deterministic generator, the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(m_state >> 32);
  }
  int below(int n) { return int(next() % uint32_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
  int between(int low, int high) { return low + below(high - low + 1); }

 private:
  uint64_t m_state;
};

gs88::RampControl randomControl(Random& random) {
  gs88::RampControl control;
  control.rate = uint16_t(random.chance(10) ? 0 : random.below(0x1000));
  control.rampRange = uint8_t(random.below(4));
  control.rampMode = uint8_t(random.chance(5) ? 3 : random.below(3));
  control.hold = random.chance(10);
  control.envelopeEndFlag = random.chance(40);
  return control;
}

// Pitch words from 30000h up to this, or up to 37FFFh where no voice may
// move a whole cell or more a frame.
constexpr int kAnyPitch = 0x3FFFF;

gs88::VoiceStart randomStart(Random& random, int topPitch = kAnyPitch) {
  gs88::VoiceStart start;
  start.waveBank = uint8_t(random.chance(3) ? 5 : random.below(5));
  start.waveBlock = uint8_t(random.below(4));
  start.loopStart = uint32_t(random.between(0x7F00, 0xFF000));
  start.endPosition = start.loopStart + uint32_t(random.chance(50) ? random.below(40) : random.below(4000));
  start.startPosition = start.loopStart - uint32_t(random.below(200));
  if (random.chance(30)) std::swap(start.startPosition, start.endPosition);
  start.reverse = random.chance(20);
  start.alternateLoop = random.chance(30);
  start.deltaAccumulator = int32_t(random.next());
  start.outputShift = uint8_t(random.below(4));
  start.filterType = uint8_t(random.below(5));
  start.ampCombineMode = uint8_t(random.below(3));
  auto ramp = [&](int scale) {
    gs88::VoiceStart::RampStart r;
    r.initial = int32_t(random.next() & (scale == 4 ? 0xFFFFF : 0x3FFFF));
    r.destination = int32_t(random.next() & 0x3FFFF);
    r.control = randomControl(random);
    return r;
  };
  start.pitch = ramp(1);
  start.pitch.initial = random.chance(5) ? 0 : random.between(0x30000, topPitch);
  // Mostly pitches that keep the voice moving; some that stop it mid-block.
  start.pitch.destination = random.chance(15) ? 0 : random.between(0x30000, topPitch);
  start.cutoff = ramp(1);
  start.resonance = ramp(4);
  start.envelope = ramp(1);
  start.level = ramp(1);
  start.ampTarget = random.next();
  start.amplifierGain = uint16_t(random.next());
  for (gs88::CellSend& send : start.sends) send = random.next() & 0x3F03FF;
  return start;
}

// The same random action on every bank.
void act(Random& random, std::vector<VoiceBank*> banks, int voices, int topPitch = kAnyPitch) {
  const int voice = random.below(voices);
  const int what = random.below(100);
  if (what < 30) {
    const gs88::VoiceStart start = randomStart(random, topPitch);
    for (VoiceBank* bank : banks) bank->startVoice(voice, start);
  } else if (what < 40) {
    for (VoiceBank* bank : banks) bank->resetVoice(voice);
  } else if (what < 60) {
    const Ramp ramp = Ramp(random.below(5));
    const gs88::RampControl control = randomControl(random);
    for (VoiceBank* bank : banks) bank->setRampControl(voice, ramp, control);
  } else if (what < 80) {
    const Ramp ramp = Ramp(random.below(5));
    const int destination = ramp == Ramp::Pitch ? random.between(0x30000, topPitch) : int(random.next() & 0x3FFFF);
    for (VoiceBank* bank : banks) bank->setRampDestination(voice, ramp, destination);
  } else if (what < 90) {
    const Ramp ramp = Ramp(random.below(5));
    const bool hold = random.chance(50);
    for (VoiceBank* bank : banks) bank->setRampHold(voice, ramp, hold);
  } else {
    const int send = random.below(4);
    const gs88::CellSend word = random.next() & 0x3F03FF;
    for (VoiceBank* bank : banks) bank->setSend(voice, send, word);
  }
}

// Random scripts on every path, frame by frame against the per-voice one.
void expectPathsAgree(uint64_t firstSeed, uint64_t lastSeed, int topPitch) {
  for (uint64_t seed = firstSeed; seed <= lastSeed; ++seed) {
    Random random(seed);
    auto batch = makeBank();
    auto scalar = makeBank();
    auto mixed = makeBank();
    auto gathered = makeBank();
    auto laned = makeBank();
    scalar->forceScalarPath(true);
    for (int v = 0; v < 64; v += 3) mixed->forceScalarVoice(v, true);
    gathered->gatherTaps();
    laned->laneByLane();
    std::vector<VoiceBank*> banks = {batch.get(), scalar.get(), mixed.get(), gathered.get(), laned.get()};
    for (int v = 0; v < 40; ++v) act(random, banks, 64, topPitch);

    Frames a, b, c, d, e;
    int events = 0;
    for (int block = 0; block < 60; ++block) {
      const int actions = random.below(12);
      for (int i = 0; i < actions; ++i) act(random, banks, 64, topPitch);
      const int frames = random.chance(20) ? random.between(1, 8) : random.between(1, 300);
      const bool stopAtEvent = random.chance(60);
      const int n = batch->renderFrames(a.data(), frames, stopAtEvent);
      ASSERT_EQ(scalar->renderFrames(b.data(), frames, stopAtEvent), n) << "seed " << seed << ", block " << block;
      ASSERT_EQ(mixed->renderFrames(c.data(), frames, stopAtEvent), n) << "seed " << seed << ", block " << block;
      ASSERT_EQ(gathered->renderFrames(d.data(), frames, stopAtEvent), n) << "seed " << seed << ", block " << block;
      ASSERT_EQ(laned->renderFrames(e.data(), frames, stopAtEvent), n) << "seed " << seed << ", block " << block;
      events += n < std::min(frames, 256);
      for (int t = 0; t < n; ++t) {
        ASSERT_EQ(a[t], b[t]) << "seed " << seed << ", block " << block << ", frame " << t;
        ASSERT_EQ(a[t], c[t]) << "seed " << seed << ", block " << block << ", frame " << t;
        ASSERT_EQ(a[t], d[t]) << "seed " << seed << ", block " << block << ", frame " << t;
        ASSERT_EQ(a[t], e[t]) << "seed " << seed << ", block " << block << ", frame " << t;
      }
      std::string where = "seed " + std::to_string(seed) + ", block " + std::to_string(block);
      expectSameVoices(*batch, *scalar, where.c_str());
      expectSameVoices(*batch, *mixed, where.c_str());
      expectSameVoices(*batch, *gathered, where.c_str());
      expectSameVoices(*batch, *laned, where.c_str());
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(events, 3) << "seed " << seed << ": the script should stop at events";
  }
}

TEST(BatchPath, EqualsTheScalarPath) { expectPathsAgree(1, 6, kAnyPitch); }

TEST(BatchPath, SlowVoicesEqualTheScalarPath) {
  // Whole bundles below a cell a frame, which the bundle wave pass runs
  // with one cell round a frame at most, up to loop ends and turns.
  expectPathsAgree(7, 12, 0x37FFF);
}

TEST(BatchPath, SlowVoicesAtTheMemorysEdgesEqualTheScalarPath) {
  // Voices under a cell a frame: four walk backward from the first cells of
  // the memory down past cell 0 into silence, four in the next bundle
  // forward through the memory's last cells to their end. Straight frames
  // run right up to both edges. The first cells (the first block's first
  // shift words) differ from one another, with shift nibbles below 10.
  std::vector<uint8_t> memory = standardWaves().plain();
  for (size_t i = 0; i < 64; ++i) memory[i] = uint8_t(0x10 * (i % 10) + (i * 7) % 10);
  auto batch = makeBank();
  auto scalar = makeBank();
  auto laned = makeBank();
  for (VoiceBank* bank : {batch.get(), scalar.get(), laned.get()}) bank->setWaveMemory(memory);
  scalar->forceScalarPath(true);
  laned->laneByLane();
  for (VoiceBank* bank : {batch.get(), scalar.get(), laned.get()}) {
    for (int lane = 0; lane < 4; ++lane) {
      gs88::VoiceStart down = playing(0x34000 + 0x1000 * lane);
      down.reverse = 1;
      down.startPosition = uint32_t(9 + 11 * lane);
      down.loopStart = 0x100;
      down.endPosition = 0x200;  // above the start: never met walking down
      bank->startVoice(lane, down);
      gs88::VoiceStart up = playing(0x37FFF - 0x1400 * lane);
      up.waveBank = 4;  // the last MiB of the 20 MiB memory
      up.waveBlock = 3;
      up.startPosition = 0xFFFFF - uint32_t(7 + 13 * lane);
      up.loopStart = up.startPosition;
      up.endPosition = 0xFFFFF;
      bank->startVoice(8 + lane, up);
    }
  }
  // Short blocks, so that blocks begin with voices a cell or two from the
  // edge.
  Frames a, b, e;
  for (int block = 0; block < 120; ++block) {
    const int frames = 1 + block * 7 % 23;
    const int n = batch->renderFrames(a.data(), frames, false);
    ASSERT_EQ(scalar->renderFrames(b.data(), frames, false), n);
    ASSERT_EQ(laned->renderFrames(e.data(), frames, false), n);
    for (int t = 0; t < n; ++t) {
      ASSERT_EQ(a[t], b[t]) << "block of " << frames << ", frame " << t;
      ASSERT_EQ(e[t], b[t]) << "lane by lane, block of " << frames << ", frame " << t;
    }
    expectSameVoices(*batch, *scalar, "batch");
    expectSameVoices(*laned, *scalar, "lane by lane");
  }
  // Every backward voice went past cell 0, every forward one reached its end.
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_GE(batch->voiceState(lane).position, 0x80000000u) << lane;
    EXPECT_TRUE(batch->sampleEndReached(8 + lane)) << lane;
  }
}

TEST(BatchPath, DestinationsWrittenAgainAtTheirValueEqualTheScalarPath) {
  // The control ticks write every destination again at every tick, mostly
  // the value a settled ramp holds. Its next due slot then only lowers the
  // retarget flag (and a linear ramp's step falls to 0), which the batch
  // path may do ahead when that slot lies inside the block, never when it
  // lies beyond. Ranges up to every 128th round put the slot on both sides
  // of block ends; voices start a frame apart, so their rotations differ.
  // Midway voice 7's pitch falls to 0, so that the bundle's block is run
  // again lane by lane from its start, retargets and all.
  struct Case {
    const char* name;
    Ramp ramp;
    uint8_t mode;  // 0 exponential, 1 linear
    bool hold;
  };
  const Case cases[] = {
      {"level", Ramp::Level, 0, false},
      {"level held", Ramp::Level, 0, true},
      {"resonance", Ramp::Resonance, 0, false},
      {"cutoff", Ramp::Cutoff, 0, false},
      {"cutoff held", Ramp::Cutoff, 0, true},
      {"cutoff linear", Ramp::Cutoff, 1, false},
      {"cutoff linear held", Ramp::Cutoff, 1, true},
      {"pitch", Ramp::Pitch, 0, false},
      {"pitch linear", Ramp::Pitch, 1, false},
      {"pitch linear held", Ramp::Pitch, 1, true},
      {"envelope", Ramp::Envelope, 0, false},
      {"envelope linear", Ramp::Envelope, 1, false},
  };
  for (const Case& c : cases) {
    auto batch = makeBank();
    auto scalar = makeBank();
    auto laned = makeBank();
    scalar->forceScalarPath(true);
    laned->laneByLane();
    std::vector<VoiceBank*> banks = {batch.get(), scalar.get(), laned.get()};
    auto controlFor = [&](int voice) {
      gs88::RampControl control;
      control.rate = 0xFFF;
      control.rampRange = uint8_t(voice % 4);
      control.rampMode = c.mode;
      control.hold = c.hold && voice >= 4;  // held from the start the ramps of voices 4 to 7 never move
      return control;
    };
    for (int voice = 0; voice < 7; ++voice) {
      for (VoiceBank* bank : banks) {
        gs88::VoiceStart start = playing(0x37000 + 0x200 * voice);
        gs88::VoiceStart::RampStart* ramps[] = {&start.level, &start.resonance, &start.cutoff, &start.pitch,
                                                &start.envelope};
        gs88::VoiceStart::RampStart& ramp = *ramps[int(c.ramp)];
        // Moving toward its destination first, so that a linear ramp
        // arrives with a step that is not 0.
        ramp.initial -= c.ramp == Ramp::Resonance ? 0x3000 << 2 : 0x3000;
        ramp.control = controlFor(voice);
        bank->startVoice(voice, start);
        render(*bank, 1);
      }
    }
    for (VoiceBank* bank : banks) bank->startVoice(7, playing(0x38000));
    Frames a, b, e;
    for (int block = 0; block < 80; ++block) {
      const int frames = 1 + block * 37 % 200;
      if (block == 60) {
        gs88::RampControl fall;
        fall.rate = 0xFFF;
        fall.rampMode = 1;
        for (VoiceBank* bank : banks) {
          bank->setRampControl(7, Ramp::Pitch, fall);
          bank->setRampDestination(7, Ramp::Pitch, 0);
        }
      }
      for (int voice = 0; voice < 7; ++voice) {
        const int value = batch->rampCurrent(voice, c.ramp) >> (c.ramp == Ramp::Resonance ? 2 : 0);
        for (VoiceBank* bank : banks) {
          if (block == 40) bank->setRampControl(voice, c.ramp, controlFor(voice));  // a fresh control: held lanes too
          bank->setRampDestination(voice, c.ramp, value);
        }
      }
      const int n = batch->renderFrames(a.data(), frames, false);
      ASSERT_EQ(scalar->renderFrames(b.data(), frames, false), n) << c.name;
      ASSERT_EQ(laned->renderFrames(e.data(), frames, false), n) << c.name;
      for (int t = 0; t < n; ++t) {
        ASSERT_EQ(a[t], b[t]) << c.name << ", block " << block << ", frame " << t;
        ASSERT_EQ(e[t], b[t]) << c.name << ", lane by lane, block " << block << ", frame " << t;
      }
      const std::string where = std::string(c.name) + ", block " + std::to_string(block);
      expectSameVoices(*batch, *scalar, where.c_str());
      expectSameVoices(*laned, *scalar, (where + ", lane by lane").c_str());
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(batch->phaseStep(7), 0) << c.name;
  }
}

TEST(BatchPath, VoiceStoppingMidBlockFallsBack) {
  // A pitch that falls to 0 in two moves stops the voice after it has
  // consumed cells on the batch path: the lane is rerun on the per-voice path
  // from where the block began.
  struct Case {
    const char* name;
    uint32_t loopLength;  // short loops turn and raise events on the way
    bool alternate;
    int delayFrames;      // where in the block the pitch starts to fall
  };
  const Case cases[] = {{"long loop", 0x40000, false, 0}, {"short loop", 7, false, 100}, {"alternate loop", 5, true, 37}};
  for (const Case& c : cases) {
    auto batch = makeBank();
    auto scalar = makeBank();
    auto laned = makeBank();
    scalar->forceScalarPath(true);
    laned->laneByLane();
    for (VoiceBank* bank : {batch.get(), scalar.get(), laned.get()}) {
      for (int voice : {1, 6, 12}) {
        gs88::VoiceStart start = playing(0x39000);
        start.endPosition = start.loopStart + c.loopLength;
        start.alternateLoop = c.alternate;
        bank->startVoice(voice, start);
      }
      bank->startVoice(3, playing(0x37000));  // keeps playing beside them
      render(*bank, 20 + c.delayFrames);
      gs88::RampControl fall;
      fall.rate = 0xFFF;
      fall.rampMode = 1;
      for (int voice : {1, 6, 12}) {
        bank->setRampControl(voice, Ramp::Pitch, fall);
        bank->setRampDestination(voice, Ramp::Pitch, 0);
      }
    }
    Frames a, b, e;
    ASSERT_EQ(batch->renderFrames(a.data(), 256, false), 256);
    ASSERT_EQ(scalar->renderFrames(b.data(), 256, false), 256);
    ASSERT_EQ(laned->renderFrames(e.data(), 256, false), 256);
    for (int t = 0; t < 256; ++t) {
      ASSERT_EQ(a[t], b[t]) << c.name << ", frame " << t;
      ASSERT_EQ(e[t], b[t]) << c.name << ", lane by lane, frame " << t;
    }
    expectSameVoices(*batch, *scalar, c.name);
    expectSameVoices(*laned, *scalar, c.name);
    EXPECT_EQ(batch->phaseStep(1), 0) << c.name;
    EXPECT_NE(batch->phaseStep(3), 0) << c.name;
  }
}

TEST(BatchPath, SignalPassEqualsThePerVoiceFilter) {
  // Four lanes (NEON or the plain loop), and one to four whole bundles of
  // eight through each vector form the processor has, against the plain
  // loop.
  using BundlePass = void (*)(gs88::SignalLanes (*)[2], int, const int32_t* const[], int, int, int, int32_t* const*);
  struct Form {
    const char* name;
    BundlePass pass;
  };
  std::vector<Form> forms = {{"chosen", gs88::runSignalBundles}};
#if defined(__x86_64__)
  if (gs88::signalPassHasAvx2()) forms.push_back({"AVX2", gs88::runSignalBundlesAvx2});
  if (gs88::signalPassHasAvx512()) forms.push_back({"AVX-512", gs88::runSignalBundlesAvx512});
#endif
  Random random(77);
  constexpr int kKinds = 4;
  for (const Form& form : forms) {
    for (const int width : {4, 8, 16, 24, 32}) {
      if (width == 4 && form.pass != gs88::runSignalBundles) continue;
      const int groups = width / 4;
      for (int round = 0; round < 260; ++round) {
        // Whole runs of eight frames, then short blocks that end part way
        // through a run.
        const int frames = round < 200 ? 64 : random.between(1, 20);
        std::vector<int32_t> inputs(size_t(frames) * kKinds * size_t(width));
        gs88::SignalLanes vector[4][2], scalar[4][2];
        for (int group = 0; group < groups; ++group) {
          gs88::SignalLanes& lanes = vector[group / 2][group % 2];
          for (int lane = 0; lane < 4; ++lane) {
            lanes.low[lane] = random.between(-0x800000, 0x7FFFFF);
            lanes.band[lane] = random.between(-0x800000, 0x7FFFFF);
            lanes.output[lane] = random.between(-0x800000, 0x7FFFFF);
            lanes.filterType[lane] = random.below(6);
            lanes.voiceOutput[lane] = random.between(-0x800000, 0x7FFFFF);
          }
          scalar[group / 2][group % 2] = lanes;
        }
        for (int t = 0; t < frames; ++t) {
          int32_t* frame = &inputs[size_t(t) * kKinds * size_t(width)];
          for (int lane = 0; lane < width; ++lane) {
            frame[0 * width + lane] = random.between(-0x80000, 0x7FFFF);
            frame[1 * width + lane] = int32_t(random.next() & 0xFFFFE);
            frame[2 * width + lane] = int32_t(random.next() & 0xFFFFE);
            // Gains far outside 16 bits too: the pass must not narrow early.
            frame[3 * width + lane] = random.chance(20) ? int32_t(random.next()) : random.below(0x10000);
          }
        }
        const size_t blockSize = size_t(frames) + 1;
        std::vector<int32_t> vectorBlocks(size_t(width) * blockSize), scalarBlocks(size_t(width) * blockSize);
        int32_t* vectorOut[32];
        int32_t* scalarOut[32];
        for (int lane = 0; lane < width; ++lane) {
          vectorOut[lane] = &vectorBlocks[size_t(lane) * blockSize];
          scalarOut[lane] = &scalarBlocks[size_t(lane) * blockSize];
        }
        // Bundles in one interleaved input array: bundle b's lanes start 8 b
        // values in.
        const int frameStride = kKinds * width;
        if (width == 4) {
          gs88::runSignalLanes(vector[0][0], inputs.data(), frameStride, width, frames, vectorOut);
        } else {
          const int32_t* bundleInputs[4] = {inputs.data(), inputs.data() + 8, inputs.data() + 16, inputs.data() + 24};
          form.pass(vector, width / 8, bundleInputs, frameStride, width, frames, vectorOut);
        }
        for (int group = 0; group < groups; ++group) {
          gs88::runSignalLanesPortable(scalar[group / 2][group % 2], inputs.data() + 4 * group, frameStride, width,
                                       frames, scalarOut + 4 * group);
        }
        ASSERT_EQ(vectorBlocks, scalarBlocks) << form.name << ", " << width << " lanes, round " << round;
        for (int group = 0; group < groups; ++group) {
          const gs88::SignalLanes& v = vector[group / 2][group % 2];
          const gs88::SignalLanes& s = scalar[group / 2][group % 2];
          for (int lane = 0; lane < 4; ++lane) {
            ASSERT_EQ(v.low[lane], s.low[lane]) << form.name << ", " << width << " lanes, round " << round;
            ASSERT_EQ(v.band[lane], s.band[lane]) << form.name << ", " << width << " lanes, round " << round;
            ASSERT_EQ(v.output[lane], s.output[lane]) << form.name << ", " << width << " lanes, round " << round;
            ASSERT_EQ(v.voiceOutput[lane], s.voiceOutput[lane]) << form.name << ", " << width << " lanes, round " << round;
            // The portable pass is the per-voice step, lane by lane.
            EXPECT_EQ(scalarOut[4 * group + lane][frames], s.voiceOutput[lane]);
          }
        }
      }
    }
  }
}

TEST(SendMix, EqualsOneSendAfterAnother) {
  // Up to four sends of one block, some on one cell, cells that start the
  // block and cells that already hold sums near the limits, blocks of every
  // length up to a full one: the vector forms (generic vectors everywhere,
  // AVX2 where the processor has it, and AVX-512 too) and the portable loop
  // against addSend, send by send; each block's cells beyond its frames
  // stay untouched.
  Random random(91);
  constexpr int kMaxFrames = 256;
  for (int round = 0; round < 400; ++round) {
    const int frames = random.chance(50) ? random.between(1, 23) : random.between(1, kMaxFrames);
    std::vector<int32_t> block(size_t(kMaxFrames) + 8);
    for (int t = 0; t < frames; ++t) {
      block[size_t(t)] = random.chance(10) ? (random.chance(50) ? 0x7FFFFF : -0x800000)
                                           : random.between(-0x800000, 0x7FFFFF);
    }
    const int cellCount = random.between(1, 4);
    std::vector<std::vector<int32_t>> start(size_t(cellCount), std::vector<int32_t>(size_t(kMaxFrames) + 8));
    for (auto& cell : start) {
      for (int32_t& word : cell) word = random.chance(50) ? random.between(-0x800000, 0x7FFFFF) : 0x5A5A5A;
    }
    struct Choice {
      int cell;
      int32_t level;
      bool first;
    };
    const int count = random.below(5);
    std::vector<Choice> choices;
    std::vector<bool> seen(static_cast<size_t>(cellCount), false);
    for (int s = 0; s < count; ++s) {
      const int cell = random.below(cellCount);
      const int32_t level = random.chance(10) ? 1023 : random.between(1, 1023);
      choices.push_back({cell, level, !seen[size_t(cell)] && random.chance(70)});
      seen[size_t(cell)] = true;
    }
    auto expected = start;
    for (const Choice& c : choices) {
      for (int t = 0; t < frames; ++t) {
        int32_t& word = expected[size_t(c.cell)][size_t(t)];
        word = gs88::VoiceBank::addSend(c.first ? 0 : word, block[size_t(t)], c.level);
      }
    }
    struct Form {
      const char* name;
      void (*mix)(const gs88::SendTarget*, int, const int32_t*, int);
    };
    std::vector<Form> forms = {{"chosen", gs88::mixSends},
                               {"portable", gs88::mixSendsPortable},
                               {"generic vector", gs88::mixSendsGenericVector}};
#if defined(__x86_64__)
    if (gs88::mixSendsHasAvx2()) forms.push_back({"AVX2", gs88::mixSendsAvx2});
    if (gs88::mixSendsHasAvx512()) forms.push_back({"AVX-512", gs88::mixSendsAvx512});
#endif
    for (const Form& form : forms) {
      auto cells = start;
      gs88::SendTarget targets[4];
      for (int s = 0; s < count; ++s) {
        targets[s] = {cells[size_t(choices[size_t(s)].cell)].data(), choices[size_t(s)].level,
                      choices[size_t(s)].first};
      }
      form.mix(targets, count, block.data(), frames);
      ASSERT_EQ(cells, expected) << form.name << ", round " << round;
    }
  }
}

// Voices whose state settles: resets, and stopped voices at a steady,
// clearly audible level (quieter stopped voices are rounded to silence by
// the rest check, which a bank that never rests does not do).
gs88::VoiceStart settlingStart(Random& random) {
  gs88::VoiceStart start = randomStart(random);
  start.waveBank = uint8_t(random.below(5));
  for (auto* ramp : {&start.pitch, &start.cutoff, &start.resonance, &start.envelope, &start.level}) {
    ramp->control.rampMode = uint8_t(random.below(2));
    ramp->control.envelopeEndFlag = 0;
  }
  if (random.chance(50)) {
    start.pitch.initial = start.pitch.destination = 0;
    start.envelope.initial = start.envelope.destination = 0x30000;
    start.level.initial = start.level.destination = 0x30000;
    start.ampCombineMode = 0;
    start.level.control.rampRange = 3;
    start.ampTarget = 0xFFFFE;
    start.amplifierGain = 0xFFFF;
  } else {
    start.pitch.initial = random.between(0x30000, 0x3FFFF);
    start.pitch.destination = random.between(0x30000, 0x3FFFF);
  }
  return start;
}

TEST(IdleSkipping, SameCellsAsNoSkipping) {
  Random random(2024);
  auto skipping = makeBank();
  auto running = makeBank();
  running->setIdleSkipping(false);
  std::vector<VoiceBank*> banks = {skipping.get(), running.get()};
  Frames a, b;
  int restingSeen = 0;
  for (int block = 0; block < 400; ++block) {
    const int phase = block % 100;
    if (phase < 40 && random.chance(30)) {
      const int voice = random.below(64);
      const gs88::VoiceStart start = settlingStart(random);
      for (VoiceBank* bank : banks) bank->startVoice(voice, start);
    }
    if (phase < 60 && random.chance(20)) {
      // A slow level move on a stopped voice: it rests between its slots.
      const int voice = random.below(64);
      const int destination = random.between(0x28000, 0x38000);
      for (VoiceBank* bank : banks) {
        if (bank->phaseStep(voice) == 0) bank->setRampDestination(voice, Ramp::Level, destination);
      }
    }
    if (phase >= 60 && phase < 70) {
      for (int v = 0; v < 64; ++v) {
        if (random.chance(20)) {
          for (VoiceBank* bank : banks) bank->resetVoice(v);
        }
      }
    }
    const int frames = random.between(1, 256);
    const int n = skipping->renderFrames(a.data(), frames, false);
    ASSERT_EQ(running->renderFrames(b.data(), frames, false), n);
    for (int t = 0; t < n; ++t) ASSERT_EQ(a[t], b[t]) << "block " << block << ", frame " << t;
    for (int v = 0; v < 64; ++v) restingSeen += skipping->voiceState(v).resting;
  }
  EXPECT_GT(restingSeen, 1000);
}

}  // namespace
