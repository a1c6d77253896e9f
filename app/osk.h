// The on-screen X68000 keyboard as a model: the key layout, a cursor the pad
// moves over it, the key held down through A, and the sticky SHIFT and CTRL.
// It knows nothing of drawing; keys leave through the emit function.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OskKey {
  std::string label;  // UTF-8
  uint8_t code;       // X68000 key code
  float width;        // in key units; every row is 23 units wide
};

inline constexpr int kOskRowCount = 6;
inline constexpr float kOskRowUnits = 23.0f;

// The X68000 keyboard, row by row from the function keys to the space bar.
extern const std::array<std::vector<OskKey>, kOskRowCount> OSK_ROWS;

class Osk {
 public:
  // Sends one key to the machine: (X68000 key code, pressed).
  using Emit = std::function<void(int code, bool pressed)>;

  explicit Osk(Emit emit);

  // Moves the cursor; a row change keeps the key nearest the old centre.
  // Both directions wrap around.
  void move(int dx, int dy);
  // A pressed (down) or released on the key under the cursor.
  void press(bool down);
  bool latched(int code) const;
  // Lets go of the key held through A; latched modifiers stay down.
  void release_held();
  // Lets go of everything the keyboard holds down in the machine.
  void close();

  int row() const { return row_; }
  int column() const { return column_; }
  const OskKey& key() const { return OSK_ROWS[row_][column_]; }
  int held() const { return held_; }
  const std::vector<int>& latched_codes() const { return latched_; }

 private:
  Emit emit_;
  int row_ = 0;
  int column_ = 0;
  int held_ = -1;
  std::vector<int> latched_;  // in latching order
};
