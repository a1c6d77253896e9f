// No overlay yet: every button goes to the emulator.
#include "app/handheld_nav.h"

namespace {

std::string launch_dir;

}  // namespace

bool handheld_pad(int, bool) { return false; }
bool handheld_pad_captured() { return false; }
void handheld_set_launch_dir(const std::string& dir) { launch_dir = dir; }
