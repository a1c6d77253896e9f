/*
 * The LA part's firmware setup and voice management. Construction zeroes the state and runs reset,
 * which reloads the state from the ROM and refills the op buffer with the chip start-up writes,
 * the reverb setting and the volume duty. cutNote stops a note's partials through irqEvent.
 * setVoiceLimit cuts every sounding note, then rebuilds the free partial list and the free note
 * list for the new count.
 */
#include "synth/cm64/la/cm32l_control.h"

#include <algorithm>
#include <cstring>

#include "synth/cm64/la/la_firmware.h"

namespace cm64sim {

Cm32lControl::Cm32lControl(const Cm32lRom& r)
    : rom(r), state(std::make_unique<LaState>()), ops(std::make_unique<LaOpBuffer>()) {
  std::memset(static_cast<void*>(state.get()), 0, sizeof(LaState));
  // laInit, called from reset, loops over partialCount, so the count must be set before reset
  // runs.
  state->partialCount = 32;
  reset();
}

void Cm32lControl::reset() {
  state->reset(rom);
  reverbRegs = LaReverbRegs{};
  ops->clear();
  laInit();
  ops->append(ReverbParams{uint8_t(((reverbRegs.reg1 >> 2) & 1) | (reverbRegs.reg2 & 2)),
                           uint8_t(reverbRegs.reg0 & 7),
                           uint8_t(((reverbRegs.reg1 << 1) & 6) | ((reverbRegs.reg0 >> 3) & 1))});
  ops->append(PwmDuty{lut(rom.volumeDuty, state->appliedVolume)});
}

void Cm32lControl::laInit() {
  ops->append(ControlByte{2, 0});
  ops->append(ControlByte{3, 0});
  ops->append(ControlByte{0, 0});
  ops->append(ControlByte{1, 0xC0});
  // Pitch FFFFh is at or above F000h, where La32 treats a slot, and any slots it leads, as
  // switched off.
  for (int p = 0; p < state->partialCount; ++p) ops->append(Pitch{uint8_t(p), 0xFFFF});
  // There is one set of group words per eight partials, so 32 partials give groups 0 to 3.
  for (int g = 0; g < (state->partialCount + 7) / 8; ++g) {
    ops->append(GroupWord{uint8_t(g), 0, 0});
    ops->append(GroupWord{uint8_t(g), 1, 0x8000});
    ops->append(GroupWord{uint8_t(g), 2, 0xFFFF});
  }
}

void Cm32lControl::cutNote(int n) {
  LaState& s = *state;
  uint8_t chain[kLaPartials];
  int length = 0;
  // The chain is copied out before any partial is cut, so the walk reads the links as they stood.
  // The length cap stops the walk at kLaPartials even if the links loop.
  for (uint8_t e = s.note[n].partials; e != kNone && length < kLaPartials; e = s.element[LaState::elementOf(e)].link)
    chain[length++] = uint8_t(LaState::elementOf(e) / 2);
  for (int i = 0; i < length; ++i) {
    const int q = chain[i];
    if (s.element[2 * q].slotState == kSlotFree) continue;
    s.partial[q].tvaPhase = 6;
    irqEvent(rom, s, *ops, uint8_t(0xA0 | (q & 31)), q >> 5);
  }
}

void Cm32lControl::setVoiceLimit(int n) {
  // Odd counts would leave half a pair beyond the count in the free list;
  // the system only ever uses even ones.
  n = std::clamp(n, 32, 64) & ~1;
  LaState& s = *state;
  if (n == s.partialCount) return;
  for (int p = 0; p < s.partialCount; ++p) {
    if (s.element[2 * p].slotState != kSlotFree) cutNote(s.partial[p].noteSlot & 63);
  }
  s.partialCount = n;
  // Free list: singles (free partials with a busy neighbour), then pairs.
  uint8_t* tail = &s.freeHead;
  int singles = 0, pairs = 0;
  for (int p = 0; p < n; ++p) {
    // A single enters as element 2p. A pair enters as element 4k with bit 7 set, with its second
    // element linked behind it, which is why freeCount counts two per pair.
    if (s.element[2 * p].slotState == kSlotFree && s.element[2 * (p ^ 1)].slotState != kSlotFree) {
      *tail = uint8_t(2 * p);
      tail = &s.element[2 * p].link;
      ++singles;
    }
  }
  for (int k = 0; 2 * k < n; ++k) {
    if (s.element[4 * k].slotState == kSlotFree && s.element[4 * k + 2].slotState == kSlotFree) {
      *tail = uint8_t(4 * k | 0x80);
      s.element[4 * k].link = uint8_t(4 * k + 2);
      tail = &s.element[4 * k + 2].link;
      ++pairs;
    }
  }
  *tail = kNone;
  s.freeCount = uint8_t(singles + 2 * pairs);
  // Free note slots: those below n in no part's list, ascending.
  bool listed[kLaPartials] = {};
  for (const PartRuntime& r : s.parts) {
    int guard = 0;
    // Bit 7 ends a part's list, and guard stops a looping list after kLaPartials steps.
    for (uint8_t x = r.noteHead; !(x & 0x80) && guard < kLaPartials; x = s.note[x & 63].next, ++guard)
      listed[x & 63] = true;
  }
  uint8_t* noteTail = &s.freeNotes;
  for (int i = 0; i < n; ++i) {
    if (listed[i]) continue;
    *noteTail = uint8_t(i);
    noteTail = &s.note[i].next;
  }
  *noteTail = kNone;
}

}  // namespace cm64sim
