// Shared set-up of the control-layer tests: one synthetic ROM image per
// test binary holding the standard sound set plus samples shaped for the
// note and pitch stories, and a fixture that builds a voice bank and a
// control layer over it, records the layer's ramp writes through the bank's
// write observer and runs frames the way the engine top does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "synth/sc88pro/control_layer.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/sound_data.h"
#include "synth/sc88pro/voice_bank.h"
#include "tests/support/sc88pro_rom.h"

namespace gs88 {

// Reaches states that no MIDI stream can (every slot taken, an empty free
// list), so the guards against them can be shown.
struct ControlLayerTestAccess {
  static void takeEverySlot(ControlLayer& layer) {
    for (ControlLayer::NoteSlot& slot : layer.m_slots) slot.inUse = true;
  }
  static void emptyFreeList(ControlLayer& layer) { layer.m_freeList.clear(); }
  static ControlLayer::VoiceControl& voice(ControlLayer& layer, int v) { return layer.m_voices[size_t(v)]; }
  static ControlLayer::NoteSlot& slot(ControlLayer& layer, int s) { return layer.m_slots[size_t(s)]; }
};

}  // namespace gs88

namespace control_layer_test {

using gs88::ControlLayer;
using VoiceState = gs88::ControlLayer::VoiceState;

// The samples and multisamples the tests add to the standard sound set.
struct Sounds {
  sc88pro_rom::StandardSounds standard;
  sc88pro_rom::Entry looping;     // long loop, root key 60
  sc88pro_rom::Entry oneShot;     // no loop, ends at its sample end
  sc88pro_rom::Entry sharp;       // pitch correction +1365, root key 60
  sc88pro_rom::Entry loopSharp;   // in-loop pitch correction +1365, short loop
  sc88pro_rom::Entry noSample;    // a zone without a sample
  sc88pro_rom::Entry highRoot;    // long loop, root key 127
};

inline constexpr uint32_t kFirstCell = 0x8000;

struct Image {
  Sounds sounds;
  std::unique_ptr<gs88::RomImage> image;
  std::unique_ptr<gs88::SoundData> sound;
};

inline const Image& image() {
  static Image* built = [] {
    auto* made = new Image();
    sc88pro_rom::ControlRom rom = sc88pro_rom::standardControlRom(&made->sounds.standard);
    // Flat pitch stretch, so a key plays its own semitone.
    rom.plant(gs88::romdir::pitchStretchCurves, [](int64_t) { return 0; });
    using sc88pro_rom::Sample;
    auto multisampleOf = [&](const Sample& sample, uint16_t zoneWord) {
      sc88pro_rom::Entry header = rom.add(sc88pro_rom::kSampleBank, sc88pro_rom::sampleHeader(sample));
      return rom.add(sc88pro_rom::kMultisampleBank,
                     sc88pro_rom::multisample("MS", sc88pro_rom::kSampleBank, {{127, 255, zoneWord, header.word}}));
    };
    Sample looping{0, 0, kFirstCell, kFirstCell, kFirstCell + 0xE0000, 0, 0, 0};
    made->sounds.looping = multisampleOf(looping, 0);
    Sample oneShot{0, 0, kFirstCell, kFirstCell, kFirstCell + 0x100, 0x80, 0, 0};
    made->sounds.oneShot = multisampleOf(oneShot, 0x80);
    Sample sharp = looping;
    sharp.pitchCorrection = 1365;
    made->sounds.sharp = multisampleOf(sharp, 0);
    Sample loopSharp{0, 0, kFirstCell, kFirstCell, kFirstCell + 0x40, 0, 0, 0};
    loopSharp.loopPitchCorrection = 1365;
    made->sounds.loopSharp = multisampleOf(loopSharp, 0);
    Sample highRoot = looping;
    highRoot.rootKey = 127;
    made->sounds.highRoot = multisampleOf(highRoot, 0);
    made->sounds.noSample = rom.add(sc88pro_rom::kMultisampleBank,
                                    sc88pro_rom::multisample("None", sc88pro_rom::kSampleBank, {{127, 255, 0, 0xFFFF}}));
    const auto& waves = sc88pro_rom::standardWaveRoms();
    made->image = std::make_unique<gs88::RomImage>(rom.bytes(), waves[0], waves[1], waves[2]);
    made->sound = std::make_unique<gs88::SoundData>(*made->image);
    return made;
  }();
  return *built;
}

inline const gs88::SoundData& sound() { return *image().sound; }

// The standard "Piano 1" tone (one partial) moved onto a multisample.
inline gs88::Tone pianoOn(const sc88pro_rom::Entry& multisample) {
  gs88::Tone tone = sound().toneAt(image().sounds.standard.piano.offset());
  tone.partials[0].multisampleNumber = multisample.word;
  return tone;
}

// "Strings" (two partials) with both partials sounding at every velocity,
// both on the multisample.
inline gs88::Tone twoPartials(const sc88pro_rom::Entry& multisample) {
  gs88::Tone tone = sound().toneAt(image().sounds.standard.strings.offset());
  for (gs88::Partial& partial : tone.partials) {
    partial.multisampleNumber = multisample.word;
    partial.velocityRangeLow = 0;
    partial.velocityRangeHigh = 127;
  }
  return tone;
}

struct RampWrite {
  int voice;
  gs88::Ramp ramp;
  int destination;
  bool isControl;
  gs88::RampControl control;
};

class LayerTest : public ::testing::Test {
 protected:
  void build(int voices = 64) {
    bank = std::make_unique<gs88::VoiceBank>(64);
    bank->setWaveMemory(image().image->waveMemory());
    layer = std::make_unique<ControlLayer>(sound(), *bank, voices);
    layer->setOutputRoutingFlags(true, true);
    for (int m = 0; m < 2; ++m) layer->system(m).masterVolume = 127;
    for (int p = 0; p < ControlLayer::kParts; ++p) {
      layer->part(p).params.level = 127;
      setTone(p, pianoOn(image().sounds.looping), 1);
    }
    bank->writeObserver = [this](int voice, gs88::Ramp ramp, int destination, const gs88::RampControl* control) {
      writes.push_back({voice, ramp, destination, control != nullptr, control ? *control : gs88::RampControl{}});
    };
  }
  void SetUp() override { build(); }

  // The drum set a test's drum part plays; the part points at it as it
  // points at a work area of the engine top.
  gs88::DrumSet drumStore{};

  void setTone(int part, const gs88::Tone& tone, int id) {
    layer->part(part).tone = tone;
    layer->part(part).toneId = id;
  }

  // As the engine top runs frames: control tick, block render, voice events.
  void runFrames(int frames) {
    static std::array<std::array<int32_t, 64>, 256> out;
    while (frames > 0) {
      layer->beforeFrame();
      const int chunk = layer->notificationPending() ? 1 : std::min({layer->ticksLeft(), frames, 256});
      const int rendered = bank->renderFrames(out.data(), chunk, true);
      for (int f = 0; f < rendered; ++f) {
        for (int32_t cell : out[size_t(f)]) energy += cell < 0 ? -int64_t(cell) : cell;
      }
      layer->ticksLeft() += 1 - rendered;
      layer->afterFrame();
      frames -= rendered;
    }
  }
  void runTicks(int ticks) { runFrames(ticks * ControlLayer::kTickFrames); }
  // A muted voice waiting for its envelope to fall starts from the event
  // pass; true once it sounds again (within a second).
  bool runUntilSounding(int voice) {
    for (int frames = 0; frames < 32000; frames += 16) {
      if (layer->voice(voice).state == VoiceState::Sounding && !layer->voice(voice).startPending) return true;
      runFrames(16);
    }
    return false;
  }

  // Voices registered to the slot of the part's newest note.
  int newestSlot(int part) const { return layer->part(part).slots.back(); }
  int voiceOf(int slot, int partial) const { return layer->slot(slot).voices[size_t(partial)]; }
  VoiceState state(int voice) const { return layer->voice(voice).state; }

  std::unique_ptr<gs88::VoiceBank> bank;
  std::unique_ptr<ControlLayer> layer;
  std::vector<RampWrite> writes;
  int64_t energy = 0;  // sum of |cell| over every frame runFrames rendered
};

}  // namespace control_layer_test
