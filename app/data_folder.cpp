/*
 * Decides where per-user data lives and creates that folder once. data_dir caches its first answer
 * in a function-local static, so data_dir_set_handheld only has an effect before that first call.
 */
#include "app/data_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool handheld = false;

}  // namespace

std::string choose_data_dir(bool handheld_mode, const std::string& exe_folder,
                            const char* xdg_data_home, const char* home) {
  if (handheld_mode) return (fs::path(exe_folder) / "data").string();
  // An empty XDG_DATA_HOME counts as unset.
  if (xdg_data_home && *xdg_data_home) return (fs::path(xdg_data_home) / "Yantu").string();
  return (fs::path(home ? home : ".") / ".local/share/Yantu").string();
}

void data_dir_set_handheld(bool handheld_mode) { handheld = handheld_mode; }

std::string exe_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // An empty folder here makes handheld mode fall back to the relative path "data".
  if (error) return "";
  return exe.parent_path().string();
}

std::string data_dir() {
  static const std::string dir = [] {
    std::string chosen =
        choose_data_dir(handheld, exe_dir(), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    std::error_code error;
    fs::create_directories(chosen, error);  // a failure shows later, where files are used
    return chosen;
  }();
  return dir;
}
