// What the CM-32P's MIDI messages other than note-on do: system exclusive
// (Roland DT1 into the parameter memory), program change with its
// look-ahead, controllers, note-off, and the voices' level and pan targets.
#include <algorithm>
#include <bit>

#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/pcm_costs.h"
#include "synth/cm64/pcm/pcm_work.h"

namespace cm64sim::pcm {

namespace {

// Program-ROM table indexed by the clamped system byte 16; its entry becomes the value of the
// master-level RCC event that only the first effects image sends.
constexpr uint32_t kMasterLevels = 0x5996;     // master volume to master level byte
// Per-byte upper limits, one for each of the 17 system bytes copied into an effects image when the
// system area is written.
constexpr uint32_t kSystemMaximum = 0x5985;    // 17 bytes
// Indexed by the 0-127 controller value; the entry is stored as part byte 20 for controller 7 or
// as the part's expression for controller 11.
constexpr uint32_t kControllerLevel = 0x939C;  // controllers 7 and 11 to a level

// The range test relies on the phases from Attack to Hold being numbered contiguously; Killed,
// Free and anything above Hold count as not playing.
bool playing(uint8_t phase) { return phase >= Cm32pAlloc::Attack && phase <= Cm32pAlloc::Hold; }


}  // namespace

// A 32-bit linear congruential step that wraps modulo 2^32. The residue of bits 16 and up modulo
// 125 is true only for 86 to 124, which is 39 of the 125 values. The flag goes with every envelope
// write to the board.
bool Cm32pControl::nextRandom() {
  lcgState = lcgState * 1103515245u + 12345u;
  return ((lcgState >> 16) % 125) > 85;
}

// The voice stays in liveVoices after a kill, so chooseAndKill's free mask (usable and not live)
// cannot hand it out until its phase is cleared elsewhere.
void Cm32pControl::kill(uint64_t time, int v) {
  const size_t i = size_t(v);
  envLevel[i] = 0;
  envRate[i] = 0x80;
  board->lpEnvelope(time, Cause::Kill, v, 0, 0x80, nextRandom());
  alloc.phase[i] = Cm32pAlloc::Killed;
  alloc.liveVoices |= uint64_t(1) << v;
}

// Targets are computed once for the part, with the note-on flag false, then copied to every live
// voice of that part. The loop clears the lowest set bit each turn, and the cost is charged once
// plus once per matching voice.
template <class Work>
void Cm32pControl::retargetPart(Work& work, int part) {
  work.run(kPcmCosts[kCostRetarget], kMaskAll);
  uint8_t a = 0, b = 0;
  params.rampTargets(part, false, a, b);
  for (uint64_t live = alloc.liveVoices; live != 0; live &= live - 1) {
    const int v = std::countr_zero(live);
    if (alloc.voicePart[size_t(v)] != part) continue;
    work.run(kPcmCosts[kCostRetargetVoice], kMaskAll);
    rampTargetA[size_t(v)] = a;
    rampTargetB[size_t(v)] = b;
  }
}

// Each part on the channel releases at most one voice for this key, plus that voice's partner. The
// search runs newest-first when bit 0 of the part's byte 7 is set, otherwise oldest-first, so
// repeated note-offs for one key release successive copies.
template <class Work>
void Cm32pControl::noteOff(Work& work, int channel, uint8_t key) {
  work.run(kPcmCosts[kCostNoteOff], kMaskAll);
  for (int p = 0; p < kParts; ++p) noteOrder[size_t(p)] = params.parts[size_t(p)][7];
  for (int p = 0; p < kParts; ++p) {
    if (params.system[size_t(10 + p)] != channel) continue;
    const size_t pi = size_t(p);
    const int n = alloc.voiceCount[pi];
    if (toneMissing[pi] || n == 0) continue;
    const bool newest = noteOrder[pi] & 1;
    for (int k = 0; k < n; ++k) {
      const int v = alloc.voiceList[pi][size_t(newest ? n - 1 - k : k)];
      const size_t i = size_t(v);
      // Voices already releasing, held by the pedal or not playing are passed over, so the same
      // voice is never released twice.
      if (alloc.voiceKey[i] != key || alloc.releaseFlag[i] || alloc.sustainedFlag[i] || !playing(alloc.phase[i])) {
        continue;
      }
      const auto letGo = [&](int u) {
        const uint64_t bit = uint64_t(1) << u;
        if (pedal[pi]) {
          alloc.sustainedFlag[size_t(u)] = 1;
          alloc.sustainedVoices |= bit;
        } else {
          alloc.releaseFlag[size_t(u)] = 1;
          alloc.releaseVoices |= bit;
          alloc.releaseDelay[size_t(u)] = 2;  // the release starts on the second pass
        }
      };
      letGo(v);
      // A two-layer note's other voice gets the same treatment, held or released together with the
      // first.
      if (alloc.partner[i] != Cm32pAlloc::kNone) letGo(alloc.partner[i]);
      break;
    }
  }
}

template <class Work>
void Cm32pControl::controlChange(Work& work, int channel, uint8_t number, uint8_t value) {
  // Controllers 7, 10, 11 and 121 change a level or pan, so they cost more and make each matching
  // part retarget its voices afterwards.
  const bool level = number == 7 || number == 10 || number == 11 || number == 121;
  work.run(kPcmCosts[level ? kCostLevelController : kCostController], kMaskAll);
  for (int p = 0; p < kParts; ++p) {
    const size_t pi = size_t(p);
    if (params.system[size_t(10 + p)] != channel) continue;
    // Voices the pedal holds go to release on the next pass.
    const auto releaseHeld = [&] {
      if (toneMissing[pi]) return;
      for (int k = 0; k < alloc.voiceCount[pi]; ++k) {
        const int v = alloc.voiceList[pi][size_t(k)];
        const size_t i = size_t(v);
        if (!alloc.sustainedFlag[i] || !playing(alloc.phase[i])) continue;
        alloc.sustainedFlag[i] = 0;
        alloc.releaseFlag[i] = 1;
        alloc.sustainedVoices &= ~(uint64_t(1) << v);
        alloc.releaseVoices |= uint64_t(1) << v;
        // Zero, unlike note-off's 2, so pedal-up releases do not take the extra pass.
        alloc.releaseDelay[i] = 0;
      }
    };
    switch (number) {
      case 1: lfo[pi].modulation = value; break;
      case 6:
        // Data entry only sets the bend range (part byte 4, capped at 12) while RPN 0/0 is
        // selected and no NRPN number has nulled it since.
        if (rpnLsb[pi] == 0 && rpnMsb[pi] == 0 && rpnNull[pi] == 0) params.parts[pi][4] = std::min<uint8_t>(value, 12);
        break;
      case 7: params.parts[pi][20] = program.at(kControllerLevel + value); break;
      case 10: params.parts[pi][19] = value; break;
      case 11: params.expression[pi] = program.at(kControllerLevel + value); break;
      case 64:
        // Values of 64 and up hold the pedal down; lifting it releases every voice it was holding.
        pedal[pi] = value > 63;
        if (!pedal[pi]) releaseHeld();
        break;
      case 98:
      // An NRPN number marks the RPN as null until controller 100 or 101 arrives again, so later
      // data entry is ignored.
      case 99: rpnNull[pi] = 0xFF; break;
      case 100:
        rpnNull[pi] = 0;
        rpnLsb[pi] = value;
        break;
      case 101:
        rpnNull[pi] = 0;
        rpnMsb[pi] = value;
        break;
      // Reset-all-controllers centres the bend at 2000h, clears modulation, sets expression to 100
      // and lifts the pedal, releasing the voices it held.
      case 121:
        lfo[pi].bend = 0x2000;
        lfo[pi].modulation = 0;
        pedal[pi] = 0;
        params.expression[pi] = 100;
        releaseHeld();
        break;
      case 123:
      case 124:
      case 125:
      case 126:
      case 127:
        // For controllers 123-127, each sounding voice of the part goes to release, or is marked
        // held when the pedal is down.
        noteOrder[pi] = params.parts[pi][7];
        if (toneMissing[pi]) break;
        for (int k = 0; k < alloc.voiceCount[pi]; ++k) {
          const int v = alloc.voiceList[pi][size_t(k)];
          const size_t i = size_t(v);
          if (alloc.voicePart[i] != p || !playing(alloc.phase[i]) || alloc.releaseFlag[i] || alloc.sustainedFlag[i]) {
            continue;
          }
          if (pedal[pi]) {
            alloc.sustainedFlag[i] = 1;
            alloc.sustainedVoices |= uint64_t(1) << v;
          } else {
            alloc.releaseFlag[i] = 1;
            alloc.releaseVoices |= uint64_t(1) << v;
          }
        }
        break;
      default: break;
    }
    if (level) retargetPart(work, p);
  }
}

// Kills every voice of a part whose tone is about to change, highest first.
static void killPart(Cm32pControl& c, uint64_t time, int part) {
  const size_t pi = size_t(part);
  uint64_t voices = 0;
  for (int k = 0; k < c.alloc.voiceCount[pi]; ++k) voices |= uint64_t(1) << c.alloc.voiceList[pi][size_t(k)];
  // The voice set is gathered first, then walked from the highest voice number down by clearing
  // its top bit each turn, so each voice is killed exactly once.
  for (; voices != 0; voices &= ~(uint64_t(1) << (63 - std::countl_zero(voices)))) {
    c.kill(time, 63 - std::countl_zero(voices));
  }
}

template <class Work>
void Cm32pControl::programChange(Work& work) {
  // A later program change for the same channel already in the ring makes
  // this one pointless: the firmware skips its long reload.
  uint8_t status = runningStatus;
  // The uint16 index wraps with the ring. A data byte while the tracked status still equals this
  // message's running status means a newer message of the same kind and channel is waiting, so
  // this one is dropped after one byte's cost.
  for (uint16_t r = rxRead; r != rxWrite; ++r) {
    const uint8_t b = rxRing[r];
    if (b < 0x80) {
      if (status == runningStatus) {
        work.run(kPcmCosts[kCostByte], kMaskAll);
        data1 = data2 = 0xFF;
        sysexLength = 0;
        return;
      }
      continue;
    }
    if (b != 0xF0) {
      status = b;
      continue;
    }
    // The subtraction wraps, so counting works across the ring's end; for example, r FFFEh and
    // rxWrite 3 give 4 bytes after the F0. A short exclusive, or one with 52h five places on, ends
    // the scan and the change goes ahead.
    const uint16_t received = uint16_t(rxWrite - r - 1);
    if (received < 5 || rxRing[uint16_t(r + 5)] == 0x52) break;
    status = 0xF0;
  }
  const int channel = runningStatus & 0x0F;
  for (int p = 0; p < kParts; ++p) {
    const size_t pi = size_t(p);
    if (params.system[size_t(10 + p)] != channel) continue;
    work.run(kPcmCosts[kCostProgramChange], kMaskAll);
    // The part's voices are killed before its patch and tone change. The tone select is rebuilt
    // little-endian from part bytes 0 and 1.
    killPart(*this, work.clock, p);
    params.loadPatch(p, data1);
    toneSelect[pi] = uint16_t(params.parts[pi][0] | params.parts[pi][1] << 8);
    loadTone(p);
    pedal[pi] = 0;
  }
  for (int p = 0; p < kParts; ++p) noteOrder[size_t(p)] = params.parts[size_t(p)][7];
  data1 = data2 = 0xFF;
  sysexLength = 0;
}

template <class Work>
void Cm32pControl::sysex(Work& work, const uint8_t* message, int length) {
  work.run(kPcmCosts[kCostSysex], kMaskAll);
  uint8_t touched = 0;
  const int r = params.applyDt1(std::span<const uint8_t>(message, size_t(length)), touched);
  // A reset kills every live voice and reloads each part from the power-on defaults, which are
  // laid out as the system bytes followed by one block per part. The system bytes are restored
  // only if they had been written. Each effects image then gets a full reload.
  if (r == Cm32pParams::kReset) {
    for (uint64_t live = alloc.liveVoices; live != 0; live &= live - 1) {
      const int v = std::countr_zero(live);
      const size_t i = size_t(v);
      envLevel[i] = 0;
      envRate[i] = 0x80;
      board->lpEnvelope(work.clock, Cause::Kill, v, 0, 0x80, nextRandom());
      if (alloc.phase[i] != Cm32pAlloc::Free && alloc.phase[i] != Cm32pAlloc::Killed) alloc.phase[i] = Cm32pAlloc::Killed;
    }
    const std::array<uint8_t, kDefaultBytes> defaults = powerOnDefaults(program);
    for (size_t p = 0; p < size_t(kParts); ++p) {
      std::copy_n(defaults.begin() + kSystemBytes + std::ptrdiff_t(p * kPartBytes), kPartBytes, params.parts[p].begin());
    }
    if (params.systemWritten) {
      params.systemWritten = 0;
      std::copy_n(defaults.begin(), kSystemBytes, params.system.begin());
    }
    for (int p = 0; p < kParts; ++p) {
      const size_t pi = size_t(p);
      params.expression[pi] = 100;
      lfo[pi].bend = 0x2000;
      lfo[pi].modulation = 0;
      rpnLsb[pi] = rpnMsb[pi] = rpnNull[pi] = 0xFF;
      pedal[pi] = 0;
    }
    for (RccImage& e : effects) {
      std::copy_n(params.system.begin(), 16, e.system.begin());
      e.system[16] = params.system[16];
      e.reloadStep = 1;
      e.rampBits = 0xFF;
      e.savedMode = e.system[1];
      e.savedTime = e.system[2];
    }
    std::copy_n(params.system.begin() + 4, kParts, reserve.begin());
    for (int p = 0; p < kParts; ++p) noteOrder[size_t(p)] = params.parts[size_t(p)][7];
  } else if (r == Cm32pParams::kSystemWritten) {
    for (size_t d = 0; d < effects.size(); ++d) {
      RccImage& e = effects[d];
      for (size_t i = 0; i < 16; ++i) e.system[i] = std::min(params.system[i], program.at(kSystemMaximum + i));
      e.system[16] = std::min(params.system[16], program.at(kSystemMaximum + 16));
      if (e.system[1] != e.savedMode || e.system[2] != e.savedTime) {
        e.savedMode = e.system[1];
        e.savedTime = e.system[2];
        e.savedLevel = e.system[3];
        e.reloadStep = 1;
        e.rampBits = 0xFF;
      } else if (e.system[3] != e.savedLevel) {
        e.savedLevel = e.system[3];
        e.rampBits = 0xFF;
      }
      std::fill(e.system.begin() + 5, e.system.begin() + 10, uint8_t(0));
      if (d == 0) {
        const RccEvent level{5, 0, program.at(kMasterLevels + e.system[16])};
        board->rcc(work.clock, Cause::MasterLevel, level, 0);
      }
    }
    // Here only part 0's reserve is set, from system byte 4 capped at 31; a reset instead copies
    // all six reserves from system bytes 4 onward.
    reserve.fill(0);
    reserve[0] = std::min<uint8_t>(params.system[4], 31);
  } else if (r == Cm32pParams::kPatchWritten) {
    // Only parts whose tone select changed are killed and reloaded, but every part is retargeted,
    // since any patch byte may feed the level targets.
    for (int p = 0; p < kParts; ++p) {
      const size_t pi = size_t(p);
      const uint16_t select = uint16_t(params.parts[pi][0] | params.parts[pi][1] << 8);
      if (select != toneSelect[pi]) {
        toneSelect[pi] = select;
        killPart(*this, work.clock, p);
        loadTone(p);
      }
      retargetPart(work, p);
    }
    for (int p = 0; p < kParts; ++p) noteOrder[size_t(p)] = params.parts[size_t(p)][7];
  }
}

// These templates are compiled only for PcmWork.
template void Cm32pControl::retargetPart(PcmWork&, int);
template void Cm32pControl::noteOff(PcmWork&, int, uint8_t);
template void Cm32pControl::controlChange(PcmWork&, int, uint8_t, uint8_t);
template void Cm32pControl::programChange(PcmWork&);
template void Cm32pControl::sysex(PcmWork&, const uint8_t*, int);

}  // namespace cm64sim::pcm
