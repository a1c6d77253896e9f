// Ten seconds of MIDI through the module front on the playable fixture: a
// GS reset, program changes, melodic and rhythm notes, every controller the
// parts answer to, bend with its range set by RPN and a GS part write. A
// note sounds and its release and reverb tail fall to exact silence, the
// twenty-fifth held note steals the oldest voice, nothing allocates, and the
// output is pinned, the same with the generator's four-voice path off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "support/allocation_counter.h"
#include "support/fnv1a.h"
#include "support/sc55_roms.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/native_synth.h"

namespace {

using Message = std::vector<uint8_t>;

const sc55_roms::DumpSet& dumps() {
  static const sc55_roms::DumpSet set = sc55_roms::make_playable_dumps(3);
  return set;
}

// The first program of bank 0 whose tone has exactly one partial.
uint8_t single_partial_program() {
  static const uint8_t program = [] {
    const std::unique_ptr<sc55::SoundData> data = sc55_roms::sound_data(dumps().pair);
    for (uint8_t p = 0; p < 127; ++p) {
      const auto& partials = data->storage().patches.records[p].partials;
      if (partials[0].present != partials[1].present) return p;
    }
    return uint8_t(0xFF);
  }();
  return program;
}

Message gs_write(uint8_t a1, uint8_t a2, uint8_t value) {
  const uint8_t sum = uint8_t((0x40 + a1 + a2 + value) & 0x7F);
  return {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, a1, a2, value, uint8_t((128 - sum) & 0x7F), 0xF7};
}

struct Event {
  int ms;
  Message bytes;
};

constexpr int kStealPart = 4;  // channel 4
constexpr uint8_t kFirstStealKey = 40;

// The script, in the order it is sent. Channels 1..9 play parts 1..9,
// channel 10 the rhythm part.
std::vector<Event> script(uint8_t single_partial) {
  std::vector<Event> e;
  e.push_back({0, gs_write(0x00, 0x7F, 0x00)});  // GS reset
  // The fixture's waves are noise at full level: quieter parts keep the
  // mix inside 16 bits.
  e.push_back({200, {0xB0, 7, 40, 0xB1, 7, 30, 0xB2, 7, 25, 0xB3, 7, 25, 0xB9, 7, 25}});
  // One note on its own, with a reverb send.
  e.push_back({300, {0xB0, 91, 90, 0xB0, 93, 0}});
  e.push_back({300, {0x90, 60, 110}});
  e.push_back({800, {0x80, 60, 0}});
  // Many parts at once.
  e.push_back({3500, {0xC1, 5, 0xC2, 19, 0xB9, 0, 0, 0xC9, 8}});
  e.push_back({3500, {0xB1, 101, 0, 0xB1, 100, 0, 0xB1, 6, 12, 0xB1, 101, 127, 0xB1, 100, 127}});
  e.push_back({3500, {0xB1, 7, 30, 0xB1, 10, 20, 0xB1, 91, 40, 0xB1, 93, 80, 0x91, 62, 100, 0x91, 69, 90}});
  e.push_back({3600, {0x92, 50, 80, 0x99, 36, 120, 0x99, 42, 90}});
  e.push_back({3700, {0xB1, 1, 100, 0xE1, 0x00, 0x50, 0x99, 38, 110}});
  e.push_back({3800, {0xB2, 64, 127, 0x82, 50, 0, 0x99, 42, 80}});
  e.push_back({3900, {0xB1, 11, 70, 0xE1, 0x00, 0x30, 0xB2, 10, 100, 0x92, 55, 90}});
  Message part_write = gs_write(0x11, 0x19, 60);  // part 1 level
  Message part_pan = gs_write(0x12, 0x1C, 30);    // part 2 pan
  e.push_back({4000, part_write});
  e.push_back({4000, part_pan});
  e.push_back({4100, {0xB1, 7, 20, 0x99, 46, 100, 0xC1, 12, 0x91, 65, 100}});
  e.push_back({4300, {0xB2, 64, 0, 0xB1, 1, 0, 0xE1, 0x00, 0x40, 0x99, 36, 100}});
  // The drums sound until their notes are cut.
  e.push_back({4600, {0x81, 62, 0, 0x81, 69, 0, 0x81, 65, 64, 0x82, 55, 0, 0xB9, 120, 0}});
  // Twenty-five held notes of one partial each on one part.
  e.push_back({6550, {uint8_t(0xC0 | (kStealPart - 1)), single_partial}});
  for (int k = 0; k < 25; ++k) {
    e.push_back({6600 + 20 * k, {uint8_t(0x90 | (kStealPart - 1)), uint8_t(kFirstStealKey + k), 100}});
  }
  for (int k = 0; k < 25; ++k) {
    e.push_back({8300, {uint8_t(0x80 | (kStealPart - 1)), uint8_t(kFirstStealKey + k), 0}});
  }
  return e;
}

std::vector<std::pair<int, int>> groups_of(const sc55::NativeVoiceEngine& engine, int part) {
  std::vector<std::pair<int, int>> out;
  const sc55::VoiceAllocator& a = engine.notes.allocator;
  for (uint8_t g = a.partHead[part]; !sc55::voice::isNone(g); g = a.groups[g].next)
    out.emplace_back(a.groups[g].key, a.groups[g].state);
  return out;
}

int64_t energy(const int16_t* samples, size_t count) {
  int64_t e = 0;
  for (size_t i = 0; i < count; ++i) e += std::abs(int32_t(samples[i]));
  return e;
}

struct Outcome {
  uint64_t hash = fnv1a::kOffsetBasis;
  uint64_t allocations = 0;
};

class Sc55EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(single_partial_program(), 0xFF);
    gs55::Roms roms;
    for (int i = 0; i < gs55::Roms::kSlots; ++i) roms.slots[i] = dumps().roms.slots[i];
    const char* error = "";
    ASSERT_TRUE(gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) << error;
  }
  void TearDown() override { gs55::detail::forget_everything(); }

  // Ten seconds in blocks of 10 ms, each block's events sent before it. The
  // checks on the way look at the output and at the engine's voices.
  static Outcome play(bool quad) {
    sc55::NativeSynth& synth = *gs55::detail::engine();
    synth.toneGenerator().quadEnabled = quad;
    const sc55::NativeVoiceEngine& engine = synth.player().voiceEngine;
    const std::vector<Event> events = script(single_partial_program());
    constexpr int kBlock = 480;
    std::vector<int16_t> out(2 * kBlock);
    Outcome run;
    int64_t lone = 0, tail = 0, busy = 0;
    size_t next = 0;
    for (int ms = 0; ms < 10000; ms += 10) {
      uint64_t allocations = 0;
      {
        allocation_counter::Scope scope;
        for (; next < events.size() && events[next].ms <= ms; ++next) {
          gs55::midi(events[next].bytes.data(), unsigned(events[next].bytes.size()));
        }
        gs55::render(out.data(), kBlock);
        allocations = scope.allocations();
      }
      run.allocations += allocations;
      for (int16_t s : out) fnv1a::add(run.hash, uint16_t(s), 2);
      const int64_t e = energy(out.data(), out.size());
      if (ms >= 300 && ms < 800) lone += e;
      if (ms >= 3000 && ms < 3500) tail += e;
      if (ms >= 3500 && ms < 6000) busy += e;
      if (ms == 6500) {
        EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 24) << "every earlier note has ended";
      }
      if (ms == 7400) {
        // The first note's voice went to the twenty-fifth.
        const auto groups = groups_of(engine, kStealPart);
        EXPECT_EQ(groups.size(), 24u);
        EXPECT_EQ(groups.front().first, kFirstStealKey + 1) << "the oldest note was stolen";
        EXPECT_EQ(groups.back().first, kFirstStealKey + 24) << "the twenty-fifth sounds";
        EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 0);
        EXPECT_EQ(gs55::voices_in_use(), 24);
      }
    }
    EXPECT_FALSE(synth.halted());
    EXPECT_GT(lone, 0) << "the lone note sounds";
    EXPECT_EQ(tail, 0) << "its release and reverb tail end in exact silence";
    EXPECT_GT(busy, 0);
    EXPECT_EQ(engine.notes.allocator.freeVoiceCount, 24) << "the held notes ended";
    return run;
  }
};

TEST_F(Sc55EndToEnd, TenSecondsOfMidiPlayThroughTheFront) {
  const Outcome quad = play(true);
  EXPECT_EQ(quad.allocations, 0u) << "midi and render allocate nothing";
  EXPECT_EQ(quad.hash, 0x8538aa6d4346392cull) << std::hex << quad.hash;

  gs55::detail::forget_everything();
  SetUp();
  const Outcome plain = play(false);
  EXPECT_EQ(plain.hash, quad.hash) << "the four-voice path renders what the plain one does";
}

}  // namespace
