// The whole machine through x68k_run_frame, as a program meets it: a test IPL
// boots a generated floppy, SASI or SCSI image; the game on it draws text
// and graphics, plays OPM and ADPCM, sends MIDI, writes a save sector and the
// SRAM, and reports keyboard and mouse input, all through the MIDI board.
// A second x68k_init on the same data folder is the user's restart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/disk_image.h"
#include "machine/machine.h"
#include "platform/m68k/m68k.h"
#include "tests/support/disk_images.h"
#include "tests/support/e2e_disks.h"
#include "tests/support/machine_host.h"
#include "tests/support/midi_report.h"
#include "tests/support/tone_analysis.h"

namespace {

namespace fs = std::filesystem;
using e2e_disks::Bytes;
using machine_host::Host;
using machine_host::TempDir;
using tone_analysis::amplitude_at;
using tone_analysis::peak_hz;

// Report tags of the game (tests/e2e/game.c).
enum Tag : uint8_t {
  kBoot = 1,
  kDrawn = 2,
  kSound = 3,
  kSave = 4,
  kDrive1 = 5,
  kReady = 8,
  kKey = 9,
  kMouse = 10,
  kGameError = 0x7E,
  kNoBoot = 0x7F,
};

// A stand-in for the SCSI board ROM: only its presence and size matter.
Bytes board_rom() {
  Bytes rom(8192);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(0x5A ^ (i * 3));
  return rom;
}

struct Rgb {
  int r, g, b;  // 0-255
};

Rgb rgb(uint16_t p) {
  return {(p >> 11) * 255 / 31, ((p >> 5) & 63) * 255 / 63, (p & 31) * 255 / 31};
}

class E2eMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(E2E_IPL_DIR) / "iplrom.dat", dir.file("iplrom.dat"));
    fs::copy_file(YANTU_TEST_CGROM, dir.file("cgrom.dat"));
    game = e2e_disks::read_file(E2E_GAME_BIN);
    ASSERT_GT(game.size(), 512u);
  }

  // Power on: a fresh host and machine on the data folder, as after a
  // restart of the program.
  void power_on() {
    // The host's clock is monotonic across restarts of the program.
    host = std::make_unique<Host>();
    host->set_micros(host_clock_us);
    x68k::Machine* m = x68k::machine();
    m->cpu_mhz = 10;
    m->ram_mb = 2;
    m->ram_forced = false;
    m->pending_sram_ram_bytes = 0;
    x68k_set_fd_wait(0);
    const char* missing = nullptr;
    ASSERT_EQ(x68k_init(host->table(), dir.path().c_str(), &missing), 0) << (missing ? missing : "");
    midi_report::enable_midi_reports();
  }

  void insert_fd(int drive, const std::string& name) {
    ASSERT_EQ(x68k_set_fd(drive, dir.file(name).c_str()), 0) << name;
  }

  void frames(int n) {
    // The host's clock moves with the machine, as it does when the
    // emulator is paced to real time.
    for (int i = 0; i < n; ++i) {
      x68k_run_frame(&frame);
      host->advance_us(uint64_t(frame.frame_us));
      host_clock_us = host->micros();
    }
  }

  std::vector<midi_report::Report> of(uint8_t tag) { return midi_report::reports(host->midi, tag); }

  // Runs until the game has sent a report with the tag, or has failed;
  // a failure or a missing report fails the test with what the game said.
  bool run_until(uint8_t tag, int max_frames = 300) {
    for (int i = 0; i < max_frames && of(tag).empty(); ++i) {
      if (!of(kGameError).empty() || !of(kNoBoot).empty()) break;
      frames(1);
    }
    for (const auto& r : of(kGameError)) ADD_FAILURE() << "game: " << r.text();
    for (const auto& r : of(kNoBoot)) ADD_FAILURE() << "IPL: " << r.text();
    if (of(tag).empty()) {
      // What the game got to, and where the CPU is: enough to find a stuck
      // step in the listing of the IPL or the game.
      std::string seen;
      for (const auto& r : midi_report::reports(host->midi)) seen += " " + std::to_string(r.tag);
      const uint32_t sp = m68k_get_reg(M68K_REG_A7);
      ADD_FAILURE() << "no report with tag " << int(tag) << "; tags seen:" << seen << std::hex << "; pc 0x"
                    << m68k_get_reg(M68K_REG_PC) << ", stack 0x" << x68k::bus()->read32(sp) << " 0x"
                    << x68k::bus()->read32(sp + 4) << " 0x" << x68k::bus()->read32(sp + 8);
    }
    return !of(tag).empty();
  }

  // The boot report: device letter, unit, the SRAM start count.
  struct Boot {
    char device = 0;
    int unit = -1;
    uint32_t starts = 0;
  };
  Boot boot_report() {
    Boot b;
    const auto r = of(kBoot);
    if (r.empty() || r[0].data.size() != 6) return b;
    const Bytes& d = r[0].data;
    b.device = char(d[0]);
    b.unit = d[1];
    b.starts = uint32_t(d[2]) << 24 | uint32_t(d[3]) << 16 | uint32_t(d[4]) << 8 | d[5];
    return b;
  }

  // The colour at dot (x, y) of the X68000's screen in the picture.
  Rgb dot(int x, int y) const { return rgb(frame.pixels[size_t(y) * size_t(frame.stride) + size_t(x)]); }

  TempDir dir;
  std::unique_ptr<Host> host;
  Bytes game;
  x68k_frame frame{};
  // One host clock for the whole process, which never goes back.
  static inline uint64_t host_clock_us = 1000000;
};

bool is_colour(Rgb c, int r, int g, int b) {
  return std::abs(c.r - r) < 24 && std::abs(c.g - g) < 24 && std::abs(c.b - b) < 24;
}

TEST_F(E2eMachineTest, AFloppyBootsIntoAGameThatDrawsPlaysAndSendsMidi) {
  dir.write("game.xdf", e2e_disks::floppy(game, "E2E SINGLE DISK"));
  power_on();
  insert_fd(0, "game.xdf");
  ASSERT_TRUE(run_until(kReady));

  const Boot b = boot_report();
  EXPECT_EQ(b.device, 'F');
  EXPECT_EQ(b.unit, 0);
  EXPECT_EQ(b.starts, 0u) << "a fresh SRAM has no start count";
  EXPECT_EQ(of(kSave).at(0).u32(), 0u) << "the save sector was empty";
  EXPECT_EQ(of(kDrive1).at(0).text(), "none");

  bool note_on = false;
  for (const auto& m : host->midi) note_on |= m == Bytes{0x90, 0x45, 0x64};
  EXPECT_TRUE(note_on) << "the game's Note On reached the host";

  // The picture: 768 x 512 dots.
  frames(2);
  ASSERT_EQ(frame.width, 768);
  ASSERT_EQ(frame.height, 512);
  EXPECT_TRUE(is_colour(dot(100, 350), 255, 0, 0)) << "the graphic box is red on a first start";
  EXPECT_TRUE(is_colour(dot(600, 350), 255, 255, 255)) << "the text block is white before any save";
  EXPECT_TRUE(is_colour(dot(740, 350), 255, 255, 255)) << "the text block covers the graphic page shown again";
  EXPECT_TRUE(is_colour(dot(400, 350), 0, 0, 0)) << "between them the screen is black";
  EXPECT_TRUE(is_colour(dot(100, 200), 0, 0, 0));
  EXPECT_TRUE(is_colour(dot(384, 130), 255, 0, 255)) << "the boot device box: magenta for a floppy";
  // "YANTU" from the CG ROM's font at dot (16, 32), text colour 1.
  const Bytes cgrom = e2e_disks::read_file(YANTU_TEST_CGROM);
  ASSERT_EQ(cgrom.size(), 786432u);
  int lit = 0;
  for (int c = 0; c < 5; ++c) {
    for (int row = 0; row < 16; ++row) {
      const uint8_t bits = cgrom[0x3A800 + size_t(uint8_t("YANTU"[c])) * 16 + size_t(row)];
      for (int x = 0; x < 8; ++x) {
        const bool on = bits & (0x80 >> x);
        const Rgb p = dot(16 + 8 * c + x, 32 + row);
        lit += on;
        ASSERT_TRUE(on ? is_colour(p, 255, 255, 255) : is_colour(p, 0, 0, 0))
            << "character " << c << " row " << row << " dot " << x;
      }
    }
  }
  EXPECT_GT(lit, 50);

  // The sound: the OPM tone on key code 0x4A and the ADPCM swinging every 16
  // samples at 15625 Hz, both on both sides.
  const size_t from = host->audio.size() / 2 + 4800;
  frames(40);
  ASSERT_GE(host->audio.size() / 2, from + 24000);
  for (int side = 0; side < 2; ++side) {
    std::vector<double> x(24000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = host->audio[2 * (from + i) + size_t(side)];
    EXPECT_NEAR(peak_hz(x, 48000.0, 300.0, 700.0), 491.62, 0.1) << "OPM, side " << side;
    EXPECT_NEAR(peak_hz(x, 48000.0, 800.0, 1200.0), 15625.0 / 16.0, 0.1) << "ADPCM, side " << side;
    EXPECT_GT(amplitude_at(x, 48000.0, 491.62), 1000.0) << "side " << side;
    EXPECT_GT(amplitude_at(x, 48000.0, 15625.0 / 16.0), 1000.0) << "side " << side;
    EXPECT_LT(amplitude_at(x, 48000.0, 3000.0), 100.0) << "side " << side;
  }
}

TEST_F(E2eMachineTest, SramAndTheSaveSectorSurviveARestart) {
  dir.write("game.dim", e2e_disks::floppy(game, "E2E SINGLE DISK", true));
  power_on();
  insert_fd(0, "game.dim");
  ASSERT_TRUE(run_until(kReady));
  EXPECT_EQ(boot_report().starts, 0u);
  EXPECT_EQ(of(kSave).at(0).u32(), 0u);

  // Quitting: everything pending reaches the files.
  x68k_flush();
  EXPECT_EQ(e2e_disks::sram_start_count(dir.read("sram.dat")), 1);
  EXPECT_EQ(e2e_disks::save_count(dir.read("game.dim"), true), 1);

  // The next start finds both, and shows it.
  power_on();
  insert_fd(0, "game.dim");
  ASSERT_TRUE(run_until(kReady));
  EXPECT_EQ(boot_report().starts, 1u);
  EXPECT_EQ(of(kSave).at(0).u32(), 1u);
  frames(2);
  EXPECT_TRUE(is_colour(dot(100, 350), 0, 255, 0)) << "the graphic box is green on a later start";
  EXPECT_TRUE(is_colour(dot(600, 350), 255, 255, 0)) << "the text is yellow once a save exists";
  x68k_flush();
  EXPECT_EQ(e2e_disks::sram_start_count(dir.read("sram.dat")), 2);
  EXPECT_EQ(e2e_disks::save_count(dir.read("game.dim"), true), 2);
}

// The game's floppy as a D88 image, write-protected or not: cylinders 0
// and 1 with eight 1024-byte sectors a side, filled like the raw image.
Bytes d88_floppy(const Bytes& game, uint8_t write_protect) {
  const Bytes raw = e2e_disks::floppy(game, "E2E SINGLE DISK");
  disk_images::D88Disk disk;
  disk.write_protect = write_protect;
  for (int t = 0; t < 4; ++t) disk.tracks.push_back(disk_images::d88_track(t, uint8_t(t / 2), uint8_t(t % 2), 8, 3));
  Bytes d88 = disk_images::d88(disk);
  auto image = std::make_unique<x68k::DiskImage>();
  if (!image->load(d88.data(), d88.size(), "game.d88")) return {};
  for (int t = 0; t < 4; ++t) {
    for (uint8_t r = 1; r <= 8; ++r) {
      const x68k::SectorEntry* e = image->find(t, t / 2, t % 2, r, 3);
      if (!e) return {};
      for (size_t i = 0; i < 1024; ++i) d88[e->offset + i] = raw[(size_t(t) * 8 + r - 1) * 1024 + i];
    }
  }
  return d88;
}

TEST_F(E2eMachineTest, AWriteProtectedDiskRefusesTheSaveAndStaysAsItWas) {
  const Bytes protected_disk = d88_floppy(game, 0x10);
  ASSERT_FALSE(protected_disk.empty());
  dir.write("game.d88", protected_disk);
  power_on();
  insert_fd(0, "game.d88");
  for (int i = 0; i < 300 && of(kGameError).empty(); ++i) frames(1);
  ASSERT_EQ(of(kGameError).size(), 1u) << "the game saw its write fail";
  EXPECT_EQ(of(kGameError)[0].text(), "write save");
  EXPECT_EQ(boot_report().device, 'F') << "it booted from the protected disk";
  x68k_flush();
  EXPECT_EQ(dir.read("game.d88"), protected_disk) << "the file is unchanged";

  // The same disk without the protection takes the save, in its sector.
  const Bytes open_disk = d88_floppy(game, 0x00);
  dir.write("game.d88", open_disk);
  power_on();
  insert_fd(0, "game.d88");
  ASSERT_TRUE(run_until(kReady));
  x68k_flush();
  const Bytes after = dir.read("game.d88");
  ASSERT_EQ(after.size(), open_disk.size());
  auto image = std::make_unique<x68k::DiskImage>();
  ASSERT_TRUE(image->load(open_disk.data(), open_disk.size(), "game.d88"));
  const x68k::SectorEntry* save = image->find(2, 1, 0, 2, 3);
  ASSERT_NE(save, nullptr);
  size_t differing = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == open_disk[i]) continue;
    ++differing;
    EXPECT_TRUE(i >= save->offset && i < save->offset + 8) << "byte " << i << " changed outside the save";
  }
  EXPECT_EQ(differing, 5u) << "\"SAVE\" and the low byte of the count went in";
}

TEST_F(E2eMachineTest, TheGameRunsAtEveryClockInEveryFloppyTimingMode) {
  dir.write("game.xdf", e2e_disks::floppy(game, "E2E SINGLE DISK"));
  for (const unsigned mhz : {10u, 16u, 33u}) {
    for (int mode = 0; mode < 3; ++mode) {
      power_on();
      ASSERT_EQ(x68k_set_cpu_mhz(mhz), 0);
      x68k_set_fd_wait(mode);
      x68k_reset();
      insert_fd(0, "game.xdf");
      EXPECT_TRUE(run_until(kReady)) << mhz << " MHz, timing mode " << mode;
      EXPECT_EQ(boot_report().device, 'F') << mhz << " MHz, timing mode " << mode;
      x68k_flush();
    }
  }
  x68k_set_fd_wait(0);
  EXPECT_EQ(e2e_disks::save_count(dir.read("game.xdf")), 9) << "every start saved once";
}

TEST_F(E2eMachineTest, KeysAndMouseReachTheGame) {
  dir.write("game.xdf", e2e_disks::floppy(game, "E2E SINGLE DISK"));
  power_on();
  insert_fd(0, "game.xdf");
  ASSERT_TRUE(run_until(kReady));
  frames(5);
  const size_t keys_before = of(kKey).size();

  x68k_key(0x1E, 1);  // A
  frames(3);
  x68k_key(0x1E, 0);
  frames(3);
  x68k_mouse(5, -3, 1, 0);
  frames(3);
  x68k_mouse(0, 0, 0, 1);
  frames(3);

  Bytes keys;
  const auto key_reports = of(kKey);
  for (size_t i = keys_before; i < key_reports.size(); ++i) keys.insert(keys.end(), key_reports[i].data.begin(), key_reports[i].data.end());
  EXPECT_EQ(keys, (Bytes{0x1E, 0x9E})) << "make and break code of A";

  const auto mouse = of(kMouse);
  ASSERT_EQ(mouse.size(), 2u);
  EXPECT_EQ(mouse[0].data, (Bytes{0x02, 0x05, 0xFD})) << "left button, 5 right, 3 up";
  EXPECT_EQ(mouse[1].data, (Bytes{0x01, 0x00, 0x00})) << "right button alone";
}

// The picture is composed again only where something changed: a few rows
// written in text or graphic VRAM alone must still show.
TEST_F(E2eMachineTest, AFewRowsOfVramWrittenAloneReachThePicture) {
  dir.write("game.xdf", e2e_disks::floppy(game, "E2E SINGLE DISK"));
  power_on();
  insert_fd(0, "game.xdf");
  ASSERT_TRUE(run_until(kReady));
  frames(3);
  ASSERT_TRUE(is_colour(dot(100, 205), 0, 0, 0));
  ASSERT_TRUE(is_colour(dot(410, 205), 0, 0, 0));

  x68k_key(0x2E, 1);  // B: the text block
  frames(3);
  x68k_key(0x2E, 0);
  frames(3);
  for (int y = 199; y <= 216; ++y) {
    const bool inside = y >= 200 && y < 216;
    EXPECT_TRUE(is_colour(dot(100, y), inside ? 255 : 0, inside ? 255 : 0, inside ? 255 : 0)) << "text, row " << y;
    EXPECT_TRUE(is_colour(dot(127, y), inside ? 255 : 0, inside ? 255 : 0, inside ? 255 : 0)) << "text, row " << y;
    EXPECT_TRUE(is_colour(dot(128, y), 0, 0, 0)) << "text, row " << y;
  }
  int changed = 0;
  for (int y = 0; y < 600; ++y) changed += frame.lines_changed[y] ? 1 : 0;

  x68k_key(0x2C, 1);  // C: the graphic block
  frames(3);
  x68k_key(0x2C, 0);
  frames(3);
  for (int y = 199; y <= 216; ++y) {
    const bool inside = y >= 200 && y < 216;
    EXPECT_TRUE(is_colour(dot(410, y), inside ? 255 : 0, 0, 0)) << "graphics, row " << y;
  }
  EXPECT_TRUE(is_colour(dot(100, 205), 255, 255, 255)) << "the text block stays";
  EXPECT_EQ(changed, 0) << "a quiet frame composes nothing again";
}

TEST_F(E2eMachineTest, TheStandardOrderBootsFromSasiThenScsi) {
  dir.write("hd0.hdf", e2e_disks::hard_disk(game, 256, 256));
  dir.write("scsi0.hds", e2e_disks::hard_disk(game, 512, 128));
  dir.write("scsiexrom.dat", board_rom());
  power_on();
  ASSERT_EQ(x68k_set_hd(0, dir.file("hd0.hdf").c_str()), 0);
  ASSERT_EQ(x68k_set_scsi(0, dir.file("scsi0.hds").c_str()), 0);
  ASSERT_TRUE(run_until(kReady));
  EXPECT_EQ(boot_report().device, 'H') << "SASI before SCSI";
  frames(2);
  EXPECT_TRUE(is_colour(dot(384, 130), 131, 131, 131)) << "the boot device box: grey for SASI";

  x68k_flush();
  fs::remove(dir.file("hd0.hdf"));
  power_on();
  ASSERT_EQ(x68k_set_scsi(0, dir.file("scsi0.hds").c_str()), 0);
  ASSERT_TRUE(run_until(kReady));
  EXPECT_EQ(boot_report().device, 'S');
  EXPECT_EQ(boot_report().unit, 0);
  EXPECT_EQ(boot_report().starts, 1u) << "the SRAM of the first start";
  frames(2);
  EXPECT_TRUE(is_colour(dot(384, 130), 0, 0, 131)) << "the boot device box: dark blue for SCSI";
}

TEST_F(E2eMachineTest, TheSramChoosesAScsiDiskOverTheFloppy) {
  dir.write("sram.dat", e2e_disks::formatted_sram());
  dir.write("game.xdf", e2e_disks::floppy(game, "E2E SINGLE DISK"));
  dir.write("scsi2.hds", e2e_disks::hard_disk(game, 512, 128));
  dir.write("scsiexrom.dat", board_rom());
  power_on();
  insert_fd(0, "game.xdf");
  ASSERT_EQ(x68k_set_scsi(2, dir.file("scsi2.hds").c_str()), 0);
  ASSERT_EQ(x68k_set_boot_device(2), 0);
  EXPECT_EQ(x68k_boot_device(), 2);
  x68k_reset();
  ASSERT_TRUE(run_until(kReady));
  EXPECT_EQ(boot_report().device, 'S');
  EXPECT_EQ(boot_report().unit, 2);
}

TEST_F(E2eMachineTest, WithoutADiskTheIplSaysSo) {
  power_on();
  for (int i = 0; i < 200 && of(kNoBoot).empty(); ++i) frames(1);
  ASSERT_EQ(of(kNoBoot).size(), 1u);
  EXPECT_EQ(of(kNoBoot)[0].text(), "no boot device");
}

}  // namespace
