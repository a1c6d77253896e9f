// The media manager in the whole machine, over real files in a temporary data
// folder and a fake host clock: inserting and ejecting, write-back after two
// seconds and at the flush, guest ejects and the reset that undoes them, the
// insert-request queue, the "config" file, and write-backs that fail.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/disk_image.h"
#include "machine/machine.h"
#include "runtime/save_failures.h"
#include "support/disk_images.h"
#include "tests/support/machine_host.h"
#include "tests/support/test_roms.h"

namespace {

using disk_images::Bytes;
using machine_host::Host;
using machine_host::TempDir;

constexpr uint64_t kSecond = 1000000;

// The machine keeps the host table's address, so the table lives here; its
// write slot can be made to fail.
x68k_host g_table;
long (*g_real_write)(void*, const void*, long) = nullptr;
bool g_fail_writes = false;

long maybe_failing_write(void* handle, const void* data, long length) {
  if (g_fail_writes) return 0;
  return g_real_write(handle, data, length);
}

int count_lines(const std::vector<std::string>& log, const std::string& part) {
  return int(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

class MediaManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fail_writes = false;
    raw = disk_images::raw_2hd(x68k::DiskImage::kRawBytes);
    dir.write("disk.xdf", raw);
    dir.write("other.xdf", raw);
    test_roms::write_system_roms(dir.path(), test_roms::ipl_rom(test_roms::idle_program()));
  }
  void TearDown() override {
    x68k_set_midi_gain_db(0);
    g_fail_writes = false;
  }

  // x68k_init on the data folder, reading whatever "config" it holds.
  void boot(bool watch_save_failures = false) {
    host = std::make_unique<Host>();
    host->set_micros(100 * kSecond);
    g_table = *host->table();
    g_real_write = g_table.write;
    g_table.write = &maybe_failing_write;
    if (watch_save_failures) mac::watch_save_failures(g_table);
    const char* missing = nullptr;
    ASSERT_EQ(x68k_init(&g_table, dir.path().c_str(), &missing), 0) << (missing ? missing : "");
  }
  // The storage service at a host time, as the frame loop runs it.
  void service_at(uint64_t us) {
    host->set_micros(us);
    x68k::machine()->service_storage();
  }
  void insert(int drive, const std::string& name) {
    ASSERT_EQ(x68k_set_fd(drive, dir.file(name).c_str()), 0) << name;
  }
  std::string path(const std::string& name) const { return dir.file(name); }
  std::string config() const { return dir.exists("config") ? to_text(dir.read("config")) : "(none)"; }
  static std::string to_text(const Bytes& b) { return std::string(b.begin(), b.end()); }
  // The complete "config" text for a disk set, every key present.
  std::string config_text(const std::string& fdd0, const std::string& fdd1 = "", int gain = 0) const {
    std::string t = "[X68000]\nStartDir=" + dir.path() + "/\nFDD0=" + fdd0 + "\nFDD1=" + fdd1 + "\n";
    for (int u = 0; u < 16; ++u) t += "HDD" + std::to_string(u) + "=\n";
    for (int id = 0; id < 7; ++id) t += "SCSI" + std::to_string(id) + "=\n";
    return t + "MIDIVOLDB=" + std::to_string(gain) + "\n";
  }

  TempDir dir;
  std::unique_ptr<Host> host;
  Bytes raw;
};

// ---------------------------------------------------------------- write-back

TEST_F(MediaManagerTest, AWrittenSectorIsSavedTwoSecondsLaterAndOnce) {
  boot();
  insert(0, "disk.xdf");
  service_at(100 * kSecond);
  yantu_test_fd_poke(0, 0x99);
  service_at(101 * kSecond);  // the service sees the written sector here
  service_at(102 * kSecond + 900000);
  EXPECT_EQ(dir.read("disk.xdf")[0], 0) << "1.9 s after the sector: not yet";
  yantu_test_fd_poke(0, 0x98);
  service_at(102 * kSecond + 950000);  // a further sector restarts the wait
  service_at(104 * kSecond + 900000);
  EXPECT_EQ(dir.read("disk.xdf")[0], 0) << "1.95 s after the second sector";
  service_at(104 * kSecond + 950000);
  Bytes expected = raw;
  expected[0] = 0x98;
  EXPECT_EQ(dir.read("disk.xdf"), expected) << "2.0 s after the last sector: the whole image, in place";

  // Written once: a later service does not write it again.
  Bytes marked = expected;
  marked[5] = 0x55;
  dir.write("disk.xdf", marked);
  service_at(110 * kSecond);
  EXPECT_EQ(dir.read("disk.xdf")[5], 0x55);
}

TEST_F(MediaManagerTest, FlushWritesAtOnce) {
  boot();
  insert(1, "disk.xdf");
  yantu_test_fd_poke(1, 0x42);
  service_at(100 * kSecond);
  x68k_flush();
  EXPECT_EQ(dir.read("disk.xdf")[0], 0x42);
  EXPECT_EQ(config(), config_text("", path("disk.xdf"))) << "config too";
}

TEST_F(MediaManagerTest, InsertingOrEjectingWritesTheChangedImageBackFirst) {
  boot();
  insert(0, "disk.xdf");
  yantu_test_fd_poke(0, 0x11);
  EXPECT_EQ(x68k_set_fd(0, nullptr), 0);
  EXPECT_EQ(dir.read("disk.xdf")[0], 0x11) << "eject";
  EXPECT_EQ(yantu_test_fd_inserted(0), 0);
  EXPECT_STREQ(x68k_fd_name(0), "");

  insert(0, "disk.xdf");
  yantu_test_fd_poke(0, 0x22);
  insert(0, "other.xdf");
  EXPECT_EQ(dir.read("disk.xdf")[0], 0x22) << "replaced";
  EXPECT_EQ(dir.read("other.xdf")[0], 0) << "the new disk is untouched";
  EXPECT_STREQ(x68k_fd_name(0), path("other.xdf").c_str());
}

TEST_F(MediaManagerTest, PathLengthsAndRefusedFiles) {
  boot();
  insert(0, "disk.xdf");
  // A path of exactly 299 characters is taken, one of 300 is not.
  std::string sub = dir.path() + "/" + std::string(200, 'd');
  std::filesystem::create_directory(sub);
  std::string p299 = sub + "/" + std::string(299 - sub.size() - 1 - 4, 'f') + ".xdf";
  ASSERT_EQ(p299.size(), 299u);
  {
    std::ofstream out(p299, std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  }
  const std::string p300 = p299.substr(0, p299.size() - 4) + "f.xdf";
  std::filesystem::copy_file(p299, p300);
  EXPECT_EQ(x68k_set_fd(0, p300.c_str()), -1);
  EXPECT_STREQ(x68k_fd_name(0), path("disk.xdf").c_str()) << "the disk that was in stays in";
  EXPECT_EQ(yantu_test_fd_inserted(0), 1);
  EXPECT_EQ(x68k_set_fd(0, p299.c_str()), 0);
  EXPECT_STREQ(x68k_fd_name(0), p299.c_str());

  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case refused[] = {
      {"empty file", {}},
      {"one byte more than the largest image", Bytes(x68k::DiskImage::kMaxBytes + 1, 0)},
      {"no format recognised (too small for raw)", Bytes(1000, 0)},
  };
  for (const Case& k : refused) {
    dir.write("bad.xdf", k.bytes);
    EXPECT_EQ(x68k_set_fd(1, path("bad.xdf").c_str()), -1) << k.what;
    EXPECT_EQ(yantu_test_fd_inserted(1), 0) << k.what << ": the drive stays empty";
    EXPECT_STREQ(x68k_fd_name(1), "") << k.what;
  }
  EXPECT_EQ(x68k_set_fd(1, path("missing.xdf").c_str()), -1);
  EXPECT_EQ(x68k_set_fd(2, path("disk.xdf").c_str()), -1) << "drive 2";
}

// ---------------------------------------------------------------- guest eject

TEST_F(MediaManagerTest, AGuestEjectIsUndoneByTheNextReset) {
  boot();
  insert(0, "disk.xdf");
  x68k_flush();
  const std::string before = config();
  yantu_test_fd_poke(0, 0x77);
  yantu_test_guest_eject(0);
  EXPECT_EQ(count_lines(host->log, "fd0 ejected by the X68000 software"), 1);
  EXPECT_EQ(dir.read("disk.xdf")[0], 0x77) << "written back as it left";
  EXPECT_EQ(yantu_test_fd_inserted(0), 0);
  EXPECT_STREQ(x68k_fd_name(0), "");
  EXPECT_STREQ(x68k_guest_ejected(0), path("disk.xdf").c_str());

  dir.write("config", {'x'});
  service_at(200 * kSecond);
  x68k_flush();
  EXPECT_EQ(config(), "x") << "the eject alone does not rewrite config";

  x68k_reset();
  EXPECT_EQ(yantu_test_fd_inserted(0), 1);
  EXPECT_STREQ(x68k_fd_name(0), path("disk.xdf").c_str());
  EXPECT_STREQ(x68k_guest_ejected(0), "");
  x68k_flush();
  EXPECT_EQ(config(), "x") << "nor does putting the disk back";
  EXPECT_EQ(before, config_text(path("disk.xdf")));
}

// The manager's own path fields, as x68k_fd_name and x68k_guest_ejected hand
// them out, are emptied while a disk goes in; handed back as the path to
// insert, they still name the disk.
TEST_F(MediaManagerTest, ThePathsTheMachineReportsCanBeInsertedAgain) {
  boot();
  insert(0, "disk.xdf");
  EXPECT_EQ(x68k_set_fd(0, x68k_fd_name(0)), 0) << "the drive's own path";
  EXPECT_STREQ(x68k_fd_name(0), path("disk.xdf").c_str());
  EXPECT_EQ(yantu_test_fd_inserted(0), 1);

  yantu_test_guest_eject(0);
  EXPECT_EQ(x68k_set_fd(0, x68k_guest_ejected(0)), 0) << "the ejected path";
  EXPECT_STREQ(x68k_fd_name(0), path("disk.xdf").c_str());
  EXPECT_STREQ(x68k_guest_ejected(0), "");
  EXPECT_EQ(yantu_test_fd_inserted(0), 1);

  ASSERT_EQ(x68k_set_hd(0, path("hd0.hdf").c_str()), 0);
  EXPECT_EQ(x68k_set_hd(0, x68k_hd_name(0)), 0) << "the unit's own path";
  EXPECT_STREQ(x68k_hd_name(0), path("hd0.hdf").c_str());
  ASSERT_EQ(x68k_set_scsi(3, path("disk.hds").c_str()), 0);
  EXPECT_EQ(x68k_set_scsi(3, x68k_scsi_name(3)), 0) << "the ID's own path";
  EXPECT_STREQ(x68k_scsi_name(3), path("disk.hds").c_str());
}

TEST_F(MediaManagerTest, AnEjectedDiskThatIsGoneAtResetBecomesAnInsertRequest) {
  boot();
  insert(1, "disk.xdf");
  yantu_test_guest_eject(1);
  std::filesystem::remove(path("disk.xdf"));
  x68k_reset();
  EXPECT_EQ(yantu_test_fd_inserted(1), 0);
  EXPECT_STREQ(x68k_guest_ejected(1), "");
  int drive = -1;
  char got[400] = {};
  ASSERT_EQ(x68k_take_fd_request(&drive, got, sizeof got), 1);
  EXPECT_EQ(drive, 1);
  EXPECT_EQ(std::string(got), path("disk.xdf"));
  EXPECT_EQ(x68k_take_fd_request(&drive, got, sizeof got), 0);
}

TEST_F(MediaManagerTest, InsertRequestsComeOutOldestFirst) {
  boot();
  x68k_request_fd(0, "p1");  // stamp 1
  x68k_request_fd(1, "q2");  // 2
  x68k_request_fd(1, "b3");  // 3 replaces drive 1's
  x68k_request_fd(0, "p4");  // 4
  x68k_request_fd(0, "a5");  // 5 replaces drive 0's
  x68k_request_fd(2, "no");
  x68k_request_fd(0, std::string(300, 'x').c_str());
  int drive = -1;
  char got[3] = {};
  ASSERT_EQ(x68k_take_fd_request(&drive, got, sizeof got), 1);
  EXPECT_EQ(drive, 1);
  EXPECT_STREQ(got, "b3");
  ASSERT_EQ(x68k_take_fd_request(&drive, got, 2), 1);
  EXPECT_EQ(drive, 0);
  EXPECT_STREQ(got, "a") << "cut to the capacity";
  EXPECT_EQ(x68k_take_fd_request(&drive, got, sizeof got), 0);
}

// ---------------------------------------------------------------- config

TEST_F(MediaManagerTest, ConfigKeysAsTheyAreRead) {
  const std::string image = path("disk.xdf");
  const std::string text = "[X68000]\r\n"
                           "StartDir=/games/\r\n"
                           "FDD0=" + image + "\r\n"
                           "FDD2=" + image + "\r\n"
                           "fdd1=" + image + "\r\n"
                           "HDD=/hd/zero.hdf\r\n"
                           "HDD3x=/hd/three.hdf\r\n"
                           "HDD16=/hd/sixteen.hdf\r\n"
                           "HDD-1=/hd/minus.hdf\r\n"
                           "SCSI2=/a=b/c.hds\r\n"
                           "SCSI7=/scsi/seven.hds\r\n"
                           "SCSI01=/scsi/zero-one.hds\r\n"
                           "garbage without an equals sign\r\n"
                           "\x01\x02\xff=\xfe\r\n"
                           "HDD1=" + std::string(400, 'L') + "\r\n"
                           "MIDIVOLDB=-30\r\n";
  dir.write("config", Bytes(text.begin(), text.end()));
  boot();
  x68k::MediaManager& f = x68k::machine()->media;
  EXPECT_STREQ(x68k_fd_name(0), image.c_str()) << "CR LF lines read as LF lines";
  EXPECT_STREQ(x68k_fd_name(1), "") << "FDD2 and fdd1 are no keys";
  EXPECT_STREQ(f.start_folder(), "/games/");
  EXPECT_STREQ(f.hd_path[0], "/hd/zero.hdf") << "HDD alone is unit 0";
  EXPECT_STREQ(f.hd_path[3], "/hd/three.hdf") << "trailing characters are ignored";
  EXPECT_EQ(std::string(f.hd_path[1]), std::string(299, 'L')) << "values are cut to 299 characters";
  for (int u : {2, 4, 15}) EXPECT_STREQ(f.hd_path[u], "") << "unit " << u;
  EXPECT_STREQ(x68k_scsi_name(2), "/a=b/c.hds") << "the value keeps every = after the first";
  for (int id : {0, 1, 6}) EXPECT_STREQ(x68k_scsi_name(id), "") << "SCSI" << id;
  EXPECT_EQ(x68k_midi_gain_db(), -24) << "clamped";

  // Reading changed nothing that needs saving.
  service_at(200 * kSecond);
  service_at(300 * kSecond);
  EXPECT_EQ(config(), text);
}

TEST_F(MediaManagerTest, AHeaderOnlyConfigIsRewrittenCompleteAfterTheNextChange) {
  dir.write("config", {'[', 'X', '6', '8', '0', '0', '0', ']', '\n'});
  boot();
  EXPECT_EQ(yantu_test_fd_inserted(0), 0);
  service_at(200 * kSecond);
  service_at(300 * kSecond);
  EXPECT_EQ(config(), "[X68000]\n") << "nothing marks it changed";

  insert(0, "disk.xdf");
  service_at(301 * kSecond);
  service_at(302 * kSecond + 999999);
  EXPECT_EQ(config(), "[X68000]\n") << "1.999999 s after the change";
  service_at(303 * kSecond);
  EXPECT_EQ(config(), config_text(path("disk.xdf")));
}

TEST_F(MediaManagerTest, ConfigRoundTripsTheMediaSet) {
  boot();
  dir.write("hd0.hdf", Bytes(256, 0));
  insert(0, "disk.xdf");
  insert(1, "other.xdf");
  ASSERT_EQ(x68k_set_hd(0, path("hd0.hdf").c_str()), 0);
  ASSERT_EQ(x68k_set_scsi(3, path("cd.iso").c_str()), 0);
  x68k_set_midi_gain_db(7);
  x68k_flush();

  x68k_set_midi_gain_db(0);
  boot();
  EXPECT_STREQ(x68k_fd_name(0), path("disk.xdf").c_str());
  EXPECT_STREQ(x68k_fd_name(1), path("other.xdf").c_str());
  EXPECT_EQ(yantu_test_fd_inserted(0) + yantu_test_fd_inserted(1), 2);
  EXPECT_STREQ(x68k_hd_name(0), path("hd0.hdf").c_str());
  EXPECT_STREQ(x68k_scsi_name(3), path("cd.iso").c_str());
  EXPECT_EQ(x68k_midi_gain_db(), 7);

  // A disk that cannot be inserted any more drops out at the next rewrite.
  std::filesystem::remove(path("other.xdf"));
  boot();
  EXPECT_EQ(yantu_test_fd_inserted(1), 0);
  service_at(200 * kSecond);
  service_at(203 * kSecond);
  EXPECT_NE(config().find("FDD1=\n"), std::string::npos) << config();
  EXPECT_NE(config().find("FDD0=" + path("disk.xdf") + "\n"), std::string::npos) << config();
}

// ---------------------------------------------------------------- failing write-backs

TEST_F(MediaManagerTest, AFailedWriteBackStaysPendingIsReportedOnceAndIsRetried) {
  boot();
  insert(0, "disk.xdf");
  yantu_test_fd_poke(0, 0x31);
  g_fail_writes = true;
  service_at(200 * kSecond);
  service_at(202 * kSecond);
  EXPECT_EQ(dir.read("disk.xdf"), raw) << "the user's file is as it was";
  EXPECT_EQ(count_lines(host->log, "Cannot write disk.xdf."), 1) << "reported, naming the file";
  service_at(204 * kSecond);
  service_at(206 * kSecond);
  x68k_flush();
  EXPECT_EQ(count_lines(host->log, "Cannot write disk.xdf."), 1) << "once";

  g_fail_writes = false;
  service_at(207 * kSecond);
  EXPECT_EQ(dir.read("disk.xdf"), raw) << "retried only after another wait";
  service_at(208 * kSecond);
  EXPECT_EQ(dir.read("disk.xdf")[0], 0x31) << "the retry succeeds";

  // Failing again, then the disk is replaced: the loss is reported.
  yantu_test_fd_poke(0, 0x32);
  g_fail_writes = true;
  x68k_flush();
  EXPECT_EQ(count_lines(host->log, "Cannot write disk.xdf."), 2) << "a new failure is reported again";
  insert(0, "other.xdf");
  EXPECT_EQ(count_lines(host->log, "changes to disk.xdf were lost"), 1);
  g_fail_writes = false;
  EXPECT_EQ(dir.read("disk.xdf")[0], 0x31);
}

// The user put another disk in the image's place while it was in the drive:
// the old image is never written over it, whether the new file is shorter
// (copied over the old one) or a new file of the same size (moved in).
TEST_F(MediaManagerTest, AFileReplacedWhileInTheDriveIsNeverWrittenOver) {
  struct Case {
    const char* what;
    bool same_size;
  };
  const Case cases[] = {{"a shorter file copied over it", false}, {"another file of the same size moved in", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    dir.write("disk.xdf", raw);
    boot();
    insert(0, "disk.xdf");
    yantu_test_fd_poke(0, 0x66);
    Bytes replacement;
    if (k.same_size) {
      replacement = raw;
      replacement[7] = 0x07;
      dir.write("new.xdf", replacement);
      std::filesystem::rename(path("new.xdf"), path("disk.xdf"));
    } else {
      replacement = Bytes(x68k::DiskImage::kRawBytes / 2, 0x3C);
      dir.write("disk.xdf", replacement);
    }
    service_at(200 * kSecond);
    service_at(203 * kSecond);
    service_at(206 * kSecond);
    x68k_flush();
    EXPECT_EQ(dir.read("disk.xdf"), replacement) << "the new file is as the other program left it";
    EXPECT_EQ(count_lines(host->log, "Cannot write disk.xdf. The file was changed by another program; the disk's "
                                     "changes are kept until it is ejected."),
              1);
    EXPECT_EQ(yantu_test_fd_inserted(0), 1) << "the disk stays in with its changes";
    EXPECT_EQ(x68k_set_fd(0, nullptr), 0);
    EXPECT_EQ(dir.read("disk.xdf"), replacement) << "not even at the eject";
  }
}

// The log lines of failed saves also wait for the window, each once; the
// runtime puts this watch on the machine's log slot.
TEST_F(MediaManagerTest, FailedSavesAreKeptForTheWindowOnceEach) {
  char text[512];
  while (mac_take_save_failure(text, sizeof text)) {
  }
  boot(true);
  insert(0, "disk.xdf");
  x68k_flush();
  yantu_test_fd_poke(0, 0x21);
  EXPECT_EQ(x68k_set_hd(1, path("other.xdf").c_str()), 0);  // "config" must be written again
  g_fail_writes = true;
  service_at(200 * kSecond);
  service_at(203 * kSecond);
  service_at(206 * kSecond);
  x68k_flush();
  g_fail_writes = false;
  yantu_test_guest_eject(0);  // logged, but not a failed save
  std::vector<std::string> taken;
  while (mac_take_save_failure(text, sizeof text)) taken.emplace_back(text);
  EXPECT_EQ(taken, (std::vector<std::string>{
                       "Cannot write disk.xdf. The disk's changes are kept and will be written again.",
                       "Cannot write config. The disk setup will be saved when the folder is writable again.",
                   }));
  EXPECT_EQ(count_lines(host->log, "Cannot write config."), 1) << "the log has each line too";
  EXPECT_EQ(count_lines(host->log, "ejected by the X68000 software"), 1);
}

// "config" and "settings.ini" hold one path per line: a path with a line
// break would end there, and the rest would read back as a key of its own.
TEST_F(MediaManagerTest, APathWithALineBreakIsRefusedAndNeverWritten) {
  boot();
  insert(0, "disk.xdf");
  for (const std::string line_break : {"\n", "\r"}) {
    SCOPED_TRACE(line_break == "\n" ? "line feed" : "carriage return");
    // A real disk image under that name: only the name is at fault.
    const std::string name = "odd" + line_break + "SCSI0=other.xdf";
    dir.write(name, raw);
    EXPECT_EQ(x68k_set_fd(0, path(name).c_str()), -1);
    EXPECT_STREQ(x68k_fd_name(0), path("disk.xdf").c_str()) << "the disk that was in stays in";
    EXPECT_EQ(x68k_set_hd(1, path(name).c_str()), -1);
    EXPECT_EQ(x68k_set_scsi(2, path(name).c_str()), -1);
  }
  service_at(100 * kSecond);
  x68k_flush();
  EXPECT_EQ(config(), config_text(path("disk.xdf")));
}

TEST_F(MediaManagerTest, AFailedWriteBackIsRetriedBeforeTheNextInsert) {
  boot();
  insert(0, "disk.xdf");
  yantu_test_fd_poke(0, 0x44);
  g_fail_writes = true;
  x68k_flush();
  g_fail_writes = false;
  insert(0, "other.xdf");
  EXPECT_EQ(dir.read("disk.xdf")[0], 0x44);
  EXPECT_EQ(count_lines(host->log, "lost"), 0);
}

TEST_F(MediaManagerTest, AFullFileSystemLeavesTheImageAsItWasUntilThereIsRoom) {
  boot();
  insert(0, "disk.xdf");
  yantu_test_fd_poke(0, 0x5A);
  service_at(200 * kSecond);
  // The file size limit stands in for a full file system. The child takes
  // it, so the test runner keeps writing its own files.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Room for half the image: the poked byte at its start could be written,
    // the end could not.
    rlimit half = old;
    half.rlim_cur = 512 * 1024;
    if (setrlimit(RLIMIT_FSIZE, &half) != 0) _exit(10);
    x68k_flush();
    if (dir.read("disk.xdf") != raw) _exit(11);  // a byte of the original changed
    if (count_lines(host->log, "Cannot write disk.xdf.") != 1) _exit(12);
    if (setrlimit(RLIMIT_FSIZE, &old) != 0) _exit(13);
    x68k_flush();
    Bytes expected = raw;
    expected[0] = 0x5A;
    if (dir.read("disk.xdf") != expected) _exit(14);
    if (config() != config_text(path("disk.xdf"))) _exit(15);  // config written too, at last
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no limit, 11 original changed, 12 not reported once, 13 limit "
                                       "not lifted, 14 not written at the flush, 15 config not written";
}

}  // namespace
