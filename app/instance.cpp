// No socket yet: every start runs as an instance of its own.
#include "app/instance.h"

bool instance_forward(const std::string&) { return false; }
void instance_listen() {}
std::vector<std::string> instance_poll() { return {}; }
void instance_close() {}
