// The OPM device on its own scheduler: lanes and ports, the busy flag, timers
// A and B with their flags and interrupt line, CSM, the CT pins, stamped
// events with their ring and the host's event slot, and the renderer's gain,
// timing and mixing.
#include "machine/opm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/scheduler.h"
#include "support/fnv1a.h"

namespace {

using x68k::Opm;
using x68k::Scheduler;

constexpr uint64_t kUs = 1000000;

// What the device's callbacks and the host's event slot saw.
struct Seen {
  std::vector<bool> irq;
  std::vector<int> ct;
  std::vector<OpmEvent> events;
  unsigned sample = 0;  // what the sample clock answers
};
Seen seen;

x68k_host event_host() {
  x68k_host h = {};
  h.opm_event = [](const void* e) {
    OpmEvent copy;
    std::memcpy(&copy, e, sizeof copy);
    seen.events.push_back(copy);
  };
  return h;
}

class OpmTest : public ::testing::Test {
 protected:
  void SetUp() override { boot(nullptr); }

  void boot(const x68k_host* host) {
    seen = Seen{};
    s.clear(nullptr, nullptr, nullptr);
    opm.attach(
        s, host, [] { return seen.sample; }, [](bool v) { seen.irq.push_back(v); },
        [](uint8_t ct) { seen.ct.push_back(ct); });
    seen.irq.clear();
    seen.ct.clear();
  }

  void reg(uint8_t r, uint8_t d) {
    opm.write(0, r, 0x00FF);
    opm.write(1, d, 0x00FF);
  }
  void run_to(uint64_t t_ps) { s.dispatch(t_ps); }
  uint64_t deadline(int which) { return s.deadline_ps(which); }  // timer A is slot 0, B slot 1
  uint8_t engine_reg(unsigned r) { return yantu::opm_render().engine->engine().regs().byte(r); }
  uint32_t queued() { return yantu::opm_queue().fill(); }
  // Channel 0 as one sine carrier (operator C2, algorithm 7) on key code
  // 0x4A.
  void key_tone() {
    const uint8_t writes[][2] = {{0x20, 0xC7}, {0x28, 0x4A}, {0x30, 0x00}, {0x58, 0x01}, {0x60, 0x7F},
                                 {0x68, 0x7F}, {0x70, 0x7F}, {0x78, 0x00}, {0x98, 0x1F}, {0xB8, 0x00},
                                 {0xD8, 0x00}, {0xF8, 0x0F}, {0x08, 0x78}};
    for (const auto& w : writes) reg(w[0], w[1]);
  }

  Scheduler s;
  Opm opm;
};

TEST_F(OpmTest, OnlyTheLowByteLaneReachesThePorts) {
  const uint32_t before = queued();
  opm.write(0, 0x1400, 0xFF00);
  opm.write(1, 0x0300, 0xFF00);
  EXPECT_EQ(queued(), before) << "no event from a high-lane write";
  EXPECT_EQ(opm.read(1, 0x00FF), 0xFF00) << "no busy from a high-lane write";
  EXPECT_FALSE(s.armed(0)) << "no timer start from a high-lane write";

  // The low lane of a word write counts.
  opm.write(0, 0xAA14, 0xFFFF);
  opm.write(1, 0xAA03, 0xFFFF);
  EXPECT_TRUE(s.armed(0));
  EXPECT_TRUE(s.armed(1));
}

TEST_F(OpmTest, BusyLasts16MicrosecondsAfterADataWrite) {
  run_to(100 * kUs);
  opm.write(0, 0x20, 0x00FF);
  EXPECT_EQ(opm.read(1, 0x00FF), 0xFF00) << "an address write leaves busy alone";
  opm.write(1, 0xC7, 0x00FF);
  EXPECT_EQ(opm.read(1, 0x00FF), 0xFF80);
  EXPECT_EQ(opm.read(0, 0x00FF), 0xFF80) << "the status reads the same at either port";
  run_to(116 * kUs - 1);
  EXPECT_EQ(opm.read(1, 0x00FF), 0xFF80);
  run_to(116 * kUs);
  EXPECT_EQ(opm.read(1, 0x00FF), 0xFF00);
}

TEST_F(OpmTest, TimerAPeriodFollowsClka) {
  struct Case {
    uint8_t r10, r11;
    uint64_t period_ps;
  };
  for (Case c : {Case{0xFF, 0x03, 16 * kUs}, Case{0x00, 0x00, 16384 * kUs}, Case{0x80, 0x00, 8192 * kUs},
                 Case{0xFF, 0x00, 64 * kUs}}) {
    SCOPED_TRACE(testing::Message() << "CLKA registers " << int(c.r10) << ", " << int(c.r11));
    boot(nullptr);
    run_to(5 * kUs);
    reg(0x10, c.r10);
    reg(0x11, c.r11);
    reg(0x14, 0x05);  // load and enable A
    EXPECT_EQ(deadline(0), 5 * kUs + c.period_ps);
    // It restarts itself from each expiry while its load bit stays set.
    run_to(5 * kUs + c.period_ps);
    EXPECT_EQ(opm.status() & 1, 1);
    EXPECT_EQ(deadline(0), 5 * kUs + 2 * c.period_ps);
  }
}

TEST_F(OpmTest, TimerBExpiresOnMultiplesOf256Microseconds) {
  struct Case {
    uint8_t clkb;
    uint64_t start_ps, first_ps, period_ps;
  };
  for (Case c : {Case{255, 300 * kUs, 512 * kUs, 256 * kUs}, Case{255, 0, 256 * kUs, 256 * kUs},
                 Case{254, 1000 * kUs, 1280 * kUs, 512 * kUs}, Case{0, 10 * kUs, 65536 * kUs, 65536 * kUs}}) {
    SCOPED_TRACE(testing::Message() << "CLKB " << int(c.clkb) << " started at " << c.start_ps << " ps");
    boot(nullptr);
    run_to(c.start_ps);
    reg(0x12, c.clkb);
    reg(0x14, 0x0A);  // load and enable B
    EXPECT_EQ(deadline(1), c.first_ps);
    run_to(c.first_ps);
    EXPECT_EQ(opm.status() & 2, 2);
    EXPECT_EQ(deadline(1), c.first_ps + c.period_ps);
  }
}

TEST_F(OpmTest, LoadBitsStartOnceAndStopWithTheirPendingExpiry) {
  reg(0x10, 0x00);
  reg(0x14, 0x05);
  EXPECT_EQ(deadline(0), 16384 * kUs);
  run_to(1000 * kUs);
  reg(0x10, 0xFF);
  reg(0x14, 0x05);
  EXPECT_EQ(deadline(0), 16384 * kUs) << "a running timer is not restarted";
  reg(0x14, 0x04);
  EXPECT_FALSE(s.armed(0)) << "a clear load bit stops it";
  run_to(20000 * kUs);
  EXPECT_EQ(opm.status(), 0) << "its pending expiry is gone";
  reg(0x14, 0x05);
  EXPECT_EQ(deadline(0), 20000 * kUs + 64 * kUs) << "the next start takes the new CLKA";
}

TEST_F(OpmTest, FlagsNeedTheirEnableAndDriveTheLine) {
  // Expiries with the enable bits clear: no flag, no line.
  reg(0x10, 0xFF);
  reg(0x11, 0x03);
  reg(0x12, 0xFF);
  reg(0x14, 0x03);
  run_to(1000 * kUs);
  EXPECT_EQ(opm.status(), 0);
  EXPECT_TRUE(seen.irq.empty());

  reg(0x14, 0x0F);
  run_to(1016 * kUs);
  EXPECT_EQ(opm.status(), 1);
  EXPECT_EQ(seen.irq, std::vector<bool>{true});
  EXPECT_EQ(opm.read(1, 0x00FF) & 0x03, 1);
  run_to(1024 * kUs);
  EXPECT_EQ(opm.status(), 3);
  EXPECT_EQ(seen.irq, std::vector<bool>{true}) << "the line is reported once per change";

  reg(0x14, 0x1C);  // clear A's flag, timers stopped
  EXPECT_EQ(opm.status(), 2);
  EXPECT_TRUE(opm.line()) << "B's flag still holds the line";
  reg(0x14, 0x2C);
  EXPECT_EQ(opm.status(), 0);
  EXPECT_EQ(seen.irq, (std::vector<bool>{true, false}));
}

TEST_F(OpmTest, CsmSendsTimerAOverflowEvenWithoutTheFlag) {
  const x68k_host host = event_host();
  boot(&host);
  seen.events.clear();
  reg(0x10, 0xFF);
  reg(0x11, 0x03);
  reg(0x14, 0x81);  // CSM, load A, enable clear
  seen.events.clear();
  seen.sample = 77;
  run_to(16 * kUs);
  ASSERT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(seen.events[0].command, OpmEvent::kTimerA);
  EXPECT_EQ(seen.events[0].stamp, 77u);
  EXPECT_EQ(opm.status(), 0);
  EXPECT_TRUE(seen.irq.empty());

  reg(0x14, 0x01);  // CSM off: expiries send nothing
  seen.events.clear();
  run_to(64 * kUs);
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(OpmTest, CsmKeysTheEngineOnWhenTheEventIsApplied) {
  yantu::OpmRender& r = yantu::opm_render();
  reg(0x14, 0x80);
  opm.mix(nullptr, 8);  // everything queued so far is applied
  const uint32_t op = 0;  // channel 0, first operator
  EXPECT_EQ(r.engine->engine().op_state(op), uint32_t(fmcore::EG_RELEASE));
  r.apply(OpmEvent{0, OpmEvent::kTimerA, 0, 0, 0});
  opm.mix(nullptr, 8);
  EXPECT_EQ(r.engine->engine().op_state(op), uint32_t(fmcore::EG_ATTACK)) << "CSM keyed channel 0 on";
}

TEST_F(OpmTest, Register1BDrivesTheCtPins) {
  for (uint8_t d : {0xC0, 0x40, 0x80, 0x3F}) reg(0x1B, d);
  EXPECT_EQ(seen.ct, (std::vector<int>{3, 1, 2, 0}));
}

TEST_F(OpmTest, ResetLowersTheLineClearsCtAndQueuesEngineResetAndVolume) {
  reg(0x10, 0xFF);
  reg(0x11, 0x03);
  reg(0x14, 0x05);
  run_to(16 * kUs);
  ASSERT_TRUE(opm.line());
  seen.ct.clear();
  seen.irq.clear();
  yantu::opm_render().gain = 0.0f;

  opm.reset();
  EXPECT_EQ(seen.irq, std::vector<bool>{false});
  EXPECT_EQ(seen.ct, std::vector<int>{0});
  EXPECT_FALSE(s.armed(0));
  EXPECT_EQ(opm.read(1, 0x00FF), 0xFF00) << "status and busy cleared";
  EXPECT_EQ(yantu::opm_render().gain, 0.0f) << "the volume waits in the ring";
  opm.mix(nullptr, 4);
  EXPECT_FLOAT_EQ(yantu::opm_render().gain, 0.39810717f);
}

TEST_F(OpmTest, VolumeStepsAre2DecibelsWithUnityAtStep16) {
  struct Case {
    uint8_t step;
    float gain;
  };
  yantu::OpmRender& r = yantu::opm_render();
  for (Case c : {Case{0, 0.0f}, Case{1, 0.031622777f}, Case{8, 0.15848932f}, Case{12, 0.39810717f},
                 Case{16, 1.0f}, Case{20, 2.5118864f}}) {
    r.apply(OpmEvent{0, OpmEvent::kVolume, 0, c.step, 0});
    EXPECT_FLOAT_EQ(r.gain, c.gain) << "step " << int(c.step);
  }
}

TEST_F(OpmTest, EventsAreStampedAndCarryTheirBytesToTheHostSlot) {
  const x68k_host host = event_host();
  seen.sample = 5;
  s.clear(nullptr, nullptr, nullptr);
  opm.attach(
      s, &host, [] { return seen.sample; }, nullptr, nullptr);
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0].command, OpmEvent::kReset);
  EXPECT_EQ(seen.events[1].command, OpmEvent::kVolume);
  EXPECT_EQ(seen.events[1].data, 12);

  seen.events.clear();
  seen.sample = 0x01020304;
  reg(0x28, 0x4A);
  ASSERT_EQ(seen.events.size(), 1u);
  uint8_t bytes[8];
  std::memcpy(bytes, &seen.events[0], 8);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{4, 3, 2, 1, 0, 0x28, 0x4A, 0}));

  // The ring stays empty and mixing adds nothing.
  EXPECT_EQ(queued(), 0u);
  std::vector<int16_t> frames(256, 7);
  opm.mix(frames.data(), 128);
  EXPECT_EQ(frames, std::vector<int16_t>(256, 7));
}

TEST_F(OpmTest, AnEventAppliesJustBeforeTheEngineSampleOfItsStamp) {
  yantu::OpmRender& r = yantu::opm_render();
  constexpr int kStamp = 100;
  seen.sample = kStamp;
  reg(0x20, 0xC7);
  for (int i = 0; i < 120; ++i) {
    opm.mix(nullptr, 1);
    const bool applied = engine_reg(0x20) == 0xC7;
    ASSERT_EQ(applied, r.counter > kStamp) << "after " << r.counter << " engine samples";
  }
  // A stamp already passed applies before the next sample.
  seen.sample = 3;
  reg(0x20, 0x47);
  const int32_t before = r.counter;
  opm.mix(nullptr, 1);
  EXPECT_EQ(engine_reg(0x20), 0x47);
  EXPECT_GT(r.counter, before);
}

TEST_F(OpmTest, AFullRingAppliesEveryQueuedEventInOrderThenTheNewOne) {
  // attach queued the engine reset and the volume.
  ASSERT_EQ(queued(), 2u);
  seen.sample = 1000000;  // far ahead: nothing would be due yet
  for (int i = 0; i < 4094; ++i) reg(0x20, uint8_t(i));
  ASSERT_EQ(queued(), 4096u);
  EXPECT_EQ(yantu::opm_render().gain, 0.0f);

  reg(0x20, 0xC5);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(engine_reg(0x20), 0xC5) << "the new write is applied last";
  EXPECT_FLOAT_EQ(yantu::opm_render().gain, 0.39810717f) << "the oldest events were applied too";
  reg(0x20, 0x11);
  EXPECT_EQ(queued(), 1u) << "the ring takes events again";
}

class OpmMixTest : public OpmTest {
 protected:
  // A tone mixed from a fresh renderer into frames that start at `base`.
  std::vector<int16_t> tone(int16_t base, int frames) {
    boot(nullptr);
    key_tone();
    std::vector<int16_t> out(size_t(2 * frames), base);
    for (int done = 0; done < frames; done += 128) opm.mix(out.data() + 2 * done, std::min(128, frames - done));
    return out;
  }
};

TEST_F(OpmMixTest, SamplesAreAddedAndSaturate) {
  const std::vector<int16_t> plain = tone(0, 2000);
  ASSERT_GT(*std::max_element(plain.begin(), plain.end()), 1000) << "the tone is heard";
  for (int16_t base : {int16_t(100), int16_t(32000), int16_t(-32000)}) {
    SCOPED_TRACE(base);
    const std::vector<int16_t> mixed = tone(base, 2000);
    for (size_t k = 0; k < plain.size(); ++k)
      ASSERT_EQ(mixed[k], std::clamp(plain[k] + base, -32768, 32767)) << "sample " << k;
  }
}

TEST_F(OpmMixTest, TheGainScalesTheConvertedEngineOutput) {
  const std::vector<int16_t> at12 = tone(0, 1000);
  // The same tone with volume step 16: unity gain.
  boot(nullptr);
  key_tone();
  opm.send(OpmEvent::kVolume, 0, 16);
  std::vector<int16_t> at16(2000, 0);
  for (int done = 0; done < 1000; done += 128) opm.mix(at16.data() + 2 * done, std::min(128, 1000 - done));
  const int16_t peak12 = *std::max_element(at12.begin(), at12.end());
  const int16_t peak16 = *std::max_element(at16.begin(), at16.end());
  EXPECT_NEAR(double(peak12) / peak16, 0.39810717, 0.001);
  // Left and right carry the same tone.
  for (size_t k = 0; k < at12.size(); k += 2) ASSERT_EQ(at12[k], at12[k + 1]);
}

TEST_F(OpmMixTest, TheMixedToneIsTheSameOnEveryMachine) {
  // Engine, converter and gain together, pinned so that x86-64 and AArch64
  // builds must agree bit for bit.
  EXPECT_EQ(fnv1a::of_samples(tone(0, 4800)), 0x01F5992E1CC75729ull);
}

TEST(AddScaled, EqualsTheReference) {
  // Halves (ties to even), values past the limit and past 16 bits, and
  // samples at both ends, over every count up to a few vectors and a tail.
  uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (float gain : {0.0f, 0.0158489f, 0.398107f, 1.0f, 2.5f}) {
    for (int count = 0; count <= 19; ++count) {
      std::vector<float> x(size_t(count) + 1);
      std::vector<int16_t> fast(size_t(count) + 1), slow(size_t(count) + 1);
      for (int trial = 0; trial < 20; ++trial) {
        for (int k = 0; k < count; ++k) {
          const uint32_t r = next();
          switch (r % 4) {
            case 0: x[size_t(k)] = float(int32_t(r % 4001) - 2000) + 0.5f; break;
            case 1: x[size_t(k)] = float(int32_t(r) - (1 << 23)) * 0.01f; break;
            case 2: x[size_t(k)] = (r & 16 ? 1.0f : -1.0f) * float(r % 300000); break;
            default: x[size_t(k)] = (r & 16 ? 1e30f : -1e30f); break;
          }
          const int16_t ends[4] = {-32768, 32767, 0, int16_t(r >> 4)};
          fast[size_t(k)] = slow[size_t(k)] = ends[(r >> 2) % 4];
        }
        fast[size_t(count)] = slow[size_t(count)] = 1234;  // past the end: untouched
        x68k::add_scaled(fast.data(), x.data(), count, gain);
        x68k::add_scaled_reference(slow.data(), x.data(), count, gain);
        ASSERT_EQ(fast, slow) << "gain " << gain << " count " << count << " trial " << trial;
        ASSERT_EQ(fast[size_t(count)], 1234);
      }
    }
  }
}

}  // namespace
