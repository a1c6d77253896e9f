// A touch screen as the X68000 mouse: one finger moves it, a tap clicks the
// left button, a tap with two or more fingers the right one, and a touch that
// starts soon after a tap holds the left button down for a drag.
#pragma once

namespace mac {

class TouchMouse {
 public:
  // The machine's mouse: motion counts and the two button states.
  using SendFn = void (*)(int dx, int dy, int left, int right);

  struct Contact {
    int id;
    float x, y;
  };
  static constexpr int kMaxContacts = 5;

  explicit constexpr TouchMouse(SendFn send_fn) : send_fn_(send_fn) {}

  // Times are seconds on one monotonic clock. Each call but cancel first ends
  // a click whose release is due.
  void down(int id, float x, float y, double time);
  void move(int id, float x, float y, double time);
  void up(int id, double time);
  void cancel();
  // Once per frame, so a click lasts its 40 ms plus at most one frame.
  void tick(double time);

  // The held contact with that id, or null.
  Contact* find(int id);
  // Motion with the current button states.
  void send(int dx, int dy);

 private:
  void end_due_click(double time);
  void emit(int dx, int dy, int left, int right);

  SendFn send_fn_;
  Contact contacts_[kMaxContacts] = {};
  int count_ = 0;
  int primary_id_ = 0;      // the first finger of the gesture
  int most_contacts_ = 0;   // in the gesture so far
  double start_time_ = 0;   // of the gesture
  float movement_ = 0;      // of the gesture: sum of |dx| + |dy| of every contact
  float remainder_x_ = 0;   // motion not yet sent, in counts
  float remainder_y_ = 0;
  bool left_ = false;
  bool right_ = false;
  bool drag_ = false;       // the touch began as the second tap of a double tap
  bool release_pending_ = false;
  double release_time_ = 0;
  double last_tap_time_ = -1e9;  // long ago
};

}  // namespace mac
