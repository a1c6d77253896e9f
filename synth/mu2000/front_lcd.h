// The picture the MU2000 front hands the synth host.
#pragma once

#include "synth/sound_module.h"

namespace mu2000 {

// The front-panel picture (synth::DotPicture). Cells 19-23 and 44-47 carry
// the bar bitmap and indicator segments as single bits.
using Lcd = synth::DotPicture;

}  // namespace mu2000
