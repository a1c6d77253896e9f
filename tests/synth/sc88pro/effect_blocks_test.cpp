// Timing of the reverb, chorus, delay and double-module paths, shown with
// impulses through hand-built register sets. Every fixture runs with idle
// skipping on and off: the shortcuts must not change a word.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "synth/sc88pro/effects/effect_processor.h"
#include "tests/support/sc88pro_effects.h"

namespace {

using gs88::DelayMemory;
using gs88::EffectParameterSet;
using gs88::EffectProcessor;
using gs88::EffectProcessorProbe;
using gs88::LineTap;
using gs88::ReverbParameters;
using gs88::StereoWord;
using sc88pro_effects::Cells;
using sc88pro_effects::cellsWith;
using sc88pro_effects::closedSet;
using sc88pro_effects::holdLevels;

using sc88pro_effects::kPassFilter;
constexpr int32_t kUnityLevel = 16384;

// A reverb whose every tap reads `quiet` (a line that stays zero) and whose
// gains are 0, so a test opens only the path it examines.
ReverbParameters silentReverb(LineTap quiet) {
  ReverbParameters r;
  r.sendGain = 8192;
  r.chorusGain = r.delayGain = 0;
  r.inputFilter = kPassFilter;
  r.preDelayTap = quiet;
  for (auto& a : r.allpasses) a.tap = quiet;
  for (auto* loop : {&r.firstLoop, &r.secondLoop}) {
    loop->inputTap = loop->firstAllpassTap = loop->secondAllpassInputTap = loop->secondAllpassTap = quiet;
    loop->secondAllpassDelayedGain = 0;
  }
  r.leftTaps.fill(quiet);
  r.rightTaps.fill(quiet);
  r.leftTapGains.fill(0);
  r.rightTapGains.fill(0);
  return r;
}

struct SingleReverb {
  EffectProcessor p;
  EffectParameterSet set = closedSet();
  explicit SingleReverb(bool skipping) {
    p.setIdleSkipping(skipping);
    holdLevels(set);
    set.reverb = silentReverb({13, 100});
    for (int slot : {1, 2, 3, 4}) EffectProcessorProbe::levels(p)[size_t(slot)] = kUnityLevel;
  }
  // Reverb left output after each frame; `send[i]` enters in call i and is
  // computed in call i + 1.
  std::vector<int32_t> leftOutput(const std::vector<int32_t>& send, size_t frames) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < frames; ++i) {
      p.processFrame(set, cellsWith({{10, i < send.size() ? send[i] : 0}}), {});
      out.push_back(EffectProcessorProbe::reverb(p, 0).outputLeft);
    }
    return out;
  }
};

TEST(SystemReverb, OutputTapsReadByTheirPlaceInTheFrame) {
  // leftTaps[0] is read before line 0 is written, the other taps after.
  struct Case {
    const char* name;
    size_t tap;  // 0..3 left, 4..7 right
    LineTap at;
    int32_t firstFrame;
  };
  const Case cases[] = {
      {"leftTaps[0] on line 0 reads the old word", 0, {0, 0}, 0},
      {"leftTaps[1] on line 0 reads this frame's word", 1, {0, 0}, 1000},
      {"rightTaps[0] on line 0 reads this frame's word", 4, {0, 0}, 1000},
      {"leftTaps[0] of length 1 reads the previous word", 0, {0, 1}, 0},
  };
  for (bool skipping : {true, false}) {
    for (const Case& c : cases) {
      SingleReverb r(skipping);
      auto& taps = c.tap < 4 ? r.set.reverb.leftTaps : r.set.reverb.rightTaps;
      auto& gains = c.tap < 4 ? r.set.reverb.leftTapGains : r.set.reverb.rightTapGains;
      taps[c.tap % 4] = c.at;
      gains[c.tap % 4] = 8192;
      std::vector<int32_t> out;
      for (int i = 0; i < 4; ++i) {
        r.p.processFrame(r.set, cellsWith({{10, i == 0 ? 1000 : 0}}), {});
        out.push_back(c.tap < 4 ? EffectProcessorProbe::reverb(r.p, 0).outputLeft
                                : EffectProcessorProbe::reverb(r.p, 0).outputRight);
      }
      EXPECT_EQ(out[1], c.firstFrame) << c.name;
      if (c.at.length == 1) {
        EXPECT_EQ(out[2], 1000) << c.name;
      }
    }
  }
}

// Pass the pre-delayed input through the three first allpasses unchanged
// to line 4, then into the first loop through its input tap, which writes
// the damped value to line 5; the output reads line 5.
void routeLine4IntoFirstLoop(ReverbParameters& r, LineTap inputTap) {
  r.preDelayTap = {0, 0};
  for (int k = 0; k < 3; ++k) r.allpasses[size_t(k)].feedforwardGain = 8192;
  r.firstLoop.inputTap = inputTap;
  r.firstLoop.dampingInputGain = 8192;
  r.leftTaps[1] = {5, 0};
  r.leftTapGains[1] = 8192;
}

TEST(SystemReverb, ALine4TapSeesTheWordWrittenAfterIt) {
  for (bool skipping : {true, false}) {
    {
      SingleReverb r(skipping);
      routeLine4IntoFirstLoop(r.set.reverb, {4, 1});
      const auto out = r.leftOutput({1000}, 4);
      EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 1000, 0}));
    }
    {
      // Length 0: line 4 is written after the read, so the word is the one
      // from a whole line ago.
      SingleReverb r(skipping);
      routeLine4IntoFirstLoop(r.set.reverb, {4, 0});
      const auto out = r.leftOutput({1000}, 65540);
      EXPECT_EQ(out[1], 0);
      EXPECT_EQ(std::count(out.begin(), out.end(), 1000), 1);
      EXPECT_EQ(out[65537], 1000);
    }
  }
}

TEST(SystemReverb, LoopLevelZeroOpensTheLoop) {
  struct Case {
    int32_t loopLevel;
    std::vector<int32_t> response;
  };
  for (bool skipping : {true, false}) {
    for (const Case& c : {Case{kUnityLevel, {0, 1000, 1000, 1000, 1000}}, Case{0, {0, 1000, 0, 0, 0}}}) {
      SingleReverb r(skipping);
      auto& rv = r.set.reverb;
      rv.preDelayTap = {0, 0};
      for (auto& a : rv.allpasses) a.feedforwardGain = 8192;  // diffused = the input
      // The loop's own previous output comes back through its input tap.
      rv.firstLoop.inputTap = {5, 1};
      rv.firstLoop.dampingInputGain = 8192;
      rv.leftTaps[1] = {5, 0};
      rv.leftTapGains[1] = 8192;
      EffectProcessorProbe::levels(r.p)[3] = c.loopLevel;
      EXPECT_EQ(r.leftOutput({1000}, 5), c.response) << "loop level " << c.loopLevel;
    }
  }
}

// A register set can name any line number; those past the fifteen lines
// read and write the last one, never past the words.
TEST(DelayMemory, LineNumbersPastTheMemoryUseTheLastLine) {
  DelayMemory m;
  m.frameCounter = 65534;  // the frames below cross the end of the lines
  for (int32_t frame = 0; frame < 4; ++frame, ++m.frameCounter)
    for (int line = 0; line < 15; ++line) m.write(gs88::WritePoint(line), 100 * line + frame);
  m.write(200, 7777);  // frame 4, on line 14

  struct Case {
    int line;
    int32_t length;
    int32_t word;
  };
  const Case cases[] = {
      {0, 1, 3},       {0, 4, 0},      {7, 2, 702},     {13, 3, 1301},
      {14, 0, 7777},   {14, 1, 1403},  {15, 0, 7777},   {15, 4, 1400},
      {99, 2, 1402},   {255, 1, 1403}, {255, 65536, 7777}, {3, 65536, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.read(gs88::WritePoint(c.line), c.length), c.word) << "line " << c.line << " length " << c.length;
    EXPECT_EQ(m.read(LineTap{gs88::WritePoint(c.line), c.length}), c.word) << "tap on line " << c.line;
  }
}

// The reverb stores its first twelve lines' words and keeps their records
// together once a frame; the records must come out as one `write` a line
// would leave them: loud words (beyond 63 either way), changed words, the
// all-zero flag, and saturation of the stored word.
TEST(DelayMemory, BatchedRecordsMatchWriteByWrite) {
  DelayMemory single, batched;
  std::mt19937 rng(1988);
  const auto pick = [&rng](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  constexpr int kLinesBatched = DelayMemory::kBatchedLines;
  for (int frame = 0; frame < 6000; ++frame) {
    // Stretches of silence first, so the all-zero flag must hold; then
    // words near the loud limit, repeats of the last word, and values past
    // the 24-bit range.
    std::array<int64_t, kLinesBatched> values{};
    for (int line = 0; line < kLinesBatched && frame >= 40; ++line) {
      switch (pick(0, 4)) {
        case 0: values[size_t(line)] = single.lastValue[size_t(line)]; break;
        case 1: values[size_t(line)] = pick(-65, 65); break;
        case 2: values[size_t(line)] = pick(-9000000, 9000000); break;
        case 3: values[size_t(line)] = 0; break;
        default: values[size_t(line)] = pick(-3, 3) * (int64_t(1) << 40); break;
      }
    }
    DelayMemory::BatchedWords batch;
    for (int line = 0; line < kLinesBatched; ++line) {
      single.write(gs88::WritePoint(line), values[size_t(line)]);
      batched.store(gs88::WritePoint(line), values[size_t(line)], batch);
    }
    batched.noteReverbWrites(batch);
    for (int line = 0; line < kLinesBatched; ++line) {
      const gs88::WritePoint l = gs88::WritePoint(line);
      ASSERT_EQ(batched.read(l, 0), single.read(l, 0)) << "frame " << frame << " line " << line;
      ASSERT_EQ(batched.lastValue[size_t(line)], single.lastValue[size_t(line)]) << "frame " << frame << " line " << line;
      ASSERT_EQ(batched.lastChangeTime[size_t(line)], single.lastChangeTime[size_t(line)])
          << "frame " << frame << " line " << line;
      ASSERT_EQ(batched.lastLoudTime[size_t(line)], single.lastLoudTime[size_t(line)])
          << "frame " << frame << " line " << line;
    }
    ASSERT_EQ(batched.allZero, single.allZero) << "frame " << frame;
    if (frame == 39) {
      EXPECT_TRUE(batched.allZero);
    }
    ++single.frameCounter;
    ++batched.frameCounter;
  }
  EXPECT_FALSE(batched.allZero);
}

TEST(SystemReverb, ClearReverbMemoryTouchesOnlyThatModulesReverbLines) {
  EffectProcessor p;
  DelayMemory& b = EffectProcessorProbe::memory(p, 1);
  b.frameCounter = 500;
  for (int line = 0; line < 15; ++line) b.write(gs88::WritePoint(line), 1000 + line);

  // A running single-layout reverb, and its twin that sees module B cleared.
  EffectProcessor twin;
  EffectParameterSet set;  // power-on set: a busy reverb
  std::vector<gs88::EffectOutput> a, t;
  for (int i = 0; i < 3000; ++i) {
    const Cells c = cellsWith({{10, (i % 97) * 1000}, {11, (i % 31) * 2000}});
    if (i == 1500) p.clearReverbMemory(1);
    a.push_back(p.processFrame(set, c, {}));
    t.push_back(twin.processFrame(set, c, {}));
  }
  EXPECT_EQ(a, t);
  for (int line = 0; line <= 12; ++line) {
    EXPECT_EQ(b.lastValue[size_t(line)], 0) << line;
    EXPECT_EQ(b.lastChangeTime[size_t(line)], 500u - 65537u) << line;
    EXPECT_EQ(b.read(gs88::WritePoint(line), 0), 0) << line;
  }
  EXPECT_EQ(b.read(13, 0), 1013);
  EXPECT_EQ(b.read(14, 0), 1014);

  // Module A: lines 0..12 cleared, loops' damped values gone, outputs and
  // lines 13 and 14 kept.
  DelayMemory& m = EffectProcessorProbe::memory(p, 0);
  const auto before = EffectProcessorProbe::reverb(p, 0);
  const int32_t chorusWord = m.read(13, 1);
  p.clearReverbMemory(0);
  const auto after = EffectProcessorProbe::reverb(p, 0);
  EXPECT_EQ(after.firstLoopDamped, 0);
  EXPECT_EQ(after.secondLoopDamped, 0);
  EXPECT_EQ(after.outputLeft, before.outputLeft);
  EXPECT_EQ(after.inputFilter, before.inputFilter);
  EXPECT_EQ(m.read(13, 1), chorusWord);
  for (int line = 0; line <= 12; ++line)
    for (int32_t len : {0, 1, 777, 40000}) ASSERT_EQ(m.read(gs88::WritePoint(line), len), 0) << line;
}

struct SingleChorus {
  EffectProcessor p;
  EffectParameterSet set = closedSet();
  explicit SingleChorus(bool skipping) {
    p.setIdleSkipping(skipping);
    holdLevels(set);
    set.chorus.sendGain = 8192;
    set.chorus.voiceSendLevel = 8192;
    set.chorus.inputFilter = kPassFilter;
    for (int slot : {5, 6}) EffectProcessorProbe::levels(p)[size_t(slot)] = kUnityLevel;
  }
};

TEST(SystemChorus, FrozenLfoHoldsBothTapsAtCentrePlusDepth) {
  SingleChorus c(true);
  c.set.chorus.lfoRate = 0;
  c.set.chorus.rightCenter = 10 * 4096;
  c.set.chorus.leftCenter = 20 * 4096;
  c.set.chorus.rightDepth = 16;
  c.set.chorus.leftDepth = 16;
  EffectProcessorProbe::chorus(c.p, 0).lfoPhase = 0x400000;
  for (int i = 0; i < 3; ++i) {
    c.p.processFrame(c.set, Cells{}, {});
    const auto& st = EffectProcessorProbe::chorus(c.p, 0);
    EXPECT_EQ(st.lfoPhase, 0x400000);
    EXPECT_EQ(st.rightTapDelay, 10 * 4096 + 16 * 0x400000 / 8192);
    // The left tap sits at phase C00000h, whose triangle is 3FFFFFh.
    EXPECT_EQ(st.leftTapDelay, 20 * 4096 + 16 * 0x3FFFFF / 8192);
  }
}

TEST(SystemChorus, InterpolatedTapsWeighTheirWordsBy32767) {
  struct Case {
    const char* name;
    int32_t delay;  // samples x 4096
    std::vector<int32_t> response;  // right output to an impulse of 32768
  };
  const Case cases[] = {
      {"delay 0 reads this frame's word", 0, {32767, 0, 0, 0}},
      {"whole delay weighs the far word 0", 2 * 4096, {0, 0, 32767, 0}},
      {"half way", 4096 + 2048, {0, 16383, 16384, 0}},
  };
  for (bool skipping : {true, false}) {
    for (const Case& k : cases) {
      SingleChorus c(skipping);
      c.set.chorus.rightCenter = k.delay;
      std::vector<int32_t> out;
      for (size_t i = 0; i < k.response.size() + 1; ++i) {
        c.p.processFrame(c.set, cellsWith({{11, i == 0 ? 32768 : 0}}), {});
        if (i > 0) out.push_back(EffectProcessorProbe::chorus(c.p, 0).outputRight);
      }
      EXPECT_EQ(out, k.response) << k.name;
    }
  }
}

struct SingleDelay {
  EffectProcessor p;
  EffectParameterSet set = closedSet();
  explicit SingleDelay(bool skipping) {
    p.setIdleSkipping(skipping);
    holdLevels(set);
    set.delay.sendGain = 8192;
    set.delay.voiceSendLevel = 8192;
    set.delay.inputFilter = kPassFilter;
    for (int slot : {9, 10}) EffectProcessorProbe::levels(p)[size_t(slot)] = kUnityLevel;
  }
};

TEST(SystemDelay, CentreTapPassesTheSignalUnchanged) {
  for (bool skipping : {true, false}) {
    SingleDelay d(skipping);
    d.set.delay.centerTap = {14, 5};
    d.set.delay.centerTapToLeft = d.set.delay.centerTapToRight = 8192;
    std::vector<int32_t> left, right;
    for (int i = 0; i < 9; ++i) {
      d.p.processFrame(d.set, cellsWith({{12, i == 0 ? 123456 : 0}}), {});
      left.push_back(EffectProcessorProbe::delay(d.p).outputLeft);
      right.push_back(EffectProcessorProbe::delay(d.p).outputRight);
    }
    const std::vector<int32_t> expected{0, 0, 0, 0, 0, 0, 123456, 0, 0};
    EXPECT_EQ(left, expected);
    EXPECT_EQ(right, expected);
  }
}

TEST(SystemDelay, ClearingSweepsExactlyThe28800WordsBehindIt) {
  for (bool skipping : {true, false}) {
    SingleDelay d(skipping);
    const Cells older = cellsWith({{12, 1000}});
    const Cells during = cellsWith({{12, 7}});
    // The processor lags by one frame: call i writes the cells of call i - 1.
    for (int i = 0; i < 40000; ++i) d.p.processFrame(d.set, older, {});
    d.p.processFrame(d.set, during, {});  // writes the last 1000
    EffectParameterSet clearing = d.set;
    clearing.delay.clearing = true;
    for (int i = 0; i < 3200; ++i) d.p.processFrame(clearing, during, {});
    const DelayMemory& m = EffectProcessorProbe::memory(d.p, 0);
    // The newest 3200 words were written while clearing; the 28800 before
    // were swept; older ones stay.
    for (int32_t back = 1; back <= 3200; ++back) ASSERT_EQ(m.read(14, back), 7) << back;
    for (int32_t back = 3201; back <= 3200 + 28800; ++back) ASSERT_EQ(m.read(14, back), 0) << back;
    for (int32_t back = 3200 + 28801; back <= 40000; ++back) ASSERT_EQ(m.read(14, back), 1000) << back;
  }
}

// Double layout: module B's reverb writes its input to line 1 and (through
// the second loop) line 12; unused taps read line 0, never written here.
struct DoubleModule {
  EffectProcessor p;
  EffectParameterSet set = closedSet();
  explicit DoubleModule(bool skipping) {
    p.setIdleSkipping(skipping);
    set.doubleModule = true;
    holdLevels(set);
    set.reverb = silentReverb({0, 0});
    set.moduleBReverb = silentReverb({0, 0});
    set.moduleBReverb.secondLoop.secondAllpassInputTap = {1, 0};
    set.moduleBReverb.secondLoop.secondAllpassFeedforward = 8192;
    for (size_t slot : {1, 4, 5, 6, 7}) {
      EffectProcessorProbe::levels(p)[slot] = kUnityLevel;
      EffectProcessorProbe::moduleBLevels(p)[slot] = kUnityLevel;
    }
    EffectProcessorProbe::levels(p)[0] = 8192;
    EffectProcessorProbe::moduleBMasterLevel(p) = 8192;
  }
};

TEST(DoubleModule, ModuleBTapsReadByTheirPlaceInTheFrame) {
  struct Case {
    const char* name;
    size_t tap;  // 0..3 left, 4..7 right
    gs88::WritePoint line;
    bool thisFrame;
  };
  const Case cases[] = {
      {"leftTaps[2] is read before any write", 2, 1, false},
      {"leftTaps[3] is read before any write", 3, 1, false},
      {"rightTaps[0] is read before any write", 4, 1, false},
      {"rightTaps[2] is read before any write", 6, 1, false},
      {"rightTaps[3] is read before any write", 7, 1, false},
      {"leftTaps[0] on line 1", 0, 1, true},
      {"leftTaps[1] on line 1", 1, 1, true},
      {"rightTaps[1] on line 1", 5, 1, true},
      {"leftTaps[0] on line 12 is read before line 12 is written", 0, 12, false},
      {"rightTaps[1] on line 12 is read before line 12 is written", 5, 12, false},
  };
  for (bool skipping : {true, false}) {
    for (const Case& c : cases) {
      DoubleModule d(skipping);
      auto& rv = d.set.moduleBReverb;
      (c.tap < 4 ? rv.leftTaps : rv.rightTaps)[c.tap % 4] = {c.line, 0};
      (c.tap < 4 ? rv.leftTapGains : rv.rightTapGains)[c.tap % 4] = 8192;
      std::vector<int32_t> out;
      for (int i = 0; i < 3; ++i) {
        d.p.processFrame(d.set, cellsWith({{12, i == 0 ? 1000 : 0}}), {});
        const auto& st = EffectProcessorProbe::reverb(d.p, 1);
        out.push_back(c.tap < 4 ? st.outputLeft : st.outputRight);
      }
      EXPECT_EQ(out[1], c.thisFrame ? 1000 : 0) << c.name;
      EXPECT_EQ(out[2], 0) << c.name;
    }
  }
}

TEST(DoubleModule, ModuleBGoesToTheMainOutputsOrToOutput2) {
  DoubleModule d(true);
  d.set.moduleBDryLeftGain = d.set.moduleBDryRightGain = 8192;
  d.set.out2.leftGain = d.set.out2.rightGain = 8192;
  d.set.moduleBToMainLeft = d.set.moduleBToMainRight = 8192;
  const Cells cells = cellsWith({{10, 1000}, {11, 2000}, {18, 50}, {19, 60}});
  auto out = sc88pro_effects::run(d.p, d.set, {cells, cells, cells});
  EXPECT_EQ(out[2].mainLeft, 1000);
  EXPECT_EQ(out[2].mainRight, 2000);
  EXPECT_EQ(out[2].out2Left, 50);
  EXPECT_EQ(out[2].out2Right, 60);

  // Routed to OUTPUT 2 (the four gains swapped): at once, scaled by the
  // module B master level.
  d.set.moduleBToMainLeft = d.set.moduleBToMainRight = 0;
  d.set.moduleBToOut2Left = d.set.moduleBToOut2Right = 8192;
  EffectProcessorProbe::moduleBMasterLevel(d.p) = 4096;
  out = sc88pro_effects::run(d.p, d.set, {cells, cells});
  EXPECT_EQ(out[1].mainLeft, 0);
  EXPECT_EQ(out[1].mainRight, 0);
  EXPECT_EQ(out[1].out2Left, 525);
  EXPECT_EQ(out[1].out2Right, 1030);
}

TEST(DoubleModule, TheInsertionReturnReachesOnlyModuleA) {
  for (bool skipping : {true, false}) {
    DoubleModule d(skipping);
    d.set.insertion.returnLeftGain = d.set.insertion.returnRightGain = 8192;
    d.set.insertion.returnLeftToEffects = d.set.insertion.returnRightToEffects = 8192;
    for (auto* r : {&d.set.reverb, &d.set.moduleBReverb}) r->insertionGain = 8192;
    for (auto* c : {&d.set.chorus, &d.set.moduleBChorus}) {
      c->insertionGain = 8192;
      c->sendGain = 8192;
      c->inputFilter = kPassFilter;
    }
    // The chorus is heard only on line 13, not in the reverb.
    EffectProcessorProbe::levels(d.p)[7] = EffectProcessorProbe::moduleBLevels(d.p)[7] = 0;
    for (int i = 0; i < 5; ++i) d.p.processFrame(d.set, Cells{}, StereoWord::pack(300, 400));
    const DelayMemory& a = EffectProcessorProbe::memory(d.p, 0);
    const DelayMemory& b = EffectProcessorProbe::memory(d.p, 1);
    EXPECT_EQ(a.lastValue[1], 700);
    EXPECT_EQ(a.lastValue[13], 700);
    EXPECT_EQ(b.lastValue, (std::array<int32_t, 15>{}));
    EXPECT_TRUE(b.allZero);
    EXPECT_FALSE(a.allZero);
  }
}

TEST(DoubleModule, AHoldingModuleBReverbKeepsItsOutputsWhileItsChorusRuns) {
  DoubleModule d(true);
  auto& rv = d.set.moduleBReverb;
  rv.leftTaps[0] = {1, 1};
  rv.leftTapGains[0] = 8192;
  rv.secondLoop.secondAllpassInputTap = {1, 1};  // every tap settles after a frame
  auto& ch = d.set.moduleBChorus;
  ch.sendGain = 8192;
  ch.inputFilter = kPassFilter;
  ch.leftCenter = ch.rightCenter = 2 * 4096;
  d.set.moduleBToMainLeft = 8192;
  EffectProcessorProbe::moduleBLevels(d.p)[7] = 0;  // chorus kept out of the reverb
  // A steady reverb send and a chorus send that keeps changing.
  std::vector<gs88::EffectOutput> out;
  for (int i = 0; i < 20; ++i) out.push_back(d.p.processFrame(d.set, cellsWith({{12, 5000}, {13, 100 * i}}), {}));
  ASSERT_EQ(EffectProcessorProbe::reverb(d.p, 1).outputLeft, 5000);
  ASSERT_TRUE(EffectProcessorProbe::reverbSnapshotValid(d.p, 1));
  // While holding, the reverb reads no taps: a word changed behind its back
  // is not heard, and the outputs stay.
  DelayMemory& b = EffectProcessorProbe::memory(d.p, 1);
  b.words[1 * 65536 + ((b.frameCounter - 1) & 0xFFFF)] = 777;
  for (int i = 20; i < 30; ++i) {
    out.push_back(d.p.processFrame(d.set, cellsWith({{12, 5000}, {13, 100 * i}}), {}));
    EXPECT_EQ(EffectProcessorProbe::reverb(d.p, 1).outputLeft, 5000);
  }
  // The chorus still runs: main left = reverb 5000 + the chorus's left tap.
  for (size_t i = 24; i < 30; ++i) EXPECT_EQ(out[i].mainLeft, 5000 + 32767 * int64_t(100 * (i - 4)) / 32768) << i;
}

}  // namespace
