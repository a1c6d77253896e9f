// The snapshot the display is drawn from. Of the panel's screens only the
// play screen is reachable here, so the page, exclusive and performance-part
// values wait for the panel keys; what the live screens read is copied.
#include "synth/mu2000/panel/native_panel.h"

#include <algorithm>
#include <cstring>

#include "synth/mu2000/engine/voice_rom.h"

namespace zar2000 {

namespace {

// Program-ROM bank tables: the map byte of each MSB, the LSB tables its
// codes select, and each bank's 128 voice-table words.
constexpr uint32_t kXgBankMap = 0x283950;
constexpr uint32_t kTg300bBankMap = 0x283D50;
constexpr uint32_t kLsbBanks = 0x2839D0, kLsbBanksMapped = 0x283A50;
constexpr uint32_t kLsbBanks77 = 0x283AD0;
constexpr uint32_t kLsbBanks201 = 0x292640, kLsbBanks201Mapped = 0x2926C0;
constexpr uint32_t kVoiceTable = 0x267F50;
constexpr uint32_t kVoiceRecords = 0x200EE0;
// Bank used for TG300B MSBs whose map byte is 0xFF; see tg300b_bank below.
constexpr int kTg300bDefaultBank = 76;

// Bank LSBs of MSB 48 that hold a plug-in style voice.
constexpr uint8_t PLUGIN_STYLE_LSBS[13] = {0, 8, 16, 24, 48, 56, 64, 72, 80, 88, 96, 104, 120};

// Finds the voice-table bank of (msb, lsb) from the MSB's map byte. Three codes send the lookup to
// an LSB table, and two of those have a second table chosen by a non-zero map_select. Any other
// code is the bank itself, so its LSB is ignored. For example, with code 0, map_select 1 and LSB
// 3, the bank is the byte at kLsbBanksMapped + 3.
int bank_of(const ::xg::voice_rom& rom, int map_select, int msb, int lsb) {
  const int code = rom.byte(kXgBankMap + uint32_t(msb % 128));
  const uint32_t index = uint32_t(lsb % 128);
  if (code == 0xC9) return rom.byte((map_select ? kLsbBanks201Mapped : kLsbBanks201) + index);
  if (code == 0x4D) return rom.byte(kLsbBanks77 + index);
  if (code == 0) return rom.byte((map_select ? kLsbBanksMapped : kLsbBanks) + index);
  return code;
}

// The voice record of (bank, program), 0 when the table word is outside
// the image or points outside the record area.
uint32_t record_of(const ::xg::voice_rom& rom, int bank, int program) {
  // Each bank has 128 four-byte words. Bank 2, program 5 sits at kVoiceTable + 1024 + 20. The sum
  // is taken in 64 bits so that a large bank number cannot wrap before the bounds test.
  const uint64_t at = kVoiceTable + 512 * uint64_t(bank) + 4 * uint64_t(program % 128);
  if (!rom.begin() || at + 4 > uint64_t(rom.end() - rom.begin())) return 0;
  // The word counts two-byte units past kVoiceRecords. The doubled value is checked against a
  // window before the base is added back.
  const uint32_t twice = 2 * rom.dword(at);
  if (!(twice + 0x200EF0u < 0x23CECFu && twice < 0xFFDFF120u)) return 0;
  return twice + kVoiceRecords;
}

// The TG300B map has one byte per MSB and needs no LSB.
int tg300b_bank(const ::xg::voice_rom& rom, int msb) {
  const int bank = rom.byte(kTg300bBankMap + uint32_t(msb % 128));
  return bank == 0xFF ? kTg300bDefaultBank : bank;
}

}  // namespace

// Tells whether (msb, lsb, program) has a voice of its own rather than falling back. MSB 64 and
// MSB 48 are settled by their LSB alone. For MSB 0 and the other MSBs, the voice counts as its own
// only when its record differs from the record of LSB 0 in the same MSB. An unrecognised ROM
// answers false wherever the ROM would be needed.
bool native_panel::bank_has_voice(const ::xg::voice_rom& rom, int map_select, int msb, int lsb, int program) {
  if (msb == 64) return lsb == 0;
  if (msb == 48) return std::find(std::begin(PLUGIN_STYLE_LSBS), std::end(PLUGIN_STYLE_LSBS), lsb) != std::end(PLUGIN_STYLE_LSBS);
  if (msb == 0) {
    if (lsb == 0 || lsb > 125) return true;
    if (!rom.recognised()) return false;
    return record_of(rom, bank_of(rom, map_select, 0, lsb), program) !=
           record_of(rom, bank_of(rom, map_select, 0, 0), program);
  }
  if (lsb == 0) return true;
  // For other MSBs, an LSB above 9, an unrecognised ROM, or MSB 16 with LSB 1 has no voice.
  if (lsb > 9 || !rom.recognised() || (msb == 16 && lsb == 1)) return false;
  const uint32_t record = record_of(rom, bank_of(rom, map_select, msb, lsb), program);
  // MSB 16 needs only an in-range record, not one that differs from LSB 0.
  if (msb == 16) return record != 0;
  // When both lookups fall outside the record area, both give 0 and the answer is false.
  return record != record_of(rom, bank_of(rom, map_select, msb, 0), program);
}

// Builds the view the display draws from. It copies panel state, then reads the engine for the
// selected part, the page and performance mode.
native_panel::view native_panel::capture(const panel_engine& engine) const {
  view v;
  // Zeroing the whole view makes every field left unset by the branches below read as 0. This
  // covers the performance fields outside performance mode and the effect fields outside mode 2.
  std::memset(&v, 0, sizeof v);
  v.mode = mode;
  v.play_view = play_view;
  v.play_item = play_item;
  v.play_cursor = play_cursor;
  v.menu_item = menu_item;
  v.page = page;
  v.confirm_kind = confirm_kind;
  // A menu item or page past the cursor arrays gives cursor 0 instead of an out-of-range read.
  v.menu_cursor = menu_item < 7 ? menu_cursor[menu_item] : 0;
  v.page_cursor = page < 14 ? page_cursor[page] : 0;
  v.edit_value = uint8_t(edit_value);
  v.message_state = message_state;
  v.module_choice = module_choice;
  // The blink is on for the second half of each period. With a 40-frame period, clock values 20
  // and up show it.
  v.blink = blink_clock >= kBlinkPeriodFrames / 2;
  v.part = uint8_t(part);
  v.ad1_bank = uint8_t(ad_bank[0]);
  v.tg300b = !engine.xg_mode();
  v.bank_map = engine.bank_map_select();
  v.setting_13 = uint8_t(settings[13]);
  v.solo = solo;
  v.mute_mask = mute_mask;
  v.ad_mute = ad_mute;
  v.solo_part = uint8_t(solo_part);
  v.drum_note = uint8_t(drum_note);
  v.variation_is_system = engine.variation_is_system();
  v.performance = engine.performance_mode();
  v.message_kind = message_kind;
  v.detail = detail;
  v.skip_key = skip_key;
  v.message = uint8_t(message);
  v.message_value = message_value;
  v.screen_message = uint8_t(screen_message);

  // Parts 0-63 take MSB, LSB and program from the engine's selected voice, and the mix values from
  // fixed bytes of the part record.
  if (part >= 0 && part < 64) {
    const uint8_t* selected = engine.part_voice(part);
    const uint8_t* record = engine.part_record(part);
    v.bank_msb = selected[0];
    v.bank_lsb = selected[1];
    v.program = selected[2];
    v.part_mode = record[7];
    v.volume = record[11];
    v.expression = record[137];
    v.pan = record[14];
    v.reverb_send = record[19];
    v.chorus_send = record[18];
    // When the variation is not a system effect, the send shows 127 on the part the variation sits
    // on and 0 on every other part.
    v.variation_send = v.variation_is_system ? record[20] : (engine.variation_part() == part ? 127 : 0);
    v.note_shift = record[8];
  } else if (part == 64 || part == 65) {
    const int n = part - 64;
    const uint8_t* ad = engine.ad_input(n);
    v.bank_lsb = uint8_t(ad_bank[n]);
    v.program = uint8_t(ad_preset[n]);
    v.ad_preset = uint8_t(ad_preset[n]);
    v.volume = ad[0];
    v.pan = ad[1];
    v.reverb_send = ad[2];
    v.chorus_send = ad[3];
    v.variation_send = ad[4];
    v.expression = ad[5];
    v.note_shift = 64;
  }

  // voice_fallback is judged only for parts in part mode 0. In XG mode only MSB 0 with a non-zero
  // LSB is checked. In TG300B mode MSBs 1-125 are compared with MSB 0's bank.
  if (part >= 0 && part < 64) {
    const ::xg::voice_rom& rom = engine.voices();
    if (v.bank_msb == 0 && v.bank_lsb != 0 && v.part_mode == 0 && !v.tg300b) {
      v.voice_fallback = !bank_has_voice(rom, v.bank_map, 0, v.bank_lsb, v.program);
    }
    if (v.tg300b && v.part_mode == 0 && v.bank_msb >= 1 && v.bank_msb <= 125) {
      // An unrecognised ROM gives record 0 both ways: a fallback.
      const uint32_t own = rom.recognised() ? record_of(rom, tg300b_bank(rom, v.bank_msb), v.program) : 0;
      const uint32_t base = rom.recognised() ? record_of(rom, tg300b_bank(rom, 0), v.program) : 0;
      // Equal records, including 0 and 0, mean the voice falls back.
      v.voice_fallback = own == base;
    }
  }

  // Mode 0 with play item 0 shows the stored meters. Every other screen asks bar_value for each
  // bar.
  v.bars_are_meters = mode == 0 && play_item == 0;
  if (v.bars_are_meters) {
    std::copy(std::begin(meters), std::end(meters), v.bars);
  } else {
    for (int i = 0; i < kMeters; ++i) v.bars[i] = uint8_t(bar_value(engine, i));
  }

  if (mode == 2) {
    v.page_value = page_value(engine);
    v.fx_block = uint8_t(fx_block);
    // Pages 8, 9 and 10 select effect blocks 0, 1 and 2. Page 11 maps fx_block -3..3 onto blocks
    // 0..6, so fx_block 1 gives block 4. Any other block leaves effect type 0.
    if (page >= 8 && page <= 11) {
      int block = -1;
      if (page <= 10) block = page - 8;
      else if (fx_block >= -3 && fx_block <= 3) block = fx_block + 3;
      v.effect_type = block >= 0 ? engine.effect_type(block) : 0;
      // effect_part is -1 on pages 8-9 and the variation part on page 10. On page 11 it is byte
      // 0x0C of insertion fx_block, but only for fx_block 0-3; a negative fx_block keeps the
      // zeroed value.
      if (page <= 9) {
        v.effect_part = -1;
      } else if (page == 10) {
        v.effect_part = engine.variation_part();
      } else if (fx_block >= 0 && fx_block <= 3) {
        v.effect_part = engine.insertion_bytes(fx_block)[0x0C];
      }
    }
    // Master EQ bands are four bytes apart, with gain at offset 1 and frequency at offset 2. Band
    // 2, for example, reads bytes 9 and 10.
    if (page == 12) {
      const uint8_t* eq = engine.master_eq_bytes();
      for (int band = 0; band < 5; ++band) {
        v.eq_gain[band] = eq[4 * band + 1];
        v.eq_frequency[band] = eq[4 * band + 2];
      }
      v.eq_type = v.performance ? engine.performance_record()[208] : engine.eq_type();
    }
    if (detail) fill_exclusive(engine, v);
  }

  // A performance record holds four 36-byte part blocks, a 12-byte name at offset 144, and the
  // common values after it.
  if (v.performance) {
    const uint8_t* record = engine.performance_record();
    v.performance_view = performance_view;
    v.performance_bank = uint8_t(engine.performance_bank());
    v.performance_number = uint8_t(engine.performance_number());
    std::copy(record + 144, record + 156, v.performance_name);
    for (int k = 0; k < 4; ++k) {
      const uint8_t* block = record + 36 * k;
      v.performance_part_flags[k] = block[17];
      v.performance_parts[k][0] = block[34];
      v.performance_parts[k][1] = block[35];
      v.performance_parts[k][2] = block[0];
    }
    v.performance_level = record[156];
    v.performance_pan = record[157];
    v.performance_reverb = record[175];
    v.performance_chorus = record[184];
    v.performance_variation = record[201];
    v.master_transpose = engine.master_transpose();
    // The part is clamped to 0-3, so part 7 reads block 3; level byte 36 * 3 + 2 = 110.
    v.performance_part_level = record[36 * std::clamp(part, 0, 3) + 2];
    v.performance_part_edit = performance_part_edit;
    // play_item is capped at 6 so that it stays within PERFORMANCE_PART_ITEM.
    v.performance_value = record[36 * std::clamp(part, 0, 3) + PERFORMANCE_PART_ITEM[std::min<int>(play_item, 6)]];
    v.edited_performance[0] = uint8_t(engine.edit_copy_bank());
    v.edited_performance[1] = uint8_t(engine.edit_copy_number());
    v.performance_cursor = uint8_t(performance_cursor);
    for (int k = 0; k < 4; ++k) v.performance_values[k] = uint8_t(performance_values[k]);
    v.performance_item = uint8_t(performance_item);
    v.all_muted = all_muted;
  }
  return v;
}

}  // namespace zar2000
