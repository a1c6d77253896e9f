// What the modules can take besides their ROMs (the SoundFont waves, the
// card) as the user chooses it: per kind the candidates found at the last
// rescan, the request made, and the choice in force.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/wake_signal.h"
#include "synth/sound_module.h"

namespace mac {

inline constexpr int kOptionKinds = 3;  // indexed by OptionKind::Value; none unused

struct ModuleOption {
  std::vector<std::string> names;  // under the lists' mutex
  std::atomic<int32_t> request{-1};
  std::atomic<uint32_t> seq{0};
  uint32_t seen = 0;       // synth thread
  int32_t selected = -1;   // synth thread; every load of the module uses it
};

class ModuleOptions {
 public:
  // The request and choice of a kind; its names only through the calls below.
  ModuleOption& operator[](int kind) { return options_[kind]; }

  // Any thread.
  int count(synth::OptionKind::Value kind) const;
  // A copy of a list entry, "" outside the list; valid while `copy` is.
  const char* name(synth::OptionKind::Value kind, int index, std::string& copy) const;
  // Asks the synth thread for another choice (value, then sequence number),
  // and wakes it through the signal given to `wake_with` (none: it is not woken).
  void request(synth::OptionKind::Value kind, int index);
  void wake_with(WakeSignal* signal) { wake_.store(signal, std::memory_order_release); }
  // The synth thread: the name of the choice in force, "" for none.
  std::string selected_name(synth::OptionKind::Value kind) const;

  // A rescan's lists, by kind.
  void replace_lists(std::vector<std::string> (&found)[kOptionKinds]);
  // No lists, no requests, no choices: as at process start.
  void reset();

 private:
  mutable std::mutex lists_mutex_;
  ModuleOption options_[kOptionKinds];
  std::atomic<WakeSignal*> wake_{nullptr};
};

// The synth host's one set, which the mac_* option calls reach.
ModuleOptions& module_options();

}  // namespace mac
