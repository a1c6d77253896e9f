// The update check's notice, centred over the picture. Main thread only.
#pragma once

#include "app/settings.h"

// Once per frame: takes a finished check, then draws the notice while it is
// shown. handheld: larger text, the page address written out (a handheld has
// no browser), and Enter or Escape close it.
void update_check_draw(Settings& s, bool handheld);
