/*
 * Lays out the on-screen keyboard as six fixed rows of keys, each with a label, a key code and a
 * width in key units, and drives a cursor over them that emits key presses and releases through
 * the emit callback. A vertical move lands on the key whose centre is nearest the old one, and
 * every move wraps. At most one key is held at a time. SHIFT and CTRL latch: released, they stay
 * down until the next ordinary key is released, and pressing one while latched releases it.
 */
#include "app/osk.h"

#include <algorithm>
#include <cmath>

namespace {

// The codes of the SHIFT and CTRL keys in the rows.
constexpr int kShift = 0x70;
constexpr int kCtrl = 0x71;

bool is_modifier(int code) { return code == kShift || code == kCtrl; }

std::vector<OskKey> function_row() {
  std::vector<OskKey> row = {{"BREAK", 0x61, 1.5f}, {"COPY", 0x62, 1.5f}};
  for (int i = 0; i < 10; ++i) {
    row.push_back({"F" + std::to_string(i + 1), static_cast<uint8_t>(0x63 + i), 1.0f});
  }
  row.insert(row.end(), {{"かな", 0x5A, 1.5f},
                         {"ローマ字", 0x5B, 1.5f},
                         {"コード入力", 0x5C, 1.5f},
                         {"CAPS", 0x5D, 1.25f},
                         {"記号入力", 0x52, 1.5f},
                         {"登録", 0x53, 1.25f},
                         {"HELP", 0x54, 1.5f}});
  return row;
}

std::vector<OskKey> number_row() {
  std::vector<OskKey> row = {{"ESC", 0x01, 1.0f}};
  for (int i = 1; i <= 9; ++i) {
    row.push_back({std::to_string(i), static_cast<uint8_t>(0x01 + i), 1.0f});
  }
  row.insert(row.end(), {{"0", 0x0B, 1.0f},
                         {"-", 0x0C, 1.0f},
                         {"^", 0x0D, 1.0f},
                         {"¥", 0x0E, 1.0f},
                         {"BS", 0x0F, 2.0f},
                         {"HOME", 0x36, 1.0f},
                         {"INS", 0x5E, 1.0f},
                         {"DEL", 0x37, 1.0f},
                         {"CLR", 0x3F, 1.0f},
                         {"/", 0x40, 1.0f},
                         {"*", 0x41, 1.0f},
                         {"-", 0x42, 1.0f}});
  return row;
}

// Letter rows: the labels in order with consecutive codes from `first`.
void letters(std::vector<OskKey>& row, const char* labels, uint8_t first) {
  for (const char* p = labels; *p; ++p) {
    row.push_back({std::string(1, *p), first++, 1.0f});
  }
}

std::vector<OskKey> upper_row() {
  std::vector<OskKey> row = {{"TAB", 0x10, 1.5f}};
  letters(row, "QWERTYUIOP@[", 0x11);
  row.insert(row.end(), {{"RET", 0x1D, 2.5f},
                         {"ROLL UP", 0x38, 1.0f},
                         {"ROLL DOWN", 0x39, 1.0f},
                         {"UNDO", 0x3A, 1.0f},
                         {"7", 0x43, 1.0f},
                         {"8", 0x44, 1.0f},
                         {"9", 0x45, 1.0f},
                         {"+", 0x46, 1.0f}});
  return row;
}

std::vector<OskKey> home_row() {
  std::vector<OskKey> row = {{"CTRL", 0x71, 1.75f}};
  letters(row, "ASDFGHJKL;:]", 0x1E);
  row.insert(row.end(), {{"←", 0x3B, 1.75f},
                         {"↑", 0x3C, 1.75f},
                         {"→", 0x3D, 1.75f},
                         {"4", 0x47, 1.0f},
                         {"5", 0x48, 1.0f},
                         {"6", 0x49, 1.0f},
                         {"=", 0x4A, 1.0f}});
  return row;
}

std::vector<OskKey> lower_row() {
  std::vector<OskKey> row = {{"SHIFT", 0x70, 2.5f}};
  letters(row, "ZXCVBNM,./_", 0x2A);
  // Both SHIFT keys share a code, so either one unlatches the other.
  row.insert(row.end(), {{"SHIFT", 0x70, 2.5f},
                         {"↓", 0x3E, 1.0f},
                         {"OPT.1", 0x72, 1.0f},
                         {"OPT.2", 0x73, 1.0f},
                         {"1", 0x4B, 1.0f},
                         {"2", 0x4C, 1.0f},
                         {"3", 0x4D, 1.0f},
                         {"ENTER", 0x4E, 1.0f}});
  return row;
}

std::vector<OskKey> space_row() {
  return {{"ひらがな", 0x5F, 1.5f}, {"XF1", 0x55, 1.5f}, {"XF2", 0x56, 1.5f},
          {"SPACE", 0x35, 8.5f},    {"XF3", 0x57, 1.5f}, {"XF4", 0x58, 1.5f},
          {"XF5", 0x59, 1.5f},      {"全角", 0x60, 1.5f}, {"0", 0x4F, 2.0f},
          {",", 0x50, 1.0f},        {".", 0x51, 1.0f}};
}

// The horizontal centre of a key, in units from the row's left edge.
float centre(const std::vector<OskKey>& row, int column) {
  // In the upper row, TAB is 1.5 wide and Q is 1.0, so column 1's centre is 1.5 + 0.5 = 2.0.
  float left = 0.0f;
  for (int i = 0; i < column; ++i) left += row[i].width;
  return left + row[column].width / 2.0f;
}

// wrap(-1, 6) gives 5, where -1 % 6 alone keeps the sign and gives -1.
int wrap(int value, int count) { return ((value % count) + count) % count; }

}  // namespace

// Built once at static initialization; row_ and column_ index into it.
const std::array<std::vector<OskKey>, kOskRowCount> OSK_ROWS = {
    function_row(), number_row(), upper_row(), home_row(), lower_row(), space_row()};

Osk::Osk(Emit emit) : emit_(std::move(emit)) {}

void Osk::move(int dx, int dy) {
  if (dy != 0) {
    // The vertical step comes first and dx then applies on the new row. Going down from TAB
    // (centre 0.75) gives CTRL (centre 0.875) over A (2.25). Ties keep the lower column, since
    // only a strictly smaller distance wins.
    const float old_centre = centre(OSK_ROWS[row_], column_);
    row_ = wrap(row_ + dy, kOskRowCount);
    const auto& row = OSK_ROWS[row_];
    int best = 0;
    float best_distance = std::fabs(centre(row, 0) - old_centre);
    for (int i = 1; i < static_cast<int>(row.size()); ++i) {
      const float distance = std::fabs(centre(row, i) - old_centre);
      if (distance < best_distance) {
        best = i;
        best_distance = distance;
      }
    }
    column_ = best;
  }
  column_ = wrap(column_ + dx, static_cast<int>(OSK_ROWS[row_].size()));
}

void Osk::press(bool down) {
  if (down) {
    // A second press while a key is held is ignored.
    if (held_ >= 0) return;
    const int code = key().code;
    auto it = std::find(latched_.begin(), latched_.end(), code);
    // Pressing a latched modifier releases it in the machine and unlatches it, with no new press.
    if (is_modifier(code) && it != latched_.end()) {
      latched_.erase(it);
      emit_(code, false);
      return;
    }
    held_ = code;
    emit_(code, true);
    return;
  }
  // A release with nothing held is ignored.
  if (held_ < 0) return;
  const int code = held_;
  held_ = -1;
  if (is_modifier(code)) {
    // Stays down in the machine until the next ordinary key is typed.
    latched_.push_back(code);
    return;
  }
  // The ordinary key goes up first and then every latched modifier. SHIFT then A gives SHIFT down,
  // A down, A up, SHIFT up.
  emit_(code, false);
  for (int modifier : latched_) emit_(modifier, false);
  latched_.clear();
}

bool Osk::latched(int code) const {
  return std::find(latched_.begin(), latched_.end(), code) != latched_.end();
}

// Releases the held key but leaves latched modifiers down; a modifier released this way is not
// latched.
void Osk::release_held() {
  if (held_ >= 0) emit_(held_, false);
  held_ = -1;
}

// Releases everything the keyboard holds down in the machine, the held key and every latched
// modifier.
void Osk::close() {
  release_held();
  for (int modifier : latched_) emit_(modifier, false);
  latched_.clear();
}
