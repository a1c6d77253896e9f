// The settings window's ROM import: the worker copies the picked files and
// leaves one log line per file, exactly as the window shows them.
#include "app/rom_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/machine_host.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using machine_host::TempDir;

// The log once the worker has finished; empty when it did not in time.
std::vector<std::string> finished_log() {
  for (int i = 0; i < 2000; ++i) {
    if (import_take_done()) return import_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

class RomImportTest : public ::testing::Test {
 protected:
  TempDir data, source;
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(source.file(name)).parent_path());
    source.write(name, bytes);
    return source.file(name);
  }
};

TEST_F(RomImportTest, SystemRomsLogTheirStoredNames) {
  const std::vector<std::string> paths = {put("IPL.BIN", zip_builder::pattern(131072, 1)),
                                          put("cg font.bin", zip_builder::pattern(786432, 2)),
                                          put("notes.txt", {'h', 'i'})};
  start_import_into(data.path(), paths, "");
  EXPECT_EQ(finished_log(),
            (std::vector<std::string>{
                "iplrom.dat ← IPL.BIN", "cgrom.dat ← cg font.bin", "cannot use notes.txt",
                "  The file is not an X68000 ROM: IPL, CG and SCSI ROMs are 131072, 786432 and 8192 bytes long."}));
  EXPECT_TRUE(data.exists("iplrom.dat"));
  EXPECT_TRUE(data.exists("cgrom.dat"));
  EXPECT_FALSE(import_running());
  EXPECT_FALSE(import_take_done()) << "taken once";
}

TEST_F(RomImportTest, ModuleFilesLogFolderAndCount) {
  const auto zip = zip_builder::build({zip_builder::deflated("SC-55/rom1.bin", zip_builder::pattern(5000, 3))});
  for (int i = 0; i < 5; ++i) put("SC-55 set/rom" + std::to_string(i) + ".bin", {uint8_t(i)});
  const std::vector<std::string> paths = {put("SC-55.zip", zip.bytes), put("rom2.bin", {1, 2, 3}),
                                          source.file("SC-55 set"), source.file("missing.bin")};
  start_import_into(data.path(), paths, "sc55");
  EXPECT_EQ(finished_log(), (std::vector<std::string>{"sc55: 1 file from SC-55.zip", "sc55/rom2.bin",
                                                      "sc55: 5 files from SC-55 set", "cannot use missing.bin",
                                                      "  The file cannot be read."}));
  // The folder's rom1.bin and rom2.bin replaced the earlier files of the same names.
  EXPECT_EQ(std::distance(fs::directory_iterator(data.file("sc55")), fs::directory_iterator()), 5);
}

// Two files of one name in a folder tree: the log counts what arrived and
// names the file left out.
TEST_F(RomImportTest, AFileLeftOutForOneOfTheSameNameIsNamed) {
  put("set/a.bin", {1});
  put("set/one/same.bin", {2});
  put("set/two/same.bin", {3});
  start_import_into(data.path(), {source.file("set")}, "mu2000");
  const std::vector<std::string> log = finished_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "mu2000: 2 files from set");
  const std::string left_out = data.read("mu2000/same.bin") == std::vector<uint8_t>{2} ? "two" : "one";
  EXPECT_EQ(log[1], "  skipped, a later file has the same name: " + left_out + "/same.bin");
}

TEST_F(RomImportTest, NothingPickedStartsNothing) {
  start_import_into(data.path(), {}, "sc55");
  EXPECT_FALSE(import_running());
  EXPECT_FALSE(import_take_done());
}

TEST_F(RomImportTest, QuittingDuringAnImportLeavesNoPartFile) {
  // Large enough that the copy is still running when the program quits.
  const std::string big = put("big.sf2", {});
  fs::resize_file(big, uint64_t(64) << 20);
  // Quitting lasts for the rest of the process: quit in a child.
  const int result = file_size_limit::run(uint64_t(1) << 40, [&] {
    start_import_into(data.path(), {big}, "fluidsynth");
    import_shutdown();
    return import_running() ? 2 : 1;
  });
  EXPECT_EQ(result, 1) << "the worker ended before the quit went on";
  for (const auto& entry : fs::recursive_directory_iterator(data.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  if (fs::exists(data.file("fluidsynth/big.sf2"))) {
    EXPECT_EQ(fs::file_size(data.file("fluidsynth/big.sf2")), uint64_t(64) << 20) << "whole, if at all";
  }
}

}  // namespace
