// Test ROMs on the 68000 reach the system devices through the bus: a ROM
// enables the keyboard through the MFP's transmitter and receives the keys
// the host presses in its level-6 interrupt; a ROM writes the battery SRAM
// behind the system port's unlock, and "sram.dat" follows 2 s of host time
// later, also after the data folder refused the write for a while.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "tests/support/built_rom_fixture.h"
#include "tests/support/fixed_clock.h"

namespace {

using machine_host::BuiltRomTest;

constexpr uint32_t kMailbox = 0x400;

// The test host's slots, with writes refused while `read_only` is set, as a
// read-only folder refuses them (tests may run as root, where folder
// permissions do not bind).
struct ReadOnlyHost {
  static inline bool read_only = false;
  static inline x68k_host inner = {};
  static inline x68k_host table = {};

  static const x68k_host* wrap(const x68k_host* host) {
    inner = *host;
    table = *host;
    table.open = [](const char* path, int mode) -> void* {
      if (read_only && mode == 1) return nullptr;
      return inner.open(path, mode);
    };
    table.write = [](void* h, const void* data, long length) -> long {
      return read_only ? -1 : inner.write(h, data, length);
    };
    return &table;
  }
};

class SystemRomTest : public BuiltRomTest {
 protected:
  void TearDown() override { ReadOnlyHost::read_only = false; }

  // The machine reaches the test host through ReadOnlyHost.
  void boot_built(const char* iplrom) { BuiltRomTest::boot_built(iplrom, &ReadOnlyHost::wrap); }
  uint32_t mailbox(uint32_t offset) { return x68k::bus()->read32(kMailbox + offset); }
  std::vector<int> keys_received() {
    std::vector<int> keys;
    const uint32_t n = mailbox(4);
    for (uint32_t i = 0; i < n && i < 256; ++i) keys.push_back(x68k::bus()->read8(kMailbox + 8 + i));
    return keys;
  }
};

TEST_F(SystemRomTest, TheRomReceivesKeysThroughTheMfpInterrupt) {
  boot_built(KEYBOARD_IRQ_ROM_IPLROM);
  frame();
  ASSERT_EQ(mailbox(0), 0x4B455953u) << "the ROM set up the MFP";
  EXPECT_TRUE(keys_received().empty());

  x68k_key(0x20, 1);
  frame();
  EXPECT_EQ(keys_received(), (std::vector<int>{0x20}));
  x68k_key(0x20, 0);
  x68k_key(0x3B, 1);
  x68k_key(0x3B, 0);
  frame();
  EXPECT_EQ(keys_received(), (std::vector<int>{0x20, 0xA0, 0x3B, 0xBB}));
  EXPECT_EQ(mailbox(0x100), 0u) << "no other interrupt was taken";
  EXPECT_EQ(yantu_test_keys_sent(), 4);
}

TEST_F(SystemRomTest, AHeldKeyRepeatsFrameByFrameOnHostTime) {
  boot_built(KEYBOARD_IRQ_ROM_IPLROM);
  frame();
  host->set_micros(10000000);
  x68k_key(0x20, 1);
  frame();
  host->set_micros(10490000);
  frame();
  EXPECT_EQ(keys_received().size(), 1u) << "before the 500 ms delay";
  host->set_micros(10500000);
  frame();  // the repeat is queued at this frame's end
  frame();
  host->set_micros(10610000);
  frame();
  frame();
  x68k_key(0x20, 0);
  frame();
  EXPECT_EQ(keys_received(), (std::vector<int>{0x20, 0x20, 0x20, 0xA0}));
}

TEST_F(SystemRomTest, KeysPressedBeforeTheRomEnablesTheKeyboardWait) {
  boot_built(KEYBOARD_IRQ_ROM_IPLROM);
  x68k_key(0x01, 1);  // queued before the first instruction runs
  x68k_key(0x01, 0);
  frame();
  EXPECT_EQ(keys_received(), (std::vector<int>{0x01, 0x81}));
}

TEST_F(SystemRomTest, SramFileFollowsTwoSecondsAfterTheRomWritesIt) {
  boot_built(SRAM_WRITE_ROM_IPLROM);
  host->set_micros(1000000);
  frame();  // the ROM writes; the change is seen at 1.0 s
  ASSERT_EQ(mailbox(0), 0x5352414Du);
  frame();
  host->set_micros(2900000);
  frame();
  EXPECT_FALSE(dir.exists("sram.dat")) << "1.9 s after the change";
  host->set_micros(3000000);
  frame();
  ASSERT_TRUE(dir.exists("sram.dat")) << "2 s after the change";

  const std::vector<uint8_t> saved = dir.read("sram.dat");
  ASSERT_EQ(saved.size(), 16384u);
  const std::vector<uint8_t> signature(saved.begin(), saved.begin() + 8);
  EXPECT_EQ(signature, (std::vector<uint8_t>{0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57}));
  EXPECT_EQ(saved[0x10], 0x12);
  EXPECT_EQ(saved[0x11], 0x34);
  EXPECT_EQ(saved[0x3FFC], 0xCA);
  EXPECT_EQ(saved[0x3FFF], 0x0D);
  EXPECT_EQ(saved[0x100], 0xFF) << "written before the unlock";
  EXPECT_EQ(saved[0x12], 0xFF) << "written after the lock";
  EXPECT_TRUE(host->log.empty());
}

TEST_F(SystemRomTest, ReadOnlyFolderIsLoggedOnceAndTheWriteLandsAtFlushLater) {
  boot_built(SRAM_WRITE_ROM_IPLROM);
  ReadOnlyHost::read_only = true;
  host->set_micros(0);
  frame();
  ASSERT_EQ(mailbox(0), 0x5352414Du);
  for (uint64_t us = 2000000; us <= 2100000; us += 16667) {
    host->set_micros(us);
    frame();
  }
  x68k_flush();
  EXPECT_FALSE(dir.exists("sram.dat"));
  ASSERT_EQ(host->log.size(), 1u) << "reported once, however often it is tried";
  EXPECT_NE(host->log[0].find("sram.dat"), std::string::npos) << host->log[0];

  ReadOnlyHost::read_only = false;
  x68k_flush();
  ASSERT_TRUE(dir.exists("sram.dat"));
  const std::vector<uint8_t> saved = dir.read("sram.dat");
  ASSERT_EQ(saved.size(), 16384u);
  EXPECT_EQ(saved[0], 0x82);
  EXPECT_EQ(saved[0x10], 0x12);
  EXPECT_EQ(host->log.size(), 1u);
}

TEST_F(SystemRomTest, AnExistingFileIsKeptWhenItCannotBeRewritten) {
  std::vector<uint8_t> old(16384, 0x00);
  old[0x2000] = 0x77;
  dir.write("sram.dat", old);
  boot_built(SRAM_WRITE_ROM_IPLROM);
  EXPECT_EQ(yantu_test_sram_byte(0x2000), 0x77) << "loaded at init";
  ReadOnlyHost::read_only = true;
  frame();
  x68k_flush();
  EXPECT_EQ(dir.read("sram.dat"), old) << "a refused write leaves the old file whole";
  ReadOnlyHost::read_only = false;
  x68k_flush();
  const std::vector<uint8_t> saved = dir.read("sram.dat");
  ASSERT_EQ(saved.size(), 16384u);
  EXPECT_EQ(saved[0x2000], 0x77);
  EXPECT_EQ(saved[0x10], 0x12);
}

TEST_F(SystemRomTest, DevicesAnswerAtTheirAddressesAfterReset) {
  boot();
  x68k::machine()->rtc.set_clock(&fixed_clock::now);
  x68k_joypad(0, 0x11);
  x68k_joypad(1, 0x08);
  x68k::Bus* b = x68k::bus();
  struct Case {
    const char* what;
    uint32_t address;
    uint8_t value;
  };
  const Case cases[] = {
      {"IOC status: nothing pending", 0xE9C001, 0x20},
      {"PPI port A: up and trigger A", 0xE9A001, 0xDE},
      {"PPI port B: right", 0xE9A003, 0xF7},
      {"PPI port C after reset", 0xE9A005, 0x00},
      {"RTC seconds", 0xE8A001, 0xF9},
      {"RTC hours, tens", 0xE8A00B, 0xF1},
      {"RTC mode after init", 0xE8A01B, 0xF8},
      {"system port 0xE8E007", 0xE8E007, 0x08},
      {"MFP TSR: buffer empty", 0xE8802D, 0x80},
      {"SRAM, unformatted", 0xED0000, 0xFF},
  };
  for (const Case& c : cases) EXPECT_EQ(b->read8(c.address), c.value) << c.what;
  // Inputs 4 and 7 follow the CRTC; the reset sets the others.
  EXPECT_EQ(b->read8(0xE88001) & 0x6F, 0x6B) << "MFP GPIP: inputs 0, 1, 3, 5, 6 high, 2 low";
  EXPECT_EQ(newcore_test_int_ack(6), 24) << "MFP: nothing pending";
  EXPECT_EQ(newcore_test_int_ack(1), 24) << "IOC: nothing pending";

  // Joystick values survive a reset; the PPI's port C does not.
  b->write8(0xE9A005, 0x0C);
  x68k_reset();
  EXPECT_EQ(b->read8(0xE9A001), 0xDE);
  EXPECT_EQ(b->read8(0xE9A005), 0x00);
}

}  // namespace
