/*
 * Keeps two flags for the main loop: whether the runtime started and whether quitting was asked
 * for.
 */
#include "app/session.h"

#include "app/data_folder.h"
#include "app/disk_slots.h"
#include "runtime/emulator.h"

namespace {

bool started = false;
bool quitting = false;

}  // namespace

const char* app_try_start() {
  const char* missing = nullptr;
  // A failed init without a name reports "iplrom.dat" as missing.
  if (mac_init(data_dir().c_str(), &missing) != 0) return missing ? missing : "iplrom.dat";
  ui_apply_at_launch();
  mac_start();
  started = true;
  return nullptr;
}

bool app_started() { return started; }

void app_quit() { quitting = true; }

bool app_quitting() { return quitting; }
