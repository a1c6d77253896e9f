// The firmware side of the SC-55's reverb and chorus. The player hands it
// the current parameter sets; one step per service pass it fades the running
// effect out, clears the processor, waits for the delay memory's old
// contents to pass, programs it from the effects tables and fades it back
// in, so that a change never clicks. Changes that need no reprogramming
// (levels, the input filter, the reverb time) glide instead.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/sound_data_import.h"
#include "synth/sc55/tone_generator.h"

namespace sc55 {

class EffectsControl {
 public:
  struct Reverb {
    // p0 type, p1 input filter, p2 output level, p3 time, p4 delay
    // feedback, p5 send level (stored halved).
    std::array<uint8_t, 6> p{};
    uint16_t stage = 0;
    uint8_t flags = 0;
    uint16_t levels = 0;  // high byte output level, low byte send level
    uint16_t filterWord = 0;
    uint16_t filterTarget = 0;
    uint8_t counter = 0;

    void request(const std::array<uint8_t, 6>& n);
  };

  struct Chorus {
    // q0 type (input filter), q1 level, q2 feedback (halved), q3 delay,
    // q4 rate, q5 depth, q6 send to reverb (halved).
    std::array<uint8_t, 7> q{};
    uint16_t stage = 0;
    uint8_t flags = 0;
    uint8_t level = 0;
    uint8_t feedback = 0;
    uint8_t send = 0;
    uint16_t filterWord = 0;
    uint16_t filterTarget = 0;
    uint8_t counter = 0;

    void request(const std::array<uint8_t, 7>& n);
  };

  // One step of each busy control on the generator's effect processor.
  // False when a type or filter index above 7 reached a stage that needs it.
  bool advance(const EffectsTables& tables, uint8_t currentReverbType, EffectUnit& unit, bool& warm);
  bool advance(const EffectsTables& tables, uint8_t currentReverbType, ToneGenerator& toneGenerator) {
    return advance(tables, currentReverbType, toneGenerator.effects, toneGenerator.warm);
  }
  // The same through the player's effect writer, whose one field
  // `toneGenerator` refers to the generator.
  template <class Writer>
  bool advance(const EffectsTables& tables, uint8_t currentReverbType, const Writer& writer) {
    ToneGenerator& toneGenerator = writer.toneGenerator;
    return advance(tables, currentReverbType, toneGenerator);
  }

  Reverb reverb;
  Chorus chorus;

 private:
  bool stepReverb(const EffectsTables& tables, uint8_t currentType, EffectUnit& unit);
  bool stepChorus(const EffectsTables& tables, EffectUnit& unit, bool& warm);
};

// The reverb set-up record for a type, from the tables and the parameters.
ReverbSetup MakeReverbSetup(const EffectsTables& tables, const std::array<uint8_t, 6>& p);

}  // namespace sc55
