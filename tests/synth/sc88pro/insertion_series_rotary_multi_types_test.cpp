// The series insertion types (02 06 EH -> Chorus, 02 07 EH -> Flanger,
// 02 08 EH -> Delay, 02 09 Cho -> Delay, 02 0A FL -> Delay, 02 0B Cho->
// Flanger) and 03 00 Rotary Multi: their programs against reference models
// written from the block rules with cells set directly, the behaviours their
// procedures promise, and the procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/types/insertion_type_0206_EH_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0208_EH_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0209_Cho_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_020b_Cho_Flanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0300_Rotary_Multi.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using sc88pro_rom::insertionTableValue;
using namespace sc88pro_insertion_models;

// ---------------------------------------------------------------------------
// Reference pieces, from the block rules.

struct DcModel {
  // Carried from frame to frame: run reads the previous s in the gain term and writes the new s
  // only after y is formed. An input change therefore reaches s in the same frame but reaches y
  // only on the next.
  int32_t s = 0;
  // Every cell name hangs off the prefix n. The gain2 and k terms each pair a high cell at shift 7
  // with a Low cell at shift 15, so one coefficient spans two cells.
  int32_t run(const Cells& k, const std::string& n, int32_t x) {
    const int32_t y = sat(fl(x, k(n + ".gain2"), 7) + fl(x, k.low(n + ".gain2Low"), 15) + fl(s, k(n + ".gain"), 5));
    // The update uses the y just computed, weighted by the k pair, plus the retained s weighted by
    // unity at shift 5.
    s = sat(fl(s, k(n + ".unity"), 5) + fl(y, k(n + ".k"), 7) + fl(y, k.low(n + ".kLow"), 15));
    return y;
  }
};

// dc blocker, high-pass, four-step drive, high-pass, mixed back into the
// dc-blocked signal.
struct EnhancerModel {
  // The five prefixes name the cell groups of the five stages. 02 06 passes dcBlocker_1, iir1_1,
  // gainChain_1, iir1_2 and mix_1, and 02 08 builds a second enhancer from a second set for its
  // right channel.
  EnhancerModel(std::string d, std::string h, std::string c, std::string h2, std::string m)
      : dc(std::move(d)), hp(std::move(h)), chain(std::move(c)), hp2(std::move(h2)), mix(std::move(m)) {}
  std::string dc, hp, chain, hp2, mix;
  DcModel blocker{};
  // y1 and h1 hold the first high-pass's previous input and output, and g1 and e1 do the same for
  // the second. All start at zero, as a freshly started model must.
  int32_t y1 = 0, h1 = 0, g1 = 0, e1 = 0;
  int32_t run(const Cells& k, int32_t a) {
    const int32_t y = blocker.run(k, dc, a);
    // One-pole high-pass: the current input, the previous input and the previous output, each
    // weighted at shift 7.
    const int32_t h = sat(fl(y, k(hp + ".b0"), 7) + fl(y1, k(hp + ".b1"), 7) + fl(h1, k(hp + ".a1"), 7));
    y1 = y;
    h1 = h;
    int32_t g = h;
    // Three drive steps at shift 5 and a fourth at shift 7. Each result is saturated before the
    // next step, so clipping between steps is part of the reference.
    for (const char* f : {".gain", ".gain2", ".gain3"}) g = sat(fl(g, k(chain + f), 5));
    g = sat(fl(g, k(chain + ".gain4"), 7));
    const int32_t e = sat(fl(g, k(hp2 + ".b0"), 7) + fl(g1, k(hp2 + ".b1"), 7) + fl(e1, k(hp2 + ".a1"), 7));
    g1 = g;
    e1 = e;
    // The driven, filtered signal (gain2) is added to the dc-blocked signal y (gain), not to the
    // raw input.
    return sat(fl(e, k(mix + ".gain2"), 7) + fl(y, k(mix + ".gain"), 5));
  }
};

// Advances the phase by the rate pair: rate in units of 128 plus half the Low byte. For example,
// rate 12 and rateLow 200 add 1536 + 100 = 1636 to the weighted phase before the wrap. The phase
// is updated in place and also returned.
int32_t lfoStep(const Cells& k, const std::string& lfo, int32_t& phase) {
  phase = wrapModel(fl(phase, k(lfo + ".unity"), 5) + k(lfo + ".rate") * 128 + (k.low(lfo + ".rateLow") >> 1));
  return phase;
}
int32_t secondPhase(const Cells& k, const std::string& lfo, int32_t phase, const char* gain) {
  // Derives the second wave's phase from the first with no state of its own: the phase weighted by
  // the named gain, plus offset in units of 2^17, wrapped.
  return wrapModel(fl(phase, k(lfo + "." + gain), 5) + k(lfo + ".offset") * 131072);
}
// min(rect), then the weighted square and the weighted triangle.
int32_t wave(const Cells& k, const std::string& lfo, int32_t phase, const char* rectifier, const char* linear,
             const char* square) {
  // Both wave shapes start from the phase rectified with the named rectifier cell.
  const int32_t t = rectModel(phase, k(lfo + "." + rectifier));
  // A null square name drops the squared term. Otherwise the square is saturated before its
  // weighting, and a null linear name likewise drops the linear term below.
  const int64_t squared = square ? fl(sat(sp(t, t)), k(lfo + "." + square), 5) : 0;
  return sat(squared + (linear ? fl(t, k(lfo + "." + linear), 5) : 0));
}
// A tap with two offset pairs at 2^17 / 2^9 and a 16-bit plain depth.
int32_t modulatedTap(const Cells& k, const InsertionType& type, const DelayModel& memory, const std::string& t,
                     int32_t w) {
  // Worked: offsets 20 and 20 with Low bytes 0 give (20 + 20) * 131072 = 5,242,880, before the two
  // wave terms are added at shifts 7 and 15.
  const int64_t d = (k(t + ".offset") + k(t + ".offset2")) * 131072 +
                    (k.low(t + ".offsetLow") + k.low(t + ".offset2Low")) * 512 + fl(w, k(t + ".gain"), 7) +
                    fl(w, k.low(t + ".gainLow"), 15);
  // The interpolated read takes the two named base positions of the tap, with gain2 as its fourth
  // argument.
  return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                             k(t + ".gain2"));
}
int32_t mix2(const Cells& k, const std::string& m, int32_t second, int32_t first) {
  // The first value argument is weighted by gain2 and the second by gain, both at shift 7. The
  // frame methods pass the wet signal first and the dry second.
  return sat(fl(second, k(m + ".gain2"), 7) + fl(first, k(m + ".gain"), 7));
}
// The echo tap's position as the coefficients hold it (a test may move it).
int32_t echoOf(const Cells& k, const InsertionType& type, const DelayModel& memory, const std::string& chain) {
  // Looks the tap up by name in the type's position list and reads the coefficients' current
  // value. A test that rewrites c.positions therefore changes what the model hears, and with no
  // matching name the model reads position 0.
  int64_t position = 0;
  for (size_t i = 0; i < type.positions.size(); ++i)
    if (std::string_view(type.positions[i].name) == "delayTap_1.tapPosition") position = k.c.positions[i];
  const int64_t v = memory.sample(position);
  // Three parallel weights of the same sample: gain and coefficient at shift 7, and the Low byte
  // at shift 15, summed before the shift-5 stage.
  const int32_t g = sat(fl(v, k(chain + ".gain"), 7) + fl(v, k(chain + ".coefficient"), 7) +
                        fl(v, k.low(chain + ".gainLow"), 15));
  return sat(fl(g, k(chain + ".gain2"), 5));
}

// Moderate settings of the cells the procedures write: every term live.
void setTap(const Cells& k, std::mt19937& rng, const std::string& t, int offset) {
  std::uniform_int_distribution<int> byte(0, 255);
  // offset and offset2 get the same value, so the tap's coarse offset is twice it. The Low bytes
  // and gainLow come from rng, so the seed fixes them.
  k.set(t + ".offset", offset);
  k.set(t + ".offsetLow", byte(rng));
  k.set(t + ".offset2", offset);
  k.set(t + ".offset2Low", byte(rng));
  k.set(t + ".gain", 3);
  k.set(t + ".gainLow", byte(rng));
}
void setLfo(const Cells& k, std::mt19937& rng, const std::string& lfo, int rate) {
  std::uniform_int_distribution<int> byte(0, 255);
  // Only the rate pair is written; every other lfo cell keeps the value it was opened with.
  k.set(lfo + ".rate", rate);
  k.set(lfo + ".rateLow", byte(rng));
}

// Runs the program and the model side by side on the same inputs for the given number of frames.
// It then checks that enough output frames were live and that the two delay memories match word
// for word.
template <class Model>
void expectProgramFollowsModel(const InsertionType& type, InsertionCoefficients& c, Model& model, uint32_t seed,
                               int frames = 3000) {
  const Cells k{type, c};
  ProgramRun run(type);
  std::mt19937 rng(seed);
  // Inputs of up to ±2,500,000; the & ~63 below clears their low six bits.
  std::uniform_int_distribution<int32_t> noise(-2500000, 2500000);
  const int moving = liveFramesBesideModel(
      run, c, frames,
      [&](int i) {
        // Left is noisy for 600 of every 900 frames and silent for the rest, and right for 500 of
        // every 1100. The channels start and stop out of step, so both signal and silence reach
        // each path.
        const int32_t left = (i % 900 < 600 ? noise(rng) : 0) & ~63;
        return std::pair{left, (i % 1100 < 500 ? noise(rng) : 0) & ~63};
      },
      [&](int32_t left, int32_t right) {
        // The model receives the inputs after the wrapper's input stage, so it covers only the
        // program between the two wrappers.
        return model.frame(k, wrapperIn(k, "Left", left), wrapperIn(k, "Right", right));
      },
      [](StereoWord out, StereoWord previous) {
        // A frame counts only when the right output changed since the previous frame and stayed
        // below 8,000,000 in magnitude, so a stuck or saturated output is not counted.
        return out.right() != previous.right() && std::abs(out.right()) < 8000000;
      });
  // More than half the frames must count: over 1500 of the default 3000, or 6000 of the rotary
  // test's 12000.
  EXPECT_GT(moving, frames / 2) << "the comparison ran on a live, unsaturated signal";
  // The whole delay memory must also agree, which catches stores that the outputs may not show.
  EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), run.memory.words.get()));
}

// ---------------------------------------------------------------------------
// 02 06 / 02 07

struct EnhancerChorusModel {
  // Holds a reference to the type, which must outlive the model; the taps need it for their base
  // positions.
  explicit EnhancerChorusModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  DelayModel memory;
  // Only the left path runs through the enhancer; the right path goes through a lone dc blocker.
  EnhancerModel enhancer{"dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1"};
  DcModel right{}, line{};
  // feedback carries the first tap's output into the next frame's mix_3. pendingRight and heldLeft
  // are the one-frame latches of the two channels.
  int32_t phase = 0, feedback = 0, pendingRight = 0, heldLeft = 0;
  ShelfModel shelfLeft{}, shelfRight{};

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    // The left input enters from heldLeft, that is, the previous frame's sample.
    const int32_t v = enhancer.run(k, sat(fl(heldLeft, k("gain_1.gain"), 7)));
    const int32_t d = sat(fl(right.run(k, "dcBlocker_2", sat(fl(inRight, k("gain_2.gain"), 7))), k("gain_3.gain"), 5));
    const int32_t e = sat(fl(v, k("mix_2.gain"), 7) + fl(d, k("mix_2.gain2"), 7));
    // The line input is the mix e of enhanced left and right, plus last frame's first-tap output.
    const int32_t f = mix2(k, "mix_3", e, feedback);
    // The store comes before the taps read, so a read at zero distance sees this frame's sample.
    memory.store(0, sat(fl(line.run(k, "dcBlocker_3", f), k("delayWrite_1.gain"), 5)));
    lfoStep(k, "lfo_1", phase);
    const int32_t w1 = wave(k, "lfo_1", phase, "gain", "gain2", "gain3");
    const int32_t c1 = sat(fl(modulatedTap(k, type, memory, "interpTap_1", w1), k("gain_4.gain"), 5));
    // Kept for the next frame only; this frame's mix_3 has already used the old value.
    feedback = c1;
    const int32_t outLeft = wrapperOut(k, "Left", shelfLeft.run(k, "shelfPair_1", mix2(k, "mix_4", c1, v)));
    // The second wave uses the first's advanced phase, moved by gain4 and the offset, with its own
    // shape cells gain5 to gain7.
    const int32_t w2 = wave(k, "lfo_1", secondPhase(k, "lfo_1", phase, "gain4"), "gain5", "gain6", "gain7");
    const int32_t c2 = sat(fl(modulatedTap(k, type, memory, "interpTap_2", w2), k("gain_5.gain"), 5));
    // Right sends out last frame's result before the new one replaces it, so the right output lags
    // the left by one frame.
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = shelfRight.run(k, "shelfPair_2", mix2(k, "mix_5", c2, d));
    // Latched only after every use of the old value.
    heldLeft = inLeft;
    // Counted after the store and both taps, so all reads of one frame share one frame number.
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

void setEnhancer(const Cells& k, const std::string& chain, const std::string& mix, int sensitivity) {
  // Sets the drive's first step and fixes the mix's enhanced weight at 90, leaving the other cells
  // as opened.
  k.set(chain + ".gain", sensitivity);
  k.set(mix + ".gain2", 90);
}

TEST(InsertionEnhancerChorus, ProgramFollowsTheRulesInBothTypes) {
  const struct {
    uint8_t lsb;
    int sensitivity, rate, offset, feedback;
  } kCases[] = {{0x06, 40, 12, 20, 0}, {0x06, 127, 90, 1, 0}, {0x07, 60, 20, 0, 100}, {0x07, 20, 5, 3, -90}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << "02 0" << int(row.lsb) << " feedback " << row.feedback);
    const InsertionType& type = typeOf(0x02, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    // Seeded from the sensitivity, so each row gets its own Low bytes; the noise seed is the rate.
    std::mt19937 rng(uint32_t(row.sensitivity));
    setEnhancer(k, "gainChain_1", "mix_1", row.sensitivity);
    setLfo(k, rng, "lfo_1", row.rate);
    setTap(k, rng, "interpTap_1", row.offset);
    setTap(k, rng, "interpTap_2", row.offset);
    if (row.feedback != 0) k.set("mix_3.gain", row.feedback);
    for (const char* m : {"mix_4", "mix_5"}) {
      k.set(std::string(m) + ".gain", 70);
      k.set(std::string(m) + ".gain2", 60);
    }
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    EnhancerChorusModel model(type);
    expectProgramFollowsModel(type, c, model, uint32_t(row.rate));
  }
}

// The right channel has no enhancer: whatever the enhancer's cells, a
// right-only input gives the same output.
TEST(InsertionEnhancerChorus, ARightOnlyInputNeverReachesTheEnhancer) {
  const InsertionType& type = typeOf(0x02, 0x06);
  std::vector<std::vector<StereoWord>> runs;
  // The three runs differ only in the enhancer's drive and mix weight. Seed 5 in every run makes
  // the tap Low bytes and the noise identical across them.
  for (const int sensitivity : {0, 64, 127}) {
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(5);
    setEnhancer(k, "gainChain_1", "mix_1", sensitivity);
    // Overrides setEnhancer's fixed 90, so the enhanced weight also follows the sensitivity, 0
    // included.
    k.set("mix_1.gain2", sensitivity);
    setLfo(k, rng, "lfo_1", 20);
    setTap(k, rng, "interpTap_1", 10);
    setTap(k, rng, "interpTap_2", 10);
    // Only the wet weights of the output mixes are set; their dry weights stay as opened.
    k.set("mix_4.gain2", 64);
    k.set("mix_5.gain2", 64);
    ProgramRun run(std::in_place_type<gs88::insertion_types::type_0206_EH_Chorus::Program>);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    std::vector<StereoWord> out;
    // Left is held at 0, so heldLeft is 0 every frame and the enhancer always gets a zero input.
    for (int i = 0; i < 2000; ++i) out.push_back(run.frame(c, StereoWord::pack(0, noise(rng) & ~63)));
    runs.push_back(out);
  }
  // 128 is what the at-rest frames return. A different value at frame 1500 shows that the right
  // input came through; without this check the equalities below could pass on silence.
  EXPECT_NE(runs[0][1500].right(), 128) << "the right input reached the output";
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

// In the flanger both waves are the same parabola: with equal taps the
// right side repeats the left one frame later (the right latch).
TEST(InsertionEnhancerChorus, TheFlangersTwoTapsReadTheSamePoint) {
  const InsertionType& type = typeOf(0x02, 0x07);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(9);
  setLfo(k, rng, "lfo_1", 30);
  setTap(k, rng, "interpTap_1", 2);
  // Copies every tap cell of interpTap_1, random Low bytes included, onto interpTap_2, so the two
  // taps read the same point.
  for (const char* f : {".offset", ".offsetLow", ".offset2", ".offset2Low", ".gain", ".gainLow"})
    k.set(std::string("interpTap_2") + f, int(k(std::string("interpTap_1") + f)));
  k.set("mix_3.gain", 40);
  // A gain of 0 removes each output mix's dry term and gain2 127 keeps the tap. Each output is
  // then only its tap through its shelf and wrapper.
  for (const char* m : {"mix_4", "mix_5"}) {
    k.set(std::string(m) + ".gain", 0);
    k.set(std::string(m) + ".gain2", 127);
  }
  // The 02 07 cells run on the 02 06 program type; the first test likewise gives both types a
  // single model.
  ProgramRun run(std::in_place_type<gs88::insertion_types::type_0206_EH_Chorus::Program>);
  std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
  // Frame 0's right output comes from the zeroed latch and must equal 128.
  int32_t previousLeft = 128;
  int live = 0;
  for (int i = 0; i < 4000; ++i) {
    const StereoWord out = run.frame(c, StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
    // Stops at the first mismatch and reports its frame.
    ASSERT_EQ(out.right(), previousLeft) << "frame " << i;
    live += out.left() != 128;
    previousLeft = out.left();
  }
  // Over 3000 of the 4000 left outputs must differ from 128, so the equality was not checked on
  // silence.
  EXPECT_GT(live, 3000);
}

// ---------------------------------------------------------------------------
// 02 08

struct EnhancerDelayModel {
  explicit EnhancerDelayModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  DelayModel memory;
  EnhancerModel left{"dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1"};
  EnhancerModel right{"dcBlocker_2", "iir1_3", "gainChain_2", "iir1_4", "mix_2"};
  DcModel line{};
  // echo is the delay tap's chain output. It is fed back next frame through mix_4 and mixed into
  // both outputs.
  int32_t echo = 0, pendingRight = 0, heldLeft = 0;
  ShelfModel shelfLeft{}, shelfRight{};

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    // Both channels pass through a full enhancer here: the right from the current input, the left
    // from the held one.
    const int32_t a = right.run(k, sat(fl(inRight, k("gain_2.gain"), 7)));
    const int32_t l = left.run(k, sat(fl(heldLeft, k("gain_1.gain"), 7)));
    // The two enhanced channels are summed into the single delay line.
    const int32_t j = mix2(k, "mix_3", a, l);
    memory.store(0, sat(fl(line.run(k, "dcBlocker_3", mix2(k, "mix_4", j, echo)), k("delayWrite_1.gain"), 5)));
    // Read after the store, so a tap at the write point reads this frame's sample.
    echo = echoOf(k, type, memory, "gainChain_3");
    const int32_t outLeft = wrapperOut(k, "Left", shelfLeft.run(k, "shelfPair_1", mix2(k, "mix_5", echo, l)));
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = shelfRight.run(k, "shelfPair_2", mix2(k, "mix_6", echo, a));
    heldLeft = inLeft;
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

TEST(InsertionEnhancerDelay, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x02, 0x08);
  const struct {
    int tap, feedback;
  } kCases[] = {{700, 90}, {1, -100}, {65535, 0}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << "tap " << row.tap);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.tap));
    setEnhancer(k, "gainChain_1", "mix_1", 50);
    setEnhancer(k, "gainChain_2", "mix_2", 90);
    k.set("gainChain_3.gain", 100);
    k.set("gainChain_3.gainLow", 77);
    k.set("mix_4.gain", row.feedback);
    // Rewrites index 1 of the positions; echoOf finds the echo tap by name, so the model follows
    // whatever this slot holds.
    c.positions[size_t(1)] = int16_t(row.tap);
    for (const char* m : {"mix_5", "mix_6"}) {
      k.set(std::string(m) + ".gain", 70);
      k.set(std::string(m) + ".gain2", 60);
    }
    setShelf(k, "shelfPair_1", rng, false);
    setShelf(k, "shelfPair_2", rng, false);
    EnhancerDelayModel model(type);
    // Noise seeded with tap + 1, which differs from the cells' seed.
    expectProgramFollowsModel(type, c, model, uint32_t(row.tap + 1));
  }
}

// ---------------------------------------------------------------------------
// 02 09 / 02 0A

struct ChorusDelayModel {
  explicit ChorusDelayModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  DelayModel memory;
  DcModel first{}, second{};
  // firstTap feeds the first chorus tap back into the chorus line next frame, and echo does the
  // same for the delay line.
  int32_t phase = 0, firstTap = 0, echo = 0, pendingRight = 0, heldLeft = 0;
  ShelfModel shelfLeft{}, shelfRight{};

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    // The current right input and the held left input form the chorus line's input.
    const int32_t m = mix2(k, "mix_1", inRight, heldLeft);
    // The chorus line is stored at 0 and the delay line at 16384, two areas of one memory.
    memory.store(0, sat(fl(first.run(k, "dcBlocker_1", mix2(k, "mix_2", m, firstTap)), k("delayWrite_1.gain"), 5)));
    lfoStep(k, "lfo_1", phase);
    const int32_t w1 = wave(k, "lfo_1", phase, "gain", "gain2", "gain3");
    firstTap = sat(fl(modulatedTap(k, type, memory, "interpTap_1", w1), k("gain_1.gain"), 5));
    const int32_t l1 = mix2(k, "mix_3", firstTap, heldLeft);
    const int32_t w2 = wave(k, "lfo_1", secondPhase(k, "lfo_1", phase, "gain4"), "gain5", "gain6", "gain7");
    const int32_t c2 = sat(fl(modulatedTap(k, type, memory, "interpTap_2", w2), k("gain_2.gain"), 5));
    // The second chorus tap pairs with the current right input, while the first paired with the
    // held left.
    const int32_t r1 = mix2(k, "mix_4", c2, inRight);
    // Both chorus channels feed the delay line, and mix_6 adds the echo fed back from last frame.
    const int32_t s = mix2(k, "mix_5", r1, l1);
    memory.store(16384, sat(fl(second.run(k, "dcBlocker_2", mix2(k, "mix_6", s, echo)), k("delayWrite_2.gain"), 5)));
    echo = echoOf(k, type, memory, "gainChain_1");
    const int32_t outLeft = wrapperOut(k, "Left", shelfLeft.run(k, "shelfPair_1", mix2(k, "mix_7", echo, l1)));
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = shelfRight.run(k, "shelfPair_2", mix2(k, "mix_8", echo, r1));
    heldLeft = inLeft;
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

void setChorusDelay(const Cells& k, std::mt19937& rng, int rate, int offset, int feedback, int echoFeedback) {
  setLfo(k, rng, "lfo_1", rate);
  setTap(k, rng, "interpTap_1", offset);
  setTap(k, rng, "interpTap_2", offset);
  // A feedback of 0 leaves mix_2.gain as opened, whereas echoFeedback is always written, 0
  // included.
  if (feedback != 0) k.set("mix_2.gain", feedback);
  for (const char* m : {"mix_3", "mix_4", "mix_7", "mix_8"}) {
    k.set(std::string(m) + ".gain", 70);
    k.set(std::string(m) + ".gain2", 60);
  }
  k.set("gainChain_1.gain", 110);
  k.set("gainChain_1.gainLow", 33);
  k.set("mix_6.gain", echoFeedback);
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
}

TEST(InsertionChorusDelay, ProgramFollowsTheRulesInBothTypes) {
  const struct {
    uint8_t lsb;
    int rate, offset, feedback, echoFeedback, tap;
  } kCases[] = {{0x09, 15, 20, 0, 80, 24384}, {0x09, 60, 2, 0, -60, 16384}, {0x0A, 25, 0, 100, 40, 16900},
                {0x0A, 9, 3, -100, 0, 16385}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << "02 0" << std::hex << int(row.lsb) << std::dec << " tap " << row.tap);
    const InsertionType& type = typeOf(0x02, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.tap));
    setChorusDelay(k, rng, row.rate, row.offset, row.feedback, row.echoFeedback);
    // Passes through uint16_t so the bit pattern of the tap lands in the int16_t slot; index 6
    // holds the echo tap here.
    c.positions[size_t(6)] = int16_t(uint16_t(row.tap));
    ChorusDelayModel model(type);
    expectProgramFollowsModel(type, c, model, uint32_t(row.rate));
  }
}

// The echo tap at 16384 + n reads what the second line stored n frames
// earlier; at the write position itself it reads this frame's store.
TEST(InsertionChorusDelay, TheEchoTapReadsTheSecondLine) {
  namespace cd = gs88::insertion_types::type_0209_Cho_Delay;
  const InsertionType& type = typeOf(0x02, 0x09);
  const struct {
    int tap, firstEchoFrame;
  } kCases[] = {{16384, 0}, {16385, 1}, {24384, 8000}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.tap);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(1);
    // With no chorus feedback and no echo feedback, the impulse passes through once.
    setChorusDelay(k, rng, 10, 5, 0, 0);
    // Gives the right path full weight in mix_5, so the impulse on the right input reaches the
    // delay line.
    k.set("mix_5.gain2", 127);
    c.positions[size_t(6)] = int16_t(uint16_t(row.tap));
    ProgramRun run(std::in_place_type<cd::Program>);
    int first = -1;
    // 8100 frames cover the largest expected frame, 8000; first stays -1 if no echo appears.
    for (int i = 0; i < 8100 && first < 0; ++i) {
      run.frame(c, StereoWord::pack(0, i == 0 ? 4000000 : 0));
      if (run.program->stateWords()[cd::Program::echo] != 0) first = i;
    }
    EXPECT_EQ(first, row.firstEchoFrame);
  }
}

// ---------------------------------------------------------------------------
// 02 0B

struct ChorusFlangerModel {
  explicit ChorusFlangerModel(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  DelayModel memory;
  DcModel chorus{}, flanger{};
  // Each lfo keeps its own phase. feedback is the flanger's first tap, which the flanger line
  // takes in on the next frame.
  int32_t chorusPhase = 0, flangerPhase = 0, feedback = 0, pendingRight = 0, heldLeft = 0;
  ShelfModel shelfLeft{}, shelfRight{};

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const int32_t m = mix2(k, "mix_1", inRight, heldLeft);
    // The chorus line is fed by the inputs alone; no tap term enters it, unlike the flanger line
    // below.
    const int32_t y = chorus.run(k, "dcBlocker_1", sat(fl(m, k("gain_1.gain"), 7)));
    memory.store(0, sat(fl(y, k("delayWrite_1.gain"), 5)));
    lfoStep(k, "lfo_1", chorusPhase);
    // The chorus taps take the rectified phase directly, with no squared or linear weighting.
    const int32_t a1 = modulatedTap(k, type, memory, "interpTap_1", rectModel(chorusPhase, k("lfo_1.gain")));
    const int32_t p2 = secondPhase(k, "lfo_1", chorusPhase, "gain2");
    const int32_t a2 = modulatedTap(k, type, memory, "interpTap_2", rectModel(p2, k("lfo_1.gain3")));
    // Each chorus tap is paired with its own channel's input: the second with the current right,
    // the first with the held left.
    const int32_t r1 = mix2(k, "mix_3", sat(fl(a2, k("gain_3.gain"), 5)), inRight);
    const int32_t l1 = mix2(k, "mix_2", sat(fl(a1, k("gain_2.gain"), 5)), heldLeft);
    const int32_t s = mix2(k, "mix_4", r1, l1);
    // The flanger line takes both chorus channels plus last frame's flanger tap.
    const int32_t line = flanger.run(k, "dcBlocker_2", mix2(k, "mix_5", s, feedback));
    memory.store(16384, sat(fl(line, k("delayWrite_2.gain"), 5)));
    lfoStep(k, "lfo_2", flangerPhase);
    // nullptr drops the linear term, so the flanger waves keep only the squared term.
    const int32_t w3 = wave(k, "lfo_2", flangerPhase, "gain", nullptr, "gain2");
    // Formed before the left output uses it, then kept for the next frame's mix_5.
    feedback = sat(fl(modulatedTap(k, type, memory, "interpTap_3", w3), k("gain_4.gain"), 5));
    const int32_t outLeft = wrapperOut(k, "Left", shelfLeft.run(k, "shelfPair_1", mix2(k, "mix_6", feedback, l1)));
    const int32_t w4 = wave(k, "lfo_2", secondPhase(k, "lfo_2", flangerPhase, "gain3"), "gain4", nullptr, "gain5");
    const int32_t c4 = sat(fl(modulatedTap(k, type, memory, "interpTap_4", w4), k("gain_5.gain"), 5));
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = shelfRight.run(k, "shelfPair_2", mix2(k, "mix_7", c4, r1));
    heldLeft = inLeft;
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

void setChorusFlanger(const Cells& k, std::mt19937& rng, int chorusOffset, int flangerOffset, int feedback) {
  // The two lfos run at fixed, different rates in every case.
  setLfo(k, rng, "lfo_1", 14);
  setLfo(k, rng, "lfo_2", 33);
  setTap(k, rng, "interpTap_1", chorusOffset);
  setTap(k, rng, "interpTap_2", chorusOffset);
  setTap(k, rng, "interpTap_3", flangerOffset);
  setTap(k, rng, "interpTap_4", flangerOffset);
  // Written even at 0, so a zero-feedback row has no flanger feedback.
  k.set("mix_5.gain", feedback);
  for (const char* m : {"mix_2", "mix_3", "mix_6", "mix_7"}) {
    k.set(std::string(m) + ".gain", 70);
    k.set(std::string(m) + ".gain2", 60);
  }
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
}

TEST(InsertionChorusFlanger, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x02, 0x0B);
  const struct {
    int chorusOffset, flangerOffset, feedback;
  } kCases[] = {{20, 64, 90}, {1, 65, -100}, {40, 64, 0}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.chorusOffset << " " << row.flangerOffset << " " << row.feedback);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.chorusOffset));
    setChorusFlanger(k, rng, row.chorusOffset, row.flangerOffset, row.feedback);
    ChorusFlangerModel model(type);
    // The noise seed feedback + 200 is positive for every row.
    expectProgramFollowsModel(type, c, model, uint32_t(row.feedback + 200));
  }
}

// Nothing of the chorus's taps returns into its line: the line's dc
// blocker sees the same input whatever the tap gains and the flanger do.
TEST(InsertionChorusFlanger, TheChorusHasNoFeedbackPath) {
  namespace cf = gs88::insertion_types::type_020b_Cho_Flanger;
  const InsertionType& type = typeOf(0x02, 0x0B);
  std::vector<std::vector<int32_t>> runs;
  for (const int tapGain : {0, 32, -128}) {
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(3);
    // The runs with a non-zero tap gain also turn the flanger feedback from 0 to 100, so the
    // flanger's own loop changes as well.
    setChorusFlanger(k, rng, 5, 64, tapGain == 0 ? 0 : 100);
    k.set("gain_2.gain", tapGain);
    k.set("gain_3.gain", tapGain);
    ProgramRun run(std::in_place_type<cf::Program>);
    std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
    std::vector<int32_t> integrator;
    for (int i = 0; i < 3000; ++i) {
      run.frame(c, StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
      // Records the chorus blocker's state word every frame; the three runs must produce the same
      // sequence.
      integrator.push_back(run.program->stateWords()[cf::Program::integratorChorus]);
    }
    runs.push_back(integrator);
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

// ---------------------------------------------------------------------------
// 03 00

struct RotaryMultiModel {
  // Keeps references to the type and the coefficients, so both must outlive the model. flagged
  // reads the scaler flags when called, so flags set before the run are seen.
  explicit RotaryMultiModel(const InsertionType& t, const InsertionCoefficients& coefficients)
      : type(t), c(coefficients) {}
  const InsertionType& type;
  const InsertionCoefficients& c;
  DelayModel memory;
  DcModel input{}, split{};
  ShelfModel shelf{};
  // s1 and s2 are the middle band's two states, x1, x2, y1 and y2 the biquad's past inputs and
  // outputs, and low the first-order filter's output.
  int32_t s1 = 0, s2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0, low = 0;
  // Each rotor has a speed that glides and a phase driven by that speed.
  int32_t highSpeed = 0, highPhase = 0, lowSpeed = 0, lowPhase = 0, pendingRight = 0, heldLeft = 0;

  // The cell's own scaler flag picks /32 or /128.
  int64_t flagged(const Cells& k, const std::string& n, int64_t x) const {
    // With the flag set the shift is 5, and with it clear the shift is 7. The test divides flagged
    // values by 4, so both settings give about the same weight.
    return fl(x, k(n), c.scalerFlags[size_t(k.index(n))] ? 5 : 7);
  }
  // Joins a high cell and its Low cell into one value: high 20 with Low 0 gives 655,360.
  static int64_t pair7(const Cells& k, const std::string& high) { return k(high) * 32768 + k.low(high + "Low") * 128; }
  static int32_t glide(const Cells& k, const std::string& lfo, int32_t& speed, int32_t& phase) {
    // The target is the sum of the two offset pairs plus the retained speed weighted by gain,
    // saturated.
    const int32_t d = sat(pair7(k, lfo + ".offset2") + pair7(k, lfo + ".offset") + fl(speed, k(lfo + ".gain"), 7));
    // The new speed mixes the weighted target with the retained speed. The phase then advances by
    // speed >> 9, so a speed of 655,360 adds 1280 before the gain3 term.
    speed = sat(fl(sat(wide(k, lfo + ".gain2", d, 7)), k(lfo + ".k"), 7) + fl(speed, k(lfo + ".unity"), 5));
    phase = wrapModel((speed >> 9) + fl(phase, k(lfo + ".gain3"), 5));
    return phase;
  }
  int32_t rotaryTap(const Cells& k, const std::string& t, int32_t w) const {
    // Like modulatedTap but with high offsets only, at 2^17, and no Low offsets.
    const int64_t d = fl(w, k(t + ".gain"), 7) + fl(w, k.low(t + ".gainLow"), 15) +
                      (k(t + ".offset2") + k(t + ".offset")) * 131072;
    return memory.interpolated(d, positionOf(type, t + ".secondTapBase"), positionOf(type, t + ".secondTapBase2"),
                               k(t + ".gain2"));
  }
  // A plain sample at one of the type's fixed positions.
  int32_t fixedTap(const std::string& name) const { return memory.sample(positionOf(type, name)); }
  // Each high band mixes a doppler tap with a fixed tap, then scales the mix by an amplitude wave
  // taken from the same rotor phase, shifted and rectified.
  int32_t highBand(const Cells& k, int32_t phase, int32_t doppler, const std::string& tap, const std::string& mix,
                   const std::string& fixed, const char* phaseGain, const char* phaseOffset, const char* gain,
                   const char* offset) const {
    const std::string l = "lfo_1.";
    const int32_t m =
        sat(fl(rotaryTap(k, tap, doppler), k(mix + ".gain"), 7) + fl(fixedTap(fixed), k(mix + ".gain2"), 7));
    const int32_t q = wrapModel(fl(phase, k(l + phaseGain), 5) + k(l + phaseOffset) * 131072);
    const int32_t a = sat(int64_t(rectModel(q, k(l + gain))) + k(l + offset) * 131072);
    // The amplitude multiplies the mixed signal, so the band's level follows the rotor.
    return sat(sp(m, a));
  }
  static int32_t outputMix(const Cells& k, const std::string& mix, int32_t h1, int32_t h2, int32_t r3, int32_t r4,
                           int32_t lb) {
    // The two high bands and the low band are weighted at shift 5, the two fixed taps at shift 7.
    return sat(fl(h1, k(mix + ".gain"), 5) + fl(h2, k(mix + ".gain2"), 5) + fl(r3, k(mix + ".gain3"), 7) +
               fl(r4, k(mix + ".gain4"), 7) + fl(lb, k(mix + ".gain5"), 5));
  }

  StereoWord frame(const Cells& k, int32_t inLeft, int32_t inRight) {
    const int32_t m1 = mix2(k, "mix_1", inRight, heldLeft);
    const int32_t y = input.run(k, "dcBlocker_1", sat(fl(m1, k("gain_1.gain"), 7)));
    // input.s is read after run has updated it, so the drive mix uses this frame's state.
    int32_t g = sat(fl(input.s, k("mix_2.gain2"), 7) + fl(y, k("mix_2.gain"), 5));
    for (const char* f : {".gain", ".gain2", ".gain3", ".gain4", ".gain5"})
      g = sat(fl(g, k(std::string("gainChain_1") + f), 5));
    // The rectified drive signal plus an offset in units of 32768.
    int32_t r = sat(int64_t(rectModel(g, k("piecewise_1.gain"))) + k("piecewise_1.offset") * 32768);
    // A negative result is replaced by the value in piecewise_1.value.
    if (r < 0) r = int32_t(k("piecewise_1.value"));
    const int32_t o1 = sat(fl(r, k("offset_1.gain"), 7) + k("offset_1.offset") * 32768);
    const int32_t o2 = sat(fl(o1, k("offset_2.gain"), 7) + k("offset_2.offset") * 131072);
    // The shaped signal is the negated product of the drive signal and its curve.
    const int32_t shaped = sat(-sp(g, o2));
    const int32_t compensated = sat(fl(sat(fl(shaped, k("gainChain_2.gain"), 7)), k("gainChain_2.gain2"), 7));
    // mix_3 chooses between the shaped signal and the clean y; the tests set one weight to 0 and
    // the other to 32.
    const int32_t od = sat(fl(compensated, k("mix_3.gain2"), 5) + fl(y, k("mix_3.gain"), 5));

    // Read before the shelf runs, so svf2_1.gain weights the shelf's previous w1.
    const int32_t previous = shelf.w1;
    const int32_t e = shelf.run(k, "shelfPair_1", od);
    const int32_t s1n = sat(fl(s1, k("svf2_1.unity"), 5) + flagged(k, "svf2_1.k", s2));
    const int32_t t = sat(flagged(k, "svf2_1.gain3", s2) + flagged(k, "svf2_1.gain", previous) +
                          flagged(k, "svf2_1.gain4", s2) + fl(s1n, k("svf2_1.gain5"), 5) +
                          flagged(k, "svf2_1.gain2", e));
    // Both states are committed only after t and s2n have used the old values.
    const int32_t s2n = sat(flagged(k, "svf2_1.k2", t) + fl(s2, k("svf2_1.unity2"), 5));
    s1 = s1n;
    s2 = s2n;
    // band adds the new second state to the shelf output.
    const int32_t band = sat(flagged(k, "mix_4.gain2", s2n) + fl(e, k("mix_4.gain"), 5));
    const int32_t x = split.run(k, "dcBlocker_2", sat(fl(band, k("gain_2.gain"), 7)));

    // The biquad on the split signal feeds the first line at 0, while the first-order filter below
    // feeds the line at 16384.
    const int32_t h = sat(wide(k, "biquad_1.b0", x, 7) + wide(k, "biquad_1.b1", x1, 5) + wide(k, "biquad_1.b2", x2, 7) +
                          wide(k, "biquad_1.a1", y1, 5) + wide(k, "biquad_1.a2", y2, 7));
    memory.store(0, sat(fl(h, k("delayWrite_1.gain"), 7)));
    // Uses x1 before the history shift below, that is, the previous input.
    low = sat(wide(k, "iir1_1.b0", x, 7) + wide(k, "iir1_1.b1", x1, 7) + wide(k, "iir1_1.a1", low, 7));
    memory.store(16384, sat(fl(low, k("delayWrite_2.gain"), 7)));
    // The history moves only after both lines' inputs are formed.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = h;

    // The high rotor glides first, and its phase drives both high bands through two rectified
    // waves.
    const int32_t p = glide(k, "lfo_1", highSpeed, highPhase);
    const int32_t t1 = rectModel(p, k("lfo_1.gain4"));
    const int32_t p2 = wrapModel(fl(p, k("lfo_1.gain7"), 5) + k("lfo_1.offset5") * 131072);
    const int32_t t2 = rectModel(p2, k("lfo_1.gain8"));
    // Each band's doppler is its rectified wave squared.
    const int32_t hb1 = highBand(k, p, sat(sp(t1, t1)), "interpTap_1", "mix_5", "delayTap_1.tapPosition", "gain5",
                                 "offset3", "gain6", "offset4");
    const int32_t hb2 = highBand(k, p, sat(sp(t2, t2)), "interpTap_2", "mix_6", "delayTap_2.tapPosition", "gain9",
                                 "offset6", "gain10", "offset7");
    const int32_t q = glide(k, "lfo_2", lowSpeed, lowPhase);
    // The low rotor has a single tap, read with a rectified wave and no square.
    const int32_t lb = rotaryTap(k, "interpTap_3", rectModel(q, k("lfo_2.gain4")));
    const int32_t r3 = sat(fl(fixedTap("delayTap_3.tapPosition"), k("gain_3.gain"), 5));
    const int32_t r4 = sat(fl(fixedTap("delayTap_4.tapPosition"), k("gain_4.gain"), 5));

    // Right sends out last frame's mix_8 result, while left uses this frame's mix_7.
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = outputMix(k, "mix_8", hb1, hb2, r3, r4, lb);
    const int32_t outLeft = wrapperOut(k, "Left", outputMix(k, "mix_7", hb1, hb2, r3, r4, lb));
    heldLeft = inLeft;
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

TEST(InsertionRotaryMulti, ProgramFollowsTheRules) {
  const InsertionType& type = typeOf(0x03, 0x00);
  const struct {
    const char* name;
    int drive, compensation;
    bool overdrive, flags;
    int highRate, lowRate, acceleration, depth;
  } kCases[] = {
      {"clean, slow rotors, band at /128", 20, 100, false, false, 17, 6, 120, 20},
      {"overdriven, fast rotors, band at /32", 127, 40, true, true, 120, 113, 127, 100},
      {"light drive, rotors accelerating", 50, 90, true, false, 90, 70, 3, 60},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(uint32_t(row.drive));
    k.set("mix_2.gain", row.drive);
    k.set("gainChain_2.gain2", row.compensation);
    // Exactly one of the two mix_3 weights is 32: clean rows keep the dry y, overdriven rows the
    // shaped signal.
    k.set("mix_3.gain", row.overdrive ? 0 : 32);
    k.set("mix_3.gain2", row.overdrive ? 32 : 0);
    setShelf(k, "shelfPair_1", rng, false);
    // A gentle middle band: every term live, the loop stable.
    const struct {
      const char* cell;
      int value;
    } kBand[] = {{"svf2_1.gain", -6}, {"svf2_1.gain2", 20}, {"svf2_1.gain3", -5}, {"svf2_1.gain4", -3},
                 {"svf2_1.k", 6},     {"svf2_1.k2", 7},     {"mix_4.gain2", 12}};
    for (const auto& e : kBand) {
      // With flags set, each value is divided by 4 with truncation (20 gives 5, -6 gives -1, -5
      // gives -1) and its flag is set, so the shift drops from 7 to 5.
      k.set(e.cell, row.flags ? e.value / 4 : e.value);
      c.scalerFlags[size_t(k.index(e.cell))] = row.flags;
    }
    // Full gain into the split filters.
    k.set("gain_2.gain", 127);
    setRotors(k, row.highRate, row.lowRate, row.acceleration, row.depth);
    RotaryMultiModel model(type, c);
    // 12000 frames, four times the default, with the high rate as the noise seed.
    expectProgramFollowsModel(type, c, model, uint32_t(row.highRate), 12000);
  }
}

// The speed glides toward the sum of the two pairs, both written from the
// same table value: twice the value times 2^7, slow or fast by parameter
// 17 (63 slow, 64 fast).
TEST(InsertionRotaryMulti, TheSpeedSwitchPicksTheTargets) {
  namespace rm = gs88::insertion_types::type_0300_Rotary_Multi;
  const struct {
    int speedSwitch, lowRate, highRate;  // the parameters whose table values are the targets
  } kCases[] = {{63, 6, 17}, {64, 113, 120}, {0, 6, 17}, {127, 113, 120}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.speedSwitch);
    LoadedType t(0x03, 0x00);
    ASSERT_TRUE(t.set(17, row.speedSwitch));
    // 60000 frames give the speeds time to settle near their targets.
    for (int i = 0; i < 60000; ++i) t.driver.frame();
    const auto words = gs88::InsertionEffectProbe::program(t.effect)->stateWords();
    for (const auto& [word, parameter] :
         {std::pair{rm::Program::lowSpeed, row.lowRate}, {rm::Program::highSpeed, row.highRate}}) {
      // The target is twice the signed 16-bit table value times 128; a value of 100 would give
      // 25,600. The state may miss it by up to 1024.
      const int64_t target = 2 * int16_t(uint16_t(insertionTableValue(183, parameter))) * 128;
      EXPECT_NEAR(words[size_t(word)], target, 1024) << "word " << int(word);
    }
  }
}

// A rate changed while the switch points at the other speed writes no cell;
// it takes effect at the next switch.
TEST(InsertionRotaryMulti, ARateOfTheSpeedNotInUseWritesNothing) {
  LoadedType t(0x03, 0x00);
  auto expectPairs = [&](const char* lfo, int value) {
    for (const char* field : {".offset", ".offset2"})
      EXPECT_EQ(t.pair(std::string(lfo) + field), insertionTableValue(183, value) & 0xFFFF) << lfo << field;
  };
  // Fast: the lfo_2 pairs hold table 183 at 113.
  ASSERT_TRUE(t.set(17, 64));
  expectPairs("lfo_2", 113);
  // Parameters 8 and 12, written while fast, leave every pair unchanged.
  ASSERT_TRUE(t.set(8, 30));
  ASSERT_TRUE(t.set(12, 31));
  expectPairs("lfo_2", 113);
  expectPairs("lfo_1", 120);
  // Switching back to slow brings in the stored 30 and 31.
  ASSERT_TRUE(t.set(17, 63));
  expectPairs("lfo_2", 30);
  expectPairs("lfo_1", 31);
  // Parameter 9, written while slow, leaves lfo_2 at 30.
  ASSERT_TRUE(t.set(9, 40));
  expectPairs("lfo_2", 30);
}

// The drive and its compensation move one after the other, the louder one
// first on the way up and the quieter first on the way down, so the level
// never jumps.
TEST(InsertionRotaryMulti, TheDriveStepsInTheOrderOfItsDirection) {
  const struct {
    int from, to;
    const char* first;
    const char* second;
  } kCases[] = {{0x55 ^ 0x10, 0x55 ^ 0x70, "gainChain_2.gain2", "mix_2.gain"},
                {0x55 ^ 0x70, 0x55 ^ 0x10, "mix_2.gain", "gainChain_2.gain2"}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to);
    LoadedType t(0x03, 0x00);
    ASSERT_TRUE(t.set(1, row.from));
    // Start values are read after the first setting has settled.
    const int firstStart = t.cell(row.first), secondStart = t.cell(row.second);
    // Plain setParameter rather than t.set, so the steps can be watched one by one.
    ASSERT_TRUE(t.effect.setParameter(1, uint8_t(row.to)));
    bool firstDone = false, secondMovedEarly = false;
    // Steps until settle(1) reports done, or until 400 ticks' worth of steps have passed.
    for (int i = 0; i < 400 * sc88pro_insertion::kFramesPerTick && !t.driver.settle(1); ++i) {
      // The first cell's target is the low byte of table 58 for mix_2.gain, or of table 104 for
      // gainChain_2.gain2.
      const int firstTarget = low8(row.first == std::string_view("mix_2.gain") ? insertionTableValue(58, row.to)
                                                                                : insertionTableValue(104, row.to));
      firstDone = firstDone || t.cell(row.first) == firstTarget;
      // The second cell may not change until the first has reached its target.
      secondMovedEarly = secondMovedEarly || (!firstDone && t.cell(row.second) != secondStart);
    }
    EXPECT_NE(t.cell(row.first), firstStart);
    EXPECT_FALSE(secondMovedEarly);
    // Both cells end at their tables' values for the new parameter.
    EXPECT_EQ(t.cell("mix_2.gain"), low8(insertionTableValue(58, row.to)));
    EXPECT_EQ(t.cell("gainChain_2.gain2"), low8(insertionTableValue(104, row.to)));
  }
}

// The middle band reads table 224 at the row of its frequency, the column
// and the gain step clamp(gain - 52, 0, 24); the walked cells started at 0,
// so every non-zero value carries its flag, and a zero input gain keeps the
// flag it was given.
TEST(InsertionRotaryMulti, MiddleBandReadsItsRowColumnAndGainStep) {
  LoadedType t(0x03, 0x00);
  const struct {
    int frequency, column, gain, step;
  } kCases[] = {{72, 0, 64, 12}, {0, 4, 10, 0}, {127, 2, 52, 0}, {90, 1, 76, 24}, {33, 3, 127, 24}};
  // Sixteen row bases, one for each eight frequency values and 626 apart; within a row a step
  // spans 25 entries and a column 5.
  const int kBases[] = {34, 660, 1286, 1912, 2538, 3164, 3790, 4416, 5042, 5668, 6294, 6920, 7546, 8172, 8798, 9424};
  auto flag = [&](const char* cell) { return t.coefficients().scalerFlags[size_t(cellIndex(t.type, cell))] != 0; };
  bool first = true;
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.frequency << " " << row.column << " " << row.gain);
    // The first row checks the loaded defaults: frequency 72, column 0 and gain 64, which gives
    // step 12.
    if (!first) {
      ASSERT_TRUE(t.set(4, row.frequency));
      ASSERT_TRUE(t.set(5, row.column));
      ASSERT_TRUE(t.set(6, row.gain));
    }
    first = false;
    // Worked: frequency 72 gives base 5668 (72 >> 3 = 9), step 12 adds 300 and column 0 adds
    // nothing, so i = 5968 and its flags are at 5972.
    const int i = kBases[row.frequency >> 3] + row.step * 25 + row.column * 5;
    const int64_t flags = insertionTableValue(224, i + 4);
    const struct {
      const char* cell;
      int offset, bit;
    } kCells[] = {{"svf2_1.gain2", 0, 7}, {"svf2_1.gain", 0, 7}, {"svf2_1.gain3", 1, 6},
                  {"svf2_1.gain4", 1, 6}, {"svf2_1.k", 2, 5},    {"mix_4.gain2", 3, 4}};
    for (const auto& e : kCells) {
      const int64_t v = insertionTableValue(224, i + e.offset);
      EXPECT_EQ(t.cell(e.cell), low8(v)) << e.cell;
      // A zero value leaves the flag unchecked, since the flag then keeps whatever it had.
      if (low8(v) != 0) {
        EXPECT_EQ(flag(e.cell), ((flags >> e.bit) & 1) != 0) << e.cell;
      }
    }
    // k2 comes from its own area at twice the row index, with its flag in bit 7 of the next entry.
    const int k2 = 2 * (row.frequency >> 3);
    EXPECT_EQ(t.cell("svf2_1.k2"), low8(insertionTableValue(224, k2)));
    if (low8(insertionTableValue(224, k2)) != 0) {
      EXPECT_EQ(flag("svf2_1.k2"), ((insertionTableValue(224, k2 + 1) >> 7) & 1) != 0);
    }
  }
}

// A type whose input gains stay at 0 keeps their set flags; every other
// cell the middle band walks starts at 0 with its flag clear.
TEST(InsertionRotaryMulti, TheMiddleBandCellsStartAtZero) {
  const InsertionType& type = typeOf(0x03, 0x00);
  for (const char* cell : {"svf2_1.gain", "svf2_1.gain2", "svf2_1.gain3", "svf2_1.gain4", "svf2_1.k", "svf2_1.k2",
                           "mix_4.gain2"}) {
    const gs88::InsertionCell& c = type.cells[size_t(cellIndex(type, cell))];
    EXPECT_EQ(c.initialValue, 0) << cell;
    // Only svf2_1.gain and svf2_1.gain2 start with their scaler set.
    EXPECT_EQ(c.initialScaler, std::string_view(cell) == "svf2_1.gain" || std::string_view(cell) == "svf2_1.gain2")
        << cell;
  }
}

// 02 0C has no descriptor of its own; the real registry answers it with
// 03 00, whose positions no procedure moves.
TEST(InsertionRotaryMulti, TypeZeroCSelectsItAndItsTapsStayPut) {
  // 02 0C is no registered type: the effect loads it as 03 00.
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  // Requests the unregistered 02 0C.
  effect.partAssigned = true;
  effect.requestType(0x02, 0x0C);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  const InsertionType* active = gs88::InsertionEffectProbe::activeType(effect);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active, &gs88::insertion_types::type_0300_Rotary_Multi::kType);
  // Writes every parameter from 1 to 20 with p * 5, that is 5 to 100.
  for (int p = 1; p <= 20; ++p) (void)effect.setParameter(p, p * 5);
  ASSERT_TRUE(driver.settle());
  const InsertionCoefficients& c = gs88::InsertionEffectProbe::coefficients(effect);
  const struct {
    const char* name;
    int value;
  } kTaps[] = {{"delayTap_1.tapPosition", 123}, {"delayTap_2.tapPosition", 901}, {"delayTap_3.tapPosition", 16712},
               {"delayTap_4.tapPosition", 17572}};
  // The four fixed taps must still hold these positions after all twenty writes.
  for (const auto& tap : kTaps) {
    int index = -1;
    for (size_t i = 0; i < active->positions.size(); ++i)
      if (tap.name == std::string_view(active->positions[i].name)) index = int(i);
    ASSERT_GE(index, 0) << tap.name;
    EXPECT_EQ(c.position(index), tap.value) << tap.name;
  }
}

// At rest the rotors keep turning and gliding: the phases move while the
// output stays at the rounding offsets, and clearing the rest state keeps
// them where they are.
TEST(InsertionRotaryMulti, TheRotationGoesOnAtRest) {
  namespace rm = gs88::insertion_types::type_0300_Rotary_Multi;
  const InsertionType& type = typeOf(0x03, 0x00);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  for (const char* lfo : {"lfo_1", "lfo_2"}) {
    k.set(std::string(lfo) + ".offset", 20);
    k.set(std::string(lfo) + ".offset2", 20);
    k.set(std::string(lfo) + ".gain2", 100);
  }
  ProgramRun run(std::in_place_type<rm::Program>);
  gs88::InsertionProgram& program = *run.program;
  // An empty memory counts as at rest before any frame has run.
  ASSERT_TRUE(program.atRest(run.memory, {}));
  std::vector<int32_t> phases;
  for (int i = 0; i < 300; ++i) {
    // Every at-rest frame outputs 128 on both sides and leaves the program at rest.
    ASSERT_EQ(program.processFrameAtRest(c, run.memory), StereoWord::pack(128, 128));
    phases.push_back(program.stateWords()[rm::Program::highPhase]);
    ASSERT_TRUE(program.atRest(run.memory, {}));
  }
  // The last two high phases differ, so the rotor still turns after 300 frames.
  EXPECT_NE(phases[299], phases[298]);
  EXPECT_NE(program.stateWords()[rm::Program::lowPhase], 0);
  const std::vector<int32_t> before(program.stateWords().begin(), program.stateWords().end());
  // clearRestingState must leave every state word exactly as it was.
  program.clearRestingState();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), program.stateWords().begin()));
}

// ---------------------------------------------------------------------------
// Procedures on the synthetic ROM

// After the load every procedure has run with its default: the named cells
// hold the planted tables (a pair as a 16-bit value, -1: a constant).
TEST(InsertionSeriesTypes, ProceduresWriteThePlantedTables) {
  struct Expected {
    // A table of -1 marks a constant whose value sits in index; pair reads a 16-bit value from the
    // table value shifted right by shift.
    Expected(const char* c, int t, int i, bool p = false, int s = 0) : cell(c), table(t), index(i), pair(p), shift(s) {}
    const char* cell;
    int table, index;
    bool pair;
    int shift;
  };
  const struct {
    uint8_t msb, lsb;
    std::vector<Expected> cells;
  } kTypes[] = {
      {0x02, 0x06, {{"gainChain_1.gain", 58, 64}, {"inert.cell1", 58, 64}, {"mix_1.gain2", 217, 127},
                    {"inert.cell2", 217, 127}, {"interpTap_2.offset2", 212, 64, true}, {"lfo_1.rate", 183, 8, true},
                    {"interpTap_1.gain", 180, 101, true, 4}, {"gain_4.gain", -1, 32}, {"mix_5.gain2", 216, 64},
                    {"mix_4.gain", 215, 64}, {"shelfPair_2.a1", 194, 64, true}, {"shelfPair_1.b12", 204, 64, true},
                    {"wrapper.levelLeft", 217, 80}, {"mix_3.gain", -1, 0}}},
      {0x02, 0x07, {{"mix_3.gain", 214, 104}, {"interpTap_1.offset", 212, 16, true}, {"lfo_1.rate", 183, 11, true},
                    {"interpTap_2.gain", 180, 24, true, 4}, {"gain_5.gain", -1, 32}, {"mix_4.gain2", 216, 48},
                    {"wrapper.levelRight", 217, 96}}},
      {0x02, 0x08, {{"gainChain_2.gain", 58, 64}, {"mix_2.gain2", 217, 127}, {"mix_4.gain", 214, 80},
                    {"gainChain_3.gain", 192, 127, true}, {"gainChain_3.gain2", -1, 32},
                    {"mix_6.gain", 215, 48}, {"shelfPair_1.b0", 198, 64, true}, {"wrapper.levelLeft", 217, 88}}},
      {0x02, 0x09, {{"interpTap_1.offset", 212, 10, true}, {"lfo_1.rate", 183, 9, true},
                    {"interpTap_2.gain", 180, 120, true, 4}, {"gain_1.gain", -1, 32}, {"mix_4.gain2", 216, 64},
                    {"mix_6.gain", 214, 80}, {"gainChain_1.gain", 192, 127, true},
                    {"mix_8.gain", 215, 48}, {"wrapper.levelRight", 217, 127}, {"mix_2.gain", -1, 0}}},
      {0x02, 0x0A, {{"mix_2.gain", 214, 104}, {"interpTap_2.offset2", 212, 16, true}, {"lfo_1.rate", 183, 11, true},
                    {"interpTap_1.gain", 180, 24, true, 4}, {"mix_3.gain", 215, 64}, {"mix_6.gain", 214, 80},
                    {"mix_7.gain2", 216, 48}}},
      {0x02, 0x0B, {{"interpTap_1.offset", 212, 10, true}, {"lfo_1.rate", 183, 8, true},
                    {"interpTap_2.gain", 180, 120, true, 4}, {"mix_3.gain2", 216, 64}, {"lfo_2.rate", 183, 11, true},
                    {"interpTap_4.gain", 180, 24, true, 4}, {"mix_5.gain", 214, 104}, {"mix_7.gain", 215, 64},
                    {"gain_2.gain", -1, 32}, {"gain_5.gain", -1, 32}, {"wrapper.levelLeft", 217, 112}}},
      {0x03, 0x00, {{"mix_2.gain", 58, 13}, {"gainChain_2.gain2", 104, 13}, {"mix_3.gain2", 106, 1},
                    {"mix_3.gain", 105, 1}, {"shelfPair_1.b1", 202, 64, true}, {"shelfPair_1.a12", 196, 64, true},
                    {"gain_2.gain", -1, 127}, {"lfo_2.offset", 183, 6, true}, {"lfo_1.offset2", 183, 17, true},
                    {"lfo_2.gain2", 103, 24, true}, {"lfo_1.gain2", 103, 88, true}, {"delayWrite_2.gain", 217, 127},
                    {"delayWrite_1.gain", 217, 64}, {"lfo_1.gain6", 217, 96}, {"lfo_1.offset7", 187, 96},
                    {"wrapper.levelLeft", 217, 96}}},
  };
  for (const auto& type : kTypes) {
    SCOPED_TRACE(testing::Message() << std::hex << int(type.msb) << " " << int(type.lsb));
    LoadedType t(type.msb, type.lsb);
    for (const Expected& e : type.cells) {
      if (e.table < 0) {
        EXPECT_EQ(t.cell(e.cell), e.index) << e.cell;
      } else if (e.pair) {
        // For example, shift 4 compares the table value shifted right by 4 and masked to 16 bits.
        EXPECT_EQ(t.pair(e.cell), (insertionTableValue(e.table, e.index) >> e.shift) & 0xFFFF) << e.cell;
      } else {
        EXPECT_EQ(t.cell(e.cell), low8(insertionTableValue(e.table, e.index))) << e.cell;
      }
    }
  }
  // The damping's right half goes to the inert pair.
  for (const uint8_t lsb : {0x08, 0x09}) {
    // The high byte of table 191 at 127 goes to inert.cell1 and the low byte to inert.cell2.
    LoadedType inert(0x02, lsb);
    EXPECT_EQ(inert.cell("inert.cell1"), high8(insertionTableValue(191, 127)));
    EXPECT_EQ(inert.cell("inert.cell2"), low8(insertionTableValue(191, 127)));
  }
  // The flanger's offsets carry the second area of the memory.
  LoadedType t(0x02, 0x0B);
  // The flanger tap's offset pair is table 212 at 16 plus 16384, masked to 16 bits.
  EXPECT_EQ(t.pair("interpTap_3.offset"), (insertionTableValue(212, 16) + 16384) & 0xFFFF);
  // The delay taps: the table value behind the write point of each line.
  LoadedType delay(0x02, 0x08), second(0x02, 0x09);
  // 02 08's delay position is table 190 at 111, and 02 09's is that plus 16384, where the second
  // line begins.
  EXPECT_EQ(uint16_t(delay.coefficients().position(1)), insertionTableValue(190, 111) & 0xFFFF);
  EXPECT_EQ(uint16_t(second.coefficients().position(6)), (insertionTableValue(190, 111) + 16384) & 0xFFFF);
}

// A procedure that moves a read point first walks the listed cells to 0,
// and only then changes the offsets or the position; afterwards the cells
// come back (the feedback from its parameter's table value).
TEST(InsertionSeriesTypes, ReadPointsMoveOnlyWhileTheirTapsAreSilent) {
  const struct {
    uint8_t lsb;
    int parameter, value;
    std::vector<std::string> silenced;
    std::vector<std::string> moved;  // cells, or "position n"
    const char* feedback;
    int feedbackParameter;
  } kCases[] = {
      {0x06, 6, 20, {"gain_4.gain", "gain_5.gain"}, {"interpTap_1.offsetLow", "interpTap_2.offset2Low"}, nullptr, 0},
      {0x06, 8, 30, {"gain_4.gain", "gain_5.gain"}, {"interpTap_1.gainLow", "interpTap_2.gainLow"}, nullptr, 0},
      {0x07, 6, 40, {"gain_4.gain", "gain_5.gain", "mix_3.gain"}, {"interpTap_1.offsetLow"}, "mix_3.gain", 104},
      {0x07, 8, 90, {"gain_4.gain", "gain_5.gain", "mix_3.gain"}, {"interpTap_2.gainLow"}, "mix_3.gain", 104},
      {0x08, 6, 20, {"gainChain_3.gain2", "mix_4.gain"}, {"position 1"}, "mix_4.gain", 80},
      {0x09, 1, 50, {"gain_1.gain", "gain_2.gain"}, {"interpTap_1.offset2Low"}, nullptr, 0},
      {0x09, 6, 20, {"gainChain_1.gain2", "mix_6.gain"}, {"position 6"}, "mix_6.gain", 80},
      {0x0A, 1, 50, {"gain_1.gain", "gain_2.gain", "mix_2.gain"}, {"interpTap_1.offsetLow"}, "mix_2.gain", 104},
      {0x0A, 3, 90, {"gain_1.gain", "gain_2.gain", "mix_2.gain"}, {"interpTap_1.gainLow"}, "mix_2.gain", 104},
      {0x0B, 3, 40, {"gain_2.gain", "gain_3.gain"}, {"interpTap_2.gainLow"}, nullptr, 0},
      {0x0B, 6, 50, {"gain_4.gain", "gain_5.gain", "mix_5.gain"}, {"interpTap_4.offsetLow"}, "mix_5.gain", 104},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << "02 " << std::hex << int(row.lsb) << std::dec << " parameter "
                                    << row.parameter);
    LoadedType t(0x02, row.lsb);
    auto value = [&](const std::string& name) {
      // A name starting with "position " reads that index of the positions; any other name reads a
      // cell.
      return name.rfind("position ", 0) == 0 ? int(t.coefficients().position(std::stoi(name.substr(9)))) : t.cell(name);
    };
    std::vector<int> start;
    for (const std::string& m : row.moved) start.push_back(value(m));
    // One timed write at a time: the taps must be silent before the write
    // that first moves the read point.
    ASSERT_TRUE(t.effect.setParameter(row.parameter, row.value));
    // Starts a pass so the writes can be taken one at a time.
    t.effect.beginPass();
    bool moved = false, sawSilence = false, wasSilent = false;
    // advanceOneWrite returns false when no write is left, and 100000 bounds the loop.
    for (int i = 0; i < 100000 && gs88::InsertionEffectProbe::advanceOneWrite(t.effect); ++i) {
      bool changed = false;
      for (size_t m = 0; m < row.moved.size(); ++m) changed = changed || value(row.moved[m]) != start[m];
      // The check uses wasSilent from the previous write, that is, the state just before the write
      // that moved a read point.
      if (changed && !moved) {
        EXPECT_TRUE(wasSilent) << "a read point moved at write " << i << " before its taps were silent";
        moved = true;
      }
      wasSilent = true;
      // All listed cells must be 0 at once.
      for (const std::string& s : row.silenced) wasSilent = wasSilent && t.cell(s) == 0;
      sawSilence = sawSilence || wasSilent;
    }
    ASSERT_TRUE(t.driver.settle());
    EXPECT_TRUE(moved);
    EXPECT_TRUE(sawSilence);
    if (row.feedback) {
      // After settling, the feedback cell holds table 214 at feedbackParameter.
      EXPECT_EQ(t.cell(row.feedback), low8(insertionTableValue(214, row.feedbackParameter)));
    }
  }
}

// With a feedback whose table value is 0 the echo repeats once; with one
// that is not, it comes back a second time.
TEST(InsertionEnhancerDelay, ZeroFeedbackRepeatsOnce) {
  const int kZeroFeedback = 0x55;  // table 214's element whose low byte is 0
  const struct {
    int feedback;
    bool secondEcho;
  } kCases[] = {{kZeroFeedback, false}, {127, true}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.feedback);
    LoadedType t(0x02, 0x08);
    ASSERT_TRUE(t.set(7, row.feedback));
    // mix_4.gain is 0 only in the zero-feedback row.
    ASSERT_EQ(t.cell("mix_4.gain") == 0, !row.secondEcho);
    ASSERT_TRUE(t.set(6, 0));  // tap T190[0] frames behind
    // The tap distance in frames: the low 16 bits of table 190 at 0.
    const int delay = int(insertionTableValue(190, 0) & 0xFFFF);
    // Frames of sound in each echo's window (the engine's output scale; a
    // rounding residue stays far below the threshold).
    int first = 0, second = 0;
    // Runs past the second echo's window, with 2000 frames to spare.
    for (int i = 0; i < 2 * delay + 2000; ++i) {
      // A 40-frame burst on the left and silence on the right.
      const StereoWord out = t.driver.frame(StereoWord::pack(i < 40 ? 3000000 : 0, 0));
      // Sound means a left output above 8 in magnitude.
      const bool loud = std::abs(out.left()) > 8;
      // Each window runs from 100 frames before to 1000 frames after its expected echo.
      if (i > delay - 100 && i < delay + 1000) first += loud;
      if (i > 2 * delay - 100 && i < 2 * delay + 1000) second += loud;
    }
    EXPECT_GT(first, 50);
    if (row.secondEcho) {
      EXPECT_GT(second, 10);
    } else {
      EXPECT_EQ(second, 0);
    }
  }
}

TEST(InsertionSeriesRotaryMultiTypes, SurviveNoiseAndFullScale) {
  // Covers all seven types of this file.
  for (const auto& [msb, lsb] : {std::pair{0x02, 0x06}, {0x02, 0x07}, {0x02, 0x08}, {0x02, 0x09}, {0x02, 0x0A},
                                 {0x02, 0x0B}, {0x03, 0x00}})
    expectSurvivesNoiseAndFullScale(uint8_t(msb), uint8_t(lsb));
}

}  // namespace
