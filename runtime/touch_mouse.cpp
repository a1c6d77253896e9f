#include "runtime/touch_mouse.h"

#include <cmath>

namespace mac {

namespace {

constexpr double kDoubleTapSeconds = 0.3;   // from a tap to the next touch
constexpr double kTapSeconds = 0.25;        // a longer touch is no tap
constexpr float kTapMovement = 8;           // nor is one that moved this much
constexpr double kClickSeconds = 0.04;      // how long a tap holds the button
constexpr float kCountsPerUnit = 1.5f;

// The whole counts of a remainder, truncated toward zero; the fraction stays.
// A value beyond int range (a broken position) is dropped instead.
int take_whole(float* remainder) {
  const float whole = std::trunc(*remainder);
  if (!(std::fabs(whole) < 2147483648.0f)) {
    *remainder = 0;
    return 0;
  }
  *remainder -= whole;
  return static_cast<int>(whole);
}

}  // namespace

TouchMouse::Contact* TouchMouse::find(int id) {
  for (int i = 0; i < count_; ++i)
    if (contacts_[i].id == id) return &contacts_[i];
  return nullptr;
}

void TouchMouse::send(int dx, int dy) { emit(dx, dy, left_, right_); }

void TouchMouse::emit(int dx, int dy, int left, int right) {
  if (send_fn_) send_fn_(dx, dy, left, right);
}

void TouchMouse::end_due_click(double time) {
  if (!release_pending_ || release_time_ > time) return;
  release_pending_ = false;
  left_ = right_ = false;
  emit(0, 0, 0, 0);
}

void TouchMouse::tick(double time) { end_due_click(time); }

void TouchMouse::down(int id, float x, float y, double time) {
  end_due_click(time);
  if (count_ == kMaxContacts || find(id)) return;
  if (count_ == 0) {
    primary_id_ = id;
    most_contacts_ = 0;
    start_time_ = time;
    movement_ = remainder_x_ = remainder_y_ = 0;
    drag_ = time - last_tap_time_ <= kDoubleTapSeconds;
    if (drag_) {
      // The button of the first tap may still be down; it now stays down.
      release_pending_ = false;
      left_ = true;
      right_ = false;
      emit(0, 0, 1, 0);
    }
  }
  contacts_[count_++] = {id, x, y};
  if (count_ > most_contacts_) most_contacts_ = count_;
}

void TouchMouse::move(int id, float x, float y, double time) {
  end_due_click(time);
  Contact* c = find(id);
  if (!c) return;
  const float dx = x - c->x, dy = y - c->y;
  movement_ += std::fabs(dx) + std::fabs(dy);
  c->x = x;
  c->y = y;
  // Only a lone first finger moves the mouse; a second finger makes the
  // gesture a right click for good.
  if (id != primary_id_ || most_contacts_ > 1) return;
  remainder_x_ += kCountsPerUnit * dx;
  remainder_y_ += kCountsPerUnit * dy;
  const int mx = take_whole(&remainder_x_);
  const int my = take_whole(&remainder_y_);
  if (mx != 0 || my != 0) send(mx, my);
}

void TouchMouse::up(int id, double time) {
  end_due_click(time);
  Contact* c = find(id);
  if (!c) return;
  *c = contacts_[--count_];
  if (count_ > 0) return;
  if (drag_) {
    drag_ = false;
    left_ = false;
    last_tap_time_ = -1e9;  // so a third tap is no double tap
    emit(0, 0, 0, right_);
    return;
  }
  if (time - start_time_ >= kTapSeconds || movement_ >= kTapMovement) return;
  if (most_contacts_ <= 1) {
    last_tap_time_ = time;
    left_ = true;
    emit(0, 0, 1, right_);
  } else {
    right_ = true;
    emit(0, 0, left_, 1);
  }
  // The machine must see the button down for a while to notice the click.
  release_pending_ = true;
  release_time_ = time + kClickSeconds;
}

void TouchMouse::cancel() {
  count_ = 0;
  last_tap_time_ = -1e9;
  left_ = right_ = drag_ = release_pending_ = false;
  emit(0, 0, 0, 0);
}

}  // namespace mac
