// The ROM collection behind the front's opaque `cm64::Roms`. Only the front
// and tests that hand the front a collection of their own include this.
#pragma once

#include "synth/cm64/rom_collector.h"

namespace cm64 {

struct Roms : cm64sim::RomCollector {
  using RomCollector::RomCollector;
};

}  // namespace cm64
