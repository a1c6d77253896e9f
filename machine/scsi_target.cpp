#include "machine/scsi_target.h"

#include <cstdio>
#include <cstring>

namespace x68k {

int ScsiTarget::set_image(const char* path) {
  if (!path) {
    path_[0] = 0;
    phase_ = kBusFree;
    return 0;
  }
  if (std::strlen(path) > 299) return -1;
  std::snprintf(path_, sizeof path_, "%s", path);
  phase_ = kBusFree;
  return 0;
}

bool ScsiTarget::select() { return false; }

int ScsiTarget::phase() { return phase_; }

uint8_t ScsiTarget::in() { return 0; }

void ScsiTarget::out(uint8_t) {}

void ScsiTarget::release() {}

}  // namespace x68k
