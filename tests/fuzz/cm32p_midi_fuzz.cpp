// libFuzzer target: the CM-32P control model's MIDI path. The input is a
// stream of timed byte runs (a one-byte gap in 32 kHz samples, a length,
// the bytes) pushed into the PCM part's serial input and run through the
// control model and the board, with the receive ring overflowed now and
// then. Every read of the ROM tables and wave memory must stay inside the
// images, and the voice bookkeeping must stay whole: partners symmetric,
// every live voice in its own part's list once.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/cm32p_playing.h"
#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/midi_pacer.h"
#include "synth/cm64/pcm/pcm_board.h"
#include "synth/cm64/pcm/pcm_scheduler.h"

namespace {

using namespace cm64sim::pcm;

// The playing fixture's images: patterned bytes under the tables the
// control model reads.
const Cm32pRom& rom() {
  static const Cm32pRom r = [] {
    Cm32pRom x;
    x.program.resize(65536);
    for (size_t i = 0; i < x.program.size(); ++i) x.program[i] = uint8_t((i * 2654435761u) >> 13);
    x.waves.assign(4194304, 0xFF);
    cm64_roms::Bytes internal(524288);
    for (size_t i = 0; i < internal.size(); ++i) internal[i] = uint8_t(i * 29u + (i >> 9));
    cm64_roms::putPlayingTones(internal);
    std::copy(internal.begin(), internal.end(), x.waves.begin());
    const uint8_t system[17] = {64, 0, 0, 0, 4, 0, 0, 0, 0, 0, 10, 11, 12, 13, 14, 15, 100};
    std::copy_n(system, 17, x.program.begin() + 0x4802);
    for (size_t p = 0; p < 6; ++p) cm64_roms::putPlayingPatch(x.program, 0x4816 + 21 * p, uint8_t(p));
    cm64_roms::putControlTables(x.program);
    return x;
  }();
  return r;
}

void check(const Cm32pControl& c) {
  const Cm32pAlloc& a = c.alloc;
  int listed[64] = {};
  for (int p = 0; p < kParts; ++p) {
    for (int k = 0; k < a.voiceCount[size_t(p)]; ++k) {
      const int v = a.voiceList[size_t(p)][size_t(k)];
      ++listed[v];
      if (a.voicePart[size_t(v)] != p) std::abort();
    }
  }
  for (int v = 0; v < 64; ++v) {
    const bool live = (a.liveVoices >> v) & 1;
    if (live != (a.phase[size_t(v)] != 0) || listed[v] != (live ? 1 : 0)) std::abort();
    const uint8_t q = a.partner[size_t(v)];
    if (q != 0xFF && a.partner[q & 63] != v) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PcmBoard board(rom().waves);
  Cm32pControl control(rom(), board);
  MidiPacer pacer(65536);
  PcmScheduler scheduler(control, board, pacer);
  scheduler.reset();
  control.setVoiceLimit(32 + (size > 0 ? data[0] % 33 : 0), 0);
  uint64_t t = 0;
  size_t i = 1;
  while (i + 1 < size && t < 32000 * 4) {
    const uint8_t gap = data[i];
    const size_t n = std::min<size_t>(data[i + 1] % 24, size - i - 2);
    i += 2;
    if (gap == 0xFF) control.rxOverflow = 1;
    pacer.push(std::span<const uint8_t>(data + i, n), t);
    i += n;
    t += gap;
    for (uint64_t u = board.clock + 32; u <= t; u += 32) scheduler.runUntil(u);
    check(control);
  }
  for (uint64_t u = board.clock + 32; u <= t + 3200; u += 32) scheduler.runUntil(u);
  check(control);
  return 0;
}
