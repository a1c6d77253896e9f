#include "app/update_server.h"

// Set by the build (the CMake cache variable of the same name). An address
// nobody controls would let whoever takes it announce a "new version" of
// their own, so there is no default.
#ifndef YANTU_UPDATE_SERVER
#define YANTU_UPDATE_SERVER ""
#endif

const char* update_server() { return YANTU_UPDATE_SERVER; }
