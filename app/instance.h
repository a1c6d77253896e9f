// The single-instance socket: a second desktop start hands its game to the
// running one.
#pragma once

#include <string>
#include <vector>

// True when a running instance took the path (possibly empty).
bool instance_forward(const std::string& path);
void instance_listen();
// The messages received since the last call, in order of arrival.
std::vector<std::string> instance_poll();
void instance_close();
