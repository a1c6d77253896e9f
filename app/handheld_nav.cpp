#include "app/handheld_nav.h"

#include <utility>

namespace {

std::string launch_dir;

}  // namespace

HandheldNav::HandheldNav(RowsFn rows_fn, ActivateFn activate_fn)
    : rows(std::move(rows_fn)), activate(std::move(activate_fn)) {}

void HandheldNav::set_open(bool value) {
  open = value;
  cursor = 0;
  path.clear();
}

void HandheldNav::press(NavKey key) {
  if (!open) return;
  const std::vector<Row> r = rows(path);
  const int count = static_cast<int>(r.size());
  switch (key) {
    case NavKey::up:
      if (count > 0) cursor = ((cursor + count - 1) % count + count) % count;
      break;
    case NavKey::down:
      if (count > 0) cursor = ((cursor + 1) % count + count) % count;
      break;
    case NavKey::accept:
      if (cursor >= 0 && cursor < count) {
        if (r[cursor].submenu) {
          path.push_back(cursor);
          cursor = 0;
        } else {
          activate(path, cursor);
        }
      }
      break;
    case NavKey::back:
      if (!path.empty()) {
        cursor = path.back();
        path.pop_back();
      } else if (closable) {
        open = false;
      }
      break;
  }
}

// No overlay yet: every button goes to the emulator.
bool handheld_pad(int, bool) { return false; }
bool handheld_pad_captured() { return false; }
void handheld_set_launch_dir(const std::string& dir) { launch_dir = dir; }
