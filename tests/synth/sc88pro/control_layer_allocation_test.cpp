// How notes claim and give back voices: the free and active lists, stealing,
// the assign modes, exclusive classes, mono and legato, note off, the pedals,
// note-off partials, the voice count and the guards against overruns.
#include <algorithm>
#include <cstdint>
#include <string>

#include "tests/support/allocation_counter.h"
#include "tests/synth/sc88pro/control_layer_support.h"

namespace control_layer_test {
namespace {

using gs88::ControlLayerTestAccess;

// random16 advances the xorshift state one step and returns bits 8..23 of it; four steps from the
// seed must give these values and end in this state.
TEST(ControlLayerRandom, XorshiftFromItsSeedGivesTheseFirstValues) {
  gs88::VoiceBank bank(64);
  ControlLayer layer(sound(), bank, 64);
  EXPECT_EQ(layer.randomState(), 0x2545F491u);
  const int expected[] = {9398, 39540, 57779, 5958};  // bits 8..23 of the state after each step
  for (int value : expected) EXPECT_EQ(layer.random16(), value);
  EXPECT_EQ(layer.randomState(), 0x00174626u);
}

using Allocation = LayerTest;

// Voices come off the front of the free list, which starts at 63; an ended voice is unregistered
// and appended at the back, so after 63 ends the next note takes 61.
TEST_F(Allocation, VoicesAreTakenFromTheTopAndEndedOnesAppended) {
  EXPECT_EQ(layer->freeVoices().front(), 63);
  EXPECT_EQ(bank->activeVoiceCount(), 64);
  layer->noteOn(1, 60, 100, 255);
  EXPECT_EQ(voiceOf(newestSlot(1), 0), 63);
  EXPECT_EQ(state(63), VoiceState::Sounding);
  layer->noteOn(1, 62, 100, 255);
  EXPECT_EQ(voiceOf(newestSlot(1), 0), 62);
  layer->noteOff(1, 60);
  runTicks(8);  // the release runs out and the voice ends
  EXPECT_EQ(state(63), VoiceState::Idle);
  EXPECT_FALSE(layer->voice(63).registered);
  EXPECT_EQ(layer->freeVoices().back(), 63);
  layer->noteOn(1, 64, 100, 255);
  EXPECT_EQ(voiceOf(newestSlot(1), 0), 61);
  EXPECT_EQ((std::vector<uint8_t>{62, 61}), layer->activeVoices());
}

// Voices form bundles of eight (voice / 8). With 63 and 62 ended and resting, bundle 7 still
// sounds six voices (56 to 61) and bundle 6 one (55), so the new note takes the ended voice of
// bundle 7 ahead of 54 at the front of the list.
TEST_F(Allocation, AQuietFreeVoiceIsTakenFromTheBusiestBundle) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  tone.partials[0].tvaReleaseTime = 0;
  setTone(1, tone, 1);
  for (int key = 60; key < 69; ++key) layer->noteOn(1, key, 100, 255);  // voices 63..55
  layer->noteOff(1, 60);
  layer->noteOff(1, 61);
  runTicks(40);  // voices 63 and 62 end and fall quiet in the chip
  ASSERT_EQ(state(63), VoiceState::Idle);
  ASSERT_EQ(layer->freeVoices().front(), 54);
  // Second from the back is the first of the two ended voices; whether 63 or 62, it lies in bundle
  // 7.
  const int firstEnded = layer->freeVoices()[layer->freeVoices().size() - 2];
  ASSERT_EQ(firstEnded / 8, 7);
  ASSERT_TRUE(bank->voiceState(54).resting && bank->voiceState(firstEnded).resting)
      << "idle voices rest in the chip";
  layer->noteOn(1, 80, 100, 255);
  EXPECT_EQ(voiceOf(newestSlot(1), 0), firstEnded) << "bundle 7 holds six voices, bundle 6 one";
}

// A sample without a loop marks its voice to end at the sample end; once the end is seen the voice
// goes idle within eight ticks with no note off, its slot is freed and it returns to the free
// list.
TEST_F(Allocation, AOneShotSampleEndsItsVoiceAtTheSampleEndWithTheKeyStillDown) {
  setTone(1, pianoOn(image().sounds.oneShot), 1);
  layer->noteOn(1, 60, 100, 255);
  const int slot = newestSlot(1);
  const int voice = voiceOf(slot, 0);
  EXPECT_TRUE(layer->voice(voice).endsAtSampleEnd);
  runFrames(0x100 + 64);  // past the 256-cell sample at one cell a frame
  EXPECT_TRUE(layer->voice(voice).sampleEndSeen);
  runTicks(8);
  EXPECT_EQ(state(voice), VoiceState::Idle);
  EXPECT_FALSE(layer->voice(voice).registered);
  EXPECT_FALSE(layer->slot(slot).inUse);
  EXPECT_EQ(layer->freeVoices().back(), voice);
}

// With all 64 voices held, a new note steals the front of the active list: that voice mutes and
// carries the new note, starting only once it has faded.
TEST_F(Allocation, StealingTakesReleasedVoicesFirstThenTheOldestHeld) {
  for (int key = 0; key < 64; ++key) layer->noteOn(1, key, 100, 255);
  ASSERT_TRUE(layer->freeVoices().empty());
  const int oldest = layer->activeVoices().front();
  layer->noteOn(1, 100, 100, 255);
  EXPECT_EQ(state(oldest), VoiceState::Muting);
  EXPECT_EQ(voiceOf(newestSlot(1), 0), oldest) << "the stolen voice carries the new note";
  EXPECT_TRUE(layer->voice(oldest).startPending) << "it starts once it has faded";
  EXPECT_TRUE(runUntilSounding(oldest));

  // A released voice goes before older held ones.
  const int released = layer->slot(layer->part(1).slots[20]).voices[0];
  layer->noteOff(1, layer->slot(layer->part(1).slots[20]).key);
  const int oldestHeld = layer->activeVoices().front();
  layer->noteOn(1, 101, 100, 255);
  EXPECT_EQ(voiceOf(newestSlot(1), 0), released);
  EXPECT_TRUE(layer->voice(oldestHeld).registered);
}

// In SINGLE mode a repeated key keeps one slot whose voices mute and restart with the new
// velocity; partial 1 is allocated before partial 0, so it gets 63 and partial 0 gets 62.
TEST_F(Allocation, SingleModeReusesTheSameVoicesOnceTheOldNoteHasFaded) {
  layer->part(1).params.modeByte = 0;  // SINGLE
  setTone(1, twoPartials(image().sounds.looping), 7);
  layer->noteOn(1, 60, 100, 255);
  const int slot = newestSlot(1);
  const int first0 = voiceOf(slot, 0), first1 = voiceOf(slot, 1);
  EXPECT_EQ(first1, 63) << "partial 1 takes its voice first";
  EXPECT_EQ(first0, 62);
  runFrames(300);
  layer->noteOn(1, 60, 90, 255);
  const int again = newestSlot(1);
  EXPECT_EQ(layer->part(1).slots.size(), 1u);
  EXPECT_EQ(voiceOf(again, 0), first0);
  EXPECT_EQ(voiceOf(again, 1), first1);
  EXPECT_EQ(state(first0), VoiceState::Muting);
  EXPECT_EQ(state(first1), VoiceState::Muting);
  EXPECT_TRUE(runUntilSounding(first0));
  EXPECT_TRUE(runUntilSounding(first1));
  EXPECT_EQ(layer->voice(first0).velocity, 90);
}

// The second strike marks the first slot and lets both notes play; the third cuts the marked one,
// leaving two slots.
TEST_F(Allocation, LimitedMultiMarksTheFirstStrikeAndCutsItAtTheThird) {
  layer->part(1).params.modeByte = 1;  // LIMITED-MULTI
  layer->noteOn(1, 60, 100, 255);
  const int first = voiceOf(newestSlot(1), 0);
  layer->noteOn(1, 60, 100, 255);
  const int second = voiceOf(newestSlot(1), 0);
  EXPECT_TRUE(layer->slot(layer->part(1).slots[0]).limitedMultiMarked);
  EXPECT_TRUE(layer->voice(first).registered) << "the second strike keeps the first note";
  layer->noteOn(1, 60, 100, 255);
  EXPECT_FALSE(layer->voice(first).registered) << "the third strike cuts the marked note";
  EXPECT_EQ(state(first), VoiceState::Muting);
  EXPECT_TRUE(layer->voice(second).registered);
  EXPECT_EQ(layer->part(1).slots.size(), 2u);
}

// Keys 42, 44 and 46 share class 1 in a copy of the standard drum set: a key cuts other keys of
// its class, but a repeat of the same key is left to the assign mode.
TEST_F(Allocation, ExclusiveClassCutsOtherKeysOfTheClassButNotTheSameKey) {
  gs88::PartState& drums = layer->part(0);
  drums.drumPart = true;
  drums.drumSet = &(drumStore = sound().drumSetAt(image().sounds.standard.drumSet.offset()));
  for (int key : {42, 44, 46}) drumStore.assignGroup[size_t(key)] = 1;
  layer->noteOn(0, 42, 100, 255);
  const int closed = voiceOf(newestSlot(0), 0);
  layer->noteOn(0, 46, 100, 255);
  const int open = voiceOf(newestSlot(0), 0);
  EXPECT_FALSE(layer->voice(closed).registered);
  EXPECT_EQ(state(closed), VoiceState::Muting);
  layer->noteOn(0, 46, 100, 255);
  EXPECT_TRUE(layer->voice(open).registered) << "the same key is left to the assign mode";
  layer->noteOn(0, 50, 100, 255);  // class 0: cuts nothing
  EXPECT_TRUE(layer->voice(open).registered);
}

// In mono the second key reuses the slot as a legato change; releasing it hands the slot back to
// the held key 60 with the part's last velocity, 50, while the voice keeps its attack velocity of
// 100.
TEST_F(Allocation, MonoReturnsToTheHeldKeyAsALegatoRestart) {
  gs88::PartState& part = layer->part(1);
  part.mono = true;
  part.portamentoOn = true;
  part.controllers.portamentoTime = 20;
  layer->noteOn(1, 60, 100, 255);
  const int slot = newestSlot(1);
  const int voice = voiceOf(slot, 0);
  runFrames(300);
  layer->noteOn(1, 64, 50, 255);
  EXPECT_EQ(newestSlot(1), slot);
  EXPECT_EQ(layer->slot(slot).key, 64);
  EXPECT_FALSE(layer->slot(slot).freshAttack);
  runFrames(300);
  layer->noteOff(1, 64);
  EXPECT_EQ(layer->slot(slot).key, 60) << "the held key takes over";
  EXPECT_FALSE(layer->slot(slot).freshAttack) << "a legato restart, no fresh attack";
  EXPECT_EQ(layer->slot(slot).velocity, 50) << "the part's last velocity";
  EXPECT_TRUE(runUntilSounding(voice));
  EXPECT_EQ(voiceOf(slot, 0), voice);
  EXPECT_EQ(layer->voice(voice).velocity, 100) << "the attacking note's velocity is kept";
  EXPECT_TRUE(layer->slot(slot).keyDown);
}

// Two strikes of one key make two slots; each note off releases one, the older first.
TEST_F(Allocation, NoteOffOfARepeatedKeyReleasesTheOldestSlotFirst) {
  layer->noteOn(1, 60, 100, 255);
  const int older = newestSlot(1);
  layer->noteOn(1, 60, 100, 255);
  const int newer = newestSlot(1);
  layer->noteOff(1, 60);
  EXPECT_FALSE(layer->slot(older).keyDown);
  EXPECT_TRUE(layer->slot(newer).keyDown);
  EXPECT_TRUE(layer->voice(voiceOf(older, 0)).releasePending);
  layer->noteOff(1, 60);
  EXPECT_FALSE(layer->slot(newer).keyDown);
}

// 255 marks a partial without a voice. Under hold the note off only flags the slot; hold up starts
// the deferred partial as a released voice and leaves partial 0's release to the next tick.
TEST_F(Allocation, HoldDefersTheReleaseAndTheNoteOffPartialsToHoldUp) {
  gs88::Tone tone = twoPartials(image().sounds.looping);
  tone.partials[1].keyOnDelay = 0x80;  // partial 1 starts at note off
  tone.partials[0].tvaReleaseTime = 100;  // a release that outlives a tick
  setTone(1, tone, 9);
  layer->holdOn(1);
  layer->noteOn(1, 60, 100, 255);
  const int slot = newestSlot(1);
  const int voice = voiceOf(slot, 0);
  EXPECT_EQ(voiceOf(slot, 1), 255);
  layer->noteOff(1, 60);
  EXPECT_TRUE(layer->slot(slot).releaseAfterPedals);
  EXPECT_EQ(voiceOf(slot, 1), 255) << "note-off partials wait for the pedal";
  runTicks(3);
  EXPECT_FALSE(layer->voice(voice).releaseCountdown) << "held: no release yet";
  layer->holdOff(1);
  const int late = voiceOf(slot, 1);
  ASSERT_NE(late, 255);
  EXPECT_EQ(state(late), VoiceState::Sounding);
  EXPECT_FALSE(layer->voice(late).keyDown) << "it plays as a released note";
  EXPECT_FALSE(layer->voice(voice).releaseCountdown) << "the release waits for the next tick";
  runTicks(1);
  EXPECT_TRUE(layer->voice(voice).releaseCountdown);
  EXPECT_EQ(state(voice), VoiceState::Sounding);
}

// The deferred partial raises the slot's voice count from 1 to 2 at note off and plays with its
// key up.
TEST_F(Allocation, ANoteOffPartialStartsAtNoteOffAsAReleasedVoice) {
  gs88::Tone tone = twoPartials(image().sounds.looping);
  tone.partials[1].keyOnDelay = 0x80;
  setTone(1, tone, 9);
  layer->noteOn(1, 60, 100, 255);
  const int slot = newestSlot(1);
  EXPECT_EQ(layer->slot(slot).voiceCount, 1);
  layer->noteOff(1, 60);
  EXPECT_EQ(layer->slot(slot).voiceCount, 2);
  const int late = voiceOf(slot, 1);
  EXPECT_EQ(state(late), VoiceState::Sounding);
  EXPECT_FALSE(layer->voice(late).keyDown);
}

// With its only partial deferred to note off, the note on starts nothing and makes no slot, so the
// note off has nothing to release.
TEST_F(Allocation, ANoteOnWithoutPartialsCreatesNoSlot) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  tone.partials[0].keyOnDelay = 0x80;  // its only partial starts at note off
  setTone(1, tone, 3);
  layer->noteOn(1, 60, 100, 255);
  layer->noteOff(1, 60);
  EXPECT_TRUE(layer->part(1).slots.empty());
  EXPECT_TRUE(layer->activeVoices().empty());
}

// Lowering the count to 32 while voices 63 to 24 sound keeps voices from 32 up off the free list
// but lets them play; the bank stays 64 wide until they end, then narrows to 32.
TEST_F(Allocation, LoweringTheVoiceCountLetsHigherVoicesPlayOutUnreused) {
  for (int key = 0; key < 40; ++key) layer->noteOn(1, key, 100, 255);
  layer->setVoiceCount(32);
  for (int v : layer->freeVoices()) EXPECT_LT(v, 32);
  EXPECT_EQ(bank->activeVoiceCount(), 64);
  for (int v = 32; v < 64; ++v) EXPECT_EQ(state(v), VoiceState::Sounding) << "voice " << v << " plays on";
  layer->allNotesOff(1);
  runTicks(8);
  EXPECT_EQ(layer->voicesInUse(), 0);
  for (int v : layer->freeVoices()) EXPECT_LT(v, 32);
  EXPECT_EQ(layer->freeVoices().size(), 32u);
  EXPECT_EQ(bank->activeVoiceCount(), 32);
  layer->noteOn(1, 60, 100, 255);
  EXPECT_LT(voiceOf(newestSlot(1), 0), 32);
}

// The free list grows back to 40; no frames run, so the bank keeps the width of 64 it started
// with.
TEST_F(Allocation, RaisingTheVoiceCountOffersTheNewVoices) {
  layer->setVoiceCount(32);
  layer->setVoiceCount(40);
  EXPECT_EQ(layer->freeVoices().size(), 40u);
  EXPECT_EQ(bank->activeVoiceCount(), 64) << "never narrowed below what was processed";
}

// All sound off mutes rather than releases, drops the part's slots and clears mono's held keys.
TEST_F(Allocation, AllSoundOffSilencesThePartAndEmptiesItsHeldKeys) {
  layer->part(1).mono = true;
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  layer->allSoundOff(1);
  EXPECT_EQ(state(voice), VoiceState::Muting);
  EXPECT_TRUE(layer->part(1).slots.empty());
  EXPECT_TRUE(layer->part(1).heldKeys.none());
}

// Only key 60, down when the pedal was pressed, is held; its release starts on the first tick
// after the pedal comes up, while key 62, struck later, releases normally.
TEST_F(Allocation, SostenutoHoldsOnlyTheKeysDownWhenPressed) {
  layer->noteOn(1, 60, 100, 255);
  const int held = newestSlot(1);
  layer->sostenutoOn(1);
  layer->noteOn(1, 62, 100, 255);
  const int free = newestSlot(1);
  layer->noteOff(1, 60);
  layer->noteOff(1, 62);
  EXPECT_TRUE(layer->slot(held).sustainedBySostenuto);
  EXPECT_FALSE(layer->slot(free).sustainedBySostenuto);
  runTicks(1);
  EXPECT_FALSE(layer->voice(voiceOf(held, 0)).releaseCountdown);
  layer->sostenutoOff(1);
  runTicks(1);
  EXPECT_TRUE(layer->voice(voiceOf(held, 0)).releaseCountdown);
}

// The fixture's observer appends to a vector, so it is removed before counting; the rounds mix
// drum and two-partial notes, hold, releases and a changing voice count.
TEST_F(Allocation, EveryStepAfterConstructionAllocatesNothing) {
  bank->writeObserver = nullptr;
  setTone(2, twoPartials(image().sounds.looping), 5);
  layer->part(0).drumPart = true;
  layer->part(0).drumSet = &(drumStore = sound().drumSetAt(image().sounds.standard.drumSet.offset()));
  allocation_counter::Scope scope;
  for (int round = 0; round < 3; ++round) {
    for (int key = 30; key < 100; ++key) {
      layer->noteOn(1 + key % 2, key, 100, 255);
      layer->noteOn(0, 35 + key % 40, 100, 255);
    }
    layer->holdOn(1);
    for (int key = 30; key < 100; ++key) layer->noteOff(1 + key % 2, key);
    runTicks(2);
    layer->holdOff(1);
    layer->setVoiceCount(32 + 32 * round);
    runTicks(4);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

// With every slot forced in use, a note on is refused before any voice is taken.
TEST_F(Allocation, WithEverySlotTakenANoteIsRefused) {
  ControlLayerTestAccess::takeEverySlot(*layer);
  layer->noteOn(1, 60, 100, 255);
  EXPECT_TRUE(layer->part(1).slots.empty());
  EXPECT_TRUE(layer->activeVoices().empty());
  EXPECT_EQ(layer->freeVoices().size(), 64u);
}

// With no free voice takeFreeVoice returns 255, and nothing is registered to steal, so the note is
// refused.
TEST_F(Allocation, WithAnEmptyFreeListAPartialIsRefused) {
  ControlLayerTestAccess::emptyFreeList(*layer);
  EXPECT_EQ(layer->takeFreeVoice(), 255);
  layer->noteOn(1, 60, 100, 255);  // nothing to steal either
  EXPECT_TRUE(layer->part(1).slots.empty());
  EXPECT_EQ(layer->voicesInUse(), 0);
}

// The bookkeeping every operation must leave behind: registration matches
// the active list and the slots, slots in use are exactly the listed ones,
// and the free list holds unregistered voices below the count, once each.
std::string brokenInvariant(const ControlLayer& layer) {
  // Counts each voice's entries in the active and free lists; 128 entries cover every voice and
  // slot index checked below.
  std::array<int, 128> active{}, free{};
  for (uint8_t v : layer.activeVoices()) ++active[v];
  for (uint8_t v : layer.freeVoices()) ++free[v];
  for (int v = 0; v < 128; ++v) {
    const ControlLayer::VoiceControl& voice = layer.voice(v);
    if (active[size_t(v)] > 1 || free[size_t(v)] > 1) return "voice " + std::to_string(v) + " listed twice";
    // A voice is registered exactly when it appears once in the active list.
    if (voice.registered != (active[size_t(v)] == 1)) return "voice " + std::to_string(v) + " registration";
    if (free[size_t(v)] && (voice.registered || v >= layer.voiceCount())) {
      return "voice " + std::to_string(v) + " free while registered or above the count";
    }
    // A registered voice must point at a slot in use that names it at its partial index.
    if (voice.registered) {
      if (voice.slot == 255 || !layer.slot(voice.slot).inUse ||
          layer.slot(voice.slot).voices[voice.partialIndex] != v) {
        return "voice " + std::to_string(v) + " not held by its slot";
      }
    }
  }
  // Counts how many parts list each slot, and requires the listing part to own the slot.
  std::array<int, 128> listed{};
  for (int p = 0; p < ControlLayer::kParts; ++p) {
    for (uint8_t s : layer.part(p).slots) {
      ++listed[s];
      if (layer.slot(s).part != p) return "slot " + std::to_string(s) + " listed by another part";
    }
  }
  for (int s = 0; s < 128; ++s) {
    const ControlLayer::NoteSlot& slot = layer.slot(s);
    // A slot in use is listed by exactly one part, a free slot by none.
    if (listed[size_t(s)] != (slot.inUse ? 1 : 0)) return "slot " + std::to_string(s) + " listing";
    if (!slot.inUse) continue;
    // The slot's voiceCount must equal its entries other than 255, each registered back to this
    // slot.
    int count = 0;
    for (int i = 0; i < 2; ++i) {
      const int v = slot.voices[size_t(i)];
      if (v == 255) continue;
      ++count;
      if (!layer.voice(v).registered || layer.voice(v).slot != s) return "slot " + std::to_string(s) + " voice";
    }
    if (count != slot.voiceCount) return "slot " + std::to_string(s) + " voice count";
  }
  // An empty string means every rule held.
  return "";
}

// The tones stress the rules: a partial deferred to note off, key-on delay with LFO sync on a
// sample without a loop, and a partial on a zone without a sample; drum keys 35 to 81 take class
// key % 3.
TEST_F(Allocation, TheBookkeepingHoldsThroughARandomScript) {
  bank->writeObserver = nullptr;
  gs88::Tone deferred = twoPartials(image().sounds.looping);
  deferred.partials[1].keyOnDelay = 0x80;
  gs88::Tone delayed = twoPartials(image().sounds.oneShot);
  delayed.partials[0].keyOnDelay = 20;
  delayed.common.lfo1Sync = 1;
  delayed.partials[1].lfo2Sync = 1;
  gs88::Tone halfMissing = twoPartials(image().sounds.looping);
  halfMissing.partials[1].multisampleNumber = image().sounds.noSample.word;
  setTone(1, deferred, 1);
  setTone(2, delayed, 2);
  setTone(3, halfMissing, 3);
  layer->part(0).drumPart = true;
  layer->part(0).drumSet = &(drumStore = sound().drumSetAt(image().sounds.standard.drumSet.offset()));
  for (int key = 35; key <= 81; ++key) drumStore.assignGroup[size_t(key)] = uint8_t(key % 3);
  // A fixed linear congruential generator makes the script identical on every run, so a failing
  // step replays.
  uint32_t seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int(seed >> 16) % n;
  };
  // Each step picks a part and a key in 30..89; of sixteen choices five are note ons, four note
  // offs, and the last two run 1 to 700 frames.
  for (int step = 0; step < 6000; ++step) {
    const int part = next(5);
    const int key = 30 + next(60);
    switch (next(16)) {
      // One note on in four passes a key in 30..89 as the last argument instead of 255.
      case 0: case 1: case 2: case 3: case 4: layer->noteOn(part, key, 1 + next(127), next(4) == 0 ? 30 + next(60) : 255); break;
      case 5: case 6: case 7: case 8: layer->noteOff(part, key); break;
      case 9: next(2) ? layer->holdOn(part) : layer->holdOff(part); break;
      case 10: next(2) ? layer->sostenutoOn(part) : layer->sostenutoOff(part); break;
      case 11: next(4) ? layer->allNotesOff(part) : layer->allSoundOff(part); break;
      // Counts run from 32 to 128 in steps of 4.
      case 12: layer->setVoiceCount(32 + 4 * next(25)); break;
      case 13:
        layer->part(part).mono = next(2) == 0;
        layer->part(part).portamentoOn = next(2) == 0;
        layer->part(part).controllers.portamentoTime = uint8_t(next(3) * 20);
        layer->part(part).params.modeByte = uint8_t(next(4));
        break;
      default: runFrames(1 + next(700)); break;
    }
    // Checked after every step; the first broken rule stops the test and reports its step.
    const std::string broken = brokenInvariant(*layer);
    ASSERT_EQ(broken, "") << "after step " << step;
  }
}

}  // namespace
}  // namespace control_layer_test
