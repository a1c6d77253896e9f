// The x68k_* functions: init with good and bad ROMs, every setter's accepted
// and refused values, the boot-device fields of SRAM, interrupts and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "platform/m68k/m68k.h"
#include "tests/support/machine_fixture.h"

namespace {

using machine_host::Host;
using machine_host::MachineTest;
using machine_host::TempDir;

constexpr uint8_t kSignature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};

// Writes only the eight signature bytes at offsets 0-7; the RAM-size bytes at 8-9 and the boot
// fields at 12-15 and 24-25 keep whatever each test pokes. The tests below treat SRAM with this
// signature as formatted: only then are its RAM size and boot device honoured.
void format_sram() {
  for (int i = 0; i < 8; ++i) yantu_test_sram_poke(i, kSignature[i]);
}

// Returns the bytes as ints so that EXPECT_EQ compares them with brace lists and prints them as
// numbers rather than characters.
std::vector<int> sram_bytes(int offset, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(yantu_test_sram_byte(offset + i));
  return out;
}

class MachineApiTest : public MachineTest {};

TEST_F(MachineApiTest, InitNamesTheSystemRomThatIsMissingOrWronglySized) {
  // Each case makes a fresh folder holding only the ROMs it lists. The accepted sizes are 131072
  // bytes for iplrom.dat and 786432 for cgrom.dat, so one byte short or long is refused like a
  // missing file. When both are absent, the IPL ROM is the one named.
  struct Case {
    const char* name;
    // -1 means the file is not written at all; any other value writes that many bytes.
    long ipl_size;  // -1 = absent
    long cg_size;
    const char* missing;
  };
  const Case cases[] = {
      {"no iplrom.dat", -1, 786432, "iplrom.dat"},
      {"short iplrom.dat", 131071, 786432, "iplrom.dat"},
      {"long iplrom.dat", 131073, 786432, "iplrom.dat"},
      {"no cgrom.dat", 131072, -1, "cgrom.dat"},
      {"short cgrom.dat", 131072, 786431, "cgrom.dat"},
      {"both missing: the first is named", -1, -1, "iplrom.dat"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    if (c.ipl_size >= 0) folder.write("iplrom.dat", std::vector<uint8_t>(size_t(c.ipl_size), 0x4E));
    if (c.cg_size >= 0) folder.write("cgrom.dat", std::vector<uint8_t>(size_t(c.cg_size), 0x11));
    Host h;
    const char* missing = nullptr;
    EXPECT_EQ(x68k_init(h.table(), folder.path().c_str(), &missing), -1) << c.name;
    ASSERT_NE(missing, nullptr) << c.name;
    EXPECT_STREQ(missing, c.missing) << c.name;
  }
}

TEST_F(MachineApiTest, InitRefusesADataFolderOf300CharactersOrMore) {
  Host h;
  // "/tmp/" is 5 characters, so with 295 more the path is exactly 300 long, the shortest length
  // the test expects refused.
  const std::string long_folder = "/tmp/" + std::string(295, 'a');
  ASSERT_EQ(long_folder.size(), 300u);
  const char* missing = nullptr;
  EXPECT_EQ(x68k_init(h.table(), long_folder.c_str(), &missing), -1);
  ASSERT_NE(missing, nullptr);
  // The message names the data folder rather than one of the ROMs.
  EXPECT_NE(std::string(missing).find("data folder"), std::string::npos) << missing;
}

TEST_F(MachineApiTest, InitWorksAgainAfterAFailureAndASuccess) {
  Host h;
  const char* missing = nullptr;
  // The fixture's dir is empty here, so this init fails before the two boots run.
  ASSERT_EQ(x68k_init(h.table(), dir.path().c_str(), &missing), -1);  // empty folder
  boot();
  boot();
  // After a failed init and two successful ones, the scheduler still holds 27 entries. A repeated
  // init must therefore not add its entries a second time.
  EXPECT_EQ(x68k::machine()->scheduler.count(), 27);
}

TEST_F(MachineApiTest, TheRomsAreReadAs68000Words) {
  std::vector<uint16_t> program = {0x1234, 0x5678};
  boot(program);
  x68k::Bus* b = x68k::bus();
  EXPECT_EQ(b->read8(0xFF0000), 0x00);  // stack pointer's top byte
  EXPECT_EQ(b->read16(0xFF0008), 0x1234);
  EXPECT_EQ(b->read8(0xFF0009), 0x34);
  // Bit 0 is ignored for word reads, so 0xFF0009 yields the same word as 0xFF0008. The byte read
  // above still gets the low half 0x34, as a big-endian 68000 sees it.
  EXPECT_EQ(b->read16(0xFF0009), 0x1234);  // address bit 0 ignored for words
  const std::vector<uint8_t> cg = test_roms::cg_rom();
  EXPECT_EQ(b->read16(0xF00000), uint16_t(cg[0] << 8 | cg[1]));
  // 786431 is 0xBFFFF, so the CG ROM's last byte sits at 0xF00000 + 0xBFFFF = 0xFBFFFF.
  EXPECT_EQ(b->read8(0xFBFFFF), cg[786431]);
  // The reset copied the vector to RAM 0.
  EXPECT_EQ(b->read32(0), test_roms::kStackTop);
  EXPECT_EQ(b->read32(4), test_roms::kProgramAddress);
}

TEST_F(MachineApiTest, CpuClockAcceptsOnlyTheListedValues) {
  boot();
  struct Case {
    unsigned mhz;
    int result;
    int stored;
  };
  // A refused value leaves the previous speed: 20 after 16 keeps 16, 0 after 33 keeps 33, 301
  // after 300 keeps 300.
  const Case cases[] = {{16, 0, 16}, {20, -1, 16}, {33, 0, 33}, {0, -1, 33},    {300, 0, 300},
                        {301, -1, 300}, {25, 0, 25}, {50, 0, 50}, {100, 0, 100}, {200, 0, 200},
                        {10, 0, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(x68k_set_cpu_mhz(c.mhz), c.result) << c.mhz;
    EXPECT_EQ(x68k_cpu_mhz(), c.stored) << c.mhz;
  }
  EXPECT_STREQ(x68k_cpu_core(), "m68000");
}

TEST_F(MachineApiTest, RamSizeSettersAcceptOneToTwelve) {
  boot();
  // 0, 13 and 100 are refused by both setters; 1 and 12 below are the accepted bounds.
  for (unsigned mb : {0u, 13u, 100u}) {
    EXPECT_EQ(x68k_set_ram_mb(mb), -1) << mb;
    EXPECT_EQ(x68k_set_default_ram_mb(mb), -1) << mb;
  }
  EXPECT_EQ(x68k_set_default_ram_mb(1), 0);
  EXPECT_EQ(x68k_set_default_ram_mb(12), 0);
  EXPECT_EQ(x68k_set_ram_mb(12), 0);
  EXPECT_EQ(x68k_set_ram_mb(1), 0);
}

TEST_F(MachineApiTest, ForcedRamSizeWinsOverSramAndIsWrittenIntoIt) {
  boot();
  format_sram();
  yantu_test_sram_poke(8, 0x00);
  // Byte 9 holds megabytes times 16, so 0x80 is 8 MB, 0x60 is 6 MB and 0xC0 is 12 MB.
  yantu_test_sram_poke(9, 0x80);  // SRAM says 8 MB
  ASSERT_EQ(x68k_set_ram_mb(4), 0);
  ASSERT_EQ(x68k_set_default_ram_mb(8), 0);  // does not undo the forcing
  x68k_reset();
  EXPECT_EQ(newcore_test_bus_ram_mb(), 4);
  x68k_frame frame;
  x68k_run_frame(&frame);
  // After one frame, bytes 8-11 read 00 40 00 00, the big-endian byte count 0x400000, which is the
  // forced 4 MB.
  EXPECT_EQ(sram_bytes(8, 4), (std::vector<int>{0x00, 0x40, 0x00, 0x00}));
  EXPECT_EQ(yantu_test_ram_mb(), 4);
}

TEST_F(MachineApiTest, DefaultRamSizeYieldsToAFormattedSram) {
  struct Case {
    const char* name;
    bool formatted;
    uint8_t byte9;  // SRAM byte 9 (byte 8 = 0)
    int bus_mb;
  };
  // A formatted SRAM's size is used only from 1 to 12 MB. 0xD0 (13 MB) and 0x00 (0 MB) fall back
  // to the default of 8.
  const Case cases[] = {
      {"unformatted: the default", false, 0x60, 8},
      {"formatted 6 MB", true, 0x60, 6},
      {"formatted 12 MB", true, 0xC0, 12},
      {"formatted 13 MB is out of range", true, 0xD0, 8},
      {"formatted 0 MB is out of range", true, 0x00, 8},
  };
  for (const Case& c : cases) {
    boot();
    if (c.formatted) format_sram();
    yantu_test_sram_poke(8, 0);
    yantu_test_sram_poke(9, c.byte9);
    // An unformatted case sets the default through the API; a formatted case writes ram_mb on the
    // machine directly.
    if (!c.formatted) ASSERT_EQ(x68k_set_default_ram_mb(8), 0);
    else x68k::machine()->ram_mb = 8;
    x68k_reset();
    EXPECT_EQ(newcore_test_bus_ram_mb(), c.bus_mb) << c.name;
  }
}

TEST_F(MachineApiTest, MidiDeviceIsReportedOnlyWhileOffered) {
  boot();
  struct Case {
    unsigned mask;
    int selected;
    int reported;
  };
  // Mask 0x1E offers devices 1 to 4: selecting 3 or 1 reports it, while 5 and 0 report 0, and mask
  // 0 reports 0 for device 3. Device 33 lies beyond the mask's bits and is reported whatever the
  // mask.
  const Case cases[] = {{0x1E, 3, 3}, {0x1E, 0, 0}, {0x1E, 5, 0}, {0x00, 3, 0}, {0x02, 33, 33}, {0x1E, 1, 1}};
  for (const Case& c : cases) {
    x68k_set_midi_devices(c.mask);
    x68k_set_midi_device(c.selected);
    EXPECT_EQ(x68k_midi_device(), c.reported) << "mask " << c.mask << " device " << c.selected;
  }
}

TEST_F(MachineApiTest, SettingsOutsideTheMachineStoreClampedValues) {
  // The gain is clamped to the range -24 to +24 dB, with both bounds kept as given.
  const int gains[][2] = {{-100, -24}, {30, 24}, {5, 5}, {-24, -24}, {24, 24}};
  for (const auto& g : gains) {
    x68k_set_midi_gain_db(g[0]);
    EXPECT_EQ(x68k_midi_gain_db(), g[1]) << g[0];
  }
  // These settings outlive boot, so the gain is set back to 0 before the next checks.
  x68k_set_midi_gain_db(0);

  x68k_set_lcd_auto_off(5);
  // Any nonzero value is stored as 1.
  EXPECT_EQ(x68k_lcd_auto_off(), 1);
  x68k_set_lcd_auto_off(0);
  EXPECT_EQ(x68k_lcd_auto_off(), 0);

  // The first argument is the card count and the second the selection; a selection must lie below
  // the count, or be -1 for none.
  x68k_set_cm64_cards(3, 1);
  EXPECT_EQ(x68k_cm64_card(), 1);
  x68k_set_cm64_card(2);
  EXPECT_EQ(x68k_cm64_card(), 2);
  x68k_set_cm64_card(3);  // out of range: kept
  EXPECT_EQ(x68k_cm64_card(), 2);
  x68k_set_cm64_card(-1);
  EXPECT_EQ(x68k_cm64_card(), -1);
  // With three cards, 3 is out of range and the earlier -1 stays.
  x68k_set_cm64_cards(3, 3);
  EXPECT_EQ(x68k_cm64_card(), -1);
  x68k_set_cm64_cards(-2, 0);  // counts as 0 cards
  EXPECT_EQ(x68k_cm64_card(), -1);
  x68k_set_cm64_card(0);
  EXPECT_EQ(x68k_cm64_card(), -1);
}

TEST_F(MachineApiTest, BootDeviceLivesInSram) {
  boot();
  EXPECT_EQ(x68k_set_boot_device(2), -1) << "unformatted SRAM";
  EXPECT_EQ(sram_bytes(12, 4), (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF}));

  format_sram();
  EXPECT_EQ(x68k_set_boot_device(7), -1);
  EXPECT_EQ(x68k_set_boot_device(-2), -1);
  ASSERT_EQ(x68k_set_boot_device(2), 0);
  // Device n is stored as address 0xEA0020 + 4n, here 0x00EA0028 for device 2, together with mode
  // bytes 0xA0 0x00.
  EXPECT_EQ(sram_bytes(12, 4), (std::vector<int>{0x00, 0xEA, 0x00, 0x28}));
  EXPECT_EQ(sram_bytes(24, 2), (std::vector<int>{0xA0, 0x00}));
  EXPECT_EQ(x68k_boot_device(), 2);

  ASSERT_EQ(x68k_set_boot_device(-1), 0);
  // Clearing with -1 zeroes only the mode bytes; the address stays as it was.
  EXPECT_EQ(sram_bytes(24, 2), (std::vector<int>{0x00, 0x00}));
  EXPECT_EQ(sram_bytes(12, 4), (std::vector<int>{0x00, 0xEA, 0x00, 0x28})) << "address kept";
  EXPECT_EQ(x68k_boot_device(), -1);

  // Reading back gives device n only for mode 0xA0 0x00 and an address 0xEA0020 + 4n with n from 0
  // to 6; 0xEA0038 is n = 6. Every other combination reads as -2.
  const struct {
    uint8_t address[4];
    uint8_t mode[2];
    int device;
  } reads[] = {
      {{0x00, 0xFC, 0x00, 0x00}, {0xA0, 0x00}, -2},  // ROM boot elsewhere
      {{0x00, 0xEA, 0x00, 0x20}, {0xA0, 0x00}, 0},
      {{0x00, 0xEA, 0x00, 0x38}, {0xA0, 0x00}, 6},
      {{0x00, 0xEA, 0x00, 0x3C}, {0xA0, 0x00}, -2},  // past the seven entries
      {{0x00, 0xEA, 0x00, 0x22}, {0xA0, 0x00}, -2},  // not an entry boundary
      {{0x00, 0xEA, 0x00, 0x20}, {0x40, 0x00}, -2},  // another boot mode
  };
  for (const auto& r : reads) {
    for (int i = 0; i < 4; ++i) yantu_test_sram_poke(12 + i, r.address[i]);
    yantu_test_sram_poke(24, r.mode[0]);
    yantu_test_sram_poke(25, r.mode[1]);
    EXPECT_EQ(x68k_boot_device(), r.device) << std::hex << int(r.address[3]) << " mode " << int(r.mode[0]);
  }
}

TEST_F(MachineApiTest, MediaPathQueriesCheckTheirIndex) {
  boot();
  // Hard disk indexes run from 0 to 1 and SCSI IDs from 0 to 6. A 300-character path is refused
  // and the old name kept, and nullptr clears the name to "". A name query with a bad index
  // returns nullptr.
  EXPECT_EQ(x68k_set_hd(5, "/tmp/disk.hdf"), -1);
  EXPECT_EQ(x68k_set_hd(2, "/tmp/disk.hdf"), -1);
  EXPECT_EQ(x68k_set_hd(1, "/tmp/disk.hdf"), 0);
  EXPECT_STREQ(x68k_hd_name(1), "/tmp/disk.hdf");
  EXPECT_EQ(x68k_set_hd(1, std::string(300, 'h').c_str()), -1);
  EXPECT_STREQ(x68k_hd_name(1), "/tmp/disk.hdf");
  EXPECT_EQ(x68k_set_hd(1, nullptr), 0);
  EXPECT_STREQ(x68k_hd_name(1), "");
  EXPECT_EQ(x68k_hd_name(2), nullptr);

  EXPECT_EQ(x68k_set_scsi(7, "/tmp/a.hds"), -1);
  EXPECT_EQ(x68k_set_scsi(-1, "/tmp/a.hds"), -1);
  EXPECT_EQ(x68k_set_scsi(6, "/tmp/cd.ISO"), 0);
  EXPECT_STREQ(x68k_scsi_name(6), "/tmp/cd.ISO");
  EXPECT_EQ(x68k_scsi_name(7), nullptr);

  EXPECT_EQ(x68k_fd_name(2), nullptr);
  EXPECT_STREQ(x68k_fd_name(0), "");
  EXPECT_STREQ(x68k_guest_ejected(2), "");
}

// Requests come out in arrival order. One for a drive that does not exist, or with a path of 300
// characters, is dropped without taking a place; an empty queue returns 0.
TEST_F(MachineApiTest, InsertRequestsComeOutOldestFirst) {
  boot();
  x68k_request_fd(1, "/tmp/b.xdf");
  x68k_request_fd(0, "/tmp/a.xdf");
  x68k_request_fd(2, "/tmp/c.xdf");  // no such drive
  x68k_request_fd(0, std::string(300, 'p').c_str());  // too long: ignored
  int drive = -1;
  char path[64];
  ASSERT_EQ(x68k_take_fd_request(&drive, path, sizeof path), 1);
  EXPECT_EQ(drive, 1);
  EXPECT_STREQ(path, "/tmp/b.xdf");
  ASSERT_EQ(x68k_take_fd_request(&drive, path, sizeof path), 1);
  EXPECT_EQ(drive, 0);
  EXPECT_STREQ(path, "/tmp/a.xdf");
  EXPECT_EQ(x68k_take_fd_request(&drive, path, sizeof path), 0);
}

TEST_F(MachineApiTest, TheNmiIsAnEdgeDroppedByItsAcknowledge) {
  boot();
  EXPECT_EQ(newcore_test_irq_pending(7), 0);
  x68k_nmi();
  EXPECT_EQ(newcore_test_irq_pending(7), 1);
  x68k_nmi();
  // A second NMI while one is pending does not stack: the level stays requested once.
  EXPECT_EQ(newcore_test_irq_pending(7), 1);
  EXPECT_EQ(x68k_int_ack(7), -1);
  EXPECT_EQ(newcore_test_irq_pending(7), 0);
  // Levels 0 and 8 lie outside 1-7 and return -1.
  EXPECT_EQ(newcore_test_int_ack(0), -1);
  EXPECT_EQ(newcore_test_int_ack(8), -1);
  x68k_nmi();
  x68k_reset();
  EXPECT_EQ(newcore_test_irq_pending(7), 0) << "a reset clears every request";
}

TEST_F(MachineApiTest, LevelTwoIsVectoredOnlyWithTheScsiBoardRom) {
  boot();
  EXPECT_EQ(x68k_int_ack(2), -1);
  // Without the board ROM, level 2 gets no vector and the window at 0xEA0000 reads as 0xFFFF.
  EXPECT_EQ(x68k::bus()->read16(0xEA0000), 0xFFFF);
  std::vector<uint8_t> rom(8192);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i);
  dir.write("scsiexrom.dat", rom);
  boot();
  EXPECT_EQ(x68k_int_ack(2), 246);
  // Since rom[i] = i, the word at window offset 0x20 is bytes 0x20 and 0x21, that is 0x2021.
  EXPECT_EQ(x68k::bus()->read16(0xEA0020), 0x2021);
  // A board ROM one byte short of 8192 counts as no board.
  dir.write("scsiexrom.dat", std::vector<uint8_t>(8191, 0));
  boot();
  EXPECT_EQ(x68k_int_ack(2), -1);
}

TEST_F(MachineApiTest, ResetSilencesTheSoundModuleChannelByChannel) {
  boot();
  x68k_reset();
  std::vector<std::vector<uint8_t>> expected;
  for (uint8_t c = 0; c < 16; ++c) {
    // On reset, each of the 16 channels gets MIDI controller 0x78 (all sound off) and then 0x7B
    // (all notes off), both with value 0. A single system-exclusive message follows the 32
    // messages.
    expected.push_back({uint8_t(0xB0 + c), 0x78, 0x00});
    expected.push_back({uint8_t(0xB0 + c), 0x7B, 0x00});
  }
  expected.push_back({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
  EXPECT_EQ(host->midi, expected);

  // Booting with no MIDI output, the reset sends nothing and must not fail.
  boot(test_roms::idle_program(), machine_host::Options{.midi = false, .audio = true});
  x68k_reset();  // no MIDI slot: nothing to send, nothing to crash
  EXPECT_TRUE(host->midi.empty());
}

}  // namespace
