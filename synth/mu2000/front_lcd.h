// The picture the MU2000 front hands the synth host.
#pragma once

#include <cstdint>

namespace mu2000 {

// The front-panel picture. Cells 0-23 are the top display row from left to
// right, 24-47 the bottom row; each holds 8 rows from the top, bits 4-0 the
// five dots from the left. Cells 19-23 and 44-47 carry the bar bitmap and
// indicator segments as single bits. The contrast byte, 1-8, is the panel's
// contrast setting plus one.
struct Lcd {
  uint8_t cells[48][8];
  uint8_t contrast;
};
static_assert(sizeof(Lcd) == 48 * 8 + 1);

}  // namespace mu2000
