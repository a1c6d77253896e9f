// The SC-55 panel: the display log, the message timing that replays it, and
// the view that turns snapshots into the host's panel picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "synth/sc55/display_events.h"
#include "synth/sc55/display_presentation.h"
#include "synth/sc55/display_snapshot.h"
#include "synth/sc55/display_view.h"
#include "synth/sc55/sc55.h"

namespace {

using sc55::DisplayPresentation;
// The log's times are in ticks, and the tests convert at 20000 ticks per millisecond, so 300 ms is
// 6,000,000 ticks and the 60 s loop bound below is 1,200,000,000.
constexpr uint64_t kTicksPerMs = 20000;
// Loops move time forward by one presentation step per update, so every step the presentation
// takes is observed.
constexpr uint64_t kStep = DisplayPresentation::kStepTicks;

sc55::DisplayData text_data(const std::string& text) {
  sc55::DisplayData data;
  // No terminator is copied and the caller keeps text within data.text's size; length records the
  // byte count, so "HELLO" gives length 5.
  std::memcpy(data.text.data(), text.data(), text.size());
  data.length = uint8_t(text.size());
  return data;
}

sc55::DisplayData picture_data(uint8_t seed) {
  sc55::DisplayData data;
  // Each dot is a 5-bit value, (seed + i) & 0x1F; seed 3 gives dot 63 = 66 & 31 = 2, and different
  // seeds give pictures the tests can tell apart.
  for (size_t i = 0; i < data.dots.size(); ++i) data.dots[i] = uint8_t((seed + i) & 0x1F);
  return data;
}

// events arrives by value, so the caller's log keeps its own time and only the returned copy
// carries the new one.
sc55::DisplayEvents at(sc55::DisplayEvents events, uint64_t time) {
  events.time = time;
  return events;
}

std::string shown(const DisplayPresentation::View& view) {
  // Only the first length characters count; the rest of view.text is ignored.
  return std::string(view.text.begin(), view.text.begin() + view.length);
}

std::string field(const synth_lcd::Frame& frame, int at, int length) {
  // Reads length raw bytes of the frame's text from offset at, with no bounds check.
  return std::string(reinterpret_cast<const char*>(frame.text) + at, size_t(length));
}

TEST(Sc55DisplayLog, EventsGoIntoTheRingAndTheLatestSlots) {
  sc55::DisplayEventLog log;
  sc55::DisplayEventLog other;
  EXPECT_GT(log.instance, 0u);
  EXPECT_NE(log.instance, other.instance) << "each log has its own number";
  // A fresh ring holds nothing but kClearAll slots.
  for (const sc55::DisplayEvent& slot : log.ring) EXPECT_EQ(slot.kind, sc55::DisplayEvent::kClearAll);
  log.receive(text_data("HELLO"), false, 100);
  log.receive(picture_data(3), true, 200);
  log.clearText(300);
  // Slots follow the count after each event is added: events 1 to 4 land in ring[1] to ring[4],
  // and aux carries the text length, here 5.
  EXPECT_EQ(log.count, 3u);
  EXPECT_EQ(log.ring[1].kind, sc55::DisplayEvent::kText);
  EXPECT_EQ(log.ring[1].aux, 5);
  EXPECT_EQ(log.ring[1].payload[0], 'H');
  EXPECT_EQ(log.ring[1].payload[40], 0) << "32 characters and 32 zeros";
  EXPECT_EQ(log.ring[2].kind, sc55::DisplayEvent::kPicture);
  EXPECT_EQ(log.ring[2].payload[63], (3 + 63) & 0x1F);
  // clearText replaces only the latest text; the latest picture keeps its time of 200.
  EXPECT_EQ(log.latestText.kind, sc55::DisplayEvent::kClearText);
  EXPECT_EQ(log.latestPicture.time, 200u);
  // clearAll, unlike clearText, also replaces the latest picture.
  log.clearAll(400);
  EXPECT_EQ(log.latestPicture.kind, sc55::DisplayEvent::kClearAll);
  EXPECT_EQ(log.ring[4].time, 400u);
}

TEST(Sc55DisplayTiming, ATwentyCharacterTextScrollsThroughWindows0To38ThenClears) {
  sc55::DisplayEventLog log;
  log.receive(text_data("ABCDEFGHIJKLMNOPQRST"), false, 0);
  DisplayPresentation presentation;
  std::vector<int> windows;
  std::vector<int> steps_per_window;
  uint64_t t = 0;
  // The loop waits until the text first shows, then stops on the first inactive view after it; t
  // is left at the time the text cleared.
  for (; t < 60000 * kTicksPerMs; t += kStep) {
    const DisplayPresentation::View view = presentation.update(at(log, t));
    if (!view.active) {
      if (!windows.empty()) break;
      continue;
    }
    EXPECT_FALSE(view.timed);
    EXPECT_EQ(shown(view), "ABCDEFGHIJKLMNOPQRST");
    // A new entry starts whenever the scroll window changes, and each step adds one to the current
    // window's count.
    if (windows.empty() || windows.back() != view.scroll) {
      windows.push_back(view.scroll);
      steps_per_window.push_back(0);
    }
    ++steps_per_window.back();
  }
  std::vector<int> expected;
  for (int i = 0; i <= 38; ++i) expected.push_back(i);
  EXPECT_EQ(windows, expected);
  // The first and last windows are left out: the loop starts and stops on them, so their counts
  // need not be whole.
  for (size_t i = 1; i + 1 < steps_per_window.size(); ++i) {
    EXPECT_GE(steps_per_window[i], 14) << "window " << i << " stays about 300 ms";
    EXPECT_LE(steps_per_window[i], 16) << "window " << i;
  }
  // 39 windows at about 300 ms each come to about 11.7 s, so the text must have cleared before 13
  // s.
  EXPECT_LT(t, 13000 * kTicksPerMs);
}

TEST(Sc55DisplayTiming, AShortTextAndAPictureStayThreeSeconds) {
  sc55::DisplayEventLog log;
  log.receive(text_data("HELLO"), false, 0);
  log.receive(picture_data(1), true, 0);
  DisplayPresentation presentation;
  // Every check goes through the same presentation at rising times, as a host would call it.
  const auto at_ms = [&](uint64_t ms) { return presentation.update(at(log, ms * kTicksPerMs)); };
  DisplayPresentation::View view = at_ms(100);
  EXPECT_TRUE(view.active);
  EXPECT_TRUE(view.timed);
  EXPECT_EQ(shown(view), "HELLO");
  EXPECT_TRUE(view.pictureShown);
  EXPECT_EQ(view.picture, picture_data(1).dots);
  view = at_ms(2950);
  EXPECT_TRUE(view.active);
  EXPECT_TRUE(view.pictureShown);
  // Active at 2950 ms and inactive at 3050 ms, so the three-second limit falls between, for the
  // text and the picture alike.
  view = at_ms(3050);
  EXPECT_FALSE(view.active);
  EXPECT_FALSE(view.pictureShown);
}

TEST(Sc55DisplayTiming, AfterMoreThan64EventsOnlyTheLatestTextAndPictureShow) {
  for (int events : {64, 70}) {
    sc55::DisplayEventLog log;
    DisplayPresentation presentation;
    // The presentation sees the empty log at count 0 before the burst, so the burst arrives
    // between two updates.
    presentation.update(at(log, 0));
    // events - 2 texts, then the picture and "LAST", make exactly events entries in all.
    for (int i = 0; i < events - 2; ++i) log.receive(text_data("T" + std::to_string(i)), false, uint64_t(i));
    log.receive(picture_data(9), true, 1000);
    log.receive(text_data("LAST"), false, 1001);
    const DisplayPresentation::View view = presentation.update(at(log, 100 * kTicksPerMs));
    // A burst of exactly 64 is followed without a resync; 70 forces one, and either way the result
    // is the latest text and the latest picture.
    EXPECT_EQ(presentation.resyncs(), events > 64 ? 1u : 0u) << events;
    EXPECT_EQ(shown(view), "LAST") << events;
    EXPECT_TRUE(view.pictureShown) << events;
    EXPECT_EQ(view.picture, picture_data(9).dots) << events;
  }
}

TEST(Sc55DisplayTiming, ANewLogIsFollowedFromItsStart) {
  DisplayPresentation presentation;
  sc55::DisplayEventLog old_log;
  old_log.receive(text_data("OLD"), false, 0);
  EXPECT_TRUE(presentation.update(at(old_log, 1000 * kTicksPerMs)).active);
  // A rebuilt engine: a new log, its clock from zero.
  sc55::DisplayEventLog log;
  // The fresh log has its own instance number and a clock (10 ms) behind the 1000 ms already seen;
  // after it, OLD no longer shows.
  EXPECT_FALSE(presentation.update(at(log, 10 * kTicksPerMs)).active) << "the old text is forgotten";
  log.receive(text_data("NEW"), false, 20 * kTicksPerMs);
  const DisplayPresentation::View view = presentation.update(at(log, 100 * kTicksPerMs));
  EXPECT_TRUE(view.active);
  EXPECT_EQ(shown(view), "NEW");
}

// --- The view ------------------------------------------------------------------

sc55::DisplaySnapshot playing_snapshot() {
  sc55::DisplaySnapshot s;
  for (int r = 0; r < sc55::DisplaySnapshot::kParts; ++r) {
    sc55::DisplayPart& part = s.parts[size_t(r)];
    // Record 0 is part 10 on channel 9, records 1 to 9 are parts 1 to 9 on channels 0 to 8, and
    // records 10 to 15 are parts 11 to 16 on channels 10 to 15; shown plus one, each part's line
    // ends in its own part number.
    part.channel = uint8_t(r == 0 ? 9 : r <= 9 ? r - 1 : r);
    part.program = uint8_t(r);
    part.level = 100;
    std::memcpy(part.name.data(), "Piano 1     ", 12);
  }
  return s;
}

synth_lcd::Frame filled(sc55::DisplayView& view, unsigned long ms) {
  synth_lcd::Frame frame;
  // The 0xAA fill leaves any byte that fill does not write visible in the result.
  std::memset(&frame, 0xAA, sizeof frame);
  view.fill(frame, ms);
  return frame;
}

TEST(Sc55DisplayView, BeforeAnySnapshotAndWhileHaltedThePanelIsUnlit) {
  sc55::DisplayView view;
  // Before the first fill nothing has asked for a snapshot.
  EXPECT_FALSE(view.takeRequest()) << "nothing asked yet";
  synth_lcd::Frame frame = filled(view, 10);
  EXPECT_EQ(frame.lit, 0);
  EXPECT_EQ(field(frame, 0, 37), std::string(37, ' '));
  EXPECT_EQ(frame.background, 0x00FF6F0Fu);
  EXPECT_EQ(frame.unlit_dot, 0x00C85000u);
  EXPECT_EQ(frame.meter_bitmap, 0);
  // A fill with no snapshot to show raises a request, and takeRequest hands it out only once.
  EXPECT_TRUE(view.takeRequest());
  EXPECT_FALSE(view.takeRequest()) << "the request is taken";

  sc55::DisplaySnapshot halted = playing_snapshot();
  halted.halted = 1;
  view.publish(halted);
  EXPECT_EQ(filled(view, 20).lit, 0);
  sc55::DisplaySnapshot suspended = playing_snapshot();
  suspended.suspended = 1;
  view.publish(suspended);
  EXPECT_EQ(filled(view, 30).lit, 0);
  // Only a snapshot that is neither halted nor suspended lights the panel.
  view.publish(playing_snapshot());
  EXPECT_EQ(filled(view, 40).lit, 1);
}

TEST(Sc55DisplayView, ThePartLineShowsTheSelectedPartsFields) {
  struct Case {
    const char* what;
    uint8_t selected;
    void (*edit)(sc55::DisplayPart&);
    const char* line;
  };
  // Each 37-character line is the part number, the program plus one, a blank, the 12-character
  // name, then level, pan, reverb, chorus, key shift and channel in three characters each; pan and
  // key shift show their value minus 64 (0 gives -64, 76 gives 12), the channel its value plus
  // one, with 16 as OFF.
  const Case cases[] = {
      {"part 1", 0, [](sc55::DisplayPart&) {}, "  1  2 Piano 1     100  0  0  0  0  1"},
      {"part 10 is record 0", 9, [](sc55::DisplayPart&) {}, " 10  1 Piano 1     100  0  0  0  0 10"},
      {"part 16", 15, [](sc55::DisplayPart&) {}, " 16 16 Piano 1     100  0  0  0  0 16"},
      {"pan left, key shift up, sends",
       0,
       [](sc55::DisplayPart& p) {
         p.pan = 0;
         p.keyShift = 76;
         p.reverb = 40;
         p.chorus = 127;
         // Program 127 shows as 128, filling its three characters so it runs into the part number.
         p.program = 127;
       },
       "  1128 Piano 1     100-64 40127 12  1"},
      {"channel 16 is OFF", 0, [](sc55::DisplayPart& p) { p.channel = 16; }, "  1  2 Piano 1     100  0  0  0  0OFF"},
      {"a zero in the name shows a blank", 0, [](sc55::DisplayPart& p) { p.name[2] = 0; },
       "  1  2 Pi no 1     100  0  0  0  0  1"},
  };
  for (const Case& c : cases) {
    sc55::DisplaySnapshot s = playing_snapshot();
    s.selectedPart = c.selected;
    // The edit goes to the record that holds the selected part, not to parts[selected]: selected 9
    // is record 0.
    c.edit(s.parts[size_t(sc55::displayRecord(c.selected))]);
    sc55::DisplayView view;
    view.publish(s);
    const synth_lcd::Frame frame = filled(view, 1);
    EXPECT_EQ(frame.lit, 1) << c.what;
    EXPECT_EQ(field(frame, 0, 37), c.line) << c.what;
  }
}

TEST(Sc55DisplayView, MetersJumpUpAndFallOneStepPer40MsBetweenSnapshots) {
  sc55::DisplayView view;
  sc55::DisplaySnapshot loud = playing_snapshot();
  // Each voice names its part by record, and a meter column is the part number minus one.
  loud.voices[0] = {0x7FFF, 0x7FFF, 2, 1};  // record 2 is part 2, meter column 1
  loud.voices[1] = {0x1000, 0, 0, 1};       // record 0 is part 10, meter column 9
  loud.voices[2] = {0x7FFF, 0x7FFF, 3, 0};  // not valid
  loud.voices[3] = {0x7FFF, 0x7FFF, 20, 1}; // no such part
  view.publish(loud);
  // Voices 2 (not valid) and 3 (record 20) leave every column untouched.
  synth_lcd::Frame frame = filled(view, 1000);
  const uint8_t expected_loud[16] = {0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(frame.levels, expected_loud, 16), 0);

  // No voices at all: the meters may only fall; parts[1] is record 1, the selected part 1, whose
  // program field is checked below.
  sc55::DisplaySnapshot quiet = playing_snapshot();
  quiet.parts[1].program = 41;
  view.publish(quiet);
  // 40 ms after the 1000 ms peak: one step down, 16 to 15, and column 9 from 1 to 0.
  frame = filled(view, 1040);
  EXPECT_EQ(frame.levels[1], 15);
  EXPECT_EQ(frame.levels[9], 0);
  const std::string line = field(frame, 0, 37);
  // Offset 3 is the program field: 41 shown plus one, so the new snapshot's text is taken at once.
  EXPECT_EQ(line.substr(3, 3), " 42");

  // No snapshot in between: the same picture, the meters still falling.
  frame = filled(view, 1100);
  // A fill with no new snapshot keeps the last text.
  EXPECT_EQ(field(frame, 0, 37), line);
  EXPECT_EQ(frame.levels[1], 14) << "16 - 2.5 steps, rounded up";
  frame = filled(view, 1100);
  EXPECT_EQ(frame.levels[1], 14) << "no time passed";
  // 1000 ms after the peak is 25 steps, more than the 16 a full meter holds, so it ends at 0.
  frame = filled(view, 2000);
  EXPECT_EQ(frame.levels[1], 0);
}

TEST(Sc55DisplayView, MessagesTakeThePartLineAndPicturesTheMeters) {
  sc55::DisplayEventLog log;
  log.receive(text_data("HELLO"), false, 0);
  log.receive(picture_data(5), true, 0);
  sc55::DisplaySnapshot s = playing_snapshot();
  // The snapshot carries the log at 100 ms, inside the three seconds both messages last.
  s.events = at(log, 100 * kTicksPerMs);
  s.voices[0] = {0x7FFF, 0x7FFF, 1, 1};
  sc55::DisplayView view;
  view.publish(s);
  synth_lcd::Frame frame = filled(view, 1);
  // The text takes the 16 characters from offset 3 that held the program and the name; the part
  // number and the fields after it stay.
  EXPECT_EQ(field(frame, 0, 37), "  1      HELLO     100  0  0  0  0  1") << "centred at (17 - 5) / 2";
  EXPECT_EQ(frame.meter_bitmap, 1);
  // The picture's 64 dots go into user_chars, and meter_bitmap 1 puts them in place of the meters.
  EXPECT_EQ(std::memcmp(frame.user_chars, picture_data(5).dots.data(), 64), 0);

  // A long text scrolls through the line: field, "<", text, "<", field.
  sc55::DisplayEventLog long_log;
  long_log.receive(text_data("ABCDEFGHIJKLMNOPQRST"), false, 0);
  // A separate presentation finds the first time at which window 16 shows; the view then gets the
  // log at that time.
  DisplayPresentation probe;
  uint64_t t = 0;
  while (probe.update(at(long_log, t)).scroll != 16) t += kStep;
  sc55::DisplaySnapshot scrolled = playing_snapshot();
  scrolled.events = at(long_log, t);
  sc55::DisplayView scrolling_view;
  scrolling_view.publish(scrolled);
  frame = filled(scrolling_view, 1);
  // In window 16 the field starts with the "<" after the leading blank field, followed by the
  // first 15 letters.
  EXPECT_EQ(field(frame, 3, 16), "<ABCDEFGHIJKLMNO");
  EXPECT_EQ(frame.meter_bitmap, 0);
}

TEST(Sc55DisplayView, WithoutAnEngineTheFrontLeavesTheFrameAlone) {
  synth_lcd::Frame frame;
  std::memset(&frame, 0xAA, sizeof frame);
  // The 0xAA fill shows that lcd writes none of the frame's bytes when it returns false.
  EXPECT_FALSE(gs55::lcd(frame, 100));
  for (size_t i = 0; i < sizeof frame; ++i) {
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(&frame)[i], 0xAA) << "byte " << i;
  }
}

}  // namespace
