// The address space: memory kinds per page, byte lanes of device accesses,
// long accesses split into words, and video change tracking.
#include "machine/bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using x68k::Bus;

// One device call as the log records it: reads store value 0, and the defaulted equality lets a
// whole log be checked against an expected vector in one comparison.
struct Access {
  bool write;
  unsigned index;
  uint16_t value;
  uint16_t lanes;
  bool operator==(const Access&) const = default;
};

// Logs every call in order. A read answers 0xA5 in the high byte and the low byte of the word
// index in the low byte, so a result shows which word was read; index 2, for example, reads
// 0xA502.
class RecordingDevice final : public x68k::IoDevice {
 public:
  uint16_t read(unsigned index, uint16_t lanes) override {
    log.push_back({false, index, 0, lanes});
    return uint16_t(0xA500 | (index & 0xFF));
  }
  void write(unsigned index, uint16_t value, uint16_t lanes) override { log.push_back({true, index, value, lanes}); }
  std::vector<Access> log;
};

class BusTest : public ::testing::Test {
 protected:
  std::unique_ptr<Bus> bus = std::make_unique<Bus>();
};

// 0x1000000 reads as RAM like address 0, since only the low 24 address bits select a page.
TEST_F(BusTest, PagesHaveTheirPowerOnKinds) {
  struct Case {
    unsigned address;
    Bus::Kind kind;
  };
  const Case cases[] = {
      {0x000000, Bus::Kind::Ram},    {0x1FFFFF, Bus::Kind::Ram},     {0x200000, Bus::Kind::Open},
      {0xE9E000, Bus::Kind::Open},   {0xEB0000, Bus::Kind::Sprite},  {0xEB7FFF, Bus::Kind::Sprite},
      {0xEB8000, Bus::Kind::Pcg},    {0xEBFFFF, Bus::Kind::Pcg},     {0xEC0000, Bus::Kind::Open},
      {0xF00000, Bus::Kind::CgRom},  {0xFBFFFF, Bus::Kind::CgRom},   {0xFC0000, Bus::Kind::Open},
      {0xFE0000, Bus::Kind::IplRom}, {0xFFFFFF, Bus::Kind::IplRom},  {0x1000000, Bus::Kind::Ram},
  };
  for (const Case& c : cases) EXPECT_EQ(bus->kind(c.address), c.kind) << std::hex << c.address;
}

TEST_F(BusTest, OpenPagesReadAllOnesAndIgnoreWrites) {
  EXPECT_EQ(bus->read16(0x200000), 0xFFFF);
  EXPECT_EQ(bus->read8(0x200001), 0xFF);
  EXPECT_EQ(bus->read32(0xE9E000), 0xFFFFFFFFu);
  bus->write16(0x200000, 0x1234);
  // Growing RAM to 12 MB turns 0x200000 into RAM, and reading 0 there shows the earlier write to
  // the open page was not kept.
  bus->set_ram_mb(12);
  EXPECT_EQ(bus->read16(0x200000), 0x0000) << "the write above RAM vanished";
  bus->write16(0x200000, 0x1234);
  EXPECT_EQ(bus->read16(0x200000), 0x1234);
  bus->set_ram_mb(2);
  EXPECT_EQ(bus->read16(0x200000), 0xFFFF);
  EXPECT_EQ(bus->kind(0xBFE000), Bus::Kind::Open);
}

// A device page inside the RAM range keeps its mapping across a RAM size change, while the pages
// around it switch between RAM and open.
TEST_F(BusTest, RamSizeChangesOnlyRamAndOpenPages) {
  auto device = std::make_unique<RecordingDevice>();
  bus->map(0x100000, 0x101FFF, device.get());
  bus->set_ram_mb(4);
  EXPECT_EQ(bus->kind(0x100000), Bus::Kind::Device);
  EXPECT_EQ(bus->kind(0x3FFFFF), Bus::Kind::Ram);
  EXPECT_EQ(bus->kind(0x400000), Bus::Kind::Open);
  EXPECT_EQ(bus->ram_bytes(), 4u << 20);
}

TEST_F(BusTest, ByteAndWordAccessesUseLanes) {
  bus->write16(0x1000, 0x1234);
  bus->write8(0x1001, 0xAB);
  EXPECT_EQ(bus->read16(0x1000), 0x12AB);
  bus->write8(0x1000, 0xCD);
  EXPECT_EQ(bus->read16(0x1000), 0xCDAB);
  EXPECT_EQ(bus->read8(0x1000), 0xCD);
  EXPECT_EQ(bus->read8(0x1001), 0xAB);
  EXPECT_EQ(bus->read16(0x1001), 0xCDAB) << "address bit 0 is ignored for words";
  // A long write at the odd address 0x2001 lands at 0x2000, because bit 0 is dropped for word and
  // long accesses.
  bus->write32(0x2001, 0x11223344);
  EXPECT_EQ(bus->read16(0x2000), 0x1122);
  EXPECT_EQ(bus->read16(0x2002), 0x3344);
  EXPECT_EQ(bus->read16(0x1000 | 0xFF000000u), 0xCDAB) << "address bits 24-31 are ignored";
}

// The long read at 0xFFFFFE takes its high word from device index (0xFFFFFE - 0xFFE000) / 2 =
// 0xFFF, which reads 0xA5FF, and its low word from RAM at 0 after the wrap.
TEST_F(BusTest, LongAccessAtTheTopWrapsToAddressZero) {
  auto device = std::make_unique<RecordingDevice>();
  bus->map(0xFFE000, 0xFFFFFF, device.get());
  bus->write16(0x000000, 0x5678);
  EXPECT_EQ(bus->read32(0xFFFFFE), 0xA5FF5678u);
  bus->write32(0xFFFFFE, 0xDEADBEEF);
  EXPECT_EQ(bus->read16(0x000000), 0xBEEF);
  // The device sees exactly one read and one write; the wrapped halves at 0 go to RAM.
  ASSERT_EQ(device->log.size(), 2u);
  EXPECT_EQ(device->log[1], (Access{true, 0xFFF, 0xDEAD, 0xFFFF}));
}

// The index is (address - 0xE88000) / 2. A byte at an odd address uses the low lane 0x00FF, and a
// byte at an even address uses the high lane 0xFF00 with its value shifted up, so 0x42 at 0xE89FFE
// arrives as 0x4200 at index 0xFFF. The long read at 0xE88004 becomes two full-lane word reads, of
// indexes 2 and 3.
TEST_F(BusTest, DevicesSeeTheWordIndexFromTheirFirstAddressAndTheLanes) {
  auto device = std::make_unique<RecordingDevice>();
  bus->map(0xE88000, 0xE89FFF, device.get());
  EXPECT_EQ(bus->read8(0xE88001), 0x00);
  EXPECT_EQ(bus->read8(0xE88002), 0xA5);
  bus->write8(0xE88003, 0x42);
  bus->write8(0xE89FFE, 0x42);
  bus->write16(0xE88010, 0xBEEF);
  EXPECT_EQ(bus->read32(0xE88004), 0xA502A503u);
  const std::vector<Access> expected = {
      {false, 0, 0, 0x00FF},      {false, 1, 0, 0xFF00},      {true, 1, 0x42, 0x00FF},
      {true, 0xFFF, 0x4200, 0xFF00}, {true, 8, 0xBEEF, 0xFFFF}, {false, 2, 0, 0xFFFF},
      {false, 3, 0, 0xFFFF},
  };
  EXPECT_EQ(device->log, expected);
}

// An end address below the start maps no page, so the page stays open.
TEST_F(BusTest, MappingEndsBeforeItsFirstPageDoNothing) {
  auto device = std::make_unique<RecordingDevice>();
  bus->map(0xE90000, 0xE8FFFF, device.get());
  EXPECT_EQ(bus->kind(0xE90000), Bus::Kind::Open);
}

// iplrom() and cgrom() give the host direct word storage that bus writes cannot change; a FixedIo
// page reads all ones whatever was written.
TEST_F(BusTest, RomsAndFixedValuesCannotBeWritten) {
  bus->iplrom()[0] = 0x1122;
  bus->write16(0xFE0000, 0x3344);
  EXPECT_EQ(bus->read16(0xFE0000), 0x1122);
  EXPECT_EQ(bus->read8(0xFE0001), 0x22);
  bus->cgrom()[1] = 0x5566;
  bus->write8(0xF00002, 0x77);
  EXPECT_EQ(bus->read16(0xF00002), 0x5566);

  x68k::FixedIo fixed;
  bus->map(0xE86000, 0xE87FFF, &fixed);
  bus->write32(0xE86000, 0);
  EXPECT_EQ(bus->read32(0xE86000), 0xFFFFFFFFu);
  EXPECT_EQ(bus->read8(0xE86001), 0xFF);
}

// The first clean_dirty empties the dirty state so that only this test's writes are counted. Dirty
// marks cover 64-byte blocks: 0xEB803E is still in block 0, and 0xEB8040 starts block 1.
TEST_F(BusTest, PcgKeepsThe68000ByteOrderAndMarksItsBlockOnce) {
  bus->clean_dirty([](const void*, unsigned) {});
  bus->video_version = 7;
  bus->write8(0xEB8001, 0x5A);
  EXPECT_EQ(bus->read16(0xEB8000), 0x005A);
  const auto* bytes = reinterpret_cast<const uint8_t*>(bus->pcg());
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x5A) << "the odd byte sits at the odd address";
  EXPECT_EQ(bus->dirty_count(), 1u);
  EXPECT_EQ(bus->sprite_stamp, 7u);
  bus->write16(0xEB803E, 0x1234);  // same 64-byte block
  EXPECT_EQ(bus->dirty_count(), 1u);
  bus->write16(0xEB8040, 0x1234);  // next block
  EXPECT_EQ(bus->dirty_count(), 2u);
  EXPECT_EQ(bus->read8(0xEB8040), 0x12);
}

// Sprite writes copy video_version into sprite_stamp but leave the dirty count at 0.
TEST_F(BusTest, SpriteWritesStampWithoutMarkingBlocks) {
  bus->clean_dirty([](const void*, unsigned) {});
  bus->video_version = 42;
  bus->write16(0xEB0800, 0x00FF);
  EXPECT_EQ(bus->read16(0xEB0800), 0x00FF);
  EXPECT_EQ(bus->sprite_stamp, 42u);
  EXPECT_EQ(bus->dirty_count(), 0u);
}

struct Handed {
  const void* data;
  unsigned bytes;
};
// collect captures nothing, so what it is handed goes to this global.
std::vector<Handed> g_handed;
void collect(const void* data, unsigned bytes) { g_handed.push_back({data, bytes}); }

// The first clean hands over each whole area once: text and graphic VRAM at 512 KiB each, then PCG
// at 32 KiB. After that it hands over only the marked 64-byte blocks, in the order text, graphic,
// PCG. Offsets count in 16-bit words, so tvram() + 5 * 32 is byte 320, the start of block 5.
// Marking block 5 twice still gives a single entry, and the PCG byte 0x81 lies in block 2.
TEST_F(BusTest, CleanDirtyHandsOutEverythingOnceThenOnlyChangedBlocks) {
  g_handed.clear();
  bus->clean_dirty(&collect);
  ASSERT_EQ(g_handed.size(), 3u);
  EXPECT_EQ(g_handed[0].data, bus->tvram());
  EXPECT_EQ(g_handed[0].bytes, 524288u);
  EXPECT_EQ(g_handed[1].data, bus->gvram());
  EXPECT_EQ(g_handed[1].bytes, 524288u);
  EXPECT_EQ(g_handed[2].data, bus->pcg());
  EXPECT_EQ(g_handed[2].bytes, 32768u);

  g_handed.clear();
  bus->clean_dirty(&collect);
  EXPECT_TRUE(g_handed.empty());

  bus->mark_dirty(5);
  bus->mark_dirty(x68k::Bus::kGraphicBlock0 + 2);
  bus->write8(0xEB8081, 1);  // PCG block 2
  bus->mark_dirty(5);
  bus->clean_dirty(&collect);
  ASSERT_EQ(g_handed.size(), 3u);
  EXPECT_EQ(g_handed[0].data, bus->tvram() + 5 * 32);
  EXPECT_EQ(g_handed[1].data, bus->gvram() + 2 * 32);
  EXPECT_EQ(g_handed[2].data, bus->pcg() + 2 * 32);
  for (const Handed& h : g_handed) EXPECT_EQ(h.bytes, 64u);

  g_handed.clear();
  bus->clean_dirty(&collect);
  EXPECT_TRUE(g_handed.empty());
  bus->mark_dirty(5);
  EXPECT_EQ(bus->dirty_count(), 1u) << "cleaned bits can be marked again";
}

// The pointers in video() are the same as those the separate accessors return.
TEST_F(BusTest, VideoPointersFollowTheAreaOrder) {
  const x68k_video_memory* v = bus->video();
  EXPECT_EQ(v->tvram, bus->tvram());
  EXPECT_EQ(v->gvram, bus->gvram());
  EXPECT_EQ(v->pcg, bus->pcg());
  EXPECT_EQ(v->sprite, bus->sprite());
  EXPECT_EQ(v->palette, bus->palette());
}

}  // namespace
