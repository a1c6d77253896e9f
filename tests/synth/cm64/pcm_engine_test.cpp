// The CM-32P part inside the CM-64 engine: it loads and powers on from the
// synthetic ROMs, MIDI reaches its serial input at its own clock plus the
// message's offset in the chunk, and a voice set up by register writes is
// heard in the 48 kHz output, bit for bit the same on every machine.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "support/allocation_counter.h"
#include "support/cm64_roms.h"
#include "support/fnv1a.h"
#include "synth/cm64/cm64_sim.h"

namespace {

using namespace cm64sim;
using cm64_roms::Bytes;

const cm64_roms::Module& module() {
  static const cm64_roms::Module m = cm64_roms::makePcmModule();
  return m;
}

std::unique_ptr<Cm64Sim> engine() {
  auto sim = std::make_unique<Cm64Sim>();
  EXPECT_TRUE(sim->load(module().set(SynthModel::Cm64), Bytes(), SynthModel::Cm64, module().identity));
  sim->finish();
  return sim;
}

TEST(PcmPart, LoadsAndPowersOn) {
  auto sim = engine();
  ASSERT_TRUE(sim->pcm);
  Cm32pSim& pcm = *sim->pcm;
  ASSERT_TRUE(pcm.board && pcm.control && pcm.pacer && pcm.scheduler);
  EXPECT_EQ(pcm.pacer->bytes.size(), 65536u);
  EXPECT_EQ(pcm.control->voiceLimit, 32) << "the engine's voice limit after the load";
  EXPECT_EQ(pcm.board->masterLevel, 0);
  EXPECT_EQ(pcm.board->gain, 1.0f);
  EXPECT_EQ(pcm.board->dsps[0].mode, 0x4C);
  EXPECT_EQ(pcm.board->dsps[1].mode, 0x4C);
  EXPECT_EQ(pcm.control->toneMissing, (std::array<uint8_t, 6>{}));
  // Loading the part again keeps its serial input.
  pcm::MidiPacer* pacer = pcm.pacer.get();
  pacer->dropped = 3;
  ASSERT_TRUE(pcm.load(module().set(SynthModel::Cm64), Bytes(), module().identity));
  EXPECT_EQ(pcm.pacer.get(), pacer);
  EXPECT_EQ(pacer->dropped, 0u) << "emptied by the power-on";
}

// The entries of the PCM part's serial input: {time, bytes}.
std::vector<std::pair<uint64_t, Bytes>> pcmEntries(const Cm64Sim& sim) {
  const pcm::MidiPacer& p = *sim.pcm->pacer;
  std::vector<std::pair<uint64_t, Bytes>> out;
  uint64_t at = p.byteHead;
  for (uint64_t e = 0; e < p.eventCount; ++e) {
    const pcm::MidiPacer::Event& event = p.events[(p.eventHead + e) % p.events.size()];
    Bytes bytes;
    for (uint32_t i = 0; i < event.length; ++i) bytes.push_back(p.bytes[(at + i) % p.bytes.size()]);
    at += event.length;
    out.push_back({event.time, bytes});
  }
  return out;
}

TEST(PcmPart, MidiReachesTheSerialInputAtItsClockPlusTheOffset) {
  auto sim = engine();
  const uint8_t noteOn[] = {0x90 | cm64_roms::kPcmChannel, 64, 90};
  const uint8_t late[] = {0xC2, 5};
  sim->midi(noteOn, 3, 15);  // 10 samples into the call, played 64 later: time 74
  std::vector<float> l(32), r(32);
  sim->process(l.data(), r.data(), 32);
  while (sim->now32 < 96) sim->process(l.data(), r.data(), 1);
  auto entries = pcmEntries(*sim);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, 74u);
  EXPECT_EQ(entries[0].second, Bytes(noteOn, noteOn + 3));
  // A message stamped before the chunk it is handed over in starts at the
  // PCM clock.
  sim->midi(late, 2, 0);
  sim->events.clear();
  sim->process(l.data(), r.data(), 1);
  ASSERT_EQ(sim->events.size(), 1u);
  sim->events[0].time = 3;
  const uint64_t clock = sim->pcm->clock;
  while (!sim->events.empty()) sim->process(l.data(), r.data(), 1);
  entries = pcmEntries(*sim);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].first, clock);
  EXPECT_EQ(entries[1].second, Bytes(late, late + 2));
}

// Voice 0 of player 0 on the fixture sample, set up by register writes at
// the board's next block.
void startVoice(Cm64Sim& sim) {
  pcm::PcmBoard& b = *sim.pcm->board;
  const uint64_t t = b.clock * pcm::PcmBoard::kUnitsPerFrame;
  const uint32_t start = cm64_roms::kSampleAt;
  b.lpEnd(t, pcm::Cause::NoteSetup, 0, uint16_t((start + 200) / 4));
  b.lpLoop(t, pcm::Cause::NoteSetup, 0, uint16_t((start + 60) / 4));
  b.lpModeLevelHigh(t, pcm::Cause::NoteSetup, 0, 0x0100);
  b.lpPitch(t, pcm::Cause::NoteSetup, 0, 0x2A00);
  b.lpPositionLow(t, pcm::Cause::NoteSetup, 0, uint16_t(start << 14));
  b.lpPositionHigh(t, pcm::Cause::NoteSetup, 0, uint16_t(start >> 2));
  b.lpEnableGroup(t, pcm::Cause::NoteSetup, 0, 0x01);
  b.lpEnvelope(t, pcm::Cause::NoteSetup, 0, 236, 90, false);
}

// FNV-1a of n 48 kHz frames, left and right bit patterns.
uint64_t outputHash(Cm64Sim& sim, int frames, bool& heard) {
  uint64_t hash = fnv1a::kOffsetBasis;
  std::array<float, 96> l, r;
  for (int done = 0; done < frames;) {
    const int n = std::min(96, frames - done);
    sim.process(l.data(), r.data(), unsigned(n));
    for (int i = 0; i < n; ++i) {
      fnv1a::add_float(hash, l[size_t(i)]);
      fnv1a::add_float(hash, r[size_t(i)]);
      heard |= l[size_t(i)] != 0.0f || r[size_t(i)] != 0.0f;
    }
    done += n;
  }
  return hash;
}

TEST(PcmPart, AVoiceEnabledByRegisterWritesIsHeard) {
  auto quiet = engine();
  bool heard = false;
  outputHash(*quiet, 4800, heard);
  EXPECT_FALSE(heard) << "without writes both parts are silent";

  auto sim = engine();
  std::vector<float> l(8), r(8);
  sim->process(l.data(), r.data(), 8);
  startVoice(*sim);
  allocation_counter::Scope scope;
  const uint64_t hash = outputHash(*sim, 9600, heard);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(heard);
  EXPECT_EQ(hash, 0x3a8067cf8380ba90ull) << std::hex << hash;
}

TEST(PcmPart, MidiAndRenderingAllocateNothing) {
  auto sim = engine();
  std::array<float, 96> l, r;
  sim->process(l.data(), r.data(), 96);
  const uint8_t noteOn[] = {0x90 | cm64_roms::kPcmChannel, 64, 90};
  allocation_counter::Scope scope;
  for (int k = 0; k < 200; ++k) {
    sim->midi(noteOn, 3, uint32_t(k % 96));
    sim->process(l.data(), r.data(), 96);
  }
  const uint64_t dropped = sim->pcm->pacer->dropped;
  const uint64_t live = sim->pcm->control->alloc.liveVoices;
  sim->pcm->scheduler->reset();
  const uint64_t allocations = scope.allocations();
  EXPECT_EQ(dropped, 0u) << "the PCM part's input took every message";
  EXPECT_NE(live, 0u) << "the notes play";
  EXPECT_EQ(allocations, 0u);
}

TEST(PcmPart, TheEngineSkipsRingFramesItFellTooFarBehindFor) {
  auto sim = engine();
  Cm32pSim& pcm = *sim->pcm;
  pcm.board->renderUntil((pcm::PcmBoard::kRingFrames + 64) * pcm::PcmBoard::kUnitsPerFrame);
  float l[32], r[32];
  pcm.renderChunk(l, r);
  EXPECT_EQ(pcm.lostFrames, 64u);
  EXPECT_EQ(pcm.board->readIndex, 64u + 32u);
}

}  // namespace
