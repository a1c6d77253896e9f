// The part panel: one part of the module in the host's text panel. The
// module has no display of its own, so a tracker follows the MIDI stream per
// channel, a snapshot completes it with what the LA part actually plays, and
// the panel text and meters are formatted from the snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/synth_lcd_frame.h"

namespace part_panel {

struct Part {
  uint8_t program = 0;
  uint8_t volume = 100;
  uint8_t expression = 127;
  uint8_t pan = 64;
  uint8_t reverb = 40;
  uint8_t chorus = 0;
  uint8_t velocity = 0;  // of the latest note-on with velocity > 0
  uint8_t held = 0;      // notes held, 0-255
  char name[13] = {};
};

struct Snapshot {
  std::array<Part, 16> parts{};
};

class Tracker {
 public:
  // Follows one complete MIDI message.
  void midi(const uint8_t* bytes, uint32_t length);
  // All 16 parts to their defaults.
  void reset() { parts = {}; }
  // Copies the parts, each with an empty name, and lets fill(channel, part)
  // complete them; names always end in a zero.
  template <typename Fill>
  void snapshot(Snapshot& out, Fill&& fill) const {
    for (int c = 0; c < 16; ++c) {
      Part& part = out.parts[size_t(c)];
      part = parts[size_t(c)];
      part.name[0] = 0;
      fill(c, part);
      part.name[12] = 0;
    }
  }

  std::array<Part, 16> parts{};
};

// What the panel reads of the LA part's state: its system area (receive
// channels of parts 1-8 at bytes 13-20, of the rhythm part at 21) and, per
// part, the temporary timbre (name in its first 10 bytes) and patch (timbre
// group and number in bytes 0 and 1).
struct LaView {
  std::span<const uint8_t> system;
  std::array<std::span<const uint8_t>, 8> timbreTemp;
  std::array<std::span<const uint8_t>, 8> patchTemp;
};

// Names the part on `channel` from the LA part's state: the LA part's timbre
// and program, "Rhythm", or with no LA part listening "PCM" on a CM-64 (the
// channel is the PCM part's) and an empty name otherwise.
void fillFromLa(int channel, Part& part, const LaView& la, bool cm64);

// The meters between two pictures: each falls by one step per 40 ms from
// where the previous picture left it. They belong to the panel that draws
// them, so a panel rebuilt for another engine starts from empty meters.
struct Meters {
  double levels[16] = {};     // in meter steps
  unsigned long last_ms = 0;  // time of the previous picture; 0 before the first
};

// Writes the panel picture of part index p (0-15) at time now_ms and moves
// the meters on to it.
void format(const Snapshot& snapshot, int p, synth_lcd::Frame& frame, unsigned long now_ms, Meters& meters);

}  // namespace part_panel
