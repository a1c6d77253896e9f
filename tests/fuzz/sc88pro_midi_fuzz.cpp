// libFuzzer target: MIDI messages into the SC-88Pro front, rendered between
// them: channel messages to the 32 parts, GS data sets across the whole map
// (with correct checksums, so they reach the parameters), user memory, drum
// maps, combinations, system modes and resets.
//
// The input is a run of chunks: a control byte, then up to 63 bytes. The
// control byte's top two bits say what the chunk is: 0 a raw message, 1 a GS
// data set (three address bytes, then the data; addresses 10 xx xx go to
// the panel's display as Roland display data), 2 a system exclusive
// wrapped in F0 .. F7, 3 no bytes but (low 6 bits) x 6 frames rendered,
// after which the panel draws its picture. The engine is built once and
// keeps its state from input to input; the sanitizers catch any access
// outside its memory, and it must never stop.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/sc88pro_rom.h"
#include "synth/sc88pro/sc88.h"
#include "synth/sc88pro/synth.h"

namespace {

void ensureEngine() {
  static const bool built = [] {
    const char* error = "";
    if (!sc88::create(sc88pro_rom::synthRoms(), error)) std::abort();
    return true;
  }();
  (void)built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ensureEngine();
  static int16_t out[2 * 384];
  static synth_lcd::Frame frame;
  std::vector<uint8_t> message;
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    const int kind = control >> 6, length = control & 63;
    if (kind == 3) {
      sc88::render(out, length * 6);
      if (!sc88::lcd(frame)) std::abort();
      continue;
    }
    const size_t n = std::min<size_t>(size_t(length), size - at);
    message.assign(data + at, data + at + n);
    at += n;
    if (kind == 1) {
      if (message.size() < 3) continue;
      const uint32_t address = uint32_t(message[0] & 0x7F) << 16 | uint32_t(message[1] & 0x7F) << 8 | (message[2] & 0x7F);
      message = gs88::gsDataSetMessage(address, std::vector<uint8_t>(message.begin() + 3, message.end()), 0x10);
      // The checksum covers address and data only, so the model byte can
      // change to the display's.
      if (address >> 16 == 0x10) message[3] = 0x45;
    } else if (kind == 2) {
      message.insert(message.begin(), 0xF0);
      message.push_back(0xF7);
    }
    sc88::midi(message.data(), unsigned(message.size()));
  }
  sc88::render(out, 96);
  if (!sc88::ready()) std::abort();
  return 0;
}
