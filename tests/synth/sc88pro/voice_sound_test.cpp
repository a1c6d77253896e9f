// What a voice is given to sound with: its pitch (root key and sample
// tuning, scale and fine tuning, glide, the 24-semitone cap, the floor at
// 0), filter, level, pan and sends, and how it starts (key-on delay, legato
// restart, target key).
#include "tests/synth/sc88pro/control_layer_support.h"

namespace control_layer_test {
namespace {

using gs88::ControlLayerTestAccess;

using VoicePitch = LayerTest;

// Each case plays its key on its own part and program (1 to 4), so no case reuses another's voice.
// Going by the cases, a pitch word rises 0x4000 per octave (key 72 at root 60 gives 0x3C000
// against 0x38000), so 1365 is about one twelfth of that, a semitone, added on top of the key's
// pitch.
TEST_F(VoicePitch, TheSampleHeaderGivesRootKeyAndBothPitchCorrections) {
  struct Case {
    const char* what;
    const sc88pro_rom::Entry* multisample;
    int key;
    int phaseStep;
  } cases[] = {
      {"root key plays the wave at its own pitch", &image().sounds.looping, 60, 65536},
      {"an octave up", &image().sounds.looping, 72, 131072},
      {"a semitone of pitch correction", &image().sounds.sharp, 60, gs88::pitchToPhaseStep(0x38000 + 1365)},
      {"the correction applies to every key", &image().sounds.sharp, 72, gs88::pitchToPhaseStep(0x3C000 + 1365)},
  };
  int part = 1;
  for (const Case& c : cases) {
    setTone(part, pianoOn(*c.multisample), part);
    layer->noteOn(part, c.key, 100, 255);
    const int voice = voiceOf(newestSlot(part), 0);
    // The initial pitch word is compared through pitchToPhaseStep, so a case passes for any word
    // that decodes to the same phase step.
    EXPECT_EQ(gs88::pitchToPhaseStep(layer->voice(voice).voiceStart.pitch.initial), c.phaseStep) << c.what;
    ++part;
  }
  // After 16 frames the chip model's own phase step for part 1's voice, the root-key case, is read
  // back, showing the control layer's word reached the chip unchanged.
  runFrames(16);
  EXPECT_EQ(bank->phaseStep(voiceOf(newestSlot(1), 0)), 65536) << "the chip plays it so";

  // Keys more than 24 semitones above the root play no higher (an octave
  // of pitch offset down keeps them inside the chip's range).
  gs88::Tone lowered = pianoOn(image().sounds.looping);
  // At 0x4000 per octave, -16384 is one octave down.
  lowered.partials[0].pitchOffset = -16384;
  setTone(9, lowered, 9);
  // Each call adds another note on part 9 and returns the initial pitch word of that note's first
  // voice.
  auto pitchOf = [&](int key) {
    layer->noteOn(9, key, 100, 255);
    return layer->voice(voiceOf(newestSlot(9), 0)).voiceStart.pitch.initial;
  };
  // Key 84 is 24 semitones above root 60: 0x38000 plus two octaves (32768) minus the one-octave
  // offset (16384) gives 0x38000 + 16384.
  EXPECT_EQ(pitchOf(84), 0x38000 + 16384);
  // Key 90 lies 30 semitones above the root, past the cap, so it lands on key 84's pitch.
  EXPECT_EQ(pitchOf(90), pitchOf(84));
  // Below the cap the pitch still follows the key.
  EXPECT_LT(pitchOf(83), pitchOf(84));
}

// energy is summed by the fixture while ticks run, so it shows whether anything reached the mix.
TEST_F(VoicePitch, ANoteSoundsInTheMixCellsAndFallsSilentAfterItsRelease) {
  // Two ticks with no note set the baseline: nothing sounds by itself.
  runTicks(2);
  EXPECT_EQ(energy, 0);
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  runTicks(4);
  EXPECT_GT(energy, 0) << "the voice is heard";
  EXPECT_GT(bank->rampCurrent(voice, gs88::Ramp::Level), 0);
  layer->noteOff(1, 60);
  // Forty ticks are enough for the release to finish and the voice to return to Idle.
  runTicks(40);
  EXPECT_EQ(state(voice), VoiceState::Idle);
  // Cleared so that only the next two ticks, after the voice ended, are measured.
  energy = 0;
  runTicks(2);
  EXPECT_EQ(energy, 0) << "and silent once it ended";
  EXPECT_EQ(layer->voicesInUse(), 0);
}

TEST_F(VoicePitch, TheInLoopCorrectionAppliesOnlyOnceTheVoiceLoops) {
  setTone(1, pianoOn(image().sounds.loopSharp), 1);
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  // At the root key the start pitch is exactly 0x38000: the in-loop correction is not part of it.
  EXPECT_EQ(layer->voice(voice).voiceStart.pitch.initial, 0x38000);
  runFrames(40);  // a tick before the 64-cell loop comes round
  EXPECT_FALSE(layer->voice(voice).inLoop);
  EXPECT_EQ(layer->voice(voice).pitchTarget, 0x38000);
  runTicks(1);
  EXPECT_TRUE(layer->voice(voice).inLoop);
  // Once in the loop the correction is added and the lowest bit cleared: 0x38000 + 1365 is
  // 0x38555, masked with 0x3FFFE it becomes 0x38554.
  EXPECT_EQ(layer->voice(voice).pitchTarget, (0x38000 + 1365) & 0x3FFFE);
  EXPECT_EQ(state(voice), VoiceState::Sounding) << "a looping sample plays on";
}

// Key 61 is C#, so scaleTuning[1] is the entry that applies; 64 is no tuning, 70 is six up, and
// the 0x80 bit doubles the step. Fine tune 8192 is the centre and 16383 its top.
TEST_F(VoicePitch, ScaleTuningFineTuneAndTheirExceptions) {
  const gs88::SoundData& s = sound();
  struct Case {
    const char* what;
    uint8_t scaleCSharp;
    uint16_t fineTune;
    bool drums;
    int controllerPitch;
  } cases[] = {
      {"no tuning", 64, 8192, false, 0},
      {"C# +6 cents", 70, 8192, false, s.centsToPitchTable(6)},
      {"C# +6 with the step doubled", 0x80 | 70, 8192, false, s.centsToPitchTable(12)},
      {"drums ignore scale tuning", 70, 8192, true, 0},
      {"fine tune at the top", 64, 16383, false, 1364},
  };
  for (const Case& c : cases) {
    // build() makes a fresh layer, so no case inherits the previous case's tuning or drum set.
    build();
    gs88::PartState& part = layer->part(2);
    part.params.scaleTuning[1] = c.scaleCSharp;
    part.controllers.fineTune = c.fineTune;
    if (c.drums) {
      part.drumPart = true;
      // The part holds a pointer into the fixture's drumStore, which stays alive for the whole
      // test.
      part.drumSet = &(drumStore = sound().drumSetAt(image().sounds.standard.drumSet.offset()));
    }
    layer->noteOn(2, 61, 100, 255);
    EXPECT_EQ(layer->voice(voiceOf(newestSlot(2), 0)).controllerPitch, c.controllerPitch) << c.what;
  }
}

TEST_F(VoicePitch, AGlideWithPortamentoTimeZeroJumpsAtTheNextTick) {
  gs88::PartState& part = layer->part(1);
  part.portamentoOn = true;
  part.controllers.portamentoTime = 40;
  layer->noteOn(1, 60, 100, 255);
  // The second note arrives while portamento is on with a nonzero time, so its slot starts gliding
  // from key 60.
  layer->noteOn(1, 72, 100, 255);
  const int slot = newestSlot(1);
  EXPECT_TRUE(layer->slot(slot).glideActive);
  EXPECT_EQ(layer->slot(slot).glideKey, 60);
  // Dropping the time to 0 mid-glide makes the next control tick finish it: the glide key reaches
  // 72 and the pitch target becomes 0x3C000, one octave above the root's 0x38000.
  part.controllers.portamentoTime = 0;
  layer->controlTick(1);
  EXPECT_FALSE(layer->slot(slot).glideActive);
  EXPECT_EQ(layer->slot(slot).glideKey, 72);
  EXPECT_EQ(layer->voice(voiceOf(slot, 0)).pitchTarget, 0x3C000);
}

// The partial's offset of -32768 is two octaves down at 0x4000 per octave, and fine tune and pitch
// bend are set to 0, below their centres, all on key 0, so the summed pitch falls below zero.
TEST_F(VoicePitch, ANegativeSumGivesPitchZero) {
  gs88::Tone tone = pianoOn(image().sounds.highRoot);
  tone.partials[0].pitchOffset = -32768;
  setTone(1, tone, 1);
  gs88::PartState& part = layer->part(1);
  part.controllers.fineTune = 0;
  part.controllers.pitchBend = 0;
  part.params.sensitivity[size_t(gs88::ControlSource::PitchBend)][0] = 127;
  layer->system(0).masterTune = 24;
  layer->noteOn(1, 0, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  // The raw sum stays negative; only the start pitch and the pitch target are clamped to 0, and
  // the clamp still holds after a further tick.
  EXPECT_LT(layer->voice(voice).totalPitch, 0);
  EXPECT_EQ(layer->voice(voice).voiceStart.pitch.initial, 0);
  EXPECT_EQ(layer->voice(voice).pitchTarget, 0);
  layer->controlTick(1);
  EXPECT_EQ(layer->voice(voice).pitchTarget, 0);
}

using VoiceFilter = LayerTest;

// Filter byte 0x80 gives type 2 with the cutoff at 0 at both ends, while resonance still ramps
// from 0x80000 to 0x20000.
TEST_F(VoiceFilter, AnUnfilteredPartialRunsOpen) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  tone.partials[0].filter = 0x80;
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const auto& start = layer->voice(voiceOf(newestSlot(1), 0)).voiceStart;
  EXPECT_EQ(start.filterType, 2);
  EXPECT_EQ(start.cutoff.initial, 0);
  EXPECT_EQ(start.cutoff.destination, 0);
  EXPECT_EQ(start.resonance.initial, 0x80000);
  EXPECT_EQ(start.resonance.destination, 0x20000);
}

// Each case uses its own part. A modify value of 64 leaves resonance and cutoff as the tone gives
// them; modify 127 on resonance shows the floor, where a value of 2 stays 2 but 30 is lowered to
// 4. Large and small cutoff sums pin the index to 127 or 0.
TEST_F(VoiceFilter, ResonanceFloorsAndCutoffIndices) {
  const gs88::SoundData& s = sound();
  struct Case {
    const char* what;
    uint8_t resonance, cutoff, resonanceModify, cutoffModify;
    int resonanceIndex, cutoffIndex;
  } cases[] = {
      {"a resonance of 2 keeps 2", 2, 100, 127, 64, 2, 100},
      {"a resonance of 30 keeps 4", 30, 100, 127, 64, 4, 100},
      {"plain values", 30, 100, 64, 64, 30, 100},
      {"a cutoff sum of 255 or more", 0, 127, 64, 127, 0, 127},
      {"a cutoff sum below 128", 0, 10, 64, 0, 0, 0},
  };
  int part = 1;
  for (const Case& c : cases) {
    gs88::Tone tone = pianoOn(image().sounds.looping);
    tone.partials[0].resonance = c.resonance;
    tone.partials[0].cutoff = c.cutoff;
    setTone(part, tone, part);
    // Both toneModify sets get the same values, so the case holds whichever set the voice reads.
    for (int set = 0; set < 2; ++set) {
      layer->part(part).params.toneModify[size_t(set)][gs88::kResonance] = c.resonanceModify;
      layer->part(part).params.toneModify[size_t(set)][gs88::kCutoff] = c.cutoffModify;
    }
    layer->noteOn(part, 60, 100, 255);
    const auto& voice = layer->voice(voiceOf(newestSlot(part), 0));
    EXPECT_EQ(voice.resonanceIndex, c.resonanceIndex) << c.what;
    // The voice keeps half of the cutoff table entry at the expected index.
    EXPECT_EQ(voice.modulatedCutoff, s.cutoffTable(c.cutoffIndex) >> 1) << c.what;
    ++part;
  }
}

TEST_F(VoiceFilter, Mode0AtResonance64FollowsTableAFromTheFirstTick) {
  const gs88::SoundData& s = sound();
  gs88::Tone tone = pianoOn(image().sounds.looping);
  tone.partials[0].resonance = 64;
  tone.partials[0].cutoff = 40;  // cutoff index 40
  tone.partials[0].filter = 0;   // mode 0
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  // The start cutoff is the lower of the halved resonance cutoff limit for 64 and the halved
  // cutoff table entry for index 40.
  const int cutoff = std::min(s.resonanceCutoffLimitTable(64) >> 1, s.cutoffTable(40) >> 1);
  // At note-on the resonance destination still comes from the plain resonance table, shifted left
  // by 2.
  EXPECT_EQ(layer->voice(voice).voiceStart.resonance.destination, s.resonanceTable(64) << 2) << "not at start";
  EXPECT_EQ(layer->voice(voice).voiceStart.cutoff.destination, cutoff << 3);
  layer->controlTick(1);
  // From the first control tick, mode 0 reads table A, indexed by the cutoff's high bits (cutoff
  // >> 8).
  EXPECT_EQ(layer->voice(voice).resonanceTarget, s.cutoffTrackedResonanceTableA(cutoff >> 8) << 2);
  // The two tables differ at this point, so the check above cannot pass by coincidence.
  EXPECT_NE(s.cutoffTrackedResonanceTableA(cutoff >> 8), s.resonanceTable(64));
}

using VoiceLevel = LayerTest;

// A voice's level without modulation: the note's attenuation taken from the
// headroom, then read through the attenuation-to-linear table.
int plainLevel(uint32_t headroom, uint32_t noteAttenuation) {
  // An attenuation that uses up the whole headroom gives the floor of 2 rather than a negative or
  // zero level.
  if (noteAttenuation >= headroom) return 2;
  // The table output is halved, capped at 0x7FFF and doubled, so the result is always even and at
  // most 0xFFFE.
  return int(std::min<uint32_t>(sound().attenuationToLinear(headroom - noteAttenuation) >> 1, 0x7FFF)) * 2;
}

TEST_F(VoiceLevel, EachLevelTakesItsAttenuationAwayFromTheHeadroom) {
  const gs88::SoundData& s = sound();
  struct Case {
    const char* what;
    uint8_t masterVolume, secondLevel, level, expression, drumLevel;
    bool silent;
  } cases[] = {
      {"all at 127", 127, 127, 127, 127, 127, false},
      {"master volume 100", 100, 127, 127, 127, 127, false},
      {"part level 90, expression 110", 127, 127, 90, 110, 127, false},
      {"drum level 80", 127, 127, 127, 127, 80, false},
      {"expression 0 silences", 127, 127, 127, 0, 127, true},
  };
  for (const Case& c : cases) {
    build();
    layer->system(0).masterVolume = c.masterVolume;
    gs88::PartState& part = layer->part(0);
    // Part 0 is made a drum part so the drum set's per-key level joins the chain.
    part.drumPart = true;
    part.drumSet = &(drumStore = s.drumSetAt(image().sounds.standard.drumSet.offset()));
    drumStore.level[60] = c.drumLevel;
    part.params.secondLevel = c.secondLevel;
    part.params.level = c.level;
    part.controllers.expression = c.expression;
    layer->noteOn(0, 60, 100, 255);
    const int voice = voiceOf(newestSlot(0), 0);
    // One control tick works out levelTarget.
    layer->controlTick(1);
    // The headroom starts at 0xFFFF and each of the five levels takes away its attenuation,
    // clamped so the subtraction stops at 0 instead of wrapping.
    uint32_t headroom = 0xFFFF;
    for (int value : {c.masterVolume, c.secondLevel, c.level, c.expression, c.drumLevel}) {
      headroom -= std::min<uint32_t>(uint32_t(s.levelToAttenuationTable(value)), headroom);
    }
    const int expected = c.silent ? 0 : plainLevel(headroom, layer->voice(voice).noteAttenuation);
    // levelTarget is twice plainLevel, which is already doubled.
    EXPECT_EQ(layer->voice(voice).levelTarget, expected * 2) << c.what;
    if (!c.silent) {
      // Keeps a case from matching only because both sides sit at the floor of 2.
      EXPECT_GT(expected, 2) << c.what;
    }
  }
}

TEST_F(VoiceLevel, ANoteAttenuationAtOrAboveTheHeadroomGivesLevel2) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  // A partial level of 0xFFF0 makes the note attenuation at least 0xFFF0, at or above a headroom
  // that starts at 0xFFFF and only shrinks.
  tone.partials[0].partialLevel = 0xFFF0;
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  EXPECT_GE(layer->voice(voice).noteAttenuation, 0xFFF0);
  // The floor of 2 from plainLevel, doubled once more for the start level.
  EXPECT_EQ(layer->voice(voice).voiceStart.level.initial, 2 * 2);
}

TEST_F(VoiceLevel, AReleaseAtRate0x8000EmptiesTheHeadroomInTwoTicks) {
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  // The release countdown and rate are forced through test access instead of being reached by a
  // note-off.
  auto& forced = ControlLayerTestAccess::voice(*layer, voice);
  forced.releaseCountdown = true;
  forced.tva.releaseRate = 0x8000;
  layer->controlTick(1);
  // Rate 0x8000 takes 0x8000 a tick: 0xFFFF becomes 0x7FFF, and the next tick clamps at 0.
  EXPECT_EQ(layer->voice(voice).headroom, 0x7FFF);
  layer->controlTick(1);
  EXPECT_EQ(layer->voice(voice).headroom, 0);
  EXPECT_EQ(layer->voice(voice).levelTarget, 0);
  // With the headroom empty the voice still counts as sounding; the end-of-voice test comes only
  // on the next tick.
  EXPECT_EQ(state(voice), VoiceState::Sounding);
  layer->controlTick(1);
  EXPECT_EQ(state(voice), VoiceState::Idle) << "the end-of-voice test of the next tick";
  EXPECT_FALSE(layer->voice(voice).registered);
}

TEST_F(VoiceLevel, RandomLevelsMoveTwoPartialsApartOrTogether) {
  for (int bothDepths : {0, 1}) {
    build();
    gs88::Tone tone = twoPartials(image().sounds.looping);
    // Both partials share one level, so any difference in attenuation comes from the random word
    // alone.
    for (gs88::Partial& partial : tone.partials) partial.partialLevel = 0x1000;
    tone.partials[0].randomLevelDepth = 40;
    tone.partials[1].randomLevelDepth = bothDepths ? 40 : 0;
    setTone(1, tone, 1);
    layer->noteOn(1, 60, 100, 255);
    const int slot = newestSlot(1);
    const int word = layer->slot(slot).randomLevel;
    // A zero word would let both branches pass without showing anything.
    ASSERT_GT(word >> 1, 0);
    const int a = layer->voice(voiceOf(slot, 0)).noteAttenuation;
    const int b = layer->voice(voiceOf(slot, 1)).noteAttenuation;
    if (bothDepths) {
      EXPECT_EQ(a, b) << "both partials move together";
    } else {
      EXPECT_EQ(std::abs(a - b), 2 * word) << "one softer, one louder by the same word";
    }
  }
}

TEST_F(VoiceLevel, AnAmplitudeSumOf4000DoublesTheLevelUpToItsCeiling) {
  gs88::PartState& part = layer->part(1);
  // Expression 60 keeps the plain level low enough that doubling it stays under the ceiling.
  part.controllers.expression = 60;  // room to double
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  layer->controlTick(1);
  // Halved to undo the doubling that levelTarget adds on top of plainLevel's.
  const int plain = layer->voice(voice).levelTarget / 2;
  part.controllers.modulation = 127;
  part.params.sensitivity[size_t(gs88::ControlSource::Modulation)][size_t(gs88::ControlDestination::Amplitude)] = 127;
  layer->controlTick(1);
  // Modulation 127 at sensitivity 127 gives an amplitude sum of 4000.
  EXPECT_EQ(part.controlSums[size_t(gs88::ControlDestination::Amplitude)], 4000);
  // u undoes plainLevel's own doubling; the level becomes u + (32767 * u >> 15), almost 2u: u =
  // 10000 gives 10000 + 9999 = 19999, then capped at 0x7FFF and doubled.
  const int u = plain / 2;
  EXPECT_EQ(layer->voice(voice).levelTarget / 2, std::min(u + ((32767 * u) >> 15), 0x7FFF) * 2);
}

using VoiceSends = LayerTest;

TEST_F(VoiceSends, PanZeroIsRandomAndFixedPanOneIsHardLeft) {
  layer->part(1).params.pan = 0;
  layer->part(2).params.pan = 1;
  layer->noteOn(1, 64, 100, 255);
  layer->noteOn(2, 64, 100, 255);
  const int randomVoice = voiceOf(newestSlot(1), 0);
  const int leftVoice = voiceOf(newestSlot(2), 0);
  // Pan 0 draws a value of at least 1, and the three ticks that follow leave it unchanged.
  const int drawn = layer->voice(randomVoice).pan;
  EXPECT_GE(drawn, 1);
  runTicks(3);
  EXPECT_EQ(layer->voice(randomVoice).pan, drawn);
  EXPECT_EQ(layer->voice(leftVoice).pan, 1);
}

TEST_F(VoiceSends, APanChangeMovesOneStepATick) {
  layer->noteOn(1, 64, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  ASSERT_EQ(layer->voice(voice).pan, 64);
  // Moving from 64 to 127 at one step a tick takes 63 ticks; the 200-tick limit only stops a loop
  // that would never end.
  layer->part(1).params.pan = 127;
  int ticks = 0;
  while (layer->voice(voice).pan != 127 && ticks < 200) {
    runTicks(1);
    ++ticks;
    ASSERT_TRUE(layer->voice(voice).panChanged);
  }
  EXPECT_EQ(ticks, 63);
  runTicks(1);
  // panChanged is set on each tick that moves the pan and cleared on the first tick after it
  // arrives.
  EXPECT_FALSE(layer->voice(voice).panChanged);
  // The right send word takes the high 16 bits of panSendWords for pan 127.
  EXPECT_EQ(layer->voice(voice).sendWords[1], uint16_t(layer->panSendWords(voice, 127) >> 16));
}

TEST_F(VoiceSends, OutputAssign3ForcesRightPanAndSilencesTheEffectSends) {
  const gs88::SoundData& s = sound();
  layer->part(1).params.outputAssign = 3;
  layer->noteOn(1, 64, 100, 255);
  const auto& voice = layer->voice(voiceOf(newestSlot(1), 0));
  const int row = 0 | 4 | 2;  // port A, no EQ, output mode
  // The left word takes pan 1's law and the right word pan 127's, over the routing row for this
  // output mode, whatever the part's own pan.
  EXPECT_EQ(voice.sendWords[0], s.panRoutingTable(row, 1, true) | s.panLawTable(1));
  EXPECT_EQ(voice.sendWords[1], s.panRoutingTable(row, 1, false) | s.panLawTable(127));
  EXPECT_EQ(voice.sendWords[2], 10) << "reverb level 0";
  // The low bits of the chorus word hold 16 plus the part number, as part 5 gives 16 + 5 below.
  EXPECT_EQ(voice.sendWords[3], 16 + 1) << "chorus level 0";
}

TEST_F(VoiceSends, SingleModuleChorusAndTheDrumDelayRoute) {
  const gs88::SoundData& s = sound();
  layer->part(5).params.chorusSend = 10;
  layer->noteOn(5, 64, 100, 255);
  const auto& melodic = layer->voice(voiceOf(newestSlot(5), 0));
  // The level is sendLevelTable(127) although the part's chorus send is set to 10.
  EXPECT_EQ(melodic.sendWords[3], s.sendLevelTable(127) | (16 + 5)) << "127 whatever the part's chorus send";
  EXPECT_EQ(melodic.sendWords[2], s.sendLevelTable(40) | 10);

  gs88::PartState& drums = layer->part(0);
  drums.drumPart = true;
  drums.drumSet = &(drumStore = s.drumSetAt(image().sounds.standard.drumSet.offset()));
  // Flag bit 0x08 on key 40 sends that drum down the delay route, and the key's own delay send
  // then scales the part's.
  drumStore.flags[40] |= 0x08;
  drumStore.delaySend[40] = 100;
  drums.params.delaySend = 64;
  layer->noteOn(0, 40, 100, 255);
  const auto& delayed = layer->voice(voiceOf(newestSlot(0), 0));
  EXPECT_TRUE(delayed.delayRouted);
  // 64 * 100 * 2 + 254 is 13054, and shifted right by 8 gives level 50; the route bits are 12.
  EXPECT_EQ(delayed.sendWords[3], s.sendLevelTable((64 * 100 * 2 + 254) >> 8) | 12);
  layer->noteOn(0, 41, 100, 255);
  // Key 41 lacks the flag, so its low six bits hold 11 instead of 12.
  EXPECT_EQ(layer->voice(voiceOf(newestSlot(0), 0)).sendWords[3] & 0x3F, 11);
}

TEST_F(VoiceSends, PartEffectLevelsAreSmoothedOneStepATick) {
  layer->part(3).params.chorusSend = 10;
  layer->part(3).params.delaySend = 2;
  // From 0 at one step a tick, three ticks bring the chorus level to 3 and the delay level to its
  // set value of 2; the words carry each level shifted left by 6.
  for (int tick = 0; tick < 3; ++tick) layer->controlTick(1);
  EXPECT_EQ(layer->part(3).smoothedChorus, 3);
  EXPECT_EQ(layer->partChorusWord(3), 3 << 6);
  EXPECT_EQ(layer->partDelayWord(3), 2 << 6);
}

using VoiceStart = LayerTest;

TEST_F(VoiceStart, APartialWithAKeyOnDelayStartsAloneWhenItEnds) {
  gs88::Tone tone = twoPartials(image().sounds.looping);
  tone.partials[1].keyOnDelay = 20;  // rate 16383: done in the fifth tick
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int slot = newestSlot(1);
  const int early = voiceOf(slot, 0), late = voiceOf(slot, 1);
  EXPECT_EQ(state(early), VoiceState::Sounding);
  // The delayed partial waits in Idle while its partner is already sounding.
  EXPECT_TRUE(layer->voice(late).keyOnDelayRunning);
  EXPECT_EQ(state(late), VoiceState::Idle);
  int ticks = 0;
  // The 10-tick limit only stops a loop that would never end.
  while (state(late) != VoiceState::Sounding && ticks < 10) {
    layer->controlTick(1);
    ++ticks;
  }
  EXPECT_EQ(ticks, 5);
}

TEST_F(VoiceStart, ADelayTotalOf128LoadsAtOnceAnd127RunsIndex0) {
  // Delay 0 with both part values at 64 totals 128, which starts the voice at once.
  layer->noteOn(1, 60, 100, 255);  // delay time 0 and both part values 64
  EXPECT_EQ(state(voiceOf(newestSlot(1), 0)), VoiceState::Sounding);
  // 63 + 64 totals 127, which runs the delay at index 0, the rate of timeToRate(sound(), 0, 256),
  // and the voice sounds on the second tick.
  layer->part(2).params.keyOnDelay[0] = 63;
  layer->noteOn(2, 60, 100, 255);
  const int voice = voiceOf(newestSlot(2), 0);
  EXPECT_TRUE(layer->voice(voice).keyOnDelayRunning);
  EXPECT_EQ(layer->voice(voice).keyOnDelayRate, uint16_t(gs88::timeToRate(sound(), 0, 256)));
  layer->controlTick(1);
  EXPECT_TRUE(layer->voice(voice).keyOnDelayRunning);
  layer->controlTick(1);
  EXPECT_EQ(state(voice), VoiceState::Sounding);
}

TEST_F(VoiceStart, ALegatoRestartKeepsTheVelocityAndTheSavedFilterAndEnvelope) {
  gs88::PartState& part = layer->part(1);
  part.mono = true;
  part.portamentoOn = true;
  part.controllers.portamentoTime = 10;
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  // 600 frames let the first note's envelope, filter and glide move before the legato note.
  runFrames(600);
  // A second note on the mono part with another velocity restarts the same voice.
  layer->noteOn(1, 64, 30, 255);
  ASSERT_TRUE(runUntilSounding(voice)) << "the muted voice fades and starts again";
  const auto& restarted = layer->voice(voice);
  // The restart is not a fresh attack: velocity 100 is kept, and the start cutoff, resonance and
  // envelope are the saved values scaled by 8, 16 and 2.
  EXPECT_FALSE(restarted.freshAttack);
  EXPECT_EQ(restarted.velocity, 100);
  EXPECT_EQ(restarted.voiceStart.cutoff.initial, restarted.savedCutoff * 8);
  EXPECT_EQ(restarted.voiceStart.resonance.initial, restarted.savedResonance << 4);
  EXPECT_EQ(restarted.voiceStart.envelope.initial, restarted.savedEnvelope * 2);
  // A zero saved envelope would make the envelope check pass without showing anything.
  EXPECT_GT(restarted.savedEnvelope, 0);
}

TEST_F(VoiceStart, TheTargetKeyAddsTheShiftsAndAGlideFromTheSameKeyDoesNotGlide) {
  gs88::PartState& part = layer->part(1);
  part.params.keyShift = 66;
  part.controllers.coarseTune = -2;
  part.portamentoOn = true;
  part.controllers.portamentoTime = 30;
  // The last argument is the portamento source key; matching the played key gives no glide.
  layer->noteOn(1, 60, 100, 60);  // portamento source: the same key
  const int slot = newestSlot(1);
  // Shift 66 and coarse tune -2 net to 0: 60 + 66 + 64 - 2 - 128 = 60.
  EXPECT_EQ(layer->slot(slot).targetKey, 60) << "66 + 64 - 2 - 128 = 0";
  EXPECT_FALSE(layer->slot(slot).glideActive);
  layer->noteOff(1, 60);
  layer->noteOn(1, 62, 100, 60);  // from 60: glides
  EXPECT_TRUE(layer->slot(newestSlot(1)).glideActive);
  // Keyshift 88 nets +22: 120 + 22 = 142 and 125 + 22 = 147 both clamp to 127, so source and
  // target match and nothing glides.
  part.params.keyShift = 88;  // +22 in all: keys 120 and 125 both land on 127
  layer->noteOn(1, 120, 100, 125);
  EXPECT_FALSE(layer->slot(newestSlot(1)).glideActive);
  EXPECT_EQ(layer->slot(newestSlot(1)).glideKey, 127);
}

TEST_F(VoiceStart, AVoiceWithoutASampleLeavesItsPartnerToPlayAlone) {
  gs88::Tone tone = twoPartials(image().sounds.looping);
  tone.partials[1].multisampleNumber = image().sounds.noSample.word;
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int slot = newestSlot(1);
  // 255 marks a partial given no voice, and only partial 0's voice is active.
  EXPECT_EQ(voiceOf(slot, 1), 255);
  EXPECT_EQ(state(voiceOf(slot, 0)), VoiceState::Sounding);
  EXPECT_EQ(layer->activeVoices().size(), 1u);
}

}  // namespace
}  // namespace control_layer_test
