#include "synth/sc55/display_events.h"

#include <algorithm>

namespace sc55 {

std::atomic<uint64_t> DisplayEventLog::nextInstance_{1};

DisplayEventLog::DisplayEventLog() { instance = nextInstance_.fetch_add(1, std::memory_order_relaxed); }

void DisplayEventLog::log(const DisplayEvent& event) {
  count += 1;
  ring[count & (kRingSlots - 1)] = event;
}

void DisplayEventLog::receive(const DisplayData& data, bool picture, uint64_t eventTime) {
  DisplayEvent event;
  event.time = eventTime;
  if (picture) {
    event.kind = DisplayEvent::kPicture;
    event.payload = data.dots;
    latestPicture = event;
  } else {
    event.kind = DisplayEvent::kText;
    event.aux = data.length;
    std::copy(data.text.begin(), data.text.end(), event.payload.begin());
    latestText = event;
  }
  log(event);
}

void DisplayEventLog::clearText(uint64_t eventTime) {
  DisplayEvent event;
  event.time = eventTime;
  event.kind = DisplayEvent::kClearText;
  latestText = event;
  log(event);
}

void DisplayEventLog::clearAll(uint64_t eventTime) {
  DisplayEvent event;
  event.time = eventTime;
  event.kind = DisplayEvent::kClearAll;
  latestText = event;
  latestPicture = event;
  log(event);
}

}  // namespace sc55
