// The single-instance socket: a second desktop start hands its game to the
// running one over a Unix stream socket and leaves. One connection carries
// one message, the bytes of an absolute path (possibly none), ended by
// closing the connection. Only processes of the same user are trusted, in
// both directions. Main thread only.
#pragma once

#include <string>
#include <vector>

// True when a running instance of this user took the path (possibly empty).
bool instance_forward(const std::string& path);
// Listens for later starts; a failure only turns the feature off.
void instance_listen();
// The messages received since the last call, in order of arrival.
std::vector<std::string> instance_poll();
// Closes the listening socket and removes its file.
void instance_close();
