// A front panel driven by hand: the test plays the engine's side, publishing
// views (by default the view a freshly built engine publishes first) one
// per panel cycle, and reads the panel's picture and the edits it posts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "synth/sc88pro/front_panel.h"
#include "tests/synth/sc88pro/synth_support.h"

namespace sc88pro_test {

// The engine whose sound data the panels resolve tones with, and its first
// view.
struct PanelEngine {
  std::unique_ptr<gs88::Synth> synth = makeSynth();
  gs88::PanelView firstView{};

  PanelEngine() {
    std::vector<float> left(768), right(768);
    synth->render(left.data(), right.data(), 768);
    EXPECT_TRUE(synth->panel().takeView());
    firstView = synth->panel().view();
  }
  static PanelEngine& shared() {
    static PanelEngine engine;
    return engine;
  }
};

class PanelRig {
 public:
  // Engine time of the cycle that ends the power-on display.
  static constexpr uint64_t kPowerOnEnd = 140960;

  PanelRig() : PanelRig(PanelEngine::shared().synth->sound()) {}
  // A panel that resolves tones with other sound data.
  explicit PanelRig(const gs88::SoundData& sound) : panel(sound), view(PanelEngine::shared().firstView) {
    view.serial = 0;
    view.engineTime = 0;
    panel.powerOn();
  }

  // Publishes the view as the next one, stamped `time`.
  void publish(uint64_t time) {
    view.serial += 1;
    view.engineTime = time;
    panel.viewToFill() = view;
    panel.publishView();
  }
  // One cycle 768 frames after the last.
  gs88::LcdState cycle() { return cycleAt(view.engineTime + 768); }
  gs88::LcdState cycleAt(uint64_t time) {
    publish(time);
    panel.service();
    return lcd = panel.lcdState();
  }
  gs88::LcdState cycles(int n) {
    for (int i = 0; i < n; ++i) cycle();
    return lcd;
  }
  // Runs cycles until the normal display shows.
  void passPowerOn() {
    while (view.engineTime < kPowerOnEnd) cycle();
  }
  uint64_t time() const { return view.engineTime; }

  // A key event, due at the next cycle.
  void key(gs88::PanelKey k, bool pressed) { ASSERT_TRUE(panel.postKey(k, pressed, time() + 1)); }
  // Presses, holds for `held` cycles, releases, then runs one more cycle.
  void tap(gs88::PanelKey k, int held = 1) {
    key(k, true);
    cycles(held);
    key(k, false);
    cycle();
  }

  // Edits posted since the last call.
  std::vector<gs88::PanelEdit> edits() {
    std::vector<gs88::PanelEdit> out;
    gs88::PanelEdit e;
    while (panel.takeEdit(e)) out.push_back(e);
    return out;
  }

  std::string field(int at, int width) const { return std::string(reinterpret_cast<const char*>(lcd.text + at), width); }
  std::string instrument() const { return field(gs88::kInstrumentField, 16); }
  bool dot(int row, int column) const {
    return (lcd.userChars[column / 5 * 2 + (row > 7 ? 1 : 0)][row % 8] >> (4 - column % 5) & 1) != 0;
  }
  // The dot area as 16 rows of '#' and '.'.
  std::vector<std::string> dots() const {
    std::vector<std::string> rows;
    for (int r = 0; r < 16; ++r) {
      std::string row;
      for (int c = 0; c < 16; ++c) row += dot(r, c) ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }

  gs88::FrontPanel panel;
  gs88::PanelView view;  // what the next published view holds
  gs88::LcdState lcd{};
};

// A data set edit as the panel posts it.
inline bool isDataSet(const gs88::PanelEdit& e, uint32_t address, int b0, int b1 = -1) {
  return e.kind == 0 && e.value == address && e.b0 == b0 && (b1 < 0 ? e.b2 == 1 : e.b1 == b1 && e.b2 == 2);
}

}  // namespace sc88pro_test
