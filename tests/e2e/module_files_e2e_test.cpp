// Bad module files while the emulator runs: a truncated control or program
// ROM, a wave ROM of the wrong size, a file that cannot be read, an empty
// folder. Each selection fails with the module's own words where the status
// line and the menu read them (mac_synth_error), the machine keeps running
// its program, and selecting the module again once the files are mended
// builds it without a restart. Then a switch between the two while the
// program plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/module_e2e.h"
#include "tests/support/mu2000_roms.h"
#include "synth/mu2000/mu2000.h"
#include "synth/sc88pro/sc88.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using module_e2e::Bytes;
using module_e2e::kBlock;
using module_e2e::kRate;
using module_e2e::ModuleE2eTest;
using module_e2e::write_file;

struct Case {
  const char* what;
  // Leaves the module's folder as the user left it.
  std::function<void(const std::string& folder)> spoil;
  std::string error;
};

class ModuleFilesTest : public ModuleE2eTest {
 protected:
  // Selects OFF, then the module; returns the message once the load is over.
  std::string select(int index) {
    mac_select_synth(0);
    test_wait::eventually([] { return mac_synth_current() == 0 && *mac_synth_error() == '\0'; });
    mac_select_synth(index);
    test_wait::eventually([&] { return mac_synth_current() == index || *mac_synth_error() != '\0'; });
    return mac_synth_error();
  }

  // The program on the 68000 goes on: its loop counts on between two looks.
  void expect_machine_runs(const char* what) {
    const uint32_t before = x68k::bus()->read32(0x408);
    frames(10);
    EXPECT_GT(x68k::bus()->read32(0x408), before) << what;
  }

  void run_cases(int index, const char* name, const std::function<void(const std::string&)>& write_good,
                 const std::vector<Case>& cases) {
    ASSERT_TRUE(start_module(MIDI_PIECE_GS_ROM_IPLROM, 0));
    const std::string folder = dir.path() + "/" + name;
    for (const Case& c : cases) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      write_good(folder);
      c.spoil(folder);
      EXPECT_EQ(select(index), c.error) << c.what;
      EXPECT_EQ(mac_synth_current(), 0) << c.what;
      expect_machine_runs(c.what);
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    write_good(folder);
    EXPECT_EQ(select(index), "") << "mended";
    EXPECT_EQ(mac_synth_current(), index);
    expect_machine_runs("mended");
  }
};

void write_sc88(const std::string& folder) {
  sc88::Roms roms = sc88pro_rom::synthRoms();
  write_file(folder + "/sc88pro_valid.bin", roms.control);
  write_file(folder + "/Sample_ROM_A.bin", roms.waves[0]);
  write_file(folder + "/Sample_ROM_B.bin", roms.waves[1]);
  write_file(folder + "/Sample_ROM_C.bin", roms.waves[2]);
}

void truncate(const std::string& path, uintmax_t size) { std::filesystem::resize_file(path, size); }

// A name that cannot be read: a link to nothing.
void unreadable(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::create_symlink(path + ".gone", path);
}

void empty(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
}

TEST_F(ModuleFilesTest, Sc88ProNamesTheBadFileAndLoadsOnceMended) {
  const std::string control_error = "sc88pro_valid.bin is missing or has the wrong size";
  run_cases(2, "sc88pro", write_sc88,
            {
                {"a truncated control ROM", [](const std::string& f) { truncate(f + "/sc88pro_valid.bin", 65536); },
                 control_error},
                {"a wave ROM of the wrong size",
                 [](const std::string& f) { truncate(f + "/Sample_ROM_B.bin", 4194304); },
                 "wave ROM B (Sample_ROM_B) is missing or has the wrong size"},
                {"an unreadable control ROM", [](const std::string& f) { unreadable(f + "/sc88pro_valid.bin"); },
                 control_error},
                {"an empty folder", empty, control_error},
                {"no folder", [](const std::string& f) { std::filesystem::remove_all(f); }, "no sc88pro folder"},
            });
}

void write_mu2000(const std::string& folder) {
  mu2000_roms::Program program;
  mu2000_roms::Waves waves;
  mu2000_roms::playable_voices(program, waves);
  mu2000_roms::sampled_voice(program, waves);
  mu2000_roms::playable_effects(program);
  write_file(folder + "/mu2000_flash.bin", program.image());
  const char* wave_names[4] = {"wave_ic49.bin", "wave_ic50.bin", "wave_ic53.bin", "wave_ic54.bin"};
  for (int i = 0; i < 4; ++i) write_file(folder + "/" + wave_names[i], waves.image(i));
  write_file(folder + "/hd44780u_b04.bin", mu2000_roms::font());
}

TEST_F(ModuleFilesTest, Mu2000NamesTheBadFileAndLoadsOnceMended) {
  const std::string program_error = "no mu2000 program rom (mu2000_flash.bin)";
  run_cases(4, "mu2000", write_mu2000,
            {
                {"a truncated program ROM", [](const std::string& f) { truncate(f + "/mu2000_flash.bin", 65536); },
                 program_error},
                {"a wave ROM of the wrong size", [](const std::string& f) { truncate(f + "/wave_ic53.bin", 4194304); },
                 "mu2000 wave roms missing (ic49, ic50, ic53, ic54)"},
                {"an unreadable font ROM", [](const std::string& f) { unreadable(f + "/hd44780u_b04.bin"); },
                 "no mu2000 lcd font rom (hd44780u_b04.bin)"},
                {"an empty folder", empty, program_error},
                {"no folder", [](const std::string& f) { std::filesystem::remove_all(f); }, "no mu2000 folder"},
            });
}

// Runs after the two above, which leave both modules built. The user
// switches from the MU2000 to the SC-88Pro while a note sounds: the old
// module hears All Sound Off, the stream passes from one module to the other
// without a click, and the new module plays on. Then the user switches back
// and forth while the program sends its busiest stretch: every message the
// machine passed reaches one module or the other exactly once.
TEST_F(ModuleFilesTest, SwitchingWhilePlayingSilencesTheOldModuleAndLosesNoMessage) {
  ASSERT_TRUE(sc88::ready() && mu2000::ready()) << "the tests above build both modules";
  ASSERT_TRUE(start_module(MIDI_PIECE_XG_ROM_IPLROM, 4)) << mac_synth_error();
  play_ms(600);
  ASSERT_GT(loudest(500, 600), 1000) << "the first note sounds";
  // The synth thread stops rendering once the ring is full, so the switch
  // meets the stream right after what the ring holds now.
  mac::AudioRing& ring = mac::synth_ring();
  ASSERT_TRUE(test_wait::eventually([&] { return ring.fill() >= mac::pace_target(); }));
  const size_t handover = audio.size() / 2 + ring.fill();
  const uint32_t before = mac::synth_midi_delivered();
  mac_select_synth(2);
  test_wait::eventually([] { return mac_synth_current() == 2; });
  mac::emulator_commands().drain();
  EXPECT_EQ(mac_synth_current(), 2);
  EXPECT_EQ(x68k_midi_device(), 3) << "the machine's MIDI follows the selection";
  EXPECT_EQ(mac::synth_midi_delivered(), before) << "the host's own All Sound Off is no machine message";
  // The old module, no longer driven, has let its note go though it never
  // heard the note-off (that went to the new module) and the voice holds at
  // full level: a block of it rendered now fades out, and nothing sounds
  // after that.
  std::vector<int16_t> block(2 * 4800);
  mu2000::render(block.data(), 4800);
  mu2000::render(block.data(), 4800);
  for (int16_t s : block) ASSERT_LE(std::abs(int(s)), 8) << "All Sound Off reached the MU2000";

  play_ms(1500);
  // The host hands the stream over between two of its blocks and fades
  // neither module (no ramp of its own), so the old module's tone runs up
  // to the handover and stops there; the new module sounds nothing until
  // its note, which rises from rest through the module's voice ramps.
  ASSERT_GT(handover, size_t(4800));
  EXPECT_EQ(handover % kBlock, 0u) << "the handover falls between two blocks";
  auto sample = [&](size_t frame, int side) { return int(audio[2 * frame + size_t(side)]); };
  int old_peak = 0;
  for (size_t i = handover - 480; i < handover; ++i) old_peak = std::max({old_peak, std::abs(sample(i, 0)), std::abs(sample(i, 1))});
  EXPECT_GT(old_peak, 1000) << "the MU2000 sounded up to the handover";
  const size_t note = onset(int(handover * 1000 / kRate) + 1);
  EXPECT_GE(note, size_t(1200) * kRate / 1000) << "nothing sounds between the handover and the new module's note";
  ASSERT_LT(note, size_t(1300) * kRate / 1000) << "the SC-88Pro plays the second note";
  // The largest step between two frames as the note starts, against the
  // largest its tone takes 10 to 30 ms in (the synthetic note lasts about
  // 33 ms): the start is no click.
  auto largest_step = [&](size_t from, size_t to) {
    int step = 0;
    for (size_t i = from; i < to; ++i) {
      for (int side = 0; side < 2; ++side) step = std::max(step, std::abs(sample(i + 1, side) - sample(i, side)));
    }
    return step;
  };
  const int steady = largest_step(note + 480, note + 1440);
  EXPECT_GT(steady, 0);
  EXPECT_LE(largest_step(note - 1, note + 96), steady) << "the new module's note starts without a click";
  EXPECT_GT(loudest(1250, 1400), 100) << "the SC-88Pro plays the second note";

  // Back and forth every few frames while the program sends, the requests
  // racing the messages of the same frames through the synth thread.
  for (int frame = 0; machine_us < 3800000; ++frame) {
    if (frame % 3 == 0) mac_select_synth(frame % 6 == 0 ? 4 : 2);
    mac::emulator_commands().drain();
    x68k_frame f;
    x68k_run_frame(&f);
    machine_us += f.frame_us;
    mac::StereoFrame heard[kBlock];
    while (ring.fill() >= uint32_t(kBlock)) ring.read(heard, kBlock);
  }
  const uint32_t sent = x68k::bus()->read32(0x404);
  EXPECT_EQ(sent, 26u) << "the program sent the whole piece";
  EXPECT_EQ(host->midi.size(), sent);
  EXPECT_EQ(uint32_t(mac_midi_received()), sent);
  EXPECT_TRUE(test_wait::eventually(
      [&] { return mac::synth_midi_delivered() + mac::synth_midi_dropped() == sent; }))
      << "none lost, none twice: " << mac::synth_midi_delivered() << " + " << mac::synth_midi_dropped();
  EXPECT_EQ(mac::synth_midi_dropped(), 0u) << "a module was driven throughout";
}

}  // namespace
