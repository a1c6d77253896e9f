// An SC-88Pro engine over the synthetic sound set, and MIDI as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/sc88pro/midi_decode.h"
#include "synth/sc88pro/synth.h"
#include "tests/support/sc88pro_rom.h"

namespace sc88pro_test {

// Builds the engine from the image of the given control ROM, the synthetic one by default.
inline std::unique_ptr<gs88::Synth> makeSynth(const sc88pro_rom::ControlRom& rom = sc88pro_rom::synthControlRom()) {
  return std::make_unique<gs88::Synth>(sc88pro_rom::imageOf(rom), 64);
}

class SynthTest : public ::testing::Test {
 protected:
  // Each test gets a fresh engine, so state never carries over between tests.
  void SetUp() override { synth = makeSynth(); }

  // One complete message through the front's decoder.
  void send(std::initializer_list<int> bytes) {
    std::vector<uint8_t> m;
    for (int b : bytes) m.push_back(uint8_t(b));
    gs88::decodeMidiMessage(*synth, m.data(), unsigned(m.size()));
  }
  // Routes on the status byte alone: system exclusive, note-on and control change; any other
  // status is dropped. The list must not be empty.
  void sendPort(std::initializer_list<int> bytes, int port) {
    std::vector<uint8_t> m;
    for (int b : bytes) m.push_back(uint8_t(b));
    if (m[0] == 0xF0) {
      synth->systemExclusive(m.data(), unsigned(m.size()), port);
    } else if ((m[0] & 0xF0) == 0x90) {
      synth->noteOn(m[0] & 15, m[1], m[2], port);
    } else if ((m[0] & 0xF0) == 0xB0) {
      synth->controlChange(m[0] & 15, m[1], m[2], port);
    }
  }
  // A GS data set with a correct checksum.
  void gs(uint32_t address, std::vector<uint8_t> data, int port = 0) {
    // Goes straight to systemExclusive on the given port, bypassing decodeMidiMessage.
    std::vector<uint8_t> m = gs88::gsDataSetMessage(address, data, 0x10);
    synth->systemExclusive(m.data(), unsigned(m.size()), port);
  }
  std::vector<float> render(int frames) {
    // The buffers are one frame longer than asked, then trimmed, and only the left channel is
    // returned.
    std::vector<float> left(size_t(frames) + 1), right(size_t(frames) + 1);
    synth->render(left.data(), right.data(), frames);
    left.resize(size_t(frames));
    return left;
  }
  gs88::PartState& part(int p) { return synth->control().part(p); }
  gs88::PartReceiveState& rx(int p) { return synth->receiveState(p); }
  // Engine messages posted to the panel since the last call.
  std::vector<int> messages() {
    std::vector<int> codes;
    gs88::PanelMessage m;
    while (synth->panel().takeMessage(m)) codes.push_back(m.kind == 1 ? m.message : 100);
    return codes;
  }
  // A part sounds while its slot list is not empty.
  bool sounding(int p) const { return !synth->control().part(p).slots.empty(); }

  std::unique_ptr<gs88::Synth> synth;
};

}  // namespace sc88pro_test
