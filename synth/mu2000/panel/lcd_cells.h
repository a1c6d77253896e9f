// Writing text into LCD cells: characters up to the first NUL, never past
// the last cell given.
#pragma once

#include <cstdint>
#include <string>

namespace zar2000::lcd_cells {

inline void put(uint8_t* cells, const char* text, int count) {
  for (int i = 0; i < count && text[i]; ++i) cells[i] = uint8_t(text[i]);
}
inline void put(uint8_t* cells, const std::string& text, int count) { put(cells, text.c_str(), count); }

}  // namespace zar2000::lcd_cells
