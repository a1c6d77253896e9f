// The machine benchmark's busy program (machine_bench_rom.c: the CPU on a
// sieve and a CRC, the text screen scrolling a line per frame, an OPM chord,
// the ADPCM by DMA) started in the emulated X68000, for every benchmark that
// runs it frame by frame, so that they all load the machine the same way.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/core_api.h"
#include "tests/support/machine_host.h"

namespace busy_machine {

class Machine {
 public:
  // Starts the machine at `cpu_mhz` with the host slots `slots` sets, then
  // runs two seconds, time for the ROM to fill the screen and key the chord.
  Machine(unsigned cpu_mhz, machine_host::Options slots);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Null once the machine runs, else why it does not.
  const char* error() const { return error_; }

  // One frame, with the host clock moved on by its length. Audio that left
  // through the host's slot is dropped, as the program's audio thread takes
  // it; so are MIDI messages. Returns the 48 kHz frames it made, in the
  // frame or through the slot.
  uint64_t run_frame();
  const x68k_frame& frame() const { return frame_; }

 private:
  machine_host::TempDir dir_;
  std::unique_ptr<machine_host::Host> host_;
  x68k_frame frame_{};
  const char* error_ = nullptr;
};

}  // namespace busy_machine
