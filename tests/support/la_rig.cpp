/*
 * Wraps the CM-32L simulator for tests. One module is built and shared by every rig; each Rig
 * loads the CM-32L set from it, resets the scheduler and, when recording, routes observer
 * callbacks into its Recorder. Tests write timbres straight into state, push MIDI runs into the
 * pacer at chosen samples and then render in 32-frame blocks. The fixture timbres and the DT1
 * builder supply the data those calls need.
 */
#include "support/la_rig.h"

#include <algorithm>
#include <cstring>

namespace la_rig {

using namespace cm64sim;
using cm64_roms::TimbreSpec;

const cm64_roms::Module& module() {
  // The function-local static is built on the first call only, so every Rig and test shares one
  // module.
  static const cm64_roms::Module m = cm64_roms::makeModule();
  return m;
}

Rig::Rig(bool record) {
  if (record) sim.observer = &recorder;
  sim.load(module().set(SynthModel::Cm32l), false, module().identity);
  sim.scheduler->reset();
  sim.scheduler->setVoiceLimit(32);
  // Drops anything recorded during load and reset, so a test's recorder starts empty.
  recorder.clear();
}

void Rig::setTimbre(int part, const TimbreSpec& timbre) {
  const Timbre t = timbre.bytes();
  // Copies exactly t.size() bytes into timbreTemp[part]; part must name an existing part.
  std::memcpy(state().timbreTemp[part], t.data(), t.size());
}

void Rig::push(std::initializer_list<uint8_t> bytes, uint64_t sample) {
  sim.scheduler->pacer.push(std::span<const uint8_t>(bytes.begin(), bytes.size()), sample);
}

void Rig::push(const std::vector<uint8_t>& bytes, uint64_t sample) { sim.scheduler->pacer.push(bytes, sample); }

void Rig::render(unsigned n, std::vector<float>* left, std::vector<float>* right) {
  std::vector<float> l(n), r(n);
  // Each sim.render call fills a fixed 32-frame block at offset done; for example n = 96 makes
  // three calls at 0, 32 and 64.
  for (unsigned done = 0; done < n; done += 32) sim.render(l.data() + done, r.data() + done, 32);
  // A null vector skips that channel; otherwise frames are appended after what the caller already
  // holds.
  if (left) left->insert(left->end(), l.begin(), l.end());
  if (right) right->insert(right->end(), r.begin(), r.end());
}

namespace {

// Every one of the four partial slots is filled, even those partialOn leaves off; the pcm flags
// choose a PCM or synthesised playable partial per slot.
TimbreSpec timbre(const char* name, int structure12, int structure34, uint8_t partialOn, bool pcm1, bool pcm2,
                  bool pcm3 = false, bool pcm4 = false) {
  TimbreSpec t;
  t.name = name;
  t.structure12 = uint8_t(structure12);
  t.structure34 = uint8_t(structure34);
  t.partialOn = partialOn;
  const bool pcm[4] = {pcm1, pcm2, pcm3, pcm4};
  for (int k = 0; k < 4; ++k) t.partials[size_t(k)] = cm64_roms::playablePartial(pcm[k]);
  return t;
}

}  // namespace

TimbreSpec oneSynth() { return timbre("OneSynth", cm64_roms::kStructureSynth, 0, 0b0001, false, false); }

// Only partial 1 is switched on, though slots 1 and 2 both get PCM partials.
TimbreSpec onePcm() { return timbre("OnePcm", cm64_roms::kStructurePcm, 0, 0b0001, true, true); }

TimbreSpec threeSynth() {
  return timbre("ThreeSynth", cm64_roms::kStructureSynth, cm64_roms::kStructureSynth, 0b0111, false, false);
}

TimbreSpec ringPair(bool four) {
  return timbre(four ? "TwoRings" : "RingPair", cm64_roms::kStructureSynthRing, cm64_roms::kStructureSynthRing,
                four ? 0b1111 : 0b0011, false, false);
}

TimbreSpec sustaining(uint8_t mode) {
  TimbreSpec t = oneSynth();
  t.name = "Sustain";
  t.envMode = mode;
  return t;
}

std::vector<uint8_t> dt1(uint8_t dev, uint8_t a1, uint8_t a2, uint8_t a3, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> m(8 + data.size() + 2);
  const uint8_t header[8] = {0xF0, 0x41, dev, 0x16, 0x12, a1, a2, a3};
  std::copy(header, header + 8, m.begin());
  std::copy(data.begin(), data.end(), m.begin() + 8);
  // Trims the two spare bytes so the checksum and F7 can be appended.
  m.resize(8 + data.size());
  unsigned sum = 0;
  // The checksum covers the address and data bytes from index 5 onward; for example a1=0x10, a2=0,
  // a3=0x16 and data {1} sum to 39, giving (128-39)&127 = 0x59. A sum that is a multiple of 128
  // gives 0.
  for (size_t i = 5; i < m.size(); ++i) sum += m[i];
  m.push_back(uint8_t((128 - (sum & 127)) & 127));
  m.push_back(0xF7);
  return m;
}

std::vector<uint8_t> dt1(uint8_t dev, uint8_t a1, uint8_t a2, uint8_t a3, std::initializer_list<uint8_t> data) {
  return dt1(dev, a1, a2, a3, std::vector<uint8_t>(data));
}

}  // namespace la_rig
