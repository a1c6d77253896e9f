// No check is made yet, so none is ever in flight.
#include "app/update_check.h"

void update_check_start(Settings&, const char*, long) {}
void update_check_shutdown() {}
