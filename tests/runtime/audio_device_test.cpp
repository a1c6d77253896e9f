// The audio device through SDL's dummy and disk drivers, on the real clock.
// Nothing here measures time: the waits only guard against a hang.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/audio_out.h"
#include "runtime/emulator.h"
#include "support/eventually.h"
#include "support/fake_machine.h"
#include "support/temp_dir.h"

namespace {

// As the application does on its way out: SDL frees its hints.
class Environment : public ::testing::Environment {
 public:
  void TearDown() override { SDL_Quit(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// SDL reads its environment once; hints chosen here override it.
void use_driver(const char* driver, const std::string& output_file = "") {
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, driver, SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, output_file.c_str(),
                          SDL_HINT_OVERRIDE);
}

using test_wait::eventually;

TEST(AudioDevice, ADeviceRunsAndPacesTheEmulatorThread) {
  use_driver("dummy");
  fake_machine::Options options;
  options.sine = true;
  fake_machine::reset(options);
  ASSERT_EQ(mac_init("/data", nullptr), 0);
  // While ahead of the device the thread runs CPU-only slices instead of
  // sleeping, which makes the device's pacing visible.
  mac_set_cpu_nowait(1);
  mac_start();
  EXPECT_EQ(mac_audio_running(), 1);
  // The hinted device buffer of 512 frames asks for 2 x 512 + 512.
  EXPECT_GE(mac::pace_target(), 1536u);

  ASSERT_TRUE(eventually([] { return fake_machine::cpu_only_calls() > 0; }))
      << "the emulator thread never waited for the device";
  uint32_t frames = fake_machine::frames_run();
  ASSERT_TRUE(eventually([&] { return fake_machine::frames_run() > frames + 10; }))
      << "the device stopped taking audio";
  // The ring never holds more than the target and the chunk written last.
  for (int i = 0; i < 20; ++i) {
    mac_stats stats;
    mac_get_stats(&stats);
    EXPECT_LE(stats.ring, mac::pace_target() + 128);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(mac_audio_running(), 1);

  for (int i = 0; i < 20; ++i) mac_reset();
  mac_stop();
  EXPECT_EQ(mac_commands_done(), mac_commands_posted());
  EXPECT_EQ(mac_audio_running(), 0);
  mac_set_cpu_nowait(0);
}

TEST(AudioDevice, TheRetryThreadOpensADeviceThatAppearsLater) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string folder = dir.file("later");
  std::string output = folder + "/out.raw";
  // The disk driver's device cannot open while its file's folder is missing.
  use_driver("disk", output);

  EXPECT_FALSE(mac::audio_start());
  EXPECT_EQ(mac_audio_running(), 0);
  EXPECT_FALSE(mac::audio_start());  // the retry thread is already at work

  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_TRUE(eventually([] { return mac_audio_running() == 1; }));
  EXPECT_TRUE(mac::audio_start());

  mac::audio_stop();
  EXPECT_EQ(mac_audio_running(), 0);
}

TEST(AudioDevice, StopEndsTheRetryThread) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string output = dir.file("missing/out.raw");
  use_driver("disk", output);
  EXPECT_FALSE(mac::audio_start());
  mac::audio_stop();
  EXPECT_EQ(mac_audio_running(), 0);
}

}  // namespace
