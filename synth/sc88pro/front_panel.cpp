// The panel's exchanges with the engine and its cycle: one cycle per view
// the engine publishes, so the panel's timers, scrolling and meters move in
// engine time however irregularly the user-interface thread calls.
#include "synth/sc88pro/front_panel.h"

#include <algorithm>
#include <cstring>

namespace gs88 {

namespace {

// Engine times of the power-on sequence, in frames: the LCD lights at
// 4800 and the normal display takes over at 140960 (about 4.4 s).
constexpr uint64_t kPowerOnLit = 4800;
constexpr uint64_t kPowerOnEnd = 140960;

// GS display data: letters at 10 00 00-1F, dot pages at 10 01 00-10 05 7F,
// page select 10 20 00 and display time 10 20 01.
constexpr uint32_t kLettersFirst = 0x100000, kLettersLast = 0x10001F;
constexpr uint32_t kPagesFirst = 0x100100, kPagesLast = 0x10057F;
constexpr uint32_t kPageSelect = 0x102000, kDisplayTime = 0x102001;

constexpr int kMessageCycles = 40;
constexpr int kPeakHoldCycles = 40, kPeakStepCycles = 8;

}  // namespace

FrontPanel::FrontPanel(const SoundData& sound) : m_sound(sound) {
  for (int row = 0; row < kMenuRows; ++row) m_menuValues[size_t(row)] = kMenuItems[row].defaultValue;
  std::memset(m_text, ' ', sizeof m_text);
}

// ---- Engine side ----------------------------------------------------------

void FrontPanel::postMessage(Message message, uint64_t time) {
  PanelMessage m{};
  m.kind = 1;
  m.message = uint8_t(message);
  m.time = time;
  m_messages.write(&m, 1);  // a full ring drops the newest
}

void FrontPanel::postDisplayDataSet(uint32_t address, const uint8_t* data, int length, uint64_t time) {
  PanelMessage m{};
  m.kind = 0;
  m.address = address;
  const int n = std::clamp(length, 0, PanelMessage::kPayload);
  if (n > 0) std::memcpy(m.payload, data, size_t(n));
  m.length = uint16_t(n);
  m.time = time;
  m_messages.write(&m, 1);
}

bool FrontPanel::takeEdit(PanelEdit& out) { return m_edits.read(&out, 1) == 1; }

// Run by the engine's constructor, before any other thread sees the panel:
// what the power-on effect settling posted is not shown.
void FrontPanel::powerOn() {
  PanelMessage dropped;
  while (m_messages.read(&dropped, 1) == 1) {
  }
  m_powerOnActive = true;
  m_powerOnSettled = false;
  m_displayDataTimer = 0;
  m_editItem = 0;
  m_selectStage = 0;
  m_selectedPart = 0;
  m_overlayMode = 0;
  m_allMode = false;
  m_allMuted = false;
  m_partMuted.fill(false);
  m_soloMode = false;
  m_delayShownTimer = m_textTimer = m_bankShownTimer = 0;
  m_delayHeld = false;
  m_messageShown = false;
  m_peakLevel.fill(0);
  m_shownPeak.fill(0);
  m_holdCounter.fill(0);
}

// ---- Panel side -----------------------------------------------------------

bool FrontPanel::postEdit(const PanelEdit& edit) {
  if (m_edits.write(&edit, 1) != 1) return false;
  ++m_editsPosted;
  return true;
}

bool FrontPanel::takeMessage(PanelMessage& out) { return m_messages.read(&out, 1) == 1; }

bool FrontPanel::postKey(PanelKey key, bool pressed, uint64_t time) {
  if (uint8_t(key) >= kPanelKeys) return false;
  KeyEvent event{};
  event.key = uint8_t(key);
  event.pressed = pressed ? 1 : 0;
  event.time = time;
  return m_keyRing.write(&event, 1) == 1;
}

LcdState FrontPanel::lcdState() {
  m_lcd.take();
  return m_lcd.front();
}

void FrontPanel::service() {
  m_views.take();
  const PanelView& view = m_views.front();
  const uint64_t serial = view.serial;
  uint64_t done = m_cyclesDone;
  // A UI that fell behind replays only the last 250 cycles.
  if (done < serial && serial - done > kMaxCyclesPerService) done = serial - kMaxCyclesPerService;
  while (done < serial) {
    m_cyclesDone = done + 1;
    m_workingView = view;
    reapplyOwnWrites();
    // Missed cycles run on the newest view, 768 frames apart, the last at
    // the view's own time.
    cycle(view.engineTime - (serial - m_cyclesDone) * kCycleFrames);
    done = m_cyclesDone;
  }
}

void FrontPanel::writeOwnValue(uint8_t& field, uint8_t value) {
  field = value;
  const auto* base = reinterpret_cast<const uint8_t*>(&m_workingView);
  OwnWrite& w = m_ownWrites[m_ownWriteIndex & 255];
  w.editSequence = m_editsPosted;
  w.offset = uint16_t(&field - base);
  w.value = value;
  ++m_ownWriteIndex;
}

// A value the panel changed stays visible until the engine has applied the
// edit and published a view that holds it.
void FrontPanel::reapplyOwnWrites() {
  auto* base = reinterpret_cast<uint8_t*>(&m_workingView);
  for (uint32_t i = 0; i < 256; ++i) {
    const OwnWrite& w = m_ownWrites[(m_ownWriteIndex + i) & 255];
    if (w.editSequence > m_workingView.editsApplied) base[w.offset] = w.value;
  }
}

void FrontPanel::cycle(uint64_t time) {
  m_cycleTime = time;
  ++m_cycleCount;
  applyEngineEvents();
  applyQueuedKeys();
  if (time >= kPowerOnLit && m_powerOnActive) {
    if (!m_powerOnSettled) {
      m_powerOnSettled = true;
      readPowerOnKeys();
    }
    if (time >= kPowerOnEnd) m_powerOnActive = false;
  }
  scanKeys();
  tickTimers();
  updateMuteMask();
  updateMeters();
  render(m_lcd.back());
  m_lcd.publish();
}

// Entries stamped later than the cycle wait for a later one.
void FrontPanel::applyEngineEvents() {
  while (const PanelMessage* m = m_messages.front()) {
    if (m->time > m_cycleTime) break;
    if (m->kind == 1) {
      showMessage(m->message);
    } else {
      displayDataSet(m->address, m->payload, m->length);
    }
    m_messages.pop();
  }
}

void FrontPanel::applyQueuedKeys() {
  while (const KeyEvent* e = m_keyRing.front()) {
    if (e->time > m_cycleTime) break;
    m_keys[e->key].pressed = e->pressed != 0;
    m_keyRing.pop();
  }
}

void FrontPanel::tickTimers() {
  for (int* timer : {&m_bankShownTimer, &m_delayShownTimer, &m_textTimer, &m_displayDataTimer}) {
    if (*timer > 0) --*timer;
  }
  tickDelayHold();
  if (m_messageShown) {
    const int n = m_messageScroll++;
    // A long message ends once it has scrolled through and out; a short
    // one after about three seconds.
    if ((m_messageLength > 16 && n / 12 >= m_messageLength + 17) || (m_messageLength <= 16 && n > 122)) {
      m_messageShown = false;
    }
  }
}

void FrontPanel::showMessage(int message) {
  if (message < 0 || message > 4) return;
  std::memcpy(m_text, kMessageTexts[message], 16);
  m_textTimer = kMessageCycles;
}

void FrontPanel::displayDataSet(uint32_t address, const uint8_t* data, int length) {
  const int low = int(address & 0x7F);
  if (address >= kLettersFirst && address <= kLettersLast) {
    for (int i = 0; i < length && low + i < 32; ++i) m_messageText[low + i] = data[i] <= 32 ? ' ' : data[i];
    m_messageLength = std::min(low + length, 32);
    m_messageScroll = 0;
    m_messageShown = m_messageLength > 0;
  } else if (address >= kPagesFirst && address <= kPagesLast) {
    if (length <= 0) return;
    const int first = (int(address >> 8 & 0xFF) - 1) * 128 + low;
    bool shownPageWritten = false;
    for (int i = 0; i < length && first + i < 640; ++i) {
      if (data[i] > 31) break;
      m_displayPages[first + i] = data[i];
      if ((first + i) / 64 + 1 == m_displayPage) shownPageWritten = true;
    }
    if (shownPageWritten) m_displayDataTimer = m_displayTime * 20;
  } else if (address == kPageSelect) {
    if (length <= 0) return;
    if (data[0] == 0) {
      m_displayDataTimer = 0;
    } else if (data[0] <= 10) {
      m_displayPage = data[0];
      m_displayDataTimer = m_displayTime * 20;
    }
  } else if (address == kDisplayTime) {
    if (length > 0 && data[0] <= 16) m_displayTime = std::min<int>(data[0], 15);
  }
}

int FrontPanel::internalPart(int panelPart) {
  const int x = panelPart % 16;
  const int m = x < 9 ? x + 1 : x == 9 ? 0 : x;
  return panelPart / 16 * 16 + m;
}

bool FrontPanel::partSilencedByPanel(int part) const {
  return m_partMuted[size_t(part)] || m_allMuted || (m_soloMode && part != selectedPartNumber());
}

void FrontPanel::updateMuteMask() {
  uint32_t mask = 0;
  for (int part = 0; part < 32; ++part) {
    if (partSilencedByPanel(part)) mask |= 1u << part;
  }
  if (mask == m_lastMuteMask) return;
  PanelEdit edit;
  edit.kind = 2;
  edit.value = mask;
  // A full ring is tried again next cycle.
  if (postEdit(edit)) m_lastMuteMask = mask;
}

void FrontPanel::updateMeters() {
  const int peakHold = m_menuValues[kMenuPeakHold];
  for (size_t i = 0; i < 32; ++i) {
    const uint32_t raw = m_workingView.meters[i];
    int level = 0;
    if (raw == 0) {
      level = 0;
    } else if (raw < 3840) {
      level = int(((raw >> 8) + 5) >> 2);
    } else {
      level = int(std::min<uint32_t>(((raw >> 8) + 26) >> 3, 15));
    }
    m_meterLevel[i] = uint8_t(level);
    if (peakHold == 0) continue;
    const int held = m_holdCounter[i], peak = m_peakLevel[i];
    if (held > 0) m_holdCounter[i] = uint8_t(held - 1);
    if (peak < level) {
      m_peakLevel[i] = m_shownPeak[i] = uint8_t(level);
      m_holdCounter[i] = kPeakHoldCycles;
      continue;
    }
    if (held > 1) continue;
    // The hold is over: Type1 lowers the marker, Type2 drops it, Type3
    // lets it rise out of the area.
    const uint8_t lowered = uint8_t(std::max(peak - 1, 0));
    if (peakHold == 1) {
      m_peakLevel[i] = m_shownPeak[i] = lowered;
    } else if (peakHold == 2) {
      m_peakLevel[i] = m_shownPeak[i] = 0;
    } else {
      m_peakLevel[i] = lowered;
      if (m_shownPeak[i] != 16) ++m_shownPeak[i];
    }
    m_holdCounter[i] = kPeakStepCycles;
  }
}

}  // namespace gs88
