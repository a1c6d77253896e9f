// The runtime's start as the interface asks for it, and the end of the
// program: whether the emulator runs, and whether the user asked to quit.
// Main thread only.
#pragma once

// Starts the runtime on the data folder; null on success, else the name of
// the missing system ROM.
const char* app_try_start();
bool app_started();
// The main loop ends at the end of the pass in which this was called.
void app_quit();
bool app_quitting();
