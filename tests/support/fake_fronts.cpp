#include "support/fake_fronts.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "synth/cm64/cm64.h"
#include "synth/mu2000/mu2000.h"
#include "synth/sc55/sc55.h"
#include "synth/sc88pro/sc88.h"

namespace fake_fronts {

namespace {

const char* const kNames[5] = {"off", "sc55", "sc88", "cm64", "mu2000"};

struct State {
  Behaviour behaviour[5];
  bool built[5] = {};
  uint64_t rendered[5] = {};
  std::vector<std::vector<uint8_t>> midi[5];
  std::vector<std::string> calls;
  bool hold = false;
  bool held = false;
  bool sc55_roms = false;
  std::string cm64_noted = "CM-64";
  std::string cm64_built;
};

std::mutex mutex;
std::condition_variable changed;
State state;

void record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex);
  state.calls.push_back(call);
}

// Waits while offers are held; the first waiting offer marks the gate held.
void offer_gate() {
  std::unique_lock<std::mutex> lock(mutex);
  if (!state.hold) return;
  state.held = true;
  changed.notify_all();
  changed.wait(lock, [] { return !state.hold; });
}

bool create(int module, const char*& error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (state.built[module]) return true;
  if (!state.behaviour[module].create_ok) {
    error = state.behaviour[module].error;
    return false;
  }
  state.built[module] = true;
  state.rendered[module] = 0;
  return true;
}

void deliver(int module, const uint8_t* bytes, unsigned length) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!state.built[module]) return;
  state.midi[module].emplace_back(bytes, bytes + length);
}

void render(int module, int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(mutex);
  for (int i = 0; i < frames; ++i) {
    int16_t s = state.built[module]
                    ? sample(state.behaviour[module], state.rendered[module]++)
                    : 0;
    out[2 * i] = s;
    out[2 * i + 1] = s;
  }
}

// A fixed text panel: lit, "SC" in the part field, level 8 on meter 0.
bool text_lcd(int module, synth_lcd::Frame& frame) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!state.built[module] || !state.behaviour[module].panel) return false;
  frame.lit = 1;
  frame.text[0] = 'S';
  frame.text[1] = 'C';
  frame.levels[0] = 8;
  return true;
}

std::string model_of(const cm64::Bytes& bytes) {
  auto begins = [&](const char* text) {
    size_t n = std::strlen(text);
    return bytes.size() >= n && std::memcmp(bytes.data(), text, n) == 0;
  };
  if (begins("CM32L")) return "CM-32L";
  if (begins("CM64")) return "CM-64";
  return "";
}

}  // namespace

void reset() {
  std::lock_guard<std::mutex> lock(mutex);
  state = State();
}

void set_behaviour(int module, const Behaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex);
  state.behaviour[module] = behaviour;
}

void halt(int module) {
  std::lock_guard<std::mutex> lock(mutex);
  state.built[module] = false;
}

void hold_offers() {
  std::lock_guard<std::mutex> lock(mutex);
  state.hold = true;
  state.held = false;
}

bool wait_until_held() {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(30), [] { return state.held; });
}

void release_offers() {
  std::lock_guard<std::mutex> lock(mutex);
  state.hold = false;
  changed.notify_all();
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return state.calls;
}

std::vector<std::string> calls_starting(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& call : calls()) {
    if (call.rfind(prefix, 0) == 0) found.push_back(call);
  }
  return found;
}

std::vector<std::vector<uint8_t>> midi(int module) {
  std::lock_guard<std::mutex> lock(mutex);
  return state.midi[module];
}

void clear_midi() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& messages : state.midi) messages.clear();
}

int16_t sample(const Behaviour& behaviour, uint64_t n) {
  if (behaviour.sine_amplitude == 0) return behaviour.constant;
  constexpr double kTwoPi = 6.283185307179586;
  return int16_t(std::lround(behaviour.sine_amplitude * std::sin(kTwoPi * double(n % 48) / 48)));
}

}  // namespace fake_fronts

// --- The fronts ----------------------------------------------------------------

using fake_fronts::kCm64;
using fake_fronts::kMu2000;
using fake_fronts::kSc55;
using fake_fronts::kSc88;

namespace gs55 {

bool add_rom(Roms& roms, Bytes&& bytes) {
  fake_fronts::offer_gate();
  fake_fronts::record("sc55 add_rom " + std::to_string(bytes.size()));
  for (Bytes& slot : roms.slots) {
    if (slot.empty()) {
      slot = std::move(bytes);
      return true;
    }
  }
  return false;
}

bool create(Roms&& roms, const char*& error, const WaveSource* waves) {
  int filled = 0;
  for (const Bytes& slot : roms.slots) filled += !slot.empty();
  fake_fronts::record("sc55 create " + std::to_string(filled) + (waves ? " waves" : " rom"));
  bool ok = fake_fronts::create(kSc55, error);
  if (ok) {
    std::lock_guard<std::mutex> lock(fake_fronts::mutex);
    fake_fronts::state.sc55_roms = true;
  }
  return ok;
}

bool set_waves(const WaveSource* waves, const char*& error) {
  std::string call = "sc55 set_waves";
  if (waves) {
    // Reads the SoundFont's first four bytes through the host's callback.
    char head[5] = {};
    call += waves->read(waves->user, 0, head, 4) ? std::string(" ") + head : " unreadable";
  } else {
    call += " rom";
  }
  fake_fronts::record(call);
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  if (!fake_fronts::state.behaviour[kSc55].create_ok) {
    // As the front does when no engine is left.
    fake_fronts::state.built[kSc55] = false;
    error = fake_fronts::state.behaviour[kSc55].error;
    return false;
  }
  fake_fronts::state.built[kSc55] = true;
  return true;
}

bool has_roms() {
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  return fake_fronts::state.sc55_roms;
}

void midi(const uint8_t* bytes, unsigned length) { fake_fronts::deliver(kSc55, bytes, length); }
void render(int16_t* out, int frames) { fake_fronts::render(kSc55, out, frames); }
bool lcd(synth_lcd::Frame& frame, unsigned long) { return fake_fronts::text_lcd(kSc55, frame); }

bool ready() {
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  return fake_fronts::state.built[kSc55];
}

int voices_in_use() { return 0; }
const char* wave_error() {
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  return fake_fronts::state.built[kSc55] ? fake_fronts::state.behaviour[kSc55].wave_error : nullptr;
}
WaveInfo wave_info() { return WaveInfo{}; }

}  // namespace gs55

namespace sc88 {

int wave_rom_index(const char* name) {
  static constexpr char kMark[] = "Sample_ROM_";
  const char* at = std::strstr(name, kMark);
  if (!at) return -1;
  char letter = at[sizeof kMark - 1];
  return letter >= 'A' && letter <= 'C' ? letter - 'A' : -1;
}

bool create(Roms&& roms, const char*& error) {
  fake_fronts::record("sc88 create " + std::to_string(roms.control.size()) + " " +
                      std::to_string(roms.waves[0].size()) + " " +
                      std::to_string(roms.waves[1].size()) + " " +
                      std::to_string(roms.waves[2].size()));
  return fake_fronts::create(kSc88, error);
}

void midi(const uint8_t* bytes, unsigned length) { fake_fronts::deliver(kSc88, bytes, length); }
void render(int16_t* out, int frames) { fake_fronts::render(kSc88, out, frames); }
bool lcd(synth_lcd::Frame& frame) { return fake_fronts::text_lcd(kSc88, frame); }

bool ready() {
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  return fake_fronts::state.built[kSc88];
}
int voice_count() { return ready() ? 64 : 0; }
int voices_in_use() { return 0; }

}  // namespace sc88

namespace cm64 {

struct Roms {
  int kept = 0;
};

Roms* new_roms() { return new Roms; }
void delete_roms(Roms* roms) {
  if (roms) fake_fronts::record("cm64 delete_roms");
  delete roms;
}

bool add_rom(Roms* roms, Bytes&& bytes) {
  fake_fronts::offer_gate();
  fake_fronts::record("cm64 add_rom " + std::to_string(bytes.size()));
  if (fake_fronts::model_of(bytes).empty()) return false;
  ++roms->kept;
  return true;
}

bool create(Roms* roms, const Bytes& card, const char*& error) {
  fake_fronts::record("cm64 create " + std::to_string(roms->kept) + " card " +
                      std::to_string(card.size()));
  delete roms;
  bool ok = fake_fronts::create(kCm64, error);
  if (ok) {
    std::lock_guard<std::mutex> lock(fake_fronts::mutex);
    fake_fronts::state.cm64_built = fake_fronts::state.cm64_noted;
  }
  return ok;
}

bool note_rom(const Bytes& bytes) {
  std::string model = fake_fronts::model_of(bytes);
  if (model.empty()) return false;
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  fake_fronts::state.cm64_noted = model;
  return true;
}

void forget_roms() {
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  fake_fronts::state.cm64_noted = "CM-64";
}

bool is_card(const Bytes& bytes) { return bytes.size() >= 4 && std::memcmp(bytes.data(), "CARD", 4) == 0; }

bool stale() {
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  return !fake_fronts::state.cm64_built.empty() &&
         fake_fronts::state.cm64_built != fake_fronts::state.cm64_noted;
}

void destroy() {
  fake_fronts::record("cm64 destroy");
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  fake_fronts::state.built[kCm64] = false;
  fake_fronts::state.cm64_built.clear();
}

bool set_card(const Bytes& card) {
  fake_fronts::record("cm64 set_card " + std::to_string(card.size()));
  return true;
}

const char* model_name() {
  // Static texts, so the pointer outlives the lock.
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  const std::string& model = fake_fronts::state.cm64_built.empty() ? fake_fronts::state.cm64_noted
                                                                    : fake_fronts::state.cm64_built;
  return model == "CM-32L" ? "CM-32L" : "CM-64";
}

bool has_card_slot() { return std::strcmp(model_name(), "CM-64") == 0; }

void midi(const uint8_t* bytes, unsigned length) { fake_fronts::deliver(kCm64, bytes, length); }
void render(int16_t* out, int frames) { fake_fronts::render(kCm64, out, frames); }
bool lcd(synth_lcd::Frame& frame, unsigned long) { return fake_fronts::text_lcd(kCm64, frame); }

bool ready() {
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  return !fake_fronts::state.cm64_built.empty();
}

int voices_in_use() { return 0; }

}  // namespace cm64

namespace mu2000 {

bool add_rom(Roms& roms, const char* file_name, Bytes&& bytes) {
  fake_fronts::offer_gate();
  fake_fronts::record(std::string("mu2000 add_rom ") + file_name + " " +
                      std::to_string(bytes.size()));
  roms.program = std::move(bytes);
  return true;
}

bool create(Roms&&, const char*& error) {
  fake_fronts::record("mu2000 create");
  return fake_fronts::create(kMu2000, error);
}

void midi(const uint8_t* bytes, unsigned length) { fake_fronts::deliver(kMu2000, bytes, length); }
void render(int16_t* out, int frames) { fake_fronts::render(kMu2000, out, frames); }

// A fixed panel: every dot of cell 0 lit, contrast 2.
bool lcd(Lcd& lcd) {
  std::lock_guard<std::mutex> lock(fake_fronts::mutex);
  if (!fake_fronts::state.built[kMu2000] || !fake_fronts::state.behaviour[kMu2000].panel) {
    return false;
  }
  std::memset(&lcd, 0, sizeof lcd);
  std::memset(lcd.cells[0], 0x1F, 8);
  lcd.contrast = 2;
  return true;
}

}  // namespace mu2000
