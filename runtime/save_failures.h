// Failures to save the user's data reach the window, not only standard
// error: the machine's log lines that report a save that failed are kept
// until the front end takes them, once each.
#pragma once

#include "machine/core_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// The oldest save failure not yet taken, copied into out (cut to fit, with a
// terminating NUL); 1 when there was one, else 0. Main thread.
int mac_take_save_failure(char* out, int capacity);

#ifdef __cplusplus
}

namespace mac {

// Puts a watch on the host table's log slot: every line still goes where it
// went, and the lines that report a failed save are also kept for
// mac_take_save_failure.
void watch_save_failures(x68k_host& host);

}  // namespace mac
#endif
