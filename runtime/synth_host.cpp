#include "runtime/synth_host.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audio_out.h"
#include "runtime/file_source.h"
#include "runtime/host_clock.h"
#include "runtime/midi_intake.h"
#include "runtime/module_files.h"
#include "runtime/module_options.h"
#include "runtime/module_rows.h"
#include "runtime/synth_output.h"
#include "runtime/synth_panel.h"
#include "runtime/thread_priority.h"
#include "runtime/wake_signal.h"
#include "synth/sound_module.h"

namespace mac {

namespace {

using synth::OptionKind;
using synth::SoundModule;

constexpr uint64_t kIdle_us = 500;
// With no module driven the thread waits for a request instead; the bound
// only covers MIDI records that slipped in as OFF was selected.
constexpr uint64_t kOffWait_us = 100000;

// Why a driven module was given up when it stopped playing.
constexpr const char* kStoppedPlaying = "stopped after an engine fault; select it again to reload";

// True while the row's engine is built and may be driven; OFF always is.
std::atomic<bool> ready[kSynthModules] = {true, false, false, false, false};

std::mutex error_mutex;
std::string error_text;  // under error_mutex

// Held while an engine is built, rebuilt or destroyed, never while one is
// driven. Lock order: engine, then the option lists or error.
std::mutex engine_mutex;

// --- Requests (value first, then sequence number, both release) ------------------

std::atomic<int32_t> request_target{0};
std::atomic<uint32_t> request_seq{0};
std::atomic<bool> rescanned{false};

// The synth thread's own; a restarted thread takes them over through the join.
uint32_t seen_request = 0;
uint32_t loading_seq = 0;

// Published by the synth thread.
std::atomic<int32_t> active{kOff};
std::atomic<int32_t> loading{kOff};

ModuleOptions& options = module_options();
MidiIntake intake;
SynthOutput output;

std::atomic<bool> running{false};
std::thread thread;
// Requests, rescans and the stop wake the thread while no module is driven.
WakeSignal work_signal;

std::atomic<MachineMidiRoute*> machine_route{nullptr};

// --- Small helpers ------------------------------------------------------------------

void set_error(const char* text) {
  std::lock_guard<std::mutex> lock(error_mutex);
  error_text = text;
}

// What the status line says of a module that plays.
const char* playing_note(int index) {
  SoundModule* module = module_of(index);
  return module ? module->note() : "";
}

// A module that no longer plays is not left named as the working one: it
// must be loaded afresh at its next selection, and OFF is driven meanwhile.
void give_up(int index, const char* reason) {
  ready[index].store(false, std::memory_order_release);
  int32_t expected = index;
  active.compare_exchange_strong(expected, kOff, std::memory_order_acq_rel);
  set_error(reason);
}

// All Sound Off, then All Notes Off, on each of the 16 channels.
void notes_off(int index) {
  SoundModule* module = module_of(index);
  if (!module) return;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    const uint8_t sound_off[3] = {uint8_t(0xB0 + channel), 0x78, 0x00};
    const uint8_t notes_off[3] = {uint8_t(0xB0 + channel), 0x7B, 0x00};
    module->midi(sound_off, 3);
    module->midi(notes_off, 3);
  }
}

// --- Loading (synth thread, under engine_mutex) ------------------------------------

// A load goes on only while the thread runs and no newer module request
// came in; it looks before every file.
bool current() {
  return running.load(std::memory_order_acquire) &&
         request_seq.load(std::memory_order_acquire) == loading_seq;
}

// The chosen option of a module, open for the module to read. A load's
// reads stop once a newer request makes it pointless.
class OpenOption : public OpenFileSource {
 public:
  OpenOption(int index, bool within_load) : OpenFileSource(path(index), within_load ? current : nullptr) {}

 private:
  static std::string path(int index) {
    const std::string name = options.selected_name(module_of(index)->option_kind().value);
    return name.empty() ? name : option_folder(index) + "/" + name;
  }
};

// Offers the folder's files (unless the module kept what it needs), then
// builds with the option in force.
bool load(int index, const char*& error) {
  SoundModule& module = *module_of(index);
  if (module.wants_files() && !offer_folder(module, module_folder(index), current, error)) return false;
  OpenOption option(index, true);
  return module.build(option.source(), error);
}

// --- The synth thread ----------------------------------------------------------------

// Drives OFF or a built module at once; loads any other first. Only a load
// that still belongs to the newest request publishes its outcome.
void switch_to(int index, uint32_t seq) {
  if (index == kOff || ready[index].load(std::memory_order_acquire)) {
    active.store(index, std::memory_order_release);
    set_error(playing_note(index));
    return;
  }
  loading_seq = seq;
  loading.store(index, std::memory_order_release);
  const char* error = "";
  bool ok;
  {
    std::lock_guard<std::mutex> lock(engine_mutex);
    ok = load(index, error);
    if (ok) ready[index].store(true, std::memory_order_release);
  }
  loading.store(kOff, std::memory_order_release);

  if (!running.load(std::memory_order_acquire)) {
    // A restarted thread serves the request again.
    seen_request = request_seq.load(std::memory_order_acquire) - 1;
  } else if (request_seq.load(std::memory_order_acquire) == loading_seq) {
    if (ok) {
      active.store(index, std::memory_order_release);
      set_error(playing_note(index));
    } else {
      // The module driven before is driven again.
      set_error(error && *error ? error : "load failed");
    }
  }
}

// A rescan found files that call for another engine than the one built:
// the engine goes, and comes back at once when it was the active one.
// Returns whether it acted.
bool rebuild_stale(int& driven) {
  if (!rescanned.exchange(false, std::memory_order_acq_rel)) return false;
  bool acted = false;
  for (int index = kOff + 1; index < kSynthModules; ++index) {
    if (!ready[index].load(std::memory_order_acquire) || !module_of(index)->stale()) continue;
    acted = true;
    if (driven == index) driven = kOff;  // no All Notes Off: the engine goes away
    {
      std::lock_guard<std::mutex> lock(engine_mutex);
      ready[index].store(false, std::memory_order_release);
      module_of(index)->destroy();
    }
    if (active.load(std::memory_order_acquire) == index) {
      active.store(kOff, std::memory_order_release);
      switch_to(index, request_seq.load(std::memory_order_acquire));
    }
  }
  return acted;
}

// The built module takes another option. One that rebuilds its engine
// (the SoundFont waves) does so as a load: a module request or a stop
// during it leaves the module marked not built, to be loaded again at its
// next selection.
void change_option(int index) {
  SoundModule& module = *module_of(index);
  const bool as_load = module.option_kind().value == OptionKind::kWaves;
  if (!as_load) {
    OpenOption option(index, false);
    const char* error = "";
    std::lock_guard<std::mutex> lock(engine_mutex);
    module.change_option(option.source(), error);
    return;
  }
  loading_seq = request_seq.load(std::memory_order_acquire);
  loading.store(index, std::memory_order_release);
  std::lock_guard<std::mutex> lock(engine_mutex);
  const char* error = "";
  bool ok;
  {
    OpenOption option(index, true);
    ok = module.change_option(option.source(), error);
  }
  loading.store(kOff, std::memory_order_release);
  if (current()) {
    if (!ok) {
      // A module fails a change only when no engine is left: OFF is driven
      // instead of a silent module, and the next selection loads it again.
      give_up(index, error && *error ? error : "load failed");
    } else if (active.load(std::memory_order_acquire) == index) {
      set_error(playing_note(index));
    }
    return;
  }
  ready[index].store(false, std::memory_order_release);
  int32_t expected = index;
  active.compare_exchange_strong(expected, kOff, std::memory_order_acq_rel);
  if (!running.load(std::memory_order_acquire)) {
    seen_request = request_seq.load(std::memory_order_acquire) - 1;
  }
}

// Serves new option and module requests; returns whether there were any.
// The driven module hears All Sound Off and All Notes Off first.
bool serve_requests(int& driven) {
  const uint32_t r = request_seq.load(std::memory_order_acquire);
  uint32_t seqs[kOptionKinds];
  bool any = r != seen_request;
  for (int kind = 0; kind < kOptionKinds; ++kind) {
    seqs[kind] = options[kind].seq.load(std::memory_order_acquire);
    any = any || seqs[kind] != options[kind].seen;
  }
  if (!any) return false;

  notes_off(driven);
  // The card first: even the card in force is inserted again, and a module
  // not built takes the selection at its next load.
  ModuleOption& card = options[OptionKind::kCard];
  if (seqs[OptionKind::kCard] != card.seen) {
    card.seen = seqs[OptionKind::kCard];
    card.selected = card.request.load(std::memory_order_acquire);
    const int index = row_of(OptionKind::kCard);
    if (index != kOff && ready[index].load(std::memory_order_acquire)) change_option(index);
  }
  // The waves only when another choice is made.
  bool swapped = false;
  ModuleOption& waves = options[OptionKind::kWaves];
  if (seqs[OptionKind::kWaves] != waves.seen) {
    waves.seen = seqs[OptionKind::kWaves];
    const int32_t wanted = waves.request.load(std::memory_order_acquire);
    if (wanted != waves.selected) {
      waves.selected = wanted;
      const int index = row_of(OptionKind::kWaves);
      if (index != kOff && ready[index].load(std::memory_order_acquire)) {
        change_option(index);
        swapped = true;
      }
    }
  }
  if (r != seen_request && (!swapped || running.load(std::memory_order_acquire))) {
    seen_request = r;
    switch_to(request_target.load(std::memory_order_acquire), r);
  }
  // The next pass takes up `active` without a second All Notes Off.
  driven = kOff;
  return true;
}

void deliver_messages(int driven) { intake.deliver(module_of(driven)); }

void render_block(SoundModule& module) { output.render_block(module); }

void loop() {
  const HostClock idle_clock = system_clock();
  raise_thread_priority();
  set_flush_to_zero();
  int driven = kOff;
  while (running.load(std::memory_order_acquire)) {
    if (rebuild_stale(driven)) continue;
    if (serve_requests(driven)) continue;

    int wanted = active.load(std::memory_order_acquire);
    if (wanted != driven) {
      notes_off(driven);
      driven = wanted;
    }
    deliver_messages(driven);
    SoundModule* module = module_of(driven);
    if (!module) {
      // Nothing to render until a request arrives: waking every 500 us
      // would cost more than the pass itself.
      work_signal.wait_us(kOffWait_us);
    } else if (synth_ring().fill() >= pace_target()) {
      // Idling is real time even when tests simulate the host clock: that
      // clock moves only with the emulator thread's pacing.
      idle_clock.sleep_us(kIdle_us);
    } else {
      render_block(*module);
      if (!module->plays()) give_up(driven, kStoppedPlaying);
    }
  }
  notes_off(driven);
  release_thread_state();
}

}  // namespace

void synth_set_dir(const char* path) {
  set_data_folder(path);
  set_error("");
  synth_rescan();
}

void synth_rescan() {
  std::vector<std::string> found[kOptionKinds];
  rescan_module_files(found);
  rescanned.store(true, std::memory_order_release);
  options.replace_lists(found);
  work_signal.notify();
}

void synth_start() {
  if (running.exchange(true, std::memory_order_acq_rel)) return;
  options.wake_with(&work_signal);
  thread = std::thread(loop);
}

void synth_stop() {
  if (!running.exchange(false, std::memory_order_acq_rel)) return;
  work_signal.notify();
  thread.join();
}

void synth_reset() {
  if (running.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> engine_lock(engine_mutex);
  for (int index = kOff + 1; index < kSynthModules; ++index) {
    ready[index].store(false, std::memory_order_release);
  }
  request_target.store(kOff, std::memory_order_release);
  request_seq.store(0, std::memory_order_release);
  rescanned.store(false, std::memory_order_release);
  seen_request = 0;
  loading_seq = 0;
  active.store(kOff, std::memory_order_release);
  loading.store(kOff, std::memory_order_release);
  output.reset();
  // The stopped thread is the ring's only reader, so emptying it here is safe.
  intake.reset();
  machine_route.store(nullptr, std::memory_order_release);
  set_data_folder(nullptr);
  options.reset();
  set_error("");
}

void synth_midi(const uint8_t* bytes, int length) {
  intake.take(bytes, length, active.load(std::memory_order_acquire) != kOff);
}

uint32_t synth_midi_delivered() { return intake.delivered(); }
uint32_t synth_midi_dropped() { return intake.dropped(); }

uint64_t synth_last_sound_us() { return output.last_sound_us(); }

void synth_set_machine_route(MachineMidiRoute* route) {
  machine_route.store(route, std::memory_order_release);
}

}  // namespace mac

using namespace mac;

// --- Module selection and state -----------------------------------------------------

void mac_select_synth(int index) {
  if (index < 0 || index >= kSynthModules) return;
  request_target.store(index, std::memory_order_release);
  request_seq.fetch_add(1, std::memory_order_release);
  work_signal.notify();
  if (MachineMidiRoute* route = machine_route.load(std::memory_order_acquire)) {
    route->route_to_module(index);
  }
}

int mac_synth_current(void) { return active.load(std::memory_order_acquire); }

int mac_synth_loading(void) { return loading.load(std::memory_order_acquire); }

const char* mac_synth_error(void) {
  thread_local std::string copy;
  std::lock_guard<std::mutex> lock(error_mutex);
  copy = error_text;
  return copy.c_str();
}

int mac_midi_received(void) { return static_cast<int>(intake.received()); }

void mac_set_midi_gain_db(int db) { output.set_gain_db(db); }

// --- Panel hand-off ----------------------------------------------------------------

int mac_synth_lcd(uint16_t* pixels, int width, int height) {
  // Never wait: while the synth thread builds or destroys an engine there is
  // simply no picture this time.
  std::unique_lock<std::mutex> lock(engine_mutex, std::try_to_lock);
  int index = active.load(std::memory_order_acquire);
  SoundModule* module = module_of(index);
  if (!lock.owns_lock() || !pixels || !module || !ready[index].load(std::memory_order_acquire)) return 0;
  return draw_panel(*module, pixels, width, height);
}
