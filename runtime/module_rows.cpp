/*
 * Maps the user's module rows to the synth's module table and builds their folders from one data
 * folder set at startup. Row 0 is OFF and row n is table entry n - 1. The mac_* calls name each
 * row and report a module as available only when its folder exists as a directory.
 */
#include "runtime/module_rows.h"

#include "runtime/file_host.h"
#include "runtime/synth_api.h"
#include "synth/sound_modules.h"

namespace mac {

static_assert(kSynthModules == 1 + synth::kModules, "OFF and the modules");

namespace {

std::string data_dir;

}  // namespace

synth::SoundModule* module_of(int index) {
  return index > kOff && index < kSynthModules ? &synth::module_at(index - 1) : nullptr;
}

int row_of(synth::OptionKind::Value value) {
  for (int index = kOff + 1; index < kSynthModules; ++index) {
    if (module_of(index)->option_kind().value == value) return index;
  }
  return kOff;
}

void set_data_folder(const char* path) { data_dir = path ? path : ""; }

// Expects a module row: for OFF or a row outside the table, module_of is null and is dereferenced
// here.
std::string module_folder(int index) { return data_dir + "/" + module_of(index)->folder(); }

std::string option_folder(int index) {
  const synth::OptionKind kind = module_of(index)->option_kind();
  return kind.folder ? data_dir + "/" + kind.folder : module_folder(index);
}

}  // namespace mac

using namespace mac;

const char* mac_synth_name(int index) {
  if (index == kOff) return "OFF";
  synth::SoundModule* module = module_of(index);
  return module ? module->name() : "";
}

int mac_synth_available(int index) {
  if (index == kOff) return 1;
  if (!module_of(index)) return 0;
  return is_directory(module_folder(index)) ? 1 : 0;
}
