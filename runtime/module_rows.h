// The module list as the user sees it: row 0 is OFF, the rows after it the
// modules of synth/sound_modules.h in their order, each with its folder
// under the data folder.
#pragma once

#include <string>

#include "synth/sound_module.h"

namespace mac {

inline constexpr int kOff = 0;

// The module of a row, null for OFF and anything outside the table.
synth::SoundModule* module_of(int index);

// The row whose module takes options of a kind, or OFF for none.
int row_of(synth::OptionKind::Value value);

// Main thread, while the synth thread is stopped.
void set_data_folder(const char* path);
// The folder that holds a module's files.
std::string module_folder(int index);
// The folder that holds a module's option candidates.
std::string option_folder(int index);

}  // namespace mac
