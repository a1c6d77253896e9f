// A CM-32L LA part built from the synthetic ROMs with a recording observer:
// every write the scheduler hands to the audio side with its CPU time, the
// MIDI bytes the pacer releases, the slot events and the end of every
// message routine. Fixture timbres cover one synthesised or PCM partial,
// ring pairs, four partials, sustain mode and the rhythm choke timbres.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/la/cm32l_sim.h"

namespace la_rig {

struct Posted {
  uint64_t time;
  cm64sim::LaOp op;
  cm64sim::LaObserver::Post how;
};

class Recorder : public cm64sim::LaObserver {
 public:
  void op(uint64_t t, const cm64sim::LaOp& o, Post how) override { ops.push_back({t, o, how}); }
  void midiByte(uint64_t sample, uint8_t b) override { bytes.push_back({sample, b}); }
  void event(uint64_t t, const cm64sim::LaAudio::Done& d) override { events.push_back({t, d}); }
  void messageDone(uint64_t t, const cm64sim::LaMessage& m) override {
    messages.push_back({t, m});
    if (afterMessage) afterMessage(context);
  }
  void clear() {
    ops.clear();
    bytes.clear();
    events.clear();
    messages.clear();
  }

  struct Byte {
    uint64_t sample;
    uint8_t value;
  };
  struct Event {
    uint64_t time;
    cm64sim::LaAudio::Done done;
  };
  struct Message {
    uint64_t time;
    cm64sim::LaMessage m;
  };
  std::vector<Posted> ops;
  std::vector<Byte> bytes;
  std::vector<Event> events;
  std::vector<Message> messages;
  void (*afterMessage)(void*) = nullptr;
  void* context = nullptr;
};

const cm64_roms::Module& module();

struct Rig {
  explicit Rig(bool record = true);
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  cm64sim::LaScheduler& scheduler() { return *sim.scheduler; }
  cm64sim::LaState& state() { return *sim.control->state; }
  const cm64sim::Cm32lRom& rom() { return *sim.rom; }
  // Writes the timbre into the part's timbre temp, as a DT1 would.
  void setTimbre(int part, const cm64_roms::TimbreSpec& timbre);
  // Pushes one message run into the pacer at an LA sample.
  void push(std::initializer_list<uint8_t> bytes, uint64_t sample);
  void push(const std::vector<uint8_t>& bytes, uint64_t sample);
  // Renders n frames (a multiple of 32) into out (appended).
  void render(unsigned n, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr);

  cm64sim::Cm32lSim sim;
  Recorder recorder;
};

// Fixture timbres (partials from cm64_roms::playablePartial).
cm64_roms::TimbreSpec oneSynth();
cm64_roms::TimbreSpec onePcm();
cm64_roms::TimbreSpec threeSynth();
// Partials 1 and 2 as a ring pair (second partial's flags carry the ring
// bit), or all four as two ring pairs.
cm64_roms::TimbreSpec ringPair(bool fourPartials = false);
cm64_roms::TimbreSpec sustaining(uint8_t sustainMode);
// A DT1 message (F0 41 dev 16 12 a1 a2 a3 data sum F7).
std::vector<uint8_t> dt1(uint8_t dev, uint8_t a1, uint8_t a2, uint8_t a3, std::initializer_list<uint8_t> data);
std::vector<uint8_t> dt1(uint8_t dev, uint8_t a1, uint8_t a2, uint8_t a3, const std::vector<uint8_t>& data);

}  // namespace la_rig
