// The on-screen keyboard's model: the layout, how the cursor walks it, and
// which X68000 key codes A sends with the sticky SHIFT and CTRL.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/handheld_keyboard.h"
#include "app/osk.h"
#include "app/osk_ui.h"

namespace {

using Event = std::pair<int, bool>;  // (X68000 key code, pressed)

struct Recorder {
  std::vector<Event> events;
  Osk osk{[this](int code, bool pressed) { events.emplace_back(code, pressed); }};
};

// Puts the cursor on the n-th key (0 = first) with this label.
void go_to(Osk& osk, const std::string& label, int nth = 0) {
  for (int r = 0; r < kOskRowCount; ++r) {
    for (int c = 0; c < static_cast<int>(OSK_ROWS[r].size()); ++c) {
      if (OSK_ROWS[r][c].label != label || nth-- > 0) continue;
      osk.move(0, r - osk.row());
      osk.move(c - osk.column(), 0);
      ASSERT_EQ(osk.key().label, label);
      return;
    }
  }
  FAIL() << "no key " << label;
}

void tap(Osk& osk, const std::string& label) {
  go_to(osk, label);
  osk.press(true);
  osk.press(false);
}

TEST(OskLayout, SixRowsOf23UnitsWithTheirKeyCounts) {
  const size_t counts[kOskRowCount] = {19, 22, 21, 20, 20, 11};
  for (int r = 0; r < kOskRowCount; ++r) {
    float units = 0.0f;
    for (const OskKey& key : OSK_ROWS[r]) units += key.width;
    EXPECT_FLOAT_EQ(units, 23.0f) << "row " << r;
    EXPECT_EQ(OSK_ROWS[r].size(), counts[r]) << "row " << r;
  }
}

TEST(OskLayout, KeysCarryTheirCodes) {
  struct Case {
    int row, column;
    const char* label;
    int code;
  } cases[] = {
      {0, 0, "BREAK", 0x61}, {0, 2, "F1", 0x63},   {0, 11, "F10", 0x6C},  {0, 18, "HELP", 0x54},
      {1, 0, "ESC", 0x01},   {1, 10, "0", 0x0B},   {1, 21, "-", 0x42},    {2, 12, "[", 0x1C},
      {2, 13, "RET", 0x1D},  {3, 0, "CTRL", 0x71}, {3, 12, "]", 0x29},    {4, 11, "_", 0x34},
      {4, 12, "SHIFT", 0x70}, {4, 13, "↓", 0x3E},  {5, 3, "SPACE", 0x35}, {5, 10, ".", 0x51},
  };
  for (const Case& c : cases) {
    const OskKey& key = OSK_ROWS[c.row][c.column];
    EXPECT_EQ(key.label, c.label) << c.row << "," << c.column;
    EXPECT_EQ(key.code, c.code) << c.label;
  }
}

TEST(OskCursor, MovesWrapAndKeepTheNearestCentre) {
  struct Case {
    const char* from;
    int dx, dy;
    const char* to;
  } cases[] = {
      {"BREAK", 0, -1, "ひらがな"},  // up from the top row wraps to the bottom
      {"SPACE", 0, -1, "M"},         // centre 8.75: M (9.0) is nearer than N (8.0)
      {"ENTER", 1, 0, "SHIFT"},      // right on the last key wraps to the first
      {"ESC", -1, 0, "-"},           // left on the first key wraps to the last
      {"SPACE", 0, 1, "F6"},         // down from the bottom row wraps to the top
      {"↑", 0, 1, "↓"},              // the arrow keys stack
  };
  for (const Case& c : cases) {
    Recorder r;
    go_to(r.osk, c.from);
    r.osk.move(c.dx, c.dy);
    EXPECT_EQ(r.osk.key().label, c.to) << "from " << c.from << " by " << c.dx << "," << c.dy;
    EXPECT_TRUE(r.events.empty());
  }
}

TEST(OskKeys, ShiftLatchesUntilTheNextKeyIsTyped) {
  Recorder r;
  tap(r.osk, "SHIFT");
  EXPECT_TRUE(r.osk.latched(0x70));
  tap(r.osk, "A");
  tap(r.osk, "A");
  const std::vector<Event> want = {{0x70, true},  {0x1E, true}, {0x1E, false},
                                   {0x70, false}, {0x1E, true}, {0x1E, false}};
  EXPECT_EQ(r.events, want);
  EXPECT_FALSE(r.osk.latched(0x70));
}

TEST(OskKeys, ALatchedModifierPressedAgainLetsGo) {
  Recorder r;
  tap(r.osk, "SHIFT");
  tap(r.osk, "SHIFT");
  const std::vector<Event> want = {{0x70, true}, {0x70, false}};
  EXPECT_EQ(r.events, want);
  EXPECT_TRUE(r.osk.latched_codes().empty());
  EXPECT_EQ(r.osk.held(), -1);
}

TEST(OskKeys, CloseReleasesHeldKeyThenModifiersInLatchingOrder) {
  Recorder r;
  tap(r.osk, "CTRL");
  tap(r.osk, "SHIFT");
  go_to(r.osk, "X");
  r.osk.press(true);
  r.osk.close();
  const std::vector<Event> want = {{0x71, true},  {0x70, true},  {0x2B, true},
                                   {0x2B, false}, {0x71, false}, {0x70, false}};
  EXPECT_EQ(r.events, want);
  EXPECT_TRUE(r.osk.latched_codes().empty());
}

TEST(OskKeys, OnlyOneKeyIsHeldAtATime) {
  Recorder r;
  go_to(r.osk, "Q");
  r.osk.press(true);
  go_to(r.osk, "W");
  r.osk.press(true);   // ignored: Q is still down
  r.osk.press(false);  // releases Q, the key that is held
  r.osk.press(false);  // nothing held: ignored
  const std::vector<Event> want = {{0x11, true}, {0x11, false}};
  EXPECT_EQ(r.events, want);
}

TEST(OskKeys, ReleaseHeldKeepsModifiersLatched) {
  Recorder r;
  tap(r.osk, "SHIFT");
  go_to(r.osk, "Z");
  r.osk.press(true);
  r.osk.release_held();
  const std::vector<Event> want = {{0x70, true}, {0x2A, true}, {0x2A, false}};
  EXPECT_EQ(r.events, want);
  EXPECT_TRUE(r.osk.latched(0x70));
}

TEST(OskScreen, KeyboardTakesAtMostHalfTheScreenAndNothingWhileHidden) {
  handheld_keyboard_show(false);
  EXPECT_EQ(handheld_keyboard_height(1280, 720), 0.0f);
  handheld_keyboard_show(true);
  EXPECT_NEAR(handheld_keyboard_height(1280, 720), 1280.0f / 23.0f * 6.0f, 1e-3);  // about 333.9
  EXPECT_NEAR(handheld_keyboard_height(640, 200), 100.0f, 1e-3);
  handheld_keyboard_show(false);
}

}  // namespace
