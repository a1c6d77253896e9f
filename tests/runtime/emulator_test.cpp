// The emulation API over a fake machine, with a simulated host clock and no
// audio device (the wall clock paces the emulator thread).
#include "runtime/emulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audio_out.h"
#include "runtime/synth_host.h"
#include "support/fake_machine.h"
#include "support/simulated_clock.h"
#include "support/temp_dir.h"

namespace {

using Calls = std::vector<std::string>;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // No audio device: SDL cannot start a driver of this name.
    setenv("SDL_AUDIO_DRIVER", "yantu-no-such-driver", 1);
    simulated_clock::install();
    ASSERT_EQ(mac_init("/data", nullptr), 0);
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Machine calls made by commands, without the periodic MIDI label.
Calls command_calls() {
  Calls found;
  for (const std::string& call : fake_machine::calls()) {
    if (call.rfind("set_midi_label", 0) != 0) found.push_back(call);
  }
  return found;
}

// Waits (in real time, only as a guard against a hang) until the fake
// machine has run `frames` frames since its reset.
void wait_for_frames(uint32_t frames) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fake_machine::frames_run() < frames) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "emulator thread stuck";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<uint16_t> picture_buffer() { return std::vector<uint16_t>(800 * 600, 0xDEAD); }

// --- Frame hand-off ----------------------------------------------------------

// Says on stderr what a take gets, then leaves the process.
[[noreturn]] void report_a_take() {
  std::vector<uint16_t> pixels = picture_buffer();
  mac_frame frame{pixels.data(), 0, 0, 0, 0};
  const int taken = mac_take_frame(&frame);
  std::fprintf(stderr, "taken %d, first pixel 0x%04X\n", taken, unsigned(pixels[0]));
  std::fflush(stderr);
  std::_Exit(0);
}

// A frame once published stays in the hand-off for the life of the
// process, so the empty hand-off is looked at in a fresh one: the child
// runs only the runtime's start and this take.
TEST(FrameHandOff, NothingToTakeBeforeTheFirstFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_a_take(), ::testing::ExitedWithCode(0), "taken 0, first pixel 0xDEAD");
}

TEST(FrameHandOff, AFrameIsCopiedPackedOnceAndOnlyOnce) {
  fake_machine::reset();
  mac_test_run_frames(1);
  std::vector<uint16_t> pixels = picture_buffer();
  mac_frame frame{pixels.data(), 0, 0, 0, 0};
  ASSERT_EQ(mac_take_frame(&frame), 1);
  EXPECT_EQ(frame.width, fake_machine::kWidth);
  EXPECT_EQ(frame.height, fake_machine::kHeight);
  EXPECT_EQ(frame.aspect, fake_machine::kAspect);
  bool same = true;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      same = same && pixels[y * frame.width + x] == fake_machine::pixel(1, x, y);
    }
  }
  EXPECT_TRUE(same) << "rows must come packed, width pixels apart";
  EXPECT_EQ(pixels[fake_machine::kWidth * fake_machine::kHeight], 0xDEAD);

  EXPECT_EQ(mac_take_frame(&frame), 0);
}

TEST(FrameHandOff, OfFramesFiveSixAndSevenTheReaderGetsSeven) {
  fake_machine::reset();
  std::vector<uint16_t> pixels = picture_buffer();
  mac_frame frame{pixels.data(), 0, 0, 0, 0};
  mac_test_run_frames(4);
  ASSERT_EQ(mac_take_frame(&frame), 1);
  int32_t serial_four = frame.serial;

  mac_test_run_frames(3);
  ASSERT_EQ(mac_take_frame(&frame), 1);
  EXPECT_EQ(frame.serial, serial_four + 3);
  EXPECT_EQ(pixels[0], fake_machine::pixel(7, 0, 0));
  EXPECT_EQ(pixels[5 * fake_machine::kWidth + 9], fake_machine::pixel(7, 9, 5));
  EXPECT_EQ(mac_take_frame(&frame), 0);
}

TEST(FrameHandOff, FramesThatAreNotReadyAreNotPublished) {
  fake_machine::Options options;
  options.not_ready = {1, 2};
  fake_machine::reset(options);
  std::vector<uint16_t> pixels = picture_buffer();
  mac_frame frame{pixels.data(), 0, 0, 0, 0};
  mac_take_frame(&frame);  // whatever an earlier test left
  mac_test_run_frames(2);
  EXPECT_EQ(mac_take_frame(&frame), 0);
  mac_test_run_frames(1);
  ASSERT_EQ(mac_take_frame(&frame), 1);
  EXPECT_EQ(pixels[0], fake_machine::pixel(3, 0, 0));
}

TEST(FrameHandOff, TestFramesRunUnpacedAndKeepTheRingFromFillingForADevice) {
  fake_machine::reset();
  uint64_t before = simulated_clock::now_ns();
  mac_test_run_frames(30);
  EXPECT_EQ(simulated_clock::now_ns(), before);
  // Everything written is marked for the device to skip.
  std::vector<int32_t> out(2 * 256);
  mac::audio_pull(out.data(), 256);
  EXPECT_EQ(mac::core_ring().fill(), 0u);
}

// --- Fitting the picture ---------------------------------------------------------

TEST(Fit, LetterboxesAtTheDisplayAspect) {
  struct Case {
    int width, height, aspect;
    int x, y, fit_width, fit_height;
  };
  const Case cases[] = {
      {1280, 720, 1333, 160, 0, 960, 720},
      {800, 800, 0, 0, 100, 800, 600},       // 0 means 4:3
      {800, 800, -7, 0, 100, 800, 600},
      {800, 600, 1333, 0, 0, 800, 600},
      {100, 1000, 1333, 0, 462, 100, 75},    // 75.02 rounds down
      {1000, 100, 2000, 400, 0, 200, 100},
      {333, 1000, 1000, 0, 333, 333, 333},
      {1001, 1000, 1000, 0, 0, 1000, 1000},  // odd bar: x truncates
  };
  for (const Case& c : cases) {
    int x = -1, y = -1, w = -1, h = -1;
    mac_fit(c.width, c.height, c.aspect, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}),
              (std::vector<int>{c.x, c.y, c.fit_width, c.fit_height}))
        << c.width << " x " << c.height << " at " << c.aspect;
  }
}

// --- Commands --------------------------------------------------------------------

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_machine::reset();
    mac_test_run_frames(1);  // runs whatever an earlier test left queued
    fake_machine::reset();
  }

  // Runs one frame and returns the machine calls its commands made.
  Calls run() {
    mac_test_run_frames(1);
    Calls made = command_calls();
    fake_machine::reset();
    return made;
  }
};

TEST_F(Commands, RunInPostingOrderAtTheStartOfTheNextFrame) {
  uint32_t posted = mac_commands_posted();
  mac_reset();
  mac_set_cpu_mhz(16);
  mac_set_ram_mb(0);
  mac_set_ram_mb(4);
  mac_set_fd_wait(2);
  mac_set_boot_device(3);
  mac_nmi();
  mac_joypad(1, 0x5F);
  mac_mouse(-3, 4, 1, 0);
  mac::core_midi(3);
  mac::core_midi(7);
  mac::core_midi(2);
  EXPECT_EQ(mac_commands_posted(), posted + 12);
  EXPECT_TRUE(command_calls().empty());
  EXPECT_NE(mac_commands_done(), mac_commands_posted());

  EXPECT_EQ(run(), (Calls{"reset", "set_cpu_mhz 16", "set_default_ram_mb 8", "set_ram_mb 4",
                          "set_fd_wait 2", "set_boot_device 3", "nmi", "joypad 1 95",
                          "mouse -3 4 1 0", "set_midi_device 2", "set_midi_device 0",
                          "set_midi_device 3"}));
  EXPECT_EQ(mac_commands_done(), mac_commands_posted());
}

TEST_F(Commands, HostKeysReachTheMachineOnlyWhenTheirHeldStateChanges) {
  mac_hid_key(0xE3, 1);  // GUI keys stay with the desktop
  mac_hid_key(0xE7, 1);
  mac_hid_key(0x45, 1);  // F12: known, sends nothing
  mac_hid_key(0x64, 1);  // unmapped
  mac_hid_key(256, 1);   // no such usage
  mac_hid_key(-1, 1);
  mac_hid_key(0x04, 0);  // release without a press
  EXPECT_TRUE(run().empty());

  mac_hid_key(0x04, 1);  // A
  mac_hid_key(0x04, 1);
  mac_hid_key(0x04, 0);
  mac_hid_key(0x04, 0);
  EXPECT_EQ(run(), (Calls{"key 30 1", "key 30 0"}));
}

TEST_F(Commands, TheLayoutChoosesTheCodeOfKeysThatDiffer) {
  mac_set_layout_jis(0);
  mac_hid_key(0x35, 1);  // grave accent on a US keyboard
  mac_hid_key(0x35, 0);
  mac_set_layout_jis(1);
  mac_hid_key(0x35, 1);  // nothing on JIS
  mac_hid_key(0x89, 1);  // yen on JIS
  mac_hid_key(0x89, 0);
  EXPECT_EQ(run(), (Calls{"key 14 1", "key 14 0", "key 14 1", "key 14 0"}));
}

TEST_F(Commands, AKeyHeldAcrossALayoutChangeReleasesTheCodeItPressed) {
  mac_set_layout_jis(0);
  mac_hid_key(0x35, 1);  // grave accent on a US keyboard: code 14
  mac_set_layout_jis(1);  // the same usage means nothing on JIS
  mac_hid_key(0x35, 0);
  mac_hid_key(0x35, 0);
  EXPECT_EQ(run(), (Calls{"key 14 1", "key 14 0"}));
}

TEST_F(Commands, ReleaseAllLetsGoOfHostKeysAndOnScreenKeys) {
  mac_x68k_key(0x80, 1);  // out of range
  mac_x68k_key(0, 1);
  mac_x68k_key(0x70, 1);
  mac_x68k_key(0x70, 1);
  mac_hid_key(0x05, 1);   // B
  EXPECT_EQ(run(), (Calls{"key 112 1", "key 46 1"}));

  mac_release_all_keys();
  mac_release_all_keys();
  EXPECT_EQ(run(), (Calls{"key 46 0", "key 112 0"}));
}

TEST_F(Commands, TypedCharactersPressShiftOnlyWhenNeeded) {
  EXPECT_EQ(mac_type_char('Q'), 0);
  EXPECT_EQ(mac_type_char('q'), 0);
  uint32_t posted = mac_commands_posted();
  EXPECT_EQ(mac_type_char(233), -1);  // e with an acute accent
  EXPECT_EQ(mac_commands_posted(), posted);
  EXPECT_EQ(run(), (Calls{"key 112 1", "key 17 1", "key 17 0", "key 112 0", "key 17 1",
                          "key 17 0"}));
}

TEST_F(Commands, PadCallsCheckTheirInputBeforePosting) {
  EXPECT_STREQ(mac_pad_input_name(0), "UP");
  EXPECT_STREQ(mac_pad_input_name(26), "");
  EXPECT_EQ(mac_pad_choice_count(26), 0);
  EXPECT_STREQ(mac_pad_choice_label(26, 0), "");
  EXPECT_STREQ(mac_pad_target_label(-1), "");

  uint32_t posted = mac_commands_posted();
  int count = mac_pad_choice_count(4);
  ASSERT_GT(count, 0);
  mac_pad_choose(4, count);
  mac_pad_choose(4, -1);
  mac_pad_choose(26, 0);
  mac_pad_button(0, 26, 1);
  EXPECT_EQ(mac_commands_posted(), posted);

  mac_pad_choose(4, 0);  // A: no target
  EXPECT_EQ(mac_commands_posted(), posted + 1);
  EXPECT_STREQ(mac_pad_target_label(4), mac_pad_choice_label(4, 0));
  mac_pad_set_mapping(nullptr);
  EXPECT_STRNE(mac_pad_target_label(4), mac_pad_choice_label(4, 0));
  run();
}

TEST_F(Commands, PadModeIsSeenAtOnceAndAfterTheRouterRan) {
  mac_pad_set_mode(1);
  EXPECT_EQ(mac_pad_mode(), 1);
  run();
  EXPECT_EQ(mac_pad_mode(), 1);
  mac_pad_set_mode(0);
  EXPECT_EQ(mac_pad_mode(), 0);
  run();
  EXPECT_EQ(mac_pad_mode(), 0);
}

TEST_F(Commands, PadMappingTextRoundTrips) {
  mac_pad_set_mapping(nullptr);
  char defaults[1024];
  int length = mac_pad_mapping(defaults, sizeof defaults);
  ASSERT_GT(length, 0);
  mac_pad_choose(5, 1);
  char changed[1024];
  mac_pad_mapping(changed, sizeof changed);
  EXPECT_STRNE(changed, defaults);
  mac_pad_set_mapping(changed);
  char again[1024];
  mac_pad_mapping(again, sizeof again);
  EXPECT_STREQ(again, changed);
  mac_pad_set_mapping(nullptr);
  run();
}

// --- Paths -----------------------------------------------------------------------

class Paths : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    ASSERT_FALSE(folder.path().empty());
    dir = folder.path();
    // A folder with a long name so that file names reach 299 and 300 bytes.
    deep = dir + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    disk = make_file(dir + "/disk.xdf");
  }

  std::string make_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f) std::fclose(f);
    return path;
  }

  // A file inside `deep` whose path is exactly `bytes` long.
  std::string file_of_length(size_t bytes) {
    return make_file(deep + "/" + std::string(bytes - deep.size() - 1, 'f'));
  }

  test_support::TempDir folder;
  std::string dir, deep, disk;
};

TEST_F(Paths, OnlyReadableRegularFilesShorterThan300BytesAreTaken) {
  std::string at_299 = file_of_length(299);
  std::string at_300 = file_of_length(300);
  ASSERT_EQ(at_299.size(), 299u);
  uint32_t posted = mac_commands_posted();
  EXPECT_EQ(mac_set_fd(0, at_300.c_str()), -1);
  EXPECT_EQ(mac_set_fd(0, dir.c_str()), -1);
  EXPECT_EQ(mac_set_fd(0, ""), -1);
  EXPECT_EQ(mac_set_fd(0, (dir + "/missing.xdf").c_str()), -1);
  EXPECT_EQ(mac_set_hd(0, dir.c_str()), -1);
  EXPECT_EQ(mac_set_scsi(0, ""), -1);
  EXPECT_EQ(mac_commands_posted(), posted);

  EXPECT_EQ(mac_set_fd(1, at_299.c_str()), 0);
  EXPECT_EQ(mac_set_fd(0, nullptr), 0);
  EXPECT_EQ(mac_set_hd(1, disk.c_str()), 0);
  EXPECT_EQ(mac_set_scsi(6, nullptr), 0);
  EXPECT_EQ(run(), (Calls{"set_fd 1 " + at_299, "set_fd 0 null", "set_hd 1 " + disk,
                          "set_scsi 6 null"}));
}

TEST_F(Paths, AnUnreadableFileIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string locked = make_file(dir + "/locked.xdf");
  chmod(locked.c_str(), 0);
  EXPECT_EQ(mac_set_fd(0, locked.c_str()), -1);
}

TEST_F(Paths, AnOpenDescriptorOfARegularFileIsTaken) {
  int file = open(disk.c_str(), O_RDONLY);
  int folder_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(file, 0);
  ASSERT_GE(folder_fd, 0);
  std::string file_path = "/proc/self/fd/" + std::to_string(file);
  std::string folder_path = "/proc/self/fd/" + std::to_string(folder_fd);
  EXPECT_EQ(mac_set_fd(0, file_path.c_str()), 0);
  EXPECT_EQ(mac_set_fd(0, folder_path.c_str()), -1);
  EXPECT_EQ(run(), (Calls{"set_fd 0 " + file_path}));
  close(file);
  close(folder_fd);
}

TEST_F(Paths, TheCallersStringMayBeFreedAtOnce) {
  std::string* path = new std::string(disk);
  EXPECT_EQ(mac_set_fd(0, path->c_str()), 0);
  delete path;
  EXPECT_EQ(run(), (Calls{"set_fd 0 " + disk}));
}

TEST_F(Paths, LaunchPostsNothingWhenAnyPathIsRefused) {
  uint32_t posted = mac_commands_posted();
  EXPECT_EQ(mac_launch(disk.c_str(), nullptr, dir.c_str(), nullptr, 0), -1);
  EXPECT_EQ(mac_launch(disk.c_str(), "", nullptr, nullptr, 0), -1);
  EXPECT_EQ(mac_launch(nullptr, nullptr, nullptr, (dir + "/none.hds").c_str(), 1), -1);
  EXPECT_EQ(mac_commands_posted(), posted);
  EXPECT_TRUE(run().empty());
}

TEST_F(Paths, LaunchSetsTheDrivesTheBootDeviceAndResetsInOneCommand) {
  std::string fd1 = make_file(dir + "/b.xdf");
  std::string hd0 = make_file(dir + "/c.hdf");
  std::string scsi0 = make_file(dir + "/d.hds");
  uint32_t posted = mac_commands_posted();
  EXPECT_EQ(mac_launch(disk.c_str(), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(mac_commands_posted(), posted + 1);
  // FD1 is emptied; the hard disks are left as they are.
  EXPECT_EQ(run(), (Calls{"set_fd 0 " + disk, "set_fd 1 null", "set_boot_device -1", "reset"}));

  EXPECT_EQ(mac_launch(disk.c_str(), fd1.c_str(), hd0.c_str(), scsi0.c_str(), 1), 0);
  EXPECT_EQ(run(), (Calls{"set_fd 0 " + disk, "set_fd 1 " + fd1, "set_hd 0 " + hd0,
                          "set_scsi 0 " + scsi0, "set_boot_device 0", "reset"}));
}

// --- Start and stop ----------------------------------------------------------------

TEST(StartStop, StopWithoutStartDoesNothing) {
  fake_machine::reset();
  mac_stop();
  EXPECT_TRUE(fake_machine::calls().empty());
}

TEST(StartStop, InitHandsTheMachineItsHostAndOffersTheMidiDevices) {
  fake_machine::Options options;
  options.init_result = -1;
  fake_machine::reset(options);
  const char* missing = nullptr;
  EXPECT_EQ(mac_init("/data", &missing), -1);
  EXPECT_STREQ(missing, "iplrom.dat");
  EXPECT_EQ(fake_machine::calls(),
            (Calls{"init /data", "set_midi_devices 30", "set_midi_label 2 CM-64"}));

  fake_machine::reset();
  EXPECT_EQ(mac_init("/data", &missing), 0);
  // The synth host was handed the route: selecting OFF moves the machine's
  // MIDI to device 0 at the next frame.
  fake_machine::reset();
  mac_select_synth(0);
  mac_test_run_frames(1);
  EXPECT_EQ(fake_machine::calls_starting("set_midi_device "), Calls{"set_midi_device 0"});
}

// The CM-64 family's name follows the ROMs a rescan finds, so the machine's
// label of MIDI device 2 is refreshed every 60 frames, frame 0 included.
TEST(StartStop, TheMidiDevice2LabelIsHandedAgainEvery60Frames) {
  fake_machine::reset();
  mac_stats stats{};
  mac_get_stats(&stats);
  mac_test_run_frames(static_cast<int>((60 - stats.frames % 60) % 60));
  fake_machine::reset();
  mac_test_run_frames(121);  // frames 60k .. 60k + 120
  EXPECT_EQ(fake_machine::calls_starting("set_midi_label"),
            (Calls{"set_midi_label 2 CM-64", "set_midi_label 2 CM-64", "set_midi_label 2 CM-64"}));
}

TEST(StartStop, StartTwiceRunsOneThreadAndStopRunsWhatWasPostedLast) {
  fake_machine::reset();
  ASSERT_EQ(mac_init("/data", nullptr), 0);
  mac_start();
  mac_start();
  wait_for_frames(3);
  for (int i = 0; i < 50; ++i) mac_set_cpu_mhz(10 + i);
  mac_stop();
  mac_stop();
  EXPECT_EQ(fake_machine::frame_threads().size(), 1u);
  EXPECT_EQ(mac_commands_done(), mac_commands_posted());
  Calls made = fake_machine::calls_starting("set_cpu_mhz");
  ASSERT_EQ(made.size(), 50u);
  EXPECT_EQ(made.back(), "set_cpu_mhz 59");
  Calls all = fake_machine::calls();
  EXPECT_EQ(all.back(), "flush");
  EXPECT_EQ(fake_machine::calls_starting("flush").size(), 1u);
}

// --- Pacing --------------------------------------------------------------------------

// Runs the emulator thread until the fake machine has run `frames` frames.
std::vector<fake_machine::FrameRecord> run_thread(const fake_machine::Options& options,
                                                  uint32_t frames) {
  fake_machine::reset(options);
  EXPECT_EQ(mac_init("/data", nullptr), 0);
  mac_start();
  wait_for_frames(frames);
  mac_stop();
  return fake_machine::records();
}

constexpr uint64_t kFrameAudio_ns = 800ull * 1000000000 / 48000;  // 16.67 ms

TEST(WallClockPacing, MachineAudioTakesItsOwnDurationOfHostTime) {
  mac_set_fd_fast(1);
  std::vector<fake_machine::FrameRecord> records = run_thread({}, 130);
  uint64_t total_ns = 0;
  for (size_t i = 10; i < 130; ++i) total_ns += records[i].elapsed_ns;
  // 48000 frames of audio take one second, give or take the rounding of
  // each chunk to whole microseconds.
  uint64_t expected_ns = 120 * kFrameAudio_ns;
  EXPECT_NEAR(double(total_ns), double(expected_ns), expected_ns * 0.02);
}

TEST(WallClockPacing, AfterASuspendTheMachineGoesOnAtNormalSpeed) {
  fake_machine::Options options;
  options.jump_at = 40;
  options.jump_us = 5000000;
  std::vector<fake_machine::FrameRecord> records = run_thread(options, 60);
  for (size_t frame = 40; frame <= 55; ++frame) {
    EXPECT_NEAR(double(records[frame - 1].elapsed_ns), double(kFrameAudio_ns),
                kFrameAudio_ns * 0.02)
        << "frame " << frame << " must neither race nor wait";
  }
}

TEST(WallClockPacing, ADeviceThatComesLaterPlaysNothingStale) {
  mac_set_cpu_nowait(1);  // only ever used while a device paces
  fake_machine::Options options;
  options.sine = true;
  std::vector<fake_machine::FrameRecord> records = run_thread(options, 40);
  mac_set_cpu_nowait(0);
  EXPECT_EQ(fake_machine::cpu_only_calls(), 0u);
  // With no device the ring filled up long ago; its frames are all stale.
  EXPECT_GT(mac::core_ring().fill(), mac::pace_target());
  std::vector<int32_t> out(2 * 256, 1);
  mac::audio_pull(out.data(), 256);
  EXPECT_EQ(out, std::vector<int32_t>(2 * 256, 0));
  EXPECT_EQ(mac::core_ring().fill(), 0u);
}

// Frames that ran unpaced: no host time passed and no audio was kept.
std::vector<uint32_t> unpaced_frames(const std::vector<fake_machine::FrameRecord>& records,
                                     uint32_t from, uint32_t to) {
  std::vector<uint32_t> found;
  for (uint32_t frame = from; frame <= to; ++frame) {
    const fake_machine::FrameRecord& r = records[frame - 1];
    if (r.elapsed_ns == 0 && r.audio_written == 0) {
      found.push_back(frame);
    } else {
      EXPECT_EQ(r.audio_written, fake_machine::kAudioFramesPerFrame) << "frame " << frame;
      EXPECT_GT(r.elapsed_ns, 0u) << "frame " << frame;
    }
  }
  return found;
}

TEST(FloppyFastForward, ActivityAtFrame100LetsFrames101To106RunUnpaced) {
  mac_set_fd_fast(1);
  fake_machine::Options options;
  options.fd_activity = {100};
  options.drain_core_ring = true;
  mac_stats before;
  mac_get_stats(&before);
  std::vector<fake_machine::FrameRecord> records = run_thread(options, 115);
  EXPECT_EQ(unpaced_frames(records, 90, 115),
            (std::vector<uint32_t>{101, 102, 103, 104, 105, 106}));
  mac_stats after;
  mac_get_stats(&after);
  EXPECT_EQ(after.fd_frame, before.frames + 100);
  EXPECT_GE(after.frames, before.frames + 115);
}

TEST(FloppyFastForward, StaysOffWhenNotAllowed) {
  mac_set_fd_fast(0);
  fake_machine::Options options;
  options.fd_activity = {100};
  options.drain_core_ring = true;
  std::vector<fake_machine::FrameRecord> records = run_thread(options, 110);
  mac_set_fd_fast(1);
  EXPECT_TRUE(unpaced_frames(records, 90, 110).empty());
}

TEST(FloppyFastForward, ASampleDuringFastForwardEndsItAtTheNextFrame) {
  mac_set_fd_fast(1);
  fake_machine::Options options;
  options.fd_activity = {100};
  options.loud = {102};
  options.drain_core_ring = true;
  std::vector<fake_machine::FrameRecord> records = run_thread(options, 115);
  // Frame 102's sound is dropped with it, but it is heard of: 103 is paced.
  EXPECT_EQ(unpaced_frames(records, 90, 115), (std::vector<uint32_t>{101, 102}));
}

TEST(FloppyFastForward, SoundInTheLast300MillisecondsPreventsIt) {
  mac_set_fd_fast(1);
  fake_machine::Options options;
  options.fd_activity = {100, 130};
  options.loud = {95};
  options.drain_core_ring = true;
  std::vector<fake_machine::FrameRecord> records = run_thread(options, 140);
  // 300 ms after frame 95 is frame 113: the activity at 130 goes fast again.
  EXPECT_EQ(unpaced_frames(records, 90, 140),
            (std::vector<uint32_t>{131, 132, 133, 134, 135, 136}));
}

// Underruns a pull of 256 frames from an empty core ring counts, after the
// ring once held enough to be primed.
uint32_t underruns_of_a_starved_pull() {
  std::vector<int32_t> out(2 * 256);
  while (mac::core_ring().fill() > 0) mac::audio_pull(out.data(), 256);
  std::vector<mac::StereoFrame> primer(1024, mac::StereoFrame{0, 0});
  mac::core_ring().write(primer.data(), 1024);
  for (int i = 0; i < 4; ++i) mac::audio_pull(out.data(), 256);
  mac_stats before{};
  mac_get_stats(&before);
  mac::audio_pull(out.data(), 256);
  mac_stats after{};
  mac_get_stats(&after);
  return after.underruns - before.underruns;
}

// The device's mixer asks the emulator whether it runs unpaced: a starved
// pull during fast-forward is no underrun.
TEST(FloppyFastForward, TheAudioDeviceCountsNoUnderrunMeanwhile) {
  EXPECT_EQ(underruns_of_a_starved_pull(), 1u);
  mac_test_set_fast(1);
  EXPECT_EQ(underruns_of_a_starved_pull(), 0u);
  mac_test_set_fast(0);
}

}  // namespace
