/*
 * Builds and resets the PCM control state over the ROM and the board, and answers whether a pass
 * could change anything. Power-on loads the parameter defaults, clears voice bookkeeping, the
 * receive parser and ramps, reloads each part's tone and sends both effect images' power-on events
 * to the board. A voice limit change switches off every sample-player group and clears allocation
 * at once. releaseAll marks playing notes for release and resets controllers without touching the
 * board.
 */
#include "synth/cm64/pcm/cm32p_control.h"

#include <algorithm>
#include <bit>

namespace cm64sim::pcm {

namespace {

ProgramRom programOf(const Cm32pRom& rom) { return ProgramRom{rom.program.data(), rom.program.size()}; }

}  // namespace

// params and effects take program, which is declared and so built before them. The 65536-byte ring
// matches the wrap of the 16-bit read and write indices.
Cm32pControl::Cm32pControl(const Cm32pRom& r, PcmBoard& b)
    : rom(&r),
      program(programOf(r)),
      board(&b),
      params(program),
      effects{RccImage(program), RccImage(program)},
      rxRing(65536, 0) {
  resetVoiceBookkeeping();
}

void Cm32pControl::resetVoiceBookkeeping() {
  alloc.clear();
  for (int p = 0; p < kParts; ++p) lfo[size_t(p)] = LfoPart{};
}

void Cm32pControl::loadTone(int p) {
  const size_t i = size_t(p);
  const uint8_t group = params.parts[i][0];
  const uint8_t number = params.parts[i][1];
  // A card tone with no card leaves the previous tone record in place.
  if (group != 0 && !rom->card) {
    toneMissing[i] = 1;
    return;
  }
  // Internal tones above 83 do not exist; the firmware plays tone 85.
  const uint8_t chosen = group == 0 && number > 83 ? uint8_t(85) : number;
  tone[i] = Tone{group, chosen};
  const uint32_t area = group == 0 ? 0 : kAreaBytes;
  // Tone records follow the area's first 0x1000 bytes; for example, internal tone 2 is at 0x10A0.
  const uint32_t at = area + kToneRecords + kToneBytes * chosen;
  const std::vector<uint8_t>& wave = rom->waves;
  bool blank = true;
  for (uint32_t k = 0; k < 10; ++k) {
    const uint32_t a = at + k;
    // Bytes outside the area or the wave data read as FFh, so a short record is never blank.
    const uint8_t byte = a < area + kAreaBytes && a < wave.size() ? wave[a] : uint8_t(0xFF);
    blank &= byte == 0x20;
  }
  toneMissing[i] = blank ? 1 : 0;
}

void Cm32pControl::powerOnAt(uint64_t time) {
  params.loadDefaults();
  // The per-part reserves come from system bytes 4 onward.
  std::copy_n(params.system.begin() + 4, kParts, reserve.begin());
  resetVoiceBookkeeping();
  toneMissing.fill(0);
  pedal.fill(0);
  // FFh marks no RPN selected.
  rpnLsb.fill(0xFF);
  rpnMsb.fill(0xFF);
  rpnNull.fill(0xFF);
  activeLimit = std::clamp(voiceLimit, kMinVoices, kMaxVoices);
  for (int p = 0; p < kParts; ++p) {
    const size_t i = size_t(p);
    // Group in the low byte, number in the high byte.
    toneSelect[i] = uint16_t(params.parts[i][0] | params.parts[i][1] << 8);
    loadTone(p);
    noteOrder[i] = params.parts[i][7];
  }
  rxRead = rxWrite = 0;
  rxOverflow = sensingCountdown = sensingSeen = sensingTimeout = 0;
  runningStatus = 0;
  data1 = data2 = 0xFF;
  sysexLength = 0;
  timerTicks = pitchTicks = 0;
  // A reset sounds like a fresh power-on: the random envelope flags restart.
  lcgState = 0;
  groupEnable.fill(0);
  rampA.fill(0);
  rampB.fill(0);
  rampTargetA.fill(0);
  rampTargetB.fill(0);
  loopEntered.fill(0);
  for (int d = 0; d < 2; ++d) {
    // Each image fills eventBuffer with its power-on events, and all of them go to DSP d at
    // `time`.
    const int n = effects[size_t(d)].powerOn(eventBuffer, false);
    for (int k = 0; k < n; ++k) board->rcc(time, Cause::PowerOn, eventBuffer[size_t(k)], d);
  }
}

void Cm32pControl::setVoiceLimit(int n, uint64_t time) {
  // For example, n = 20 clamps to 31; an unchanged clamped value touches nothing.
  const int c = std::clamp(n, kMinVoices, kMaxVoices);
  if (c == voiceLimit) return;
  for (int g = 0; g < 8; ++g) board->lpEnableGroup(time, Cause::FreeVoice, g, 0);
  board->doneEarlier = board->doneLatest = board->armed = board->carried = 0;
  groupEnable.fill(0);
  // Every voice is dropped at once: the players were just switched off, so
  // nothing is left to fade.
  alloc.clear();
  voiceLimit = c;
  activeLimit = c;
}

void Cm32pControl::releaseAll() {
  for (int v = 0; v < Cm32pAlloc::kVoices; ++v) {
    const size_t i = size_t(v);
    // Only phases Attack to Hold are released; free, releasing and killed voices keep their state.
    if (alloc.phase[i] < Cm32pAlloc::Attack || alloc.phase[i] > Cm32pAlloc::Hold) continue;
    alloc.sustainedFlag[i] = 0;
    alloc.releaseFlag[i] = 1;
    alloc.sustainedVoices &= ~(uint64_t(1) << v);
    alloc.releaseVoices |= uint64_t(1) << v;
  }
  for (int p = 0; p < kParts; ++p) {
    const size_t i = size_t(p);
    // 2000h is the centre of the 14-bit bend range.
    lfo[i].bend = 0x2000;
    lfo[i].modulation = 0;
    pedal[i] = 0;
    rpnLsb[i] = rpnMsb[i] = rpnNull[i] = 0xFF;
    params.expression[i] = 100;
  }
}

bool Cm32pControl::quiet() const {
  if (rxRead != rxWrite || timerTicks != 0 || pitchTicks != 0 || alloc.releaseVoices != 0 || sensingTimeout != 0) {
    return false;
  }
  for (const RccImage& e : effects) {
    if (!e.idle()) return false;
  }
  // Visits each live voice once, lowest first, clearing the lowest set bit each time.
  for (uint64_t live = alloc.liveVoices; live != 0; live &= live - 1) {
    const size_t v = size_t(std::countr_zero(live));
    if (rampA[v] != rampTargetA[v] || rampB[v] != rampTargetB[v]) return false;
  }
  return true;
}

}  // namespace cm64sim::pcm
