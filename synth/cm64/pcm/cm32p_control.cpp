#include "synth/cm64/pcm/cm32p_control.h"

#include <algorithm>

namespace cm64sim::pcm {

namespace {

ProgramRom programOf(const Cm32pRom& rom) { return ProgramRom{rom.program.data(), rom.program.size()}; }

}  // namespace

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
  voiceRecords.fill(0);
  std::fill(voiceRecords.begin() + 192, voiceRecords.begin() + 256, uint8_t(0xFF));
  voiceTables.fill(0);
  std::fill(voiceTables.begin() + 1600, voiceTables.begin() + 1856, uint8_t(0xFF));
}

void Cm32pControl::loadTone(int p) {
  const size_t i = size_t(p);
  const uint8_t group = params.parts[i][0];
  const uint8_t number = params.parts[i][1];
  if (group != 0 && !rom->card) {
    toneMissing[i] = 1;
    return;
  }
  // Internal tones above 83 do not exist; the firmware plays tone 85.
  const uint8_t chosen = group == 0 && number > 83 ? uint8_t(85) : number;
  tone[i] = Tone{group, chosen};
  const uint32_t area = group == 0 ? 0 : kAreaBytes;
  const uint32_t at = area + kToneRecords + kToneBytes * chosen;
  const std::vector<uint8_t>& wave = rom->waves;
  bool blank = true;
  for (uint32_t k = 0; k < 10; ++k) {
    const uint32_t a = at + k;
    const uint8_t byte = a < area + kAreaBytes && a < wave.size() ? wave[a] : uint8_t(0xFF);
    blank &= byte == 0x20;
  }
  toneMissing[i] = blank ? 1 : 0;
}

void Cm32pControl::powerOnAt(uint64_t time) {
  params.loadDefaults();
  std::copy_n(params.system.begin() + 4, kParts, reserve.begin());
  resetVoiceBookkeeping();
  partByte7.fill(0);
  partFlags.fill(0);
  toneMissing.fill(0);
  voiceMasks.fill(0);
  activeLimit = std::clamp(voiceLimit, kMinVoices, kMaxVoices);
  for (int p = 0; p < kParts; ++p) {
    const size_t i = size_t(p);
    toneSelect[i] = uint16_t(params.parts[i][0] | params.parts[i][1] << 8);
    loadTone(p);
    midiParts[i].bend = 8192;
    midiParts[i].bytes[4] = 0;
    partFlags[i] = 0;
    params.partLevel[i] = 100;
    noteState[i] = NoteState{0xFFFF, 0xFF};
  }
  for (size_t i = 0; i < size_t(kParts); ++i) partByte7[i] = params.parts[i][7];
  partState.fill(0);
  rxRead = rxWrite = 0;
  parserBytes.fill(0);
  parserWord = 0xFFFF;
  sysexLength = 0;
  passBytes.fill(0);
  for (int d = 0; d < 2; ++d) {
    const int n = effects[size_t(d)].powerOn(eventBuffer, false);
    for (int k = 0; k < n; ++k) board->rcc(time, Cause::PowerOn, eventBuffer[size_t(k)], d);
  }
}

void Cm32pControl::setVoiceLimit(int n, uint64_t time) {
  const int c = std::clamp(n, kMinVoices, kMaxVoices);
  if (c == voiceLimit) return;
  board->renderUntil(time);
  for (int g = 0; g < 8; ++g) board->lpEnableGroup(time, Cause::VoiceLimit, g, 0);
  voiceLimit = c;
  activeLimit = c;
}

}  // namespace cm64sim::pcm
