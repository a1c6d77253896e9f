// libFuzzer target: the SC-88Pro sound data over a damaged control ROM.
//
// The input is damage to the test fixture's control ROM: groups of four
// bytes pick a window (the directory descriptors and index tables, the
// first tone-pointer rows, the record banks, the curves), an offset inside
// it and the byte to write there. Then every path of the sound data is
// walked: every tone map, bank and program, every drum map and set with
// each key's tone, each partial's multisample, zones, sample headers and
// curves. Bad data may only ever end in `gs88::fail`; the sanitizers catch
// any read outside the image.
//
// The ROM image (with its 20 MiB wave memory) is built once; each input
// writes its damage into the control ROM and puts the bytes back after.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "support/sc88pro_rom.h"
#include "synth/sc88pro/fail.h"
#include "synth/sc88pro/sound_data.h"

namespace {

struct Window {
  uint32_t start;
  uint32_t length;
};

// Where damage reaches the parsers soonest.
constexpr Window kWindows[] = {
    {0x2F000, 0x1000},   // drum-set pointers, index tables, descriptors
    {0x20000, 0x300},    // tone-pointer rows 0 and 1
    {0x50000, 0x800},    // tones and combinations
    {0x60000, 0x100},    // multisamples
    {0x70000, 0x40},     // sample headers
    {0x80000, 0x600},    // the drum set
    {0x4A900, 0x2C00},   // curves
};

gs88::RomImage& image() {
  static gs88::RomImage* built = new gs88::RomImage(sc88pro_rom::standardImage());
  return *built;
}

template <class Call>
void survive(Call&& call) {
  try {
    call();
  } catch (const gs88::EngineFailure&) {
  }
}

void walkCurves(const gs88::SoundData& sound, const gs88::ToneCommon& common, const gs88::Partial& partial) {
  using Accessor = gs88::Curve (gs88::SoundData::*)(const gs88::ToneCommon&, const gs88::Partial&) const;
  const Accessor accessors[] = {
      &gs88::SoundData::pitchEgKeyTimeCurve, &gs88::SoundData::pitchEgReleaseKeyTimeCurve,
      &gs88::SoundData::tvfVelocityCurve,    &gs88::SoundData::cutoffKeyCurve,
      &gs88::SoundData::tvfEgKeyTimeCurve,   &gs88::SoundData::tvfEgReleaseKeyTimeCurve,
      &gs88::SoundData::tvaVelocityCurve,    &gs88::SoundData::levelKeyCurve,
      &gs88::SoundData::tvaEgKeyTimeCurve,   &gs88::SoundData::tvaEgReleaseKeyTimeCurve,
  };
  for (Accessor accessor : accessors) {
    survive([&] {
      gs88::Curve curve = (sound.*accessor)(common, partial);
      (void)curve[0];
      (void)curve[127];
      (void)sound.keyTimeMultiplier(curve, 127, 60);
      (void)sound.velocityCurveOutput(curve, partial, 100);
    });
  }
  survive([&] { (void)sound.pitchStretchCurve(common)[64]; });
  survive([&] { (void)sound.panKeyCurve(common)[64]; });
}

void walkTone(const gs88::SoundData& sound, const gs88::Tone& tone) {
  (void)gs88::displayName(tone.name);
  (void)gs88::selectPartials(tone, 100, [] { return 1; });
  for (int i = 0; i < 2; ++i) {
    if (!(tone.common.partialSwitches >> i & 1)) continue;  // a partial the tone never plays
    const gs88::Partial& partial = tone.partials[size_t(i)];
    (void)gs88::velocityCurveInput(partial, 64);
    survive([&] { (void)sound.multisample(tone.common, partial); });
    for (int key : {0, 60, 127}) {
      for (std::optional<int> target : {std::optional<int>(), std::optional<int>(127)}) {
        survive([&] {
          auto sample = sound.resolveSample(tone.common, partial, key, 0x8000, target);
          if (sample) {
            (void)gs88::samplePlayback(sample->header, true);
            (void)gs88::samplePlayback(sample->header, false);
          }
        });
      }
    }
    walkCurves(sound, tone.common, partial);
  }
}

void walkTones(const gs88::SoundData& sound) {
  // Maps that share a slot resolve alike, and a program's tone depends only
  // on its row: each is walked once. A slot past the row table fails alike
  // for every bank, so one bank shows it.
  std::set<int> seenSlots;
  std::set<std::pair<int, int>> seen;
  for (int map = 0; map < 128; ++map) {
    int slot = 0xFF;
    survive([&] { slot = sound.mapToToneSlotTable(map); });
    if ((slot & 0x80) || !seenSlots.insert(slot).second) continue;
    if (slot >= int(gs88::romdir::toneRowTable.count / 128)) {
      survive([&] { (void)sound.resolveTone(map, 0, 0, false); });
      continue;
    }
    for (int bank = 0; bank < 128; ++bank) {
      int row = 255;
      survive([&] { row = sound.toneRowTable(slot, bank); });
      if (row == 255 || row > 150) continue;
      for (int program = 0; program < 128; ++program) {
        if (!seen.insert({row, program}).second) continue;
        survive([&] {
          auto selection = sound.resolveTone(map, bank, program, false);
          if (!selection) return;
          if (selection->tone) walkTone(sound, *selection->tone);
          for (const auto& half : selection->halves) {
            if (half) walkTone(sound, *half);
          }
        });
        survive([&] { (void)sound.resolveTone(map, bank, program, true); });
      }
    }
  }
}

void walkDrumSets(const gs88::SoundData& sound) {
  std::set<int> seenSlots;
  std::set<int> seenIndices;
  std::set<uint32_t> seenTones;
  for (int map = 0; map < 128; ++map) {
    int slot = 0xFF;
    survive([&] { slot = sound.mapToDrumSlotTable(map); });
    if ((slot & 0x80) || !seenSlots.insert(slot).second) continue;
    if (slot >= int(gs88::romdir::drumSetIndexTable.count / 128)) {
      survive([&] { (void)sound.resolveDrumSet(map, 0, false); });
      continue;
    }
    for (int set = 0; set < 128; ++set) {
      int index = 0xFF;
      survive([&] { index = sound.drumSetIndexTable(slot, set); });
      if ((index & 0x80) || !seenIndices.insert(index).second) continue;
      survive([&] {
        auto drums = sound.resolveDrumSet(map, set, false);
        if (!drums) return;
        for (int key = 0; key < 128; ++key) {
          if (!seenTones.insert(drums->tones[size_t(key)]).second) continue;
          survive([&] {
            auto tone = sound.drumNoteTone(*drums, key);
            if (tone) walkTone(sound, *tone);
          });
        }
      });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gs88::RomImage& rom = image();
  // The image's control ROM is heap memory the fuzzer may scribble on and
  // restore; nothing else reads it meanwhile.
  uint8_t* control = const_cast<uint8_t*>(rom.controlRom().data());
  std::vector<std::pair<uint32_t, uint8_t>> saved;
  for (size_t i = 0; i + 4 <= size && saved.size() < 64; i += 4) {
    const Window& window = kWindows[data[i] % std::size(kWindows)];
    uint32_t at = window.start + (uint32_t(data[i + 1]) << 8 | data[i + 2]) % window.length;
    saved.push_back({at, control[at]});
    control[at] = data[i + 3];
  }
  survive([&] {
    gs88::SoundData sound(rom);
    (void)sound.soundTableDescriptor();
    walkTones(sound);
    walkDrumSets(sound);
  });
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) control[it->first] = it->second;
  return 0;
}
