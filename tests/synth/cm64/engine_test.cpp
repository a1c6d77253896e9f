// The engine top: which ROM sets load, when a queued message reaches the LA
// part's serial input and in what order, the bounds of the message queue,
// and the silence rule of the output.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/cm64_sim.h"

namespace {

using namespace cm64sim;
using cm64_roms::Bytes;
using cm64_roms::ReverbRom;
using cm64_roms::ReverbStep;

const cm64_roms::Module& module() {
  static const cm64_roms::Module m = cm64_roms::makeModule();
  return m;
}

std::unique_ptr<Cm64Sim> engine(SynthModel model) {
  auto sim = std::make_unique<Cm64Sim>();
  EXPECT_TRUE(sim->load(module().set(model), Bytes(), model, module().identity));
  sim->finish();
  return sim;
}

// Runs 1-frame render calls until the chunk clock reaches `now32`.
void runTo(Cm64Sim& sim, uint64_t now32) {
  float l, r;
  while (sim.now32 < now32) sim.process(&l, &r, 1);
}

// Every run the LA part's serial input took since the reset, released to
// the control model or still waiting (the tests stay far from the rings'
// ends): {time, bytes}.
std::vector<std::pair<uint64_t, Bytes>> laRuns(const Cm64Sim& sim) {
  const LaMidiPacer& p = sim.la->scheduler->pacer;
  std::vector<std::pair<uint64_t, Bytes>> runs;
  uint64_t at = 0;
  for (uint64_t e = 0; e < p.entryHead + p.entryCount; ++e) {
    const LaMidiPacer::Entry& entry = p.entries[e];
    Bytes bytes;
    for (uint32_t i = 0; i < entry.length; ++i) bytes.push_back(p.bytes[(at + i) % LaMidiPacer::kBytes]);
    at += entry.length;
    runs.push_back({entry.time, bytes});
  }
  return runs;
}

TEST(EngineLoad, WhichSetsLoad) {
  struct Case {
    const char* name;
    SynthModel model;
    int emptied;  // role removed from the model's set, or -1
    bool loads;
  };
  const Case cases[] = {
      {"CM-64", SynthModel::Cm64, -1, true},
      {"CM-64 without the LA reverb ROM", SynthModel::Cm64, Cm32lReverbRom, false},
      {"CM-64 without a wave ROM", SynthModel::Cm64, Cm32pWaveIc20, false},
      {"CM-32L", SynthModel::Cm32l, -1, true},
      {"CM-32L without reverb ROM", SynthModel::Cm32l, Cm32lReverbRom, true},
      {"MT-32", SynthModel::Mt32, -1, true},
      {"MT-32 without any reverb ROM", SynthModel::Mt32, Mt32ReverbRom, true},
      {"MT-32 without PCM ROM", SynthModel::Mt32, Mt32PcmRom, false},
  };
  for (const Case& c : cases) {
    RomSet set = module().set(c.model);
    if (c.emptied >= 0) set[size_t(c.emptied)].clear();
    Cm64Sim sim;
    EXPECT_EQ(sim.load(set, Bytes(), c.model, module().identity), c.loads) << c.name;
    EXPECT_EQ(sim.pcm != nullptr, c.loads && c.model == SynthModel::Cm64) << c.name;
  }
  Cm64Sim sim;
  EXPECT_FALSE(sim.load(module().set(SynthModel::Cm64), Bytes(), SynthModel::None, module().identity));
  // An MT-32 control ROM of another version than the record knows.
  RomSet set = module().set(SynthModel::Mt32);
  set[Mt32ControlRom][100] ^= 1;
  EXPECT_FALSE(sim.load(set, Bytes(), SynthModel::Mt32, module().identity));
  // A reverb ROM of the wrong size fails the LA part.
  set = module().set(SynthModel::Cm32l);
  set[Cm32lReverbRom].resize(32767);
  EXPECT_FALSE(sim.load(set, Bytes(), SynthModel::Cm32l, module().identity));
  // So does one whose programs cannot all be derived and compiled: one
  // writes nothing, or one holds a loop the reverb cannot run by blocks.
  ReverbRom silent;
  silent.setStep(2, 4, 0, 0, ReverbStep{});
  ReverbRom looped;
  ReverbStep loopTap;
  loopTap.address = 98;  // two samples behind the write below
  loopTap.add2 = 0x0F;
  ReverbStep write;
  write.read = false;
  write.address = 100;
  looped.setStep(1, 1, 1, 0, loopTap);
  looped.setStep(1, 1, 1, 1, write);
  for (const ReverbRom* rom : {&silent, &looped}) {
    set = module().set(SynthModel::Cm32l);
    set[Cm32lReverbRom] = rom->image;
    EXPECT_FALSE(sim.load(set, Bytes(), SynthModel::Cm32l, module().identity));
  }
  set = module().set(SynthModel::Cm32l);
  ASSERT_TRUE(sim.load(set, Bytes(), SynthModel::Cm32l, module().identity));
  EXPECT_TRUE(sim.la->audio->reverb.hasPrograms());
}

TEST(EngineLoad, BothLaChipsHoldTheWaveMemoryAndStartFromPowerOn) {
  auto sim = engine(SynthModel::Cm32l);
  ASSERT_TRUE(sim->la && sim->la->audio);
  const LaAudio& audio = *sim->la->audio;
  const RomSet set = module().set(SynthModel::Cm32l);
  const Bytes& rom = set[Cm32lPcmRom];
  for (const La32& chip : audio.chips) {
    ASSERT_EQ(chip.pcm.size(), rom.size() / 2);
    EXPECT_EQ(chip.pcmMask, rom.size() / 2 - 1);
    for (size_t i : {size_t(0), size_t(1), size_t(4097), rom.size() / 2 - 1}) {
      uint8_t b0 = rom[2 * i], b1 = rom[2 * i + 1];
      uint16_t word = uint16_t((b1 & 0x3F) | (b0 & 0x7F) << 6 | ((b1 >> 6) & 1) << 13 | (b0 >> 7) << 14);
      EXPECT_EQ(chip.pcm[i], word) << i;
    }
  }
  EXPECT_EQ(audio.chips[1].activeMask, 0u);  // the second chip starts silenced
  EXPECT_EQ(audio.chips[1].groups[3].target[1], 0x8000);
  EXPECT_EQ(audio.reverb.selector, 29u);
}

TEST(EngineLoad, AFailedLoadKeepsTheRunningParts) {
  auto sim = engine(SynthModel::Cm64);
  Cm32lSim* la = sim->la.get();
  RomSet broken = module().set(SynthModel::Cm64);
  broken[Cm32pProgramRom].resize(10);
  EXPECT_FALSE(sim->load(broken, Bytes(), SynthModel::Cm64, module().identity));
  EXPECT_EQ(sim->la.get(), la);
  EXPECT_EQ(sim->model, SynthModel::Cm64);
  ASSERT_TRUE(sim->pcm);
}

TEST(EngineFinish, PreparesTheStreamAndTheQuietThreshold) {
  auto sim = engine(SynthModel::Cm32l);
  EXPECT_EQ(sim->outRate, 48000.0);
  ASSERT_TRUE(sim->stream.kernel);
  EXPECT_EQ(sim->stream.kernel->taps, 145);
  EXPECT_EQ(sim->quietLimit, 177u);
  EXPECT_EQ(sim->la->scheduler->voiceLimit(), 32);
  EXPECT_EQ(sim->stream.framesHeld(), 144u);
}

TEST(EngineMidi, AMessageBeforeTheFirstRenderPlaysAtSample64) {
  auto sim = engine(SynthModel::Cm32l);
  const uint8_t noteOn[] = {0x91, 60, 100};
  sim->midi(noteOn, 3, 0);
  runTo(*sim, 64);  // chunks 0 and 32
  EXPECT_TRUE(laRuns(*sim).empty());
  ASSERT_EQ(sim->events.size(), 1u);
  EXPECT_EQ(sim->events[0].time, 64u);
  runTo(*sim, 96);  // chunk 64 hands it over at its start
  const auto runs = laRuns(*sim);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, 64u);
  EXPECT_EQ(runs[0].second, Bytes(noteOn, noteOn + 3));
  EXPECT_TRUE(sim->events.empty());
  EXPECT_EQ(sim->used, 0u);
}

TEST(EngineMidi, MessagesKeepTheirOrderWithinAndAcrossFrames) {
  auto sim = engine(SynthModel::Cm32l);
  const uint8_t a[] = {0x91, 60, 100}, b[] = {0x91, 62, 100}, c[] = {0xC1, 5}, d[] = {0x81, 60, 0};
  sim->midi(a, 3, 90);   // later in the call: time 60 + 64
  sim->midi(b, 3, 0);
  sim->midi(c, 2, 0);    // same frame as b, after it
  sim->midi(d, 3, 500);  // past the call's end: its last frame
  std::vector<float> l(96), r(96);
  sim->process(l.data(), r.data(), 96);
  runTo(*sim, 160);
  const auto runs = laRuns(*sim);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].second, Bytes(b, b + 3));
  EXPECT_EQ(runs[1].second, Bytes(c, c + 2));
  EXPECT_EQ(runs[2].second, Bytes(a, a + 3));
  EXPECT_EQ(runs[3].second, Bytes(d, d + 3));
  EXPECT_EQ(runs[0].first, 64u);
  EXPECT_EQ(runs[1].first, 64u);
  EXPECT_EQ(runs[2].first, 124u);  // 90 x 2/3 + 64
  EXPECT_EQ(runs[3].first, 127u);  // 95 x 2/3 + 64, truncated
}

TEST(EngineMidi, AFullQueueDropsWholeMessagesUntilItDrains) {
  auto sim = engine(SynthModel::Cm32l);
  const uint8_t m[] = {0x91, 60, 100};
  for (int i = 0; i < 4096; ++i) sim->midi(m, 3, 0);
  EXPECT_EQ(sim->droppedBytes, 0u);
  sim->midi(m, 3, 0);
  EXPECT_EQ(sim->droppedBytes, 3u);
  EXPECT_EQ(sim->pendings.size(), 4096u);
  runTo(*sim, 128);
  EXPECT_TRUE(sim->events.empty());
  const LaMidiPacer& pacer = sim->la->scheduler->pacer;
  EXPECT_EQ(pacer.entryHead + pacer.entryCount, 4096u);
  sim->midi(m, 3, 0);
  EXPECT_EQ(sim->droppedBytes, 3u);
  EXPECT_EQ(sim->pendings.size(), 1u);
  // A message larger than the whole store never fits.
  std::vector<uint8_t> huge(65537, 0xF7);
  sim->midi(huge.data(), uint32_t(huge.size()), 0);
  EXPECT_EQ(sim->droppedBytes, 3u + 65537u);
}

TEST(EngineMidi, StaleBytesAreCompactedAwayWhenTheLiveOnesFit) {
  auto sim = engine(SynthModel::Cm32l);
  std::vector<uint8_t> big(40000, 0x11);
  big.front() = 0xF0;
  big.back() = 0xF7;
  const uint8_t late[] = {0x91, 64, 90};
  sim->midi(big.data(), uint32_t(big.size()), 0);
  sim->midi(late, 3, 95);
  std::vector<float> l(96), r(96);
  sim->process(l.data(), r.data(), 96);
  runTo(*sim, 96);  // the big one is handed over, the late one still queued
  ASSERT_EQ(sim->events.size(), 1u);
  EXPECT_EQ(sim->used, 40003u);
  std::vector<uint8_t> second(30000, 0x22);
  sim->midi(second.data(), uint32_t(second.size()), 0);
  EXPECT_EQ(sim->droppedBytes, 0u);
  EXPECT_EQ(sim->events[0].offset, 0u);
  ASSERT_EQ(sim->pendings.size(), 1u);
  EXPECT_EQ(sim->pendings[0].offset, 3u);
  EXPECT_EQ(sim->used, 30003u);
  EXPECT_EQ(Bytes(sim->store.begin(), sim->store.begin() + 3), Bytes(late, late + 3));
  EXPECT_EQ(Bytes(sim->store.begin() + 3, sim->store.begin() + 30003), second);
}

TEST(EngineMidi, ALateEventPlaysAtTheChunkStart) {
  auto sim = engine(SynthModel::Cm32l);
  runTo(*sim, 64);
  // Move both clocks ahead of every time the next render call can stamp.
  sim->now32 += 3200;
  sim->la->clock += 3200;
  const uint8_t m[] = {0x91, 60, 100};
  sim->midi(m, 3, 0);
  float l, r;
  sim->process(&l, &r, 1);
  runTo(*sim, sim->now32 + 32);
  const auto runs = laRuns(*sim);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, 64u + 3200u);
}

TEST(EngineOutput, SilentPartsGiveExactZerosAndTheResamplerRests) {
  for (SynthModel model : {SynthModel::Cm64, SynthModel::Cm32l, SynthModel::Mt32}) {
    auto sim = engine(model);
    std::vector<float> l(96, 1.0f), r(96, 1.0f);
    sim->process(l.data(), r.data(), 96);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(l[size_t(i)], 0.0f);
    EXPECT_EQ(sim->frames48, 96u);
    for (int call = 0; call < 10; ++call) sim->process(l.data(), r.data(), 96);
    EXPECT_EQ(sim->silent, 1);
    EXPECT_GE(sim->quietFrames, sim->quietLimit);
    // The consumed input is dropped, so the history stays small.
    EXPECT_LT(sim->stream.framesHeld(), 144u + 64u);
  }
}

TEST(EngineOutput, SoundWakesTheOutputAndQuietSilencesItAfterTheResamplersMemory) {
  auto sim = engine(SynthModel::Cm32l);
  std::vector<float> l(96), r(96);
  for (int call = 0; call < 10; ++call) sim->process(l.data(), r.data(), 96);
  ASSERT_EQ(sim->silent, 1);
  // The output stage's own memory rings out: the only sound the parts can
  // make before their chips exist.
  sim->out.laLeftState[0] = 1e7;
  sim->process(l.data(), r.data(), 96);
  EXPECT_EQ(sim->silent, 0);
  EXPECT_NE(l[95], 0.0f);
  EXPECT_EQ(r[95], 0.0f);

  // Quiet from here on: silence comes once the quiet frames reach the
  // resampler's whole memory plus a chunk, not before.
  sim->out.clearState();
  uint32_t quietBefore = 0;
  float dummyL, dummyR;
  for (int frame = 0; frame < 1000 && !sim->silent; ++frame) {
    quietBefore = sim->quietFrames;
    sim->process(&dummyL, &dummyR, 1);
  }
  ASSERT_EQ(sim->silent, 1);
  EXPECT_LT(quietBefore, 177u);
  EXPECT_GE(sim->quietFrames, 177u);
  sim->process(l.data(), r.data(), 96);
  for (float v : l) ASSERT_EQ(v, 0.0f);
}

// The reads of consecutive sounding chunks made as one against every chunk
// read on its own: LA and PCM notes, render calls of many lengths, stretches
// of quiet long enough for the output to rest and wake again; the same
// output bits, read position and history after every call.
TEST(EngineOutput, ReadsMadeTogetherEqualEveryChunkReadOnItsOwn) {
  static const cm64_roms::Module m = cm64_roms::makeShapedPcmModule();
  Cm64Sim together, alone;
  for (Cm64Sim* sim : {&together, &alone}) {
    ASSERT_TRUE(sim->load(m.set(SynthModel::Cm64), Bytes(), SynthModel::Cm64, m.identity));
    sim->finish();
  }
  alone.batchReads = false;
  EXPECT_GT(together.readAhead, Cm64Sim::kChunk);
  const unsigned lengths[] = {96, 1, 7, 31, 32, 33, 64, 95, 97, 200, 333, 5};
  std::vector<float> tl(400), tr(400), al(400), ar(400);
  bool rested = false, woke = false;
  for (int call = 0; call < 900; ++call) {
    const int phase = call % 300;
    if (phase < 40 && call % 4 == 0) {
      const uint8_t pcmOn[] = {uint8_t(0x90 | (cm64_roms::kPcmChannel + call % 6)), uint8_t(48 + call % 24), 100};
      const uint8_t laOn[] = {uint8_t(0x91 + call % 8), uint8_t(50 + call % 20), 90};
      for (Cm64Sim* sim : {&together, &alone}) {
        sim->midi(pcmOn, 3, unsigned(call) % 5);
        sim->midi(laOn, 3, 0);
      }
    } else if (phase == 60) {
      // All notes off on every channel: the parts fall quiet.
      for (uint8_t ch = 0; ch < 16; ++ch) {
        const uint8_t off[] = {uint8_t(0xB0 | ch), 123, 0};
        for (Cm64Sim* sim : {&together, &alone}) sim->midi(off, 3, 0);
      }
    }
    const unsigned n = lengths[size_t(call) % std::size(lengths)];
    const uint8_t wasSilent = together.silent;
    together.process(tl.data(), tr.data(), n);
    alone.process(al.data(), ar.data(), n);
    rested = rested || together.silent;
    woke = woke || (wasSilent && !together.silent);
    for (unsigned i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(tl[i]), std::bit_cast<uint32_t>(al[i])) << "call " << call << " frame " << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(tr[i]), std::bit_cast<uint32_t>(ar[i])) << "call " << call << " frame " << i;
    }
    ASSERT_EQ(together.stream.position, alone.stream.position) << "call " << call;
    ASSERT_EQ(together.stream.history, alone.stream.history) << "call " << call;
    ASSERT_EQ(together.silent, alone.silent) << "call " << call;
  }
  EXPECT_TRUE(rested);
  EXPECT_TRUE(woke);
}

TEST(EngineOutput, WithoutFinishingItRendersZerosAndForgetsPendingMessages) {
  Cm64Sim sim;
  std::vector<float> l(10, 1.0f), r(10, 1.0f);
  sim.process(l.data(), r.data(), 10);
  EXPECT_EQ(l[9], 0.0f);
  ASSERT_TRUE(sim.load(module().set(SynthModel::Cm32l), Bytes(), SynthModel::Cm32l, module().identity));
  const uint8_t m[] = {0x91, 60, 100};
  sim.midi(m, 3, 0);
  sim.process(l.data(), r.data(), 10);
  EXPECT_TRUE(sim.pendings.empty());
  EXPECT_EQ(sim.used, 0u);
  EXPECT_EQ(sim.frames48, 0u);
}

}  // namespace

namespace {

TEST(LaSerialInput, RunsThatDoNotFitWholeAreRefusedAndCounted) {
  cm64sim::LaMidiPacer pacer;
  std::vector<uint8_t> run(65000, 0x42);
  pacer.push(run, 10);
  pacer.push(std::vector<uint8_t>(537, 1), 20);  // one byte too many
  EXPECT_EQ(pacer.dropped, 1);
  EXPECT_EQ(pacer.lastPushTime, 20u);
  pacer.push(std::vector<uint8_t>(536, 1), 30);  // exactly full
  EXPECT_EQ(pacer.byteCount, 65536u);
  EXPECT_EQ(pacer.entryCount, 2u);
  EXPECT_EQ(pacer.entries[1].time, 30u);

  // The record ring: 32769 runs at most, wrapping around the ring's end.
  cm64sim::LaMidiPacer records;
  records.entryHead = 32768;
  records.byteHead = 65535;
  const uint8_t one[] = {7};
  for (int i = 0; i < 32769; ++i) records.push(one, uint64_t(i));
  EXPECT_EQ(records.dropped, 0);
  records.push(one, 99999);
  EXPECT_EQ(records.dropped, 1);
  EXPECT_EQ(records.entries[0].time, 1u);
  EXPECT_EQ(records.bytes[0], 7);
  records.reset();
  EXPECT_EQ(records.entryCount, 0u);
  EXPECT_EQ(records.suppressRunningStatus, 1);
}

}  // namespace
