// The control side of the voice envelopes: the sample players move a
// voice's level to a target at a rate and report when it arrives; these
// routines choose the next segment from the voice's phase.
#include "synth/cm64/pcm/cm32p_envelope.h"

#include <algorithm>
#include <bit>

#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/pcm_costs.h"
#include "synth/cm64/pcm/pcm_work.h"

namespace cm64sim::pcm {

namespace {

constexpr uint32_t kEnvelopeLevel = 0x8F1C;  // envelope byte to level
constexpr uint32_t kRateFactor = 0x8F9C;     // level to rate factor
constexpr int kLowestHeld = 48;              // quieter voices are freed instead of held
constexpr int kLastOneStep = 96;             // up to here a fall goes to 0 in one segment
constexpr uint8_t kFallToSilence = 0x90;

// Zero at velocity level 255 and growing with sensitivity; for example, level 200 with sensitivity
// 10 gives 550.
int velocityTerm(uint8_t velocityLevel, uint8_t sensitivity) { return sensitivity * (255 - velocityLevel); }

// 3825 >> 4 is 239, so with v 0 the level is the table byte itself, and each 16 of v lowers it by
// about 1. For example, v 550 gives a table byte minus 35.
int segmentLevel(const ProgramRom& rom, uint8_t x, int v) { return rom.at(kEnvelopeLevel + (x & 0x7F)) + ((3825 - v) >> 4) - 239; }

// Steps of an approach from below: smaller the closer the target.
int risingStep(int d) {
  // For example, a gap of 40 steps by -16, a gap of 2 by -1, and a gap of 1 lands on the target.
  return d > 31 ? -16 : d > 15 ? -8 : d > 7 ? -4 : d > 3 ? -2 : d > 1 ? -1 : 0;
}

// For gaps of 0-255: 32 or more gives -16, 16-31 gives -8, and less gives -4.
int fallingStep(int d) { return (d & 0xE0) ? -16 : (d & 0xF0) ? -8 : -4; }

}  // namespace

// Scales the high nibble of byte 8 by the signed key distance from 69; a rise is divided by 16 and
// a fall by 32. For example, nibble 4 and key 81 add 3, and key 57 adds -2 before the clamp to
// 1-127.
int keyFollow(const EnvelopeBytes& e, uint8_t x, uint8_t key) {
  int p = (e[8] >> 4) * int(int8_t(uint8_t(key - 69)));
  p = p >= 0 ? p >> 4 : p >> 5;
  return std::clamp((x & 0x7F) + p, 1, 127);
}

// Packs target << 24, phase << 16, next level << 8 and rate. Already at target, it gives phase 4
// (hold) with the rate unchanged; otherwise phase 3 (approach) with one step toward the target.
uint32_t sustain(const ProgramRom& rom, const EnvelopeBytes& e, uint8_t vl, uint8_t s, uint8_t key, uint8_t c,
                 uint8_t rate) {
  const int v = velocityTerm(vl, s);
  const int t = keyFollow(e, e[5], key);
  const int l = segmentLevel(rom, e[4], v);
  const uint32_t target = uint32_t(std::max(l, 0));
  if (target == c) return target << 24 | 4u << 16 | target << 8 | rate;
  if (l > c) {
    const uint32_t n = uint32_t(int(target) + risingStep(int(target) - c));
    const int r = (t * rom.at(kRateFactor + n) >> 7) - ((((t * (255 - vl)) >> 4) & 0xFF) * s >> 8);
    const uint8_t low = uint8_t(r);
    // A rising rate outside 1-7Fh becomes 1.
    const uint32_t out = low >= 1 && low <= 0x7F ? low : 1;
    return target << 24 | 3u << 16 | n << 8 | out;
  }
  const uint32_t n = uint32_t(std::max(c + fallingStep(c - int(target)), 0));
  const uint32_t product = uint32_t(rom.at(kRateFactor + n)) * uint32_t(-t - 1);
  const uint32_t r = (product >> 7) + uint32_t((v * (127 - t) * 5) >> 14);
  // A falling rate needs bit 7 set, the bit segmentEnd tests for a fall; without it the rate
  // becomes FFh.
  const uint32_t out = (r & 0x80) ? (r & 0xFF) : 0xFF;
  return target << 24 | 3u << 16 | n << 8 | out;
}

// Starts a release from the player's current level. It gives next level << 8 | rate, with 0090h
// for a silent voice.
uint16_t noteOff(const ProgramRom& rom, const EnvelopeBytes& e, uint8_t key, uint8_t vl, uint8_t offset,
                 uint32_t level) {
  constexpr uint16_t kSilent = 0x0090;
  if (level == 0) return kSilent;
  // A coarse logarithm: 16 steps per octave.
  const int b = 31 - std::countl_zero(level);
  int o = 0;
  if (b >= 12 && b <= 25) {
    // Levels 2^12 to 2^25 use their top bit plus the next four bits. 1000h gives 32 and 3000h
    // gives 56.
    o = 16 * (b - 10) + int((level >> (b - 4)) & 0xF);
  } else {
    const bool bit11 = (level >> 11) & 1;
    o = int((level >> 7) & 0x10) + int((level >> (bit11 ? 7 : 6)) & 0xF);
  }
  if (o == 0) return kSilent;
  // One step down: 56 goes to 40, 20 goes to 12 and 3 goes to 0.
  const int next = std::max(0, o >= 32 ? o - 16 : o < 16 ? o - 4 : o - 8);
  const int u = rom.at(kRateFactor + uint32_t(o));
  int p = (e[8] >> 4) * int(int8_t(uint8_t(key - 69)));
  // Key follow here is half as strong as in keyFollow.
  p = p >= 0 ? p >> 5 : p >> 6;
  const int q = std::min(int(uint8_t((e[7] & 0x7F) + p)), 127);
  const int a = int8_t(uint8_t((u * q >> 7) - ((255 - vl) * 15 >> 7)));
  const int sum = std::max(a, 1) + offset;
  // A sum under 64 gives FFh and one above 190 gives 80h. 64-190 maps to FFh down to 81h, so bit 7
  // is always set; for example, sum 100 gives DBh.
  const int rate = ((sum < 64 ? 0 : sum <= 190 ? sum + 192 : 383) & 0xFF) ^ 0xFF;
  return uint16_t(next << 8 | rate);
}

// Frees the voice in every list: partner links on both sides, its part list and its bit in the
// group enable sent to the board.
template <class Work>
void Cm32pControl::silence(Work& work, int v) {
  const size_t i = size_t(v);
  const uint64_t bit = uint64_t(1) << v;
  envLevel[i] = envRate[i] = 0;
  board->lpEnvelope(work.clock, Cause::FreeVoice, v, 0, 0, nextRandom());
  alloc.phase[i] = Cm32pAlloc::Free;
  alloc.liveVoices &= ~bit;
  alloc.sustainedVoices &= ~bit;
  alloc.sustainedFlag[i] = 0;
  if (alloc.partner[i] != Cm32pAlloc::kNone) {
    alloc.partner[alloc.partner[i] & 63] = Cm32pAlloc::kNone;
    alloc.partner[i] = Cm32pAlloc::kNone;
  }
  alloc.unlist(v);
  groupEnable[i >> 3] &= uint8_t(~(1u << (v & 7)));
  board->lpEnableGroup(work.clock, Cause::FreeVoice, v >> 3, groupEnable[i >> 3]);
}

template <class Work>
void Cm32pControl::segmentEnd(Work& work, int v) {
  const size_t i = size_t(v);
  const uint8_t phase = alloc.phase[i];
  const int c = envLevel[i];
  const uint8_t e = envRate[i];
  const size_t part = alloc.voicePart[i] % kParts;
  const uint8_t s = params.parts[part][9];
  const int vt = velocityTerm(voiceVelocity[i], s);
  // Stores level and rate as bytes before sending them, so the next segment end reads what the
  // board got.
  const auto write = [&](int level, int rate) {
    envLevel[i] = uint8_t(level);
    envRate[i] = uint8_t(rate);
    board->lpEnvelope(work.clock, Cause::SegmentEnd, v, envLevel[i], envRate[i], nextRandom());
  };
  // A fall by one step of a release or an approach from above.
  const auto fallFrom = [&](int below, bool signedHalving) {
    if (c < kLowestHeld) {
      silence(work, v);
    } else if (c <= kLastOneStep) {
      write(0, kFallToSilence);
    } else {
      const int level = std::max(c + fallingStep(c - below), 0);
      const bool halve = signedHalving ? int8_t(e) > -9 : e > 0xF7;
      const int rate = halve ? uint8_t(int8_t(e) >> 1) : e + 8;
      write(level, std::min(rate, 0xFC));
    }
  };
  const auto holdOrFree = [&] {
    if (c >= kLowestHeld) {
      write(c, 0);
      alloc.phase[i] = Cm32pAlloc::Hold;
    } else {
      silence(work, v);
    }
  };
  switch (phase) {
    case Cm32pAlloc::Free: {
      // The board is rendered up to now so the player's own target and rate codes are current
      // before they are written back.
      board->renderUntil(work.clock);
      const Lp& lp = board->player(v);
      write(lp.targetCode[i & 31], lp.rateCode[i & 31]);
      break;
    }
    case Cm32pAlloc::Attack: {
      const int l = segmentLevel(program, envBytes[i][2], vt);
      const int t = keyFollow(envBytes[i], envBytes[i][3], voiceNoteKey[i]);
      int k = (program.at(kRateFactor + uint32_t(c)) * t >> 7) - (vt >> 7);
      if (k & 0x80) k = 0;
      // A rise uses k + 1 and a fall -2 - k as a byte, which sets bit 7; for example, k 10 falling
      // gives F4h.
      write(std::max(l, 0), l > c ? k + 1 : uint8_t(-2 - k));
      alloc.phase[i] = Cm32pAlloc::Second;
      break;
    }
    case Cm32pAlloc::Second: {
      const uint32_t w = sustain(program, envBytes[i], voiceVelocity[i], s, voiceNoteKey[i], uint8_t(c), e);
      write(int((w >> 8) & 0xFF), int(w & 0xFF));
      sustainTarget[i] = uint8_t(w >> 24);
      alloc.phase[i] = uint8_t(w >> 16);
      break;
    }
    case Cm32pAlloc::Approach: {
      const int target = sustainTarget[i];
      // Bit 7 of the rate marks a fall; reaching or passing the target holds the voice, or frees
      // it when too quiet.
      if (e >= 0x80) {
        if (target >= c) {
          holdOrFree();
        } else {
          fallFrom(target, false);
        }
      } else if (target <= c) {
        holdOrFree();
      } else {
        const int level = target + risingStep(target - c);
        // Slows a rising rate; for example, 25h becomes 19h, and rates below 8 stay.
        const int rate = e < 8 ? e : ((e & 0x78) - 8) | ((e & 7) > 1 ? (e & 7) >> 2 : 1);
        write(level, rate);
      }
      break;
    }
    case Cm32pAlloc::Hold: write(c, 0); break;
    // Falling toward 47, just under kLowestHeld, makes every release end in a freed voice.
    case Cm32pAlloc::Releasing: fallFrom(47, true); break;
    default: silence(work, v); break;
  }
  // The cost follows the phase the segment ended in, read before the switch changed it.
  work.run(kPcmCosts[kCostSegmentEnd + std::min<int>(phase, 6)], kMaskMidiOnly);
}

template <class Work>
void Cm32pControl::releaseStart(Work& work, int v) {
  // Charging first moves the clock, so the level is sampled at the time the release begins.
  work.run(kPcmCosts[kCostReleaseStart], kMaskAll);
  board->renderUntil(work.clock);
  const size_t i = size_t(v);
  // The player's level is taken to 26 bits before noteOff's logarithm.
  const uint32_t level = uint32_t(board->player(v).level[i & 31]) & 0x3FFFFFF;
  const uint8_t offset = params.parts[alloc.voicePart[i] % kParts][11];
  const uint16_t g = pcm::noteOff(program, envBytes[i], alloc.voiceKey[i], voiceVelocity[i], offset, level);
  envRate[i] = uint8_t(g);
  envLevel[i] = uint8_t(g >> 8);
  board->lpEnvelope(work.clock, Cause::ReleaseStart, v, envLevel[i], envRate[i], nextRandom());
}

// The templates are compiled here for PcmWork.
template void Cm32pControl::silence(PcmWork&, int);
template void Cm32pControl::segmentEnd(PcmWork&, int);
template void Cm32pControl::releaseStart(PcmWork&, int);

}  // namespace cm64sim::pcm
