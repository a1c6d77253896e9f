/*
 * Turns the display event log into what the panel shows at the log's time. update restarts on
 * another or rewound log, then replays each new ring entry or, after an overrun, just the latest
 * text and picture. replay first moves the clock to each event's time, and advance counts timers
 * in 10 ms units while changing the shown text only on 400640-tick steps.
 */
#include "synth/sc55/display_presentation.h"

#include <algorithm>

namespace sc55 {

namespace {

constexpr uint32_t kSlowScrollUnits = 30;  // 300 ms a character
constexpr uint32_t kFastScrollUnits = 20;
constexpr int32_t kLineOverhang = 18;  // the text scrolls until it has left the 16-character window

// Saturates at zero; units is 64-bit, so the guard keeps the subtraction from wrapping.
uint32_t countDown(uint32_t timer, uint64_t units) { return timer > units ? uint32_t(timer - units) : 0; }

}  // namespace

void DisplayPresentation::forgetShown() {
  m_shownText = {};
  m_shownLength = 0;
  m_shownScroll = 0;
  m_timed = 0;
  m_active = 0;
  m_pendingText = {};
  m_picture = {};
  m_shownTextEvent = 0;
  m_shownPictureEvent = 0;
  m_pendingLength = 0;
  m_scrollStep = 0;
  m_textTimer = 0;
  m_pictureTimer = 0;
  m_scrollDelay = 0;
  m_scrolling = 0;
  m_latestText = {};
  m_latestPicture = {};
  m_latestLength = 0;
  m_textEvents = 0;
  m_pictureEvents = 0;
}

DisplayPresentation::View DisplayPresentation::update(const DisplayEvents& events, std::optional<bool> scrollMode) {
  m_scrollModeOverride = scrollMode;
  if (events.instance != m_source || events.count < m_consumed || events.time < m_now) {
    // Another log, or one that went back: nothing shown belongs to it. The
    // clock starts again with it, or the view would wait for the old time.
    forgetShown();
    m_defaultScrollMode = 0;
    m_source = events.instance;
    m_consumed = 0;
    m_now = 0;
  }
  // The check above made count at least m_consumed, so this cannot wrap; over 64 new events means
  // slots were overwritten.
  if (events.count - m_consumed <= uint64_t(DisplayEvents::kRingSlots)) {
    for (uint64_t n = m_consumed + 1; n <= events.count; ++n) {
      replay(events.ring[n & (DisplayEvents::kRingSlots - 1)]);
    }
  } else {
    // The ring ran over: only the latest text and picture are still known.
    forgetShown();
    m_resyncs += 1;
    m_defaultScrollMode = events.scrollMode;
    const DisplayEvent& text = events.latestText;
    const DisplayEvent& picture = events.latestPicture;
    const bool hasText = text.kind == DisplayEvent::kText;
    const bool hasPicture = picture.kind == DisplayEvent::kPicture;
    // The older event goes first because advance never moves the clock back.
    if (hasText && hasPicture) {
      if (picture.time < text.time) {
        replay(picture);
        replay(text);
      } else {
        replay(text);
        replay(picture);
      }
    } else if (hasText) {
      replay(text);
    } else if (hasPicture) {
      replay(picture);
    }
  }
  m_consumed = events.count;
  advance(events.time);

  View view;
  view.text = m_shownText;
  view.length = m_shownLength;
  view.scroll = m_shownScroll;
  view.timed = m_timed;
  view.active = m_active;
  view.picture = m_picture;
  view.pictureShown = m_pictureTimer != 0;
  return view;
}

void DisplayPresentation::makeLatestTextPending(uint8_t length) {
  m_shownTextEvent = m_textEvents;
  m_pendingText = m_latestText;
  // Over 16 characters scrolls with no timer; up to 16 waits 300 units; only 32 characters are
  // kept.
  m_pendingLength = std::min<int32_t>(length, 32);
  m_scrollStep = 0;
  m_scrolling = length > 16;
  m_textTimer = length < 17 ? kMessageUnits : 0;
}

void DisplayPresentation::showLatestPicture() {
  m_shownPictureEvent = m_pictureEvents;
  m_picture = m_latestPicture;
  m_pictureTimer = kMessageUnits;
}

void DisplayPresentation::replay(const DisplayEvent& event) {
  // Reaching the event's time first lets timers and scrolling run out under the older state.
  advance(event.time);
  switch (event.kind) {
    case DisplayEvent::kText:
      std::copy_n(event.payload.begin(), m_latestText.size(), m_latestText.begin());
      m_latestLength = event.aux;
      m_textEvents += 1;
      // The counters tell whether the latest text or picture is taken up yet; a new one is taken
      // up at once.
      if (m_shownTextEvent != m_textEvents) makeLatestTextPending(event.aux);
      if (m_shownPictureEvent != m_pictureEvents) showLatestPicture();
      break;
    case DisplayEvent::kPicture:
      m_latestPicture = event.payload;
      m_pictureEvents += 1;
      if (m_shownTextEvent != m_textEvents) makeLatestTextPending(m_latestLength);
      if (m_shownPictureEvent != m_pictureEvents) showLatestPicture();
      break;
    case DisplayEvent::kClearText:
      // Clears stop timers and scrolling; the shown text buffer stays, only marked inactive.
      m_textTimer = 0;
      m_scrolling = 0;
      m_active = 0;
      break;
    case DisplayEvent::kClearAll:
      m_textTimer = 0;
      m_pictureTimer = 0;
      m_scrolling = 0;
      m_active = 0;
      break;
    case DisplayEvent::kScrollMode:
      m_defaultScrollMode = event.aux != 0;
      break;
    default:
      break;
  }
}

void DisplayPresentation::advance(uint64_t target) {
  if (m_now >= target) return;
  const bool fast = m_scrollModeOverride ? *m_scrollModeOverride : m_defaultScrollMode != 0;
  const uint32_t interval = fast ? kFastScrollUnits : kSlowScrollUnits;
  while (m_now < target && (m_textTimer || m_pictureTimer || m_scrolling || m_active || m_scrollDelay)) {
    // The step grid is absolute: from 500000 the next step is 801280.
    const uint64_t nextStep = (m_now / kStepTicks + 1) * kStepTicks;
    const uint64_t to = std::min(nextStep, target);
    // Floor differences lose no fraction over partial advances: 801280 to 1201920 counts 6 - 4 = 2
    // units.
    const uint64_t units = to / kTimerUnitTicks - m_now / kTimerUnitTicks;
    const uint32_t textTimerBefore = m_textTimer;
    m_textTimer = countDown(m_textTimer, units);
    m_pictureTimer = countDown(m_pictureTimer, units);
    m_scrollDelay = countDown(m_scrollDelay, units);
    m_now = to;
    // A target short of the step only counts timers; the shown state changes on step boundaries
    // alone.
    if (to != nextStep) break;
    m_shownText = m_pendingText;
    m_shownLength = m_pendingLength;
    m_shownScroll = m_scrollStep;
    // Timed means the text timer outlasts this step's units.
    m_timed = textTimerBefore > units;
    m_active = m_scrolling || m_timed;
    // One scroll step is taken each time the 30- or 20-unit delay has run out.
    if (!m_timed && m_scrolling && m_scrollDelay == 0) {
      m_scrollDelay = interval;
      // A 20-character text stops scrolling on the step that shows 38 (20 + 18).
      if (m_scrollStep == m_pendingLength + kLineOverhang) m_scrolling = 0;
      m_scrollStep += 1;
    }
  }
  // With nothing running the clock jumps to the target, so idle time costs no loop passes.
  if (!(m_textTimer || m_pictureTimer || m_scrolling || m_active || m_scrollDelay)) m_now = target;
}

}  // namespace sc55
