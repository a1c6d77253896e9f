// The front's threads meet only where they may: the synth thread builds,
// plays and destroys engines; the user interface reads the panel under the
// engine lock and the model name without it; a rescan records and forgets
// ROMs and checks cards meanwhile. Run under ThreadSanitizer (tests/README.md)
// this shows the front free of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/front_roms.h"

namespace {

using cm64_roms::Bytes;
using cm64sim::SynthModel;

const cm64_roms::Module& module() {
  static const cm64_roms::Module m = cm64_roms::makeModule();
  return m;
}

cm64::Roms* collection(SynthModel model) {
  auto* roms = new cm64::Roms(module().identity);
  for (const Bytes& image : module().set(model)) {
    if (!image.empty()) roms->add(Bytes(image));
  }
  return roms;
}

TEST(FrontThreads, RenderPanelAndRescansRunSideBySide) {
  module();
  std::mutex engineLock;
  std::atomic<bool> stop{false};
  std::atomic<int> panels{0};
  std::atomic<int> rounds{0};

  std::thread synth([&] {
    const SynthModel models[] = {SynthModel::Cm32l, SynthModel::Cm64, SynthModel::Mt32};
    std::vector<int16_t> out(2 * 96);
    const uint8_t noteOn[] = {0x91, 60, 100};
    const uint8_t volume[] = {0xB1, 7, 80};
    for (int round = 0; !stop.load(); ++round) {
      {
        std::lock_guard<std::mutex> hold(engineLock);
        const char* error = "";
        ASSERT_TRUE(cm64::create(collection(models[round % 3]), Bytes(), error)) << error;
      }
      for (int i = 0; i < 400; ++i) {
        cm64::midi(noteOn, 3);
        cm64::midi(volume, 3);
        cm64::render(out.data(), 96);
      }
      if (round % 3 == 1) {
        std::lock_guard<std::mutex> hold(engineLock);
        cm64::set_card(module().cards[0]);
      }
      (void)cm64::stale();
      std::lock_guard<std::mutex> hold(engineLock);
      cm64::destroy();
      rounds.fetch_add(1);
    }
  });
  std::thread ui([&] {
    synth_lcd::Frame frame{};
    for (unsigned long ms = 1; !stop.load(); ms += 10) {
      if (engineLock.try_lock()) {
        if (cm64::lcd(frame, ms)) panels.fetch_add(1);
        engineLock.unlock();
      }
      (void)cm64::model_name();
      (void)cm64::has_card_slot();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread rescan([&] {
    while (!stop.load()) {
      cm64::forget_roms();
      cm64::note_rom(module().cm32lControl);
      cm64::is_card(module().cards[2]);
      (void)cm64::model_name();
    }
  });
  // Enough of each side's work, however slow the sanitizer makes it.
  const auto start = std::chrono::steady_clock::now();
  while ((panels.load() < 30 || rounds.load() < 4) && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop.store(true);
  synth.join();
  ui.join();
  rescan.join();
  EXPECT_GE(panels.load(), 30);
  EXPECT_GE(rounds.load(), 4);
  cm64::destroy();
}

}  // namespace
