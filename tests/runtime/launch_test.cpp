// Disk kinds, m3u lists and launch plans: what the front end decides from a
// game's file names before anything is opened.
#include "runtime/launch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// The extension is compared without regard to case. A dot inside a folder name, an empty
// extension, an extra suffix, or a path that is only ".xdf" gives no disk, while "dir/.xdf" still
// counts as a floppy.
TEST(DiskKind, ByExtension) {
  struct Case {
    const char* path;
    int kind;
  } cases[] = {
      {"game.XDF", mac::kDiskFloppy},       {"game.D88", mac::kDiskFloppy},
      {"game.2hd", mac::kDiskFloppy},       {"a.hdm", mac::kDiskFloppy},
      {"a.dim", mac::kDiskFloppy},          {"a.88d", mac::kDiskFloppy},
      {"a.d8u", mac::kDiskFloppy},          {"a.dsk", mac::kDiskFloppy},
      {"a.dup", mac::kDiskFloppy},          {"a.img", mac::kDiskFloppy},
      {"hd.hdf", mac::kDiskSasi},           {"hd.hds", mac::kDiskScsi},
      {"/x/HD.HDS", mac::kDiskScsi},        {"cd.iso", mac::kDiskNone},
      {"nodot", mac::kDiskNone},            {"folder.old/disk", mac::kDiskNone},
      {".xdf", mac::kDiskNone},             {"dir/.xdf", mac::kDiskFloppy},
      {"a.xdf.txt", mac::kDiskNone},        {"a.xdfx", mac::kDiskNone},
      {"", mac::kDiskNone},                 {"a.", mac::kDiskNone},
  };
  for (const Case& c : cases) EXPECT_EQ(mac::disk_kind(c.path), c.kind) << c.path;
}

// Only a name with something before ".m3u" counts. The C form returns 1 or 0 and treats null as 0.
TEST(DiskKind, M3uByExtension) {
  EXPECT_TRUE(mac::is_m3u("game.m3u"));
  EXPECT_TRUE(mac::is_m3u("/games/Game.M3U"));
  EXPECT_FALSE(mac::is_m3u("game.m3u8"));
  EXPECT_FALSE(mac::is_m3u(".m3u"));
  EXPECT_FALSE(mac::is_m3u("m3u"));
  EXPECT_EQ(mac_is_m3u("list.m3U"), 1);
  EXPECT_EQ(mac_is_m3u("list.txt"), 0);
  EXPECT_EQ(mac_is_m3u(nullptr), 0);
}

// A byte-order mark is dropped only at the very start. Lines end at LF, with a CR just before it
// removed. Blanks, including form and vertical feeds, are trimmed at both ends, and '#' starts a
// comment only as the first non-blank character.
TEST(ParseM3u, Lines) {
  struct Case {
    const char* name;
    std::string text;
    Strings entries;
  } cases[] = {
      {"bom, comment, CR LF, empty line, blanks, no final line feed",
       "\xEF\xBB\xBF# disks of the game\r\ndisk1.xdf\r\n\r\n \t disk2.xdf  ",
       {"disk1.xdf", "disk2.xdf"}},
      {"empty text", "", {}},
      {"only a byte-order mark", "\xEF\xBB\xBF", {}},
      {"a byte-order mark later in the text stays", "a.xdf\n\xEF\xBB\xBF" "b.xdf",
       {"a.xdf", "\xEF\xBB\xBF" "b.xdf"}},
      {"comment after blanks", "  #a.xdf\nb.xdf\n", {"b.xdf"}},
      {"hash inside an entry", "a#1.xdf", {"a#1.xdf"}},
      {"backslashes kept as written", "sub\\disk.xdf", {"sub\\disk.xdf"}},
      {"inner blanks kept", "  my disk.xdf\f\v", {"my disk.xdf"}},
      {"lone carriage returns do not split", "a.xdf\rb.xdf", {"a.xdf\rb.xdf"}},
      {"order kept", "c\nb\na\n", {"c", "b", "a"}},
  };
  // Entries keep the order of their lines; empty and comment lines leave no gap.
  for (const Case& c : cases) EXPECT_EQ(mac::parse_m3u(c.text), c.entries) << c.name;
}

// A text of exactly kM3uMaxBytes still parses; one byte more makes the whole list unusable rather
// than cutting it short.
TEST(ParseM3u, LargerThanOneMebibyteIsUnusable) {
  std::string text(mac::kM3uMaxBytes, '\n');
  // Overwrites the first six newlines, so the text keeps its length of exactly kM3uMaxBytes.
  text.replace(0, 6, "a.xdf\n");
  EXPECT_EQ(mac::parse_m3u(text), Strings{"a.xdf"});
  text += '\n';
  EXPECT_TRUE(mac::parse_m3u(text).empty());
  char out[16];
  // The C form reports 0 entries and still writes an empty string.
  EXPECT_EQ(mac_parse_m3u(text.c_str(), out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

// The C form joins entries with LF and needs room for the terminating zero too: the joined 11
// bytes need a capacity of 12.
TEST(ParseM3u, CWrapperCapacity) {
  const char* text = "# list\r\na.xdf\r\nb.xdf\r\n";  // joined: "a.xdf\nb.xdf", 11 bytes
  char out[32];
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(mac_parse_m3u(text, out, 11), -1);
  EXPECT_EQ(out[0], 'z') << "a refused call leaves the buffer untouched";
  EXPECT_EQ(mac_parse_m3u(text, out, 12), 2);
  EXPECT_STREQ(out, "a.xdf\nb.xdf");
  // A list with no entries needs only the one byte for the empty string.
  EXPECT_EQ(mac_parse_m3u("# nothing\n", out, 1), 0);
  EXPECT_STREQ(out, "");
  // A capacity of zero or below is refused outright.
  EXPECT_EQ(mac_parse_m3u("a", out, 0), -1);
  EXPECT_EQ(mac_parse_m3u("a", out, -5), -1);
}

class ReadM3u : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  // Writes in binary mode so the bytes reach the file as given, CRs included.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  test_support::TempDir dir_;
};

// Up to the limit the whole file comes back unchanged; above it the call fails and the stale text
// is cleared rather than left in place.
TEST_F(ReadM3u, SizeLimit) {
  struct Case {
    const char* name;
    std::size_t size;
    bool ok;
  } cases[] = {
      {"empty", 0, true},
      {"one piece", 4096, true},
      {"exactly the limit", mac::kM3uMaxBytes, true},
      {"one byte over", mac::kM3uMaxBytes + 1, false},
      {"far over", 3 * mac::kM3uMaxBytes, false},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, '\n');
    // Files shorter than five bytes stay all newlines; the empty file then reads as an empty text.
    if (c.size >= 5) bytes.replace(0, 5, "a.xdf");
    const std::string path = write(c.name, bytes);
    std::string text = "stale";
    EXPECT_EQ(mac::read_m3u(path, &text), c.ok) << c.name;
    EXPECT_EQ(text, c.ok ? bytes : std::string()) << c.name;
  }
}

TEST_F(ReadM3u, MissingFileOrFolder) {
  std::string text = "stale";
  // A missing file also clears the text to empty.
  EXPECT_FALSE(mac::read_m3u(dir_.file("absent.m3u"), &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(mac::read_m3u(dir_.path(), &text)) << "a folder is not a list";
}

// Backslashes become slashes in place whether or not the entry counts as relative. A colon
// anywhere, a leading slash or an empty entry makes it not relative, while a ".." climb still
// counts as relative.
TEST(M3uRelative, Entries) {
  struct Case {
    std::string entry;
    std::string after;
    bool relative;
  } cases[] = {
      {"sub\\disk.xdf", "sub/disk.xdf", true},
      {"disk.xdf", "disk.xdf", true},
      {"../other/disk.xdf", "../other/disk.xdf", true},
      {"C:\\games\\disk.xdf", "C:/games/disk.xdf", false},
      {"sd:disk.xdf", "sd:disk.xdf", false},
      {"dir/a:b.xdf", "dir/a:b.xdf", false},
      {"/games/disk.xdf", "/games/disk.xdf", false},
      {"\\games\\disk.xdf", "/games/disk.xdf", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    std::string entry = c.entry;
    EXPECT_EQ(mac::m3u_relative(entry), c.relative) << c.entry;
    EXPECT_EQ(entry, c.after) << c.entry;
  }
}

// The first disk in the list decides. A floppy takes up to two floppies and ignores hard disks; a
// SCSI disk takes scsi0 and boots from SCSI; a SASI disk takes hd0. Other files are skipped and
// unused slots are -1.
TEST(LaunchPlan, FirstDiskDecides) {
  struct Case {
    const char* name;
    Strings paths;
    bool ok;
    int32_t fd0, fd1, hd0, scsi0;
    bool scsi_boot;
  } cases[] = {
      {"two floppies around a text", {"a.xdf", "readme.txt", "b.dim"}, true, 0, 2, -1, -1, false},
      {"floppy then a third floppy", {"a.xdf", "b.d88", "c.xdf"}, true, 0, 1, -1, -1, false},
      {"one floppy", {"x.txt", "a.XDF"}, true, 1, -1, -1, -1, false},
      {"scsi first: no floppy", {"x.hds", "a.xdf"}, true, -1, -1, -1, 0, true},
      {"sasi first: no floppy", {"a.txt", "x.hdf", "a.xdf"}, true, -1, -1, 1, -1, false},
      {"floppy first: no hard disk", {"a.xdf", "x.hds", "x.hdf"}, true, 0, -1, -1, -1, false},
      {"no disk", {"readme.txt"}, false, -1, -1, -1, -1, false},
      {"cd-rom is no disk", {"game.iso"}, false, -1, -1, -1, -1, false},
      {"empty list", {}, false, -1, -1, -1, -1, false},
  };
  for (const Case& c : cases) {
    // Starting every field at 7 and true shows each field is written, on failure too, where all
    // become -1 and false.
    mac::LaunchPlan plan{7, 7, 7, 7, true};
    EXPECT_EQ(mac::launch_plan(c.paths, &plan), c.ok) << c.name;
    EXPECT_EQ(plan.fd0, c.fd0) << c.name;
    EXPECT_EQ(plan.fd1, c.fd1) << c.name;
    EXPECT_EQ(plan.hd0, c.hd0) << c.name;
    EXPECT_EQ(plan.scsi0, c.scsi0) << c.name;
    EXPECT_EQ(plan.scsi_boot, c.scsi_boot) << c.name;
  }
}

// The C form writes fd0, fd1, hd0, scsi0 and scsi_boot, in that order, with scsi_boot as 0 or 1; a
// null entry is passed over.
TEST(LaunchPlan, CWrapper) {
  const char* paths[] = {"x.hds", nullptr, "a.xdf"};
  int32_t out[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(mac_launch_plan(paths, 3, out), 0);
  // x.hds at index 0 decides, so scsi0 is 0, scsi_boot is 1, and a.xdf at index 2 is ignored.
  EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{-1, -1, -1, 0, 1}));

  const char* floppies[] = {"a.xdf", "b.xdf"};
  EXPECT_EQ(mac_launch_plan(floppies, 2, out), 0);
  EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{0, 1, -1, -1, 0}));

  const char* none[] = {"readme.txt"};
  int32_t untouched[5] = {9, 9, 9, 9, 9};
  // On failure, including a count of zero, -1 is returned and the output array keeps its nines.
  EXPECT_EQ(mac_launch_plan(none, 1, untouched), -1);
  EXPECT_EQ(mac_launch_plan(floppies, 0, untouched), -1);
  EXPECT_EQ(std::vector<int32_t>(untouched, untouched + 5), (std::vector<int32_t>{9, 9, 9, 9, 9}));
}

// The entry is read against the list's folder; ".", ".." and doubled slashes are folded, and the
// result must lie strictly inside a root. That root's index is returned, or -1 on failure with out
// unchanged. A root that is only a prefix of a name does not contain it.
TEST(ResolveInRoots, Entries) {
  const Strings roots = {"sd:", "/home/u/games"};
  struct Case {
    const char* name;
    Strings roots;
    std::string list, entry;
    int index;
    std::string path;
  } cases[] = {
      {"up and over", roots, "/home/u/games/set/list.m3u", "../other/a.xdf", 1,
       "/home/u/games/other/a.xdf"},
      {"backslashes", roots, "/home/u/games/set/list.m3u", "sub\\.\\a.xdf", 1,
       "/home/u/games/set/sub/a.xdf"},
      {"four levels up leaves every root", roots, "/home/u/games/set/list.m3u",
       "../../../../a.xdf", -1, ""},
      {"five levels up climbs above /", roots, "/home/u/games/set/list.m3u",
       "../../../../../a.xdf", -1, ""},
      {"device prefix", roots, "sd:set/list.m3u", "a.xdf", 0, "sd:set/a.xdf"},
      {"cannot climb above the device", roots, "sd:list.m3u", "../a.xdf", -1, ""},
      {"doubled and trailing slashes", roots, "/home/u/games//set/list.m3u", "sub//a.xdf", 1,
       "/home/u/games/set/sub/a.xdf"},
      {"root is a prefix of the name only", {"/home/u/games"}, "/home/u/gamesX/list.m3u", "a.xdf",
       -1, ""},
      {"candidate equal to a root is not inside it", {"/home/u/games/"}, "/home/u/games/set/l.m3u",
       "..", -1, ""},
      {"a root ending in / is used as it is", {"", "/home/u/"}, "/home/u/l.m3u", "a.xdf", 1,
       "/home/u/a.xdf"},
      {"nothing left", roots, "/home/u/games/l.m3u", ".", -1, ""},
      {"absolute entry", roots, "/home/u/games/l.m3u", "/home/u/games/a.xdf", -1, ""},
      {"entry with a colon", roots, "/home/u/games/l.m3u", "sd:a.xdf", -1, ""},
      {"empty entry", roots, "/home/u/games/l.m3u", "", -1, ""},
      {"list without prefix", roots, "games/l.m3u", "a.xdf", -1, ""},
      {"empty list path", roots, "", "a.xdf", -1, ""},
      {"no roots", {}, "/home/u/games/l.m3u", "a.xdf", -1, ""},
  };
  // For "up and over", the folder /home/u/games/set plus ../other/a.xdf folds to
  // /home/u/games/other/a.xdf, which lies inside root 1.
  for (const Case& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(mac::resolve_in_roots(c.roots, c.list, c.entry, out), c.index) << c.name;
    // Only a success may write out; every refused case leaves "unchanged".
    EXPECT_EQ(out, c.index >= 0 ? c.path : "unchanged") << c.name;
  }
}

// The capacity must hold the terminating zero: the 25-byte path fails with 25 and succeeds with
// 26, and a failed call leaves out as it was.
TEST(ResolveInRoots, CWrapper) {
  const char* roots[] = {"sd:", "/home/u/games"};
  const std::string want = "/home/u/games/other/a.xdf";  // 25 bytes
  char out[64] = "x";
  EXPECT_EQ(mac_resolve_in_roots(roots, 2, "/home/u/games/set/list.m3u", "../other/a.xdf", out,
                                 static_cast<int>(want.size())),
            -1);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(mac_resolve_in_roots(roots, 2, "/home/u/games/set/list.m3u", "../other/a.xdf", out,
                                 static_cast<int>(want.size()) + 1),
            1);
  EXPECT_EQ(out, want);
  // With a count of 1 only "sd:" is tried, so a path under /home/u/games has no root.
  EXPECT_EQ(mac_resolve_in_roots(roots, 1, "/home/u/games/set/list.m3u", "a.xdf", out, 64), -1)
      << "only the first count roots are tried";
  EXPECT_EQ(mac_resolve_in_roots(roots, -1, "sd:l.m3u", "a.xdf", out, 64), -1);
  EXPECT_EQ(mac_resolve_in_roots(roots, 2, "sd:l.m3u", "a.xdf", out, 0), -1);
  // "sd:l.m3u" resolves under the first root, so 0 is returned.
  EXPECT_EQ(mac_resolve_in_roots(roots, 2, "sd:l.m3u", "a.xdf", out, 64), 0);
  EXPECT_STREQ(out, "sd:a.xdf");
}

}  // namespace
