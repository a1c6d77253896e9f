// A module's audio on its way to the device: the synth thread renders a
// fake module's sine, the audio callback mixes it with the (silent) machine,
// and SDL's disk driver writes what the device plays to a file. Nothing is
// timed; the waits only guard against a hang.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/emulator.h"
#include "runtime/synth_host.h"
#include "support/eventually.h"
#include "support/fake_fronts.h"
#include "support/fake_machine.h"
#include "support/temp_dir.h"

namespace {

class Environment : public ::testing::Environment {
 public:
  void TearDown() override { SDL_Quit(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

TEST(SynthAudio, AModulesSineReachesTheDeviceSampleForSample) {
  const test_support::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string& dir = temp.path();
  std::string output = dir + "/out.raw";
  ASSERT_EQ(mkdir((dir + "/sc55").c_str(), 0755), 0);
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, output.c_str(), SDL_HINT_OVERRIDE);

  fake_machine::reset();  // the machine stays silent
  fake_fronts::reset();
  fake_fronts::Behaviour sine;
  sine.sine_amplitude = 12000;
  fake_fronts::set_behaviour(fake_fronts::kSc55, sine);

  ASSERT_EQ(mac_init(dir.c_str(), nullptr), 0);
  mac_select_synth(1);  // served by the synth thread's first pass
  mac_start();
  ASSERT_EQ(mac_audio_running(), 1);
  // Half a second of 32-bit stereo played.
  constexpr long kBytes = 24000 * 8;
  // Too little played shows in the size check below.
  test_wait::eventually([&] { return file_size(output) >= kBytes; });
  mac_stop();
  EXPECT_EQ(mac_synth_current(), 1);

  std::vector<int32_t> played(size_t(file_size(output)) / 4);
  FILE* file = std::fopen(output.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  played.resize(std::fread(played.data(), 4, played.size(), file));
  std::fclose(file);
  ASSERT_GE(played.size(), size_t(2 * 24000));

  // The device may have started before the module's first block and play
  // silence where the ring ran dry; the frames it did take must be the
  // module's samples widened to 32 bits, left and right alike, in order. A
  // stretch of 2400 frames (50 ms) shows it.
  constexpr size_t kRun = 2400;
  size_t frames = played.size() / 2;
  auto expected = [&](size_t phase) { return int32_t(fake_fronts::sample(sine, phase % 48)) * 65536; };
  bool found = false;
  for (size_t start = 0; start + kRun <= frames && !found; ++start) {
    for (size_t phase = 0; phase < 48 && !found; ++phase) {
      size_t n = 0;
      while (n < kRun && played[2 * (start + n)] == expected(phase + n) &&
             played[2 * (start + n) + 1] == expected(phase + n)) {
        ++n;
      }
      found = n == kRun;
    }
  }
  EXPECT_TRUE(found) << "no 50 ms of the module's sine among " << frames << " frames played";
}

}  // namespace
