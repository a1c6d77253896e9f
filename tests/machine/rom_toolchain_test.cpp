// Programs built with the test ROM toolchain run on the 68000 under the frame
// loop, and device events cut a running CPU slice short.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "platform/m68k/m68k.h"
#include "tests/support/built_rom_fixture.h"

namespace {

using machine_host::BuiltRomTest;

class RomToolchainTest : public BuiltRomTest {};

TEST_F(RomToolchainTest, TheRomReportsThroughTheRamMailbox) {
  boot_built(MACHINE_MAILBOX_ROM_IPLROM);
  x68k::Bus* b = x68k::bus();
  EXPECT_EQ(b->read32(0x400), 0u);
  frame();
  EXPECT_EQ(b->read32(0x400), 0x600DF00Du);
  const uint32_t passes = b->read32(0x404);
  EXPECT_GT(passes, 0u);
  frame();
  EXPECT_GT(b->read32(0x404), passes) << "the program keeps running from frame to frame";
}

// A window on an otherwise open page whose writes can arm an event.
class ProbeDevice final : public x68k::IoDevice {
 public:
  uint16_t read(unsigned, uint16_t) override { return 0xFFFF; }
  void write(unsigned, uint16_t value, uint16_t) override {
    ++writes;
    last = value;
    if (arm_on_write) {
      arm_on_write = false;
      x68k::Scheduler& s = x68k::machine()->scheduler;
      deadline = s.current_ps() + 1000;
      writes_at_arm = writes;
      s.arm(slot, deadline, 0);
    }
  }

  int slot = -1;
  bool arm_on_write = false;
  uint64_t deadline = 0;
  int writes = 0;
  int writes_at_arm = 0;
  uint16_t last = 0;
};

ProbeDevice g_probe;  // mapped on the one bus, so it lives as long as the bus

struct EventRecord {
  uint64_t now_ps = 0;
  int writes = 0;
  uint64_t cycles = 0;
};
std::vector<EventRecord> g_events;

void on_probe_event(void*, int) {
  x68k::Machine* m = x68k::machine();
  g_events.push_back({m->scheduler.now_ps(), g_probe.writes, newcore_test_cpu_cycles()});
}

class ProbeTest : public RomToolchainTest {
 protected:
  void SetUp() override {
    boot_built(MACHINE_DEVICE_LOOP_ROM_IPLROM);
    x68k::bus()->map(0xE9E000, 0xE9FFFF, &g_probe);
    g_probe = ProbeDevice{};
    g_probe.slot = x68k::machine()->scheduler.add(&on_probe_event, nullptr);
    g_events.clear();
  }
};

TEST_F(ProbeTest, AnEventArmedInsideASliceEndsItAfterTheCurrentInstruction) {
  frame();
  ASSERT_GT(g_probe.writes, 100);
  g_probe.arm_on_write = true;
  frame();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].now_ps, g_probe.deadline) << "the event runs at its own deadline";
  // Without the cut the slice would run on for up to 2.67 ms, thousands of
  // writes, before the event.
  EXPECT_EQ(g_events[0].writes, g_probe.writes_at_arm);
}

TEST_F(ProbeTest, ASliceOfNoTimeStillRunsOneInstruction) {
  frame();
  x68k::Machine* m = x68k::machine();
  const uint64_t cycles_before = newcore_test_cpu_cycles();
  const int writes_before = g_probe.writes;
  // Due at once: the next slice is computed as 0 ps.
  m->scheduler.arm(g_probe.slot, m->scheduler.now_ps(), 0);
  frame();
  ASSERT_EQ(g_events.size(), 1u);
  const uint64_t ran = g_events[0].cycles - cycles_before;
  EXPECT_GE(ran, 1u);
  EXPECT_LE(ran, 40u) << "one instruction, not a slice";
  EXPECT_LE(g_events[0].writes - writes_before, 1);
}

// The CPU's operand pages (RAM and ROM read straight, RAM written straight)
// change nothing: the same program with every operand through the bus
// callbacks gives the same cycles, memory and picture, frame by frame.
TEST_F(RomToolchainTest, OperandPagesRunTheProgramAsTheBusCallbacksDo) {
  struct Snapshot {
    uint64_t cycles;
    uint32_t checksum, rounds;
    std::vector<uint16_t> ram, sprite, text;
    std::vector<uint16_t> pixels;
  };
  const auto run = [&](bool pages) {
    boot_built(MACHINE_OPERAND_PAGES_ROM_IPLROM);
    if (!pages) m68k_set_data_pages(nullptr, nullptr, 0);
    // A reset leaves the data and address registers as they were, and the
    // program stacks some of them: both runs start from the same ones.
    for (int r = M68K_REG_D0; r < M68K_REG_A7; ++r) m68k_set_reg(m68k_register(r), 0);
    std::vector<Snapshot> shots;
    x68k::Bus* b = x68k::bus();
    for (int i = 0; i < 10; ++i) {
      x68k_frame f;
      x68k_run_frame(&f);
      Snapshot s;
      s.cycles = newcore_test_cpu_cycles();
      s.checksum = b->read32(0x400);
      s.rounds = b->read32(0x404);
      s.ram.assign(b->ram(), b->ram() + (2u << 20) / 2);
      s.sprite.assign(b->sprite(), b->sprite() + x68k::Bus::kSpriteBytes / 2);
      s.text.assign(b->tvram(), b->tvram() + 4096);
      s.pixels.assign(f.pixels, f.pixels + 800 * 600);
      shots.push_back(std::move(s));
    }
    return shots;
  };
  const std::vector<Snapshot> through_bus = run(false);
  const std::vector<Snapshot> through_pages = run(true);
  ASSERT_GT(through_bus.back().rounds, 2u) << "the program ran whole rounds";
  for (size_t i = 0; i < through_bus.size(); ++i) {
    EXPECT_EQ(through_pages[i].cycles, through_bus[i].cycles) << "frame " << i;
    EXPECT_EQ(through_pages[i].checksum, through_bus[i].checksum) << "frame " << i;
    EXPECT_EQ(through_pages[i].rounds, through_bus[i].rounds) << "frame " << i;
    EXPECT_TRUE(through_pages[i].ram == through_bus[i].ram) << "frame " << i;
    EXPECT_TRUE(through_pages[i].sprite == through_bus[i].sprite) << "frame " << i;
    EXPECT_TRUE(through_pages[i].text == through_bus[i].text) << "frame " << i;
    EXPECT_TRUE(through_pages[i].pixels == through_bus[i].pixels) << "frame " << i;
  }
}

}  // namespace
