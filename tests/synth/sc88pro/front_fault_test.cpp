// Bad ROM data met after creation: a program change reaches a tone record
// that runs past the end of the control ROM. The engine stops for good and
// the front renders silence; nothing is read outside the image. The front
// builds afresh after it, freeing the silenced engine.
#include <gtest/gtest.h>
#include <malloc.h>

#include <vector>

#include "synth/sc88pro/sc88.h"
#include "synth/sc88pro/sc88_module.h"
#include "tests/support/sc88pro_rom.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Bytes the process holds in allocations now.
size_t bytes_allocated() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Control ROM whose program 127 of tone map 3 names a record 16 bytes
// before the end: a program change to it faults the engine.
sc88::Roms faultingRoms() {
  sc88pro_rom::ControlRom rom = sc88pro_rom::synthControlRom();
  rom.setTonePointer(3, 127, sc88pro_rom::Entry{0x0F, 0xFFF0});
  sc88::Roms roms = sc88pro_rom::synthRoms();
  roms.control = rom.bytes();
  return roms;
}

// Each test leaves no engine behind, so the tests run in any order and any
// number of times in one process.
class Sc88FrontFault : public ::testing::Test {
 protected:
  void TearDown() override { sc88::default_module().destroy(); }
};

TEST_F(Sc88FrontFault, AToneRecordPastTheRomEndSilencesTheEngine) {
  sc88pro_rom::ControlRom rom = sc88pro_rom::synthControlRom();
  // Program 127 of tone map 3 names a record 16 bytes before the end.
  rom.setTonePointer(3, 127, sc88pro_rom::Entry{0x0F, 0xFFF0});
  sc88::Roms roms = sc88pro_rom::synthRoms();
  roms.control = rom.bytes();
  const char* error = "";
  ASSERT_TRUE(sc88::create(std::move(roms), error)) << error;

  const uint8_t note[] = {0x90, 60, 100}, program[] = {0xC0, 127};
  sc88::midi(note, 3);
  std::vector<int16_t> out(2 * 96);
  sc88::render(out.data(), 96);
  EXPECT_TRUE(sc88::ready());

  sc88::midi(program, 2);
  EXPECT_FALSE(sc88::ready());
  std::fill(out.begin(), out.end(), int16_t(5));
  sc88::render(out.data(), 96);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  sc88::midi(note, 3);  // ignored
  sc88::render(out.data(), 96);
  for (int16_t s : out) EXPECT_EQ(s, 0);
}

// The synth host gives a silenced module up and builds it again at its next
// selection: each rebuild frees the engine before it, ROM images and all.
TEST_F(Sc88FrontFault, BuildingAgainAfterAFaultFreesTheSilencedEngine) {
  const uint8_t note[] = {0x90, 60, 100}, program[] = {0xC0, 127};
  std::vector<int16_t> out(2 * 96);
  auto fault_and_reselect = [&] {
    const char* error = "";
    ASSERT_TRUE(sc88::create(faultingRoms(), error)) << error;
    ASSERT_TRUE(sc88::ready());
    sc88::midi(note, 3);
    sc88::render(out.data(), 96);
    sc88::midi(program, 2);
    ASSERT_FALSE(sc88::ready());
  };
  ASSERT_NO_FATAL_FAILURE(fault_and_reselect());
  const size_t after_one = bytes_allocated();
  for (int round = 2; round <= 10; ++round) ASSERT_NO_FATAL_FAILURE(fault_and_reselect()) << "round " << round;
  const size_t after_ten = bytes_allocated();
  // One engine holds more than 21 MiB; nine more rounds must not hold more
  // than what one round leaves.
  EXPECT_LT(after_ten, after_one + (size_t(4) << 20))
      << "after one round " << after_one << " bytes, after ten " << after_ten;
}

}  // namespace
