// The command line and the data folder rules of the application shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/shell.h"

namespace {

// Puts a program name in front, in the place of argv[0], so each case lists only the arguments.
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "yantu");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

// A relative game comes back joined to this folder, so the expected paths are built from it.
std::string cwd() { return std::filesystem::current_path().string(); }

// Each case lists the arguments and what every field of the parsed line should hold.
TEST(CommandLine, OptionsSizeAndGame) {
  struct Case {
    const char* what;
    std::vector<const char*> args;
    bool handheld, selftest, portmaster;
    int width, height;
    std::string game;  // relative to the current folder, "" for none
  } cases[] = {
      {"nothing", {}, false, false, false, 0, 0, ""},
      {"size and image", {"--size", "640x480", "game.xdf"}, false, false, false, 640, 480, "game.xdf"},
      {"image then a final --size", {"game.xdf", "--size"}, false, false, false, 0, 0, "game.xdf"},
      {"size alone: its value is not the game", {"--size", "640x480"}, false, false, false, 640, 480, ""},
      {"two images: the first", {"a.xdf", "b.xdf"}, false, false, false, 0, 0, "a.xdf"},
      {"only the first --size counts", {"--size", "320x200", "--size", "1024x768", "g.m3u"},
       false, false, false, 320, 200, "g.m3u"},
      {"a width alone", {"--size", "1024"}, false, false, false, 1024, 0, ""},
      {"a size that does not parse", {"--size", "big", "x.hdf"}, false, false, false, 0, 0, "x.hdf"},
      {"options anywhere, unknown ones ignored",
       {"--verbose", "disk.dim", "--handheld", "--portmaster", "--selftest"}, true, true, true, 0, 0, "disk.dim"},
      {"--selftest before --handheld", {"--selftest", "--handheld"}, true, true, false, 0, 0, ""},
      {"whole words only", {"--handheldx", "--size=640x480"}, false, false, false, 0, 0, ""},
      {"an option as --size's value still counts", {"--size", "--handheld"}, true, false, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    CommandLine line = parse(c.args);
    EXPECT_EQ(line.handheld, c.handheld) << c.what;
    EXPECT_EQ(line.selftest, c.selftest) << c.what;
    EXPECT_EQ(line.portmaster, c.portmaster) << c.what;
    EXPECT_EQ(line.width, c.width) << c.what;
    EXPECT_EQ(line.height, c.height) << c.what;
    // An empty expected game means no game; any other is compared as the current folder, a slash
    // and the relative name.
    EXPECT_EQ(line.game, c.game.empty() ? "" : cwd() + "/" + c.game) << c.what;
  }
}

TEST(CommandLine, AbsoluteGamePathStays) {
  // A path that begins with a slash is kept as given and is not joined to the current folder.
  EXPECT_EQ(parse({"/games/a.xdf"}).game, "/games/a.xdf");
}

TEST(CommandLine, GameIsEmptyWhenTheCurrentFolderIsGone) {
  // Kept so the test can go back to it, since the current folder is changed for the whole process.
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path gone = std::filesystem::temp_directory_path() / ("yantu-gone-" + std::to_string(getpid()));
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  // Removed while it is still current, so the working folder no longer exists when the game is
  // resolved.
  std::filesystem::remove(gone);
  CommandLine line = parse({"game.xdf"});
  // Restored before the check, so a failing expectation does not leave later tests in a removed
  // folder.
  std::filesystem::current_path(before);
  EXPECT_EQ(line.game, "");
}

TEST(DataFolder, ChosenByModeAndEnvironment) {
  struct Case {
    const char* what;
    bool handheld;
    const char* exe;
    const char* xdg;  // null: unset
    const char* home;
    std::string expected;
  } cases[] = {
      {"desktop, XDG_DATA_HOME set", false, "/opt/yantu", "/x/data", "/home/u", "/x/data/Yantu"},
      {"desktop, XDG_DATA_HOME empty", false, "/opt/yantu", "", "/home/u", "/home/u/.local/share/Yantu"},
      {"desktop, XDG_DATA_HOME unset", false, "/opt/yantu", nullptr, "/home/u", "/home/u/.local/share/Yantu"},
      {"desktop, HOME unset", false, "/opt/yantu", nullptr, nullptr, "./.local/share/Yantu"},
      {"desktop, HOME empty is used as it is", false, "/opt/yantu", nullptr, "", ".local/share/Yantu"},
      {"handheld ignores the environment", true, "/roms/ports/yantu", "/x/data", "/home/u", "/roms/ports/yantu/data"},
      {"handheld, executable folder unknown", true, "", nullptr, "/home/u", "data"},
  };
  // The arguments are the mode, the executable's folder and the two variables, with null for an
  // unset one; the cases show that an empty XDG_DATA_HOME counts as unset but an empty HOME does
  // not.
  for (const Case& c : cases)
    EXPECT_EQ(choose_data_dir(c.handheld, c.exe, c.xdg, c.home), c.expected) << c.what;
}

}  // namespace
