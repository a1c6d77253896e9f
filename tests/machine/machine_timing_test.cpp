// The machine's clock: the slot order its devices register, the cycle-to-time
// law, cycle stealing, and audio leaving as emulated time passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "platform/m68k/m68k.h"
#include "tests/support/machine_fixture.h"

namespace {

using machine_host::MachineTest;
using x68k::Scheduler;

// Scheduler time is counted in picoseconds, so one second is 10^12.
constexpr uint64_t kPsPerSecond = 1000000000000ull;

// Frames a 48 kHz stream owes by time ps, floored; 1 ms (10^9 ps) gives 48. The 128-bit product
// matters because ps * 48000 no longer fits in 64 bits after about 384 seconds.
uint64_t audio_frames_until(uint64_t ps) { return uint64_t((unsigned __int128)ps * 48000 / kPsPerSecond); }

class MachineTimingTest : public MachineTest {};

// After boot, the scheduler's slots hold each device's handlers in one fixed sequence.
TEST_F(MachineTimingTest, DevicesTakeTheirSlotsInTheFixedOrder) {
  boot();
  x68k::Machine* m = x68k::machine();
  struct Expected {
    Scheduler::Handler handler;
    void* context;
    int count;
  };
  // A row with count n fills n adjacent slots. For example, Mfp takes slots 0-3, Keyboard slot 4
  // and Crtc slots 5-9.
  const Expected order[] = {
      {&x68k::Mfp::on_timer, &m->mfp, 4},          {&x68k::Keyboard::on_timer, &m->keyboard, 1},
      {&x68k::Crtc::on_timer, &m->crtc, 5},        {&x68k::Dmac::on_timer, &m->dmac, 4},
      {&x68k::Adpcm::on_drq, &m->adpcm, 1},        {&x68k::Mouse::on_timer, &m->mouse, 1},
      {&x68k::Fdc::on_seek, &m->fdc, 4},           {&x68k::Fdc::on_op, &m->fdc, 1},
      {&x68k::Opm::on_timer, &m->opm, 2},          {&x68k::Sasi::on_poll, &m->sasi, 1},
      {&x68k::MidiBoard::on_tx, &m->midi, 1},      {&x68k::MidiBoard::on_general, &m->midi, 1},
      {&x68k::MidiBoard::on_clock, &m->midi, 1},
  };
  int slot = 0;
  for (const Expected& e : order) {
    for (int i = 0; i < e.count; ++i, ++slot) {
      EXPECT_EQ(m->scheduler.handler(slot), e.handler) << "slot " << slot;
      EXPECT_EQ(m->scheduler.context(slot), e.context) << "slot " << slot;
    }
  }
  // The counts add up to 27, so this check catches any slot registered after the listed ones.
  EXPECT_EQ(m->scheduler.count(), 27);
}

TEST_F(MachineTimingTest, CyclesBecomePicosecondsWithAnExactRemainder) {
  struct Step {
    int cycles;
    uint64_t advanced_ps;  // since the first step of the case
  };
  struct Case {
    int mhz;
    std::vector<Step> steps;
  };
  // One cycle is 10^6 / mhz picoseconds. At 16 MHz that is 62500 ps, so 3 cycles give 187500 and
  // 16 more add exactly 1000000, giving 1187500.
  const Case cases[] = {
      {10, {{1, 100000}, {9, 1000000}, {7, 1700000}}},
      // 1000000 / 33 = 30303 remainder 1: the remainders add up to whole
      // picoseconds, and 33 cycles are exactly one microsecond.
      {33, {{1, 30303}, {1, 60606}, {1, 90909}, {30, 1000000}, {33, 2000000}}},
      {16, {{3, 187500}, {16, 1187500}}},
  };
  for (const Case& c : cases) {
    // Each case boots again, so no remainder or clock value carries over from the previous MHz.
    boot();
    x68k::Machine* m = x68k::machine();
    ASSERT_EQ(x68k_set_cpu_mhz(unsigned(c.mhz)), 0);
    const uint64_t start = m->scheduler.now_ps();
    for (const Step& s : c.steps) {
      m->advance_cpu(s.cycles);
      EXPECT_EQ(m->scheduler.now_ps() - start, s.advanced_ps) << c.mhz << " MHz after " << s.cycles << " cycles";
    }
  }
}

TEST_F(MachineTimingTest, StolenTimeShortensOnlyARunningSlice) {
  boot();
  x68k::Machine* m = x68k::machine();
  ASSERT_EQ(x68k_set_cpu_mhz(33), 0);
  m68k_remaining_cycles = 1000;
  // Before begin_slice no slice is running, so the stolen time leaves the budget untouched.
  m->steal_cycles(2000000);  // outside a slice: nothing
  EXPECT_EQ(m68k_remaining_cycles, 1000);
  // The slice end is set one microsecond ahead, far beyond what the steals below use.
  m->scheduler.begin_slice(m->scheduler.now_ps() + 1000000000);
  m->steal_cycles(2000000);  // 2 us at 33 MHz = 66 cycles
  m->steal_cycles(10000);    // 0.33 cycles: floor
  m->scheduler.end_slice();
  // Checked after end_slice: 1000 - 66 = 934. The 0.33-cycle steal adds nothing.
  EXPECT_EQ(m68k_remaining_cycles, 934);
}

TEST_F(MachineTimingTest, AudioLeavesInChunksOf128AndTheFrameEndSendsTheRest) {
  boot();
  uint64_t previous_end = 0;
  for (int f = 0; f < 4; ++f) {
    // Chunks logged before this frame belong to earlier frames and are skipped.
    const size_t first_chunk = host->audio_chunks.size();
    x68k_frame frame;
    x68k_run_frame(&frame);
    const uint64_t end = newcore_test_now_ps();
    ASSERT_GT(end, previous_end);
    // With an audio slot present, samples reach the host as chunks and the frame itself carries
    // none.
    EXPECT_EQ(frame.audio, nullptr);
    EXPECT_EQ(frame.audio_frames, 0);
    EXPECT_EQ(frame.ready, 1);
    EXPECT_EQ(frame.stride, 800);
    // frame_us is the frame's elapsed picoseconds divided by 10^6, truncated.
    EXPECT_EQ(frame.frame_us, int32_t((end - previous_end) / 1000000));

    uint64_t sent = 0;
    for (size_t i = first_chunk; i < host->audio_chunks.size(); ++i) {
      const int n = host->audio_chunks[i];
      if (i + 1 < host->audio_chunks.size()) EXPECT_EQ(n, 128) << "frame " << f << " chunk " << i;
      else EXPECT_LT(n, 128) << "frame " << f << " last chunk";
      sent += uint64_t(n);
    }
    // Both ends are floored the same way, so frames add up across boundaries with none lost or
    // sent twice.
    EXPECT_EQ(sent, audio_frames_until(end) - audio_frames_until(previous_end)) << "frame " << f;
    previous_end = end;
  }
  uint64_t total = 0;
  for (int n : host->audio_chunks) total += uint64_t(n);
  EXPECT_EQ(total, audio_frames_until(previous_end));
  // The host buffer holds two values for every frame.
  EXPECT_EQ(host->audio.size(), 2 * total);
}

TEST_F(MachineTimingTest, EmissionWaitsForWholeChunksUntilTheFinalCall) {
  boot();
  x68k::Machine* m = x68k::machine();
  // 300 * 10^12 / 48000 = 6250000000 with no remainder. A non-final call sends only whole chunks
  // (2 * 128) and holds back 44, which the final call sends.
  const uint64_t t300 = 300 * kPsPerSecond / 48000;  // exactly 300 frames
  m->emit_audio(t300, false);
  EXPECT_EQ(host->audio_chunks, (std::vector<int>{128, 128}));
  m->emit_audio(t300, true);
  EXPECT_EQ(host->audio_chunks, (std::vector<int>{128, 128, 44}));
  EXPECT_EQ(m->audio_frames_emitted(), 300u);
  // A time earlier than one already emitted produces no further frames.
  m->emit_audio(t300 - 1, true);  // time never runs back
  EXPECT_EQ(m->audio_frames_emitted(), 300u);
}

TEST_F(MachineTimingTest, WithoutAnAudioSlotTheFrameCarriesItsSamples) {
  // Options turning audio off leave no audio slot, so samples must travel inside the frame.
  boot(test_roms::idle_program(), machine_host::Options{.midi = true, .audio = false});
  x68k_frame frame;
  x68k_run_frame(&frame);
  const uint64_t end = newcore_test_now_ps();
  ASSERT_NE(frame.audio, nullptr);
  EXPECT_EQ(uint64_t(frame.audio_frames), audio_frames_until(end));
  // The frame can carry no more than the internal buffer's 4096 frames.
  EXPECT_LE(frame.audio_frames, 4096);
  EXPECT_TRUE(host->audio_chunks.empty());
}

TEST_F(MachineTimingTest, TheInternalBufferHoldsAtMost4096FramesAndKeepsTheBacklog) {
  boot(test_roms::idle_program(), machine_host::Options{.midi = true, .audio = false});
  x68k::Machine* m = x68k::machine();
  // Of the 48000 frames wanted, only 4096 fit, and even the final call emits no more.
  m->emit_audio(kPsPerSecond, false);  // one second: 48000 frames wanted
  EXPECT_EQ(m->audio_frames_emitted(), 4096u);
  m->emit_audio(kPsPerSecond, true);
  EXPECT_EQ(m->audio_frames_emitted(), 4096u);
}

TEST_F(MachineTimingTest, CpuOnlyRunsLeaveTheClockStanding) {
  boot();
  x68k_frame frame;
  x68k_run_frame(&frame);
  const uint64_t t = newcore_test_sched_ps();
  const uint64_t cycles = newcore_test_cpu_cycles();
  // Zero and negative budgets run nothing and return 0. A positive budget runs at least that many
  // cycles, yet neither scheduler time nor the cycle counter moves.
  EXPECT_EQ(x68k_run_cpu_only(0), 0);
  EXPECT_EQ(x68k_run_cpu_only(-5), 0);
  EXPECT_GE(x68k_run_cpu_only(1000), 1000);
  EXPECT_EQ(newcore_test_sched_ps(), t);
  EXPECT_EQ(newcore_test_cpu_cycles(), cycles);
}

TEST_F(MachineTimingTest, DeviceTimeRunsWithoutTheCpu) {
  boot();
  const uint64_t t = newcore_test_sched_ps();
  // 300 us is 300 * 10^6 ps.
  newcore_test_run_devices_us(300);
  EXPECT_EQ(newcore_test_sched_ps(), t + 300000000);
}

}  // namespace
