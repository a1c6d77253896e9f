// The MU2000's front panel: its settings, the engine's notices and the
// two-row LCD picture. No key reaches the panel here, so it stays on its
// play screen; `tick` keeps the engine's notice ring drained, `capture`
// takes what the display needs on the synth thread and `compose` draws it
// on the user-interface thread.
#pragma once

#include <cstdint>

namespace xg {
class voice_rom;
}

namespace zar2000 {

class native_engine;

class native_panel {
 public:
  // The snapshot the display is drawn from, copied as a whole.
  struct view {
    uint8_t contrast;  // 0-7
  };

  // Two rows of 24 character codes, then eight user glyphs of 8 row bytes;
  // a code below 16 shows user glyph (code & 7).
  struct lcd_frame {
    uint8_t codes[48];
    uint8_t glyphs[8][8];
  };
  static_assert(sizeof(lcd_frame) == 112);

  static constexpr int kSettings = 20;
  static constexpr int kContrastSetting = 13;

  native_panel();

  // Advances the panel by `frames` 44.1 kHz engine frames.
  void tick(native_engine& engine, int frames);
  void apply_settings(native_engine& engine);
  view capture(const native_engine& engine) const;
  // Draws `snapshot` into `frame`, which the caller has zeroed.
  static void compose(const view& snapshot, const ::xg::voice_rom& rom, lcd_frame& frame);

  int16_t settings[kSettings];
};

}  // namespace zar2000
