// A GoogleTest fixture that boots the one machine from synthetic ROMs in a
// temporary data folder, with the test host of machine_host.h.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "tests/support/machine_host.h"
#include "tests/support/test_roms.h"

namespace machine_host {

class MachineTest : public ::testing::Test {
 protected:
  // Puts back every setting that outlives x68k_init, then boots.
  void boot(const std::vector<uint16_t>& program = test_roms::idle_program(), Options options = {}) {
    host = std::make_unique<Host>(options);
    test_roms::write_system_roms(dir.path(), test_roms::ipl_rom(program));
    start(host->table());
  }

  void frame() { frames(1); }
  // Runs n frames; returns their emulated duration in microseconds.
  int64_t frames(int n) {
    x68k_frame f;
    int64_t us = 0;
    for (int i = 0; i < n; ++i) {
      x68k_run_frame(&f);
      us += f.frame_us;
    }
    return us;
  }

  // Puts back every setting that outlives x68k_init and starts the machine
  // from the ROM files in the data folder, reaching the host through `table`.
  void start(const x68k_host* table) {
    x68k::Machine* m = x68k::machine();
    m->cpu_mhz = 10;
    m->ram_mb = 2;
    m->ram_forced = false;
    m->pending_sram_ram_bytes = 0;
    x68k_set_midi_devices(0);
    x68k_set_midi_device(0);
    x68k_set_line_hook(nullptr);
    x68k_set_gpu_compose(0);
    const char* missing = nullptr;
    ASSERT_EQ(x68k_init(table, dir.path().c_str(), &missing), 0) << (missing ? missing : "");
  }

  TempDir dir;
  std::unique_ptr<Host> host;
};

}  // namespace machine_host
