// The update server for tests that drive the check with a fake curl: linked
// ahead of the front end's library, it takes the place of the build's
// setting, so the check runs whatever the build was configured with.
#include "app/update_server.h"

const char* update_server() { return "https://updates.example.test"; }
