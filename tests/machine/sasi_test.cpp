// The SASI controller driven through its ports as the IPL's driver does:
// selection, command bytes, sector data through the data port or the DMA
// side, status and message; images generated per test, opened per sector.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/sasi.h"
#include "machine/scheduler.h"
#include "support/hard_disk_images.h"
#include "support/image_host.h"
#include "support/machine_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using x68k::Sasi;

// Sectors are 256 bytes; sector s of an image made by sectors() equals hard_disk_images::block(s,
// kSector), which is what the reads below are compared against.
constexpr int kSector = 256;
// Word indexes of the ports (odd bytes 0xE96001, 0xE96003, 0xE96007).
constexpr unsigned kDataPort = 0;
// Reading word 1 gives the phase bits; writing 0x00 to it while in selection moves the controller
// on to the command phase.
constexpr unsigned kStatusPort = 1;
// Writing a one-bit-per-ID mask here selects a target.
constexpr unsigned kSelectPort = 3;

// In these 6-byte commands, bits 7-5 of byte 1 hold the LUN, and the rest of byte 1 with bytes 2
// and 3 form a 21-bit sector number; byte 4 is the count. For example, 0x60 gives LUN 3, and 0x00
// 0x00 0x03 gives sector 3.
constexpr uint8_t kRead = 0x08;
constexpr uint8_t kWrite = 0x0A;

// The count is widened to 64 bits before the multiply, so large counts cannot wrap in 32-bit
// arithmetic.
Bytes sectors(uint32_t count) { return hard_disk_images::image(uint64_t(count) * kSector, kSector); }

class SasiTest : public ::testing::Test {
 protected:
  void SetUp() override { attach(false); }

  // Each attach empties the image host's counters and failure flags, the recorded IRQ levels and
  // the scheduler, so a test can re-attach with a media slot (attach(true)) and start from a clean
  // slate.
  void attach(bool media_slot) {
    image_host::reset();
    irqs.clear();
    scheduler.clear(nullptr, nullptr, nullptr);
    // The paths array itself is handed over, so units named by set_unit after attach are still
    // seen by later commands.
    sasi.attach(scheduler, image_host::table(media_slot), nullptr, &irq, paths);
  }

  // Writes the image and names it as the unit's path.
  std::string set_unit(int unit, const Bytes& bytes) {
    const std::string name = "unit" + std::to_string(unit) + ".hdf";
    dir.write(name, bytes);
    // The path is truncated to fit the 300-byte entry.
    std::snprintf(paths[unit], sizeof paths[unit], "%s", dir.file(name).c_str());
    return name;
  }

  // Every access uses the low byte lane (mask 0x00FF), because the ports sit on odd bytes.
  void select(uint8_t ids) { sasi.write(kSelectPort, ids, 0x00FF); }
  uint8_t port() { return uint8_t(sasi.read(kStatusPort, 0x00FF)); }
  uint8_t data() { return uint8_t(sasi.read(kDataPort, 0x00FF)); }
  void put(uint8_t byte) { sasi.write(kDataPort, byte, 0x00FF); }

  // Selection of the ID, the command phase, then the command bytes.
  void command(int id, const Bytes& cdb) {
    select(uint8_t(1u << id));
    ASSERT_EQ(sasi.phase(), Sasi::kSelection) << "ID " << id << " did not answer";
    // The 0x00 write is the acknowledgement that ends selection; the controller then expects CDB
    // bytes, and the command runs on its last byte.
    sasi.write(kStatusPort, 0x00, 0x00FF);
    ASSERT_EQ(sasi.phase(), Sasi::kCommand);
    for (uint8_t b : cdb) put(b);
  }

  // The status byte, after which the message byte 0x00 frees the bus.
  int finish() {
    // A return of -1 means the command never reached the status phase, so a caller's expected
    // status cannot match by accident.
    if (sasi.phase() != Sasi::kStatus) return -1;
    // Reading the status byte moves on to the message phase, and reading the message byte frees
    // the bus; both reads are needed.
    const int status = data();
    EXPECT_EQ(sasi.phase(), Sasi::kMessage);
    EXPECT_EQ(data(), 0x00) << "message byte";
    EXPECT_EQ(sasi.phase(), Sasi::kBusFree);
    return status;
  }

  Bytes read_dma(size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
      const int v = sasi.dma_read();
      // dma_read returns a negative value whenever no byte is offered, so the size of the result
      // shows exactly how far the transfer went.
      if (v < 0) break;
      out.push_back(uint8_t(v));
    }
    return out;
  }

  // These are static because the controller takes a plain function pointer; each call records one
  // level of the interrupt line.
  static void irq(bool on) { irqs.push_back(on); }
  static inline std::vector<bool> irqs;

  machine_host::TempDir dir;
  x68k::Scheduler scheduler;
  Sasi sasi;
  // There is one entry per unit; unit = 2 × ID + LUN, so 16 entries cover IDs 0-7.
  char paths[16][300] = {};
};

// An ID answers when unit 2i or 2i+1 has an image. With several bits set, the lowest one wins:
// 0x81 picks ID 0 (unit 0 present), and 0x03 picks ID 0, whose units 0 and 1 are empty in that
// case.
TEST_F(SasiTest, SelectionAnswersWhenEitherUnitOfTheIdHasAnImage) {
  struct Case {
    const char* what;
    std::vector<int> units;  // units with an image
    uint8_t select;
    bool answers;
  };
  const Case cases[] = {
      {"ID 1 through its LUN 1 (unit 3)", {3}, 0x02, true},
      {"ID 1 through its LUN 0 (unit 2)", {2}, 0x02, true},
      {"ID 2 with units 4 and 5 empty", {3}, 0x04, false},
      {"lowest bit names the ID", {0}, 0x81, true},
      {"lowest bit names an empty ID", {2}, 0x03, false},
      {"ID 7 by unit 15", {15}, 0x80, true},
  };
  for (const Case& c : cases) {
    // Paths are cleared first so that images from an earlier case cannot answer. The reset then
    // returns the bus to free before the next selection.
    for (auto& p : paths) p[0] = 0;
    for (int u : c.units) set_unit(u, sectors(1));
    sasi.reset();
    select(c.select);
    EXPECT_EQ(sasi.phase(), c.answers ? Sasi::kSelection : Sasi::kBusFree) << c.what;
    EXPECT_EQ(port(), c.answers ? 0x02 : 0x00) << c.what << ": status port";
  }
}

// The phase codes read from the port are: bus free 0x00, selection 0x02, command 0x0B, data in
// 0x07, status 0x0F, message 0x1F.
TEST_F(SasiTest, StatusPortShowsEachPhase) {
  set_unit(0, sectors(4));
  EXPECT_EQ(port(), 0x00) << "bus free";
  select(0x01);
  EXPECT_EQ(port(), 0x02) << "selection";
  sasi.write(kStatusPort, 0x00, 0x00FF);
  EXPECT_EQ(port(), 0x0B) << "command";
  // This is a READ of one sector starting at sector 1.
  for (uint8_t b : Bytes{kRead, 0, 0, 1, 1, 0}) put(b);
  EXPECT_EQ(port(), 0x07) << "data in";
  read_dma(kSector);
  EXPECT_EQ(port(), 0x0F) << "status";
  data();
  EXPECT_EQ(port(), 0x1F) << "message";
  data();
  EXPECT_EQ(port(), 0x00) << "bus free again";
  // The other registers read as open bus, and a write in the wrong lane is no selection.
  EXPECT_EQ(sasi.read(2, 0xFFFF), 0xFFFF);
  EXPECT_EQ(sasi.read(kSelectPort, 0xFFFF), 0xFFFF);
  // The value is put in the high lane with mask 0xFF00, so no ID bit reaches the low byte and
  // nothing is selected.
  sasi.write(kSelectPort, 0x0100, 0xFF00);
  EXPECT_EQ(sasi.phase(), Sasi::kBusFree);
}

// The CDB length comes from the opcode's group (bits 7-5): group 0 and group 7 take 6 bytes, group
// 1 takes 10, and group 2 takes 8. Unknown commands still take their full length before they
// answer with status 0x02.
TEST_F(SasiTest, CommandLengthFollowsTheGroup) {
  struct Case {
    uint8_t op;
    int length;
    int status;
  };
  const Case cases[] = {
      {0x00, 6, 0x00},   // TEST UNIT READY
      {0x28, 10, 0x02},  // group 1, unknown here
      {0x40, 8, 0x02},   // group 2
      {0xE0, 6, 0x02},   // group 7
  };
  set_unit(0, sectors(4));
  for (const Case& c : cases) {
    Bytes cdb(size_t(c.length), 0);
    cdb[0] = c.op;
    // The CDB is sent one byte short, to show that the controller stays in the command phase until
    // the group's length is complete.
    cdb.pop_back();
    command(0, cdb);
    EXPECT_EQ(sasi.phase(), Sasi::kCommand) << std::hex << int(c.op) << ": one byte short";
    put(0);
    EXPECT_EQ(finish(), c.status) << std::hex << int(c.op);
  }
}

TEST_F(SasiTest, ReadOfTwoSectorsRaisesTheRequestForEachAndInterruptsOnceAtStatus) {
  set_unit(0, sectors(8));
  // This reads 2 sectors starting at sector 3. REQ is raised anew for each sector.
  command(0, {kRead, 0x00, 0x00, 0x03, 0x02, 0x00});
  for (uint32_t s = 3; s < 5; ++s) {
    EXPECT_TRUE(sasi.request()) << "sector " << s;
    EXPECT_EQ(sasi.phase(), Sasi::kDataIn) << "sector " << s;
    EXPECT_EQ(read_dma(kSector), hard_disk_images::block(s, kSector)) << "sector " << s;
  }
  EXPECT_FALSE(sasi.request());
  EXPECT_EQ(sasi.dma_read(), -1) << "no data in the status phase";
  // The line is recorded low before the transfer and rises only when the status phase begins;
  // finish() lowers it again.
  EXPECT_EQ(irqs, std::vector<bool>({false, true}));
  EXPECT_EQ(finish(), 0x00);
  EXPECT_EQ(irqs, std::vector<bool>({false, true, false}));
  // Each sector opens and closes the image, so the counts must balance once the command ends.
  EXPECT_EQ(image_host::state().opens, image_host::state().closes) << "an image stayed open";
}

// A count byte of 0 means 256 sectors: 2 + 256 = 258. The range is checked before any data phase,
// so a 257-sector image yields no byte at all and ends with status 0x02.
TEST_F(SasiTest, ReadCountZeroMeansTwoHundredFiftySixSectors) {
  // Sector 2 + 256 sectors fit exactly; one sector less does not.
  set_unit(0, sectors(258));
  command(0, {kRead, 0x00, 0x00, 0x02, 0x00, 0x00});
  // One byte more than 256 sectors is asked for, to prove the transfer stops exactly at the end.
  Bytes got = read_dma(256 * kSector + 1);
  ASSERT_EQ(got.size(), 256u * kSector);
  EXPECT_EQ(Bytes(got.end() - kSector, got.end()), hard_disk_images::block(257, kSector));
  EXPECT_EQ(finish(), 0x00);

  set_unit(0, sectors(257));
  command(0, {kRead, 0x00, 0x00, 0x02, 0x00, 0x00});
  EXPECT_EQ(sasi.dma_read(), -1);
  EXPECT_EQ(finish(), 0x02);
}

TEST_F(SasiTest, ReadThroughTheDataPortAddressesUnitsByLun) {
  // LUN n of ID i is unit 2i + n; LUNs 2-7 reach the units of higher IDs.
  set_unit(0, sectors(4));
  const Bytes eight = sectors(8);
  set_unit(3, Bytes(eight.begin() + 4 * kSector, eight.end()));  // starts with block 4
  // Byte 1 = 0x60 gives LUN 3, so the unit is 2 × 0 + 3 = 3. Because unit 3's image starts with
  // block 4, its sector 1 equals block 5.
  command(0, {kRead, 0x60, 0x00, 0x01, 0x01, 0x00});  // ID 0 LUN 3 = unit 3
  Bytes got;
  // This transfer is a programmed read: each data-port read takes one byte.
  for (int i = 0; i < kSector; ++i) got.push_back(data());
  EXPECT_EQ(got, hard_disk_images::block(5, kSector)) << "sector 1 of unit 3";
  EXPECT_EQ(finish(), 0x00);
}

TEST_F(SasiTest, UnitsBeyondTheSixteenPathsHaveNoMedium) {
  set_unit(14, sectors(4));
  // ID 7 with LUN 2 gives unit 2 × 7 + 2 = 16, which is past the 16 path entries, so it answers
  // status 0x02.
  command(7, {0x00, 0x00, 0, 0, 0, 0});  // ID 7 LUN 0 = unit 14
  EXPECT_EQ(finish(), 0x00);
  command(7, {0x00, 0x40, 0, 0, 0, 0});  // ID 7 LUN 2 = unit 16
  EXPECT_EQ(finish(), 0x02);
  command(7, {kRead, 0x40, 0, 0, 1, 0});
  EXPECT_EQ(finish(), 0x02);
}

// Every case ends without a data phase. For the range cases: sector 7 + 2 sectors = 9 > 8, and a
// write at sector 8 starts past the end. The file is compared at the end to show that nothing was
// written.
TEST_F(SasiTest, CommandsWithoutDataAndTheirErrors) {
  struct Case {
    const char* what;
    Bytes cdb;
    int status;
  };
  const Case cases[] = {
      {"TEST UNIT READY", {0x00, 0x00, 0, 0, 0, 0}, 0x00},
      {"REZERO UNIT", {0x01, 0x00, 0, 0, 0, 0}, 0x00},
      {"SEEK", {0x0B, 0x00, 0, 0, 2, 0}, 0x00},
      {"TEST UNIT READY of empty LUN 1", {0x00, 0x20, 0, 0, 0, 0}, 0x02},
      {"SEEK of empty LUN 1", {0x0B, 0x20, 0, 0, 0, 0}, 0x02},
      {"READ beyond the end", {kRead, 0x00, 0x00, 0x07, 0x02, 0x00}, 0x02},
      {"WRITE beyond the end", {kWrite, 0x00, 0x00, 0x08, 0x01, 0x00}, 0x02},
      {"READ of empty LUN 1", {kRead, 0x20, 0, 0, 1, 0}, 0x02},
      {"unknown command", {0x05, 0x00, 0, 0, 0, 0}, 0x02},
  };
  const std::string name = set_unit(0, sectors(8));
  const Bytes before = dir.read(name);
  for (const Case& c : cases) {
    command(0, c.cdb);
    EXPECT_EQ(sasi.phase(), Sasi::kStatus) << c.what << ": no data phase";
    EXPECT_FALSE(sasi.request()) << c.what;
    EXPECT_EQ(finish(), c.status) << c.what;
  }
  EXPECT_EQ(dir.read(name), before);
}

// REQUEST SENSE (0x03) treats byte 3 as its allocation length: 0 means 4 bytes, 1-3 are taken as
// given, and anything above 4 is capped at 4. There is no DMA request, so the bytes are read from
// the data port until the phase changes.
TEST_F(SasiTest, RequestSenseAnswersFourFixedBytesByProgrammedReads) {
  struct Case {
    uint8_t byte3;
    size_t length;
  };
  const Case cases[] = {{0, 4}, {1, 1}, {3, 3}, {4, 4}, {5, 4}, {0xFF, 4}};
  set_unit(0, sectors(1));
  for (const Case& c : cases) {
    command(0, {0x03, 0x00, 0x00, c.byte3, 0x00, 0x00});
    EXPECT_FALSE(sasi.request()) << "byte 3 = " << int(c.byte3);
    Bytes got;
    while (sasi.phase() == Sasi::kDataIn) got.push_back(data());
    const Bytes sense = {0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(got, Bytes(sense.begin(), sense.begin() + long(c.length))) << "byte 3 = " << int(c.byte3);
    EXPECT_EQ(finish(), 0x00);
  }
}

TEST_F(SasiTest, WriteStoresSectorsInPlace) {
  const std::string name = set_unit(0, sectors(6));
  command(0, {kWrite, 0x00, 0x00, 0x02, 0x02, 0x00});
  Bytes expected = dir.read(name);
  for (int s = 0; s < 2; ++s) {
    // Each byte is written through DMA while the data phase accepts it. The pattern differs per
    // sector, so a misplaced sector would show.
    ASSERT_TRUE(sasi.request()) << "sector " << s;
    for (int i = 0; i < kSector; ++i) {
      const uint8_t v = uint8_t(0xA0 + s + i * 3);
      expected[size_t(2 + s) * kSector + size_t(i)] = v;
      ASSERT_TRUE(sasi.dma_write(v));
    }
  }
  // After 512 bytes the phase has moved to status, so dma_write refuses the byte and returns
  // false.
  EXPECT_FALSE(sasi.dma_write(0)) << "no data phase any more";
  EXPECT_EQ(finish(), 0x00);
  EXPECT_EQ(dir.read(name), expected);
}

TEST_F(SasiTest, FailedWriteEndsInCheckConditionAfterTheSector) {
  const std::string name = set_unit(0, sectors(4));
  const Bytes before = dir.read(name);
  command(0, {kWrite, 0x00, 0x00, 0x01, 0x02, 0x00});
  // Writes fail only after the command is accepted. The status therefore comes after the first
  // full sector, the second sector is never asked for, and the file keeps its old bytes.
  image_host::state().fail_writes = true;
  for (int i = 0; i < kSector; ++i) put(0x11);
  EXPECT_EQ(finish(), 0x02);
  EXPECT_EQ(dir.read(name), before);
}

TEST_F(SasiTest, SetDriveParametersTakesTenBytesThroughTheDataPort) {
  set_unit(0, sectors(1));
  // Opcode 0xC2 takes 10 parameter bytes through the data port with no DMA request. The status
  // follows the tenth byte.
  command(0, {0xC2, 0x00, 0, 0, 0, 0});
  EXPECT_EQ(sasi.phase(), Sasi::kDataOut);
  EXPECT_FALSE(sasi.request());
  for (int i = 0; i < 9; ++i) put(uint8_t(i));
  EXPECT_EQ(sasi.phase(), Sasi::kDataOut);
  put(9);
  EXPECT_EQ(finish(), 0x00);
}

// Both 0x04 and 0x06 clear 33 sectors starting at the CDB's sector, and bytes 4-5 are ignored.
// Against 99 sectors: start 66 clears 66-98 exactly, while start 67 (67 + 33 = 100), start 98 and
// the 21-bit maximum all fail and leave the image unchanged.
TEST_F(SasiTest, FormatClearsExactlyThirtyThreeSectorsInsideTheImage) {
  struct Case {
    const char* what;
    Bytes cdb;
    uint32_t first;  // first sector cleared, when status 0
    int status;
  };
  const Case cases[] = {
      {"FORMAT from sector 33", {0x04, 0x00, 0x00, 0x21, 0x07, 0x99}, 33, 0x00},
      {"alternate FORMAT from sector 0", {0x06, 0x00, 0x00, 0x00, 0xFF, 0xFF}, 0, 0x00},
      {"FORMAT of the last track", {0x04, 0x00, 0x00, 0x42, 0x00, 0x00}, 66, 0x00},
      {"FORMAT at the last sector", {0x04, 0x00, 0x00, 0x62, 0x00, 0x00}, 0, 0x02},
      {"FORMAT one sector short of a track", {0x04, 0x00, 0x00, 0x43, 0x00, 0x00}, 0, 0x02},
      {"FORMAT beyond the 21-bit end", {0x04, 0x1F, 0xFF, 0xFF, 0x00, 0x00}, 0, 0x02},
      {"FORMAT of empty LUN 1", {0x04, 0x20, 0x00, 0x00, 0x00, 0x00}, 0, 0x02},
  };
  for (const Case& c : cases) {
    const std::string name = set_unit(0, sectors(99));
    Bytes expected = dir.read(name);
    if (c.status == 0x00) std::fill_n(expected.begin() + long(c.first) * kSector, 33 * kSector, 0);
    command(0, c.cdb);
    EXPECT_EQ(finish(), c.status) << c.what;
    EXPECT_EQ(dir.read(name), expected) << c.what;
  }
}

TEST_F(SasiTest, CommandWaitsForTheMediumAndRetriesEveryMillisecond) {
  // A media slot is attached. not_ready = 2 makes the image host answer "not ready" to the early
  // availability questions.
  attach(true);
  const std::string path = dir.file(set_unit(0, sectors(4)));
  image_host::state().not_ready = 2;
  command(0, {kRead, 0x00, 0x00, 0x01, 0x01, 0x00});
  EXPECT_EQ(sasi.phase(), Sasi::kWaitMedium);
  // While it waits, the status port reads 0x02, and each such read asks again whether the medium
  // is ready.
  EXPECT_EQ(port(), 0x02) << "each status read asks again";
  EXPECT_EQ(sasi.phase(), Sasi::kWaitMedium);
  ASSERT_TRUE(scheduler.armed(0));
  // A retry poll is armed in scheduler slot 0 for Sasi::kPollPs after time 0. Dispatching to that
  // deadline retries, enters data in and disarms the poll.
  EXPECT_EQ(scheduler.deadline_ps(0), Sasi::kPollPs);
  scheduler.dispatch(Sasi::kPollPs);
  EXPECT_EQ(sasi.phase(), Sasi::kDataIn);
  EXPECT_FALSE(scheduler.armed(0));
  const std::vector<image_host::MediaQuestion>& q = image_host::state().questions;
  ASSERT_EQ(q.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q[size_t(i)].path, path);
    EXPECT_EQ(q[size_t(i)].offset, 0) << "question " << i;
    EXPECT_EQ(q[size_t(i)].length, 0u) << "question " << i;
  }
  // Four whole-image questions (offset 0, length 0) come before the question about the sector's
  // own range: sector 1 is bytes 256-511.
  EXPECT_EQ(q[4].offset, 256) << "the sector's own range";
  EXPECT_EQ(q[4].length, 256u);
  EXPECT_EQ(read_dma(kSector), hard_disk_images::block(1, kSector));
  EXPECT_EQ(finish(), 0x00);
}

TEST_F(SasiTest, SectorWaitsForTheMediumWithTheRequestDropped) {
  attach(true);
  set_unit(0, sectors(4));
  command(0, {kRead, 0x00, 0x00, 0x00, 0x02, 0x00});
  ASSERT_EQ(sasi.phase(), Sasi::kDataIn);
  // The medium becomes not ready between sectors. After the first 256 bytes, REQ drops and the
  // controller waits; the poll then restores REQ for sector 1.
  image_host::state().not_ready = 1;
  EXPECT_EQ(read_dma(kSector + 1).size(), size_t(kSector)) << "the second sector is not ready";
  EXPECT_EQ(sasi.phase(), Sasi::kWaitMedium);
  EXPECT_FALSE(sasi.request());
  scheduler.dispatch(scheduler.deadline_ps(0));
  EXPECT_TRUE(sasi.request());
  EXPECT_EQ(read_dma(kSector), hard_disk_images::block(1, kSector));
  EXPECT_EQ(finish(), 0x00);
}

TEST_F(SasiTest, ResetFreesTheBusFromAnyPhase) {
  attach(true);
  set_unit(0, sectors(4));
  command(0, {kRead, 0x00, 0x00, 0x00, 0x02, 0x00});
  ASSERT_TRUE(sasi.request());
  // A reset in data in drops REQ and frees the bus.
  sasi.reset();
  EXPECT_EQ(sasi.phase(), Sasi::kBusFree);
  EXPECT_FALSE(sasi.request());

  image_host::state().not_ready = 1;
  command(0, {kRead, 0x00, 0x00, 0x00, 0x01, 0x00});
  ASSERT_EQ(sasi.phase(), Sasi::kWaitMedium);
  sasi.reset();
  // A reset while waiting for the medium also cancels the armed poll and leaves the interrupt line
  // low.
  EXPECT_FALSE(scheduler.armed(0)) << "the poll is disarmed";
  EXPECT_EQ(sasi.phase(), Sasi::kBusFree);
  EXPECT_FALSE(irqs.back());
}

}  // namespace
