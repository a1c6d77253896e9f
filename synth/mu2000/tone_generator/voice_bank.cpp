/*
 * Resets the bank by value-initialising each slot's state; the register write and key-on entry
 * points here ignore their arguments.
 */
#include "synth/mu2000/tone_generator/voice_bank.h"

namespace native_voice {

void voice_bank::reset() {
  for (slot_state& slot : slots) slot = slot_state{};
}

void voice_word_reader::write(int, int, uint16_t) {}

void voice_word_reader::key_on(int, uint64_t) {}

}  // namespace native_voice
