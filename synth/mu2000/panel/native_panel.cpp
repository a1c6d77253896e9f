/*
 * Keeps the panel's system settings, part mutes and level meters in step with the engine. `tick`
 * is the per-render entry point: it advances the idle, blink and meter clocks, refreshes the
 * meters once per meter period, drains the engine's notice queue, and then follows mute resets and
 * performance changes by comparing the engine's change counters with the last values it saw.
 * Received system settings are clamped into their slot's range and pushed back through
 * `apply_settings`. That function rebuilds the engine's part mute mask and A/D bits from the
 * all-mute, solo and mute state, then writes the system switches.
 */
#include "synth/mu2000/panel/native_panel.h"

#include <algorithm>

namespace zar2000 {

namespace {

// Slot s's label starts 24 * s bytes past this ROM position.
constexpr uint32_t kSettingLabels = 0x1D5053;  // 12-character labels, 24 bytes apart

// Builds one settings row with group 0 and the slot as its address. For example, setting(4, 9, 13,
// 91) gives a 12-character label at kSettingLabels + 96, display format 9 and range 13..91.
constexpr native_panel::part_param setting(int slot, int format, int min, int max) {
  return {{kSettingLabels + 24 * uint32_t(slot), 12}, 0, uint8_t(slot), uint8_t(format), 0, int16_t(min),
          int16_t(max)};
}

// The settings a mute follow and the solo leave to the A/D inputs: the
// soloed A/D part keeps playing.
uint8_t solo_ad_bits(int solo_part) { return solo_part < 64 ? 3 : uint8_t(3 & ~(1 << (solo_part % 32))); }

// Indices into `settings`, matching the slot list above DEFAULT_SETTINGS.
constexpr int kDeviceNumber = 1, kPerformanceChannel = 2, kMuteFollow = 7, kAdKeep = 8, kEqHold = 9;
constexpr int kReceiveReset = 10, kReceiveSysex = 11, kReceiveBank = 12, kBankMap = 17, kAdMuted = 18;
// Received addresses of two slots; they equal SETTING_ADDRESS[17] and SETTING_ADDRESS[2].
constexpr int kBankMapAddress = 18;
constexpr int kPerformanceChannelAddress = 6;

}  // namespace

// Slot: 0 master tune, 1 device number, 2 performance channel, 4-5 two
// notes, 6 a level, 7-12 switches, 13 contrast, 17 bank-map select, 18 A/D
// mute; the rest are held and edited only.
const int16_t native_panel::DEFAULT_SETTINGS[kSettings] = {0, 16, 0, 0, 60, 38, 100, 0, 0, 0,
                                                           1, 1,  1, 1, 2,  0,  0,   1, 0, 0};
// `receive_setting` maps a received address to the first slot holding it; every address other than
// -1 appears only once.
const int32_t native_panel::SETTING_ADDRESS[kSettings] = {-1, -1, 6, -1, -1, -1, -1, 0, 1,  2,
                                                          3,  -1, 4, 8,  5,  9,  -1, 18, 20, 21};
// Slot, display format, minimum, maximum.
const native_panel::part_param native_panel::SYSTEM_PARAMS[kSettings] = {
    setting(0, 14, 0, 2047), setting(1, 15, 0, 16),  setting(2, 16, 0, 15),  setting(3, 17, 0, 1),
    setting(4, 9, 13, 91),   setting(5, 9, 13, 91),  setting(6, 1, 1, 127),  setting(7, 8, 0, 1),
    setting(8, 8, 0, 1),     setting(9, 8, 0, 1),    setting(10, 8, 0, 1),   setting(11, 8, 0, 1),
    setting(12, 8, 0, 1),    setting(13, 18, 0, 7),  setting(14, 19, 0, 4),  setting(15, 20, 0, 7),
    setting(16, 21, 0, 1),   setting(17, 22, 0, 1),  setting(18, 23, 0, 2),  setting(19, 24, 0, 2),
};

// Only the settings need copying here; every other member has its initializer in the class.
native_panel::native_panel() { std::copy(std::begin(DEFAULT_SETTINGS), std::end(DEFAULT_SETTINGS), settings); }

void native_panel::tick(panel_engine& engine, int frames) {
  // Saturates at kIdleHoldFrames instead of growing without bound.
  idle_clock = std::min(idle_clock + frames, kIdleHoldFrames);
  blink_clock = (blink_clock + frames) % kBlinkPeriodFrames;
  meter_clock += frames;
  // The remainder is kept, so the update rate does not drift. For example, 1000 + 512 frames
  // leaves 410 and triggers one update; a tick longer than several periods still updates only
  // once.
  if (meter_clock >= kMeterPeriodFrames) {
    meter_clock %= kMeterPeriodFrames;
    update_meters(engine);
  }
  take_notices(engine);
  // Counts down only while positive, so it can end below zero and then stays there.
  if (bulk_timer >= 1) bulk_timer -= frames;
  follow_mutes(engine);
  follow_performance(engine);
  // When the screen timer runs out, the panel returns to mode 1 and to the menu item saved in
  // `return_menu_item`.
  if (screen_timer >= 1) {
    screen_timer -= frames;
    if (screen_timer <= 0) {
      mode = 1;
      menu_item = return_menu_item;
    }
  }
  // The message clock runs only while a message is on the mode-5 screen.
  if (mode == 5 && message_state == 1) message_clock -= frames;
  // Key auto-repeat of the part, select and value keys. Nothing sets
  // `held_key` yet (no key input reaches the panel), so it stays -1.
  if (held_key >= 0 && held_key <= 14 && ((0x6D80 >> held_key) & 1)) {
    repeat_elapsed += frames;
    // Each repeat moves the next due time further out by a shrinking step: 7500 frames until
    // 42000, then 3660 until 66150, then 3130. The longer a key is held, the faster it repeats.
    while (repeat_elapsed >= repeat_due) {
      act(engine, held_key);
      repeat_due += repeat_due < 42000 ? 7500 : repeat_due < 66150 ? 3660 : 3130;
    }
  }
}

void native_panel::update_meters(const panel_engine& engine) {
  uint8_t fresh[64] = {};
  if (engine.rom_loaded()) {
    const uint64_t now = engine.sample_time();
    for (int s = 0; s < panel_engine::kVoiceSlots; ++s) {
      const panel_engine::voice_slot slot = engine.voice(s);
      // Skips voices of parts outside 0-63 and voices at level 0.
      if (slot.part < 0 || slot.part > 63 || slot.level < 1) continue;
      // Shows sounding voices, and released voices only for kReleaseShownFrames after their
      // release.
      if (!slot.sounding && !(slot.released && now - slot.release_time <= kReleaseShownFrames)) continue;
      const int gain = engine.part_record(slot.part)[142];
      // A part gain of 0 or 1 shows nothing. For example, level 100 with gain 65 gives (100 * 64)
      // >> 7 = 50, capped at 127.
      const int level = gain < 2 ? 0 : std::min((slot.level * (gain - 1)) >> 7, 127);
      // A part's meter takes the loudest of its voices.
      fresh[slot.part] = uint8_t(std::max<int>(fresh[slot.part], level));
    }
  }
  // Halfway towards the fresh level, truncating: a meter at 1 over silence
  // stays at 1, as on the hardware.
  for (int p = 0; p < 64; ++p) meters[p] = uint8_t(meters[p] + int16_t(fresh[p] - meters[p]) / 2);
}

void native_panel::follow_mutes(panel_engine& engine) {
  const int32_t count = engine.mute_reset_count();
  // Acts only once per change of the engine's mute-reset counter.
  if (count == seen_mute_change) return;
  seen_mute_change = count;
  // A/D mute setting 1 forces both A/D bits on.
  const uint8_t ad_muted_by_setting = settings[kAdMuted] == 1 ? 3 : 0;
  // With mute-follow off, a reset clears all panel mutes and the solo. The A/D bits survive only
  // when kAdKeep is set.
  if (settings[kMuteFollow] == 0) {
    uint8_t kept = solo ? solo_ad_bits(solo_part) : ad_mute;
    if (settings[kAdKeep] == 0) kept = 0;
    mute_mask = 0;
    ad_mute = 0;
    solo = 0;
    last_mute_part = -1;
    all_muted = 0;
    // The cleared mutes are written and the A/D inputs refreshed before the kept bits go back on,
    // so the kept bits land on the reset state.
    engine.write_mutes(0, ad_muted_by_setting);
    engine.ad_refresh();
    ad_mute = kept;
    engine.set_part_mute(0, uint8_t(kept | ad_muted_by_setting));
  }
  // Without kAdKeep, the A/D preset and bank choices are cleared even when mute-follow is on.
  if (settings[kAdKeep] == 0) {
    std::fill(std::begin(ad_preset), std::end(ad_preset), 0);
    std::fill(std::begin(ad_bank), std::end(ad_bank), 0);
  }
}

void native_panel::follow_performance(const panel_engine& engine) {
  if (!engine.performance_mode()) return;
  const int32_t count = engine.performance_change_count();
  if (count == seen_performance_change) return;
  seen_performance_change = count;
  ad_mute = 0;
  solo = 0;
  all_muted = 0;
  last_mute_part = -1;
  const uint8_t* record = engine.performance_record();
  mute_mask = 0;
  // Each of the four performance parts has a 36-byte block. When bit 0x40 of its byte 17 is clear,
  // bit k of `mute_mask` is set; for example, part 2 reads byte 89.
  for (int k = 0; k < 4; ++k) {
    if (!(record[36 * k + 17] & 0x40)) mute_mask |= uint64_t(1) << k;
  }
}

void native_panel::take_notices(panel_engine& engine) {
  panel_engine::notice entry;
  while (engine.take_notice(entry)) {
    // While a message is shown, kinds 0-2 do not replace it, though kind 2 still stores its value.
    const bool message_shown = mode == 5 && message_state == 1;
    switch (entry.kind) {
      case 0:
        if (!message_shown) message = 1;
        break;
      case 1:
        if (!message_shown) message = 2;
        break;
      case 2:
        message_value = entry.data[0];
        if (!message_shown) message = 3;
        break;
      case 3:
        // 88200 frames is two seconds at 44.1 kHz and 66150 is one and a half.
        bulk_timer = entry.data[0] == 0x49 ? 88200 : 66150;
        break;
      case 4:
        receive_setting(engine, entry.data[0], entry.data[1]);
        break;
      case 5:
      case 6:
        // Nothing answers requests here; a full queue drops the newest.
        if ((request_write + 1) % kRequests == request_read) break;
        requests[request_write] = {uint8_t(entry.kind == 5), {entry.data[0], entry.data[1], entry.data[2], entry.data[3]}};
        // One slot always stays empty to tell a full ring from an empty one, so at most kRequests
        // - 1 requests wait.
        request_write = (request_write + 1) % kRequests;
        break;
      default:
        break;
    }
  }
}

void native_panel::receive_setting(panel_engine& engine, int address, int value) {
  const int32_t* found = std::find(std::begin(SETTING_ADDRESS), std::end(SETTING_ADDRESS), address);
  // Unknown addresses are ignored.
  if (found == std::end(SETTING_ADDRESS)) return;
  const int slot = int(found - std::begin(SETTING_ADDRESS));
  // The bank-map slot ignores changes in performance mode and stores any nonzero value as 1.
  if (address == kBankMapAddress) {
    if (engine.performance_mode()) return;
    settings[slot] = value != 0;
  } else {
    const part_param& row = SYSTEM_PARAMS[slot];
    // Other values are clamped to the slot's range; for example, device number 20 becomes 16.
    settings[slot] = int16_t(value < row.min ? row.min : std::min<int>(value, row.max));
  }
  apply_settings(engine);
  // The performance channel also goes to the engine directly, beyond `apply_settings`.
  if (address == kPerformanceChannelAddress) engine.set_performance_channel(settings[kPerformanceChannel]);
}

void native_panel::apply_settings(panel_engine& engine) {
  panel_engine::system_settings system{};
  system.eq_hold = settings[kEqHold] != 0;
  uint64_t mask;
  uint8_t bits;
  // All-muted overrides the solo, the mutes and the A/D mute setting.
  if (all_muted) {
    mask = ~uint64_t(0);
    bits = 3;
  } else {
    if (!solo) {
      mask = mute_mask;
      bits = ad_mute;
    } else if (solo_part < 64) {
      mask = ~(uint64_t(1) << solo_part);
      bits = 3;
    } else {
      mask = ~uint64_t(0);
      bits = solo_ad_bits(solo_part);
    }
    if (settings[kAdMuted] == 1) bits |= 3;
  }
  engine.set_part_mute(mask, bits);
  system.device_number = settings[kDeviceNumber];
  system.receive_reset = settings[kReceiveReset] != 0;
  system.receive_sysex = settings[kReceiveSysex] != 0;
  system.receive_bank_select = settings[kReceiveBank] != 0;
  system.bank_map_select = settings[kBankMap] != 0;
  engine.apply_system(system);
}

}  // namespace zar2000
