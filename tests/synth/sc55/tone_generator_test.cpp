// The SC-55 tone generator: wave decoding, the interpolation table, one
// voice's walk, filter and ramps against pinned vectors, and the block
// rendering rules (first frames, loop reports, the two-step enable).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "support/fnv1a.h"
#include "support/sc55_roms.h"
#include "synth/sc55/effects_control.h"
#include "synth/sc55/tone_generator.h"

namespace {

using sc55::ToneGenerator;
using sc55::tone::Voice;
using sc55_roms::VoiceSetup;

// The fixture's three wave ROMs, made once for the whole file.
const std::array<sc55_roms::Bytes, 3>& Waves() {
  static const std::array<sc55_roms::Bytes, 3> waves = sc55_roms::chip_waves(24);
  return waves;
}

std::unique_ptr<ToneGenerator> Generator(uint32_t limit = 24) { return sc55_roms::tone_generator(Waves(), limit); }

// Each case decodes one signed byte with one exponent nibble; the cases cover both ends of the
// byte's range, all five wrapped nibbles and the round-up at odd shifts, e.g. 0x01 with nibble 9
// gives 1 x 512 = 512 and 0x80 with nibble 10 gives -128 x 1024.
TEST(Sc55WaveDecoding, ExponentNibbleScalesTheByte) {
  struct Case {
    uint8_t byte, exponent;
    int32_t sample;
  };
  const Case cases[] = {
      {0x80, 10, -131072},  // full scale
      {0x80, 0, -128},      // shift 10
      {0x80, 11, -4},       // 11..15 wrap round to shifts 15..11
      {0x80, 12, -8},     {0x80, 13, -16}, {0x80, 14, -32}, {0x80, 15, -64},
      {0x7F, 10, 130048}, {0x7F, 11, 4},    // 260096 >> 15 = 7, halved up
      {0x7F, 15, 64},     {0x01, 9, 512},
      {0xFF, 0, -1},                        // -2 halved
      {0xFF, 11, 0},                        // -1 halves up to 0
  };
  for (const Case& c : cases) {
    // The cast to int8_t is what makes bytes from 0x80 up decode as negative samples.
    EXPECT_EQ(sc55::tone::DecodeWaveSample(int8_t(c.byte), c.exponent), c.sample)
        << std::hex << int(c.byte) << " nibble " << std::dec << int(c.exponent);
  }
}

TEST(Sc55WaveDecoding, TheFirstBytesAreTheExponentTable) {
  // Every sample byte except the first two is 0x40, so any difference between samples comes from
  // the exponent nibble that covers it. Each exponent byte covers 32 samples, low nibble first:
  // 0xA3 gives nibble 3 to samples 0-15 and nibble 10 to samples 16-31.
  std::vector<uint8_t> rom(0x1000, 0x40);
  rom[0] = 0xA3;  // samples 0-15 nibble 3, 16-31 nibble 10
  rom[1] = 0x5A;  // samples 32-47 nibble 10, 48-63 nibble 5
  const std::vector<int32_t> bank = sc55::tone::DecodeWaveRom(rom);
  // The bank has 2^20 entries even though the ROM has 0x1000 bytes, so any 20-bit address indexes
  // it; the entries past the ROM read as zero.
  ASSERT_EQ(bank.size(), 1u << 20);
  // Byte 0 is both the first exponent byte and sample 0, decoded with its own low nibble.
  EXPECT_EQ(bank[0], sc55::tone::DecodeWaveSample(int8_t(0xA3), 3));
  EXPECT_EQ(bank[5], sc55::tone::DecodeWaveSample(0x40, 3));
  // Nibble 10 scales by 1024, so 0x40 becomes 0x10000 with no shift down.
  EXPECT_EQ(bank[16], 0x40 * 1024);
  EXPECT_EQ(bank[40], 0x40 * 1024);
  EXPECT_EQ(bank[50], sc55::tone::DecodeWaveSample(0x40, 5));
  EXPECT_EQ(bank[0x1000], 0);  // past the ROM's end
  EXPECT_EQ(bank.back(), 0);
}

TEST(Sc55Interpolation, TableIsPinned) {
  const sc55::tone::Interpolation& t = sc55::tone::interpolation();
  // Each of the three weights of every entry goes into the hash as four bytes, so a change to any
  // single weight changes the hash.
  uint64_t hash = fnv1a::kOffsetBasis;
  for (const auto& w : t) {
    fnv1a::add(hash, uint32_t(w.w0), 4);
    fnv1a::add(hash, uint32_t(w.w1), 4);
    fnv1a::add(hash, uint32_t(w.w2), 4);
  }
  // The hash is printed in hex on failure, in the same form as the expected literal.
  EXPECT_EQ(hash, 0xe9141a367aece442ull) << std::hex << hash;
  // Worked by hand at a = 0: g(+-1) = 0.3173, g(2) = 0.0101, S = 1.6449;
  // P-1 = 0.8/6 + 0.2 x 0.3173 / S, P1 likewise, P2 = 0.2 x 0.0101 / S.
  EXPECT_EQ(t[0].w0, 3392);
  EXPECT_EQ(t[0].w1, 709);
  EXPECT_EQ(t[0].w2, 5);
  // The entry at 127 is the far end of the range the test checks by hand.
  EXPECT_EQ(t[127].w0, 4091);
  EXPECT_EQ(t[127].w1, 3371);
  EXPECT_EQ(t[127].w2, 689);
}

// Renders one voice through `renderVoice` for frames x 128 frames with the
// generator's clock sequence and hashes its bus contributions.
uint64_t VoiceVector(const VoiceSetup& setup, int blocks = 32) {
  // A fresh generator for each vector, so one case's voice state cannot leak into the next.
  auto g = Generator();
  sc55_roms::install_voice(*g, 0, sc55_roms::voice_start(setup));
  uint64_t hash = fnv1a::kOffsetBasis;
  // The clock counts down modulo 0x4000, as the generator's own does. The first block gets clocks
  // 0x3FFF down to 0x3F80, and the next one starts at 0x3F7F.
  uint16_t clock = 0;
  for (int b = 0; b < blocks; ++b) {
    uint16_t clocks[128];
    for (int i = 0; i < 128; ++i) clocks[i] = uint16_t((clock - 1 - i) & 0x3FFF);
    // 0 - 128 masked to 14 bits is 0x3F80, the base for the second block.
    clock = uint16_t((clock - 128) & 0x3FFF);
    // The buses are cleared before each call, so each block's hash covers only what renderVoice
    // wrote for that block.
    for (auto& bus : g->buses) bus.fill(0);
    g->renderVoice(0, 128, clocks);
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 4; ++k) fnv1a::add(hash, uint32_t(g->buses[k][i]), 4);
  }
  return hash;
}

// The base voice is a forward loop in bank 1: it plays 0x400 samples up to the loop, then repeats
// the 0x800 samples from the loop to the end.
VoiceSetup Base() {
  VoiceSetup s;
  s.bank = 1;
  s.address = 0x20000;
  s.loop = 0x20400;
  s.end = 0x20C00;
  s.pitch = 0x5A3C;
  s.ramp0 = 0x7FAF;  // fast linear rises to 0x7F
  s.ramp1 = 0xFF9C;
  s.ramp2 = 0x60A8;
  s.gains = {100, -60, 40, 127};
  s.resonance = 30;
  return s;
}

TEST(Sc55ToneVoice, GoldenVectors) {
  struct Case {
    const char* name;
    VoiceSetup setup;
    uint64_t hash;
  };
  // Each case copies Base and applies one change, so it differs from the forward loop only in the
  // fields it sets.
  auto with = [](auto change) {
    VoiceSetup s = Base();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"forward loop", Base(), 0xc79a94e6cff4a958ull},
      {"reverse loop", with([](VoiceSetup& s) {
         // In reverse the start lies above the loop and the loop above the end, so the walk runs
         // downward.
         s.reverse = true;
         s.address = 0x30C00;
         s.loop = 0x30800;
         s.end = 0x30000;
       }),
       0xc157797c5af1550ull},
      {"ping-pong", with([](VoiceSetup& s) {
         // At pitch 0xC800, 3.125 samples a frame, the 0x80-sample loop turns about every 41
         // frames, so the 4096 frames cross about a hundred turns.
         s.ping_pong = true;
         s.loop = 0x20100;
         s.end = 0x20180;
         s.pitch = 0xC800;
       }),
       0x9c3d3c5e76b3980aull},
      {"reverse ping-pong", with([](VoiceSetup& s) {
         // Start 0x40200 above loop 0x40180 above end 0x40100: the downward ping-pong turns at
         // both ends.
         s.ping_pong = true;
         s.reverse = true;
         s.address = 0x40200;
         s.loop = 0x40180;
         s.end = 0x40100;
       }),
       0x34f323632ed854b1ull},
      {"low-pass, strong resonance", with([](VoiceSetup& s) {
         // Resonance 127 paired with a different cutoff ramp.
         s.resonance = 127;
         s.ramp2 = 0x28A9;
       }),
       0x5944195b262846c1ull},
      {"high-pass with resonance", with([](VoiceSetup& s) {
         s.highpass = true;
         s.resonance = 90;
         s.ramp2 = 0x50A6;
       }),
       0x649a88030426b20full},
      {"four samples a frame", with([](VoiceSetup& s) { s.pitch = 0xFFFF; }), 0x40f4ccb324266e9eull},
      {"ramps gated every 4", with([](VoiceSetup& s) { s.ramp1 = 0xF0C3; s.ramp2 = 0x70C2; }), 0x16463cbb2ec1b8cull},
      {"ramps gated every 16", with([](VoiceSetup& s) { s.ramp1 = 0xF0D3; s.ramp2 = 0x70D2; }), 0x98180fdb2fe7d664ull},
      {"ramps gated every 64", with([](VoiceSetup& s) { s.ramp1 = 0xF0E3; s.ramp2 = 0x70E2; }), 0x47f59c636f5b5c05ull},
      {"ramps gated every 128", with([](VoiceSetup& s) { s.ramp1 = 0xF0F3; s.ramp2 = 0x70F2; }), 0x7a60516671e365fbull},
      {"falling curved ramp", with([](VoiceSetup& s) { s.ramp0 = 0x20A4; s.ramp1 = 0x00B6; }), 0xeb05052ea5b62325ull},
  };
  for (const Case& c : cases) {
    const uint64_t hash = VoiceVector(c.setup);
    // The message prints the new hash as a ready literal, so the case can be pinned again.
    EXPECT_EQ(hash, c.hash) << c.name << ": 0x" << std::hex << hash << "ull";
  }
}

// Sets voice v's ramps to full level, as a voice that has been playing.
void FullLevel(ToneGenerator& g, uint32_t v) {
  // 0x7F800 is 0x7F shifted left 11, the target the keep control 0xFF00 decodes to. Ramps 0 and 1
  // are set; ramp 2 is left alone.
  g.voices[v].ramps[0].current = 0x7F800;
  g.voices[v].ramps[1].current = 0x7F800;
}

// Runs the generator's first block so that voices render.
void Start(ToneGenerator& g) {
  // A one-frame buffer is enough, since the first block renders a single frame whatever the span's
  // size.
  sc55::Frame f[1];
  ASSERT_EQ(g.renderBlock(f), 1u);
}

TEST(Sc55ToneGenerator, FirstBlockRendersOneFrameThenRunningAndWarmFollow) {
  auto g = Generator();
  std::vector<sc55::Frame> frames(64, sc55::Frame{7, 7});
  // The first block returns 1 even though 64 frames were offered; only frames[0] is written.
  EXPECT_EQ(g->renderBlock(frames), 1u);
  EXPECT_EQ(frames[0].left, 0);
  EXPECT_EQ(frames[1].left, 7);  // untouched
  EXPECT_TRUE(g->running);
  EXPECT_FALSE(g->warm);
  EXPECT_EQ(g->frameCount, 1u);
  // The clock steps down from 0 and wraps to 0x3FFF. After 64 more frames it is 0x3FFF - 64 =
  // 0x3FBF.
  EXPECT_EQ(g->clock, 0x3FFF);
  EXPECT_EQ(g->noise, 0x7FFF);  // 0xFFFF: the feedback bit is 0
  EXPECT_EQ(g->renderBlock(frames), 64u);
  EXPECT_TRUE(g->warm);
  // frameCount counts every frame rendered: 1 + 64.
  EXPECT_EQ(g->frameCount, 65u);
  EXPECT_EQ(g->clock, 0x3FBF);
}

TEST(Sc55ToneGenerator, UnstartedVoiceSkipsItsFirstFrame) {
  auto g = Generator();
  VoiceSetup s = Base();
  // Pitch 0x4000 moves the address by exactly one sample a frame, so the address after n played
  // frames is start + n.
  s.pitch = 0x4000;  // one sample a frame
  s.highpass = true;
  sc55_roms::install_voice(*g, 3, sc55_roms::voice_start(s));
  // Descending clocks, as the generator hands them out.
  uint16_t clocks[8] = {7, 6, 5, 4, 3, 2, 1, 0};
  g->renderVoice(3, 8, clocks);
  // The first frame writes zero to all four buses, not only to bus 0.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g->buses[k][0], 0) << "bus " << k;
  int32_t later = 0;
  // OR-ing the later frames shows that at least one of them produced sound on bus 0.
  for (int i = 1; i < 8; ++i) later |= g->buses[0][i];
  EXPECT_NE(later, 0);
  // Eight frames were rendered but the address moved seven, so the first frame played no sample.
  EXPECT_EQ(g->voices[3].address, s.address + 7);  // seven frames played
  EXPECT_TRUE(g->voices[3].started);
}

TEST(Sc55ToneGenerator, MissingBankPlaysSilence) {
  auto g = Generator();
  Start(*g);
  VoiceSetup s = Base();
  // A bank index past the given wave ROMs leaves the voice's addressMask at 0.
  s.bank = 5;  // only banks 0-2 exist
  sc55_roms::install_voice(*g, 0, sc55_roms::voice_start(s));
  sc55::VoiceRenderStart soundFont = sc55_roms::voice_start(Base());
  // Bit 24 of the address selects a SoundFont bank; the generator has no such bank yet.
  soundFont.address = 0x1000000 | 0x400;  // SoundFont bank 3, not given
  sc55_roms::install_voice(*g, 1, soundFont);
  EXPECT_EQ(g->voices[0].addressMask, 0u);
  EXPECT_EQ(g->voices[1].addressMask, 0u);
  // The envelopes are set to full level, so silence here can only come from the missing banks.
  FullLevel(*g, 0);
  FullLevel(*g, 1);
  std::vector<sc55::Frame> frames(128);
  for (int b = 0; b < 8; ++b) {
    ASSERT_EQ(g->renderBlock(frames), 128u);
    // OR-ing the two channels makes one assert cover both.
    for (const sc55::Frame& f : frames) ASSERT_EQ(f.left | f.right, 0) << "block " << b;
  }
  // Once a SoundFont bank is there, the same start plays it.
  g->addWaves({std::vector<int32_t>(16, 1000)});
  ASSERT_EQ(g->waves.size(), 4u);
  EXPECT_EQ(g->waves[3].size(), 1u << 20);
  // The voice is installed again after addWaves, and only that install is checked for a samples
  // pointer into the new bank.
  sc55_roms::install_voice(*g, 1, soundFont);
  EXPECT_EQ(g->voices[1].samples, g->waves[3].data());
}

TEST(Sc55ToneGenerator, SlotsAtOrAboveTheLimitAreNeverTouched) {
  auto g = Generator(24);
  Start(*g);
  const sc55::VoiceRenderStart start = sc55_roms::voice_start(Base());
  // Slot 24 is the first one at the limit of 24.
  sc55_roms::install_voice(*g, 24, start);  // sets the active bit, but the install is refused
  EXPECT_EQ(g->voices[24], Voice{});
  // A pitch update for the slot is refused as well, leaving its pitch at 0.
  g->update(24, start.update);
  EXPECT_EQ(g->pitch[24], 0);
  // Even a slot made to look playing stays as it is.
  g->voices[24].samples = g->waves[0].data();
  g->voices[24].addressMask = 0xFFFFF;
  g->voices[24].started = 1;
  g->voices[24].phase = 0x123;
  g->pitch[24] = 0x4000;
  const Voice before = g->voices[24];
  std::vector<sc55::Frame> frames(64);
  ASSERT_EQ(g->renderBlock(frames), 64u);
  EXPECT_EQ(g->voices[24], before);
  // No other voice is installed, so the frames must all be silent.
  for (const sc55::Frame& f : frames) EXPECT_EQ(f.left | f.right, 0);
  // A requested limit of 200 is held to 128, the number of slots.
  EXPECT_EQ(sc55_roms::tone_generator(Waves(), 200)->voiceLimit, 128u);
  // A slot above a lowered limit is emptied.
  sc55::clearVoiceSlot(*g, 24);
  EXPECT_EQ(g->voices[24], Voice{});
  EXPECT_EQ(g->pitch[24], 0);
}

TEST(Sc55ToneGenerator, AddressWalkAtTheLimits) {
  struct Case {
    const char* name;
    bool pingPong, reverse;
    uint32_t start, loop, end;
    std::vector<uint32_t> addresses;  // after each frame, one sample a frame
  };
  // With forward play, end 104 is played and the next frame jumps to loop 100. Ping-pong plays the
  // end twice, then walks back and holds the loop for a frame. In reverse, end 196 jumps back to
  // loop 200. The last case steps from 0xFFFFF to 0.
  const Case cases[] = {
      {"forward jumps back to the loop", false, false, 102, 100, 104, {103, 104, 100, 101, 102}},
      {"ping-pong holds the end and turns", true, false, 102, 100, 104, {103, 104, 104, 103, 102, 101, 100, 100, 101}},
      {"reverse jumps back to the loop", false, true, 198, 200, 196, {197, 196, 200, 199}},
      {"reverse ping-pong", true, true, 198, 200, 196, {197, 196, 196, 197, 198, 199, 200, 200, 199}},
      {"the walk wraps at 20 bits", false, false, 0xFFFFE, 0x10, 0x3, {0xFFFFF, 0, 1, 2, 3, 0x10}},
  };
  for (const Case& c : cases) {
    Voice v;
    // The silent sample lets the walk run without a wave bank.
    v.samples = &sc55::tone::kSilentSample;
    v.address = c.start;
    v.loopAddress = c.loop;
    v.endAddress = c.end;
    v.pingPong = c.pingPong;
    v.reverse = c.reverse;
    v.started = 1;
    for (size_t i = 0; i < c.addresses.size(); ++i) {
      // Pitch 0x4000 moves one sample a frame, so each frame's address is one entry of the
      // expected list.
      sc55::tone::renderVoiceFrame(v, 0x4000, 1);
      EXPECT_EQ(v.address, c.addresses[i]) << c.name << ", frame " << i;
    }
  }
}

TEST(Sc55ToneGenerator, PhaseCarriesUpToFourSamples) {
  struct Case {
    uint16_t phase, pitch;
    uint32_t steps;
  };
  // The step count is (phase + pitch) >> 14. For example, 0x3FFF + 0xFFFF = 0x13FFE gives 4 steps
  // and leaves phase 0x3FFE, and 0x2000 + 0xE000 = 0x10000 gives exactly 4 steps with phase 0.
  const Case cases[] = {
      {0, 0x3FFF, 0}, {1, 0x3FFF, 1}, {0, 0x8000, 2}, {0x3FFF, 0x8001, 3}, {0x2000, 0xE000, 4}, {0x3FFF, 0xFFFF, 4},
  };
  auto g = Generator();
  const std::vector<int32_t>& bank = g->waves[2];
  for (const Case& c : cases) {
    Voice v;
    v.samples = bank.data();
    v.addressMask = 0xFFFFF;
    v.address = 0x5000;
    v.loopAddress = 0x5000;
    v.endAddress = 0x9000;
    v.phase = c.phase;
    // The accumulator starts at 1000, so the check also shows that it keeps its old value rather
    // than restarting.
    v.accumulator = 1000;
    v.started = 1;
    sc55::tone::renderVoiceFrame(v, c.pitch, 1);
    int64_t passed = 1000;
    // The expected accumulator is 1000 plus every sample the frame stepped over, starting at the
    // old address, wrapped to 20 bits.
    for (uint32_t k = 0; k < c.steps; ++k) passed += bank[0x5000 + k];
    EXPECT_EQ(v.address, 0x5000 + c.steps) << c.phase << " + " << c.pitch;
    EXPECT_EQ(v.phase, (c.phase + c.pitch) & 0x3FFF);
    EXPECT_EQ(v.accumulator, sc55::tone::wrap20(passed));
  }
}

TEST(Sc55ToneGenerator, ClockMasksGateRampSteps) {
  struct Case {
    uint16_t control;
    uint32_t every;
  };
  // 0x7020 has no gating kind, so it should step on every clock.
  const Case cases[] = {{0x70C0, 4}, {0x70D0, 16}, {0x70E0, 64}, {0x70F0, 128}, {0x7020, 1}};
  for (const Case& c : cases) {
    sc55::tone::Ramp ramp;
    ramp.take(c.control);
    uint32_t steps = 0;
    for (uint32_t i = 0; i < 1024; ++i) {
      // The clock runs down from 0x3FFF, as in the generator. A ramp change at any clock that is
      // not a multiple of the period fails.
      const uint16_t clock = uint16_t((0x3FFF - i) & 0x3FFF);
      const int32_t before = ramp.current;
      ramp.tick(clock);
      if (ramp.current != before) {
        ++steps;
        EXPECT_EQ(clock % c.every, 0u) << std::hex << c.control << " stepped at clock " << clock;
      }
    }
    // Over 1024 clocks a ramp gated every 16 steps exactly 64 times.
    EXPECT_EQ(steps, 1024 / c.every) << std::hex << c.control;
  }
}

TEST(Sc55ToneGenerator, RampControlWordsDecode) {
  struct Case {
    uint16_t control;
    int32_t target, step;
    uint8_t shift, clockMask, linear;
  };
  // In every case the target is the high byte times 2048, e.g. 0x12 gives 0x9000. Each clockMask
  // is the gating period minus one: 0x03, 0x0F, 0x3F and 0x7F for 4, 16, 64 and 128.
  const Case cases[] = {
      {0xFF00, 0x7F800, 0x0000, 9, 0, 1},     // keep: a frozen ramp
      {0x7FAF, 0x3F800, 0x3E00, 0, 0, 1},     // the fastest linear rate
      {0x00B6, 0x00000, 0x2C00, 4, 0, 0},     // the stop rate: bit 5 with an odd exponent curves
      {0x00A6, 0x00000, 0x2C00, 0, 0, 1},     // an even exponent stays linear
      {0x1234, 0x09000, 0x2800, 7, 0, 1},     // e = 3: s = 2 | 1
      {0x80C5, 0x40000, 0x2A00, 5, 0x03, 0},  // clock-gated kinds curve, shift 10 - m
      {0x80D5, 0x40000, 0x2A00, 5, 0x0F, 0},
      {0x80E5, 0x40000, 0x2A00, 5, 0x3F, 0},
      {0x80F5, 0x40000, 0x2A00, 5, 0x7F, 0},
      {0x000C, 0x00000, 0x1800, 9, 0, 1},     // e = 0 counts as odd, no 0x2000
  };
  for (const Case& c : cases) {
    const sc55::tone::RampRate r = sc55::tone::DecodeRampControl(c.control);
    EXPECT_EQ(r.target, c.target) << std::hex << c.control;
    EXPECT_EQ(r.step, c.step) << std::hex << c.control;
    EXPECT_EQ(r.shift, c.shift) << std::hex << c.control;
    EXPECT_EQ(r.clockMask, c.clockMask) << std::hex << c.control;
    EXPECT_EQ(r.linear, c.linear) << std::hex << c.control;
  }
}

TEST(Sc55ToneGenerator, LinearRampClampsAtItsTarget) {
  sc55::tone::Ramp ramp;
  ramp.take(0x10AF);  // target 0x8000, steps of 0x3E00
  // Rising from 0 in steps of 0x3E00: 0x3E00, then 0x7C00, then 0x7C00 + 0x3E00 = 0xBA00, which
  // passes the target and is held at 0x8000.
  EXPECT_EQ(ramp.stepFrom(0), 0x3E00);
  EXPECT_EQ(ramp.stepFrom(0x3E00), 0x7C00);
  EXPECT_EQ(ramp.stepFrom(0x7C00), 0x8000);
  // Falling, the step keeps its low six bits and inverts the rest:
  // 0x3E00 XOR 0xFFFFFFC0 = -0x3E40.
  EXPECT_EQ(ramp.stepFrom(0x10000), 0x10000 - 0x3E40);
  // From 0x9000 a falling step of 0x3E40 would reach 0x51C0, below the target, so it stops at
  // 0x8000.
  EXPECT_EQ(ramp.stepFrom(0x9000), 0x8000);
}

TEST(Sc55ToneGenerator, LoopReportCutsTheBlock) {
  auto g = Generator();
  auto reference = Generator();
  // Two generators get identical voices; only g asks for a loop report on voice 2, so the
  // reference's uncut output is the expected sound.
  for (ToneGenerator* t : {g.get(), reference.get()}) {
    Start(*t);
    VoiceSetup s = Base();
    s.pitch = 0x4000;
    s.started = true;
    s.report_loop = t == g.get();
    s.address = s.loop - 5;  // reaches the loop address in frame 5
    sc55_roms::install_voice(*t, 2, sc55_roms::voice_start(s));
    FullLevel(*t, 2);
    VoiceSetup other = Base();
    other.started = true;
    // A second voice in slot 9 keeps sounding through the cut, so the frame comparisons cover more
    // than one voice.
    sc55_roms::install_voice(*t, 9, sc55_roms::voice_start(other));
    FullLevel(*t, 9);
  }
  std::vector<sc55::Frame> frames(64), expected(64);
  ASSERT_EQ(reference->renderBlock(expected), 64u);
  // The loop is reached in frame 5, so the block ends after six frames, 0 through 5.
  ASSERT_EQ(g->renderBlock(frames), 6u);
  EXPECT_EQ(g->pendingLoopVoice, 2);
  EXPECT_TRUE(g->voices[2].loopReported);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(frames[i].left, expected[i].left) << i;
  // Until the player takes the report, blocks are one frame long.
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(g->renderBlock(frames), 1u);
    EXPECT_EQ(frames[0].left, expected[6 + b].left);
  }
  g->pendingLoopVoice = -1;
  // 6 + 3 + 55 frames make up the reference's 64. The voice's loopReported flag stops a second
  // report, so the whole 55-frame block renders.
  EXPECT_EQ(g->renderBlock(std::span(frames).first(55)), 55u);  // reported once only
  for (int i = 0; i < 55; ++i) EXPECT_EQ(frames[i].right, expected[9 + i].right) << i;
}

TEST(Sc55ToneGenerator, CompleteEnableWaitsTwoFrames) {
  auto g = Generator();
  Start(*g);
  sc55_roms::install_voice(*g, 4, sc55_roms::voice_start(Base()));
  // Right after install the voice has rendered no frame yet.
  EXPECT_FALSE(g->completeEnable(4, 0x1235, 0x40A0));  // not started
  sc55::Frame f[1];
  g->renderBlock(f);
  EXPECT_FALSE(g->completeEnable(4, 0x1235, 0x40A0));  // one frame
  g->renderBlock(f);
  // Slot 24 is at the limit of 24, so it is refused even though the two frames have passed.
  EXPECT_FALSE(g->completeEnable(24, 0x1235, 0x40A0));  // beyond the limit
  ASSERT_TRUE(g->completeEnable(4, 0x1235, 0x40A0));
  // The given value's low bit does not reach the level: 0x1235 gives 0x1234 << 3.
  EXPECT_EQ(g->voices[4].ramps[2].current, 0x1234 << 3);
  EXPECT_EQ(g->voices[4].ramps[2].control, 0x40A0);
  // The target comes from the control's high byte, 0x40 << 11, as in the ramp decoding.
  EXPECT_EQ(g->voices[4].ramps[2].target, 0x40 << 11);
}

TEST(Sc55ToneGenerator, SynchronizeEnvelopesWritesOrReadsBack) {
  auto g = Generator();
  VoiceSetup s = Base();
  s.ramp2 = 0x40AF;  // first step from 0: 0x3E00
  sc55_roms::install_voice(*g, 5, sc55_roms::voice_start(s));
  // Not started yet: levels read as 0, the cutoff as its first step.
  uint64_t r = g->synchronizeEnvelopes(5, {0x1234, 0x5678, 0x9ABC}, {1, 2, 3});
  // The result packs three 16-bit fields at bits 0, 16 and 32. Here both levels read 0 and the
  // cutoff field is 0x3E00 / 16 x 2 = 0x7C0.
  EXPECT_EQ(r, uint64_t(0x3E00 / 16 * 2) << 32);
  // Every ramp is reset to the keep control 0xFF00 with its 0x7F800 target and no step.
  for (const auto& ramp : g->voices[5].ramps) {
    EXPECT_EQ(ramp.control, 0xFF00);
    EXPECT_EQ(ramp.step, 0);
    EXPECT_EQ(ramp.target, 0x7F800);
  }
  g->voices[5].started = 1;
  g->voices[5].ramps[1].current = 0x12345;
  r = g->synchronizeEnvelopes(5, {0xFF00, 0x00B6, 0xFF00}, {0x4567, 9, 0x0101});
  // Channels given 0xFF00 take their values halved, then times 16: 0x4567 gives 0x22B3 << 4, and
  // 0x0101 gives 0x80 << 4. Both values are echoed in the result.
  EXPECT_EQ(g->voices[5].ramps[0].current, 0x22B3 << 4);
  EXPECT_EQ(g->voices[5].ramps[2].current, 0x80 << 4);
  // The channel given 0x00B6 reports its current level as current / 16 x 2, so 0x12345 gives
  // 0x2468.
  EXPECT_EQ(r, 0x4567u | uint64_t(0x12345 / 16 * 2) << 16 | uint64_t(0x0101) << 32);
  // Beyond the limit the values come back as they were.
  EXPECT_EQ(g->synchronizeEnvelopes(30, {0, 0, 0}, {1, 2, 3}), 1u | 2u << 16 | uint64_t(3) << 32);
}

// The same voice state in two generators, each reading its own banks.
bool SameVoice(const ToneGenerator& a, const ToneGenerator& b, uint32_t v) {
  // Sample pointers differ between generators, so each voice's bank is compared by index; -1 marks
  // the silent sample and -2 any other pointer.
  auto bank = [](const ToneGenerator& g, const Voice& voice) {
    for (size_t i = 0; i < g.waves.size(); ++i)
      if (voice.samples == g.waves[i].data()) return int(i);
    return voice.samples == &sc55::tone::kSilentSample ? -1 : -2;
  };
  Voice x = a.voices[v], y = b.voices[v];
  if (bank(a, x) != bank(b, y)) return false;
  // With the pointers cleared, the remaining fields are compared as a whole.
  x.samples = y.samples = nullptr;
  return x == y;
}

// Random voices, with loops, reports, filters and ramps of every kind,
// rendered with and without the vector path, four and (where the
// processor has them) eight lanes wide. Slow pitches keep every lane's
// walk within two steps a frame, which the vector path handles apart.
void ExpectVectorPathEqualsTheSingleVoicePath(bool wide, uint16_t pitchMask) {
  // A fixed seed makes every round reproducible.
  std::mt19937 random(55);
  auto below = [&](uint32_t n) { return uint32_t(random() % n); };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(testing::Message() << "wide " << wide << " pitch mask " << pitchMask);
    // Round 0 uses all 128 slots; the other rounds use a limit from 24 to 124 in steps of 4.
    const uint32_t limit = round == 0 ? 128 : 24 + 4 * below(26);
    auto quad = Generator(limit);
    quad->wideLanes = wide;
    auto scalar = Generator(limit);
    // The scalar generator turns the vector path off, so it is the reference.
    scalar->quadEnabled = false;
    auto randomize = [&](uint32_t v) {
      VoiceSetup s;
      // One voice in four may draw a bank index up to 7, reaching the missing-bank case.
      s.bank = uint8_t(below(4) == 0 ? below(8) : below(3));
      s.address = below(1 << 20);
      // Most loops lie within 0x400 samples past the start, wrapped to 20 bits; one in four lie
      // anywhere.
      s.loop = below(4) == 0 ? below(1 << 20) : (s.address + below(0x400)) & 0xFFFFF;
      s.end = below(4) == 0 ? below(1 << 20) : (s.loop + below(0x400)) & 0xFFFFF;
      s.ping_pong = below(2);
      s.reverse = below(2);
      s.started = below(2);
      // With mask 0x7FFF the pitch stays below 0x8000. Even from phase 0x3FFF the sum is at most
      // 0xBFFE, which is two steps.
      s.pitch = uint16_t(random() & pitchMask);
      s.ramp0 = uint16_t(random());
      s.ramp1 = uint16_t(random());
      s.ramp2 = uint16_t(random());
      for (int8_t& gain : s.gains) gain = int8_t(random());
      s.resonance = uint8_t(random());
      s.report_loop = below(8) == 0;
      s.highpass = below(2);
      const sc55::VoiceRenderStart start = sc55_roms::voice_start(s);
      const bool inactive = below(3) == 0;
      const int32_t level = int32_t(below(0x7F800));
      for (ToneGenerator* t : {quad.get(), scalar.get()}) {
        sc55_roms::install_voice(*t, v, start);
        // One voice in three is cleared from the active bitmask: word v >> 5, bit v & 31.
        if (inactive) t->activeVoices[v >> 5] &= ~(1u << (v & 31));
        // Only started voices get a random level in ramp 0.
        if (s.started) t->voices[v].ramps[0].current = level;
      }
    };
    // All 128 slots are filled, including those above the limit, which must stay equal in both
    // generators.
    for (uint32_t v = 0; v < 128; ++v) randomize(v);
    std::vector<sc55::Frame> a(128), b(128);
    int reports = 0;
    int32_t heard = 0;
    for (int block = 0; block < 40; ++block) {
      // Block lengths run from 1 to 128.
      const uint32_t n = 1 + below(128);
      const uint32_t got = quad->renderBlock(std::span(a).first(n));
      // Equal returned counts mean both paths cut blocks at the same frames.
      ASSERT_EQ(scalar->renderBlock(std::span(b).first(n)), got);
      for (uint32_t i = 0; i < got; ++i) {
        ASSERT_EQ(a[i].left, b[i].left) << "round " << round << " block " << block << " frame " << i;
        ASSERT_EQ(a[i].right, b[i].right) << "round " << round << " block " << block << " frame " << i;
      }
      for (uint32_t v = 0; v < 128; ++v) ASSERT_TRUE(SameVoice(*quad, *scalar, v)) << "voice " << v;
      ASSERT_EQ(quad->noise, scalar->noise);
      ASSERT_EQ(quad->mixLeft, scalar->mixLeft);
      ASSERT_EQ(quad->mixRight, scalar->mixRight);
      ASSERT_EQ(quad->reverbIn, scalar->reverbIn);
      ASSERT_EQ(quad->chorusIn, scalar->chorusIn);
      ASSERT_EQ(quad->pendingLoopVoice, scalar->pendingLoopVoice);
      reports += quad->pendingLoopVoice >= 0;
      for (uint32_t i = 0; i < got; ++i) heard |= a[i].left;
      // Half the time the report is taken, so both waiting one-frame blocks and resumed blocks are
      // exercised.
      if (below(2) == 0) quad->pendingLoopVoice = scalar->pendingLoopVoice = -1;
      // Up to five random slots are reinstalled between blocks.
      for (int changes = below(6); changes > 0; --changes) randomize(below(128));
    }
    // These make sure each round produced at least one loop report and some sound.
    EXPECT_GT(reports, 0) << "round " << round;
    EXPECT_NE(heard, 0) << "round " << round;
  }
}

TEST(Sc55ToneGenerator, FourVoicePathEqualsTheSingleVoicePath) {
  ExpectVectorPathEqualsTheSingleVoicePath(false, 0xFFFF);
  ExpectVectorPathEqualsTheSingleVoicePath(false, 0x7FFF);
}

TEST(Sc55ToneGenerator, WideVectorPathEqualsTheSingleVoicePath) {
  ExpectVectorPathEqualsTheSingleVoicePath(true, 0xFFFF);
  ExpectVectorPathEqualsTheSingleVoicePath(true, 0x7FFF);
}

TEST(Sc55ToneGenerator, MixHalvesTheEffectOutputsAndWrapsTheBuses) {
  struct Case {
    const char* name;
    std::array<float, 4> bus;
    std::array<int32_t, 6> main, send;
    sc55::MixedBuses mix;
  };
  const Case cases[] = {
      {"dry buses pass", {100, -200, 300, -400}, {}, {}, {100, -200, 300, -400}},
      // half() rounds up: 3 -> 2, -3 -> -1.
      {"effects halved, rounding up", {0, 0, 0, 0}, {3, -3, 5, 7, 9, -9}, {1, 2, 3, 4, 5, 6}, {10, -1, 5, 7}},
      // The first sum wraps at 20 bits; the last half is added after the wrap.
      {"wrap before the last term", {524287, -524288, 0, 0}, {2, -2, 0, 0, 4, -4}, {}, {-524288 + 2, 524287 - 2, 0, 0}},
      // half20 wraps the shifted value: -524288 x 2 >> 1 stays -524288.
      {"half20 of a large word", {0, 0, 0, 0}, {0, 0, 0, 0, -1048576, 0}, {}, {-524288, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Only the four mixed words are compared; the six-word effect arrays are inputs only.
    const sc55::MixedBuses m = sc55::MixVoiceAndEffectBuses(c.bus, c.main, c.send);
    EXPECT_EQ(m.mixLeft, c.mix.mixLeft) << c.name;
    EXPECT_EQ(m.mixRight, c.mix.mixRight) << c.name;
    EXPECT_EQ(m.reverbIn, c.mix.reverbIn) << c.name;
    EXPECT_EQ(m.chorusIn, c.mix.chorusIn) << c.name;
  }
}

// Eight voices, reverb and chorus set up by the firmware control, through
// renderBlock: the output frames are pinned.
TEST(Sc55ToneGenerator, PinnedBlocksWithReverbAndChorus) {
  auto g = Generator(24);
  const sc55::EffectsTables tables = sc55_roms::effects_tables(114);
  sc55::EffectsControl control;
  control.reverb.request({4, 2, 100, 90, 0, 110});
  control.chorus.request({3, 90, 60, 10, 8, 30, 80});
  while (control.reverb.stage != 0 || control.chorus.stage != 0) ASSERT_TRUE(control.advance(tables, 4, *g));
  for (uint32_t v = 0; v < 8; ++v) {
    VoiceSetup s = Base();
    // The eight voices differ in bank, address, pitch (0x2000 up to 0xC100), gains and direction,
    // and voice 5 alone is high-pass.
    s.bank = uint8_t(v % 3);
    s.address = 0x10000 * (v + 1);
    s.loop = s.address + 0x300;
    s.end = s.address + 0x900;
    s.pitch = uint16_t(0x2000 + 0x1700 * v);
    s.gains = {int8_t(20 + 10 * v), int8_t(90 - 10 * v), 60, 50};
    s.ping_pong = v % 2;
    s.highpass = v == 5;
    sc55_roms::install_voice(*g, v, sc55_roms::voice_start(s));
  }
  uint64_t hash = fnv1a::kOffsetBasis;
  std::vector<sc55::Frame> frames(64);
  uint32_t rendered = 0;
  // Blocks can come back shorter than 64 frames, so the loop counts the frames each call returns.
  while (rendered < 6000) {
    const uint32_t n = g->renderBlock(frames);
    for (uint32_t i = 0; i < n; ++i) {
      fnv1a::add(hash, uint32_t(frames[i].left), 4);
      fnv1a::add(hash, uint32_t(frames[i].right), 4);
    }
    rendered += n;
  }
  // Nonzero effect memory shows that the voices reached the reverb and chorus.
  EXPECT_TRUE(std::any_of(g->effects.memory.begin(), g->effects.memory.end(), [](float m) { return m != 0; }));
  EXPECT_NE(frames[0].left, 0);
  EXPECT_EQ(hash, 0xcc37d5cdf5017037ull) << std::hex << hash;
}

}  // namespace
