/*
 * Draws the SC-55 panel on the user-interface thread from snapshots that the synth thread builds
 * only when asked. fill raises the request flag, and the frame stays unlit until publish has run
 * once. The synth thread takes the flag through takeRequest and hands each snapshot over through
 * the triple buffer. fill keeps the newest snapshot, derives meter peaks from its voices, writes
 * the part line, lays message text over the 16-character name field and lets the meters fall.
 */
#include "synth/sc55/display_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace sc55 {

namespace {

constexpr uint32_t kBackground = 0x00FF6F0F;
constexpr uint32_t kUnlitDot = 0x00C85000;
constexpr double kMeterStepMs = 40;
constexpr int kNameField = 3;  // text index of the 16-character field
constexpr int kNameFieldLength = 16;

// "%3d" of the value into three characters of the text.
void putNumber(synth_lcd::Frame& frame, int at, int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%3d", value);
  std::memcpy(&frame.text[at], digits, 3);
}

}  // namespace

// A request raised between the load and the store is answered by the snapshot built next.
bool DisplayView::takeRequest() {
  if (m_stateWanted.load(std::memory_order_acquire) == 0) return false;
  m_stateWanted.store(0, std::memory_order_relaxed);
  return true;
}

void DisplayView::publish(const DisplaySnapshot& snapshot) {
  m_states.back() = snapshot;
  m_states.publish();
  // Set only after the first publish, so fill never reads an empty front slot.
  m_published.store(1, std::memory_order_release);
}

void DisplayView::fill(synth_lcd::Frame& frame, unsigned long ms) {
  m_stateWanted.store(1, std::memory_order_release);
  frame.lit = 0;
  std::memset(frame.text, ' ', sizeof frame.text);
  std::memset(frame.user_chars, 0, sizeof frame.user_chars);
  std::memset(frame.levels, 0, sizeof frame.levels);
  frame.meter_bitmap = 0;
  frame.background = kBackground;
  frame.unlit_dot = kUnlitDot;
  if (m_published.load(std::memory_order_acquire) == 0) return;
  if (m_states.take()) m_state = m_states.front();

  // Each valid voice adds its two ramp levels, clamped to 16 bits (40000 + 30000 gives 65535), and
  // its part keeps the largest.
  for (DisplayPart& part : m_state.parts) part.meterPeak = 0;
  for (const DisplayVoice& voice : m_state.voices) {
    if (!voice.valid || voice.part > 15) continue;
    const uint16_t peak = uint16_t(std::min<uint32_t>(uint32_t(voice.level0) + voice.level1, 0xFFFF));
    DisplayPart& part = m_state.parts[voice.part];
    part.meterPeak = std::max(part.meterPeak, peak);
  }
  if (m_state.halted || m_state.suspended) return;

  frame.lit = 1;
  const DisplayPresentation::View view = m_presentation.update(m_state.events);

  // The part line. (An all-parts view would show the system values here;
  // nothing selects it.)
  uint8_t* const field = &frame.text[kNameField];
  // The name sits at text 7-18, after the program number and a space; from 19 on, each value takes
  // three characters. Pan and key shift print their offset from 64, so pan 40 shows "-24".
  if (m_state.allParts == 0) {
    const int p = m_state.selectedPart;
    const DisplayPart& part = m_state.parts[size_t(displayRecord(p))];
    putNumber(frame, 0, p + 1);
    putNumber(frame, kNameField, part.program + 1);
    field[3] = ' ';
    std::copy(part.name.begin(), part.name.end(), field + 4);
    putNumber(frame, 19, part.level);
    putNumber(frame, 22, part.pan - 64);
    putNumber(frame, 25, part.reverb);
    putNumber(frame, 28, part.chorus);
    putNumber(frame, 31, part.keyShift - 64);
    if (part.channel >= 16) {
      std::memcpy(&frame.text[34], "OFF", 3);
    } else {
      putNumber(frame, 34, part.channel + 1);
    }
  }

  if (view.active) {
    const int length = std::clamp(int(view.length), 0, 32);
    if (view.timed) {
      std::memset(field, ' ', kNameFieldLength);
      // A 5-character text starts at 6; a text of 16 or more starts at 0 and is cut to 16.
      const int at = std::max(0, (17 - length) / 2);
      std::copy_n(view.text.begin(), std::min(length, kNameFieldLength - at), field + at);
    } else {
      // The text runs through the part line between two "<" marks.
      uint8_t line[kNameFieldLength + 1 + 32 + 1 + kNameFieldLength];
      // With scroll 0 the field shows unchanged, and with 17 it shows the text's start; positions
      // past either end are blank.
      uint8_t* p = std::copy_n(field, kNameFieldLength, line);
      *p++ = '<';
      p = std::copy_n(view.text.begin(), length, p);
      *p++ = '<';
      p = std::copy_n(field, kNameFieldLength, p);
      const int lineLength = int(p - line);
      for (int i = 0; i < kNameFieldLength; ++i) {
        const int at = view.scroll + i;
        field[i] = at >= 0 && at < lineLength ? line[at] : ' ';
      }
    }
  }
  for (int i = 0; i < kNameFieldLength; ++i) {
    if (field[i] == 0) field[i] = ' ';
  }

  const double decay = m_meterMs != 0 && ms > m_meterMs ? double(ms - m_meterMs) / kMeterStepMs : 0;
  m_meterMs = ms;
  for (int i = 0; i < 16; ++i) {
    // Rounding up into 0-16: 0x1000 gives 1, 0x1001 gives 2 and 0xFFFF gives 16.
    const int target = (m_state.parts[size_t(displayRecord(i))].meterPeak + 0xFFF) >> 12;
    // 100 ms after the last call the meter falls 2.5 steps, but never below the new target; the
    // first call gives no fall.
    m_meterLevels[size_t(i)] = std::max(m_meterLevels[size_t(i)] - decay, double(target));
    frame.levels[i] = uint8_t(std::min(std::ceil(m_meterLevels[size_t(i)]), 16.0));
  }

  frame.meter_bitmap = view.pictureShown ? 1 : 0;
  if (view.pictureShown) std::memcpy(frame.user_chars, view.picture.data(), sizeof frame.user_chars);
}

}  // namespace sc55
