/*
 * Keeps, for each option kind, the list of candidate file names and the user's pending choice in
 * one ModuleOptions reached through module_options(). The lists are read and replaced under
 * lists_mutex_. A choice is published without the lock, as an index plus a bumped sequence number,
 * and then the wake signal, when one is set, is notified. The C functions at the end expose the
 * wave and card kinds to the front end.
 */
#include "runtime/module_options.h"

#include <utility>

#include "runtime/module_rows.h"
#include "runtime/synth_api.h"

namespace mac {

using synth::OptionKind;

namespace {

ModuleOptions options;

}  // namespace

int ModuleOptions::count(OptionKind::Value kind) const {
  std::lock_guard<std::mutex> lock(lists_mutex_);
  return static_cast<int>(options_[kind].names.size());
}

const char* ModuleOptions::name(OptionKind::Value kind, int index, std::string& copy) const {
  std::lock_guard<std::mutex> lock(lists_mutex_);
  const std::vector<std::string>& list = options_[kind].names;
  // An index out of range, negative included, gives "". Copying under the lock keeps the name
  // valid after a later replace_lists.
  copy = index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : std::string();
  return copy.c_str();
}

void ModuleOptions::request(OptionKind::Value kind, int index) {
  // The index is stored before seq is bumped, both with release, so a reader that loads seq with
  // acquire and sees the new count also sees this index.
  options_[kind].request.store(index, std::memory_order_release);
  options_[kind].seq.fetch_add(1, std::memory_order_release);
  if (WakeSignal* wake = wake_.load(std::memory_order_acquire)) wake->notify();
}

std::string ModuleOptions::selected_name(OptionKind::Value kind) const {
  const ModuleOption& option = options_[kind];
  std::lock_guard<std::mutex> lock(lists_mutex_);
  if (option.selected >= 0 && size_t(option.selected) < option.names.size()) {
    return option.names[size_t(option.selected)];
  }
  return std::string();
}

void ModuleOptions::replace_lists(std::vector<std::string> (&found)[kOptionKinds]) {
  std::lock_guard<std::mutex> lock(lists_mutex_);
  // Moves each list out, so the vectors in `found` are left valid but unspecified.
  for (int kind = 0; kind < kOptionKinds; ++kind) options_[kind].names = std::move(found[kind]);
}

void ModuleOptions::reset() {
  std::lock_guard<std::mutex> lock(lists_mutex_);
  for (ModuleOption& option : options_) {
    option.names.clear();
    // -1 means no pending choice; seen and selected go back to their starting values with the
    // counter.
    option.request.store(-1, std::memory_order_release);
    option.seq.store(0, std::memory_order_release);
    option.seen = 0;
    option.selected = -1;
  }
}

ModuleOptions& module_options() { return options; }

}  // namespace mac

using namespace mac;

int mac_soundfont_count(void) { return module_options().count(OptionKind::kWaves); }

const char* mac_soundfont_name(int index) {
  // One copy per thread: the returned pointer stays valid until this thread asks for a name again.
  thread_local std::string copy;
  return module_options().name(OptionKind::kWaves, index, copy);
}

void mac_set_sc55_waves(int index) { module_options().request(OptionKind::kWaves, index); }

int mac_cm64_card_count(void) { return module_options().count(OptionKind::kCard); }

const char* mac_cm64_card_name(int index) {
  thread_local std::string copy;
  return module_options().name(OptionKind::kCard, index, copy);
}

void mac_set_cm64_card(int index) { module_options().request(OptionKind::kCard, index); }

// 1 only when the card row has a module and that module takes an option.
int mac_cm64_card_slot(void) {
  synth::SoundModule* module = module_of(row_of(OptionKind::kCard));
  return module && module->takes_option() ? 1 : 0;
}
