// The ADPCM decoder on its own scheduler: status and commands, the decoding
// steps, periods by clock and rate, request pulses feeding bytes through a
// real DMAC channel 3, and the 48 kHz mix with its interpolation, DC blocker,
// pan and stop ramp.
#include "machine/adpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine/bus.h"
#include "machine/dmac.h"
#include "machine/scheduler.h"
#include "support/fnv1a.h"

namespace {

using x68k::Adpcm;
using x68k::Dmac;
using x68k::Scheduler;

constexpr uint64_t kPsPerSecond = 1000000000000ull;
constexpr uint64_t kPeriod8MhzDiv512_ps = 64000000;

uint64_t frame_time_ps(uint64_t frame) { return uint64_t((unsigned __int128)frame * kPsPerSecond / 48000); }

class AdpcmTest : public ::testing::Test {
 protected:
  void SetUp() override { boot(); }

  void boot() {
    s.clear(nullptr, nullptr, nullptr);
    emitted = 0;
    adpcm.attach(s, nullptr);
  }

  void command(uint8_t v) { adpcm.write(0, v, 0x00FF); }
  void data(uint8_t v) { adpcm.write(1, v, 0x00FF); }

  // Emits n frames the way the machine does: time moves to the end of the
  // frames, then they are mixed into zeroed (or given) samples.
  std::vector<int16_t> play(int n, int16_t base = 0) {
    std::vector<int16_t> out(size_t(2 * n), base);
    s.dispatch(frame_time_ps(emitted + uint64_t(n)));
    adpcm.mix(out.data(), n, emitted);
    emitted += uint64_t(n);
    return out;
  }

  Scheduler s;
  Adpcm adpcm;
  uint64_t emitted = 0;
};

TEST_F(AdpcmTest, StatusShowsWhetherTheChipPlays) {
  struct Step {
    uint8_t command;
    uint16_t lanes;
    uint16_t status;
  };
  EXPECT_EQ(adpcm.read(0, 0x00FF), 0xFF80) << "after reset";
  const Step steps[] = {
      {0x02, 0x00FF, 0xFF00}, {0x02, 0x00FF, 0xFF00}, {0x03, 0x00FF, 0xFF80}, {0x02, 0x00FF, 0xFF00},
      {0x00, 0x00FF, 0xFF80}, {0x02, 0x00FF, 0xFF00}, {0x04, 0x00FF, 0xFF80}, {0x02, 0x00FF, 0xFF00},
      {0x01, 0x00FF, 0xFF80}, {0x02, 0xFF00, 0xFF80},  // a high-lane write does nothing
  };
  for (const Step& st : steps) {
    adpcm.write(0, st.command, st.lanes);
    EXPECT_EQ(adpcm.read(0, 0x00FF), st.status) << "command " << int(st.command) << " lanes " << st.lanes;
    EXPECT_EQ(adpcm.read(1, 0x00FF), st.status) << "either register reads the status";
  }
}

TEST_F(AdpcmTest, DecoderStepsByTheDifferenceTable) {
  struct Case {
    int32_t value, index;
    int code;
    int32_t new_value, new_index;
  };
  const Case cases[] = {
      {-2, 0, 0x0, 0, 0},        // step 16: 16/8; the index stays at 0
      {-2, 0, 0x1, 4, 0},        // 2 + 4
      {0, 0, 0x4, 18, 2},        // 2 + 16
      {0, 0, 0xF, -30, 8},       // -(2 + 4 + 8 + 16)
      {0, 1, 0x8, -2, 0},        // step 17: 17/8
      {-512, 48, 0x1, 70, 47},   // step 1552: 194 + 388
      {511, 48, 0x9, -71, 47},
      {0, 48, 0x7, 511, 48},     // +2910 clamps
      {0, 48, 0xF, -512, 48},    // -2910 clamps
      {100, 47, 0x6, 511, 48},   // step 1411: 176 + 705 + 1411; the index clamps at 48
  };
  for (const Case& c : cases) {
    Adpcm::Decoder d{c.value, c.index};
    d.clock(c.code);
    EXPECT_EQ(d.value, c.new_value) << "value " << c.value << " index " << c.index << " code " << c.code;
    EXPECT_EQ(d.index, c.new_index) << "value " << c.value << " index " << c.index << " code " << c.code;
  }
}

TEST_F(AdpcmTest, PeriodFollowsMasterClockAndRateBits) {
  struct Case {
    bool clock_4mhz;
    int rate;
    uint64_t period_ps;
  };
  const Case cases[] = {
      {false, 0, 128000000}, {false, 1, 96000000}, {false, 2, 64000000}, {false, 3, 64000000},
      {true, 0, 256000000},  {true, 1, 192000000}, {true, 2, 128000000}, {true, 3, 128000000},
  };
  for (const Case& c : cases) {
    adpcm.set_clock_4mhz(c.clock_4mhz);
    adpcm.set_rate(c.rate);
    EXPECT_EQ(adpcm.period_ps(), c.period_ps) << (c.clock_4mhz ? "4" : "8") << " MHz, rate " << c.rate;
  }
}

TEST_F(AdpcmTest, ARateChangeKeepsTheScheduledSampleAndRequest) {
  ASSERT_EQ(adpcm.period_ps(), kPeriod8MhzDiv512_ps);
  adpcm.set_rate(0);  // divider 1024
  EXPECT_EQ(s.deadline_ps(0), 2 * kPeriod8MhzDiv512_ps) << "the armed request keeps its time";
  s.dispatch(320000000);
  adpcm.advance(320000000);
  ASSERT_EQ(adpcm.written(), 3u);
  EXPECT_EQ(adpcm.entry(0).time_ps, 64000000u);
  EXPECT_EQ(adpcm.entry(1).time_ps, 192000000u);
  EXPECT_EQ(adpcm.entry(2).time_ps, 320000000u);
  EXPECT_EQ(s.deadline_ps(0), 128000000u + 256000000u) << "the request re-arms with the new period";
}

TEST_F(AdpcmTest, RequestPulsesBringEachByteAfterItsPredecessorsHighCode) {
  Dmac dmac;
  x68k::Bus* b = x68k::bus();
  s.clear(nullptr, nullptr, nullptr);
  dmac.attach(s, [](bool) {}, [](int) {});
  adpcm.attach(s, &dmac);
  dmac.set_device(3, &adpcm);
  b->map(0xE84000, 0xE85FFF, &dmac);

  const uint8_t bytes[] = {0x21, 0x43, 0x65, 0x07};
  for (uint32_t i = 0; i < 4; ++i) b->write8(0x1000 + i, bytes[i]);
  const uint32_t ch3 = 0xE840C0;
  b->write8(ch3 + 0x04, 0x80);  // cycle steal
  b->write8(ch3 + 0x05, 0x02);  // memory to device, bytes, external requests
  b->write8(ch3 + 0x06, 0x04);  // memory address counts up
  b->write16(ch3 + 0x0A, 4);
  b->write32(ch3 + 0x0C, 0x1000);
  b->write32(ch3 + 0x14, 0xE92003);
  b->write8(ch3 + 0x07, 0x80);
  command(0x02);

  const uint64_t p = kPeriod8MhzDiv512_ps;
  s.dispatch(12 * p);
  adpcm.advance(12 * p);
  // The latch from reset (0) plays twice, then each byte low code first; the
  // last byte repeats once the transfer is over.
  const int codes[] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 7, 0};
  Adpcm::Decoder reference;
  ASSERT_EQ(adpcm.written(), 12u);
  for (uint32_t k = 0; k < 12; ++k) {
    EXPECT_EQ(adpcm.entry(k).time_ps, (k + 1) * p) << "sample " << k;
    EXPECT_EQ(adpcm.entry(k).sample, reference.clock(codes[k]) * 16) << "sample " << k;
  }
  EXPECT_EQ(s.deadline_ps(4), 14 * p) << "a pulse every two sample periods";
}

TEST_F(AdpcmTest, StartWhilePlayingKeepsTheDecoder) {
  data(0x11);
  command(0x02);
  s.dispatch(10 * kPeriod8MhzDiv512_ps);
  adpcm.advance(10 * kPeriod8MhzDiv512_ps);
  const Adpcm::Decoder before = adpcm.decoder();
  ASSERT_NE(before.value, -2);
  command(0x02);
  EXPECT_EQ(adpcm.decoder().value, before.value);
  EXPECT_EQ(adpcm.decoder().index, before.index);

  // Stop and start: the decoder begins again from -2 with the low code.
  command(0x01);
  data(0x70);
  command(0x02);
  EXPECT_EQ(adpcm.decoder().value, -2);
  EXPECT_EQ(adpcm.decoder().index, 0);
  const uint32_t n = adpcm.written();
  s.dispatch(12 * kPeriod8MhzDiv512_ps);
  adpcm.advance(12 * kPeriod8MhzDiv512_ps);
  EXPECT_EQ(adpcm.entry(n).sample, Adpcm::Decoder{}.clock(0x0) * 16) << "low code first";
}

TEST_F(AdpcmTest, MixHoldsZeroUntilASampleIsOnePeriodOld) {
  data(0x77);
  command(0x02);
  // The first sample is stamped 64 us in and is read one period later:
  // frame 7 (145.8 us) is the first that can see it, frame 6 (125 us) not.
  const std::vector<int16_t> out = play(8);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[size_t(2 * i)], 0) << "frame " << i;
  EXPECT_GT(out[14], 0) << "frame 7";
}

TEST_F(AdpcmTest, A128FrameChunkCoversAbout41Point7Samples) {
  command(0x02);
  uint32_t before = adpcm.written();
  for (int chunk = 0; chunk < 6; ++chunk) {
    play(128);
    const uint32_t n = adpcm.written() - before;
    EXPECT_TRUE(n == 41 || n == 42) << "chunk " << chunk << " decoded " << n;
    before = adpcm.written();
  }
  EXPECT_EQ(adpcm.written(), uint32_t(frame_time_ps(6 * 128 - 1) / kPeriod8MhzDiv512_ps));
}

TEST_F(AdpcmTest, PanBitsMuteEachSide) {
  struct Case {
    int pan;
    bool left, right;
  };
  // Codes 7 and 9 in turn: a tone at half the sample rate.
  auto tone = [&](int pan) {
    boot();
    adpcm.set_pan(pan);
    data(0x97);
    command(0x02);
    return play(960);
  };
  const std::vector<int16_t> both = tone(0);
  int64_t energy = 0;
  for (int16_t v : both) energy += std::abs(v);
  ASSERT_GT(energy, 100000) << "the tone is heard";
  for (Case c : {Case{1, false, true}, Case{2, true, false}, Case{3, false, false}}) {
    const std::vector<int16_t> out = tone(c.pan);
    for (size_t i = 0; i < out.size(); i += 2) {
      ASSERT_EQ(out[i], c.left ? both[i] : 0) << "pan " << c.pan << " left, frame " << i / 2;
      ASSERT_EQ(out[i + 1], c.right ? both[i + 1] : 0) << "pan " << c.pan << " right, frame " << i / 2;
    }
  }
}

TEST_F(AdpcmTest, StoppingRampsToZeroOverOnePeriodAndTheFilterDecays) {
  data(0x77);
  command(0x02);
  play(960);  // 20 ms: the value sits at 511
  ASSERT_EQ(adpcm.held(), 511 * 16);
  const uint64_t stop_ps = frame_time_ps(emitted);
  command(0x01);

  // Held values fall linearly to 0 within one period after the first silent
  // sample becomes readable.
  int32_t last = adpcm.held();
  int frames_to_zero = 0;
  while (adpcm.held() != 0 && frames_to_zero < 100) {
    play(1);
    ASSERT_LE(adpcm.held(), last);
    last = adpcm.held();
    ++frames_to_zero;
  }
  EXPECT_EQ(adpcm.held(), 0);
  EXPECT_LE(frame_time_ps(emitted - 1), stop_ps + 3 * kPeriod8MhzDiv512_ps);
  int silent = 0;
  for (uint32_t k = adpcm.written() - 8; k < adpcm.written(); ++k) {
    const Adpcm::Entry& e = adpcm.entry(k);
    EXPECT_EQ(e.sample, e.time_ps > stop_ps ? 0 : 511 * 16) << "sample at " << e.time_ps << " ps";
    silent += e.time_ps > stop_ps;
  }
  EXPECT_GT(silent, 0);

  // The DC blocker's output dies away to exact silence.
  std::vector<int16_t> tail = play(48000);
  EXPECT_EQ(tail[tail.size() - 2], 0);
  int16_t peak_late = 0;
  for (size_t i = tail.size() / 2; i < tail.size(); ++i)
    peak_late = std::max<int16_t>(peak_late, int16_t(std::abs(tail[i])));
  EXPECT_EQ(peak_late, 0);
}

TEST_F(AdpcmTest, SamplesAreAddedAndSaturate) {
  data(0x77);
  command(0x02);
  const std::vector<int16_t> plain = play(480);
  boot();
  data(0x77);
  command(0x02);
  const std::vector<int16_t> mixed = play(480, 30000);
  for (size_t k = 0; k < plain.size(); ++k) ASSERT_EQ(mixed[k], std::min(plain[k] + 30000, 32767)) << k;
}

TEST_F(AdpcmTest, TheMixIsTheSameOnEveryMachine) {
  // Interpolation, scale and DC blocker over a tone and its stop, pinned so
  // that x86-64 and AArch64 builds must agree bit for bit.
  adpcm.set_rate(1);
  data(0x3B);
  command(0x02);
  std::vector<int16_t> all = play(2400);
  command(0x01);
  const std::vector<int16_t> tail = play(2400);
  all.insert(all.end(), tail.begin(), tail.end());
  EXPECT_EQ(fnv1a::of_samples(all), 0xB4D45E5FCB9534ADull);
}

TEST(AdpcmMix, EqualsTheReferenceOverARandomScript) {
  // Two chips on their own clocks take the same writes; one mixes with the
  // fast loop, the other frame by frame by the rule. Full-scale square waves
  // (codes 7 and F) drive the DC blocker to its largest outputs; chunks of
  // every size start on every frame phase, some past the last decoded time.
  struct Rig {
    Scheduler s;
    Adpcm adpcm;
    Rig() {
      s.clear(nullptr, nullptr, nullptr);
      adpcm.attach(s, nullptr);
    }
  };
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Rig fast, slow;
    uint32_t state = seed * 2654435761u;
    auto next = [&state](uint32_t n) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % n;
    };
    uint64_t emitted = next(3);
    for (Rig* r : {&fast, &slow}) r->s.dispatch(frame_time_ps(emitted));
    for (int step = 0; step < 600; ++step) {
      const uint32_t what = next(10);
      const uint32_t value = next(256);
      for (Rig* r : {&fast, &slow}) {
        Adpcm& a = r->adpcm;
        switch (what) {
          case 0: a.write(0, value % 5 == 0 ? 0x01 : 0x02, 0x00FF); break;
          case 1: a.set_rate(int(value & 3)); break;
          case 2: a.set_clock_4mhz(value & 1); break;
          case 3: a.set_pan(int(value & 3)); break;
          case 4: a.write(1, value & 1 ? 0x77 : 0xFF, 0x00FF); break;
          default: a.write(1, uint8_t(value), 0x00FF); break;
        }
      }
      const int n = 1 + int(next(300));
      // Sometimes the clock stops short of the chunk's end.
      const uint64_t until = emitted + uint64_t(next(4) == 0 ? next(uint32_t(n)) : uint32_t(n));
      const int16_t base = int16_t(int(next(65536)) - 32768);
      std::vector<int16_t> a(size_t(2 * n), base), b(size_t(2 * n), base);
      fast.s.dispatch(frame_time_ps(until));
      slow.s.dispatch(frame_time_ps(until));
      fast.adpcm.mix(a.data(), n, emitted);
      slow.adpcm.mix_reference(b.data(), n, emitted);
      ASSERT_EQ(a, b) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast.adpcm.held(), slow.adpcm.held()) << "seed " << seed << " step " << step;
      emitted += uint64_t(n);
    }
  }
}

}  // namespace
