/*
 * Fakes the sound modules that synth::module_at hands out, keeping their observable state in one
 * mutex-guarded State so a test thread can steer and inspect them while the synth thread calls
 * them. A fake's offer collects files, build turns them into an engine through create, and midi,
 * render and panel act only while that engine is built; halt and destroy clear it. Offers of the
 * SC-55, CM-64 and MU2000 fakes pass through a gate that hold_offers closes and release_offers
 * opens. Notable calls are appended to a log that calls and calls_starting return.
 */
#include "support/fake_fronts.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "synth/sound_modules.h"

namespace fake_fronts {

namespace {

const char* const kNames[5] = {"off", "sc55", "sc88", "cm64", "mu2000"};

// The arrays are indexed by module number. The fake classes use 1 to 4 from fake_fronts.h.
struct State {
  Behaviour behaviour[5];
  bool built[5] = {};
  // Counts the frames rendered since the last successful create; render passes it to sample as n.
  uint64_t rendered[5] = {};
  std::vector<std::vector<uint8_t>> midi[5];
  std::vector<std::string> calls;
  // hold means the gate is closed, and held means an offer has reached the closed gate.
  bool hold = false;
  bool held = false;
  // Set by the first successful SC-55 build. After that, its build only swaps the waves.
  bool sc55_roms = false;
  // cm64_noted is the model the last noticed file called for, CM-64 by default. cm64_built is the
  // model of the live engine, empty when there is none.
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
  // When the gate is open, the offer returns at once and leaves held unchanged.
  if (!state.hold) return;
  state.held = true;
  changed.notify_all();
  // The notify wakes wait_until_held, then the offer sleeps until release_offers clears hold.
  // Every offer reaching a closed gate waits here, not only the first.
  changed.wait(lock, [] { return !state.hold; });
}

bool create(int module, const char*& error) {
  std::lock_guard<std::mutex> lock(mutex);
  // A second create while built succeeds without checking create_ok or resetting the sample
  // counter.
  if (state.built[module]) return true;
  if (!state.behaviour[module].create_ok) {
    error = state.behaviour[module].error;
    return false;
  }
  // Resetting the counter makes a rebuilt engine's audio start again at sample 0.
  state.built[module] = true;
  state.rendered[module] = 0;
  return true;
}

void deliver(int module, const uint8_t* bytes, unsigned length) {
  std::lock_guard<std::mutex> lock(mutex);
  // MIDI sent while no engine is built is dropped.
  if (!state.built[module]) return;
  state.midi[module].emplace_back(bytes, bytes + length);
}

void render(int module, int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(mutex);
  for (int i = 0; i < frames; ++i) {
    // An unbuilt module writes silence and does not advance its counter. Output is interleaved
    // stereo with equal left and right.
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

std::string model_of(const synth::Bytes& bytes) {
  auto begins = [&](const char* text) {
    size_t n = std::strlen(text);
    return bytes.size() >= n && std::memcmp(bytes.data(), text, n) == 0;
  };
  // A file shorter than either mark, or with any other start, gives the empty model.
  if (begins("CM32L")) return "CM-32L";
  if (begins("CM64")) return "CM-64";
  return "";
}

}  // namespace

void reset() {
  std::lock_guard<std::mutex> lock(mutex);
  // Replaces the whole state, behaviours included, with defaults. The fakes' own members filled_,
  // sizes_ and kept_ are not touched.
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
  // Clearing held makes wait_until_held wait for an offer that arrives after this call.
  state.held = false;
}

bool wait_until_held() {
  std::unique_lock<std::mutex> lock(mutex);
  // Returns false if no offer reaches the gate within 30 seconds.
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
  // Filters a copy taken by calls(), so the lock is not held while filtering. rfind at position 0
  // matches only calls that begin with the prefix.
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
  // For amplitude 1000, n = 12 gives 1000 x sin(pi/2) = 1000. n = 60 gives the same value, because
  // n is taken modulo 48.
  if (behaviour.sine_amplitude == 0) return behaviour.constant;
  constexpr double kTwoPi = 6.283185307179586;
  return int16_t(std::lround(behaviour.sine_amplitude * std::sin(kTwoPi * double(n % 48) / 48)));
}

}  // namespace fake_fronts

// --- The modules ---------------------------------------------------------------

namespace fake_fronts {

namespace {

using synth::Bytes;

// What every fake shares: building, MIDI, audio, playing.
class FakeModule : public synth::SoundModule {
 public:
  explicit FakeModule(int module) : module_(module) {}
  void midi(const uint8_t* bytes, unsigned length) override { deliver(module_, bytes, length); }
  void render(int16_t* out, int frames) override { fake_fronts::render(module_, out, frames); }
  // Only the text panel is drawn. The tag is set only when text_lcd filled the picture; otherwise
  // false is returned and the tag is left alone.
  bool panel(synth::PanelPicture& picture, unsigned long) override {
    if (!text_lcd(module_, picture.text)) return false;
    picture.tag = synth::PanelPicture::Tag::kText;
    return true;
  }
  // Follows built, so halt or destroy makes it false.
  bool plays() const override {
    std::lock_guard<std::mutex> lock(mutex);
    return state.built[module_];
  }
  int voices_in_use() const override { return 0; }
  bool change_option(const synth::FileSource*, const char*&) override { return true; }
  // Leaves rendered as it is; the next successful create resets it.
  void destroy() override {
    std::lock_guard<std::mutex> lock(mutex);
    state.built[module_] = false;
  }

 protected:
  int module_;
};

// Takes every file into the first free of five slots.
class FakeSc55 final : public FakeModule {
 public:
  FakeSc55() : FakeModule(kSc55) {}
  const char* name() const override { return "SC-55"; }
  const char* folder() const override { return "sc55"; }
  uint32_t file_limit() const override { return 1048576; }
  // Wants files until a first build succeeds.
  bool wants_files() const override {
    std::lock_guard<std::mutex> lock(mutex);
    return !state.sc55_roms;
  }
  bool offer(const char*, Bytes&& bytes) override {
    // The call is recorded after the gate, so an offer held in the gate is not yet in the log.
    offer_gate();
    record("sc55 add_rom " + std::to_string(bytes.size()));
    // A sixth offer is still recorded but refused.
    if (filled_ == 5) return false;
    ++filled_;
    return true;
  }
  void discard_offers() override { filled_ = 0; }
  bool build(const synth::FileSource* option, const char*& error) override {
    // Once the ROMs are in, build only changes the waves option.
    if (!wants_files()) return set_waves(option, error);
    // For example, two files with a wave source record "sc55 create 2 waves". The slot count
    // resets whether or not create succeeds.
    record("sc55 create " + std::to_string(filled_) + (option ? " waves" : " rom"));
    filled_ = 0;
    bool ok = create(kSc55, error);
    if (ok) {
      std::lock_guard<std::mutex> lock(mutex);
      state.sc55_roms = true;
    }
    return ok;
  }
  bool change_option(const synth::FileSource* option, const char*& error) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Without an engine, a wave change is accepted and nothing is recorded.
      if (!state.built[kSc55]) return true;
    }
    return set_waves(option, error);
  }
  const char* note() const override {
    std::lock_guard<std::mutex> lock(mutex);
    // Gives the empty text unless the engine is built and the behaviour names a wave_error.
    const char* text = state.built[kSc55] ? state.behaviour[kSc55].wave_error : nullptr;
    return text ? text : "";
  }
  synth::OptionKind option_kind() const override { return {synth::OptionKind::kWaves, "fluidsynth", ".sf2"}; }

 private:
  bool set_waves(const synth::FileSource* waves, const char*& error) {
    std::string call = "sc55 set_waves";
    if (waves) {
      // Reads the SoundFont's first four bytes through the host's callback.
      char head[5] = {};
      // The buffer is five zeroed bytes, so the four bytes read form a NUL-terminated text. A
      // failed read records "unreadable".
      call += waves->read(waves->user, 0, head, 4) ? std::string(" ") + head : " unreadable";
    } else {
      call += " rom";
    }
    record(call);
    std::lock_guard<std::mutex> lock(mutex);
    if (!state.behaviour[kSc55].create_ok) {
      // As the module does when no engine is left.
      state.built[kSc55] = false;
      error = state.behaviour[kSc55].error;
      return false;
    }
    state.built[kSc55] = true;
    return true;
  }

  int filled_ = 0;
};

// The control ROM by name, wave ROMs A to C by the name's mark, each within
// its size.
class FakeSc88 final : public FakeModule {
 public:
  FakeSc88() : FakeModule(kSc88) {}
  const char* name() const override { return "SC-88PRO"; }
  const char* folder() const override { return "sc88pro"; }
  uint32_t file_limit() const override { return 8388608; }
  bool offer(const char* file_name, Bytes&& bytes) override {
    // The size limits of wave ROMs A, B and C, in that order.
    static constexpr uint32_t kSizes[3] = {8388608, 8388608, 4194304};
    if (strcasecmp(file_name, "sc88pro_valid.bin") == 0) {
      // A control ROM over 1 MB is refused. A repeated control ROM simply overwrites the stored
      // size.
      if (bytes.size() > 1048576) return false;
      sizes_[0] = bytes.size();
      return true;
    }
    static constexpr char kMark[] = "Sample_ROM_";
    const char* at = std::strstr(file_name, kMark);
    if (!at) return false;
    // sizeof kMark - 1 is the mark's length of 11, so letter is the character right after the
    // mark. A name that ends at the mark yields the NUL and is refused.
    const char letter = at[sizeof kMark - 1];
    if (letter < 'A' || letter > 'C') return false;
    const int slot = letter - 'A';
    // A second file for a letter that is already filled, or a file over that letter's limit, is
    // refused.
    if (sizes_[1 + slot] != 0 || bytes.size() > kSizes[slot]) return false;
    sizes_[1 + slot] = bytes.size();
    return true;
  }
  void discard_offers() override { std::fill(std::begin(sizes_), std::end(sizes_), 0); }
  bool build(const synth::FileSource*, const char*& error) override {
    // For example, "sc88 create 65536 8388608 0 0" records a slot that got no file as 0. All sizes
    // reset before create runs.
    record("sc88 create " + std::to_string(sizes_[0]) + " " + std::to_string(sizes_[1]) + " " +
           std::to_string(sizes_[2]) + " " + std::to_string(sizes_[3]));
    discard_offers();
    return create(kSc88, error);
  }

 private:
  size_t sizes_[4] = {};
};

// `notice` recognises files that begin with "CM32L" or "CM64" (the model
// they call for), `is_option` files that begin with "CARD".
class FakeCm64 final : public FakeModule {
 public:
  FakeCm64() : FakeModule(kCm64) {}
  const char* name() const override {
    // Static texts, so the pointer outlives the lock.
    std::lock_guard<std::mutex> lock(mutex);
    // Before any build, the noticed model decides the name. Once built, the engine's model decides
    // it.
    const std::string& model = state.cm64_built.empty() ? state.cm64_noted : state.cm64_built;
    return model == "CM-32L" ? "CM-32L" : "CM-64";
  }
  const char* folder() const override { return "cm64"; }
  uint32_t file_limit() const override { return 1048576; }
  bool offer(const char*, Bytes&& bytes) override {
    offer_gate();
    record("cm64 add_rom " + std::to_string(bytes.size()));
    // A file without a model mark is recorded and then refused.
    if (model_of(bytes).empty()) return false;
    ++kept_;
    return true;
  }
  void discard_offers() override {
    record("cm64 delete_roms");
    kept_ = 0;
  }
  bool build(const synth::FileSource* option, const char*& error) override {
    // The card size is recorded as 0 when there is no valid card.
    record("cm64 create " + std::to_string(kept_) + " card " + std::to_string(card_of(option).size()));
    kept_ = 0;
    bool ok = create(kCm64, error);
    if (ok) {
      std::lock_guard<std::mutex> lock(mutex);
      // The engine adopts the noticed model. stale later compares that model against any newer
      // notice.
      state.cm64_built = state.cm64_noted;
    }
    return ok;
  }
  bool change_option(const synth::FileSource* option, const char*&) override {
    record("cm64 set_card " + std::to_string(card_of(option).size()));
    return true;
  }
  void destroy() override {
    record("cm64 destroy");
    std::lock_guard<std::mutex> lock(mutex);
    state.built[kCm64] = false;
    state.cm64_built.clear();
  }
  bool plays() const override {
    std::lock_guard<std::mutex> lock(mutex);
    // Playing follows the built model rather than built[], so only destroy ends it.
    return !state.cm64_built.empty();
  }
  synth::OptionKind option_kind() const override { return {synth::OptionKind::kCard, nullptr, nullptr}; }
  bool is_option(const Bytes& bytes) const override {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "CARD", 4) == 0;
  }
  // A card is taken only while the name resolves to CM-64.
  bool takes_option() const override { return std::strcmp(name(), "CM-64") == 0; }
  bool notices_files() const override { return true; }
  bool notice(const Bytes& bytes) override {
    std::string model = model_of(bytes);
    if (model.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex);
    state.cm64_noted = model;
    return true;
  }
  void forget() override {
    std::lock_guard<std::mutex> lock(mutex);
    state.cm64_noted = "CM-64";
  }
  bool stale() const override {
    std::lock_guard<std::mutex> lock(mutex);
    // For example, an engine built as CM-64 becomes stale once a CM32L file is noticed.
    return !state.cm64_built.empty() && state.cm64_built != state.cm64_noted;
  }

 private:
  // The card a source holds, empty for none or for no card.
  Bytes card_of(const synth::FileSource* source) const {
    Bytes image;
    // Sizes outside 1 byte to 1 MB give no card.
    if (!source || source->size < 1 || source->size > 1048576) return image;
    image.resize(size_t(source->size));
    // A failed read, or data not starting with CARD, also gives an empty card.
    if (!source->read(source->user, 0, image.data(), image.size()) || !is_option(image)) image.clear();
    return image;
  }

  int kept_ = 0;
};

// Takes any file; draws a fixed dot panel: every dot of cell 0 lit,
// contrast 2.
class FakeMu2000 final : public FakeModule {
 public:
  FakeMu2000() : FakeModule(kMu2000) {}
  const char* name() const override { return "MU2000"; }
  const char* folder() const override { return "mu2000"; }
  uint32_t file_limit() const override { return 8388608; }
  bool offer(const char* file_name, Bytes&& bytes) override {
    offer_gate();
    record(std::string("mu2000 add_rom ") + file_name + " " + std::to_string(bytes.size()));
    return true;
  }
  void discard_offers() override {}
  bool build(const synth::FileSource*, const char*& error) override {
    record("mu2000 create");
    return create(kMu2000, error);
  }
  bool panel(synth::PanelPicture& picture, unsigned long) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!state.built[kMu2000] || !state.behaviour[kMu2000].panel) return false;
    // The whole dot picture is cleared first, so only the first eight bytes of cell 0 end up set.
    std::memset(&picture.dots, 0, sizeof picture.dots);
    std::memset(picture.dots.cells[0], 0x1F, 8);
    picture.dots.contrast = 2;
    picture.tag = synth::PanelPicture::Tag::kDots;
    return true;
  }
};

}  // namespace

}  // namespace fake_fronts

namespace synth {

// Function-local statics build each fake on first use and keep it for the program's life. Index 0
// gives the SC-55 fake, 1 the SC-88PRO, 2 the CM-64, and any other index the MU2000.
SoundModule& module_at(int index) {
  static fake_fronts::FakeSc55 sc55;
  static fake_fronts::FakeSc88 sc88;
  static fake_fronts::FakeCm64 cm64;
  static fake_fronts::FakeMu2000 mu2000;
  switch (index) {
    case 0: return sc55;
    case 1: return sc88;
    case 2: return cm64;
    default: return mu2000;
  }
}

}  // namespace synth
