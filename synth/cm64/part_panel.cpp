/*
 * Follows the MIDI stream per channel, names each part from the LA state and formats one part's
 * panel line with sixteen level meters. Tracker::midi keeps note counts, controllers and program
 * per channel and clears everything on a GS, GM or XG reset message. fillFromLa is the kind of
 * callback Tracker::snapshot takes to add names and programs. format then writes fixed-width
 * fields from the snapshot and moves the meters, whose decay depends on the time between calls.
 */
#include "synth/cm64/part_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace part_panel {

namespace {

// Byte 2, the device number, is not compared; each length test keeps its reads in bounds.
bool isResetMessage(const uint8_t* b, uint32_t n) {
  const bool gsReset = n >= 8 && b[1] == 0x41 && b[3] == 0x42 && b[4] == 0x12 && b[5] == 0x40 && b[6] == 0x00 &&
                       b[7] == 0x7F;
  const bool gmOn = n >= 5 && b[1] == 0x7E && b[3] == 0x09 && b[4] == 0x01;
  const bool xgOn = n >= 7 && b[1] == 0x43 && b[3] == 0x4C && b[4] == 0x00 && b[5] == 0x00 && b[6] == 0x7E;
  return gsReset || gmOn || xgOn;
}

}  // namespace

void Tracker::midi(const uint8_t* bytes, uint32_t length) {
  if (length == 0) return;
  const uint8_t status = bytes[0];
  if (status == 0xF0) {
    if (isResetMessage(bytes, length)) reset();
    return;
  }
  // System messages and bytes without a status byte are ignored; each message must carry its own
  // status.
  if (status < 0x80 || status > 0xEF || length < 2) return;
  Part& part = parts[status & 0x0F];
  const uint8_t d1 = bytes[1];
  // Two-byte messages such as program change read d2 as 0.
  const uint8_t d2 = length >= 3 ? bytes[2] : 0;
  switch (status & 0xF0) {
    case 0x80:
      // The held count stops at 0 and 255, so unmatched note-offs or too many note-ons never wrap
      // it.
      if (part.held) --part.held;
      break;
    case 0x90:
      // A note-on with velocity 0 counts as a note-off and leaves the velocity as it was.
      if (d2 == 0) {
        if (part.held) --part.held;
      } else {
        part.velocity = d2;
        if (part.held < 255) ++part.held;
      }
      break;
    case 0xB0:
      switch (d1) {
        case 7: part.volume = d2; break;
        case 10: part.pan = d2; break;
        case 11: part.expression = d2; break;
        case 91: part.reverb = d2; break;
        case 93: part.chorus = d2; break;
        // All sound off and all notes off clear the count; reset all controllers restores only
        // expression.
        case 120:
        case 123: part.held = 0; break;
        case 121: part.expression = 127; break;
        default: break;
      }
      break;
    case 0xC0: part.program = d1; break;
    default: break;
  }
}

void fillFromLa(int channel, Part& part, const LaView& la, bool cm64) {
  // Reads past a span's end give -1, which matches no channel and no printable character.
  auto at = [](std::span<const uint8_t> s, size_t i) -> int { return i < s.size() ? s[i] : -1; };
  for (int k = 0; k < 8; ++k) {
    if (at(la.system, size_t(13 + k)) != channel) continue;
    for (size_t i = 0; i < 10; ++i) {
      const int c = at(la.timbreTemp[size_t(k)], i);
      part.name[i] = c >= 0x20 && c <= 0x7E ? char(c) : ' ';
    }
    part.name[10] = 0;
    const int group = std::max(at(la.patchTemp[size_t(k)], 0), 0);
    const int number = std::max(at(la.patchTemp[size_t(k)], 1), 0);
    // Program is group bit 0 times 64 plus the low 6 bits of the number; group 1, number 5 gives
    // 69, shown as 70.
    part.program = uint8_t((group & 1) * 64 + (number & 0x3F));
    return;
  }
  if (at(la.system, 21) == channel) {
    std::snprintf(part.name, sizeof part.name, "Rhythm");
    return;
  }
  // No LA part listens on this channel.
  std::snprintf(part.name, sizeof part.name, "%s", cm64 ? "PCM" : "");
}

void format(const Snapshot& snapshot, int p, synth_lcd::Frame& frame, unsigned long now_ms, Meters& meters) {
  frame.lit = 1;
  std::memset(frame.text, ' ', sizeof frame.text);
  std::memset(frame.user_chars, 0, sizeof frame.user_chars);
  frame.meter_bitmap = 0;
  std::memset(frame.levels, 0, sizeof frame.levels);
  frame.background = 0xFF6F0F;
  frame.unlit_dot = 0xC85000;

  const Part& part = snapshot.parts[size_t(p)];
  char buffer[64];
  int at = 0;
  // Copies at most width characters and always advances by width; shorter text leaves the spaces
  // from the memset.
  auto field = [&](int width) {
    std::memcpy(frame.text + at, buffer, size_t(std::min<int>(width, int(std::strlen(buffer)))));
    at += width;
  };
  std::snprintf(buffer, sizeof buffer, "%3d", p + 1);
  field(3);
  std::snprintf(buffer, sizeof buffer, "%3d %-12s", part.program + 1, part.name);
  field(16);
  std::snprintf(buffer, sizeof buffer, "%3d", int(part.volume));
  field(3);
  // Pan is shown about its centre: 64 shows 0, 0 shows -64 and 127 shows 63.
  std::snprintf(buffer, sizeof buffer, "%3d", part.pan - 64);
  field(3);
  std::snprintf(buffer, sizeof buffer, "%3d", int(part.reverb));
  field(3);
  std::snprintf(buffer, sizeof buffer, "%3d", int(part.chorus));
  field(3);
  std::snprintf(buffer, sizeof buffer, "%3d", 0);
  field(3);
  std::snprintf(buffer, sizeof buffer, "%3d", p + 1);
  field(3);

  // One meter step per 40 ms elapsed; 0 on the first picture or when the clock has not advanced.
  const double d = meters.last_ms != 0 && now_ms > meters.last_ms ? double(now_ms - meters.last_ms) / 40 : 0;
  meters.last_ms = now_ms;
  for (int i = 0; i < 16; ++i) {
    const Part& q = snapshot.parts[size_t(i)];
    const double target =
        q.held > 0 ? std::ceil(double(q.velocity) * 16 * q.volume * q.expression / 2048383 - 1e-9) : 0;
    double& level = meters.levels[i];
    // A meter jumps up to its target at once and falls by d steps.
    level = std::max(target, level - d);
    frame.levels[i] = uint8_t(std::clamp(std::ceil(level - 1e-9), 0.0, 16.0));
  }
}

}  // namespace part_panel
