// Copying the user's ROM dumps into the data folder: one X68000 system ROM
// named by its size, or a sound-module folder filled from a file, a folder
// tree or a ZIP archive. Every file is written through a ".part" file that
// is renamed over the target only when complete, so an interrupted import
// never leaves a half-written ROM under a real name. The calls run on the
// calling thread and may take long: the front end calls them on a worker.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Copies a file of 8192, 131072 or 786432 bytes to "scsiexrom.dat",
// "iplrom.dat" or "cgrom.dat" in the data folder and returns that name (a
// static string); null when it cannot.
const char* mac_import_system_rom(const char* data_dir, const char* path);

// Fills the module folder ("sc55", "sc88pro", "cm64", "mu2000" or
// "fluidsynth") of the data folder from `path` and returns the number of
// files written, or -1. The synth host rescans its folders after a success.
int mac_import_file(const char* data_dir, const char* folder, const char* path);

// Why the calling thread's last import failed, as a sentence for the user
// ("" after a success). Valid until this thread imports again.
const char* mac_import_error(void);

// The files the calling thread's last mac_import_file left out because a
// later file of the same name took their place in the flat module folder,
// joined by ", " (paths inside the folder tree, names inside an archive);
// "" when none. Valid until this thread imports again.
const char* mac_import_skipped(void);

// The name under which a file is stored: the part of the path after its
// last "/", or, for a descriptor path ("/proc/self/fd/N", as file dialog
// portals hand out), the name of the file the descriptor refers to. Valid
// until this thread calls again.
const char* mac_import_name(const char* path);

// For quitting: imports in progress stop at their next step and remove
// their ".part" files, and every later import fails at once.
void mac_import_cancel(void);

#ifdef __cplusplus
}
#endif
