// The check for a newer version of Yantu.
#pragma once

#include "app/settings.h"

// platform: "linux" or "portmaster"; now: Unix seconds.
void update_check_start(Settings& settings, const char* platform, long now);
// Waits at most 1 s for a check in flight.
void update_check_shutdown();
