// The ROM import of the settings window: the picked files are copied into
// the data folder on a worker thread, one at a time, and each leaves a line
// in a short log that the window shows. One import runs at a time.
#pragma once

#include <string>
#include <vector>

// Starts importing `paths` into the data folder: system ROMs when `folder`
// is empty, else one of "sc55", "sc88pro", "cm64", "mu2000", "fluidsynth".
// Does nothing for no paths or while an import runs.
void start_import(const std::vector<std::string>& paths, const std::string& folder);
// The same into a given data folder (the folder is read on the main thread,
// so the worker never races its first computation).
void start_import_into(const std::string& data_folder, const std::vector<std::string>& paths,
                       const std::string& folder);

// The log lines of the last import ("IMPORTING…" while one runs).
std::vector<std::string> import_log();
bool import_running();
// True once after each import has finished.
bool import_take_done();

// At quit: the import in progress stops at its next step, removing its
// ".part" file, and the call waits for the worker (at most a few seconds).
void import_shutdown();
