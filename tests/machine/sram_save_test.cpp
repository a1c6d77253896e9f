// The per-frame storage service saves the battery SRAM to "sram.dat" 2 s of
// host time after its last change, at once on flush, and never gives up on a
// write that failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "tests/support/machine_fixture.h"

namespace {

using machine_host::MachineTest;

class SramSaveTest : public MachineTest {};

TEST_F(SramSaveTest, SavedTwoSecondsAfterTheLastChange) {
  boot();
  host->set_micros(1000000);
  yantu_test_sram_poke(0x100, 0x5A);
  frame();  // the change is seen at t = 1.0 s
  host->set_micros(2500000);
  yantu_test_sram_poke(0x101, 0xA5);
  frame();  // a second change restarts the wait
  host->set_micros(4400000);
  frame();
  EXPECT_FALSE(dir.exists("sram.dat")) << "1.9 s after the last change";
  host->set_micros(4500000);
  frame();
  ASSERT_TRUE(dir.exists("sram.dat"));
  const std::vector<uint8_t> saved = dir.read("sram.dat");
  ASSERT_EQ(saved.size(), 16384u);
  EXPECT_EQ(saved[0x100], 0x5A);
  EXPECT_EQ(saved[0x101], 0xA5);
  EXPECT_EQ(saved[0], 0xFF);
  EXPECT_TRUE(host->log.empty());
}

TEST_F(SramSaveTest, FlushSavesAtOnceAndTheFileLoadsBack) {
  boot();
  yantu_test_sram_poke(8, 0x00);
  yantu_test_sram_poke(9, 0x40);
  x68k_flush();
  ASSERT_TRUE(dir.exists("sram.dat"));
  boot();
  EXPECT_EQ(yantu_test_sram_byte(9), 0x40);
  EXPECT_EQ(yantu_test_sram_byte(10), 0xFF);
}

TEST_F(SramSaveTest, AFailedWriteIsReportedOnceAndRetriedUntilItSucceeds) {
  boot();
  // A folder where the file should be: neither open mode can write it.
  std::filesystem::create_directory(dir.file("sram.dat"));
  yantu_test_sram_poke(0x200, 0x77);
  frame();
  host->advance_us(2000000);
  frame();
  frame();
  x68k_flush();
  ASSERT_EQ(host->log.size(), 1u);
  EXPECT_NE(host->log[0].find("sram.dat"), std::string::npos) << host->log[0];

  std::filesystem::remove(dir.file("sram.dat"));
  frame();  // the next service tries again
  ASSERT_TRUE(dir.exists("sram.dat"));
  EXPECT_EQ(dir.read("sram.dat")[0x200], 0x77);
  EXPECT_EQ(host->log.size(), 1u);
}

TEST_F(SramSaveTest, AnExistingFileIsOverwrittenInPlace) {
  std::vector<uint8_t> old(20000, 0x11);
  dir.write("sram.dat", old);
  boot();
  EXPECT_EQ(yantu_test_sram_byte(0), 0x11) << "the first 16384 bytes of a longer file load";
  yantu_test_sram_poke(0, 0x22);
  x68k_flush();
  const std::vector<uint8_t> saved = dir.read("sram.dat");
  ASSERT_EQ(saved.size(), 20000u);
  EXPECT_EQ(saved[0], 0x22);
  EXPECT_EQ(saved[16383], 0x11);
}

TEST_F(SramSaveTest, AShortFileLeavesSramUnformatted) {
  dir.write("sram.dat", std::vector<uint8_t>(16000, 0x00));
  boot();
  EXPECT_EQ(yantu_test_sram_byte(0), 0xFF);
  EXPECT_EQ(yantu_test_sram_byte(15999), 0xFF);
}

}  // namespace
