// Returns to the XG defaults, and the part and A/D mutes.
#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

void native_engine::xg_reset(bool) {}

void native_engine::set_part_mute(uint64_t mask, uint8_t ad_bits) {
  part_mute = mask;
  ad_mute = ad_bits;
  ad_refresh();
}

void native_engine::ad_refresh() {}

}  // namespace zar2000
