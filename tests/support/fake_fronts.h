// Stand-ins for the four sound modules (synth::module_at) for tests of the
// synth host. They implement the module contract with behaviour the test
// chooses: whether create succeeds and with what
// message, a gate that holds the loader inside a ROM offer, a sine or a
// constant as audio, a fixed panel. Every call is recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake_fronts {

// Module indices as the synth host numbers them.
inline constexpr int kSc55 = 1;
inline constexpr int kSc88 = 2;
inline constexpr int kCm64 = 3;
inline constexpr int kMu2000 = 4;

struct Behaviour {
  bool create_ok = true;
  const char* error = "";  // set by a failing create (a static text)
  // Audio: a sine of this amplitude and a 48-frame period (left and right
  // equal), or when 0 a constant sample.
  int16_t sine_amplitude = 0;
  int16_t constant = 0;
  bool panel = true;  // lcd fills its fixed panel
  // sc55: what wave_error reports while an engine exists (a static text).
  const char* wave_error = nullptr;
};

// Only while the synth thread is stopped: forgets every engine, record and
// choice.
void reset();
void set_behaviour(int module, const Behaviour& behaviour);

// The module's engine stops playing, as after a fault: ready turns false
// and it renders silence until it is built again.
void halt(int module);

// While held, the first ROM offer (add_rom) of any module waits inside the
// call until released; `wait_until_held` returns once a loader waits there.
void hold_offers();
bool wait_until_held();
void release_offers();

// Records. Calls, in order, named as the module's front calls them, like
// "sc55 create 2 waves", "cm64 set_card 4" (a card change),
// "cm64 delete_roms" (offers discarded), "mu2000 add_rom a.bin 4096" (an
// offer); MIDI messages per module.
std::vector<std::string> calls();
std::vector<std::string> calls_starting(const std::string& prefix);
std::vector<std::vector<uint8_t>> midi(int module);
void clear_midi();

// The n-th sample value (left = right) the fake renders for a module with
// the given behaviour, counted from its first render.
int16_t sample(const Behaviour& behaviour, uint64_t n);

// cm64: `notice` recognises files that begin with "CM32L" or "CM64" (the
// model they call for), `is_option` files that begin with "CARD".
}  // namespace fake_fronts
