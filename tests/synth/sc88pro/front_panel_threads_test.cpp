// The SC-88Pro front panel across its two threads, as the synth host drives
// them: the synth thread renders (publishing views, taking edits, stamping
// engine time) while the user-interface thread posts keys, services the
// panel and copies its picture every 16 ms. Each view the engine publishes
// is consistent (part A01's level and reverb send are set together), so a
// torn view shows as two different fields; run under ThreadSanitizer
// (tests/README.md) this shows the hand-off free of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "synth/sc88pro/sc88.h"
#include "tests/synth/sc88pro/synth_support.h"

namespace {

TEST(Sc88FrontPanelThreads, ViewsEditsAndKeysCrossWhileBothSidesRun) {
  std::unique_ptr<gs88::Synth> synth = sc88pro_test::makeSynth();
  gs88::FrontPanel& panel = synth->panel();
  std::atomic<bool> running{true};

  std::thread engine([&] {
    float left[96], right[96];
    for (int n = 0; running.load(std::memory_order_relaxed); ++n) {
      const uint8_t value = uint8_t(n / 8 % 128);
      const uint8_t level[] = {0xB0, 7, value}, reverb[] = {0xB0, 91, value};
      gs88::decodeMidiMessage(*synth, level, 3);
      gs88::decodeMidiMessage(*synth, reverb, 3);
      synth->render(left, right, 96);
      if (n % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // Keys that post edits of every kind the engine applies, but leave part
  // A01 selected and its level and reverb send alone.
  const gs88::PanelKey keys[] = {gs88::PanelKey::Preview, gs88::PanelKey::Mute, gs88::PanelKey::ChorusPlus,
                                 gs88::PanelKey::InstrumentPlus, gs88::PanelKey::Mute,
                                 gs88::PanelKey::ChorusMinus, gs88::PanelKey::Utility, gs88::PanelKey::Modifier};
  int torn = 0, lit = 0, refused = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int call = 0; std::chrono::steady_clock::now() < end; ++call) {
    const gs88::PanelKey key = keys[call / 2 % std::size(keys)];
    if (!panel.postKey(key, call % 2 == 0, panel.engineTime())) ++refused;
    panel.service();
    synth_lcd::Frame frame{};
    sc88::fillFrame(panel.lcdState(), frame);
    const std::string text(reinterpret_cast<const char*>(frame.text), sizeof frame.text);
    if (frame.lit && text.compare(0, 3, "A01") == 0) {
      ++lit;
      // The host's REVERB field follows PAN.
      if (text.substr(19, 3) != text.substr(25, 3)) ++torn;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  running.store(false);
  engine.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(lit, 0);
  EXPECT_EQ(refused, 0);
  EXPECT_GT(synth->panelEditsApplied(), 0u);
}

}  // namespace
