// The SCSI board's protocol controller and the disk and CD-ROM targets behind
// it, driven by a test initiator through the SPC registers the way a driver
// does: selection, the command and data phases by programmed transfer,
// status and message by hand with Set/Reset ACK/REQ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/scsi_target.h"
#include "machine/spc.h"
#include "support/hard_disk_images.h"
#include "support/hex_bytes.h"
#include "support/image_host.h"
#include "support/machine_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using x68k::ScsiTarget;
using x68k::Spc;

// SCMD command codes written to the SPC; the helpers below use them to select, transfer, reset the
// bus and step ACK/REQ.
constexpr uint8_t kSelect = 0x20;
constexpr uint8_t kResetAckReq = 0xC0;
constexpr uint8_t kSetAckReq = 0xE0;
constexpr uint8_t kTransfer = 0x80;
constexpr uint8_t kBusReset = 0x10;

// Bus phases written to PCTL before a transfer; run() expects the target to end in phase 3 for
// status.
constexpr int kDataOut = 0;
constexpr int kDataIn = 1;
constexpr int kCommand = 2;

constexpr uint32_t kMiB = 1048576;
constexpr uint32_t kCdBytes = 2048000;  // 1000 blocks of 2048

// Builds a 10-byte READ(10) CDB: the block number big-endian in bytes 2–5 and the block count in
// bytes 7–8. For example, block 997 with count 3 gives bytes 2–5 = 00 00 03 E5 and bytes 7–8 = 00
// 03.
Bytes read10(uint32_t block, uint16_t count) {
  return {0x28, 0, uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block), 0,
          uint8_t(count >> 8), uint8_t(count), 0};
}

// Same layout as read10, with only the opcode byte changed.
Bytes write10(uint32_t block, uint16_t count) {
  Bytes cdb = read10(block, count);
  cdb[0] = 0x2A;
  return cdb;
}

// Bit 1 of byte 1 asks for MSF addresses, byte 6 is the starting track, and bytes 7–8 give the
// allocation length.
Bytes read_toc(bool msf, uint8_t first, uint16_t allocation) {
  return {0x43, uint8_t(msf ? 0x02 : 0x00), 0, 0, 0, 0, first, uint8_t(allocation >> 8), uint8_t(allocation), 0};
}

const Bytes kReadCapacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Reads four bytes at an offset as a big-endian value, the order READ CAPACITY uses for its
// last-block and block-length fields.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class ScsiTest : public ::testing::Test {
 protected:
  void SetUp() override { attach(false); }

  // Resets the image host's counters and the interrupt log, gives every target the chosen host
  // table and no image, then wires the SPC to the seven targets and to irq. The media-slot table
  // is the one whose not_ready count makes a target wait.
  void attach(bool media_slot) {
    image_host::reset();
    irqs.clear();
    for (ScsiTarget& t : targets) {
      t.attach(image_host::table(media_slot));
      t.set_image(nullptr);
    }
    spc.attach(targets, &irq);
  }

  // Writes the bytes into the temporary directory and mounts that file on the target; a mount that
  // does not return 0 fails the test.
  std::string set_image(int id, const std::string& name, const Bytes& bytes) {
    dir.write(name, bytes);
    EXPECT_EQ(targets[id].set_image(dir.file(name).c_str()), 0);
    return name;
  }
  // The name ends in .hds, so the target treats it as a 512-byte-block disk.
  std::string disk(int id, uint32_t size = kMiB) {
    return set_image(id, "disk" + std::to_string(id) + ".hds", hard_disk_images::image(size, 512));
  }
  // The .iso name makes the target a CD-ROM with 2048-byte blocks.
  std::string cd(int id, uint32_t size = kCdBytes) {
    return set_image(id, "cd" + std::to_string(id) + ".iso", hard_disk_images::image(size, 2048));
  }

  uint8_t reg(int r) { return uint8_t(spc.read(r)); }
  void set(int r, uint8_t v) { spc.write(r, v); }
  // The transfer counter is 24 bits spread over three registers, high byte first; 0x001000 writes
  // 00, 10, 00.
  void counter(uint32_t n) {
    set(Spc::kTch, uint8_t(n >> 16));
    set(Spc::kTcm, uint8_t(n >> 8));
    set(Spc::kTcl, uint8_t(n));
  }
  uint32_t counter() { return uint32_t(reg(Spc::kTch)) << 16 | uint32_t(reg(Spc::kTcm)) << 8 | reg(Spc::kTcl); }

  // Clears all pending interrupts by writing 0xFF to INTS, puts the target's bit and the
  // initiator's bit 7 in TEMP (ID 3 gives 0x88), and starts selection. A command-complete
  // interrupt means the target answered, and INTS is cleared again so later checks begin from
  // zero.
  bool select(int id) {
    set(Spc::kInts, 0xFF);
    set(Spc::kTemp, uint8_t(1u << id | 0x80));  // the initiator's own ID 7 is set too
    set(Spc::kScmd, kSelect);
    const bool answered = reg(Spc::kInts) & Spc::kCommandComplete;
    set(Spc::kInts, 0xFF);
    return answered;
  }

  // Programmed output: set the phase, load the counter with the byte count, start the transfer,
  // then push each byte through DREG.
  void transfer_out(int phase, const Bytes& bytes) {
    set(Spc::kPctl, uint8_t(phase));
    counter(uint32_t(bytes.size()));
    set(Spc::kScmd, kTransfer);
    for (uint8_t b : bytes) set(Spc::kDreg, b);
  }

  // Up to n bytes, until the FIFO runs dry.
  Bytes transfer_in(int phase, uint32_t n) {
    set(Spc::kPctl, uint8_t(phase));
    counter(n);
    set(Spc::kScmd, kTransfer);
    Bytes out;
    while (out.size() < n && !(reg(Spc::kSsts) & 0x01)) out.push_back(reg(Spc::kDreg));
    return out;
  }

  // One byte of the status or message phase moved by hand through TEMP.
  uint8_t by_hand() {
    set(Spc::kScmd, kSetAckReq);
    const uint8_t v = reg(Spc::kTemp);
    set(Spc::kScmd, kResetAckReq);
    return v;
  }

  // A status or message of -1 means the command never reached that phase, either because selection
  // failed or because the target was not in the status phase afterwards.
  struct Result {
    Bytes data;
    int status = -1;
    int message = -1;
  };

  // A whole command: the data-in bytes (at most `in`), or the data-out bytes
  // given, then status and message, after which the target must have let go.
  Result run(int id, const Bytes& cdb, uint32_t in = 0, const Bytes& out = {}) {
    Result r;
    if (!select(id)) return r;
    transfer_out(kCommand, cdb);
    if (in) r.data = transfer_in(kDataIn, in);
    if (!out.empty()) transfer_out(kDataOut, out);
    if ((reg(Spc::kPsns) & 7) != 3) return r;
    r.status = by_hand();
    r.message = by_hand();
    EXPECT_EQ(reg(Spc::kInts), Spc::kDisconnected) << "the target let go after the message";
    EXPECT_EQ(reg(Spc::kPsns), 0);
    set(Spc::kInts, 0xFF);
    return r;
  }

  // REQUEST SENSE with the allocation length in byte 4; up to 18 bytes are read, so a smaller
  // allocation shows as a shorter result.
  Bytes sense(int id, uint8_t allocation = 18) { return run(id, {0x03, 0, 0, 0, allocation, 0}, 18).data; }

  // A plain function has to serve as the SPC's interrupt callback, so the log of line levels is
  // static and attach() clears it for each test.
  static void irq(bool on) { irqs.push_back(on); }
  static inline std::vector<bool> irqs;

  machine_host::TempDir dir;
  // Targets for IDs 0 to 6; ID 7 is the initiator's own bit in select().
  ScsiTarget targets[7];
  Spc spc;
};

// The last block is size / block_bytes - 1 and a partial block is dropped. 1 MiB / 512 gives
// 0x7FF; 2048000 / 2048 gives 0x3E7; 4096 / 2048 gives 1; 1000 / 512 gives 0. Only a final ".iso"
// in any letter case picks 2048-byte blocks, so "game.iso.hds", "iso" and "cd.isox" count 4096 /
// 512 - 1 = 7 or 0x7FF blocks of 512.
TEST_F(ScsiTest, ReadCapacityCountsBlocksOfTheImageKind) {
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t last_block;
    uint32_t block_bytes;
  };
  const Case cases[] = {
      {"disk.hds", kMiB, 0x7FF, 512},        {"cd.ISO", kCdBytes, 0x3E7, 2048},
      {"cd.iso", 4096, 1, 2048},             {"cd.iSo", kCdBytes + 100, 0x3E7, 2048},
      {"disk.hdf", 1000, 0, 512},            {"game.iso.hds", kMiB, 0x7FF, 512},
      {"iso", 4096, 7, 512},                 {"cd.isox", 4096, 7, 512},
  };
  for (const Case& c : cases) {
    set_image(3, c.name, Bytes(c.size, 0));
    const Result r = run(3, kReadCapacity, 8);
    ASSERT_EQ(r.data.size(), 8u) << c.name;
    EXPECT_EQ(be32(r.data, 0), c.last_block) << c.name;
    EXPECT_EQ(be32(r.data, 4), c.block_bytes) << c.name;
    EXPECT_EQ(r.status, 0x00) << c.name;
    EXPECT_EQ(r.message, 0x00) << c.name;
  }
  // Every image a command opened was closed again by the end.
  EXPECT_EQ(image_host::state().opens, image_host::state().closes) << "an image stayed open";
}

TEST_F(ScsiTest, InquiryAnswersUpToTheAllocationLength) {
  disk(0);
  cd(1);
  Bytes disk_full(56, 0), cd_full(56, 0);
  const Bytes disk_head = {0x00, 0x00, 0x05, 0x01, 0x34}, cd_head = {0x05, 0x80, 0x05, 0x02, 0x20};
  std::copy(disk_head.begin(), disk_head.end(), disk_full.begin());
  std::copy(cd_head.begin(), cd_head.end(), cd_full.begin());
  const std::string disk_id = " SEAGATE          ST225N1.00", cd_id = "Sony    CDU-76S         1.0 ";
  std::copy(disk_id.begin(), disk_id.end(), disk_full.begin() + 8);
  std::copy(cd_id.begin(), cd_id.end(), cd_full.begin() + 8);
  // Reply to an inquiry addressed to a logical unit that does not exist: first byte 0x7F and the
  // rest zero.
  Bytes no_lun(36, 0);
  no_lun[0] = 0x7F;

  struct Case {
    const char* what;
    int id;
    uint8_t byte1;
    uint8_t allocation;
    Bytes expected;
  };
  // The LUN sits in the top three bits of CDB byte 1, so 0x20 is LUN 1 and 0xE0 is LUN 7. With
  // allocation 0 nothing is sent, and 255 caps the reply at the full 56 bytes.
  const Case cases[] = {
      {"disk, 5 bytes", 0, 0x00, 5, disk_head},
      {"CD-ROM, 5 bytes", 1, 0x00, 5, cd_head},
      {"disk, all", 0, 0x00, 255, disk_full},
      {"CD-ROM, 36 bytes", 1, 0x00, 36, Bytes(cd_full.begin(), cd_full.begin() + 36)},
      {"disk, nothing", 0, 0x00, 0, {}},
      {"LUN 1, all", 0, 0x20, 255, no_lun},
      {"LUN 7 of the CD-ROM, 2 bytes", 1, 0xE0, 2, {0x7F, 0x00}},
  };
  for (const Case& c : cases) {
    // Up to 255 bytes are offered to read, so any limit on the data comes from the allocation byte
    // alone.
    const Result r = run(c.id, {0x12, c.byte1, 0, 0, c.allocation, 0}, 255);
    EXPECT_EQ(r.data, c.expected) << c.what << ": " << hex_bytes::of(r.data);
    EXPECT_EQ(r.status, 0x00) << c.what;
  }
}

TEST_F(ScsiTest, FailuresLeaveTheirSenseForOneRequestSense) {
  disk(0);
  cd(1);
  struct Case {
    const char* what;
    int id;
    Bytes cdb;
    uint8_t key;
    uint8_t code;
  };
  // Beyond-the-end cases: READ(6) at 0x07FF with count 2 and READ(10) at 0x7FF with count 2 both
  // need block 2048 of a 2048-block disk; 0xFFFFFFFF shows the check does not overflow when the
  // count is added.
  const Case cases[] = {
      {"unknown command", 0, {0x06, 0, 0, 0, 0, 0}, 0x05, 0x20},
      {"vendor command", 0, {0xC2, 0, 0, 0, 0, 0}, 0x05, 0x20},
      {"READ(6) beyond the end", 0, {0x08, 0, 0x07, 0xFF, 2, 0}, 0x05, 0x21},
      {"READ(10) at 0xFFFFFFFF", 0, read10(0xFFFFFFFF, 2), 0x05, 0x21},
      {"READ(10) with a count past the end", 0, read10(0x7FF, 2), 0x05, 0x21},
      {"READ TOC of a disk", 0, read_toc(false, 1, 100), 0x05, 0x24},
      {"READ TOC from track 2", 1, read_toc(false, 2, 100), 0x05, 0x24},
      {"LUN 1", 0, {0x00, 0x20, 0, 0, 0, 0}, 0x05, 0x25},
      {"WRITE(6) to the CD-ROM", 1, {0x0A, 0, 0, 0, 1, 0}, 0x07, 0x27},
      {"WRITE(10) to the CD-ROM", 1, write10(0, 1), 0x07, 0x27},
  };
  // Each failure returns no data and check-condition status 0x02. The first REQUEST SENSE carries
  // the key at byte 2 and the code at byte 12 with additional length 0x0A; the second finds both
  // cleared.
  for (const Case& c : cases) {
    const Result r = run(c.id, c.cdb, 4096);
    EXPECT_TRUE(r.data.empty()) << c.what;
    EXPECT_EQ(r.status, 0x02) << c.what;
    const Bytes s = sense(c.id);
    ASSERT_EQ(s.size(), 18u) << c.what;
    EXPECT_EQ(s[0], 0x70) << c.what;
    EXPECT_EQ(s[2], c.key) << c.what;
    EXPECT_EQ(s[7], 0x0A) << c.what;
    EXPECT_EQ(s[12], c.code) << c.what;
    EXPECT_EQ(sense(c.id), Bytes({0x70, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << c.what << ": reported once";
  }
}

TEST_F(ScsiTest, SenseOfAFailedCdWriteWithAllocationZero) {
  cd(2);
  // The write carries 2048 bytes of data-out that the read-only CD-ROM refuses.
  EXPECT_EQ(run(2, {0x0A, 0, 0, 0, 1, 0}, 0, Bytes(2048, 0)).status, 0x02);
  // Even with allocation 0 the target returns four sense bytes, and that still counts as the one
  // report: the next request finds the key cleared.
  EXPECT_EQ(sense(2, 0), Bytes({0x70, 0x00, 0x07, 0x00}));
  EXPECT_EQ(sense(2, 0), Bytes({0x70, 0x00, 0x00, 0x00}));
  // A later good command also clears it.
  EXPECT_EQ(run(2, {0x0A, 0, 0, 0, 1, 0}).status, 0x02);
  // A command that succeeds, here opcode 0x00 with no data, also clears the pending sense.
  EXPECT_EQ(run(2, {0x00, 0, 0, 0, 0, 0}).status, 0x00);
  EXPECT_EQ(sense(2, 0), Bytes({0x70, 0x00, 0x00, 0x00}));
}

// A 64-block disk and an 8-block CD. The cases include a write of blocks 63 and 64 across the end
// and a WRITE(6) whose 21-bit address 0x1FFFFF comes from the low five bits of byte 1 and bytes
// 2–3.
TEST_F(ScsiTest, HostileBlockAddressesLeaveTheImagesUnchanged) {
  const std::string d = disk(0, 64 * 512), c = cd(1, 8 * 2048);
  const Bytes disk_before = dir.read(d), cd_before = dir.read(c);
  struct Case {
    const char* what;
    int id;
    Bytes cdb;
  };
  const Case cases[] = {
      {"disk WRITE(10) at 0xFFFFFFFF", 0, write10(0xFFFFFFFF, 2)},
      {"disk READ(10) at 0xFFFFFFFF", 0, read10(0xFFFFFFFF, 2)},
      {"disk WRITE(10) across the end", 0, write10(63, 2)},
      {"disk WRITE(6) at the 21-bit limit", 0, {0x0A, 0x1F, 0xFF, 0xFF, 0, 0}},
      {"CD WRITE(10) at 0xFFFFFFFF", 1, write10(0xFFFFFFFF, 2)},
  };
  for (const Case& cs : cases) {
    // Each command offers 1024 bytes of data-out; all are expected to fail with check condition
    // before anything is stored.
    const Result r = run(cs.id, cs.cdb, 0, Bytes(1024, 0xEE));
    EXPECT_EQ(r.status, 0x02) << cs.what;
  }
  // No write reached the host and both files are byte-for-byte as they were.
  EXPECT_EQ(image_host::state().writes, 0);
  EXPECT_EQ(dir.read(d), disk_before);
  EXPECT_EQ(dir.read(c), cd_before);
}

TEST_F(ScsiTest, ReadsDeliverWholeBlocksInOrder) {
  disk(0);
  cd(1);
  const Bytes disk_image = hard_disk_images::image(kMiB, 512);

  // READ(6) with count 0 reads 256 blocks.
  Result r = run(0, {0x08, 0x00, 0x01, 0x00, 0x00, 0}, 256 * 512 + 1);
  EXPECT_EQ(r.status, 0x00);
  EXPECT_EQ(r.data, Bytes(disk_image.begin() + 256 * 512, disk_image.begin() + 512 * 512));

  // READ(10) with count 0 inside the image ends at once.
  r = run(0, read10(0x7FF, 0), 512);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(r.status, 0x00);

  // Three CD-ROM blocks taken through the DMA side of the FIFO.
  ASSERT_TRUE(select(1));
  transfer_out(kCommand, read10(997, 3));
  set(Spc::kPctl, kDataIn);
  counter(3 * 2048);
  set(Spc::kScmd, kTransfer);
  Bytes got;
  // dma_read returns a negative value once the target has no more data, which ends the loop after
  // the 3 * 2048 bytes of blocks 997–999, the last three of 1000.
  for (int v; (v = spc.dma_read()) >= 0;) got.push_back(uint8_t(v));
  Bytes expected;
  for (uint32_t b = 997; b < 1000; ++b) {
    const Bytes block = hard_disk_images::block(b, 2048);
    expected.insert(expected.end(), block.begin(), block.end());
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(reg(Spc::kInts), Spc::kCommandComplete);
  EXPECT_EQ(by_hand(), 0x00);
  EXPECT_EQ(by_hand(), 0x00);
  EXPECT_EQ(image_host::state().opens, image_host::state().closes);
}

TEST_F(ScsiTest, WritesStoreBlocksInPlace) {
  const std::string name = disk(4, 16 * 512);
  Bytes expected = dir.read(name);
  Bytes data(2 * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x40 + i * 7);
  // The expected file has blocks 5 and 6 replaced by the pattern and every other byte unchanged.
  std::copy(data.begin(), data.end(), expected.begin() + 5 * 512);

  // The first block through DREG, the second through the DMA side.
  ASSERT_TRUE(select(4));
  transfer_out(kCommand, write10(5, 2));
  set(Spc::kPctl, kDataOut);
  counter(1024);
  set(Spc::kScmd, kTransfer);
  for (size_t i = 0; i < 512; ++i) set(Spc::kDreg, data[i]);
  // dma_write returning true means the byte was taken; half of the data goes this way to show both
  // paths feed the same transfer.
  for (size_t i = 512; i < 1024; ++i) ASSERT_TRUE(spc.dma_write(data[i])) << "byte " << i;
  EXPECT_EQ(reg(Spc::kInts), Spc::kCommandComplete);
  EXPECT_EQ(by_hand(), 0x00);
  EXPECT_EQ(by_hand(), 0x00);
  EXPECT_EQ(dir.read(name), expected);

  // A write the host refuses is a medium error.
  image_host::state().fail_writes = true;
  // WRITE(6) of block 1 with count 1 while the host refuses writes: check condition, and the file
  // keeps the earlier contents.
  EXPECT_EQ(run(4, {0x0A, 0, 0, 1, 1, 0}, 0, Bytes(512, 0)).status, 0x02);
  const Bytes s = sense(4);
  EXPECT_EQ(s[2], 0x03);
  EXPECT_EQ(s[12], 0x0C);
  EXPECT_EQ(dir.read(name), expected);
}

TEST_F(ScsiTest, ModeSelectSwitchesOnlyACdRomToSmallBlocks) {
  cd(1);
  disk(0);
  // Parameter list: a 4-byte header whose byte 3 gives a block-descriptor length of 8, then a
  // descriptor whose bytes 9–11 hold block length 0x000200 = 512.
  const Bytes to_512 = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x02, 0x00};
  const Bytes mode_sense = {0x1A, 0, 0, 0, 12, 0};

  EXPECT_EQ(run(1, mode_sense, 12).data, Bytes({0x0B, 0, 0x80, 8, 0, 0x00, 0x03, 0xE7, 0, 0x00, 0x08, 0x00}));
  EXPECT_EQ(run(1, {0x15, 0, 0, 0, 12, 0}, 0, to_512).status, 0x00);
  Result r = run(1, kReadCapacity, 8);
  // After the switch, 2048000 / 512 = 4000 blocks give last block 3999 (0x0F9F), the value MODE
  // SENSE now reports in place of 0x03E7.
  EXPECT_EQ(be32(r.data, 0), 3999u);
  EXPECT_EQ(be32(r.data, 4), 512u);
  EXPECT_EQ(run(1, mode_sense, 12).data, Bytes({0x0B, 0, 0x80, 8, 0, 0x00, 0x0F, 0x9F, 0, 0x00, 0x02, 0x00}));
  // Block 5 of 512 bytes is the second quarter of CD block 1.
  const Bytes cd_block1 = hard_disk_images::block(1, 2048);
  // A 512-byte block 5 starts at byte 2560, which is offset 512 inside 2048-byte CD block 1.
  EXPECT_EQ(run(1, read10(5, 1), 512).data, Bytes(cd_block1.begin() + 512, cd_block1.begin() + 1024));
  EXPECT_EQ(run(1, {0x0A, 0, 0, 0, 1, 0}, 0, Bytes(512, 0)).status, 0x02) << "still read-only";

  // Sizes other than 512 and 2048, or a missing descriptor, change nothing.
  EXPECT_EQ(run(1, {0x15, 0, 0, 0, 12, 0}, 0, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00}).status, 0x00);
  EXPECT_EQ(run(1, {0x15, 0, 0, 0, 12, 0}, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00}).status, 0x00);
  EXPECT_EQ(be32(run(1, kReadCapacity, 8).data, 4), 512u);
  EXPECT_EQ(run(1, {0x15, 0, 0, 0, 12, 0}, 0, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00}).status, 0x00);
  EXPECT_EQ(be32(run(1, kReadCapacity, 8).data, 4), 2048u);

  // A hard disk keeps 512 whatever it is sent, and an empty parameter list is fine.
  EXPECT_EQ(run(0, {0x15, 0, 0, 0, 12, 0}, 0, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00}).status, 0x00);
  r = run(0, kReadCapacity, 8);
  EXPECT_EQ(be32(r.data, 0), 0x7FFu);
  EXPECT_EQ(be32(r.data, 4), 512u);
  EXPECT_EQ(run(0, {0x15, 0, 0, 0, 0, 0}).status, 0x00);
  EXPECT_EQ(run(0, mode_sense, 4).data, Bytes({0x0B, 0, 0x00, 8}));
}

// The lead-out sits at block 1000 (0x3E8). MSF adds 150 frames at 75 per second, so track 1 at
// block 0 is 0:02:00 and the lead-out at 1150 frames is 0:15:25. The length field is the bytes
// after it: 0x12 = 4 + 8 + 8 - 2 and 0x0A = 4 + 8 - 2.
TEST_F(ScsiTest, ReadTocListsTrackOneAndTheLeadOut) {
  cd(5);
  struct Case {
    const char* what;
    Bytes cdb;
    Bytes expected;
  };
  const Case cases[] = {
      {"block addresses",
       read_toc(false, 0, 100),
       {0x00, 0x12, 1, 1, 0, 0x14, 0x01, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0x00, 0x00, 0x03, 0xE8}},
      {"MSF: track 1 at 0:02:00, lead-out at 0:15:25",
       read_toc(true, 1, 100),
       {0x00, 0x12, 1, 1, 0, 0x14, 0x01, 0, 0, 0, 2, 0, 0, 0x14, 0xAA, 0, 0, 0, 15, 25}},
      {"from the lead-out", read_toc(true, 0xAA, 100), {0x00, 0x0A, 1, 1, 0, 0x14, 0xAA, 0, 0, 0, 15, 25}},
      {"header only", read_toc(false, 0, 4), {0x00, 0x12, 1, 1}},
      {"nothing", read_toc(false, 0, 0), {}},
  };
  for (const Case& c : cases) {
    const Result r = run(5, c.cdb, 100);
    EXPECT_EQ(r.data, c.expected) << c.what << ": " << hex_bytes::of(r.data);
    EXPECT_EQ(r.status, 0x00) << c.what;
  }
}

TEST_F(ScsiTest, SelectionOfNobodyTimesOut) {
  struct Case {
    const char* what;
    uint8_t temp;
  };
  // Only ID 0 has a disk, so TEMP 0x08 (ID 3) names an absent target, 0x80 names only the
  // initiator and 0x00 names nobody.
  const Case cases[] = {{"only the own ID", 0x80}, {"an absent ID", 0x08}, {"nobody", 0x00}};
  disk(0);
  for (const Case& c : cases) {
    spc.reset();
    // A nonzero counter is loaded first so the test can show that a time-out leaves it at 0.
    counter(0x000123);
    set(Spc::kTemp, c.temp);
    set(Spc::kScmd, kSelect);
    EXPECT_EQ(reg(Spc::kInts), Spc::kTimeOut) << c.what;
    EXPECT_EQ(reg(Spc::kSsts), 0xA5) << c.what << ": time-out, counter 0, FIFO empty";
    EXPECT_EQ(counter(), 0u) << c.what;
    // With the counter at 0 clearing the time-out does not select again.
    set(Spc::kInts, Spc::kTimeOut);
    EXPECT_EQ(reg(Spc::kInts), 0) << c.what;
    EXPECT_EQ(reg(Spc::kSsts), 0x05) << c.what;
    EXPECT_EQ(reg(Spc::kPsns), 0) << c.what;
  }
}

// 0x84 selects ID 2 while it still has no image, so the first try times out.
TEST_F(ScsiTest, ClearingTheTimeOutWithACounterSelectsAgain) {
  set(Spc::kTemp, 0x84);
  set(Spc::kScmd, kSelect);
  ASSERT_EQ(reg(Spc::kInts), Spc::kTimeOut);
  // The driver reloads the counter and waits; meanwhile ID 2 gets its disk.
  counter(0x001000);
  disk(2);
  set(Spc::kInts, Spc::kTimeOut);
  EXPECT_EQ(reg(Spc::kInts), Spc::kCommandComplete);
  EXPECT_EQ(reg(Spc::kPsns), 0x8A) << "REQ, BSY, command phase";
}

TEST_F(ScsiTest, DregReadsTheLastByteAgainWhenTheFifoIsEmpty) {
  disk(0);
  ASSERT_TRUE(select(0));
  transfer_out(kCommand, {0x12, 0, 0, 0, 5, 0});
  EXPECT_EQ(transfer_in(kDataIn, 5), Bytes({0x00, 0x00, 0x05, 0x01, 0x34}));
  EXPECT_EQ(reg(Spc::kSsts) & 0x01, 0x01);
  // With the FIFO empty, DREG keeps returning the last byte received, 0x34, however often it is
  // read.
  EXPECT_EQ(reg(Spc::kDreg), 0x34);
  EXPECT_EQ(reg(Spc::kDreg), 0x34);
}

// An unknown command leaves the target in the status phase. While ACK is held, a second Set
// ACK/REQ moves no byte: TEMP keeps 0x55. Each Reset lets the target move on, first to message-in
// and then to disconnect.
TEST_F(ScsiTest, SetAckReqMovesOneByteUntilReset) {
  disk(0);
  ASSERT_TRUE(select(0));
  transfer_out(kCommand, {0x06, 0, 0, 0, 0, 0});  // unknown: check condition
  set(Spc::kInts, 0xFF);
  EXPECT_EQ(reg(Spc::kPsns), 0x8B) << "REQ, BSY, status phase";
  set(Spc::kScmd, kSetAckReq);
  EXPECT_EQ(reg(Spc::kTemp), 0x02);
  EXPECT_EQ(reg(Spc::kPsns), 0x4F) << "ACK held, the target already in message-in";
  set(Spc::kTemp, 0x55);
  set(Spc::kScmd, kSetAckReq);
  EXPECT_EQ(reg(Spc::kTemp), 0x55) << "a second Set ACK/REQ moved a byte";
  set(Spc::kScmd, kResetAckReq);
  EXPECT_EQ(reg(Spc::kPsns), 0x8F) << "message-in phase";
  set(Spc::kScmd, kSetAckReq);
  EXPECT_EQ(reg(Spc::kTemp), 0x00);
  EXPECT_EQ(reg(Spc::kPsns), 0x4F);
  EXPECT_EQ(reg(Spc::kInts), 0) << "still connected while ACK is held";
  set(Spc::kScmd, kResetAckReq);
  EXPECT_EQ(reg(Spc::kInts), Spc::kDisconnected);
  EXPECT_EQ(reg(Spc::kPsns), 0x00);
}

TEST_F(ScsiTest, TransferStopsWhenTheTargetChangesPhase) {
  disk(0);
  ASSERT_TRUE(select(0));
  transfer_out(kCommand, {0x12, 0, 0, 0, 5, 0});
  EXPECT_EQ(reg(Spc::kInts), Spc::kCommandComplete) << "the command bytes went";
  set(Spc::kInts, 0xFF);
  // The driver asks for 36 bytes; the target has only 5.
  EXPECT_EQ(transfer_in(kDataIn, 36).size(), 5u);
  EXPECT_EQ(reg(Spc::kInts), Spc::kServiceRequired);
  EXPECT_EQ(reg(Spc::kSsts) & 0x30, 0) << "no longer transferring";
  EXPECT_EQ(counter(), 31u);
  EXPECT_EQ(reg(Spc::kPsns), 0x8B);
}

TEST_F(ScsiTest, InterruptLineFollowsIntsWhileEnabled) {
  disk(0);
  set(Spc::kSctl, 0x00);
  ASSERT_TRUE(select(0));
  // SCTL bit 0 gates the line. The single false entry comes from attach's reset, and the command
  // complete of selection is not passed on while gating is off.
  EXPECT_EQ(irqs, std::vector<bool>({false})) << "disabled: only the reset's call";
  set(Spc::kSctl, 0x01);
  EXPECT_EQ(irqs, std::vector<bool>({false})) << "nothing pending";
  transfer_out(kCommand, {0x00, 0, 0, 0, 0, 0});
  // Each change of the line level adds one entry to the log: it rises for transfer complete, falls
  // when INTS is cleared and rises again at disconnect.
  EXPECT_EQ(irqs, std::vector<bool>({false, true})) << "transfer complete";
  set(Spc::kInts, 0xFF);
  EXPECT_EQ(irqs, std::vector<bool>({false, true, false}));
  by_hand();
  by_hand();
  EXPECT_EQ(irqs, std::vector<bool>({false, true, false, true})) << "disconnected";
  set(Spc::kSctl, 0x00);
  EXPECT_EQ(irqs.back(), false) << "disabling drops the line";
}

TEST_F(ScsiTest, BusResetAbandonsTheCommand) {
  disk(0);
  ASSERT_TRUE(select(0));
  transfer_out(kCommand, read10(0, 4));
  ASSERT_EQ(transfer_in(kDataIn, 100).size(), 100u);
  set(Spc::kScmd, kBusReset);
  EXPECT_EQ(reg(Spc::kPsns), 0);
  EXPECT_EQ(reg(Spc::kSsts) & 0xB1, 0x01) << "not connected, FIFO empty";
  // The next command starts afresh and nothing of the old read comes back.
  const Result r = run(0, {0x03, 0, 0, 0, 18, 0}, 4096);
  EXPECT_EQ(r.data.size(), 18u);
  EXPECT_EQ(r.status, 0x00);
}

TEST_F(ScsiTest, ImageChangedUnderACommandDisconnects) {
  disk(0);
  ASSERT_TRUE(select(0));
  transfer_out(kCommand, read10(0, 1));
  set(Spc::kInts, 0xFF);
  // Removing the image while the command is in progress drops BSY and raises the disconnected
  // interrupt, and the emptied ID no longer answers selection.
  targets[0].set_image(nullptr);
  EXPECT_EQ(reg(Spc::kPsns), 0);
  EXPECT_EQ(reg(Spc::kInts), Spc::kDisconnected);
  EXPECT_FALSE(select(0)) << "nobody at ID 0 any more";
}

TEST_F(ScsiTest, TargetWaitsForTheMediumAtEveryPhaseQuery) {
  attach(true);
  const std::string path = dir.file(disk(0));
  // The media-slot table reports the medium not ready for two queries. The first two PSNS reads
  // show BSY with no phase, and the next shows data-in.
  image_host::state().not_ready = 2;
  ASSERT_TRUE(select(0));
  transfer_out(kCommand, read10(3, 1));
  EXPECT_EQ(reg(Spc::kPsns), 0x08) << "BSY only while waiting";
  EXPECT_EQ(reg(Spc::kPsns), 0x89) << "ready now: data in";
  const Bytes got = transfer_in(kDataIn, 512);
  EXPECT_EQ(got, hard_disk_images::block(3, 512));
  EXPECT_EQ(by_hand(), 0x00);
  // The host is asked about the image path first. The third question, with offset and length 0,
  // concerns the command itself, and the last one covers exactly the bytes of block 3.
  const std::vector<image_host::MediaQuestion>& q = image_host::state().questions;
  ASSERT_GE(q.size(), 4u);
  EXPECT_EQ(q.front().path, path);
  EXPECT_EQ(q[2].offset, 0) << "the command is asked about with 0 and 0";
  EXPECT_EQ(q[2].length, 0u);
  EXPECT_EQ(q.back().offset, 3 * 512);
  EXPECT_EQ(q.back().length, 512u);
}

TEST_F(ScsiTest, SetImageRefusesOverlongPaths) {
  // 299 characters are accepted and 300 are refused with -1. A 299-character name ending in ".IsO"
  // also makes the target a CD-ROM.
  EXPECT_EQ(targets[0].set_image(std::string(299, 'a').c_str()), 0);
  EXPECT_EQ(targets[0].set_image(std::string(300, 'a').c_str()), -1);
  EXPECT_EQ(targets[0].set_image((std::string(295, 'a') + ".IsO").c_str()), 0);
  EXPECT_TRUE(targets[0].cdrom());
  EXPECT_EQ(targets[0].block_bytes(), 2048u);
}

TEST(ScsiBoardTest, RegistersInTheFirstThirtyTwoBytesAndTheRomElsewhere) {
  ScsiTarget targets[7];
  Spc spc;
  spc.attach(targets, nullptr);
  Bytes rom(x68k::ScsiBoard::kRomBytes);
  // A position-dependent fill makes each ROM word distinct, so a read from the wrong offset would
  // show up.
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 13 + (i >> 8));
  x68k::ScsiBoard board;
  board.attach(&spc, rom.data());

  // Words 0 to 15 (the first 32 bytes) reach the SPC through the odd byte, and the even byte reads
  // as 0xFF. Word 0 shows the board ID 7 as bit 0x80.
  EXPECT_EQ(board.read(0, 0x00FF), 0xFF80) << "BDID 7 reads as its bit";
  board.write(11, 0x00A5, 0x00FF);
  EXPECT_EQ(board.read(11, 0xFFFF), 0xFFA5) << "TEMP";
  board.write(11, 0x5A00, 0xFF00);
  // A write to the even byte of the TEMP word changes nothing, and TEMP keeps 0xA5.
  EXPECT_EQ(board.read(11, 0x00FF), 0xFFA5) << "the even byte reaches nothing";
  // From word 16 on, reads return ROM bytes 2*word and 2*word + 1, high byte first, and writes
  // leave them unchanged.
  for (unsigned word : {16u, 17u, 0x100u, 4095u}) {
    EXPECT_EQ(board.read(word, 0xFFFF), uint16_t(rom[word * 2] << 8 | rom[word * 2 + 1])) << "word " << word;
  }
  board.write(16, 0x1234, 0xFFFF);
  EXPECT_EQ(board.read(16, 0xFFFF), uint16_t(rom[32] << 8 | rom[33])) << "the ROM cannot be written";
}

}  // namespace
