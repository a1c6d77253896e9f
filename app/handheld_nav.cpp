/*
 * Routes handheld pad input. handheld_pad sends each button to the update notice, the menu toggle,
 * the on-screen keyboard, the menu navigator or the game. One HandheldNav keeps the open flag,
 * cursor and index path, reading rows and running actions through the handheld_menu cache. Start
 * with Select toggles the menu, and Select with L1 toggles the keyboard. The held flags are shared
 * file state, reset by a negative pin.
 */
#include "app/handheld_nav.h"

#include <utility>

#include "app/handheld_keyboard.h"
#include "app/handheld_menu.h"
#include "app/settings.h"
#include "app/update_check.h"
#include "runtime/emulator.h"
#include "runtime/pad_keys.h"

namespace {

constexpr int kGuide = 26;

bool start_held = false;
bool select_held = false;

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
      // Wraps around: with 5 rows, up from 0 gives (0 + 4) % 5 = 4, and down from 4 gives 0.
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
        // Going back puts the cursor on the row that opened the submenu.
        cursor = path.back();
        path.pop_back();
      } else if (closable) {
        open = false;
      }
      break;
  }
}

HandheldNav& nav() {
  static HandheldNav n(
      [](const std::vector<int>& path) {
        std::vector<Row> rows;
        for (const handheld_menu::Entry& e : handheld_menu::at(path)) {
          rows.push_back(Row{e.label, e.value, e.submenu, e.section});
        }
        return rows;
      },
      [](const std::vector<int>& path, int index) {
        const std::vector<handheld_menu::Entry>& list = handheld_menu::at(path);
        if (index < 0 || index >= static_cast<int>(list.size())) return;
        // The action may clear the cache the list lives in, so it runs from
        // a copy.
        const handheld_menu::Entry entry = list[index];
        if (!entry.action) return;
        entry.action();
        // Cleared after the action, so the next look rebuilds every list from the state the action
        // changed.
        handheld_menu::clear();
        if (entry.back_after) nav().press(NavKey::back);
        if (entry.close_after && nav().closable) nav().set_open(false);
      });
  return n;
}

bool handheld_overlay_open() { return nav().open; }

bool handheld_pad_captured() {
  // While the update notice, the menu or the keyboard is up, every pad button is kept from the
  // game.
  if (update_notice_open() || nav().open) return true;
  return handheld_keyboard_open();
}

void handheld_toggle() {
  HandheldNav& n = nav();
  if (n.open) {
    if (n.closable) n.set_open(false);
    return;
  }
  // Held game and keyboard keys are released before opening, so nothing stays pressed under the
  // menu.
  mac_pad_release_all();
  handheld_keyboard_release_held();
  handheld_menu::clear();
  n.set_open(true);
}

bool handheld_pad(int pin, bool down) {
  // A negative pin resets the chord state and the keyboard's held keys, and is swallowed.
  if (pin < 0) {
    start_held = false;
    select_held = false;
    handheld_keyboard_release();
    return true;
  }
  if (update_notice_open() && down) {
    if (pin == input::kPadA || pin == input::kPadB) update_check_close(ui_settings());
    return true;
  }
  // Held state is recorded before the routing below, so either button of a chord may come first.
  if (pin == input::kPadSelect) select_held = down;
  if (pin == input::kPadStart) start_held = down;
  if (pin == kGuide) {
    if (down) handheld_toggle();
    return true;
  }
  HandheldNav& n = nav();
  if (pin == input::kPadL1 && down && select_held && !n.open) {
    handheld_keyboard_show(!handheld_keyboard_open());
    return true;
  }
  // While only the keyboard is shown, Select never reaches it and Start with Select still opens
  // the menu.
  if (!n.open && handheld_keyboard_open()) {
    if (pin == input::kPadSelect) {
      if (down && start_held) handheld_toggle();
      return true;
    }
    if (pin == input::kPadStart && down && select_held) {
      handheld_toggle();
      return true;
    }
    return handheld_keyboard_pad(pin, down);
  }
  if (!n.open) {
    if ((pin == input::kPadStart && down && select_held) ||
        (pin == input::kPadSelect && down && start_held)) {
      handheld_toggle();
      return true;
    }
    // With nothing open, any other button goes back to the game.
    return false;
  }
  // Releases are swallowed; the navigator acts only on presses.
  if (!down) return true;
  // Each press rebuilds the lists, so the rows show state changed outside the menu.
  handheld_menu::clear();
  switch (pin) {
    case input::kPadUp:
      n.press(NavKey::up);
      break;
    case input::kPadDown:
      n.press(NavKey::down);
      break;
    case input::kPadA:
      n.press(NavKey::accept);
      break;
    case input::kPadB:
      n.press(NavKey::back);
      break;
    default:
      break;
  }
  return true;
}
