// The SC-55 display's message timing, on the user-interface side: it
// replays the display events of each snapshot on the player's clock and
// keeps what the panel shows. A text of up to 16 characters stays for 3 s;
// a longer one scrolls through the part line, one character per 300 ms
// (200 ms in the fast scroll mode), until it has passed; a dot picture
// stays for 3 s in place of the level meters. The display steps every
// 400640 ticks of the 20 MHz clock (20.032 ms); its timers count 10 ms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/display_events.h"

namespace sc55 {

class DisplayPresentation {
 public:
  static constexpr uint64_t kStepTicks = 400640;
  static constexpr uint64_t kTimerUnitTicks = 200000;
  static constexpr uint32_t kMessageUnits = 300;  // 3 s

  struct View {
    std::array<uint8_t, 32> text{};
    int32_t length = 0;
    int32_t scroll = 0;
    bool timed = false;   // a short text, shown centred
    bool active = false;  // a text is on the display
    std::array<uint8_t, 64> picture{};
    bool pictureShown = false;
  };

  View update(const DisplayEvents& events, std::optional<bool> scrollMode = std::nullopt);
  void replay(const DisplayEvent& event);
  void advance(uint64_t time);

  uint64_t resyncs() const { return m_resyncs; }

 private:
  void forgetShown();
  void makeLatestTextPending(uint8_t length);
  void showLatestPicture();

  std::array<uint8_t, 32> m_shownText{};
  int32_t m_shownLength = 0;
  int32_t m_shownScroll = 0;
  uint8_t m_timed = 0;
  uint8_t m_active = 0;
  std::array<uint8_t, 32> m_pendingText{};
  std::array<uint8_t, 64> m_picture{};
  uint64_t m_shownTextEvent = 0;
  uint64_t m_shownPictureEvent = 0;
  int32_t m_pendingLength = 0;
  int32_t m_scrollStep = 0;
  uint32_t m_textTimer = 0;
  uint32_t m_pictureTimer = 0;
  uint32_t m_scrollDelay = 0;
  uint8_t m_scrolling = 0;
  std::array<uint8_t, 32> m_latestText{};
  std::array<uint8_t, 64> m_latestPicture{};
  uint8_t m_latestLength = 0;
  uint64_t m_textEvents = 0;
  uint64_t m_pictureEvents = 0;
  uint64_t m_source = 0;
  uint64_t m_consumed = 0;
  uint64_t m_now = 0;
  uint64_t m_resyncs = 0;
  uint8_t m_defaultScrollMode = 0;
  std::optional<bool> m_scrollModeOverride;
};

}  // namespace sc55
