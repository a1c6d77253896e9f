// The machine's buttons and settings in the emulation API: reset, NMI, CPU
// clock, RAM size and floppy timing, each posted to the emulator thread.
#include "runtime/emulator.h"

#include "machine/core_api.h"
#include "runtime/emulator_commands.h"

using mac::post;

void mac_reset(void) {
  post([] { x68k_reset(); });
}

void mac_nmi(void) {
  post([] { x68k_nmi(); });
}

void mac_set_cpu_mhz(int mhz) {
  post([mhz] { x68k_set_cpu_mhz(static_cast<unsigned>(mhz)); });
}

void mac_set_ram_mb(int mb) {
  post([mb] {
    if (mb != 0) {
      x68k_set_ram_mb(static_cast<unsigned>(mb));
    } else {
      x68k_set_default_ram_mb(8);
    }
  });
}

void mac_set_fd_wait(int mode) {
  post([mode] { x68k_set_fd_wait(mode); });
}
