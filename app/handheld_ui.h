// The drawing of handheld mode: the overlay menu over the picture and the
// on-screen keyboard. Main thread only.
#pragma once

// The on-screen keyboard and, while it is open, the menu; once per frame in
// handheld mode.
void handheld_draw();
