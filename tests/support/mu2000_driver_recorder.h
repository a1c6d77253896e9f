// Stands in for the MU2000 tone generator behind the voice driver's six
// callbacks: records every word write and key-on in order, and answers the
// four questions from a per-slot script that a test sets.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "synth/mu2000/driver/native_driver.h"

namespace mu2000_driver {

struct Event {
  enum Kind { kWord, kKeyOn } kind = kWord;
  uint64_t time = 0;  // the driver's `now` when it happened
  int slot = -1;      // words: the slot; key-ons: -1
  int word = -1;      // word kind 0-29
  uint16_t value = 0;
  int chip = -1;      // key-ons
  uint64_t mask = 0;  // key-ons
};

// What the tone generator says of one slot.
struct SlotScript {
  bool pitch_settled = true;
  bool still_sounding = true;
  bool above_floor = true;
  int attenuation = 0;
};

class Recorder {
 public:
  // Installs the callbacks into `driver`, which must outlive no recorder.
  explicit Recorder(xg::native_driver& driver);

  std::vector<Event> events;
  std::array<SlotScript, 128> script{};

  void clear() { events.clear(); }
  // Word writes of one slot (all kinds when `word` is -1).
  std::vector<Event> words_of(int slot, int word = -1) const;
  std::vector<Event> key_ons() const;
  // How often the slot was keyed.
  int times_keyed(int slot) const;
  // The last value written to a slot's word, or -1.
  int last_word(int slot, int word) const;

 private:
  xg::native_driver& m_driver;
};

}  // namespace mu2000_driver
