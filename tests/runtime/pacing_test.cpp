#include "runtime/pacing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(WallClockPacer, ChunksOf128FramesAreHeldTo2666MicrosecondsEach) {
  struct Step {
    uint64_t now_us;
    uint32_t frames;
    uint64_t sleep_us;
  };
  const Step steps[] = {
      {5000000, 128, 2666},  // first chunk starts the clock at now
      {5002666, 128, 2666},  // on time
      {5005000, 128, 2998},  // the machine ran ahead: sleep longer
      {5012000, 128, 0},     // behind by less than 100 ms: catch up, no sleep
      {5013000, 32, 0},      // 666 us more, still behind
      {5013000, 128, 996},
      // Suspended for 5 s: continue from the present instead of racing.
      {10010000, 128, 2666},
      {10012666, 128, 2666},
  };
  mac::WallClockPacer pacer;
  for (const Step& step : steps) {
    EXPECT_EQ(pacer.sleep_after(step.now_us, step.frames), step.sleep_us)
        << "at " << step.now_us << " us";
  }
}

TEST(WallClockPacer, BehindBy100MillisecondsExactlyStillCatchesUp) {
  mac::WallClockPacer pacer;
  ASSERT_EQ(pacer.sleep_after(1000000, 48), 1000u);  // clock 1001000
  EXPECT_EQ(pacer.sleep_after(1101000, 48), 0u);     // 100 ms behind: kept, clock 1002000
  EXPECT_EQ(pacer.sleep_after(1102001, 48), 1000u);  // further behind: from now on
}

TEST(FastForward, AFrameWithFloppyActivityAllowsSixUnpacedFrames) {
  struct Frame {
    bool fd_activity;
    bool unpaced_next;
  };
  // Frame 0 has activity; the decisions after it and the five frames that
  // follow allow six unpaced frames.
  const Frame frames[] = {{true, true},   {false, true},  {false, true}, {false, true},
                          {false, true},  {false, true},  {false, false}, {false, false},
                          {true, true},   {true, true},   {false, true}};
  mac::FastForward ff;
  uint64_t now = 10000000;
  int i = 0;
  for (const Frame& frame : frames) {
    EXPECT_EQ(ff.after_frame(frame.fd_activity, true, now, 0, 0), frame.unpaced_next)
        << "frame " << i;
    now += 16667;
    ++i;
  }
}

TEST(FastForward, SoundInTheLast300MillisecondsKeepsThePace) {
  struct Case {
    const char* what;
    bool allowed;
    uint64_t machine_sound_us, synth_sound_us;
    bool unpaced;
  };
  const uint64_t now = 10000000;
  const Case cases[] = {
      {"both silent since start", true, 0, 0, true},
      {"fast-forward not allowed", false, 0, 0, false},
      {"machine heard 300 ms ago", true, now - 300000, 0, false},
      {"machine heard 300.001 ms ago", true, now - 300001, 0, true},
      {"synth heard 100 ms ago", true, 0, now - 100000, false},
      {"synth heard 1 s ago", true, now - 1000000, now - 1000000, true},
      {"machine heard just now", true, now, 0, false},
  };
  for (const Case& c : cases) {
    mac::FastForward ff;
    EXPECT_EQ(ff.after_frame(true, c.allowed, now, c.machine_sound_us, c.synth_sound_us),
              c.unpaced)
        << c.what;
  }
}

TEST(FastForward, SoundEndsItAtTheNextFrameAndSilenceDoesNotRestartIt) {
  mac::FastForward ff;
  uint64_t now = 10000000;
  EXPECT_TRUE(ff.after_frame(true, true, now, 0, 0));
  now += 16667;
  EXPECT_FALSE(ff.after_frame(false, true, now, now - 1000, 0));  // a sample this frame
  // Quiet again 300 ms later, but the allowance ran out meanwhile.
  for (int i = 0; i < 20; ++i) {
    now += 16667;
    EXPECT_FALSE(ff.after_frame(false, true, now, 10016667 - 1000, 0)) << "frame " << i;
  }
}

}  // namespace
