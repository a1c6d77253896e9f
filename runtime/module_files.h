// The files of the data folder as the modules see them: a module's folder
// offered to it before a build, and at a rescan the files the modules follow
// and the option candidates of each kind.
#pragma once

#include <string>
#include <vector>

#include "runtime/module_options.h"
#include "synth/sound_module.h"

namespace mac {

// Offers every file of the folder within the module's size limit, in byte
// order of names. `current` is asked before every file: once it says no,
// the offers are discarded and the result is false. False with `error` set
// when there is no folder.
bool offer_folder(synth::SoundModule& module, const std::string& dir, bool (*current)(), const char*& error);

// Every module that follows its files (or finds its options by content)
// forgets them and notices each file of its folder afresh; `found` gets the
// option candidates of each kind, by file name.
void rescan_module_files(std::vector<std::string> (&found)[kOptionKinds]);

}  // namespace mac
