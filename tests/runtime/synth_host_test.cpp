// The synth host over fake module fronts, on the real clock with no audio
// device: the test itself takes the frames out of mac::synth_ring(). The
// host and the fakes keep their engines for the life of the process, so
// every test starts from a stopped thread, a reset host and fresh fakes over
// a data folder of its own, and builds what it needs itself. Waits only
// guard against a hang.
#include "runtime/synth_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audio_out.h"
#include "runtime/emulator.h"
#include "support/eventually.h"
#include "support/fake_fronts.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fake_fronts::Behaviour;
using fake_fronts::kCm64;
using fake_fronts::kMu2000;
using fake_fronts::kSc55;
using fake_fronts::kSc88;

std::unique_ptr<test_support::TempDir> temp;
std::string data_dir;

void write_file(const std::string& path, const std::string& content) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

// A file of `size` bytes that costs no disk: the ROM sizes are what count.
void write_sized(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

std::string folder(const char* name) { return data_dir + "/" + name; }

// The route mac_init hands the synth host: through the emulation API.
class ToEmulator final : public mac::MachineMidiRoute {
 public:
  void route_to_module(int index) override { mac::core_midi(index); }
};
ToEmulator to_emulator;

// Audio a previous test left in the ring.
std::vector<mac::StereoFrame> take_all();

class SynthHost : public ::testing::Test {
 protected:
  void SetUp() override {
    mac::synth_stop();
    mac::synth_reset();
    take_all();
    temp = std::make_unique<test_support::TempDir>();
    ASSERT_FALSE(temp->path().empty());
    data_dir = temp->path();
    for (const char* name : {"sc55", "cm64", "mu2000", "fluidsynth"}) {
      ASSERT_EQ(mkdir(folder(name).c_str(), 0755), 0);
    }
    write_file(folder("fluidsynth") + "/a.sf2", "RIFFa");
    write_file(folder("fluidsynth") + "/B.SF2", "RIFFb");
    write_file(folder("fluidsynth") + "/notes.txt", "not a SoundFont");
    write_file(folder("fluidsynth") + "/.sf2", "no name");
    write_file(folder("cm64") + "/rom.bin", "CM64 control ROM");
    write_file(folder("cm64") + "/card.bin", "CARD image");
    write_sized(folder("cm64") + "/big.bin", 2 * 1048576);
    write_file(folder("mu2000") + "/1.bin", "one");
    write_file(folder("mu2000") + "/2.bin", "two");
    write_file(folder("mu2000") + "/3.bin", "three");
    fake_fronts::reset();
    mac::synth_set_machine_route(&to_emulator);
    mac::synth_set_dir(data_dir.c_str());
  }
  void TearDown() override {
    fake_fronts::release_offers();  // a failed test may leave a loader held
    mac::synth_stop();
    temp.reset();
    EXPECT_FALSE(std::filesystem::exists(data_dir)) << data_dir;
  }
};

using test_wait::eventually;

// Selects a module and waits until the synth thread drives it.
void select_and_settle(int index) {
  mac_select_synth(index);
  ASSERT_TRUE(eventually([&] { return mac_synth_current() == index && mac_synth_loading() == 0; }))
      << "module " << index << " never became active";
}

// Selects a module whose load fails and waits for the message.
void select_and_fail(int index, const char* error) {
  mac_select_synth(index);
  ASSERT_TRUE(eventually([&] { return std::string(mac_synth_error()) == error; }))
      << "module " << index << " failed with \"" << mac_synth_error() << "\"";
}

std::vector<Bytes> all_notes_off() {
  std::vector<Bytes> expected;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    expected.push_back({uint8_t(0xB0 + channel), 0x78, 0x00});
    expected.push_back({uint8_t(0xB0 + channel), 0x7B, 0x00});
  }
  return expected;
}

void send(const Bytes& message) { mac::synth_midi(message.data(), int(message.size())); }

// Waits until the module has received `count` messages in all.
bool received(int module, size_t count) {
  return eventually([&] { return fake_fronts::midi(module).size() >= count; });
}

// Starts the thread and waits until it drives the module: a message sent
// once it is active reaches it only through the driving pass.
void start_driving(int index) {
  mac::synth_start();
  select_and_settle(index);
  send({0xB0, 0x07, 0x64});
  ASSERT_TRUE(received(index, 1)) << "module " << index << " never driven";
}

// Takes everything the synth thread has rendered so far.
std::vector<mac::StereoFrame> take_all() {
  std::vector<mac::StereoFrame> frames(mac::kAudioRingFrames);
  frames.resize(mac::synth_ring().read(frames.data(), mac::kAudioRingFrames));
  return frames;
}

// --- Before the thread starts ---------------------------------------------------

TEST_F(SynthHost, NamesListsAndFoldersBeforeAnyLoad) {
  EXPECT_STREQ(mac_synth_name(0), "OFF");
  EXPECT_STREQ(mac_synth_name(1), "SC-55");
  EXPECT_STREQ(mac_synth_name(2), "SC-88PRO");
  EXPECT_STREQ(mac_synth_name(3), "CM-64");  // what the ROMs present call for
  EXPECT_STREQ(mac_synth_name(4), "MU2000");
  EXPECT_STREQ(mac_synth_name(5), "");
  EXPECT_STREQ(mac_synth_name(-1), "");

  // Byte order of the names; only ".sf2" in any case, not a bare extension.
  ASSERT_EQ(mac_soundfont_count(), 2);
  EXPECT_STREQ(mac_soundfont_name(0), "B.SF2");
  EXPECT_STREQ(mac_soundfont_name(1), "a.sf2");
  EXPECT_STREQ(mac_soundfont_name(-1), "");
  EXPECT_STREQ(mac_soundfont_name(2), "");
  // The ROM is recorded, not listed; the 2 MiB file is never read.
  ASSERT_EQ(mac_cm64_card_count(), 1);
  EXPECT_STREQ(mac_cm64_card_name(0), "card.bin");
  EXPECT_STREQ(mac_cm64_card_name(1), "");
  EXPECT_EQ(mac_cm64_card_slot(), 1);

  struct Case {
    int index;
    int available;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{3, 1}, Case{4, 1}, Case{5, 0},
                 Case{-1, 0}}) {
    EXPECT_EQ(mac_synth_available(c.index), c.available) << "module " << c.index;
  }
}

TEST_F(SynthHost, OutOfRangeSelectionsChangeNothingNotEvenTheRouting) {
  uint32_t posted = mac_commands_posted();
  mac_select_synth(5);
  mac_select_synth(-1);
  EXPECT_EQ(mac_commands_posted(), posted);
  mac_select_synth(0);
  EXPECT_EQ(mac_commands_posted(), posted + 1);  // OFF routes the machine to device 0
}

TEST_F(SynthHost, MessagesWhileOffAreCountedButNotQueued) {
  int before = mac_midi_received();
  send({0x90, 0x40, 0x7F});
  send({});
  EXPECT_EQ(mac_midi_received(), before + 2);
  EXPECT_EQ(mac::synth_ring().fill(), 0u);
  mac::synth_start();
  mac::synth_start();  // already running: nothing happens
}

// --- Loading ----------------------------------------------------------------------

TEST_F(SynthHost, AMissingFolderFailsWithItsTextAndKeepsOff) {
  mac::synth_start();
  select_and_fail(2, "no sc88pro folder");
  EXPECT_EQ(mac_synth_current(), 0);
  EXPECT_TRUE(fake_fronts::calls_starting("sc88").empty());
}

TEST_F(SynthHost, AnEmptyFolderReachesCreateWhoseMessageIsShown) {
  mac::synth_start();
  Behaviour refuse;
  refuse.create_ok = false;
  refuse.error = "SC-55 v1.21 ROMs not found (5 files, recognized by content)";
  fake_fronts::set_behaviour(kSc55, refuse);
  select_and_fail(1, "SC-55 v1.21 ROMs not found (5 files, recognized by content)");
  EXPECT_EQ(fake_fronts::calls_starting("sc55"), std::vector<std::string>{"sc55 create 0 rom"});
  EXPECT_EQ(mac_synth_current(), 0);

  refuse.error = "";
  fake_fronts::set_behaviour(kSc55, refuse);
  select_and_fail(1, "load failed");
  EXPECT_EQ(fake_fronts::calls_starting("sc55 create").size(), 2u);
}

TEST_F(SynthHost, ALoadOffersTheFilesUpTo1MiBInOrderAndDrivesTheModule) {
  mac::synth_start();
  write_file(folder("sc55") + "/b.bin", "bb");
  write_file(folder("sc55") + "/a.bin", "a");
  write_sized(folder("sc55") + "/c.bin", 2 * 1048576);
  Behaviour sine;
  sine.sine_amplitude = 10000;
  fake_fronts::set_behaviour(kSc55, sine);
  std::vector<std::string> before = fake_fronts::calls_starting("sc55");
  // Chosen before the SC-55 is built, the SoundFont waits for its load.
  mac_set_sc55_waves(0);

  select_and_settle(1);
  EXPECT_EQ(mac_synth_current(), 1);
  EXPECT_STREQ(mac_synth_error(), "");
  std::vector<std::string> calls = fake_fronts::calls_starting("sc55");
  calls.erase(calls.begin(), calls.begin() + before.size());
  EXPECT_EQ(calls, (std::vector<std::string>{"sc55 add_rom 1", "sc55 add_rom 2",
                                               "sc55 create 2 waves"}));
  EXPECT_TRUE(fake_fronts::calls_starting("sc55 set_waves").empty());
}

// --- MIDI ---------------------------------------------------------------------------

TEST_F(SynthHost, MessagesReachTheDrivenModuleWholeAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  fake_fronts::clear_midi();
  std::vector<Bytes> sent = {{0x90, 0x3C, 0x64}, {0xC0, 0x05}, {0xF0, 0x41, 0x10, 0x42, 0xF7}};
  for (const Bytes& m : sent) send(m);
  ASSERT_TRUE(received(kSc55, 3));
  EXPECT_EQ(fake_fronts::midi(kSc55), sent);
}

TEST_F(SynthHost, TheLongestMessageFillsTheRingAndOneMoreByteIsDropped) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  fake_fronts::clear_midi();
  int before = mac_midi_received();
  Bytes longest(65534, 0x11);
  longest.front() = 0xF0;
  longest.back() = 0xF7;
  Bytes too_long(65535, 0x22);
  send(longest);
  send(too_long);
  ASSERT_TRUE(received(kSc55, 1));  // the ring is empty again
  send({0xB0, 0x07, 0x64});
  EXPECT_EQ(mac_midi_received(), before + 3);
  ASSERT_TRUE(received(kSc55, 2));
  std::vector<Bytes> got = fake_fronts::midi(kSc55);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], longest);
  EXPECT_EQ(got[1], (Bytes{0xB0, 0x07, 0x64}));
}

TEST_F(SynthHost, AMessageThatDoesNotFitTheRingIsDropped) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  // With the thread stopped nothing drains the ring; the module stays active.
  mac::synth_stop();
  fake_fronts::clear_midi();
  Bytes longest(65534, 0x33);
  send(longest);
  send({0xB0, 0x07, 0x00});  // no room left, not even for this
  mac::synth_start();
  ASSERT_TRUE(received(kSc55, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<Bytes> got = fake_fronts::midi(kSc55);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], longest);
}

// A flood while the synth thread cannot drain (as during a long load): each
// message either reaches the module whole or is counted as dropped, so the
// counts account for every message the machine sent.
TEST_F(SynthHost, AFullRingDropsWholeMessagesAndCountsThem) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  mac::synth_stop();
  fake_fronts::clear_midi();
  const uint32_t delivered_before = mac::synth_midi_delivered();
  const uint32_t dropped_before = mac::synth_midi_dropped();

  // SysEx of 1000 bytes (a record of 1002) each followed by a note (5): 65
  // pairs take 65455 bytes, the 66th SysEx finds 81 left and is dropped,
  // and of the notes after it 16 still fit.
  std::vector<Bytes> sent;
  for (int i = 0; i < 100; ++i) {
    Bytes sysex(1000, uint8_t(i & 0x7F));
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    sent.push_back(sysex);
    sent.push_back({0x90, uint8_t(i & 0x7F), 0x40});
  }
  for (const Bytes& m : sent) send(m);
  send({});  // malformed: dropped too

  std::vector<Bytes> fit;
  uint32_t room = 65536;
  for (const Bytes& m : sent) {
    if (m.size() + 2 <= room) {
      fit.push_back(m);
      room -= uint32_t(m.size() + 2);
    }
  }
  ASSERT_EQ(fit.size(), 65u * 2 + 16) << "the case this test is built on";
  const uint32_t lost = uint32_t(sent.size() + 1 - fit.size());
  EXPECT_EQ(mac::synth_midi_dropped() - dropped_before, lost) << "counted as they are refused";

  mac::synth_start();
  ASSERT_TRUE(received(kSc55, fit.size()));
  ASSERT_TRUE(eventually([&] { return mac::synth_midi_delivered() - delivered_before == fit.size(); }));
  EXPECT_EQ(fake_fronts::midi(kSc55), fit) << "every SysEx whole, in order";
  EXPECT_EQ(mac::synth_midi_dropped() - dropped_before, lost);
  EXPECT_EQ(mac::synth_midi_delivered() + mac::synth_midi_dropped(), uint32_t(mac_midi_received()))
      << "every message the machine sent is accounted for";
}

TEST_F(SynthHost, LeavingAModuleSendsAllSoundOffAndAllNotesOffOnEveryChannel) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  fake_fronts::clear_midi();
  select_and_settle(0);
  EXPECT_EQ(mac_synth_current(), 0);
  ASSERT_TRUE(received(kSc55, 32));
  EXPECT_EQ(fake_fronts::midi(kSc55), all_notes_off());

  // Back to the built module at once, without loading it again.
  size_t creates = fake_fronts::calls_starting("sc55 create").size();
  select_and_settle(1);
  EXPECT_EQ(fake_fronts::calls_starting("sc55 create").size(), creates);
}

TEST_F(SynthHost, SelectingTheActiveModuleAgainSilencesItAndClearsTheError) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  select_and_fail(2, "no sc88pro folder");
  EXPECT_EQ(mac_synth_current(), 1);  // the module driven before goes on
  fake_fronts::clear_midi();
  mac_select_synth(1);
  ASSERT_TRUE(eventually([] { return mac_synth_error()[0] == '\0'; }));
  EXPECT_EQ(mac_synth_current(), 1);
  ASSERT_TRUE(received(kSc55, 32));
  EXPECT_EQ(fake_fronts::midi(kSc55), all_notes_off());
}

// --- Audio --------------------------------------------------------------------------

// Restarts the thread with the SC-55 rendering a constant and the given
// gain, and returns the first frames it renders.
std::vector<mac::StereoFrame> render_with(int16_t constant, int db) {
  mac::synth_stop();
  Behaviour behaviour;
  behaviour.constant = constant;
  fake_fronts::set_behaviour(kSc55, behaviour);
  take_all();
  mac_set_midi_gain_db(db);
  mac::synth_start();
  EXPECT_TRUE(eventually([] { return mac::synth_ring().fill() >= 96; }));
  return take_all();
}

TEST_F(SynthHost, TheGainScalesInQ16WithAnArithmeticShiftAndClamps) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  struct Case {
    int16_t sample;
    int db;
    int16_t expected;
  };
  const Case cases[] = {
      {1000, 0, 1000},         // unity: left as rendered
      {1000, -24, 63},         // 1000 x 4135 >> 16
      {-1000, -24, -64},       // the shift rounds towards minus infinity
      {1000, -100, 63},        // clamped to -24 dB
      {1000, 24, 15848},       // 1000 x 1038676 >> 16
      {1000, 100, 15848},      // clamped to +24 dB
      {32767, 24, 32767},      // full scale clamps
      {-32768, 24, -32768},
  };
  for (const Case& c : cases) {
    std::vector<mac::StereoFrame> frames = render_with(c.sample, c.db);
    ASSERT_FALSE(frames.empty());
    bool all = true;
    for (const mac::StereoFrame& f : frames) all = all && f.left == c.expected && f.right == c.expected;
    EXPECT_TRUE(all) << c.sample << " at " << c.db << " dB gave " << frames[0].left;
  }
  mac_set_midi_gain_db(0);
}

TEST_F(SynthHost, OnlyABlockOutsidePlusMinus8CountsAsSound) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  render_with(8, 0);
  uint64_t quiet = mac::synth_last_sound_us();
  render_with(-8, 0);
  EXPECT_EQ(mac::synth_last_sound_us(), quiet);
  render_with(9, 0);
  EXPECT_GT(mac::synth_last_sound_us(), quiet);
}

TEST_F(SynthHost, RenderingStopsAtThePaceTarget) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  render_with(100, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t fill = mac::synth_ring().fill();
  EXPECT_GE(fill, mac::pace_target());
  EXPECT_LT(fill, mac::pace_target() + 96);
}

// --- Requests during a load -------------------------------------------------------------

TEST_F(SynthHost, ANewerRequestAbandonsALoadBeforeItsNextFile) {
  mac::synth_start();
  // The SC-88Pro's folder appears; its first file in sorted order wins a
  // slot, the control ROM's name is matched in any case, files over a
  // slot's size are skipped.
  ASSERT_EQ(mkdir(folder("sc88pro").c_str(), 0755), 0);
  write_sized(folder("sc88pro") + "/SC88PRO_VALID.BIN", 1048576);
  write_sized(folder("sc88pro") + "/a_Sample_ROM_A.bin", 8388608);
  write_sized(folder("sc88pro") + "/b_Sample_ROM_A.bin", 1000);
  write_sized(folder("sc88pro") + "/c_Sample_ROM_B.bin", 8388609);
  write_sized(folder("sc88pro") + "/d_Sample_ROM_B.bin", 8388608);
  write_sized(folder("sc88pro") + "/e_Sample_ROM_C.bin", 4194304);
  write_sized(folder("sc88pro") + "/f_Sample_ROM_D.bin", 10);

  fake_fronts::hold_offers();
  mac_select_synth(4);
  ASSERT_TRUE(fake_fronts::wait_until_held());
  EXPECT_EQ(mac_synth_loading(), 4);
  // While an engine is built there is no panel picture.
  std::vector<uint16_t> pixels(741 * 268, 0);
  EXPECT_EQ(mac_synth_lcd(pixels.data(), 741, 268), 0);

  mac_select_synth(2);
  fake_fronts::release_offers();
  ASSERT_TRUE(eventually([] { return mac_synth_current() == 2; }));
  EXPECT_STREQ(mac_synth_error(), "");
  EXPECT_EQ(fake_fronts::calls_starting("mu2000"),
            std::vector<std::string>{"mu2000 add_rom 1.bin 3"});
  EXPECT_EQ(fake_fronts::calls_starting("sc88"),
            std::vector<std::string>{"sc88 create 1048576 8388608 8388608 4194304"});

  // The abandoned module was not built: the next request loads it whole.
  select_and_settle(4);
  EXPECT_EQ(mac_synth_current(), 4);
  EXPECT_EQ(fake_fronts::calls_starting("mu2000"),
            (std::vector<std::string>{"mu2000 add_rom 1.bin 3", "mu2000 add_rom 1.bin 3",
                                      "mu2000 add_rom 2.bin 3", "mu2000 add_rom 3.bin 5",
                                      "mu2000 create"}));
}

TEST_F(SynthHost, AStopDuringALoadAbandonsItAndARestartServesItAgain) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kMu2000));
  fake_fronts::hold_offers();
  mac_select_synth(3);
  ASSERT_TRUE(fake_fronts::wait_until_held());
  std::thread stopper(mac::synth_stop);
  // Give the stop time to be seen before the loader goes on to its next file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fake_fronts::release_offers();
  stopper.join();
  EXPECT_TRUE(fake_fronts::calls_starting("cm64 create").empty());
  EXPECT_EQ(fake_fronts::calls_starting("cm64 delete_roms").size(), 1u);
  EXPECT_EQ(mac_synth_current(), 4);
  EXPECT_STREQ(mac_synth_error(), "");

  mac::synth_start();
  ASSERT_TRUE(eventually([] { return mac_synth_current() == 3; }));
  // card.bin and rom.bin offered; the 2 MiB file never; no card selected.
  EXPECT_EQ(fake_fronts::calls_starting("cm64 add_rom").size(), 1u + 2u);
  EXPECT_EQ(fake_fronts::calls_starting("cm64 create"),
            std::vector<std::string>{"cm64 create 1 card 0"});
}

// --- SoundFonts, cards and rescans ------------------------------------------------

TEST_F(SynthHost, ACardRequestReinsertsTheCardEvenWhenUnchanged) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kCm64));
  mac_set_cm64_card(0);
  ASSERT_TRUE(eventually([] { return fake_fronts::calls_starting("cm64 set_card").size() == 1; }));
  mac_set_cm64_card(0);
  ASSERT_TRUE(eventually([] { return fake_fronts::calls_starting("cm64 set_card").size() == 2; }));
  mac_set_cm64_card(-1);
  ASSERT_TRUE(eventually([] { return fake_fronts::calls_starting("cm64 set_card").size() == 3; }));
  EXPECT_EQ(fake_fronts::calls_starting("cm64 set_card"),
            (std::vector<std::string>{"cm64 set_card 10", "cm64 set_card 10", "cm64 set_card 0"}));
  // A request pass leaves the module driven.
  ASSERT_TRUE(eventually([] { return mac_synth_current() == 3; }));
}

TEST_F(SynthHost, ASoundFontRequestSwapsTheWavesOfTheBuiltSc55) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  mac_set_sc55_waves(1);
  ASSERT_TRUE(eventually([] { return !fake_fronts::calls_starting("sc55 set_waves").empty(); }));
  mac_set_sc55_waves(1);  // the index in force: nothing beyond notes off
  mac_set_sc55_waves(-1);
  ASSERT_TRUE(eventually([] { return fake_fronts::calls_starting("sc55 set_waves").size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fake_fronts::calls_starting("sc55 set_waves"),
            (std::vector<std::string>{"sc55 set_waves RIFF", "sc55 set_waves rom"}));
  EXPECT_STREQ(mac_synth_error(), "");
}

TEST_F(SynthHost, ARescanThatCallsForAnotherModelRebuildsTheActiveCm64) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kCm64));
  ASSERT_EQ(mac_synth_current(), 3);
  EXPECT_STREQ(mac_synth_name(3), "CM-64");
  write_file(folder("cm64") + "/rom.bin", "CM32L control ROM");
  mac::synth_rescan();
  ASSERT_TRUE(eventually([] { return fake_fronts::calls_starting("cm64 create").size() == 2; }));
  ASSERT_TRUE(eventually([] { return mac_synth_current() == 3; }));
  EXPECT_EQ(fake_fronts::calls_starting("cm64 destroy").size(), 1u);
  EXPECT_STREQ(mac_synth_name(3), "CM-32L");
  EXPECT_EQ(mac_cm64_card_slot(), 0);
}

TEST_F(SynthHost, AFailedSoundFontSwapLeavesTheSc55ToBeLoadedAgain) {
  // The SC-55 built, the CM-64 driven.
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  ASSERT_NO_FATAL_FAILURE(select_and_settle(kCm64));
  // The fake's set_waves fails as a front does when no engine is left.
  Behaviour broken;
  broken.create_ok = false;
  broken.error = "SoundFont swap failed";
  fake_fronts::set_behaviour(kSc55, broken);
  mac_set_sc55_waves(0);
  ASSERT_TRUE(eventually([] { return std::string(mac_synth_error()) == "SoundFont swap failed"; }));

  // Selecting it does not claim a success: it loads (swaps) again, fails
  // again, and the CM-64 driven before goes on.
  size_t swaps = fake_fronts::calls_starting("sc55 set_waves").size();
  mac_select_synth(1);
  ASSERT_TRUE(eventually([&] {
    return fake_fronts::calls_starting("sc55 set_waves").size() == swaps + 1 &&
           mac_synth_loading() == 0;
  }));
  EXPECT_STREQ(mac_synth_error(), "SoundFont swap failed");
  EXPECT_EQ(mac_synth_current(), 3);

  fake_fronts::set_behaviour(kSc55, Behaviour());
  swaps = fake_fronts::calls_starting("sc55 set_waves").size();
  select_and_settle(1);
  EXPECT_STREQ(mac_synth_error(), "");
  EXPECT_EQ(fake_fronts::calls_starting("sc55 set_waves").size(), swaps + 1);
}

TEST_F(SynthHost, AFailedSwapOfTheDrivenSc55DrivesOffAndTheNextSelectionLoadsAfresh) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  Behaviour broken;
  broken.create_ok = false;
  broken.error = "SoundFont swap failed";
  fake_fronts::set_behaviour(kSc55, broken);
  mac_set_sc55_waves(0);
  ASSERT_TRUE(eventually([] { return std::string(mac_synth_error()) == "SoundFont swap failed"; }));
  EXPECT_EQ(mac_synth_current(), 0) << "no silent SC-55 named as the working module";

  fake_fronts::set_behaviour(kSc55, Behaviour());
  const size_t swaps = fake_fronts::calls_starting("sc55 set_waves").size();
  select_and_settle(kSc55);
  EXPECT_STREQ(mac_synth_error(), "");
  EXPECT_EQ(fake_fronts::calls_starting("sc55 set_waves").size(), swaps + 1) << "loaded afresh";
}

TEST_F(SynthHost, AModuleThatStopsPlayingIsGivenUpWithItsReason) {
  ASSERT_EQ(mkdir(folder("sc88pro").c_str(), 0755), 0);
  mac::synth_start();
  for (int module : {kSc55, kSc88}) {
    SCOPED_TRACE(module);
    ASSERT_NO_FATAL_FAILURE(select_and_settle(module));
    fake_fronts::halt(module);
    // The host looks after each block it renders; the ring is kept drained.
    ASSERT_TRUE(eventually([] {
      take_all();
      return mac_synth_current() == 0;
    }));
    EXPECT_STREQ(mac_synth_error(), "stopped after an engine fault; select it again to reload");

    // Selecting it again builds it again.
    const size_t loads = fake_fronts::calls_starting(module == kSc55 ? "sc55 set_waves" : "sc88 create").size();
    select_and_settle(module);
    EXPECT_STREQ(mac_synth_error(), "");
    EXPECT_EQ(fake_fronts::calls_starting(module == kSc55 ? "sc55 set_waves" : "sc88 create").size(), loads + 1);
  }
}

TEST_F(SynthHost, AnSc55OnRomWavesNamesItsSoundFontProblemAndPlaysOn) {
  Behaviour fallback;
  fallback.wave_error = "not a SoundFont 2 file";
  fallback.constant = 1000;
  fake_fronts::set_behaviour(kSc55, fallback);
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  EXPECT_STREQ(mac_synth_error(), "not a SoundFont 2 file");
  EXPECT_EQ(mac_synth_current(), 1);
  // A swap that falls back again says so again; one that works clears it.
  mac_set_sc55_waves(0);
  ASSERT_TRUE(eventually([] { return fake_fronts::calls_starting("sc55 set_waves").size() == 1; }));
  ASSERT_TRUE(eventually([] { return mac_synth_loading() == 0; }));
  EXPECT_STREQ(mac_synth_error(), "not a SoundFont 2 file");
  EXPECT_EQ(mac_synth_current(), 1);
  fake_fronts::set_behaviour(kSc55, Behaviour());
  mac_set_sc55_waves(-1);
  ASSERT_TRUE(eventually([] { return std::string(mac_synth_error()).empty(); }));
  EXPECT_EQ(mac_synth_current(), 1);
}

// --- Panel hand-off --------------------------------------------------------------------

TEST_F(SynthHost, ThePanelIsDrawnOnlyForAModuleWithAPicture) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kSc55));
  std::vector<uint16_t> pixels(741 * 268, 0x1234);
  EXPECT_EQ(mac_synth_lcd(nullptr, 741, 268), 0);
  ASSERT_EQ(mac_synth_lcd(pixels.data(), 741, 268), 1);
  EXPECT_NE(pixels[0], 0x1234);
  // Sizes that cannot be drawn leave the buffer alone.
  std::vector<uint16_t> big(1000 * 1000, 0x1234);
  EXPECT_EQ(mac_synth_lcd(big.data(), 1000, 1000), 0);
  EXPECT_EQ(big[0], 0x1234);
  EXPECT_EQ(mac_synth_lcd(pixels.data(), 0, 268), 0);

  select_and_settle(0);
  EXPECT_EQ(mac_synth_lcd(pixels.data(), 741, 268), 0);
}

TEST_F(SynthHost, TheMu2000PanelFillsOnlyItsVisible480By152Pixels) {
  mac::synth_start();
  select_and_settle(4);
  std::vector<uint16_t> pixels(640 * 200, 0x1234);
  EXPECT_EQ(mac_synth_lcd(pixels.data(), 479, 200), 0);
  EXPECT_EQ(mac_synth_lcd(pixels.data(), 640, 151), 0);
  ASSERT_EQ(mac_synth_lcd(pixels.data(), 640, 200), 2);
  bool outside_untouched = true;
  bool inside_drawn = false;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 640; ++x) {
      uint16_t p = pixels[y * 640 + x];
      if (x < 480 && y < 152) {
        inside_drawn = inside_drawn || p != 0x1234;
      } else {
        outside_untouched = outside_untouched && p == 0x1234;
      }
    }
  }
  EXPECT_TRUE(inside_drawn);
  EXPECT_TRUE(outside_untouched);
}

TEST_F(SynthHost, StoppingSilencesTheDrivenModule) {
  ASSERT_NO_FATAL_FAILURE(start_driving(kMu2000));
  fake_fronts::clear_midi();
  mac::synth_stop();
  EXPECT_EQ(fake_fronts::midi(kMu2000), all_notes_off());
}

}  // namespace
