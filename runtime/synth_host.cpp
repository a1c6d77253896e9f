#include "runtime/synth_host.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/spsc_ring.h"
#include "runtime/audio_out.h"
#include "runtime/host_clock.h"
#include "runtime/mu2000_lcd.h"
#include "runtime/synth_lcd.h"
#include "runtime/thread_priority.h"
#include "runtime/wake_signal.h"
#include "synth/cm64/cm64.h"
#include "synth/mu2000/mu2000.h"
#include "synth/sc55/sc55.h"
#include "synth/sc88pro/sc88.h"

namespace mac {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kOff = 0;
constexpr int kSc55 = 1;
constexpr int kSc88 = 2;
constexpr int kCm64 = 3;
constexpr int kMu2000 = 4;

constexpr const char* FOLDERS[kSynthModules] = {"", "sc55", "sc88pro", "cm64", "mu2000"};
constexpr const char* kNoFolder[kSynthModules] = {
    "", "no sc55 folder", "no sc88pro folder", "no cm64 folder", "no mu2000 folder"};

constexpr uint32_t kRomLimit = 1048576;      // SC-55, SC-88Pro control, CM-64, cards
constexpr uint32_t kMu2000Limit = 8388608;   // the MU2000's wave ROMs
constexpr int kBlock_frames = 96;            // 2 ms at 48 kHz
constexpr uint64_t kIdle_us = 500;
// With no module driven the thread waits for a request instead; the bound
// only covers MIDI records that slipped in as OFF was selected.
constexpr uint64_t kOffWait_us = 100000;
constexpr int32_t kUnityGain = 65536;        // Q16
constexpr int kMaxGain_db = 24;
// Samples within this of zero are not heard (the floppy fast-forward asks).
constexpr int kQuiet = 8;

// --- The module table ----------------------------------------------------------

SynthEntry entries[kSynthModules] = {
    {nullptr, nullptr, true, nullptr},
    {gs55::midi, gs55::render, false, gs55::ready},
    {sc88::midi, sc88::render, false, sc88::ready},
    {cm64::midi, cm64::render, false, nullptr},
    {mu2000::midi, mu2000::render, false, nullptr},
};

// Why a driven module was given up when its front stopped playing.
constexpr const char* kStoppedPlaying = "stopped after an engine fault; select it again to reload";

std::string data_dir;

std::mutex files_mutex;
std::vector<std::string> soundfonts;  // under files_mutex
std::vector<std::string> cards;       // under files_mutex

std::mutex error_mutex;
std::string error_text;  // under error_mutex

// Held while an engine is built, rebuilt or destroyed, never while one is
// driven. Lock order: engine, then files or error.
std::mutex engine_mutex;

// --- Requests (value first, then sequence number, both release) ------------------

std::atomic<int32_t> request_target{0};
std::atomic<uint32_t> request_seq{0};
std::atomic<int32_t> waves_request{-1};
std::atomic<uint32_t> waves_seq{0};
std::atomic<int32_t> card_request{-1};
std::atomic<uint32_t> card_seq{0};
std::atomic<bool> cm64_rescanned{false};

// The synth thread's own; a restarted thread takes them over through the join.
uint32_t seen_request = 0;
uint32_t seen_waves = 0;
uint32_t seen_card = 0;
int32_t waves_selected = -1;
int32_t card_selected = -1;
uint32_t loading_seq = 0;

// Published by the synth thread.
std::atomic<int32_t> active{kOff};
std::atomic<int32_t> loading{kOff};

std::atomic<int32_t> gain{kUnityGain};
std::atomic<uint64_t> sound_at{0};
std::atomic<uint32_t> midi_received{0};
// Messages handed to a module, and those dropped because none was driven.
std::atomic<uint32_t> midi_delivered{0};
std::atomic<uint32_t> midi_dropped{0};

// Emulator thread to synth thread: records of a 16-bit little-endian length
// and that many message bytes.
constexpr uint32_t kRingBytes = 65536;
constexpr int kMaxMessage = 65534;  // the longest record fills the ring
platform::SpscRing<uint8_t, kRingBytes> messages;
uint8_t message[kRingBytes];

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

// What the status line says of a module that plays: nothing, or for an
// SC-55 on ROM waves why its SoundFont could not be used.
const char* playing_note(int index) {
  if (index != kSc55) return "";
  const char* note = gs55::wave_error();
  return note ? note : "";
}

// A module that no longer plays is not left named as the working one: it
// must be loaded afresh at its next selection, and OFF is driven meanwhile.
void give_up(int index, const char* reason) {
  entries[index].ready.store(false, std::memory_order_release);
  int32_t expected = index;
  active.compare_exchange_strong(expected, kOff, std::memory_order_acq_rel);
  set_error(reason);
}

std::string folder(int index) { return data_dir + "/" + FOLDERS[index]; }

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a folder (links followed), sorted by path, which
// within one folder is byte order of the names. False when the folder is
// not a directory.
bool list_files(const std::string& dir, std::vector<std::string>& paths) {
  paths.clear();
  if (!is_directory(dir)) return false;
  DIR* handle = opendir(dir.c_str());
  if (!handle) return false;
  while (const dirent* entry = readdir(handle)) {
    std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) paths.push_back(std::move(path));
  }
  closedir(handle);
  std::sort(paths.begin(), paths.end());
  return true;
}

// The whole file when it holds 1 to `limit` bytes and reads completely;
// `bytes` is left alone otherwise.
bool read_file(const std::string& path, Bytes& bytes, uint32_t limit) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  int64_t size = st.st_size;
  if (size < 1 || size > int64_t{limit}) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  Bytes read(static_cast<size_t>(size));
  bool whole = std::fread(read.data(), 1, read.size(), file) == read.size();
  std::fclose(file);
  if (whole) bytes = std::move(read);
  return whole;
}

bool ends_with_ignoring_case(const std::string& name, const char* suffix) {
  size_t n = std::strlen(suffix);
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// All Sound Off, then All Notes Off, on each of the 16 channels.
void notes_off(int index) {
  if (index == kOff) return;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    const uint8_t sound_off[3] = {uint8_t(0xB0 + channel), 0x78, 0x00};
    const uint8_t notes_off[3] = {uint8_t(0xB0 + channel), 0x7B, 0x00};
    entries[index].midi(sound_off, 3);
    entries[index].midi(notes_off, 3);
  }
}

// --- Loading (synth thread, under engine_mutex) ------------------------------------

// A load goes on only while the thread runs and no newer module request
// came in; it looks before every file.
bool current() {
  return running.load(std::memory_order_acquire) &&
         request_seq.load(std::memory_order_acquire) == loading_seq;
}

// The SoundFont read callback; the user pointer is the open file. A newer
// request cuts a long wave import short.
bool read_soundfont(void* user, uint64_t offset, void* destination, size_t length) {
  if (!current()) return false;
  FILE* file = static_cast<FILE*>(user);
  if (offset > uint64_t(INT64_MAX) || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    return false;
  }
  return std::fread(destination, 1, length, file) == length;
}

bool load_sc55(const char*& error) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(files_mutex);
    if (waves_selected >= 0 && size_t(waves_selected) < soundfonts.size()) {
      name = soundfonts[size_t(waves_selected)];
    }
  }
  // A SoundFont that does not open leaves the ROM's own waves, silently.
  FILE* file = name.empty() ? nullptr : std::fopen((data_dir + "/fluidsynth/" + name).c_str(), "rb");
  gs55::WaveSource source{file, read_soundfont};
  const gs55::WaveSource* waves = file ? &source : nullptr;

  bool result = false;
  if (gs55::has_roms()) {
    result = gs55::set_waves(waves, error);
  } else {
    std::vector<std::string> paths;
    if (!list_files(folder(kSc55), paths)) {
      error = kNoFolder[kSc55];
    } else {
      gs55::Roms roms;
      bool abandoned = false;
      for (const std::string& path : paths) {
        if (!current()) {
          abandoned = true;
          break;
        }
        Bytes bytes;
        if (read_file(path, bytes, kRomLimit)) gs55::add_rom(roms, std::move(bytes));
      }
      if (!abandoned && current()) result = gs55::create(std::move(roms), error, waves);
    }
  }
  if (file) std::fclose(file);
  return result;
}

bool load_sc88(const char*& error) {
  std::vector<std::string> paths;
  if (!list_files(folder(kSc88), paths)) {
    error = kNoFolder[kSc88];
    return false;
  }
  sc88::Roms roms;
  for (const std::string& path : paths) {
    if (!current()) return false;
    std::string name = base_name(path);
    if (strcasecmp(name.c_str(), "sc88pro_valid.bin") == 0) {
      read_file(path, roms.control, kRomLimit);
      continue;
    }
    int slot = sc88::wave_rom_index(name.c_str());
    // The first file in sorted order wins a slot.
    if (slot >= 0 && roms.waves[slot].empty()) {
      read_file(path, roms.waves[slot], sc88::WAVE_ROM_SIZES[slot]);
    }
  }
  return sc88::create(std::move(roms), error);
}

// The card image at `index` of the card list, empty for none or for a file
// that cannot be read or is no card.
Bytes read_card(int32_t index) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(files_mutex);
    if (index >= 0 && size_t(index) < cards.size()) name = cards[size_t(index)];
  }
  Bytes image;
  if (name.empty()) return image;
  if (!read_file(folder(kCm64) + "/" + name, image, kRomLimit) || !cm64::is_card(image)) {
    image.clear();
  }
  return image;
}

bool load_cm64(const char*& error) {
  std::vector<std::string> paths;
  if (!list_files(folder(kCm64), paths)) {
    error = kNoFolder[kCm64];
    return false;
  }
  cm64::Roms* roms = cm64::new_roms();
  for (const std::string& path : paths) {
    if (!current()) {
      cm64::delete_roms(roms);
      return false;
    }
    Bytes bytes;
    if (read_file(path, bytes, kRomLimit)) cm64::add_rom(roms, std::move(bytes));
  }
  Bytes card = read_card(card_selected);
  return cm64::create(roms, card, error);
}

bool load_mu2000(const char*& error) {
  std::vector<std::string> paths;
  if (!list_files(folder(kMu2000), paths)) {
    error = kNoFolder[kMu2000];
    return false;
  }
  mu2000::Roms roms;
  for (const std::string& path : paths) {
    if (!current()) return false;
    Bytes bytes;
    if (read_file(path, bytes, kMu2000Limit)) {
      mu2000::add_rom(roms, base_name(path).c_str(), std::move(bytes));
    }
  }
  return mu2000::create(std::move(roms), error);
}

bool load(int index, const char*& error) {
  switch (index) {
    case kSc55: return load_sc55(error);
    case kSc88: return load_sc88(error);
    case kCm64: return load_cm64(error);
    case kMu2000: return load_mu2000(error);
    default: return false;
  }
}

// --- The synth thread ----------------------------------------------------------------

// Drives OFF or a built module at once; loads any other first. Only a load
// that still belongs to the newest request publishes its outcome.
void switch_to(int index, uint32_t seq) {
  if (index == kOff || entries[index].ready.load(std::memory_order_acquire)) {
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
    if (ok) entries[index].ready.store(true, std::memory_order_release);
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

// A rescan found ROMs that call for another CM-64 model than the one built:
// the engine goes, and comes back at once when it was the active one.
// Returns whether it acted.
bool rebuild_cm64(int& driven) {
  if (!cm64_rescanned.exchange(false, std::memory_order_acq_rel)) return false;
  if (!entries[kCm64].ready.load(std::memory_order_acquire) || !cm64::stale()) return false;
  if (driven == kCm64) driven = kOff;  // no All Notes Off: the engine goes away
  {
    std::lock_guard<std::mutex> lock(engine_mutex);
    entries[kCm64].ready.store(false, std::memory_order_release);
    cm64::destroy();
  }
  if (active.load(std::memory_order_acquire) == kCm64) {
    active.store(kOff, std::memory_order_release);
    switch_to(kCm64, request_seq.load(std::memory_order_acquire));
  }
  return true;
}

// The SC-55 takes other waves; a module request or a stop during the swap
// leaves it marked not built, to be loaded again at its next selection.
void swap_sc55_waves() {
  loading_seq = request_seq.load(std::memory_order_acquire);
  loading.store(kSc55, std::memory_order_release);
  std::lock_guard<std::mutex> lock(engine_mutex);
  const char* error = "";
  bool ok = load_sc55(error);
  loading.store(kOff, std::memory_order_release);
  if (current()) {
    if (!ok) {
      // The front fails a swap only when no engine is left: OFF is driven
      // instead of a silent SC-55, and the next selection loads it again.
      give_up(kSc55, error && *error ? error : "load failed");
    } else if (active.load(std::memory_order_acquire) == kSc55) {
      set_error(playing_note(kSc55));
    }
    return;
  }
  entries[kSc55].ready.store(false, std::memory_order_release);
  int32_t expected = kSc55;
  active.compare_exchange_strong(expected, kOff, std::memory_order_acq_rel);
  if (!running.load(std::memory_order_acquire)) {
    seen_request = request_seq.load(std::memory_order_acquire) - 1;
  }
}

// Serves new card, SoundFont and module requests; returns whether there
// were any. The driven module hears All Sound Off and All Notes Off first.
bool serve_requests(int& driven) {
  uint32_t r = request_seq.load(std::memory_order_acquire);
  uint32_t w = waves_seq.load(std::memory_order_acquire);
  uint32_t c = card_seq.load(std::memory_order_acquire);
  if (r == seen_request && w == seen_waves && c == seen_card) return false;

  notes_off(driven);
  if (c != seen_card) {
    seen_card = c;
    card_selected = card_request.load(std::memory_order_acquire);
    // Even the card in force is inserted again; an unbuilt CM-64 takes the
    // selection at its next load.
    if (entries[kCm64].ready.load(std::memory_order_acquire)) {
      Bytes image = read_card(card_selected);
      std::lock_guard<std::mutex> lock(engine_mutex);
      cm64::set_card(image);
    }
  }
  bool swapped = false;
  if (w != seen_waves) {
    seen_waves = w;
    int32_t wanted = waves_request.load(std::memory_order_acquire);
    if (wanted != waves_selected) {
      waves_selected = wanted;
      if (entries[kSc55].ready.load(std::memory_order_acquire)) {
        swap_sc55_waves();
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

// Hands every queued message to the driven module, or drops them all when
// none is driven.
void deliver_messages(int driven) {
  while (messages.read_index() != messages.write_index()) {
    uint8_t head[2];
    messages.read(head, 2);
    unsigned length = head[0] | unsigned{head[1]} << 8;
    if (length == 0) break;
    messages.read(message, length);
    if (driven != kOff) {
      entries[driven].midi(message, length);
      midi_delivered.fetch_add(1, std::memory_order_release);
    } else {
      midi_dropped.fetch_add(1, std::memory_order_release);
    }
  }
}

void render_block(int driven) {
  int16_t block[2 * kBlock_frames];
  entries[driven].render(block, kBlock_frames);

  int32_t factor = gain.load(std::memory_order_relaxed);
  if (factor != kUnityGain) {
    for (int16_t& sample : block) {
      int64_t scaled = (int64_t{sample} * factor) >> 16;
      sample = static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
    }
  }

  StereoFrame frames[kBlock_frames];
  std::memcpy(frames, block, sizeof frames);
  synth_ring().write(frames, kBlock_frames);  // with the pace target below 8192 all fit

  bool heard = std::any_of(std::begin(block), std::end(block),
                           [](int16_t s) { return s < -kQuiet || s > kQuiet; });
  if (heard) sound_at.store(now_us(), std::memory_order_relaxed);
}

void loop() {
  const HostClock idle_clock = system_clock();
  raise_thread_priority();
  set_flush_to_zero();
  int driven = kOff;
  while (running.load(std::memory_order_acquire)) {
    if (rebuild_cm64(driven)) continue;
    if (serve_requests(driven)) continue;

    int wanted = active.load(std::memory_order_acquire);
    if (wanted != driven) {
      notes_off(driven);
      driven = wanted;
    }
    deliver_messages(driven);
    if (driven == kOff) {
      // Nothing to render until a request arrives: waking every 500 us
      // would cost more than the pass itself.
      work_signal.wait_us(kOffWait_us);
    } else if (synth_ring().fill() >= pace_target()) {
      // Idling is real time even when tests simulate the host clock: that
      // clock moves only with the emulator thread's pacing.
      idle_clock.sleep_us(kIdle_us);
    } else {
      render_block(driven);
      if (entries[driven].still_playing && !entries[driven].still_playing()) give_up(driven, kStoppedPlaying);
    }
  }
  notes_off(driven);
  release_thread_state();
}

// A copy of a list entry for the calling thread.
const char* copy_of_entry(const std::vector<std::string>& list, int index, std::string& copy) {
  std::lock_guard<std::mutex> lock(files_mutex);
  copy = index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : std::string();
  return copy.c_str();
}

int count_of(const std::vector<std::string>& list) {
  std::lock_guard<std::mutex> lock(files_mutex);
  return static_cast<int>(list.size());
}

}  // namespace

void synth_set_dir(const char* path) {
  data_dir = path ? path : "";
  set_error("");
  synth_rescan();
}

void synth_rescan() {
  std::vector<std::string> paths;
  std::vector<std::string> found_fonts;
  if (list_files(data_dir + "/fluidsynth", paths)) {
    for (const std::string& path : paths) {
      std::string name = base_name(path);
      if (ends_with_ignoring_case(name, ".sf2")) found_fonts.push_back(std::move(name));
    }
  }

  cm64::forget_roms();
  std::vector<std::string> found_cards;
  if (list_files(folder(kCm64), paths)) {
    for (const std::string& path : paths) {
      Bytes bytes;
      if (!read_file(path, bytes, kRomLimit)) continue;
      if (!cm64::note_rom(bytes) && cm64::is_card(bytes)) found_cards.push_back(base_name(path));
    }
  }
  cm64_rescanned.store(true, std::memory_order_release);
  work_signal.notify();

  std::lock_guard<std::mutex> lock(files_mutex);
  soundfonts = std::move(found_fonts);
  cards = std::move(found_cards);
}

void synth_start() {
  if (running.exchange(true, std::memory_order_acq_rel)) return;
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
    entries[index].ready.store(false, std::memory_order_release);
  }
  request_target.store(kOff, std::memory_order_release);
  request_seq.store(0, std::memory_order_release);
  waves_request.store(-1, std::memory_order_release);
  waves_seq.store(0, std::memory_order_release);
  card_request.store(-1, std::memory_order_release);
  card_seq.store(0, std::memory_order_release);
  cm64_rescanned.store(false, std::memory_order_release);
  seen_request = 0;
  seen_waves = 0;
  seen_card = 0;
  waves_selected = -1;
  card_selected = -1;
  loading_seq = 0;
  active.store(kOff, std::memory_order_release);
  loading.store(kOff, std::memory_order_release);
  gain.store(kUnityGain, std::memory_order_relaxed);
  sound_at.store(0, std::memory_order_relaxed);
  midi_received.store(0, std::memory_order_relaxed);
  midi_delivered.store(0, std::memory_order_relaxed);
  midi_dropped.store(0, std::memory_order_relaxed);
  // The stopped thread is the ring's only reader, so reading here is safe.
  while (messages.fill() > 0) messages.read(message, kRingBytes);
  machine_route.store(nullptr, std::memory_order_release);
  data_dir.clear();
  {
    std::lock_guard<std::mutex> files_lock(files_mutex);
    soundfonts.clear();
    cards.clear();
  }
  set_error("");
}

void synth_midi(const uint8_t* bytes, int length) {
  midi_received.fetch_add(1, std::memory_order_relaxed);
  if (!bytes || length < 1 || length > kMaxMessage) return;
  if (active.load(std::memory_order_acquire) == kOff) return;
  const uint8_t head[2] = {uint8_t(length & 0xFF), uint8_t(length >> 8)};
  messages.write_record(head, 2, bytes, static_cast<uint32_t>(length));
}

uint32_t synth_midi_delivered() { return midi_delivered.load(std::memory_order_acquire); }
uint32_t synth_midi_dropped() { return midi_dropped.load(std::memory_order_acquire); }

uint64_t synth_last_sound_us() { return sound_at.load(std::memory_order_relaxed); }

void synth_set_machine_route(MachineMidiRoute* route) {
  machine_route.store(route, std::memory_order_release);
}

}  // namespace mac

using namespace mac;

// --- Module selection and state -----------------------------------------------------

const char* mac_synth_name(int index) {
  switch (index) {
    case kOff: return "OFF";
    case kSc55: return "SC-55";
    case kSc88: return "SC-88PRO";
    case kCm64: return cm64::model_name();
    case kMu2000: return "MU2000";
    default: return "";
  }
}

int mac_synth_available(int index) {
  if (index == kOff) return 1;
  if (index < 0 || index >= kSynthModules) return 0;
  return is_directory(folder(index)) ? 1 : 0;
}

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

int mac_midi_received(void) {
  return static_cast<int>(midi_received.load(std::memory_order_relaxed));
}

void mac_set_midi_gain_db(int db) {
  db = std::clamp(db, -kMaxGain_db, kMaxGain_db);
  double factor = std::pow(10.0, db / 20.0) * kUnityGain + 0.5;
  gain.store(static_cast<int32_t>(factor), std::memory_order_relaxed);
}

// --- SoundFonts and cards ---------------------------------------------------------

int mac_soundfont_count(void) { return count_of(soundfonts); }

const char* mac_soundfont_name(int index) {
  thread_local std::string copy;
  return copy_of_entry(soundfonts, index, copy);
}

void mac_set_sc55_waves(int index) {
  waves_request.store(index, std::memory_order_release);
  waves_seq.fetch_add(1, std::memory_order_release);
  work_signal.notify();
}

int mac_cm64_card_count(void) { return count_of(cards); }

const char* mac_cm64_card_name(int index) {
  thread_local std::string copy;
  return copy_of_entry(cards, index, copy);
}

void mac_set_cm64_card(int index) {
  card_request.store(index, std::memory_order_release);
  card_seq.fetch_add(1, std::memory_order_release);
  work_signal.notify();
}

int mac_cm64_card_slot(void) { return cm64::has_card_slot() ? 1 : 0; }

// --- Panel hand-off ----------------------------------------------------------------

namespace {

// The MU2000 panel's lit window, the part the synth panel shows.
constexpr int kMu2000FirstRow = 59;
constexpr int kMu2000Rows = 152;

int draw_text_panel(int index, uint16_t* pixels, int width, int height) {
  synth_lcd::Frame frame;
  frame.lit = 0;
  std::memset(frame.text, ' ', sizeof frame.text);
  std::memset(frame.user_chars, 0, sizeof frame.user_chars);
  std::memset(frame.levels, 0, sizeof frame.levels);
  frame.meter_bitmap = 0;
  // A front without a display yet leaves a blank amber panel.
  frame.background = 0xFF6F0F;
  frame.unlit_dot = 0xC85000;

  unsigned long ms = static_cast<unsigned long>(now_ns() / 1000000);
  bool filled = index == kSc55 ? gs55::lcd(frame, ms)
              : index == kSc88 ? sc88::lcd(frame)
                               : cm64::lcd(frame, ms);
  if (!filled || width < 1 || height < 1) return 0;
  if (int64_t{width} * height > synth_lcd::kMaxPixels) return 0;
  synth_lcd::draw_rows(pixels, width, width, height, frame, 0, height);
  return 1;
}

int draw_mu2000_panel(uint16_t* pixels, int width, int height) {
  if (width < mu2000_lcd::kWidth || height < kMu2000Rows) return 0;
  mu2000::Lcd lcd;
  if (!mu2000::lcd(lcd)) return 0;
  static uint16_t full[mu2000_lcd::kWidth * mu2000_lcd::kHeight];
  mu2000_lcd::draw_rows(full, mu2000_lcd::kWidth, lcd, 0, mu2000_lcd::kHeight);
  for (int row = 0; row < kMu2000Rows; ++row) {
    std::memcpy(pixels + size_t(row) * size_t(width),
                full + size_t(kMu2000FirstRow + row) * mu2000_lcd::kWidth,
                mu2000_lcd::kWidth * sizeof(uint16_t));
  }
  return 2;
}

}  // namespace

int mac_synth_lcd(uint16_t* pixels, int width, int height) {
  // Never wait: while the synth thread builds or destroys an engine there is
  // simply no picture this time.
  std::unique_lock<std::mutex> lock(engine_mutex, std::try_to_lock);
  int index = active.load(std::memory_order_acquire);
  if (!lock.owns_lock() || !pixels || index == kOff ||
      !entries[index].ready.load(std::memory_order_acquire)) {
    return 0;
  }
  if (index == kMu2000) return draw_mu2000_panel(pixels, width, height);
  return draw_text_panel(index, pixels, width, height);
}
