// Importing the user's ROMs into the data folder: system ROMs named by size,
// module folders filled from files, folder trees and ZIP archives, always
// through ".part" files that never outlive a failure.
#include "runtime/import.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/machine_host.h"
#include "tests/support/zip_builder.h"

// The synth host's rescan, counted here in place of the real one.
namespace mac {
// Counts each call to the rescan hook. The folder-tree test sets it to zero, then expects one call
// after a successful import and still one after the failed import that follows.
int rescans = 0;
void synth_rescan() { ++rescans; }
}  // namespace mac

namespace {

namespace fs = std::filesystem;
using machine_host::TempDir;
using zip_builder::deflated;
using zip_builder::pattern;
using zip_builder::stored;

// Copies each character of the text as one byte, with no terminating zero, so file contents can be
// compared with what was written.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Every name in a folder tree, relative to it, sorted.
std::vector<std::string> tree(const std::string& root) {
  // Names cover folders as well as files, so an import into "sc55" shows up as both "sc55" and
  // "sc55/a.bin".
  std::vector<std::string> names;
  std::error_code ec;
  // Using an error code instead of exceptions means a root that does not exist gives an empty
  // list, which lets a test check that a module folder was never made. The walk also stops at the
  // first error.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.push_back(fs::relative(it->path(), root).string());
  // Sorting removes any dependence on the order the file system lists entries in, so whole lists
  // compare with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// Every test gets a fresh data folder and a fresh source folder, so nothing left by one test is
// seen by another.
class ImportTest : public ::testing::Test {
 protected:
  TempDir data;     // the data folder
  TempDir source;   // where the user's files come from
  // Declared after data because members initialise in declaration order. Moved above it,
  // data.path() would be called on a member not yet built.
  std::string dir = data.path();

  // Creates the parent folders first so nested names such as "set/sub/d.bin" can be written.
  // Writing a name again replaces it, which the loops rely on when they reuse "dump.rom" or
  // "set.zip".
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(source.file(name)).parent_path());
    source.write(name, bytes);
    return source.file(name);
  }
};

// Only the three exact sizes are accepted. Each refused size is zero or one byte off an accepted
// one, e.g. 131071 sits just below the 131072 of iplrom.dat.
TEST_F(ImportTest, SystemRomsAreNamedBySize) {
  struct Case {
    size_t size;
    const char* name;  // null: refused
  };
  const Case cases[] = {{8192, "scsiexrom.dat"}, {131072, "iplrom.dat"}, {786432, "cgrom.dat"},
                        {786433, nullptr},       {0, nullptr},           {131071, nullptr}};
  for (const Case& c : cases) {
    // Seeding the pattern with the size gives each accepted ROM different bytes, so a ROM landing
    // under the wrong name would fail the content check.
    const auto rom = pattern(c.size, uint32_t(c.size));
    const std::string path = put("dump.rom", rom);
    const char* written = mac_import_system_rom(dir.c_str(), path.c_str());
    if (!c.name) {
      EXPECT_EQ(written, nullptr) << c.size << " bytes";
      EXPECT_NE(std::string(mac_import_error()), "") << c.size << " bytes";
      continue;
    }
    ASSERT_NE(written, nullptr) << c.size << " bytes";
    EXPECT_STREQ(written, c.name);
    EXPECT_EQ(data.read(c.name), rom) << c.name;
    // A success leaves the error text empty, even after an earlier refusal in the same loop has
    // set it.
    EXPECT_STREQ(mac_import_error(), "");
  }
  // Only the three accepted names remain, which shows the refusals wrote no file and no ".part"
  // file survived them.
  EXPECT_EQ(tree(dir), (std::vector<std::string>{"cgrom.dat", "iplrom.dat", "scsiexrom.dat"}))
      << "refused sizes wrote nothing, and no .part file stayed";
}

// Null arguments, a missing file and a folder are all refused; only the missing file's message is
// pinned down.
TEST_F(ImportTest, SystemRomRefusals) {
  EXPECT_EQ(mac_import_system_rom(nullptr, "x"), nullptr);
  EXPECT_EQ(mac_import_system_rom(dir.c_str(), nullptr), nullptr);
  EXPECT_EQ(mac_import_system_rom(dir.c_str(), source.file("missing").c_str()), nullptr);
  EXPECT_STREQ(mac_import_error(), "The file cannot be read.");
  EXPECT_EQ(mac_import_system_rom(dir.c_str(), source.path().c_str()), nullptr) << "a folder";
  EXPECT_TRUE(tree(dir).empty());
}

TEST_F(ImportTest, ANewRomReplacesTheOldOneAndStalePartFilesGo) {
  data.write("iplrom.dat", pattern(131072, 1));
  // A ".part" file under another ROM's name stands for an interrupted import; the tree check below
  // expects it gone after an unrelated import.
  data.write("cgrom.dat.part", bytes_of("left by a quit in mid-import"));
  const auto newer = pattern(131072, 2);
  ASSERT_STREQ(mac_import_system_rom(dir.c_str(), put("ipl.bin", newer).c_str()), "iplrom.dat");
  EXPECT_EQ(data.read("iplrom.dat"), newer);
  EXPECT_EQ(tree(dir), (std::vector<std::string>{"iplrom.dat"}));

  fs::create_directories(data.file("sc55"));
  data.write("sc55/old.bin.part", bytes_of("stale"));
  // The same cleanup holds inside a module folder: the stale part file disappears and only the new
  // file stays.
  ASSERT_EQ(mac_import_file(dir.c_str(), "sc55", put("a.bin", bytes_of("a")).c_str()), 1);
  EXPECT_EQ(tree(data.file("sc55")), (std::vector<std::string>{"a.bin"}));
}

TEST_F(ImportTest, DescriptorPathsAreStoredUnderTheFilesRealName) {
  // A file dialog portal hands over an open descriptor, not a path.
  const std::string path = put("SC-55 ROM 1.bin", pattern(1000, 3));
  // The descriptor must stay open while its /proc/self/fd path is in use, so all three descriptors
  // are closed only at the end.
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  // The name comes from the file the descriptor points to, not from the path's last component,
  // which here is just a number.
  EXPECT_STREQ(mac_import_name(fd_path.c_str()), "SC-55 ROM 1.bin");
  EXPECT_STREQ(mac_import_name("/some/where/else.bin"), "else.bin");
  EXPECT_EQ(mac_import_file(dir.c_str(), "sc55", fd_path.c_str()), 1);
  EXPECT_EQ(data.read("sc55/SC-55 ROM 1.bin"), pattern(1000, 3));

  // A ZIP archive is known as one by its real name.
  const auto zip = zip_builder::build({stored("x.bin", bytes_of("x"))});
  const std::string zip_path = put("set.zip", zip.bytes);
  const int zip_fd = open(zip_path.c_str(), O_RDONLY);
  // The fd path has no ".zip" ending, so finding x.bin unpacked shows the archive was recognised
  // by the real name behind the descriptor.
  EXPECT_EQ(mac_import_file(dir.c_str(), "cm64", ("/proc/self/fd/" + std::to_string(zip_fd)).c_str()), 1);
  EXPECT_EQ(data.read("cm64/x.bin"), bytes_of("x"));

  // So is a system ROM, named by its size as always.
  const int ipl_fd = open(put("ipl", pattern(131072, 4)).c_str(), O_RDONLY);
  EXPECT_STREQ(mac_import_system_rom(dir.c_str(), ("/proc/self/fd/" + std::to_string(ipl_fd)).c_str()),
               "iplrom.dat");
  close(fd);
  close(zip_fd);
  close(ipl_fd);
}

// The returned count is the number of files written, here 1 each time; -1 marks a refusal.
TEST_F(ImportTest, OnlyTheFiveModuleFoldersAreAccepted) {
  const std::string file = put("a.bin", bytes_of("a"));
  for (const char* folder : {"sc55", "sc88pro", "cm64", "mu2000", "fluidsynth"})
    EXPECT_EQ(mac_import_file(dir.c_str(), folder, file.c_str()), 1) << folder;
  // Folder names must match exactly: a longer name, an empty one, other letter case, a climb out
  // or an absolute path are all refused.
  for (const char* folder : {"sc55x", "", "SC55", "../sc55", "sc55/..", "/tmp"})
    EXPECT_EQ(mac_import_file(dir.c_str(), folder, file.c_str()), -1) << folder;
  EXPECT_EQ(mac_import_file(nullptr, "sc55", file.c_str()), -1);
  EXPECT_EQ(mac_import_file(dir.c_str(), nullptr, file.c_str()), -1);
  EXPECT_EQ(mac_import_file(dir.c_str(), "sc55", nullptr), -1);
  // Each accepted folder got its own copy, and no refused name made any folder.
  EXPECT_EQ(tree(dir), (std::vector<std::string>{"cm64", "cm64/a.bin", "fluidsynth", "fluidsynth/a.bin", "mu2000",
                                                 "mu2000/a.bin", "sc55", "sc55/a.bin", "sc88pro", "sc88pro/a.bin"}));
}

// Names starting with a dot are skipped at any depth, as is a __MACOSX folder. "link" points to a
// folder and is skipped, while g.bin points to a file and is copied with that file's bytes.
TEST_F(ImportTest, AFolderTreeIsFlattenedWithoutHiddenAndMacFolders) {
  put("set/a.bin", bytes_of("a"));
  put("set/.hidden/b.bin", bytes_of("b"));
  put("set/__MACOSX/c.bin", bytes_of("c"));
  put("set/sub/d.bin", bytes_of("d"));
  put("set/sub/.e.bin", bytes_of("e"));
  put("elsewhere/f.bin", bytes_of("f"));
  // A link to a folder is not followed; a link to a file is a file.
  fs::create_directory_symlink(source.file("elsewhere"), source.file("set/link"));
  fs::create_symlink(source.file("elsewhere/f.bin"), source.file("set/g.bin"));

  mac::rescans = 0;
  // The 3 counts a.bin, d.bin and g.bin. d.bin comes up out of sub because the tree is flattened
  // into one folder.
  EXPECT_EQ(mac_import_file(dir.c_str(), "sc55", source.file("set").c_str()), 3);
  EXPECT_EQ(tree(data.file("sc55")), (std::vector<std::string>{"a.bin", "d.bin", "g.bin"}));
  EXPECT_EQ(data.read("sc55/g.bin"), bytes_of("f"));
  EXPECT_EQ(mac::rescans, 1) << "the synth host rescans after a success";

  fs::create_directories(source.file("bare/.git"));
  put("bare/.git/x", bytes_of("x"));
  // The only file lies under a hidden folder, so nothing is found, the call fails and no module
  // folder is created.
  EXPECT_EQ(mac_import_file(dir.c_str(), "mu2000", source.file("bare").c_str()), -1);
  EXPECT_FALSE(data.exists("mu2000")) << "nothing is made when nothing is found";
  EXPECT_EQ(mac::rescans, 1) << "no rescan after a failure";
}

// Flattened, two files of one name meet in the module folder: the count is
// what was written, and the file left out is named.
TEST_F(ImportTest, FilesOfOneNameCountOnceAndTheLeftOutOneIsNamed) {
  put("set/a.bin", bytes_of("a"));
  put("set/one/same.bin", bytes_of("1"));
  put("set/two/same.bin", bytes_of("2"));
  // Both same.bin files land on one name, so only 2 files are counted: a.bin and whichever
  // same.bin was kept.
  const int written = mac_import_file(dir.c_str(), "sc55", source.file("set").c_str());
  EXPECT_EQ(written, 2);
  EXPECT_EQ(tree(data.file("sc55")), (std::vector<std::string>{"a.bin", "same.bin"}));
  const std::vector<uint8_t> kept = data.read("sc55/same.bin");
  const std::string skipped = mac_import_skipped();
  // Which copy is kept depends on the order the folders are walked, so the kept bytes decide which
  // relative path must be reported as skipped.
  EXPECT_EQ(skipped, kept == bytes_of("1") ? "two/same.bin" : "one/same.bin") << "the one not in the folder is named";

  const auto archive = zip_builder::build({stored("x/rom.bin", bytes_of("x")), stored("y/rom.bin", bytes_of("y")),
                                           stored("other.bin", bytes_of("o"))});
  const std::string zip = put("set.zip", archive.bytes);
  EXPECT_EQ(mac_import_file(dir.c_str(), "cm64", zip.c_str()), 2);
  // For archive members the order is fixed: the later member y/rom.bin wins, and the skipped name
  // is the flattened "rom.bin".
  EXPECT_EQ(data.read("cm64/rom.bin"), bytes_of("y")) << "the later member, as it would have replaced the earlier";
  EXPECT_STREQ(mac_import_skipped(), "rom.bin");

  EXPECT_EQ(mac_import_file(dir.c_str(), "mu2000", source.file("set/a.bin").c_str()), 1);
  // The skipped name belongs to the last import only; a single-file import with no clash resets it
  // to empty.
  EXPECT_STREQ(mac_import_skipped(), "") << "cleared by the next import";
}

TEST_F(ImportTest, ArchivesUnpackIntoTheModuleFolder) {
  const auto rom1 = pattern(200000, 11);
  const auto rom2 = pattern(70000, 12);
  const auto zip = zip_builder::build({
      stored("SC55/", {}),
      deflated("SC55/rom1.bin", rom1),
      stored("SC55/rom2.bin", rom2),
      stored("__MACOSX/SC55/._rom1.bin", bytes_of("fork")),
  });
  // The upper-case ".ZIP" ending still counts as an archive. The folder entry and the __MACOSX
  // fork are left out, so the 2 files come from one deflated and one stored member.
  EXPECT_EQ(mac_import_file(dir.c_str(), "sc55", put("set.ZIP", zip.bytes).c_str()), 2);
  EXPECT_EQ(data.read("sc55/rom1.bin"), rom1);
  EXPECT_EQ(data.read("sc55/rom2.bin"), rom2);
  EXPECT_EQ(tree(data.file("sc55")), (std::vector<std::string>{"rom1.bin", "rom2.bin"}));
}

TEST_F(ImportTest, ABadArchiveWritesNothing) {
  struct Case {
    const char* what;
    zip_builder::Archive zip;
    const char* error;
  };
  // good.bin comes before the member with the bad checksum, yet the empty tree below shows it is
  // not kept either.
  auto wrong_crc = zip_builder::build({
      stored("good.bin", bytes_of("good")),
      zip_builder::with_crc(stored("bad.bin", bytes_of("bad")), 1234),
  });
  auto only_skipped = zip_builder::build({
      stored("__MACOSX/a.bin", bytes_of("a")),
      stored("folder/", {}),
  });
  // ".." and "a/../." resolve outside the folder or to the folder itself, so neither names a file
  // inside it and none is imported.
  auto escaping = zip_builder::build({stored("..", bytes_of("x")), stored("a/../.", {})});
  const Case cases[] = {
      {"a member with a wrong checksum", wrong_crc, "A file in the ZIP archive does not match its checksum."},
      {"only Mac metadata and a folder", only_skipped, "No files to import were found in the ZIP archive."},
      {"only names that would leave the folder", escaping, "No files to import were found in the ZIP archive."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mac_import_file(dir.c_str(), "sc88pro", put("set.zip", c.zip.bytes).c_str()), -1) << c.what;
    EXPECT_STREQ(mac_import_error(), c.error) << c.what;
    // Every case leaves not even the sc88pro folder behind.
    EXPECT_TRUE(tree(dir).empty()) << c.what;
  }
}

TEST_F(ImportTest, ANonArchiveNamedZipIsCopiedAsAFile) {
  const auto bytes = bytes_of("PK but not \x03\x04");
  // The name ends in ".ZIP" but the bytes are not an archive, so the file is copied unchanged
  // under its own name.
  EXPECT_EQ(mac_import_file(dir.c_str(), "fluidsynth", put("Not An Archive.ZIP", bytes).c_str()), 1);
  EXPECT_EQ(data.read("fluidsynth/Not An Archive.ZIP"), bytes);
  EXPECT_EQ(mac_import_file(dir.c_str(), "fluidsynth", source.file("missing.bin").c_str()), -1);
  EXPECT_STREQ(mac_import_error(), "The file cannot be read.");
}

TEST_F(ImportTest, AFullDiskLeavesTheOldFileAndNoPartFile) {
  fs::create_directories(data.file("sc55"));
  const auto old_rom = pattern(1000, 21);
  data.write("sc55/rom.bin", old_rom);
  data.write("iplrom.dat", pattern(131072, 22));
  // The 65536-byte limit below is smaller than every copy here: 3 << 20 is 3145728 bytes, the IPL
  // ROM is 131072 and the unpacked member is 300000. The source files can still be read under it.
  const std::string big = put("rom.bin", pattern(3 << 20, 23));
  const std::string ipl = put("ipl.bin", pattern(131072, 24));
  const auto zip = zip_builder::build({deflated("rom.bin", pattern(300000, 25))});
  const std::string archive = put("set.zip", zip.bytes);

  // The limit lets every test file be read but no copy be completed.
  const uint64_t limit = 65536;
  // Each run yields 1 only when the import inside it reports failure under the limit.
  EXPECT_EQ(file_size_limit::run(limit, [&] { return mac_import_file(dir.c_str(), "sc55", big.c_str()) == -1; }), 1);
  EXPECT_EQ(file_size_limit::run(limit, [&] { return mac_import_file(dir.c_str(), "sc55", archive.c_str()) == -1; }),
            1);
  EXPECT_EQ(file_size_limit::run(limit, [&] { return mac_import_system_rom(dir.c_str(), ipl.c_str()) == nullptr; }),
            1);
  // After the failed imports, the previous rom.bin and iplrom.dat keep their old bytes and no
  // ".part" file is left.
  EXPECT_EQ(data.read("sc55/rom.bin"), old_rom);
  EXPECT_EQ(data.read("iplrom.dat"), pattern(131072, 22));
  EXPECT_EQ(tree(dir), (std::vector<std::string>{"iplrom.dat", "sc55", "sc55/rom.bin"}));
}

TEST_F(ImportTest, AfterCancellingNothingMoreIsImported) {
  const std::string ipl = put("ipl.bin", pattern(131072, 31));
  const std::string rom = put("rom.bin", bytes_of("rom"));
  // Cancelling is for quitting and lasts: try it in a child process.
  const int result = file_size_limit::run(uint64_t(1) << 30, [&] {
    mac_import_cancel();
    const bool refused = mac_import_system_rom(dir.c_str(), ipl.c_str()) == nullptr &&
                         mac_import_file(dir.c_str(), "sc55", rom.c_str()) == -1 &&
                         std::string(mac_import_error()) == "The import was stopped.";
    return refused ? 1 : 0;
  });
  EXPECT_EQ(result, 1);
  // The refused imports in the child wrote nothing into the shared data folder.
  EXPECT_TRUE(tree(dir).empty());
}

}  // namespace
