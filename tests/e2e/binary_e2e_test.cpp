// The real program under a virtual X server, as a user runs it: started with
// a generated floppy image on the command line and a fresh data folder
// holding the test IPL, it boots the disk; a screenshot of the screen shows
// the game's picture, SDL's disk audio driver records the game's OPM tone and
// ADPCM; a key typed and a mouse click on the window reach the game, which
// shows them; the save sector and "sram.dat" reach their files while it runs,
// and quitting (the window system's quit request) writes them at once; the
// second start shows it found them.
//
// With a sound module chosen, the synth panel opened from the right-click
// menu shows the module's display as the program plays a MIDI piece.
//
// Needs DISPLAY (scripts/with-xvfb), ImageMagick's "import" and xdotool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_disks.h"
#include "tests/support/fnv1a.h"
#include "tests/support/mu2000_roms.h"
#include "synth/sc88pro/sc88.h"
#include "tests/support/sc88pro_rom.h"
#include "tests/support/tone_analysis.h"

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using e2e_disks::Bytes;
using tone_analysis::peak_hz;

constexpr int kScreenWidth = 1280;  // the virtual screen of scripts/with-xvfb
constexpr int kScreenHeight = 800;

// Pixels of one colour on the screen and where their middle is.
struct Patch {
  long count = 0;
  double x = 0, y = 0;
};

class BinaryE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    root = fs::temp_directory_path() / ("yantu-e2e-binary-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(data());
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    fs::copy_file(fs::path(E2E_IPL_DIR) / "iplrom.dat", data() / "iplrom.dat");
    fs::copy_file(YANTU_TEST_CGROM, data() / "cgrom.dat");
    const Bytes image = e2e_disks::floppy(e2e_disks::read_file(E2E_GAME_BIN), "E2E SINGLE DISK");
    FILE* f = std::fopen(disk().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    fs::remove_all(root);
  }

  fs::path data() const { return root / "Yantu"; }
  fs::path disk() const { return root / "game.xdf"; }
  fs::path audio() const { return root / "audio.raw"; }

  void start(const fs::path& game) {
    fs::remove(audio());
    child = fork();
    if (child == 0) {
      setenv("XDG_DATA_HOME", root.c_str(), 1);
      setenv("HOME", (root / "home").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
      setenv("SDL_AUDIO_DRIVER", "disk", 1);
      setenv("SDL_AUDIO_DISK_OUTPUT_FILE", audio().c_str(), 1);
      execl(YANTU_EXE, YANTU_EXE, game.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // SIGTERM reaches SDL as a quit request, as closing the window does.
  int quit() {
    kill(child, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -2;
  }

  // The whole screen as 8-bit RGB, or empty.
  Bytes screenshot() {
    const fs::path shot = root / "screen.rgb";
    const std::string command = "timeout 10 import -silent -window root -depth 8 rgb:'" + shot.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    Bytes pixels = e2e_disks::read_file(shot.string());
    return pixels.size() == size_t(kScreenWidth) * kScreenHeight * 3 ? pixels : Bytes{};
  }

  static Patch patch(const Bytes& shot, int r, int g, int b) {
    Patch p;
    for (size_t i = 0; i + 2 < shot.size(); i += 3) {
      if (std::abs(shot[i] - r) < 40 && std::abs(shot[i + 1] - g) < 40 && std::abs(shot[i + 2] - b) < 40) {
        ++p.count;
        p.x += double(i / 3 % kScreenWidth);
        p.y += double(i / 3 / kScreenWidth);
      }
    }
    if (p.count) p.x /= double(p.count), p.y /= double(p.count);
    return p;
  }

  // Runs xdotool on the program's window ("{window}" in the actions stands for
  // it); false when it failed. Each call
  // has a time limit, so a program that never shows a window fails the test
  // instead of holding it.
  bool xdotool(const std::string& actions) {
    const std::string search = "timeout 10 xdotool search --sync --onlyvisible --pid " + std::to_string(child);
    FILE* out = popen(search.c_str(), "r");
    if (!out) return false;
    unsigned long window = 0;
    const bool found = std::fscanf(out, "%lu", &window) == 1;
    pclose(out);
    if (!found) return false;
    const std::string id = std::to_string(window);
    std::string with_id = actions;
    for (size_t at; (at = with_id.find("{window}")) != std::string::npos;) with_id.replace(at, 8, id);
    const std::string command = "timeout 10 xdotool windowfocus --sync " + id + " " + with_id + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // Waits until the given colour covers a box's worth of the screen; the
  // last screenshot.
  Bytes wait_for_box(int r, int g, int b) {
    Bytes shot;
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      shot = screenshot();
      if (patch(shot, r, g, b).count > 4000) return shot;
      if (waitpid(child, nullptr, WNOHANG) == child) {
        child = -1;
        break;
      }
    }
    return shot;
  }

  // The program's window called `name` (the main window when empty), or 0.
  unsigned long window(const std::string& name = "") {
    const std::string search = "timeout 10 xdotool search --sync --onlyvisible " +
                               (name.empty() ? "--pid " + std::to_string(child) : "--name '^" + name + "$'");
    FILE* out = popen(search.c_str(), "r");
    if (!out) return 0;
    unsigned long id = 0;
    if (std::fscanf(out, "%lu", &id) != 1) id = 0;
    pclose(out);
    return id;
  }

  // One window's pixels, read from the X server as they are (32 bits a
  // pixel), or empty; fast enough to take several pictures a second.
  Bytes window_shot(unsigned long id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    Bytes pixels;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, id, &attributes)) {
      if (XImage* image = XGetImage(display, id, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap)) {
        for (int y = 0; y < image->height; ++y) {
          for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            pixels.insert(pixels.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
          }
        }
        XDestroyImage(image);
      }
    }
    XCloseDisplay(display);
    return pixels;
  }

  // Writes the data folder for a module: the MIDI piece as the IPL ROM, the
  // module's synthetic ROMs in its folder, and the module chosen in the
  // settings as the settings window leaves it.
  void module_data(const char* iplrom, int midi, const char* folder, const std::vector<std::pair<std::string, Bytes>>& files);

  // Opens the synth panel from the right-click menu; false when the clicks
  // failed. The panel is drawn inside the program's window.
  bool open_synth_panel() {
    // The menu opens where the click was; "SHOW SYNTH PANEL" is its eighth
    // item, after two separators, in rows of the 17-pixel font and the
    // style's 4-pixel spacing inside 8 pixels of padding. The pointer then
    // leaves the panel, so that nothing on it is hovered.
    const int x = 200, y = 120;
    const int item_y = y + 8 + 7 * (17 + 4) + 2 * (1 + 4) + 17 / 2;
    return xdotool("mousemove --window {window} " + std::to_string(x) + " " + std::to_string(y) +
                   " click 3 sleep 0.2 mousemove --window {window} " + std::to_string(x + 40) + " " +
                   std::to_string(item_y) + " sleep 0.2 click 1 sleep 0.2 mousemove --window {window} 780 580");
  }

  // Pictures of the program's window (where the synth panel is the only
  // thing that moves) by their hash, taken every 100 ms or so until the
  // window has shown only pictures of `still` for 5 seconds, or for a
  // minute at most. Also keeps each picture in the folder
  // YANTU_KEEP_PANELS names, when set ("panel-<hash>.rgb", 8-bit RGB of the
  // window's size), for a person to look at.
  std::vector<uint64_t> watch_panel(const std::set<uint64_t>& still) {
    const unsigned long panel = window();
    std::vector<uint64_t> seen;
    const auto start = std::chrono::steady_clock::now();
    auto still_since = start;
    for (auto now = start; now - start < std::chrono::seconds(60); now = std::chrono::steady_clock::now()) {
      const Bytes shot = window_shot(panel);
      if (!shot.empty()) {
        const uint64_t hash = fnv1a::of_bytes(shot);
        if (seen.empty() || seen.back() != hash) seen.push_back(hash);
        if (const char* keep = std::getenv("YANTU_KEEP_PANELS")) {
          write_rgb(fs::path(keep) / ("panel-" + std::to_string(hash) + ".rgb"), shot);
        }
        if (!still.count(hash)) still_since = now;
        if (now - still_since > std::chrono::seconds(5)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
  }

  static void write_rgb(const fs::path& path, const Bytes& pixels) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(pixels.data(), 1, pixels.size(), f);
      std::fclose(f);
    }
  }

  fs::path root;
  pid_t child = -1;
};

TEST_F(BinaryE2eTest, BootsTheFloppyShowsAndPlaysTheGameAndKeepsItsSavesAcrossARestart) {
  start(disk());
  Bytes shot = wait_for_box(255, 0, 0);
  ASSERT_FALSE(shot.empty()) << "no screenshot";
  // The red graphic box (192 x 128 dots) left of the white text block
  // (256 x 128 dots), at whatever scale the window shows them.
  const Patch red = patch(shot, 255, 0, 0);
  const Patch white = patch(shot, 255, 255, 255);
  EXPECT_GT(patch(shot, 255, 0, 255).count, 4000) << "the boot device box says floppy";
  ASSERT_GT(red.count, 4000) << "the game's red box is not on the screen";
  EXPECT_NEAR(double(white.count) / double(red.count), 256.0 / 192.0, 0.1) << "the white text block";
  EXPECT_LT(red.x + 100, white.x) << "red box left of the white block";
  EXPECT_NEAR(red.y, white.y, 10.0) << "at the same height";

  // Keyboard: A turns the text cyan. Mouse: the middle button gives the
  // mouse to the machine, then a left click turns the box blue.
  ASSERT_TRUE(xdotool("key a"));
  EXPECT_GT(patch(wait_for_box(0, 255, 255), 0, 255, 255).count, 4000) << "the key reached the game";
  ASSERT_TRUE(xdotool("mousemove --window {window} 400 300 sleep 0.2 click 2 sleep 0.5 mousedown 1 sleep 0.3 mouseup 1"));
  EXPECT_GT(patch(wait_for_box(0, 0, 255), 0, 0, 255).count, 4000) << "the click reached the game";

  // While it runs, the program writes the save sector and "sram.dat" back 2
  // seconds after the game wrote them, so a crash would not lose them.
  int64_t saves = -1, starts = -1;
  for (int i = 0; i < 50 && (saves != 1 || starts != 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    saves = e2e_disks::save_count(e2e_disks::read_file(disk().string()));
    starts = e2e_disks::sram_start_count(e2e_disks::read_file((data() / "sram.dat").string()));
  }
  EXPECT_EQ(saves, 1) << "the save sector reached the file while the program ran";
  EXPECT_EQ(starts, 1) << "sram.dat holds the start count while the program ran";

  // Well over a second of sound into the disk driver's file by now; quit.
  ASSERT_EQ(quit(), 0);

  // The disk driver wrote the device's 48 kHz stereo 32-bit samples.
  const Bytes raw = e2e_disks::read_file(audio().string());
  const size_t frames = raw.size() / 8;
  ASSERT_GT(frames, 48000u) << "the disk audio driver recorded " << raw.size() << " bytes";
  std::vector<double> left(24000);
  const size_t first = frames - 24000 - 4800;
  for (size_t i = 0; i < left.size(); ++i) {
    const uint8_t* p = &raw[(first + i) * 8];
    left[i] = double(int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24));
  }
  EXPECT_NEAR(peak_hz(left, 48000.0, 300.0, 700.0), 491.62, 0.2) << "the OPM tone on key code 0x4A";
  EXPECT_NEAR(peak_hz(left, 48000.0, 800.0, 1200.0), 15625.0 / 16.0, 0.2) << "the ADPCM swinging every 16 samples";

  // The second start sees both: a green box, yellow text. Quitting at once,
  // before the 2 seconds are up, writes both files.
  start(disk());
  shot = wait_for_box(0, 255, 0);
  EXPECT_GT(patch(shot, 0, 255, 0).count, 4000) << "the box is green on the second start";
  EXPECT_GT(patch(shot, 255, 255, 0).count, 4000) << "the text is yellow once the disk holds a save";
  ASSERT_EQ(quit(), 0);
  EXPECT_EQ(e2e_disks::save_count(e2e_disks::read_file(disk().string())), 2) << "quitting wrote the save sector";
  EXPECT_EQ(e2e_disks::sram_start_count(e2e_disks::read_file((data() / "sram.dat").string())), 2)
      << "quitting wrote sram.dat";
}

void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Each kind of game the command line takes boots from the device it names:
// an m3u list of two floppies, a SASI image, a SCSI image (with the SCSI
// board's ROM in the data folder). Each start is a first start: the SRAM of
// the one before is removed.
TEST_F(BinaryE2eTest, AnM3uListASasiImageAndAScsiImageBootFromTheirDevices) {
  const Bytes game = e2e_disks::read_file(E2E_GAME_BIN);
  write_file(root / "two/disk1.xdf", e2e_disks::floppy(game, "E2E GAME DISK 1/2"));
  write_file(root / "two/disk2.xdf", e2e_disks::floppy(game, "E2E GAME DISK 2/2"));
  const std::string list = "disk1.xdf\ndisk2.xdf\n";
  write_file(root / "two/game.m3u", Bytes(list.begin(), list.end()));
  write_file(root / "hd.hdf", e2e_disks::hard_disk(game, 256, 256));
  write_file(root / "hd.hds", e2e_disks::hard_disk(game, 512, 128));
  write_file(data() / "scsiexrom.dat", Bytes(8192, 0x4E));

  struct Case {
    fs::path game;
    int r, g, b;  // the boot device box
  } cases[] = {
      {root / "two/game.m3u", 255, 0, 255},
      {root / "hd.hdf", 131, 131, 131},
      {root / "hd.hds", 0, 0, 131},
  };
  for (const Case& c : cases) {
    fs::remove(data() / "sram.dat");
    start(c.game);
    const Bytes shot = wait_for_box(c.r, c.g, c.b);
    EXPECT_GT(patch(shot, c.r, c.g, c.b).count, 4000) << c.game << ": the boot device box";
    EXPECT_GT(patch(shot, 255, 0, 0).count, 4000) << c.game << ": the game's picture";
    EXPECT_EQ(quit(), 0) << c.game;
  }
  EXPECT_EQ(e2e_disks::save_count(e2e_disks::read_file((root / "two/disk1.xdf").string())), 1)
      << "the first disk of the list booted and saved";
}

// A second start while the program runs hands its game to the running one
// and ends: the running program opens it and boots from it.
TEST_F(BinaryE2eTest, ASecondStartHandsItsGameToTheRunningProgram) {
  write_file(root / "hd.hdf", e2e_disks::hard_disk(e2e_disks::read_file(E2E_GAME_BIN), 256, 256));
  start(disk());
  EXPECT_GT(patch(wait_for_box(255, 0, 255), 255, 0, 255).count, 4000) << "booted from the floppy";

  const pid_t running = child;
  start(root / "hd.hdf");
  int status = -1;
  for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) != child; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the second start did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  child = running;

  EXPECT_GT(patch(wait_for_box(131, 131, 131), 131, 131, 131).count, 4000) << "the running program booted the SASI image";
  EXPECT_EQ(quit(), 0);
}

void BinaryE2eTest::module_data(const char* iplrom, int midi, const char* folder,
                                const std::vector<std::pair<std::string, Bytes>>& files) {
  fs::remove(data() / "iplrom.dat");
  fs::copy_file(iplrom, data() / "iplrom.dat");
  for (const auto& [name, bytes] : files) write_file(data() / folder / name, bytes);
  const std::string settings = "midi=" + std::to_string(midi) + "\n";
  write_file(data() / "settings.ini", Bytes(settings.begin(), settings.end()));
}

// What a module's panel showed, read against pictures a person has looked
// at: those of the module's power-on display (none for the MU2000's), and
// the one it settles on once the piece has ended (the MU2000's blinks
// between two).
struct PanelGoldens {
  std::set<uint64_t> power_on;
  std::set<uint64_t> still;
};

// The panel's pictures in order: a power-on picture (when the module has
// them), then at least two others while the notes play (the part meters
// move), and last a still picture.
void expect_panel_story(const std::vector<uint64_t>& seen, const PanelGoldens& golden) {
  ASSERT_FALSE(seen.empty()) << "no picture of the panel";
  std::string order;
  for (uint64_t hash : seen) order += " " + std::to_string(hash);
  size_t first = 0;
  while (!golden.power_on.empty() && first < seen.size() && !golden.power_on.count(seen[first])) ++first;
  EXPECT_LT(first, seen.size()) << "a power-on picture:" << order;
  std::set<uint64_t> playing;
  for (size_t i = first; i < seen.size(); ++i) {
    if (!golden.power_on.count(seen[i]) && !golden.still.count(seen[i])) playing.insert(seen[i]);
  }
  EXPECT_GE(playing.size(), 2u) << "the meters move while the notes play:" << order;
  EXPECT_TRUE(golden.still.count(seen.back())) << "a still picture once the piece ended:" << order;
}

// The SC-88Pro chosen in the settings and the synth panel opened from the
// menu. The piece plays six times (a round is about 2.5 s at the CPU's
// 16 MHz), so that notes come well after the module's power-on display
// (about 4.4 s) and end before the watch does.
TEST_F(BinaryE2eTest, TheSynthPanelShowsTheSc88ProPoweringOnThenItsPartMeters) {
  sc88::Roms roms = sc88pro_rom::synthRoms();
  module_data(MIDI_PIECE_GS_REPEAT_ROM_IPLROM, 2, "sc88pro",
              {{"sc88pro_valid.bin", roms.control},
               {"Sample_ROM_A.bin", roms.waves[0]},
               {"Sample_ROM_B.bin", roms.waves[1]},
               {"Sample_ROM_C.bin", roms.waves[2]}});
  start(disk());
  ASSERT_TRUE(open_synth_panel());
  // Power-on: "Mode 1" (often over before the panel opens), "COMPUTER
  // SW:MIDI", "IN B Sel.: Rear", "OUT/THRU: OUT", "InMode:Standard". Still:
  // part A01 "Piano 1", level 110, chorus 127 (the piece's last system
  // exclusive), every meter at rest.
  const PanelGoldens golden{{18026636117207566272u, 8958339701556587224u, 3788776648161771110u, 3485263365952170686u,
                             4655722082513432416u},
                            {17931022528676871897u}};
  expect_panel_story(watch_panel(golden.still), golden);
  EXPECT_EQ(quit(), 0);
}

// The same for the MU2000 and the XG piece.
TEST_F(BinaryE2eTest, TheSynthPanelShowsTheMu2000PartMeters) {
  mu2000_roms::Program program;
  mu2000_roms::Waves waves;
  mu2000_roms::playable_voices(program, waves);
  mu2000_roms::sampled_voice(program, waves);
  mu2000_roms::playable_effects(program);
  module_data(MIDI_PIECE_XG_REPEAT_ROM_IPLROM, 4, "mu2000",
              {{"mu2000_flash.bin", program.image()},
               {"wave_ic49.bin", waves.image(0)},
               {"wave_ic50.bin", waves.image(1)},
               {"wave_ic53.bin", waves.image(2)},
               {"wave_ic54.bin", waves.image(3)},
               {"hd44780u_b04.bin", mu2000_roms::font()}});
  start(disk());
  ASSERT_TRUE(open_synth_panel());
  // Still: the play screen at rest, its cursor blinking (the synthetic font
  // draws every character as a pattern of its code).
  const PanelGoldens golden{{}, {11628636155358843659u, 9915078417258625229u}};
  expect_panel_story(watch_panel(golden.still), golden);
  EXPECT_EQ(quit(), 0);
}

}  // namespace
