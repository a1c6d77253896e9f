// What a medium's file name says about its format: the image kinds are told
// apart by their extension, as the user named the file.
#pragma once

#include <cstring>

namespace x68k {

// True when the name ends in a full stop and the three-letter word (given in
// lower case), in any letter case: "GAME.D88" has the extension "d88".
inline bool has_extension(const char* name, const char* word) {
  const size_t length = std::strlen(name);
  if (length < 4) return false;
  const char* ext = name + length - 4;
  if (ext[0] != '.') return false;
  for (int i = 0; i < 3; ++i) {
    char c = ext[1 + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace x68k
