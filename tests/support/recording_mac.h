// A stand-in for the emulation API, for tests of the front end: each call
// that changes the emulation is recorded as a line of text, such as
// "hid_key 4 1", "mouse 3 -2 1 0", "pad_stick 0 1 0.5 -1", "set_fd 0 /a.xdf"
// ("null" for a null path); calls that only ask answer from answers().
#pragma once

#include <string>
#include <vector>

namespace recording_mac {

// What the stand-in runtime answers.
struct Answers {
  unsigned synth_folders = 0;  // bit i: module i's folder exists (OFF always counts)
  std::vector<std::string> soundfonts;
  std::vector<std::string> cards;
  bool card_slot = true;
  // Paths the disk calls and mac_launch refuse, as unreadable files.
  std::vector<std::string> refused;
};

// Forgets the calls, sets the pad mode mac_pad_mode reports and puts the
// answers back to their defaults.
void reset(int pad_mode = 0);
void set_pad_mode(int mode);
Answers& answers();
std::vector<std::string> calls();

}  // namespace recording_mac
