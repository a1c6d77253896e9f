// Where this build looks for newer versions. The address is the build
// setting YANTU_UPDATE_SERVER (for example https://example.org); it is empty
// unless the build sets it, and without it no check is ever made, neither
// at start nor on request.
#pragma once

// The server's address without a trailing "/"; "" when the build has none.
const char* update_server();

// What the menus show in place of the check when the build has no server.
inline constexpr const char* kNoUpdateServerText = "No update server is set for this build";
