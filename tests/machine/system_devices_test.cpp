// The small system devices, driven through their registers: the I/O
// controller's level-1 interrupt and vectors, the PPI's joystick ports and
// port C, the RTC's two banks on a fixed clock, and the system port with the
// battery SRAM's write protection.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <vector>

#include "machine/ioc.h"
#include "machine/ppi.h"
#include "machine/rtc.h"
#include "machine/sram.h"
#include "machine/sysport.h"
#include "machine/video.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/machine_host.h"

namespace {

// Word index of an odd byte address inside a device window.
unsigned index_of(uint32_t base, uint32_t address) { return (address - base) / 2; }

// Odd addresses use the low byte lane (mask 0x00FF) and even ones the high lane (mask 0xFF00). For
// example, 0xE9C001 reads word index 0 and returns its low byte.
uint8_t read_byte(x68k::IoDevice& d, uint32_t base, uint32_t address) {
  const uint16_t w = d.read(index_of(base, address), (address & 1) ? 0x00FF : 0xFF00);
  return uint8_t((address & 1) ? w : w >> 8);
}

// The mask passed to write must match the lane that carries the byte, so a byte at an even address
// is shifted into bits 8 to 15 first.
void write_byte(x68k::IoDevice& d, uint32_t base, uint32_t address, uint8_t value) {
  if (address & 1) d.write(index_of(base, address), value, 0x00FF);
  else d.write(index_of(base, address), uint16_t(value << 8), 0xFF00);
}

// ---------------------------------------------------------------- IOC

constexpr uint32_t kIoc = 0xE9C000;

// attach takes a plain function pointer with no context, so the record lives in a static member.
// up() is false before any call and otherwise reports only the most recent call.
struct LineLog {
  static inline std::vector<bool> calls;
  static void line(bool on) { calls.push_back(on); }
  static bool up() { return !calls.empty() && calls.back(); }
};

class IocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static record outlives each fixture, so it is emptied before the device is attached.
    LineLog::calls.clear();
    ioc.attach(&LineLog::line);
  }
  x68k::Ioc ioc;
};

// Each pending bit raises the line only with its own enable. From the cases: status bit 7 pairs
// with enable 0x04, bit 6 with 0x02, and bit 4 with 0x08.
TEST_F(IocTest, LineFollowsPendingAndEnableBits) {
  struct Case {
    const char* what;
    int input;  // status bit set from outside
    uint8_t enables;
    bool line;
  };
  const Case cases[] = {
      {"FDC pending and enabled", 7, 0x04, true},     {"FDC pending, FDD enable only", 7, 0x02, false},
      {"FDD pending and enabled", 6, 0x02, true},     {"FDD pending, HDD enable only", 6, 0x08, false},
      {"HDD pending and enabled", 4, 0x08, true},     {"HDD pending, printer enable only", 4, 0x01, false},
      {"FDC pending, every enable", 7, 0x0F, true},   {"HDD pending, no enable", 4, 0x00, false},
  };
  for (const Case& c : cases) {
    // Resetting at the start of each case keeps one case's enables from leaking into the next.
    ioc.reset();
    write_byte(ioc, kIoc, 0xE9C001, c.enables);
    ioc.set_input(c.input, true);
    EXPECT_EQ(LineLog::up(), c.line) << c.what;
    ioc.set_input(c.input, false);
    EXPECT_FALSE(LineLog::up()) << c.what << ": input dropped";
  }
}

// The line is re-evaluated on an enable write, not only when an input changes.
TEST_F(IocTest, EnablingWhilePendingRaisesTheLineAtOnce) {
  ioc.set_input(x68k::Ioc::kFdcIrq, true);
  EXPECT_FALSE(LineLog::up());
  write_byte(ioc, kIoc, 0xE9C001, 0x0F);
  EXPECT_TRUE(LineLog::up());
  // The program cannot set or clear the pending bits.
  write_byte(ioc, kIoc, 0xE9C001, 0xF4);
  // Bit 7 stays pending because the input holds it. The written bits 6 and 4 are not stored, bit 5
  // reads as 1, and the low nibble keeps the 0x04 enable.
  EXPECT_EQ(read_byte(ioc, kIoc, 0xE9C001), 0x80 | 0x20 | 0x04);
}

TEST_F(IocTest, AcknowledgeTakesFdcThenFddThenHardDisk) {
  // The stored vector base is 0x44. An acknowledge adds 0 for FDC, 1 for FDD and 2 for the hard
  // disk.
  write_byte(ioc, kIoc, 0xE9C003, 0x47);  // low two bits are not stored
  write_byte(ioc, kIoc, 0xE9C001, 0x0E);
  ioc.set_input(x68k::Ioc::kHddIrq, true);
  ioc.set_input(x68k::Ioc::kFddIrq, true);
  ioc.set_input(x68k::Ioc::kFdcIrq, true);
  // Each acknowledge clears only the bit it served, so the line stays up while another enabled bit
  // is pending.
  EXPECT_EQ(ioc.ack(), 0x44);
  EXPECT_TRUE(LineLog::up());
  EXPECT_EQ(ioc.ack(), 0x45);
  EXPECT_TRUE(LineLog::up());
  EXPECT_EQ(ioc.ack(), 0x46);
  EXPECT_FALSE(LineLog::up()) << "nothing else pending";
  // status() gives the stored bits without the bit 5 that bus reads add. Only the enables 0x0E
  // remain.
  EXPECT_EQ(ioc.status(), 0x0E);
}

TEST_F(IocTest, AcknowledgeWithNothingPendingReturnsSpuriousAndKeepsStatus) {
  write_byte(ioc, kIoc, 0xE9C001, 0x02);
  ioc.set_input(x68k::Ioc::kFdcIrq, true);  // pending but not enabled
  // 24 is the 68000's spurious-interrupt vector, returned because the pending FDC bit has no
  // enable.
  EXPECT_EQ(ioc.ack(), 24);
  EXPECT_EQ(ioc.status(), 0x82);
  EXPECT_FALSE(LineLog::up());
}

// The 16-byte repeat means 0xE9C011 (index 8) aliases index 0. The vector register at index 1
// reads 0, and indexes 2 and 7 read open as 0xFFFF.
TEST_F(IocTest, RegistersRepeatEvery16Bytes) {
  write_byte(ioc, kIoc, 0xE9C001, 0x05);
  EXPECT_EQ(read_byte(ioc, kIoc, 0xE9C001), 0x25) << "bit 5 reads as 1";
  EXPECT_EQ(read_byte(ioc, kIoc, 0xE9C011), 0x25);
  EXPECT_EQ(ioc.read(index_of(kIoc, 0xE9C011), 0x00FF), 0xFF25);
  EXPECT_EQ(ioc.read(index_of(kIoc, 0xE9C003), 0x00FF), 0xFF00);
  EXPECT_EQ(ioc.read(index_of(kIoc, 0xE9C005), 0x00FF), 0xFFFF);
  EXPECT_EQ(ioc.read(index_of(kIoc, 0xE9C00F), 0x00FF), 0xFFFF);
  // A write to the even byte does not reach the register.
  write_byte(ioc, kIoc, 0xE9C000, 0x0F);
  // 0xE9C015 is index 10, which aliases the unmapped index 2.
  write_byte(ioc, kIoc, 0xE9C015, 0x00);  // unmapped
  EXPECT_EQ(read_byte(ioc, kIoc, 0xE9C001), 0x25);
}

// ---------------------------------------------------------------- PPI

constexpr uint32_t kPpi = 0xE9A000;

struct PortCLog {
  // Each port C value handed to the hook is appended in call order.
  static inline std::vector<uint8_t> calls;
  static void hook(uint8_t c) { calls.push_back(c); }
};

class PpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCLog::calls.clear();
    ppi.attach(&PortCLog::hook);
    // This reset already calls the hook once, so tests that count calls clear the log again.
    ppi.reset();
  }
  x68k::Ppi ppi;
};

// From the cases: joystick bits 0 to 3 pull port A bits 0 to 3 low, bit 4 pulls bit 5, and bit 5
// pulls bit 6. Port C bit 6 forces port A bit 5 low and bit 7 forces bit 6 low. Port C bit 4 makes
// the whole port read 0xFF.
TEST_F(PpiTest, JoystickPortsReadLowActive) {
  struct Case {
    const char* what;
    int joystick;
    uint8_t port_c;
    uint8_t port_a;
  };
  const Case cases[] = {
      {"nothing pressed", 0x00, 0x00, 0xFF},
      {"up and trigger A", 0x11, 0x00, 0xDE},
      {"up and trigger A, port C bit 7", 0x11, 0x80, 0x9E},
      {"up and trigger A, port C bit 4", 0x11, 0x10, 0xFF},
      {"down and right", 0x0A, 0x00, 0xF5},
      {"left and trigger B", 0x24, 0x00, 0xBB},
      {"nothing, port C bits 6 and 7", 0x00, 0xC0, 0x9F},
      {"everything", 0x3F, 0x00, 0x90},
  };
  for (const Case& c : cases) {
    // Every case sets both the joystick and port C, so the cases do not depend on their order.
    ppi.set_joystick(0, c.joystick);
    write_byte(ppi, kPpi, 0xE9A005, c.port_c);
    EXPECT_EQ(ppi.read(index_of(kPpi, 0xE9A001), 0x00FF), 0xFF00 | c.port_a) << c.what;
  }
}

TEST_F(PpiTest, SecondJoystickAndItsDisable) {
  ppi.set_joystick(1, 0x22);  // down and trigger B
  ppi.set_joystick(2, 0x3F);  // no such port
  // 0x22 pulls port B bits 1 and 6 low, giving 0xBD. Index 2 is ignored, so port A stays 0xFF.
  EXPECT_EQ(read_byte(ppi, kPpi, 0xE9A003), 0xBD);
  EXPECT_EQ(read_byte(ppi, kPpi, 0xE9A001), 0xFF);
  write_byte(ppi, kPpi, 0xE9A005, 0xC0);  // port A's trigger lines only
  EXPECT_EQ(read_byte(ppi, kPpi, 0xE9A003), 0xBD);
  write_byte(ppi, kPpi, 0xE9A005, 0x20);
  // Port C bit 5 disables port B, just as bit 4 disables port A.
  EXPECT_EQ(ppi.read(index_of(kPpi, 0xE9A003), 0x00FF), 0xFFFF);
  // The ports repeat every 8 bytes and ignore writes.
  write_byte(ppi, kPpi, 0xE9A005, 0x00);
  write_byte(ppi, kPpi, 0xE9A00B, 0x00);
  // 0xE9A00B is index 5, which aliases index 1 (port B), so the ignored write leaves 0xBD.
  EXPECT_EQ(read_byte(ppi, kPpi, 0xE9A00B), 0xBD);
}

TEST_F(PpiTest, PortCBitSetResetAndModeSet) {
  PortCLog::calls.clear();
  // A control byte with bit 7 clear sets or clears one port C bit. Bits 1 to 3 give the bit number
  // (0x09 sets bit 4 to 0x10), and bit 0 gives the value.
  write_byte(ppi, kPpi, 0xE9A007, 0x09);
  EXPECT_EQ(read_byte(ppi, kPpi, 0xE9A005), 0x10);
  write_byte(ppi, kPpi, 0xE9A007, 0x09);  // no change, no call
  write_byte(ppi, kPpi, 0xE9A007, 0x0F);  // bit 7
  write_byte(ppi, kPpi, 0xE9A007, 0x08);
  EXPECT_EQ(read_byte(ppi, kPpi, 0xE9A005), 0x80);
  // With bit 7 set, the byte is stored as the mode and port C is cleared, which calls the hook
  // with 0x00.
  write_byte(ppi, kPpi, 0xE9A007, 0x92);  // mode set clears port C
  EXPECT_EQ(read_byte(ppi, kPpi, 0xE9A005), 0x00);
  EXPECT_EQ(ppi.control(), 0x92);
  EXPECT_EQ(PortCLog::calls, (std::vector<uint8_t>{0x10, 0x90, 0x80, 0x00}));
  // The control register is write-only through the bus and reads 0xFFFF.
  EXPECT_EQ(ppi.read(index_of(kPpi, 0xE9A007), 0x00FF), 0xFFFF);
}

TEST_F(PpiTest, ResetClearsPortCButKeepsTheJoysticks) {
  ppi.set_joystick(0, 0x01);
  write_byte(ppi, kPpi, 0xE9A005, 0x0D);
  write_byte(ppi, kPpi, 0xE9A007, 0x80);
  PortCLog::calls.clear();
  ppi.reset();
  EXPECT_EQ(PortCLog::calls, (std::vector<uint8_t>{0x00})) << "the reset always tells the hook";
  // Reset restores the mode byte 0x9B even after the earlier mode write of 0x80. The joystick
  // value 0x01 still pulls port A bit 0 low.
  EXPECT_EQ(ppi.control(), 0x9B);
  EXPECT_EQ(read_byte(ppi, kPpi, 0xE9A001), 0xFE);
}

// ---------------------------------------------------------------- RTC

constexpr uint32_t kRtc = 0xE8A000;

class RtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock source must be set before reset so that bank 0 reads the fixed time.
    rtc.set_clock(&fixed_clock::now);
    rtc.reset();
  }
  // Registers return one digit in the low nibble, and the upper 12 bits read as 1.
  uint16_t reg(unsigned n) { return rtc.read(n, 0x00FF); }
  void set(unsigned n, uint8_t v) { rtc.write(n, v, 0x00FF); }
  x68k::Rtc rtc;
};

TEST_F(RtcTest, BankZeroShowsTheClock) {
  const uint8_t expected[13] = {9, 0, 5, 0, 4, 1, 6, 7, 0, 3, 0, 6, 4};
  // Index 16 + 4 is 32 bytes past register 4 and reads the same digit.
  for (unsigned n = 0; n < 13; ++n) EXPECT_EQ(reg(n), 0xFFF0 | expected[n]) << "register " << n;
  // The registers repeat every 32 bytes.
  EXPECT_EQ(reg(16 + 4), 0xFFF4);
}

TEST_F(RtcTest, ResetStateAndFixedRegisters) {
  // After reset, register 13 reads 8 and registers 14 and 15 read 0. Writes to 14 do not stick.
  EXPECT_EQ(reg(13), 0xFFF8);
  EXPECT_EQ(reg(14), 0xFFF0);
  EXPECT_EQ(reg(15), 0xFFF0);
  set(14, 0x0F);
  EXPECT_EQ(reg(14), 0xFFF0);
  set(13, 0x09);
  // Bit 0 of register 13 selects bank 1. The reads of registers 10 and 0 that follow come from
  // that bank.
  EXPECT_EQ(reg(13), 0xFFF9);
  EXPECT_EQ(reg(10), 0xFFF1) << "24-hour select";
  EXPECT_EQ(reg(0), 0xFFF0);
}

TEST_F(RtcTest, BankOneStoresNibblesAndCountsLeapYears) {
  set(13, 0x01);
  // Only the low nibble of each written byte is kept, so 0xA0 | n reads back as n.
  for (unsigned n = 0; n < 13; ++n) set(n, uint8_t(0xA0 | n));
  for (unsigned n = 0; n < 13; ++n) {
    // Register 11 is skipped because it reports the count worked out from the clock, not the
    // written nibble.
    if (n == 11) continue;
    EXPECT_EQ(reg(n), 0xFFF0 | n) << "register " << n;
  }
  EXPECT_EQ(reg(11), 0xFFF2) << "(2026 - 1980) mod 4";
  // Back in bank 0 the clock is unchanged, and writes there are ignored.
  set(13, 0x00);
  set(3, 0x07);
  // With bank 0 selected again, register 3 keeps its clock digit 0 and ignores the written 7.
  EXPECT_EQ(reg(3), 0xFFF0);
  EXPECT_EQ(reg(0), 0xFFF9);
}

TEST_F(RtcTest, WritesNeedTheLowLane) {
  // A high-lane write leaves the mode at its reset value of 8.
  rtc.write(13, 0x0100, 0xFF00);
  EXPECT_EQ(reg(13), 0xFFF8);
}

// ---------------------------------------------------------------- system port and SRAM

constexpr uint32_t kSysport = 0xE8E000;
constexpr uint32_t kSram = 0xED0000;

struct HrlLog {
  static inline std::vector<bool> calls;
  static void hook(bool on) { calls.push_back(on); }
};

class SysportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HrlLog::calls.clear();
    // The system port needs the SRAM attached to control its write protection.
    sysport.attach(&sram, &video);
    sysport.set_hrl_hook(&HrlLog::hook);
    sysport.reset();
    // The hook is cleared after reset so that only the HRL writes made inside each test are
    // counted.
    HrlLog::calls.clear();
  }
  uint16_t sram_word(uint32_t address) { return sram.read(index_of(kSram, address), 0xFFFF); }
  x68k::Sram sram;
  x68k::Video video;
  x68k::Sysport sysport;
};

TEST_F(SysportTest, SramWritesNeedTheUnlockByte) {
  sram.write(index_of(kSram, 0xED0010), 0x1234, 0xFFFF);
  EXPECT_EQ(sram_word(0xED0010), 0xFFFF) << "protected after reset";

  write_byte(sysport, kSysport, 0xE8E00D, 0x31);
  sram.write(index_of(kSram, 0xED0010), 0x1234, 0xFFFF);
  // Only the even byte is written, so the word reads 0x56FF. SRAM words are big-endian: byte 0x10
  // holds the high byte 0x12.
  sram.write(index_of(kSram, 0xED0012), 0x5600, 0xFF00);  // even byte only
  EXPECT_EQ(sram_word(0xED0010), 0x1234);
  EXPECT_EQ(sram_word(0xED0012), 0x56FF);
  EXPECT_EQ(sram.byte(0x10), 0x12);
  // Offset 0x4013 wraps to 0x13, which was never written.
  EXPECT_EQ(sram.byte(0x4013), 0xFF) << "offsets wrap at 16 KB";
  EXPECT_TRUE(sram.changed());

  write_byte(sysport, kSysport, 0xE8E00D, 0x00);
  sram.write(index_of(kSram, 0xED0010), 0x0000, 0xFFFF);
  EXPECT_EQ(sram_word(0xED0010), 0x1234) << "protected again";

  // Any byte other than 0x31 locks again, even one that differs from 0x31 only by bit 7 or by
  // swapped nibbles.
  for (uint8_t other : {0x30, 0x32, 0xB1, 0x13}) {
    write_byte(sysport, kSysport, 0xE8E00D, 0x31);
    write_byte(sysport, kSysport, 0xE8E00D, other);
    sram.write(index_of(kSram, 0xED0010), 0x0000, 0xFFFF);
    EXPECT_EQ(sram_word(0xED0010), 0x1234) << "byte " << int(other) << " locks";
  }
  EXPECT_EQ(sysport.read(index_of(kSysport, 0xE8E00D), 0x00FF), 0xFFFF);
}

TEST_F(SysportTest, SramOutsideIts16KbReadsOpen) {
  // Word index 8192 is byte 16384, just past the array. It reads open and drops writes even while
  // unlocked.
  EXPECT_EQ(sram.read(8192, 0xFFFF), 0xFFFF);
  write_byte(sysport, kSysport, 0xE8E00D, 0x31);
  sram.write(8192, 0x0000, 0xFFFF);
  EXPECT_EQ(sram.read(8192, 0xFFFF), 0xFFFF);
}

TEST_F(SysportTest, PokeIgnoresProtectionAndFormattedNeedsTheSignature) {
  const uint8_t signature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};
  EXPECT_FALSE(sram.formatted());
  // Without protection, poke fills the eight signature bytes. formatted() holds only while all
  // eight match, as the change of byte 7 shows.
  for (int i = 0; i < 8; ++i) sram.poke(i, signature[i]);
  EXPECT_TRUE(sram.formatted());
  sram.poke(7, 0x56);
  EXPECT_FALSE(sram.formatted());
  sram.poke(7, 0x57);
  uint8_t saved[x68k::Sram::kBytes];
  sram.save_to(saved);
  EXPECT_EQ(saved[0], 0x82);
  EXPECT_EQ(saved[1], 0x77);
  EXPECT_EQ(saved[8], 0xFF);
  EXPECT_TRUE(sram.changed());
  // remember() marks the current contents as saved, so changed() turns false until the next
  // change.
  sram.remember();
  EXPECT_FALSE(sram.changed());
}

TEST_F(SysportTest, ContrastHrlAndStoredBytes) {
  // Only the low 4 bits of the contrast are kept, so 0xF7 reads as 0x07.
  write_byte(sysport, kSysport, 0xE8E001, 0xF7);
  EXPECT_EQ(sysport.read(0, 0x00FF), 0xFF07);
  EXPECT_EQ(sysport.contrast(), 7);

  write_byte(sysport, kSysport, 0xE8E003, 0xFF);
  // Register 1 stores only bit 3, so 0xFF reads as 0x08 and 0xF7 reads as 0.
  EXPECT_EQ(sysport.read(1, 0x00FF), 0xFF08);
  write_byte(sysport, kSysport, 0xE8E003, 0xF7);
  EXPECT_EQ(sysport.read(1, 0x00FF), 0xFF00);

  // Bit 1 of register 3 drives the HRL hook, once set and once cleared.
  write_byte(sysport, kSysport, 0xE8E007, 0x02);
  write_byte(sysport, kSysport, 0xE8E007, 0x00);
  EXPECT_EQ(HrlLog::calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(sysport.read(3, 0x00FF), 0xFF08) << "bit 3 always reads 1";

  EXPECT_EQ(sysport.read(2, 0x00FF), 0xFFFF);
  EXPECT_EQ(sysport.read(7, 0x00FF), 0xFFFF);
  EXPECT_EQ(sysport.read(16, 0x00FF), 0xFFFF) << "no mirror";

  write_byte(sysport, kSysport, 0xE8E00D, 0x31);
  // Reset clears the contrast, tells the HRL hook false and relocks the SRAM that was just
  // unlocked.
  sysport.reset();
  EXPECT_EQ(sysport.read(0, 0x00FF), 0xFF00);
  EXPECT_EQ(HrlLog::calls.back(), false);
  sram.write(0, 0x0000, 0xFFFF);
  EXPECT_EQ(sram_word(kSram), 0xFFFF) << "reset protects the SRAM";
}

// ---------------------------------------------------------------- "sram.dat"

TEST(SramFileTest, OnlyAWholeFileIsLoaded) {
  struct Case {
    const char* what;
    // A size of -1 means no file is written, as opposed to an empty file.
    long size;  // -1: no file
    bool loaded;
  };
  const Case cases[] = {
      {"no file", -1, false},          {"empty file", 0, false},
      {"one byte short", 16383, false}, {"16000 bytes", 16000, false},
      {"exactly 16384 bytes", 16384, true}, {"one byte more", 16385, true},
      {"20000 bytes", 20000, true},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh folder and host, so one case's file never reaches the next.
    machine_host::TempDir dir;
    machine_host::Host host;
    if (c.size >= 0) {
      std::vector<uint8_t> bytes(size_t(c.size));
      // The byte at offset i is i * 7 + i / 256, modulo 256. For example, offset 0x1234 (4660)
      // gives 32620 + 18 = 32638, which is 0x7E.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);
      dir.write("sram.dat", bytes);
    }
    x68k::Sram sram;
    // The poke is there so the check can show that a failed load still resets byte 5 to 0xFF.
    sram.poke(5, 0x00);  // a load starts from all 0xFF
    sram.load(host.table(), dir.file("sram.dat").c_str());
    for (int offset : {0, 1, 5, 0x1234, 0x3FFF}) {
      const uint8_t expected = c.loaded ? uint8_t(offset * 7 + offset / 256) : 0xFF;
      EXPECT_EQ(sram.byte(offset), expected) << c.what << ", offset " << offset;
    }
    // changed() is false after a load, whether or not the file was taken.
    EXPECT_FALSE(sram.changed()) << c.what << ": what was loaded is remembered as saved";
    sram.write(0, 0xABCD, 0xFFFF);
    // The SRAM has no system port attached, so the write is dropped. Byte 0 keeps either the
    // loaded pattern value 0 or 0xFF.
    EXPECT_EQ(sram.byte(0), c.loaded ? 0x00 : 0xFF) << c.what << ": writes are disabled after a load";
  }
}

TEST(SramFileTest, AFolderNamedLikeTheFileLoadsNothing) {
  machine_host::TempDir dir;
  machine_host::Host host;
  // A folder exists at the file's path, so the load cannot read a file there and the SRAM stays at
  // 0xFF.
  std::filesystem::create_directory(dir.file("sram.dat"));
  x68k::Sram sram;
  sram.load(host.table(), dir.file("sram.dat").c_str());
  EXPECT_FALSE(sram.formatted());
  EXPECT_EQ(sram.byte(0), 0xFF);
}

}  // namespace
