// libFuzzer target: the SC-88Pro effect parameters on hostile data.
//
// The input first damages the control ROM's ten system-effect tables, then
// drives a fresh set of effect parameters (with an insertion effect
// attached, its reset pass still to run) with GS bytes for any address and
// module, part sends for any part, layout switches, resets, control ticks
// and frames. Nothing may read outside a table or a delay line (the
// sanitizers watch) and no read may reach the ROM image's failure exit:
// with clamped values and macro bytes held to their ranges the recipes
// stay inside their tables whatever the tables hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/sc88pro_effect_parameters.h"
#include "support/sc88pro_rom.h"
#include "synth/sc88pro/insertion/insertion_registry.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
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

// A byte somewhere in one of the ten tables.
uint32_t tableByte(Bytes& in) {
  const gs88::romdir::RomTable& table = *gs88::romdir::systemEffectTables[in.next() % 10];
  const uint32_t bytes = table.count * gs88::romdir::elementSize(table);
  return table.offset + (uint32_t(in.next()) << 8 | in.next()) % bytes;
}

void run(Bytes& in) {
  gs88::EffectProcessor processor;
  gs88::EffectParameters parameters(image());
  gs88::InsertionEffect insertion(image(), gs88::insertionTypes());
  parameters.attachInsertionEffect(&insertion);
  sc88pro_effect_parameters::Driver driver(parameters, processor);
  int framesLeft = 20000;  // keeps one input short
  while (!in.empty()) {
    const uint8_t op = in.next();
    const int module = int(in.next() % 4) - 1;
    switch (op % 10) {
      case 0:
      case 1: {
        const gs88::GsAddressEntry& entry = gs88::kGsAddressTable[in.next() % gs88::kGsAddressTable.size()];
        parameters.setGsParameter(entry.address, in.next(), processor, module);
        break;
      }
      case 2: parameters.setGsParameter(0x400300 + in.next() % 0x22, in.next(), processor, module); break;
      case 3: {
        const uint32_t address = 0x400000 | uint32_t(in.next()) << 8 | in.next();
        parameters.setGsParameter(address, in.next(), processor, module);
        break;
      }
      case 4: parameters.setPartSends(int(in.next() % 40) - 4, in.next() * 64, in.next() * 64); break;
      case 5:
        // As the synth switches the system mode.
        parameters.setDoubleModuleProgram(in.next() & 1, processor);
        parameters.setModuleBToOut2(in.next() & 1);
        parameters.resetModule(1);
        parameters.resetModule(0);
        break;
      case 6: parameters.resetModule(module); break;
      case 7:
        if (op & 0x80) parameters.powerOn();
        else parameters.gsReset();
        break;
      case 8: parameters.setInsertionPartAssigned(in.next() & 1, processor); break;
      default: break;
    }
    for (int t = in.next() % 24; t > 0; --t) {
      driver.tick();
      if (op & 0x40 && framesLeft > 0) {
        driver.frames(256);
        framesLeft -= 256;
      }
    }
    const int frames = std::min<int>(in.next() * 4, framesLeft);
    if (frames > 0) {
      driver.frames(frames);
      framesLeft -= frames;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  gs88::RomImage& rom = image();
  // The image's control ROM is heap memory the fuzzer may scribble on and
  // restore; nothing else reads it meanwhile.
  uint8_t* control = const_cast<uint8_t*>(rom.controlRom().data());
  std::vector<std::pair<uint32_t, uint8_t>> saved;
  for (int n = in.next() % 64; n > 0; --n) {
    const uint32_t at = tableByte(in);
    saved.push_back({at, control[at]});
    control[at] = in.next();
  }
  run(in);
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) control[it->first] = it->second;
  return 0;
}
