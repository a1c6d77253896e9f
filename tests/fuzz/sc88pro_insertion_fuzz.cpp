// libFuzzer target: the SC-88Pro insertion effect on hostile data.
//
// The first byte chooses the path:
// - even: a registered type's program runs on coefficient cells, flags and
//   positions taken from the input, then on samples taken from it, with the
//   rest operations in between;
// - odd: the input damages the control ROM's insertion tables, then picks a
//   type and parameter bytes and runs the engine through type changes and
//   parameter passes on noise and silence.
// Neither may read outside a table or the delay memory (the sanitizers
// watch), and no read may reach the ROM image's failure exit, which the
// compiled-in descriptors keep out of reach after creation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/sc88pro_insertion.h"
#include "support/sc88pro_rom.h"
#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/insertion_tables.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
  int32_t sample() {
    const uint32_t v = uint32_t(next()) << 16 | uint32_t(next()) << 8 | next();
    return (int32_t(v << 8) >> 8) & ~63;
  }
  bool empty() const { return m_at >= m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

gs88::RomImage& image() {
  static gs88::RomImage* built = [] {
    sc88pro_rom::ControlRom rom;
    sc88pro_rom::plantInsertionTables(rom);
    return new gs88::RomImage(sc88pro_rom::imageOf(rom));
  }();
  return *built;
}

void runProgram(Bytes& in) {
  const gs88::InsertionRegistry registry = gs88::insertionTypes();
  const gs88::InsertionType& type = *registry[in.next() % registry.size()];
  gs88::InsertionCoefficients c;
  for (size_t i = 0; i < type.cells.size(); ++i) {
    c.cells[i] = int8_t(in.next());
    c.scalerFlags[i] = in.next() & 1;
  }
  for (size_t i = 0; i < type.positions.size(); ++i) c.positions[i] = int16_t(in.next() << 8 | in.next());
  gs88::InsertionProgramStorage storage;
  gs88::InsertionProgramPointer program = type.createProgram(storage);
  gs88::InsertionDelayMemory memory;
  while (!in.empty()) {
    const uint8_t op = in.next();
    const gs88::StereoWord input = gs88::StereoWord::pack(in.sample(), in.sample());
    if ((op & 3) == 0 && program->atRest(memory, {})) {
      program->processFrameAtRest(c, memory);
    } else {
      program->processFrame(c, memory, input);
    }
    if (op == 0xFF) program->clearRestingState();
    ++memory.frameCounter;
  }
}

void runEngine(Bytes& in) {
  gs88::RomImage& rom = image();
  // The image's control ROM is heap memory the fuzzer may scribble on and
  // restore; nothing else reads it meanwhile.
  uint8_t* control = const_cast<uint8_t*>(rom.controlRom().data());
  const uint32_t start = 0xE0000, length = 0x7C00;  // every insertion table
  std::vector<std::pair<uint32_t, uint8_t>> saved;
  for (int n = in.next() % 48; n > 0; --n) {
    const uint32_t at = start + (uint32_t(in.next()) << 8 | in.next()) * 7 % length;
    saved.push_back({at, control[at]});
    control[at] = in.next();
  }
  {
    gs88::InsertionEffect effect(rom, gs88::insertionTypes());
    effect.partAssigned = true;
    sc88pro_insertion::Driver driver(effect);
    driver.settle();
    while (!in.empty()) {
      const uint8_t op = in.next();
      switch (op % 6) {
        case 0: effect.requestType(in.next(), in.next()); break;
        case 1: effect.setParameter(in.next() % 22, in.next()); break;
        case 2: effect.partAssigned = !effect.partAssigned; break;
        case 3: effect.idleSkipping = !effect.idleSkipping; break;
        case 4: {
          gs88::StereoWord out;
          if (effect.restsInSilence()) effect.runSilentFrames(in.next() * 16, out);
          break;
        }
        default: break;
      }
      for (int i = in.next() * 8; i > 0; --i) driver.frame(op & 0x80 ? gs88::StereoWord::pack(in.sample(), in.sample())
                                                                      : gs88::StereoWord{});
    }
    driver.settle();
  }
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) control[it->first] = it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  if ((in.next() & 1) == 0) {
    runProgram(in);
  } else {
    runEngine(in);
  }
  return 0;
}
