// libFuzzer target: key presses and renders into the MU2000 front panel on
// a recording engine. The input is a run of byte pairs: a key (codes 0-14;
// others only let time pass) and the frames rendered after it. The first
// bytes set the part modes, the voice, the effect types and the sound
// module the keys meet, so that drum pages, effect tables and the TG300B
// paths are reached. After every step each panel field must be in its
// range, and a view composed from the panel must stay inside its frame; the
// sanitizers catch any access outside the tables and the frame.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/mu2000_panel_engine.h"
#include "support/mu2000_roms.h"
#include "synth/mu2000/panel/native_panel.h"

namespace {

using zar2000::native_panel;

void check(const native_panel& panel) {
  const bool ok = panel.mode <= 9 && panel.play_view <= 2 && panel.play_item <= 7 && panel.play_cursor <= 2 &&
                  panel.menu_item <= 6 && panel.page <= 13 && panel.part >= 0 && panel.part <= 65 &&
                  panel.drum_note >= 13 && panel.drum_note <= 91 && panel.fx_block >= 0 && panel.fx_block <= 3 &&
                  panel.module_choice <= 2 && panel.ad_bank[0] >= 0 && panel.ad_bank[0] <= 7 &&
                  panel.ad_bank[1] >= 0 && panel.ad_bank[1] <= 3 && panel.performance_cursor >= 0 &&
                  panel.performance_cursor <= 11 && panel.performance_item >= 0 && panel.performance_item <= 99;
  if (!ok) std::abort();
  for (int s = 0; s < native_panel::kSettings; ++s) {
    if (panel.settings[s] < native_panel::SYSTEM_PARAMS[s].min || panel.settings[s] > native_panel::SYSTEM_PARAMS[s].max) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto program = std::make_shared<const std::vector<uint8_t>>(mu2000_roms::Program().take());
  if (size < 8) return 0;
  mu2000_panel::EngineDouble engine(program);
  for (auto& part : engine.parts) part[7] = uint8_t(data[0] % 6);
  for (auto& voice : engine.voices_of) {
    voice[0] = data[1];
    voice[2] = uint8_t(data[2] & 0x7F);
  }
  engine.effect[0x40] = uint8_t(data[3] & 0x7F);
  engine.insertion[0][0] = uint8_t(data[4] & 0x7F);
  engine.xg = (data[5] & 1) == 0;
  engine.performance = (data[5] & 2) != 0;
  engine.variation_system = (data[5] & 4) != 0;
  engine.effect[0x5B] = data[6];
  for (auto& values : engine.values) {
    for (auto& value : values) value = uint16_t(data[7] * 131);
  }
  native_panel panel;
  for (size_t i = 8; i + 1 < size; i += 2) {
    if (data[i] < 15) panel.act(engine, data[i]);
    panel.tick(engine, data[i + 1] * 64);
    engine.calls.clear();
    check(panel);
    native_panel::lcd_frame frame;
    native_panel::compose(panel.capture(engine), engine.voices(), frame);
  }
  return 0;
}
