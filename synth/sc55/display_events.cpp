/*
 * Fills the log the display view replays: each received text or picture, and each clear, takes the
 * next event number and a ring slot, and by kind replaces the latest text or picture.
 */
#include "synth/sc55/display_events.h"

#include <algorithm>
#include <atomic>

namespace sc55 {

namespace {
// The view tells engines apart by this number alone; it only ever grows.
std::atomic<uint64_t> nextInstance_{1};
}  // namespace

DisplayEventLog::DisplayEventLog() { instance = nextInstance_.fetch_add(1); }

void DisplayEventLog::receive(const DisplayData& data, bool picture, uint64_t tick) {
  DisplayEvent e;
  e.time = tick;
  if (picture) {
    e.kind = DisplayEvent::kPicture;
    e.payload = data.dots;
    latestPicture = e;
  } else {
    e.kind = DisplayEvent::kText;
    e.aux = data.textLength;
    std::copy(data.text.begin(), data.text.end(), e.payload.begin());
    latestText = e;
  }
  // Numbering starts at 1, and event n sits in slot n & 63, which is where the view looks for it.
  ++count;
  ring[count & 63] = e;
}

void DisplayEventLog::clear(uint8_t kind, uint64_t tick) {
  DisplayEvent e;
  e.time = tick;
  e.kind = kind;
  ++count;
  ring[count & 63] = e;
  latestText = e;
  if (kind == DisplayEvent::kClearAll) latestPicture = e;
}

}  // namespace sc55
