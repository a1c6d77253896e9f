// Gamepad inputs, their mapping text and the router that turns pad events
// into X68000 keys, mouse and joystick ports.
#include "runtime/pad_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using input::PadMapping;
using input::PadRouter;
using input::PadTarget;

// Shorthand for the targets the cases compare against: key() carries a key code in the second
// field, and every other kind carries 0 there.
constexpr PadTarget kNone{input::kTargetNone, 0};
constexpr PadTarget key(uint8_t code) { return {input::kTargetKey, code}; }
constexpr PadTarget kMouseLeft{input::kTargetMouseLeft, 0};
constexpr PadTarget kMouseRight{input::kTargetMouseRight, 0};
constexpr PadTarget kMouseMove{input::kTargetMouseMove, 0};

// The exact text that PadMapping::defaults() formats to. Items follow pad_input_name order, are
// joined by commas with no trailing comma, and the whole text is 275 characters long.
const char kDefaultText[] =
    "UP=key:3c,DOWN=key:3e,LEFT=key:3b,RIGHT=key:3d,A=key:1d,B=key:01,X=none,Y=none,"
    "L1=none,R1=none,L2=none,R2=none,L3=none,R3=none,SELECT=none,START=none,"
    "LS_UP=key:3c,LS_DOWN=key:3e,LS_LEFT=key:3b,LS_RIGHT=key:3d,RS_UP=none,RS_DOWN=none,"
    "RS_LEFT=none,RS_RIGHT=none,LS=none,RS=none";

// The 2048-byte buffer is NUL-terminated even when format() refuses with -1, so a failed format
// still returns whatever fitted, after EXPECT_GE has recorded the failure.
std::string format(const PadMapping& m) {
  char text[2048];
  EXPECT_GE(m.format(text, sizeof text), 0);
  return text;
}

TEST(PadNames, Inputs) {
  const char* names[] = {"UP",       "DOWN",    "LEFT",    "RIGHT",   "A",        "B",
                         "X",        "Y",       "L1",      "R1",      "L2",       "R2",
                         "L3",       "R3",      "SELECT",  "START",   "LS_UP",    "LS_DOWN",
                         "LS_LEFT",  "LS_RIGHT", "RS_UP",  "RS_DOWN", "RS_LEFT",  "RS_RIGHT",
                         "LS",       "RS"};
  for (int i = 0; i < input::kPadInputCount; ++i) EXPECT_STREQ(input::pad_input_name(i), names[i]) << i;
  // An out-of-range input gives an empty string rather than null, so EXPECT_STREQ can compare it.
  EXPECT_STREQ(input::pad_input_name(26), "");
  EXPECT_STREQ(input::pad_input_name(-1), "");
}

// The loop proves that kKeyNames is sorted and has no holes: expected starts at 0x01, counts up by
// one, and jumps from 0x6C straight to 0x70.
TEST(PadNames, KeyNamesCoverEveryKeyButTheGap) {
  // Codes run 0x01-0x6C and 0x70-0x73 in ascending order; 0x6D-0x6F are no keys.
  int expected = 0x01;
  for (int i = 0; i < input::kKeyNameCount; ++i) {
    EXPECT_EQ(input::kKeyNames[i].code, expected) << "entry " << i;
    expected = expected == 0x6C ? 0x70 : expected + 1;
  }
  struct Case {
    uint8_t code;
    const char* name;
  } cases[] = {
      {0x01, "ESC"},      {0x0E, "¥"},         {0x1D, "RETURN"},  {0x34, "_"},
      {0x35, "SPACE"},    {0x38, "ROLL UP"},   {0x39, "ROLL DOWN"}, {0x3B, "←"},
      {0x3C, "↑"},        {0x3D, "→"},         {0x3E, "↓"},       {0x4E, "KP ENTER"},
      {0x52, "記号入力"}, {0x53, "登録"},      {0x5A, "かな"},    {0x5B, "ローマ字"},
      {0x5C, "コード入力"}, {0x5F, "ひらがな"}, {0x60, "全角"},   {0x63, "F1"},
      {0x6C, "F10"},      {0x70, "SHIFT"},     {0x72, "OPT.1"},   {0x73, "OPT.2"},
  };
  // The labels are UTF-8 text and are compared byte for byte.
  for (const Case& c : cases) EXPECT_STREQ(input::pad_target_label(key(c.code)), c.name) << int(c.code);
}

// For ordinary inputs the choice indexes are: 0 NONE, 1 MOUSE LEFT, 2 MOUSE RIGHT, then the 112
// named keys in table order. So index 3 is 0x01 and index 114 is 0x73, giving 115 choices. LS and
// RS put MOUSE MOVE at 3, which moves every key up by one and gives 116 choices. An out-of-range
// input or index gives kNone.
TEST(PadChoices, MenusOfferNoneMouseThenKeys) {
  struct Case {
    int input, index;
    PadTarget target;
    const char* label;
  } cases[] = {
      {input::kPadUp, 0, kNone, "NONE"},
      {input::kPadUp, 1, kMouseLeft, "MOUSE LEFT"},
      {input::kPadUp, 2, kMouseRight, "MOUSE RIGHT"},
      {input::kPadUp, 3, key(0x01), "ESC"},
      {input::kPadUp, 114, key(0x73), "OPT.2"},
      {input::kPadUp, 115, kNone, "NONE"},
      {input::kPadUp, -1, kNone, "NONE"},
      {input::kPadLs, 3, kMouseMove, "MOUSE MOVE"},
      {input::kPadLs, 4, key(0x01), "ESC"},
      {input::kPadRs, 115, key(0x73), "OPT.2"},
      {input::kPadRs, 116, kNone, "NONE"},
      {26, 1, kNone, "NONE"},
  };
  for (const Case& c : cases) {
    const PadTarget t = input::pad_choice(c.input, c.index);
    EXPECT_EQ(t, c.target) << c.input << "/" << c.index;
    EXPECT_STREQ(input::pad_target_label(t), c.label) << c.input << "/" << c.index;
  }
  EXPECT_EQ(input::pad_choice_count(input::kPadUp), 115);
  EXPECT_EQ(input::pad_choice_count(input::kPadRsRight), 115);
  EXPECT_EQ(input::pad_choice_count(input::kPadLs), 116);
  EXPECT_EQ(input::pad_choice_count(input::kPadRs), 116);
  EXPECT_EQ(input::pad_choice_count(26), 0);
  EXPECT_EQ(input::pad_choice_count(-1), 0);
  // Key codes with no table entry label as "?". An unknown target kind (9) labels as NONE.
  EXPECT_STREQ(input::pad_target_label(key(0x6D)), "?");
  EXPECT_STREQ(input::pad_target_label(key(0x00)), "?");
  EXPECT_STREQ(input::pad_target_label({9, 0}), "NONE");
}

TEST(PadMappingText, Defaults) {
  const PadMapping m = PadMapping::defaults();
  EXPECT_EQ(format(m), kDefaultText);
  EXPECT_EQ(std::strlen(kDefaultText), 275u);

  // The 'z' filler makes a missing terminator show up as extra characters in the string
  // comparison.
  char buffer[300];
  std::memset(buffer, 'z', sizeof buffer);
  // Format returns the length without the NUL, or -1 when the text plus NUL does not fit. With 275
  // bytes, 274 characters and a NUL are still written.
  EXPECT_EQ(m.format(buffer, 275), -1);
  EXPECT_EQ(std::string(buffer), std::string(kDefaultText, 274)) << "what fitted, NUL-terminated";
  EXPECT_EQ(m.format(buffer, 276), 275);
  EXPECT_STREQ(buffer, kDefaultText);
  EXPECT_EQ(m.format(buffer, 0), -1);
  // Only a size that is not positive is safe with nullptr, because nothing is then written.
  EXPECT_EQ(m.format(nullptr, -4), -1) << "a negative size counts as 0";
}

// Each case compares against the defaults plus its changes, so a rejected item must leave its
// input at the default. The key value is exactly two characters read as hex. A leading blank, tab
// or plus is accepted, but a minus or "0x" is not. Only 0x01-0x7F is accepted, and that includes
// 0x7F, which has no name. mouse_move is accepted only on LS and RS. A bad item is skipped and
// parsing goes on with the rest.
TEST(PadMappingText, Parse) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<int, PadTarget>> changes;  // relative to the defaults
  } cases[] = {
      {"null", nullptr, {}},
      {"empty", "", {}},
      {"later item wins", "A=key:2c,A=none", {{input::kPadA, kNone}}},
      {"upper-case digits", "B=key:1D", {{input::kPadB, key(0x1D)}}},
      {"one digit", "X=key:0", {}},
      {"three digits", "X=key:100", {}},
      {"blank before a digit", "X=key: 5", {{input::kPadX, key(0x05)}}},
      {"tab before a digit", "X=key:\t7", {{input::kPadX, key(0x07)}}},
      {"plus before a digit", "X=key:+a", {{input::kPadX, key(0x0A)}}},
      {"minus before a digit", "X=key:-5", {}},
      {"0x prefix", "X=key:0x", {}},
      {"key 00", "X=key:00", {}},
      {"key 80", "X=key:80", {}},
      {"key 7f", "X=key:7f", {{input::kPadX, key(0x7F)}}},
      {"not hex", "X=key:zz", {}},
      {"mouse move on sticks only", "LS=mouse_move,UP=mouse_move", {{input::kPadLs, kMouseMove}}},
      {"mouse buttons", "L1=mouse_left,R1=mouse_right",
       {{input::kPadL1, kMouseLeft}, {input::kPadR1, kMouseRight}}},
      {"names are case-sensitive", "up=none,Up=none,UP =none", {}},
      {"values are exact", "A=None,A=none ,A= none,A=mouse_left2", {}},
      {"no equals sign", "A", {}},
      {"unknown name", "Z=none", {}},
      {"empty items and trailing comma", ",,A=none,,B=none,",
       {{input::kPadA, kNone}, {input::kPadB, kNone}}},
      {"good items around bad ones", "A=junk,START=key:35,B",
       {{input::kPadStart, key(0x35)}}},
      {"equals sign in the value", "A=key:1=", {}},
  };
  for (const Case& c : cases) {
    PadMapping expected = PadMapping::defaults();
    for (const auto& [in, target] : c.changes) expected[in] = target;
    PadMapping m;
    m[0] = key(0x55);  // parse must start from the defaults
    m.parse(c.text);
    EXPECT_EQ(format(m), format(expected)) << c.name;
  }
}

// (i * 37 + 5) % choices spreads the picks over each menu. Input 0 gets index 5, which is key
// 0x03. Input 1 gets index 42, which is key 0x28, since an ordinary input's index minus 2 is the
// code up to 0x6C.
TEST(PadMappingText, RoundTrip) {
  PadMapping m = PadMapping::defaults();
  for (int i = 0; i < input::kPadInputCount; ++i) {
    const int choices = input::pad_choice_count(i);
    m[i] = input::pad_choice(i, (i * 37 + 5) % choices);
  }
  // These two overrides make sure the text also holds mouse_move and mouse_right.
  m[input::kPadLs] = kMouseMove;
  m[input::kPadY] = kMouseRight;
  const std::string text = format(m);
  PadMapping back;
  // Every input is assigned, so none of the defaults that parse starts from survive into back.
  back.parse(text.c_str());
  EXPECT_EQ(back, m) << text;
  EXPECT_EQ(format(back), text);
}

// Records the router's calls in order.
class Recorder : public input::PadSink {
 public:
  void key(uint8_t code, bool down) override {
    char s[32];
    // Two lowercase hex digits, which match expectations such as "key 1d down".
    std::snprintf(s, sizeof s, "key %02x %s", code, down ? "down" : "up");
    log.push_back(s);
  }
  // The button flags are written as "L"/"-" and then "R"/"-" with no space between them, for
  // example "mouse 0 0 L-".
  void mouse(int dx, int dy, bool left, bool right) override {
    log.push_back("mouse " + std::to_string(dx) + " " + std::to_string(dy) + (left ? " L" : " -") +
                  (right ? "R" : "-"));
  }
  void joypad(int port, unsigned bits) override {
    log.push_back("joy " + std::to_string(port) + " " + std::to_string(bits));
  }
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;
// Both ports cleared. The router sends this after a mode change, a mapping change or a reset.
const Log kReleaseAllPorts = {"joy 0 0", "joy 1 0"};

// Parsing into a default-constructed mapping. nullptr yields the defaults, as the Parse cases
// show.
PadMapping mapping(const char* text) {
  PadMapping m;
  m.parse(text);
  return m;
}

struct Scenario {
  const char* name;
  std::function<void(PadRouter&)> setup;  // its calls are not checked
  std::function<void(PadRouter&)> act;
  Log expected;
};

// A fresh router for each scenario. The log is cleared after setup, so only the calls made by act
// are compared.
void run(const Scenario& s) {
  Recorder sink;
  PadRouter router(sink);
  if (s.setup) s.setup(router);
  sink.log.clear();
  s.act(router);
  EXPECT_EQ(sink.log, s.expected) << s.name;
}

// Returns a setup that captures only the pointer. String literals outlive the scenario, so this is
// fine for every call shown. A new router starts in joystick mode, which is why keys mode must be
// set explicitly.
auto keys_mode(const char* text = nullptr) {
  return [text](PadRouter& r) {
    r.set_mapping(mapping(text));
    r.set_mode(input::kPadModeKeysMouse);
  };
}

// The port bits seen here are up 1, down 2, left 4, right 8, A 16 and B 32. Pads 0 and 1 drive
// ports 0 and 1. A stick axis counts only beyond ±0.5.
TEST(PadRouter, Joystick) {
  const Scenario cases[] = {
      {"left stick right of the threshold", nullptr,
       [](PadRouter& r) { r.stick(0, 0, 0.6f, 0); }, {"joy 0 8"}},
      {"exactly 0.5 is no direction", nullptr,
       [](PadRouter& r) { r.stick(0, 0, 0.5f, -0.5f); }, {}},
      {"up-left on the stick, then back", nullptr,
       [](PadRouter& r) {
         // The vertical axis is handled before the horizontal one, and each change is sent on its
         // own: up gives 1, adding left gives 5, dropping up gives 4, and centring gives 0.
         r.stick(1, 0, -0.9f, -0.9f);
         r.stick(1, 0, 0, 0);
       },
       {"joy 1 1", "joy 1 5", "joy 1 4", "joy 1 0"}},
      {"d-pad and stick share a direction", nullptr,
       [](PadRouter& r) {
         // The bit stays set while either source holds it. It is sent when the first source
         // presses and cleared only when the last one lets go.
         r.button(0, input::kPadDown, true);
         r.stick(0, 0, 0, 1);
         r.button(0, input::kPadDown, false);
         r.stick(0, 0, 0, 0);
       },
       {"joy 0 2", "joy 0 0"}},
      {"A and B are the triggers, X is nothing", nullptr,
       [](PadRouter& r) {
         // B adds 32 to A's 16, giving 48. X sets no bit, so no call is made.
         r.button(0, input::kPadA, true);
         r.button(0, input::kPadB, true);
         r.button(0, input::kPadX, true);
       },
       {"joy 0 16", "joy 0 48"}},
      {"hat", nullptr, [](PadRouter& r) { r.hat(0, 1, 1); }, {"joy 0 2", "joy 0 10"}},
      {"the right stick is no joystick", nullptr, [](PadRouter& r) { r.stick(0, 1, 1, 1); }, {}},
      {"pads 2-7 have no port", nullptr, [](PadRouter& r) { r.button(2, input::kPadA, true); }, {}},
      {"out-of-range events", nullptr,
       [](PadRouter& r) {
         // The accepted ranges are pads 0-7, sticks 0-1, triggers 0-1, and button inputs below the
         // stick directions.
         r.button(8, input::kPadA, true);
         r.button(-1, input::kPadA, true);
         r.button(0, input::kPadLsUp, true);  // stick directions are no buttons
         r.button(0, 26, true);
         r.stick(0, 2, 1, 1);
         r.stick(8, 0, 1, 1);
         r.hat(8, 1, 1);
         r.trigger(0, 2, 1);
         r.trigger(-1, 0, 1);
       },
       {}},
  };
  for (const Scenario& s : cases) run(s);
}

// In keys mode a key is held down by a count across pads and inputs. It goes down when the first
// holder presses and up when the last holder releases. A repeated press from the same holder does
// not add to the count.
TEST(PadRouter, KeysAndMouse) {
  const Scenario cases[] = {
      {"two pads on one key: one make, one break", keys_mode(),
       [](PadRouter& r) {
         r.button(0, input::kPadA, true);
         r.button(1, input::kPadA, true);
         r.button(0, input::kPadA, false);
         r.button(1, input::kPadA, false);
       },
       {"key 1d down", "key 1d up"}},
      {"repeated press counts once", keys_mode(),
       [](PadRouter& r) {
         r.button(0, input::kPadB, true);
         r.button(0, input::kPadB, true);
         r.button(0, input::kPadB, false);
       },
       {"key 01 down", "key 01 up"}},
      {"release of an unpressed input", keys_mode(),
       [](PadRouter& r) { r.button(0, input::kPadB, false); }, {}},
      {"d-pad and stick map to the same key", keys_mode(),
       [](PadRouter& r) {
         r.button(0, input::kPadUp, true);
         r.stick(0, 0, 0, -1);
         r.button(0, input::kPadUp, false);
         r.stick(0, 0, 0, 0);
       },
       {"key 3c down", "key 3c up"}},
      {"mouse buttons with counts", keys_mode("L1=mouse_left,R1=mouse_left,L2=mouse_right"),
       [](PadRouter& r) {
         // L1 and R1 both hold the left button. Trigger 0 feeds L2. The trigger at 0.75 presses
         // and at 0.5 releases, the same exclusive threshold the sticks use.
         r.button(0, input::kPadL1, true);
         r.button(0, input::kPadR1, true);
         r.trigger(0, 0, 0.75f);
         r.button(0, input::kPadL1, false);
         r.button(0, input::kPadR1, false);
         r.trigger(0, 0, 0.5f);
       },
       {"mouse 0 0 L-", "mouse 0 0 LR", "mouse 0 0 -R", "mouse 0 0 --"}},
      {"no joystick bits in keys mode", keys_mode(),
       [](PadRouter& r) { r.button(0, input::kPadX, true); }, {}},
      {"pads 2-7 send keys", keys_mode(),
       [](PadRouter& r) { r.button(7, input::kPadA, true); }, {"key 1d down"}},
      {"a stick mapped to mouse movement sends no keys", keys_mode("LS=mouse_move"),
       [](PadRouter& r) {
         // Full deflection for one 1/60 s tick moves the mouse 8 counts. Movement is sent only
         // from tick().
         r.stick(0, 0, 1, 0);
         r.tick(0.016666668f);
       },
       {"mouse 8 0 --"}},
      {"the other stick still sends its keys", keys_mode("LS=mouse_move,RS_UP=key:11"),
       [](PadRouter& r) { r.stick(0, 1, 0, -1); }, {"key 11 down"}},
      {"held mouse button rides along with movement", keys_mode("RS=mouse_move,A=mouse_left"),
       [](PadRouter& r) {
         // Pressing the button sends a zero move right away, and the movement after it carries the
         // held button.
         r.button(0, input::kPadA, true);
         r.stick(0, 1, 0, -1);
         r.tick(0.016666668f);
       },
       {"mouse 0 0 L-", "mouse 0 -8 L-"}},
      {"no movement in joystick mode", [](PadRouter& r) { r.set_mapping(mapping("LS=mouse_move")); },
       [](PadRouter& r) {
         r.stick(0, 0, 1, 0);
         r.tick(0.016666668f);
       },
       {"joy 0 8"}},
  };
  for (const Scenario& s : cases) run(s);
}

// SELECT followed by START on the same pad toggles the mode. The toggle releases every held key
// and both ports. Inputs held across the toggle stay inert until they are released.
TEST(PadRouter, SelectStartToggle) {
  Recorder sink;
  PadRouter router(sink);
  router.set_mode(input::kPadModeKeysMouse);
  sink.log.clear();

  router.button(0, input::kPadA, true);
  router.button(0, input::kPadSelect, true);
  router.button(0, input::kPadStart, true);
  EXPECT_EQ(router.mode(), input::kPadModeJoystick);
  EXPECT_EQ(sink.log, (Log{"key 1d down", "key 1d up", "joy 0 0", "joy 1 0"}));

  sink.log.clear();
  router.button(0, input::kPadSelect, false);
  router.button(0, input::kPadStart, false);
  router.button(0, input::kPadA, false);
  EXPECT_EQ(sink.log, Log{}) << "releasing the chord and the held key sends nothing";

  router.button(0, input::kPadStart, true);
  router.button(0, input::kPadA, true);
  EXPECT_EQ(router.mode(), input::kPadModeJoystick) << "START alone is no chord";
  EXPECT_EQ(sink.log, Log{"joy 0 16"});

  sink.log.clear();
  router.button(0, input::kPadSelect, true);
  EXPECT_EQ(router.mode(), input::kPadModeKeysMouse) << "START first, then SELECT";
  EXPECT_EQ(sink.log, kReleaseAllPorts);

  // Pad 0's SELECT is still held from the last chord, but it no longer counts. START on pad 1 does
  // not pair with it, and pressing pad 0's START again does not either.
  sink.log.clear();
  router.button(1, input::kPadStart, true);
  router.button(0, input::kPadStart, false);
  router.button(0, input::kPadStart, true);
  EXPECT_EQ(router.mode(), input::kPadModeKeysMouse)
      << "a suppressed SELECT and another pad's START make no chord";
  EXPECT_EQ(sink.log, Log{});
}

// Changing the mapping releases everything in the order the expectation lists. Inputs still held
// stay inert until they are let go.
TEST(PadRouter, ChangesReleaseEverything) {
  Recorder sink;
  PadRouter router(sink);
  router.set_mapping(mapping("L1=mouse_right,X=key:50"));
  router.set_mode(input::kPadModeKeysMouse);
  router.button(0, input::kPadX, true);
  router.button(0, input::kPadA, true);
  router.button(0, input::kPadL1, true);
  sink.log.clear();

  router.set_mapping(mapping(nullptr));
  EXPECT_EQ(sink.log, (Log{"key 1d up", "key 50 up", "mouse 0 0 --", "joy 0 0", "joy 1 0"}))
      << "keys in ascending code order, then the mouse, then both ports";

  sink.log.clear();
  router.button(0, input::kPadA, false);
  router.button(0, input::kPadA, true);
  EXPECT_EQ(sink.log, Log{"key 1d down"}) << "an input acts again once let go";

  sink.log.clear();
  // reset() releases what is down just as a mapping change does. It also forgets every held input,
  // so A acts on its next press without first being released.
  router.reset();
  router.button(0, input::kPadA, true);
  EXPECT_EQ(sink.log, (Log{"key 1d up", "joy 0 0", "joy 1 0", "key 1d down"}))
      << "after reset every input counts as released";
}

// reset() also drops the stick positions, so a later tick has nothing to move.
TEST(PadRouter, ResetForgetsSticks) {
  Recorder sink;
  PadRouter router(sink);
  router.set_mapping(mapping("LS=mouse_move"));
  router.set_mode(input::kPadModeKeysMouse);
  router.stick(0, 0, 1, 1);
  router.reset();
  sink.log.clear();
  router.tick(0.016666668f);
  EXPECT_EQ(sink.log, Log{});
}

// The cases fit 10 × (|v| − 0.2) counts per 1/60 s frame, with a dead zone up to 0.2 inclusive:
// 0.3 gives 1, 0.6 gives 4, and 1.0 gives 8. Fractions carry over between ticks, and only whole
// counts are sent, one call per tick that moves. So 0.21 builds up to 6 counts over 61 ticks.
TEST(PadRouter, StickMouseSpeed) {
  struct Case {
    const char* name;
    float x, y;
    int ticks;
    int total_x, total_y;
    int calls;
  } cases[] = {
      {"full deflection: 8 per frame", 1.0f, 0, 60, 480, 0, 60},
      {"beyond full counts as full", -3.0f, 0, 1, -8, 0, 1},
      {"0.3: 1 per frame", 0.3f, 0, 60, 60, 0, 60},
      {"inside the dead zone", 0.2f, -0.2f, 60, 0, 0, 0},
      {"slow: a tenth of a count per frame", 0.21f, 0, 61, 6, 0, 6},
      {"diagonal", -0.6f, 0.6f, 3, -12, 12, 3},
      {"NaN counts as centred", std::nanf(""), 0, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Recorder sink;
    PadRouter router(sink);
    router.set_mapping(mapping("LS=mouse_move"));
    router.set_mode(input::kPadModeKeysMouse);
    router.stick(0, 0, c.x, c.y);
    sink.log.clear();
    int total_x = 0, total_y = 0, calls = 0;
    for (int i = 0; i < c.ticks; ++i) {
      router.tick(0.016666668f);
      for (const std::string& line : sink.log) {
        int dx = 0, dy = 0;
        // Only mouse lines are expected here. Anything else fails the sscanf check.
        ASSERT_EQ(std::sscanf(line.c_str(), "mouse %d %d", &dx, &dy), 2) << line;
        total_x += dx;
        total_y += dy;
        ++calls;
      }
      sink.log.clear();
    }
    EXPECT_EQ(total_x, c.total_x) << c.name;
    EXPECT_EQ(total_y, c.total_y) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// Movement from both sticks and from any pad is summed into one call per tick. LS and RS of pad 0
// each add 8 on x, and pad 5's left stick adds −8 on y.
TEST(PadRouter, BothSticksAndPadsAddUp) {
  Recorder sink;
  PadRouter router(sink);
  router.set_mapping(mapping("LS=mouse_move,RS=mouse_move"));
  router.set_mode(input::kPadModeKeysMouse);
  router.stick(0, 0, 1, 0);
  router.stick(0, 1, 1, 0);
  router.stick(5, 0, 0, -1);
  sink.log.clear();
  router.tick(0.016666668f);
  EXPECT_EQ(sink.log, Log{"mouse 16 -8 --"});
}

}  // namespace
