// The touch screen as a mouse: motion, taps, two-finger taps and drags, with
// every event at an explicit time.
#include "runtime/touch_mouse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;
// record fills this log and run clears it before each step, so every comparison sees only the
// packets from one step. record is a plain function, so the log has to live at namespace scope.
Log sent;

// Formats one packet as the two motion counts, then L or - for the left button and R or - for the
// right. record(3, -4, 1, 0) gives "3 -4 L-".
void record(int dx, int dy, int left, int right) {
  sent.push_back(std::to_string(dx) + " " + std::to_string(dy) + (left ? " L" : " -") +
                 (right ? "R" : "-"));
}

struct Step {
  double time;
  std::function<void(mac::TouchMouse&, double)> act;
  Log expected;  // what this step sends
};

// Each builder captures its arguments by value and leaves the time to the Step, so a scenario
// reads as a table of data.
auto down(int id, float x, float y) {
  return [=](mac::TouchMouse& t, double time) { t.down(id, x, y, time); };
}
auto move(int id, float x, float y) {
  return [=](mac::TouchMouse& t, double time) { t.move(id, x, y, time); };
}
auto up(int id) {
  return [=](mac::TouchMouse& t, double time) { t.up(id, time); };
}
auto tick() {
  return [](mac::TouchMouse& t, double time) { t.tick(time); };
}
auto cancel() {
  return [](mac::TouchMouse& t, double) { t.cancel(); };
}

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// A fresh TouchMouse for each scenario keeps pending releases and double-tap windows from leaking
// into the next scenario.
void run(const Scenario& s) {
  mac::TouchMouse touch(record);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    sent.clear();
    s.steps[i].act(touch, s.steps[i].time);
    EXPECT_EQ(sent, s.steps[i].expected) << s.name << ", step " << i << " at " << s.steps[i].time;
  }
}

TEST(TouchMouse, Taps) {
  // The press goes out at the lift and its release 40 ms later, so a tick at 0.139 sends nothing
  // and a tick at 0.14 sends "0 0 --". A lift at 0.249 s is a tap; a lift at 0.25 s is not. Motion
  // scales by 1.5: 4 units send 6 counts, and (3.5, 4) sends 5 and 6. In the fraction case each
  // move adds 0.375 counts, so 1.125 sends 1 and carries 0.125 forward.
  const Scenario cases[] = {
      {"tap: press at the lift, release 40 ms later",
       {{0.0, down(1, 10, 10), {}},
        {0.1, up(1), {"0 0 L-"}},
        {0.139, tick(), {}},
        {0.14, tick(), {"0 0 --"}},
        {0.2, tick(), {}}}},
      {"the release rides on the next event when no tick comes",
       {{0.0, down(1, 10, 10), {}},
        {0.1, up(1), {"0 0 L-"}},
        {0.5, down(2, 0, 0), {"0 0 --"}}}},
      {"two fingers: right click",
       {{0.0, down(1, 10, 10), {}},
        {0.02, down(2, 50, 10), {}},
        {0.1, up(2), {}},
        {0.2, up(1), {"0 0 -R"}},
        {0.25, tick(), {"0 0 --"}}}},
      {"a long touch is no tap",
       {{0.0, down(1, 10, 10), {}}, {0.25, up(1), {}}, {0.5, tick(), {}}}},
      {"just under the time limit is a tap",
       {{0.0, down(1, 10, 10), {}}, {0.249, up(1), {"0 0 L-"}}}},
      {"moving 10 units is no tap; the mouse moved 15 counts",
       {{0.0, down(1, 0, 0), {}},
        {0.05, move(1, 4, 0), {"6 0 --"}},
        {0.1, move(1, 10, 0), {"9 0 --"}},
        {0.15, up(1), {}},
        {0.3, tick(), {}}}},
      {"moving just under 8 units is still a tap",
       {{0.0, down(1, 0, 0), {}},
        {0.05, move(1, 3.5f, 4), {"5 6 --"}},
        {0.1, up(1), {"0 0 L-"}}}},
      {"fractions of counts carry over, truncated toward zero",
       {{0.0, down(1, 0, 0), {}},
        {0.01, move(1, 0.25f, -0.25f), {}},
        {0.02, move(1, 0.5f, -0.5f), {}},
        {0.03, move(1, 0.75f, -0.75f), {"1 -1 --"}},
        {0.04, move(1, 1, -1), {}},
        {0.05, move(1, 1.25f, -1.25f), {}},
        {0.06, move(1, 1.5f, -1.5f), {"1 -1 --"}}}},
      {"only the first finger moves, and only while alone",
       {{0.0, down(1, 0, 0), {}},
        {0.01, down(2, 0, 0), {}},
        {0.02, move(2, 4, 0), {}},
        {0.03, move(1, 4, 0), {}},
        {0.04, up(2), {}},
        {0.05, move(1, 8, 0), {}},
        {0.06, up(1), {}}}},
  };
  for (const Scenario& s : cases) run(s);
}

TEST(TouchMouse, DoubleTapDrags) {
  // The second touch at 0.07 comes before the first release is due at 0.09, so it presses again
  // and holds until the last finger lifts at 0.6. At 0.2 the release is already due, so it goes
  // out first and the new press follows. A touch at 0.36 starts a plain tap.
  const Scenario cases[] = {
      {"second touch within 0.3 s holds the left button until the lift",
       {{0.0, down(1, 0, 0), {}},
        {0.05, up(1), {"0 0 L-"}},
        {0.07, down(2, 0, 0), {"0 0 L-"}},
        {0.2, tick(), {}},
        {0.3, move(2, 2, 0), {"3 0 L-"}},
        {0.4, down(3, 50, 50), {}},
        {0.5, up(2), {}},
        {0.6, up(3), {"0 0 --"}},
        {0.7, tick(), {}}}},
      {"the first tap's release is due before the second touch",
       {{0.0, down(1, 0, 0), {}},
        {0.05, up(1), {"0 0 L-"}},
        {0.2, down(2, 0, 0), {"0 0 --", "0 0 L-"}},
        {0.4, up(2), {"0 0 --"}}}},
      {"a third tap is no double tap",
       {{0.0, down(1, 0, 0), {}},
        {0.05, up(1), {"0 0 L-"}},
        {0.07, down(2, 0, 0), {"0 0 L-"}},
        {0.15, up(2), {"0 0 --"}},
        {0.2, down(3, 0, 0), {}},
        {0.25, up(3), {"0 0 L-"}},
        {0.29, tick(), {"0 0 --"}}}},
      {"a touch after 0.3 s is a new tap",
       {{0.0, down(1, 0, 0), {}},
        {0.05, up(1), {"0 0 L-"}},
        {0.36, down(2, 0, 0), {"0 0 --"}},
        {0.4, up(2), {"0 0 L-"}}}},
      {"a right click starts no drag",
       {{0.0, down(1, 0, 0), {}},
        {0.01, down(2, 0, 0), {}},
        {0.05, up(1), {}},
        {0.06, up(2), {"0 0 -R"}},
        {0.1, down(3, 0, 0), {"0 0 --"}},
        {0.15, up(3), {"0 0 L-"}}}},
  };
  for (const Scenario& s : cases) run(s);
}

TEST(TouchMouse, ContactsAndCancel) {
  // Only five contacts are kept, so up(6), up(9) and move(6, ...) send nothing. Lifting the last
  // of the five sends a right click. A second down on a held id keeps the first position, so the
  // move sends 3 counts from (0, 0). 3e9 units would be 4.5e9 counts, beyond an int.
  const Scenario cases[] = {
      {"a sixth finger is ignored, an unknown id does nothing",
       {{0.0, down(1, 0, 0), {}},
        {0.0, down(2, 0, 0), {}},
        {0.0, down(3, 0, 0), {}},
        {0.0, down(4, 0, 0), {}},
        {0.0, down(5, 0, 0), {}},
        {0.0, down(6, 0, 0), {}},
        {0.01, up(6), {}},
        {0.01, up(9), {}},
        {0.01, move(6, 100, 100), {}},
        {0.02, up(1), {}},
        {0.02, up(2), {}},
        {0.02, up(3), {}},
        {0.02, up(4), {}},
        {0.03, up(5), {"0 0 -R"}}}},
      {"a held id cannot go down twice",
       {{0.0, down(1, 0, 0), {}},
        {0.01, down(1, 50, 50), {}},
        {0.02, move(1, 2, 0), {"3 0 --"}},
        {0.03, up(1), {"0 0 L-"}}}},
      {"cancel drops the gesture, the click and the double tap",
       {{0.0, down(1, 0, 0), {}},
        {0.05, up(1), {"0 0 L-"}},
        {0.06, cancel(), {"0 0 --"}},
        {0.1, tick(), {}},
        {0.15, down(2, 0, 0), {}},
        {0.2, up(2), {"0 0 L-"}}}},
      {"broken positions move nothing",
       {{0.0, down(1, 0, 0), {}},
        {0.01, move(1, 3e9f, 0), {}},
        {0.02, move(1, std::nanf(""), 0), {}}}},
  };
  for (const Scenario& s : cases) run(s);
}

// After a tap lifted at 0.01, the press is held until its release is due, so a motion sent
// directly carries the left button.
TEST(TouchMouse, FindAndSend) {
  mac::TouchMouse touch(record);
  touch.down(7, 1, 2, 0);
  ASSERT_NE(touch.find(7), nullptr);
  EXPECT_EQ(touch.find(7)->x, 1);
  EXPECT_EQ(touch.find(8), nullptr);
  touch.up(7, 0.01);
  sent.clear();
  touch.send(3, -4);
  EXPECT_EQ(sent, Log{"3 -4 L-"}) << "motion carries the button held by the tap";
}

}  // namespace
