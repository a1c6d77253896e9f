// The control CPU's main loop: MIDI bytes from the receive ring assembled
// into messages, and the pass it runs whenever the ring is empty (releases
// due, sensing timeout, pitch work, effect ramps and effect reloads).
#include <array>
#include <bit>

#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/pcm_costs.h"
#include "synth/cm64/pcm/pcm_work.h"

namespace cm64sim::pcm {

namespace {

constexpr int kSysexAbandon = 265;  // data bytes; 264 still make a message

}  // namespace

template <class Work>
void Cm32pControl::parseByte(Work& work) {
  // data1 = FFh marks that no data byte has arrived yet; restart runs after each complete message
  // so running status carries on.
  const auto restart = [this] {
    data1 = data2 = 0xFF;
    sysexLength = 0;
  };
  // Checked before reading the ring, so no byte from an overflowed ring is parsed.
  if (rxOverflow) {
    // The firmware cannot tell what it lost: it drops everything queued and
    // silences the notes that may have lost their note-offs.
    work.run(kPcmCosts[kCostByte], kMaskAll);
    releaseAll();
    // Setting the read index to the write index empties the ring.
    rxRead = rxWrite;
    rxOverflow = sensingSeen = sensingTimeout = 0;
    runningStatus = 0;
    restart();
    return;
  }
  const uint8_t b = rxRing[rxRead];
  ++rxRead;
  // F0h starts a new message whatever state the parser is in, dropping any partial one.
  if (b == 0xF0) {
    runningStatus = 0xF0;
    restart();
    sysexBuffer[0] = 0xF0;
    work.run(kPcmCosts[kCostByte], kMaskAll);
    return;
  }
  if (b == 0xF7 && runningStatus == 0xF0) {
    sysexBuffer[size_t(sysexLength) + 1] = 0xF7;
    // The message handed on is F0h, sysexLength data bytes and F7h, sysexLength + 2 bytes in all.
    sysex(work, sysexBuffer.data(), sysexLength + 2);
    runningStatus = 0;
    restart();
    return;
  }
  // Any other system byte, real-time ones included, cancels running status and any partial
  // message.
  if (b >= 0xF0) {
    work.run(kPcmCosts[kCostByte], kMaskAll);
    runningStatus = 0;
    restart();
    return;
  }
  if (runningStatus == 0xF0) {
    // The firmware stores channel status bytes as data too; the checksum
    // or the header check throws such a message away later.
    sysexBuffer[size_t(++sysexLength)] = b;
    // At 265 data bytes the message is dropped unprocessed; the bytes that follow arrive with no
    // running status and fall through to the check below.
    if (sysexLength >= kSysexAbandon) {
      runningStatus = 0;
      restart();
    }
    work.run(kPcmCosts[kCostSysexByte], kMaskAll);
    return;
  }
  if (b >= 0x80) {
    runningStatus = b;
    restart();
    work.run(kPcmCosts[kCostByte], kMaskAll);
    return;
  }
  // Data bytes with no running status are counted and ignored.
  if (runningStatus == 0) {
    restart();
    work.run(kPcmCosts[kCostByte], kMaskAll);
    return;
  }
  if (data1 == 0xFF) {
    data1 = b;
    // Program change acts on its first data byte.
    if ((runningStatus & 0xF0) == 0xC0) {
      programChange(work);
    } else {
      work.run(kPcmCosts[kCostByte], kMaskAll);
    }
    return;
  }
  data2 = b;
  const int channel = runningStatus & 0x0F;
  switch (runningStatus & 0xF0) {
    case 0x80: noteOff(work, channel, data1); break;
    case 0x90:
      // Note-on with velocity 0 is a note-off.
      if (b > 0) {
        noteOn(work, channel, data1, b);
      } else {
        noteOff(work, channel, data1);
      }
      break;
    case 0xB0: controlChange(work, channel, data1, b); break;
    case 0xE0:
      for (int p = 0; p < kParts; ++p) {
        // Bend is 14 bits, LSB first: 00h 40h gives 2000h (8192), the centre. Every part whose
        // channel in system bytes 10-15 matches gets it.
        if (params.system[size_t(10 + p)] == channel) lfo[size_t(p)].bend = uint16_t(data1 | b << 7);
      }
      work.run(kPcmCosts[kCostController], kMaskAll);
      break;
    default: work.run(kPcmCosts[kCostByte], kMaskAll); break;  // key and channel pressure
  }
  restart();
}

template <class Work>
void Cm32pControl::pass(Work& work) {
  // The cost choice and branches below use these snapshots, taken before any work runs.
  const uint8_t ticks = timerTicks;
  const uint8_t pitch = pitchTicks;
  work.run(kPcmCosts[kCostReleaseWaiting] * uint64_t(std::popcount(alloc.releaseVoices)), kMaskAll);

  uint64_t due = 0;
  // Visits waiting voices low to high; a delay of 3 counts to 2 and then 1, so the voice is due on
  // the third pass.
  for (uint64_t waiting = alloc.releaseVoices; waiting != 0; waiting &= waiting - 1) {
    const int v = std::countr_zero(waiting);
    uint8_t& delay = alloc.releaseDelay[size_t(v)];
    if (delay < 2) {
      due |= uint64_t(1) << v;
    } else {
      --delay;
    }
  }
  // Due voices are released from the highest index down.
  for (; due != 0; due &= ~(uint64_t(1) << (63 - std::countl_zero(due)))) {
    const int v = 63 - std::countl_zero(due);
    const size_t i = size_t(v);
    alloc.releaseFlag[i] = 0;
    alloc.releaseVoices &= ~(uint64_t(1) << v);
    // Only voices from Attack through Hold start a release; others just leave the waiting set.
    if (alloc.phase[i] >= Cm32pAlloc::Attack && alloc.phase[i] <= Cm32pAlloc::Hold) {
      alloc.phase[i] = Cm32pAlloc::Releasing;
      releaseStart(work, v);
    }
  }

  work.run(ticks > 0 ? kPassBodyTicks : pitch > 0 ? kPassBodyPitch : kPassBodyIdle, kMaskAll);
  if (sensingTimeout) {
    sensingTimeout = 0;
    releaseAll();
  }
  if (ticks > 0) {
    // New ticks only accumulate here; the pitch pass runs on a later pass that sees no fresh
    // ticks.
    pitchTicks = uint8_t(pitchTicks + timerTicks);
    timerTicks = 0;
  } else if (pitch > 0) {
    pitchPass(work);
  }
  rccRamps(work);
  work.run(kPcmCosts[kCostPassClose], kMaskAll);

  const int first = effects[0].runPass(0, passEvents);
  // Each event of the first image costs more when there are more than four; the second image's
  // events are forwarded without a cost.
  const uint64_t each = first > 4 ? kPcmCosts[kCostPassWriteMany] : kPcmCosts[kCostPassWriteFew];
  for (int k = 0; k < first; ++k) {
    work.run(each, kMaskAll);
    board->rcc(work.clock, Cause::EffectPass, passEvents[size_t(k)], 0);
  }
  const int second = effects[1].runPass(0, passEvents);
  for (int k = 0; k < second; ++k) board->rcc(work.clock, Cause::EffectPass, passEvents[size_t(k)], 1);
}

template <class Work>
void Cm32pControl::rccRamps(Work& work) {
  // Voices 0-31 belong to effects[0] and 32-63 to effects[1].
  for (int v = 63; v >= 0; --v) {
    const size_t i = size_t(v);
    if (alloc.phase[i] == Cm32pAlloc::Free) continue;
    work.run(kPcmCosts[kCostRampVoice], kMaskAll);
    RccImage& image = effects[i >> 5];
    // Moves a ramp by one step per pass toward its target and sends one event built from the ROM
    // byte at table + (voice mod 32) and the new value.
    const auto step = [&](uint8_t& current, uint8_t target, uint32_t table) {
      if (current == target) return;
      current = uint8_t(current < target ? current + 1 : current - 1);
      work.run(kPcmCosts[kCostRampStep], kMaskAll);
      std::array<RccEvent, 1> one{};
      RccImage::Out out{one.data(), one.size(), &image.dropped, 0};
      image.setLowByte(out, program.at(table + (i & 31)), current);
      board->rcc(work.clock, Cause::EffectRamp, one[0], int(i >> 5));
    };
    step(rampA[i], rampTargetA[i], RccImage::kRampA);
    step(rampB[i], rampTargetB[i], RccImage::kRampB);
  }
}

// Explicit instantiations for PcmWork, the Work type these definitions are built for.
template void Cm32pControl::rccRamps(PcmWork&);
template void Cm32pControl::parseByte(PcmWork&);
template void Cm32pControl::pass(PcmWork&);

}  // namespace cm64sim::pcm
