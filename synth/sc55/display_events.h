// What the player tells the front-panel display: texts and dot pictures
// received by system exclusive, and the clears of a reset, as a numbered log
// with a 64-slot ring. The view on the other thread replays the log from a
// copy; its instance number tells it when an engine was rebuilt.
#pragma once

#include <array>
#include <cstdint>

namespace sc55 {

struct DisplayData {
  std::array<uint8_t, 32> text{};
  std::array<uint8_t, 64> dots{};
  uint8_t textLength = 0;
};

struct DisplayEvent {
  enum Kind : uint8_t { kText = 0, kPicture = 1, kClearText = 2, kClearAll = 3, kScrollMode = 4 };
  uint64_t time = 0;
  uint8_t kind = kClearAll;
  uint8_t aux = 0;
  std::array<uint8_t, 64> payload{};
  bool operator==(const DisplayEvent&) const = default;
};

struct DisplayEvents {
  uint64_t instance = 0;
  uint64_t count = 0;
  uint64_t time = 0;
  std::array<DisplayEvent, 64> ring{};
  DisplayEvent latestText;
  DisplayEvent latestPicture;
  uint8_t scrollMode = 0;
};

class DisplayEventLog : public DisplayEvents {
 public:
  // Takes the next process-wide instance number.
  DisplayEventLog();

  void receive(const DisplayData& data, bool picture, uint64_t tick);
  // A clear of the text (kind 2) or of text and picture (kind 3).
  void clear(uint8_t kind, uint64_t tick);
};

}  // namespace sc55
