/*
 * Starts the benchmark machine from a temporary directory holding copies of the bench IPL ROM and
 * the CG ROM, then steps it a frame at a time, moving the host clock on and emptying the host's
 * audio and MIDI buffers after each.
 */
#include "bench/machine/busy_machine.h"

#include <filesystem>

#include "machine/machine.h"

namespace busy_machine {

Machine::Machine(unsigned cpu_mhz, machine_host::Options slots)
    : host_(std::make_unique<machine_host::Host>(slots)) {
  std::filesystem::copy_file(MACHINE_BENCH_ROM_IPLROM, dir_.file("iplrom.dat"));
  std::filesystem::copy_file(YANTU_TEST_CGROM, dir_.file("cgrom.dat"));
  x68k::machine()->ram_forced = false;
  if (x68k_set_cpu_mhz(cpu_mhz) != 0) {
    error_ = "CPU clock refused";
    return;
  }
  const char* missing = nullptr;
  if (x68k_init(host_->table(), dir_.path().c_str(), &missing) != 0) {
    error_ = "the ROMs did not load";
    return;
  }
  for (int i = 0; i < 120; ++i) run_frame();
}

uint64_t Machine::run_frame() {
  x68k_run_frame(&frame_);
  host_->advance_us(uint64_t(frame_.frame_us));
  // The slot's values are halved to count them as frames.
  const uint64_t made = uint64_t(frame_.audio_frames) + host_->audio.size() / 2;
  host_->audio.clear();
  host_->audio_chunks.clear();
  host_->midi.clear();
  return made;
}

}  // namespace busy_machine
