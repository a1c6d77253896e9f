// The SC-55's display messages as the MIDI player logs them: texts and dot
// pictures received by system exclusive, and the clears of a reset. The log
// is a ring of the last 64 events plus the latest text and picture, so a
// view that falls behind can still show what matters. It is copied whole
// into every display snapshot; the view replays it on the user-interface
// thread (`sc55::DisplayPresentation`).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace sc55 {

// What the GS display messages leave with the player: a text of up to 32
// characters, or a 16 x 16 dot picture as 64 row bytes.
struct DisplayData {
  std::array<uint8_t, 32> text{};
  std::array<uint8_t, 64> dots{};
  uint8_t length = 0;
};

struct DisplayEvent {
  enum Kind : uint8_t { kText = 0, kPicture = 1, kClearText = 2, kClearAll = 3, kScrollMode = 4 };

  uint64_t time = 0;  // 20 MHz ticks of the player's clock
  uint8_t kind = kClearAll;
  uint8_t aux = 0;  // the text length, or the scroll mode
  // 32 text characters and 32 zeros, or the 64 dot bytes.
  std::array<uint8_t, 64> payload{};
};

struct DisplayEvents {
  static constexpr int kRingSlots = 64;

  uint64_t instance = 0;  // which log this is; a rebuilt engine has a new one
  uint64_t count = 0;     // events received
  uint64_t time = 0;
  std::array<DisplayEvent, kRingSlots> ring{};
  DisplayEvent latestText;
  DisplayEvent latestPicture;
  uint8_t scrollMode = 0;
};

class DisplayEventLog : public DisplayEvents {
 public:
  DisplayEventLog();

  void receive(const DisplayData& data, bool picture, uint64_t time);
  // The panel's own adjustments clear the text.
  void clearText(uint64_t time);
  // A reset clears text and picture.
  void clearAll(uint64_t time);

 private:
  void log(const DisplayEvent& event);

  // Numbers the logs of the process from 1, so a view can tell a rebuilt
  // engine's log from the one it followed.
  static std::atomic<uint64_t> nextInstance_;
};

}  // namespace sc55
