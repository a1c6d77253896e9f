// A stand-in for the emulation API's input calls, for tests of the front
// end's input layer: each call is recorded as a line of text, such as
// "hid_key 4 1", "mouse 3 -2 1 0", "pad_stick 0 1 0.5 -1".
#pragma once

#include <string>
#include <vector>

namespace recording_mac {

// Forgets the calls and sets the pad mode mac_pad_mode reports.
void reset(int pad_mode = 0);
void set_pad_mode(int mode);
std::vector<std::string> calls();

}  // namespace recording_mac
