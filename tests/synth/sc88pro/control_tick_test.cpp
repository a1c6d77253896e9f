// The control tick: its 256-frame countdown, the controller sums and the
// poly-pressure term, the release rules of the hold pedal and the key-on
// delay, and what one tick writes to the chip and in which order.
#include "tests/synth/sc88pro/control_layer_support.h"

namespace control_layer_test {
namespace {

using gs88::ControlDestination;
using gs88::ControlSource;
using gs88::Ramp;

using ControlTick = LayerTest;

void setSensitivity(gs88::PartState& part, ControlSource source, ControlDestination destination, int value) {
  part.params.sensitivity[size_t(source)][size_t(destination)] = uint8_t(value);
}

// One tick per 256 calls: beforeFrame returns false on calls 1 through 255 and true on the 256th,
// and the countdown is back at 256 after that tick.
TEST_F(ControlTick, ATickFallsEvery256Frames) {
  for (int frame = 1; frame < 256; ++frame) ASSERT_FALSE(layer->beforeFrame()) << "frame " << frame;
  EXPECT_TRUE(layer->beforeFrame());
  EXPECT_EQ(layer->ticksLeft(), 256);
}

// The three cases show the rounding. Full bend up is 8191 steps above the centre 8192 and gives
// 253. Full bend down is 8192 steps below and gives -255. So the sum is floored rather than
// truncated toward zero.
TEST_F(ControlTick, PitchBendSumsRoundTowardMinusInfinity) {
  gs88::PartState& part = layer->part(3);
  setSensitivity(part, ControlSource::PitchBend, ControlDestination::Pitch, 66);  // two semitones
  struct Case {
    int bend, pitchSum;
  } cases[] = {{16383, 253}, {0, -255}, {8192, 0}};
  for (const Case& c : cases) {
    part.controllers.pitchBend = uint16_t(c.bend);
    layer->recomputeControlSums(3);
    EXPECT_EQ(part.controlSums[0], c.pitchSum) << "bend " << c.bend;
  }
}

TEST_F(ControlTick, SumsOfSignedAndDepthDestinations) {
  gs88::PartState& part = layer->part(3);
  // With every sensitivity still at its default, these full-scale controllers must leave the sums
  // at zero until sensitivities are set below.
  part.controllers.modulation = 127;
  part.controllers.cc1 = 127;
  part.controllers.pitchBend = 16383;
  // A modulation sensitivity of 64 adds nothing to the cutoff, a depth
  // sensitivity of 0 nothing to a depth.
  layer->recomputeControlSums(3);
  EXPECT_EQ(part.controlSums[size_t(ControlDestination::TvfCutoff)], 0);
  EXPECT_EQ(part.controlSums[size_t(ControlDestination::Lfo1PitchDepth)], 0);

  // Signed destinations such as the cutoff count from 64, so 74 is +10 and 66 is +2. The depth
  // destinations on the next two lines take the raw value 10, as the 317 results show.
  setSensitivity(part, ControlSource::Cc1, ControlDestination::TvfCutoff, 74);
  setSensitivity(part, ControlSource::PitchBend, ControlDestination::TvfCutoff, 66);
  setSensitivity(part, ControlSource::Modulation, ControlDestination::Lfo1PitchDepth, 10);
  setSensitivity(part, ControlSource::PitchBend, ControlDestination::Lfo2PitchDepth, 10);
  layer->recomputeControlSums(3);
  // Cutoff: (127 x 10) >> 1 = 635, plus the bend term 126.
  EXPECT_EQ(part.controlSums[size_t(ControlDestination::TvfCutoff)], 635 + 126);
  // Depths: (127 x 10) >> 2 = 317 from the wheel; 317 from the bend.
  EXPECT_EQ(part.controlSums[size_t(ControlDestination::Lfo1PitchDepth)], 317);
  EXPECT_EQ(part.controlSums[size_t(ControlDestination::Lfo2PitchDepth)], 317);

  // controlSum is per voice, so a note is needed; voiceOf(newestSlot(3), 0) picks the first voice
  // of the part's latest note.
  layer->noteOn(3, 60, 100, 255);
  const int voice = voiceOf(newestSlot(3), 0);
  EXPECT_EQ(layer->controlSum(voice, ControlDestination(11)), layer->controlSum(voice, ControlDestination::Pitch))
      << "a destination outside 0..10 reads the pitch sum";
}

// Pressure 100 on key 60 with sensitivity +10 gives 1000 for pitch, half that (500) for the
// cutoff, and a quarter (250) for a depth destination.
TEST_F(ControlTick, PolyPressureByDestinationKindAndSwitchedOffByAZeroSensitivity) {
  gs88::PartState& part = layer->part(3);
  part.controllers.polyPressure[60] = 100;
  setSensitivity(part, ControlSource::PolyPressure, ControlDestination::Pitch, 74);
  setSensitivity(part, ControlSource::PolyPressure, ControlDestination::TvfCutoff, 74);
  setSensitivity(part, ControlSource::PolyPressure, ControlDestination::Lfo1TvaDepth, 10);
  layer->noteOn(3, 60, 100, 255);
  const int voice = voiceOf(newestSlot(3), 0);
  EXPECT_EQ(layer->polyPressureTerm(voice, ControlDestination::Pitch), 1000);
  EXPECT_EQ(layer->polyPressureTerm(voice, ControlDestination::TvfCutoff), 500);
  EXPECT_EQ(layer->polyPressureTerm(voice, ControlDestination::Lfo1TvaDepth), 250);

  // polyPressureTerm reads the sensitivity live, with no recomputeControlSums call. A value of 64
  // zeroes the term and leaves polyPressureFlags[0] false. That flag then gates the term even
  // after the sensitivity returns to 74.
  setSensitivity(part, ControlSource::PolyPressure, ControlDestination::Pitch, 64);
  EXPECT_EQ(layer->polyPressureTerm(voice, ControlDestination::Pitch), 0);
  EXPECT_FALSE(part.polyPressureFlags[0]);
  setSensitivity(part, ControlSource::PolyPressure, ControlDestination::Pitch, 74);
  EXPECT_EQ(layer->polyPressureTerm(voice, ControlDestination::Pitch), 0) << "off until the synth sets the flag";
  part.polyPressureFlags[0] = true;
  EXPECT_EQ(layer->polyPressureTerm(voice, ControlDestination::Pitch), 1000);
}

// Part 2 gets a tone with holdFlags 1, the continuous-hold kind; part 1 keeps the plain piano.
// Both parts get hold 127, holdOn, a key-on and a key-off before the first tick.
TEST_F(ControlTick, HoldKeepsAPlainToneButReleasesAContinuousHoldToneAtPedalSpeed) {
  gs88::Tone continuous = pianoOn(image().sounds.looping);
  continuous.common.holdFlags = 1;
  setTone(2, continuous, 2);
  for (int part : {1, 2}) {
    layer->part(part).controllers.hold = 127;
    layer->holdOn(part);
    layer->noteOn(part, 60, 100, 255);
    layer->noteOff(part, 60);
  }
  const int plain = voiceOf(newestSlot(1), 0);
  const int held = voiceOf(newestSlot(2), 0);
  // One tick settles the key-off. The plain voice only marks the release as pending, while the
  // held voice starts a countdown scaled by entry 0 of the hold-pedal release table.
  runTicks(1);
  EXPECT_TRUE(layer->voice(plain).releasePending) << "waits for hold up";
  EXPECT_FALSE(layer->voice(plain).releaseCountdown);
  EXPECT_FALSE(layer->voice(held).releasePending);
  EXPECT_TRUE(layer->voice(held).releaseCountdown);
  EXPECT_EQ(layer->voice(held).releaseScale, sound().holdPedalReleaseScaleTable(0));
}

// Three parts hold the same delayed key. Part 1 is plain, part 2 is continuous with hold 30, and
// part 4 is continuous with hold 100. The key-offs land while the delay is still running.
TEST_F(ControlTick, AKeyReleasedDuringItsKeyOnDelayIsDroppedUnlessAContinuousHoldBelow64KeepsIt) {
  gs88::Tone delayed = pianoOn(image().sounds.looping);
  delayed.partials[0].keyOnDelay = 20;  // with both part values at 64: time index 20, five ticks
  gs88::Tone continuous = delayed;
  continuous.common.holdFlags = 1;
  setTone(1, delayed, 1);
  setTone(2, continuous, 2);
  setTone(4, continuous, 2);
  // These hold values sit on either side of 64; no holdOn call is made, so the controller value
  // alone decides.
  layer->part(2).controllers.hold = 30;
  layer->part(4).controllers.hold = 100;
  for (int part : {1, 2, 4}) layer->noteOn(part, 60, 100, 255);
  const int plain = voiceOf(newestSlot(1), 0);
  const int lightHold = voiceOf(newestSlot(2), 0);
  const int heavyHold = voiceOf(newestSlot(4), 0);
  EXPECT_TRUE(layer->voice(plain).keyOnDelayRunning);
  for (int part : {1, 2, 4}) layer->noteOff(part, 60);
  runTicks(1);
  EXPECT_FALSE(layer->voice(plain).registered) << "dropped without sounding";
  EXPECT_FALSE(layer->voice(heavyHold).registered);
  EXPECT_TRUE(layer->voice(lightHold).keyOnDelayRunning) << "kept: it sounds and then releases";
  bool sounded = false;
  // Thirty ticks comfortably cover the five-tick delay, so the kept voice must reach Sounding at
  // some tick and the dropped plain voice stays Idle.
  for (int tick = 0; tick < 30; ++tick) {
    runTicks(1);
    sounded = sounded || state(lightHold) == VoiceState::Sounding;
  }
  EXPECT_TRUE(sounded);
  EXPECT_EQ(state(plain), VoiceState::Idle);
}

// Each ramp gets a control word and then its destination: pitch, cutoff, resonance, level, and the
// envelope only when the TVA marks itself changed. So writes[2], writes[4] and writes[6] are the
// cutoff, resonance and level control words.
TEST_F(ControlTick, ATickWritesPitchFilterLevelAndChangedEnvelopeInThisOrder) {
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  writes.clear();
  layer->controlTick(1);
  std::vector<std::pair<Ramp, bool>> order;
  for (const RampWrite& w : writes) {
    ASSERT_EQ(w.voice, voice);
    order.push_back({w.ramp, w.isControl});
  }
  std::vector<std::pair<Ramp, bool>> expected = {
      {Ramp::Pitch, true}, {Ramp::Pitch, false},         {Ramp::Cutoff, true}, {Ramp::Cutoff, false},
      {Ramp::Resonance, true}, {Ramp::Resonance, false}, {Ramp::Level, true},  {Ramp::Level, false}};
  if (layer->voice(voice).tva.changed) {
    expected.push_back({Ramp::Envelope, true});
    expected.push_back({Ramp::Envelope, false});
  }
  EXPECT_EQ(order, expected);
  EXPECT_EQ(writes[2].control.rate, 256);  // 0x4100: linear, rate 256
  EXPECT_EQ(writes[2].control.rampMode, 1);
  EXPECT_EQ(writes[4].control.rate, 608);  // 0x0260: exponential
  EXPECT_EQ(writes[4].control.rampMode, 0);
  EXPECT_EQ(writes[6].control.rate, 679);  // 0x02A7
  EXPECT_EQ(writes[1].destination, layer->voice(voice).pitchTarget);
  EXPECT_EQ(writes[7].destination, layer->voice(voice).levelTarget);
}

// With this filter byte, no cutoff or resonance write may appear in three ticks. The final
// non-empty check keeps the loop from passing with no writes at all.
TEST_F(ControlTick, AnUnfilteredVoiceIsNeverGivenFilterTargets) {
  gs88::Tone open = pianoOn(image().sounds.looping);
  open.partials[0].filter = 0x80;
  setTone(1, open, 4);
  layer->noteOn(1, 60, 100, 255);
  writes.clear();
  runTicks(3);
  for (const RampWrite& w : writes) {
    EXPECT_NE(w.ramp, Ramp::Cutoff);
    EXPECT_NE(w.ramp, Ramp::Resonance);
  }
  EXPECT_FALSE(writes.empty());
}


// A pitch tick keeps the stretch it read until the gliding key or the
// voice's curve changes; every tick's base pitch must still be the one read
// afresh from the curve. The curve here differs at every key and between
// its first two curves, so a stale value shows.
TEST(ControlTickStretch, TheBasePitchFollowsTheGlidingKeyAndTheVoicesCurveAtEveryTick) {
  sc88pro_rom::StandardSounds placed;
  sc88pro_rom::ControlRom rom = sc88pro_rom::standardControlRom(&placed);
  // The planted curve value (i * 37) % 301 - 150 lies in -150..150 and changes from one index to
  // the next. A stretch value left over from an earlier key or curve therefore gives a different
  // sum.
  rom.plant(gs88::romdir::pitchStretchCurves, [](int64_t i) { return (i * 37) % 301 - 150; });
  const auto& waves = sc88pro_rom::standardWaveRoms();
  const gs88::RomImage romImage(rom.bytes(), waves[0], waves[1], waves[2]);
  const gs88::SoundData data(romImage);
  gs88::VoiceBank bank(64);
  bank.setWaveMemory(romImage.waveMemory());
  ControlLayer layer(data, bank, 64);
  layer.setOutputRoutingFlags(true, true);
  gs88::PartState& part = layer.part(1);
  part.tone = data.toneAt(placed.piano.offset());
  part.toneId = 1;
  part.params.level = 127;
    part.portamentoOn = true;
  // Portamento on with the slowest time makes the next note's glideKey move by less than a key
  // each tick.
  part.controllers.portamentoTime = 127;  // the slowest glide: under a key a tick

  // Rebuilds basePitch from its parts: the loop correction only while inLoop, the pitch
  // correction, the partial offset, the random detune, and the curve entry at glideKey masked to
  // 0..127. The sum wraps to 16 bits before the comparison.
  auto expectFreshStretch = [&](int v, const char* when) {
    const ControlLayer::VoiceControl& voice = layer.voice(v);
    const ControlLayer::NoteSlot& slot = layer.slot(voice.slot);
    const int32_t sum = (voice.inLoop ? voice.loopPitchCorrection : 0) + voice.pitchCorrection +
                        voice.partial.pitchOffset + voice.randomDetune +
                        data.pitchStretchCurve(voice.toneCommon)[slot.glideKey & 127];
    EXPECT_EQ(voice.basePitch, int16_t(uint16_t(uint32_t(sum)))) << when << ", key " << slot.glideKey;
  };
  // One control tick is kTickFrames frames, each with beforeFrame, one rendered frame and
  // afterFrame, the same sequence a normal run uses.
  auto tick = [&] {
    for (int frame = 0; frame < ControlLayer::kTickFrames; ++frame) {
      layer.beforeFrame();
      std::array<std::array<int32_t, gs88::VoiceBank::kCells>, 1> out{};
      bank.renderFrames(out.data(), 1, true);
      layer.afterFrame();
    }
  };

  layer.noteOn(1, 36, 100, 255);
  const int first = layer.slot(part.slots.back()).voices[0];
  // Ticks before the voice sounds are skipped, since basePitch is only checked on a sounding
  // voice.
  for (int t = 0; t < 6; ++t) {
    tick();
    if (layer.voice(first).state != VoiceState::Sounding) continue;
    expectFreshStretch(first, "held");
    // Another curve of the family under the same key: the value must change with it.
    if (t == 3) gs88::ControlLayerTestAccess::voice(layer, first).toneCommon.pitchStretchCurve += 256;
  }
  ASSERT_EQ(layer.voice(first).state, VoiceState::Sounding);
  layer.noteOn(1, 84, 100, 255);  // a new note gliding up four octaves from the last key
  const int s = part.slots.back();
  const int v = layer.slot(s).voices[0];
  std::vector<int> keys;
  // Forty ticks of the glide from key 36 toward 84. Each sounding tick checks the fresh stretch
  // and records the key the glide has reached.
  for (int t = 0; t < 40; ++t) {
    tick();
    if (layer.voice(v).state != VoiceState::Sounding) continue;
    expectFreshStretch(v, "gliding");
    keys.push_back(layer.slot(s).glideKey);
  }
  ASSERT_FALSE(keys.empty());
  // The recorded keys must rise and start below 84, so the check ran at several points partway
  // through the glide.
  EXPECT_GT(keys.back(), keys.front()) << "the key glided";
  EXPECT_LT(keys.front(), 84) << "the glide took several ticks";
}

}  // namespace
}  // namespace control_layer_test
