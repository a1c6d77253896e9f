/*
 * Runs the PCM part: load builds the ROM, then a board over its waves, control over both, and a
 * scheduler over those and the kept MIDI pacer; renderChunk advances the scheduler 32 samples and
 * drains the board's stereo ring.
 */
#include "synth/cm64/pcm/cm32p_sim.h"

#include <algorithm>

namespace cm64sim {

bool Cm32pSim::load(const RomSet& set, std::span<const uint8_t> card, const RomIdentity& identity) {
  auto loaded = std::make_unique<pcm::Cm32pRom>();
  if (!loaded->load(set, card, identity)) return false;
  // Scheduler and control hold references into board and ROM, so they are destroyed before the ROM
  // is replaced.
  scheduler.reset();
  control.reset();
  board.reset();
  rom = std::move(loaded);
  board = std::make_unique<pcm::PcmBoard>(rom->waves);
  board->observer = observer;
  control = std::make_unique<pcm::Cm32pControl>(*rom, *board);
  if (!pacer) pacer = std::make_unique<pcm::MidiPacer>(kPacerBytes);
  scheduler = std::make_unique<pcm::PcmScheduler>(*control, *board, *pacer);
  scheduler->reset();
  clock = 0;
  lostFrames = 0;
  return true;
}

void Cm32pSim::renderChunk(float* left, float* right) {
  constexpr uint64_t kChunk = 32;
  if (!scheduler) {
    std::fill_n(left, kChunk, 0.0f);
    std::fill_n(right, kChunk, 0.0f);
    return;
  }
  scheduler->runUntil(clock + kChunk);
  pcm::PcmBoard& b = *board;
  // A board more than a ring ahead has overwritten its oldest frames; being 10 past the ring size
  // skips and counts 10.
  if (b.clock - b.readIndex > pcm::PcmBoard::kRingFrames) {
    const uint64_t oldest = b.clock - pcm::PcmBoard::kRingFrames;
    lostFrames += oldest - b.readIndex;
    b.readIndex = oldest;
  }
  const uint64_t n = std::min<uint64_t>(kChunk, b.clock - b.readIndex);
  for (uint64_t i = 0; i < n; ++i) {
    const size_t at = size_t((b.readIndex + i) & (pcm::PcmBoard::kRingFrames - 1));
    left[i] = b.ringLeft[at];
    right[i] = b.ringRight[at];
  }
  // Fewer than 32 frames ready: the rest is silence.
  std::fill(left + n, left + kChunk, 0.0f);
  std::fill(right + n, right + kChunk, 0.0f);
  b.readIndex += n;
  clock += kChunk;
}

}  // namespace cm64sim
