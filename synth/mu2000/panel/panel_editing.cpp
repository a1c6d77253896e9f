// What the VALUE keys change on the play screen and the parameter pages.
// Every change reaches the engine as the XG (or GS) parameter change a
// sequencer would send, taken as the panel's own, so that parameter memory,
// voices and effects follow exactly as for a received message; in
// performance mode the current performance record follows as well.
#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

using ::xg::rom_position::rom_text;
using part_param = native_panel::part_param;

// Each label is a ROM text position with a fixed length, at a base plus a fixed stride per row;
// part_label(2), for example, is 0x1D2C11 + 96 = 0x1D2C71, 12 characters long.
constexpr rom_text part_label(int n) { return {0x1D2C11 + 48 * uint32_t(n), 12}; }
constexpr rom_text other_label(int n) { return {0x1D3115 + 48 * uint32_t(n), 12}; }
constexpr rom_text other_late_label(int n) { return {0x1D3355 + 48 * uint32_t(n), 12}; }
constexpr rom_text drum_label(int n) { return {0x1D2EB1 + 22 * uint32_t(n), 12}; }
constexpr rom_text card_label(int n) { return {0x1D9F54 + 17 * uint32_t(n), 14}; }
// Rows here count from 1, so common_label(1) is the base itself and each further row adds 15.
constexpr rom_text common_label(int row) { return {0x1D4171 + 15 * uint32_t(row - 1), 12}; }

// The 244-byte performance record: part blocks of 36 bytes, then the
// common bytes.
constexpr int kPartBlock = 36;
// Byte offsets inside one 36-byte part block; the panel addresses blocks 0-3, so the common bytes
// start at 144.
constexpr int kFlagsByte = 17, kDetuneLowByte = 18, kBankMsbByte = 34, kBankLsbByte = 35;
constexpr int kMasterVolumeByte = 156, kMasterPanByte = 157;
// The EQ type byte is followed by five bytes, 209-213, that hold the gains of the EQ page's rows
// 1-5.
constexpr int kEqTypeByte = 208;
// Paired by index with RETURN_ADDRESSES: play items 3, 4 and 5 edit record byte RETURN_BYTES[i]
// and send it to effect address 02 01 RETURN_ADDRESSES[i].
constexpr int RETURN_BYTES[3] = {175, 184, 201};
constexpr uint8_t RETURN_ADDRESSES[3] = {0x0C, 0x2C, 0x56};

// Part-record bytes the play items read (XG multi-part addresses).
constexpr int kReceiveChannel = 0x04, kPartMode = 0x07, kNoteShift = 0x08;

// The TG300B kit programs the drum voice step walks through, in order; a program not in the list
// counts as index 0.
constexpr uint8_t TG300B_KIT_PROGRAMS[10] = {0, 8, 16, 24, 25, 32, 40, 48, 56, 127};

// The TG300B bank of an MSB and the voice record of (bank, program), as the
// view reads them.
constexpr uint32_t kTg300bBankMap = 0x283D50;
constexpr uint32_t kVoiceTable = 0x267F50;

// Looks up the bank byte for the MSB (0xFF falls back to bank 76), then the 4-byte entry at table
// + 512 * bank + 4 * program. It returns 0 when there is no image, when the entry would run past
// its end, or when the doubled word is out of range; the second test rejects doubled words whose
// sum with 0x200EF0 would wrap past 32 bits. Otherwise the result is twice the word plus 0x200EE0.
uint32_t tg300b_record(const ::xg::voice_rom& rom, int msb, int program) {
  int bank = rom.byte(kTg300bBankMap + uint32_t(msb % 128));
  if (bank == 0xFF) bank = 76;
  const uint64_t at = kVoiceTable + 512 * uint64_t(bank) + 4 * uint64_t(program % 128);
  if (!rom.begin() || at + 4 > uint64_t(rom.end() - rom.begin())) return 0;
  const uint32_t twice = 2 * rom.dword(at);
  if (!(twice + 0x200EF0u < 0x23CECFu && twice < 0xFFDFF120u)) return 0;
  return twice + 0x200EE0u;
}

// Variation 0 and variations 126-127 always count as present. Without a recognised ROM, no other
// variation counts. Otherwise a variation counts when its record differs from variation 0's
// record, or, where variation 0 has no record, when it has one of its own.
bool tg300b_variation_taken(const ::xg::voice_rom& rom, int v, int program) {
  if (v == 0 || v >= 126) return true;
  if (!rom.recognised()) return false;
  const uint32_t own = tg300b_record(rom, v, program);
  const uint32_t capital = tg300b_record(rom, 0, program);
  return capital == 0 ? own != 0 : own != capital;
}

}  // namespace

// Each row holds a label, the address high byte (group), the low address, a display format, a
// field this file does not read, and the minimum and maximum value.
const part_param native_panel::FILTER_PARAMS[3] = {
    {part_label(0), 0x08, 0x18, 0, 0, 0, 127},
    {part_label(1), 0x08, 0x19, 0, 0, 0, 127},
    {part_label(2), 0x0A, 0x20, 0, 0, 0, 127},
};
const part_param native_panel::EG_PARAMS[7] = {
    {part_label(3), 0x08, 0x1A, 0, 0, 0, 127}, {part_label(4), 0x08, 0x1B, 0, 0, 0, 127},
    {part_label(5), 0x08, 0x1C, 0, 0, 0, 127}, {part_label(6), 0x08, 0x69, 0, 0, 0, 127},
    {part_label(7), 0x08, 0x6A, 0, 0, 0, 127}, {part_label(8), 0x08, 0x6B, 0, 0, 0, 127},
    {part_label(9), 0x08, 0x6C, 0, 0, 0, 127},
};
const part_param native_panel::EQ_PARAMS[4] = {
    {part_label(10), 0x08, 0x76, 10, 0, 4, 40},
    {part_label(11), 0x08, 0x72, 0, 0, 0, 127},
    {part_label(12), 0x08, 0x77, 11, 0, 28, 58},
    {part_label(13), 0x08, 0x73, 0, 0, 0, 127},
};
const part_param native_panel::VIBRATO_PARAMS[3] = {
    {other_label(0), 0x08, 0x15, 0, 0, 0, 127},
    {other_label(1), 0x08, 0x16, 0, 0, 0, 127},
    {other_label(2), 0x08, 0x17, 0, 0, 0, 127},
};
// The first row's minimum of -1 goes out as 0x7F in change_page. The format-5 row, with range
// 0-255, goes out as two nibbles.
const part_param native_panel::OTHER_PARAMS[17] = {
    {other_label(3), 0x08, 0x04, 4, 0, -1, 63},       {other_label(4), 0x08, 0x09, 5, 0, 0, 255},
    {other_label(5), 0x08, 0x07, 6, 0, 0, 5},         {other_label(6), 0x08, 0x05, 7, 0, 0, 1},
    {other_label(7), 0x08, 0x67, 8, 0, 0, 1},         {other_label(8), 0x08, 0x68, 1, 0, 0, 127},
    {other_label(9), 0x08, 0x0F, 9, 0, 0, 127},       {other_label(10), 0x08, 0x10, 9, 0, 0, 127},
    {other_late_label(0), 0x08, 0x0C, 1, 0, 0, 127},  {other_late_label(1), 0x08, 0x0D, 1, 0, 0, 127},
    {other_late_label(2), 0x08, 0x6D, 1, 0, 1, 127},  {other_late_label(3), 0x08, 0x6E, 1, 0, 1, 127},
    {other_late_label(4), 0x08, 0x23, 13, 0, 40, 88}, {other_late_label(5), 0x08, 0x20, 1, 0, 0, 127},
    {other_late_label(6), 0x08, 0x59, 2, 0, 0, 95},   {other_late_label(7), 0x08, 0x5B, 0, 0, 0, 127},
    {other_late_label(8), 0x08, 0x5C, 0, 0, 0, 127},
};
// The part items offered on page 4 in performance mode, a subset of OTHER_PARAMS plus one row with
// its own label.
const part_param native_panel::PERFORMANCE_OTHERS[9] = {
    {other_label(4), 0x08, 0x09, 5, 0, 0, 255},      {other_label(6), 0x08, 0x05, 7, 0, 0, 1},
    {other_label(9), 0x08, 0x0F, 9, 0, 0, 127},      {other_label(10), 0x08, 0x10, 9, 0, 0, 127},
    {{0x1D3325, 12}, 0x08, 0x11, 1, 0, 0, 127},      {other_late_label(0), 0x08, 0x0C, 1, 0, 0, 127},
    {other_late_label(1), 0x08, 0x0D, 1, 0, 0, 127}, {other_late_label(2), 0x08, 0x6D, 1, 0, 1, 127},
    {other_late_label(3), 0x08, 0x6E, 1, 0, 1, 127},
};
// The group byte here is not what is sent: change_page builds the high byte from the part mode and
// uses the current drum_note as the mid byte.
const part_param native_panel::DRUM_PARAMS[20] = {
    {drum_label(0), 0x30, 0x00, 0, 0, 0, 127},   {drum_label(1), 0x30, 0x01, 0, 0, 0, 127},
    {drum_label(2), 0x30, 0x60, 0, 0, 0, 127},   {drum_label(3), 0x30, 0x02, 1, 0, 0, 127},
    {drum_label(4), 0x30, 0x04, 12, 0, 0, 127},  {drum_label(5), 0x30, 0x05, 1, 0, 0, 127},
    {drum_label(6), 0x30, 0x06, 1, 0, 0, 127},   {drum_label(7), 0x30, 0x07, 8, 0, 0, 1},
    {drum_label(8), 0x30, 0x0B, 0, 0, 0, 127},   {drum_label(9), 0x30, 0x0C, 0, 0, 0, 127},
    {drum_label(10), 0x30, 0x61, 0, 0, 0, 127},  {drum_label(11), 0x30, 0x50, 0, 0, 0, 127},
    {drum_label(12), 0x30, 0x24, 10, 0, 4, 40},  {drum_label(13), 0x30, 0x20, 0, 0, 0, 127},
    {drum_label(14), 0x30, 0x25, 11, 0, 28, 58}, {drum_label(15), 0x30, 0x21, 0, 0, 0, 127},
    {drum_label(16), 0x30, 0x0D, 0, 0, 0, 127},  {drum_label(17), 0x30, 0x0E, 0, 0, 0, 127},
    {drum_label(18), 0x30, 0x0F, 0, 0, 0, 127},  {drum_label(19), 0x30, 0x03, 3, 0, 0, 127},
};
// The address field only numbers the card items; the value range is empty, since this page acts
// through ENTER.
const part_param native_panel::CARD_ITEMS[5] = {
    {card_label(0), 0, 0, 25, 0, 0, 0}, {card_label(1), 0, 1, 25, 0, 0, 0}, {card_label(2), 0, 2, 25, 0, 0, 0},
    {card_label(3), 0, 3, 25, 0, 0, 0}, {card_label(4), 0, 4, 25, 0, 0, 0},
};
// Here the address is a byte index into the performance record (0x9E-0xA7, after the master volume
// and pan bytes). Row 0 is never edited by the VALUE keys.
const part_param native_panel::PERFORMANCE_COMMON[11] = {
    {{0x1D4219, 14}, 0, 0, 25, 0, 0, 127},      {common_label(1), 0, 0xA6, 8, 0, 0, 1},
    {common_label(2), 0, 0xA7, 1, 0, 0, 127},   {common_label(3), 0, 0xA0, 1, 0, 0, 127},
    {common_label(4), 0, 0xA1, 1, 0, 0, 127},   {common_label(5), 0, 0xA2, 13, 0, 40, 88},
    {common_label(6), 0, 0x9F, 8, 0, 0, 1},     {common_label(7), 0, 0x9E, 26, 0, 0, 96},
    {common_label(8), 0, 0xA3, 0, 0, 0, 127},   {common_label(9), 0, 0xA4, 0, 0, 0, 127},
    {common_label(10), 0, 0xA5, 1, 0, 0, 127},
};

// An unknown page yields an empty table, so a cursor check against count rejects it. Page 4 alone
// depends on the mode.
native_panel::param_table native_panel::params_of(int page_id, bool performance) {
  switch (page_id) {
    case 0: return {FILTER_PARAMS, 3};
    case 1: return {EG_PARAMS, 7};
    case 2: return {EQ_PARAMS, 4};
    case 3: return {VIBRATO_PARAMS, 3};
    case 4: return performance ? param_table{PERFORMANCE_OTHERS, 9} : param_table{OTHER_PARAMS, 17};
    case 5: return {DRUM_PARAMS, 20};
    case 6: return {SYSTEM_PARAMS, kSettings};
    case 7: return {CARD_ITEMS, 5};
    case 13: return {PERFORMANCE_COMMON, 11};
    default: return {nullptr, 0};
  }
}

// The body has room for 13 address and data bytes after the three header bytes; any further bytes
// are dropped. The longest call here, the master tune, sends 3 + 4.
void native_panel::xg_change(panel_engine& engine, std::initializer_list<uint8_t> address_and_data) {
  uint8_t body[16] = {0x43, 0x10, 0x4C};
  int length = 3;
  for (uint8_t byte : address_and_data) {
    if (length < int(sizeof body)) body[length++] = byte;
  }
  engine.sysex(body, length);
}

// Parts 64 and 65 are the two A/D inputs. On item 0, a nonzero cursor steps the bank (0-7 for
// input 0, 0-3 for input 1) and resets the preset to 0. Cursor 0 steps the preset within the
// bank's count, or within 0-4 for input 1. A step that changes nothing applies nothing.
void native_panel::change_play(panel_engine& engine, int step) {
  if (play_item == 0 && part >= 0 && part < 64) return step_voice(engine, step);
  if (play_item == 0 && (part == 64 || part == 65)) {
    const int n = part - 64;
    if (play_cursor != 0) {
      const int bank = std::clamp(ad_bank[n] + step, 0, n == 0 ? 7 : 3);
      if (bank == ad_bank[n]) return;
      ad_bank[n] = bank;
      ad_preset[n] = 0;
    } else {
      const int last = n == 0 ? AD_BANK_COUNT[std::clamp(ad_bank[0], 0, 7)] - 1 : 4;
      const int preset = std::clamp(ad_preset[n] + step, 0, last);
      if (preset == ad_preset[n]) return;
      ad_preset[n] = preset;
    }
    return apply_ad_preset(engine, n);
  }
  if (part < 0 || part > 65) return;
  const bool ad = part >= 64;
  // A/D inputs are addressed as high byte 0x10 with mid byte 0 or 1; parts use 0x08 and their own
  // number.
  const uint8_t high = ad ? 0x10 : 0x08;
  const uint8_t mid = uint8_t(ad ? part - 64 : part);
  // The value of the current item, stepped and clamped to 0-127. The default case computes its own
  // from item 7.
  const int v = std::clamp(part_value(engine, part, play_item) + step, 0, 127);
  switch (play_item) {
    case 1: return xg_change(engine, {high, mid, 0x0B, uint8_t(v)});
    case 2:
      if (ad) return engine.set_ad_expression(part - 64, uint8_t(v));
      {
        // Expression is no XG parameter: it goes in as controller 11 on the
        // part's receive channel, as from the MIDI board.
        const int channel = engine.part_record(part)[kReceiveChannel];
        // A receive channel above 63 sends nothing. Otherwise the low nibble goes into the status
        // byte and the rest picks the port: channel 18, for example, gives status 0xB2 on port 1.
        if (channel > 63) return;
        engine.midi(uint8_t(0xB0 + (channel & 0x0F)), channel >> 4);
        engine.midi(0x0B, channel >> 4);
        engine.midi(uint8_t(v), channel >> 4);
      }
      return;
    case 3: return xg_change(engine, {high, mid, 0x0E, uint8_t(v)});
    case 4: return xg_change(engine, {high, mid, 0x13, uint8_t(v)});
    case 5: return xg_change(engine, {high, mid, 0x12, uint8_t(v)});
    case 6:
      // When the variation is not a system effect, a positive step sends the part number to effect
      // address 02 01 5B and any other step sends 0x7F there.
      if (engine.variation_is_system()) return xg_change(engine, {high, mid, 0x14, uint8_t(v)});
      return xg_change(engine, {0x02, 0x01, 0x5B, uint8_t(step > 0 ? part & 0x7F : 0x7F)});
    default: {
      // The note shift is clamped to 40-88, that is 64 ± 24.
      const int shift = std::clamp(part_value(engine, part, 7) + step, 40, 88);
      return xg_change(engine, {high, mid, kNoteShift, uint8_t(shift)});
    }
  }
}

// Unlike the other items, item 0 leaves the record alone and recalls another performance, but only
// when the bank or number actually changed.
void native_panel::change_performance(panel_engine& engine, int step) {
  uint8_t* record = engine.performance_record_for_edit();
  switch (play_item) {
    case 0: {
      int bank = engine.performance_bank(), number = engine.performance_number();
      // The bank toggles between 0 and 1 by the sign of bank + step: from bank 0 a step of +3
      // gives 1, and from bank 1 a step of -1 gives 0.
      if (play_cursor == 1) bank = bank + step > 0 ? 1 : 0;
      else number = std::clamp(number + step, 0, 99);
      if (bank != engine.performance_bank() || number != engine.performance_number()) {
        engine.recall_performance(bank, number);
      }
      return;
    }
    case 1:
      // Volume and pan are stepped from the record's own bytes and handed to the engine's setters
      // rather than sent as messages.
      engine.set_performance_volume(std::clamp(record[kMasterVolumeByte] + step, 0, 127));
      return engine.set_performance_edited(true);
    case 2:
      engine.set_performance_pan(std::clamp(record[kMasterPanByte] + step, 0, 127));
      return engine.set_performance_edited(true);
    case 3:
    case 4:
    case 5: {
      // The return byte is edited in place in the record, and the same value is then sent to the
      // matching effect address.
      uint8_t& value = record[RETURN_BYTES[play_item - 3]];
      value = uint8_t(std::clamp(value + step, 0, 127));
      engine.set_performance_edited(true);
      return xg_change(engine, {0x02, 0x01, RETURN_ADDRESSES[play_item - 3], value});
    }
    default:
      // The master transpose is sent alone: the record is not written and not marked edited.
      return xg_change(engine, {0x00, 0x00, 0x06, uint8_t(std::clamp(engine.master_transpose() + step, 40, 88))});
  }
}

// The part is clamped to 0-3, the four part blocks of the record.
void native_panel::change_performance_part(panel_engine& engine, int step) {
  const int p = std::clamp(part, 0, 3);
  uint8_t* block = engine.performance_record_for_edit() + kPartBlock * p;
  if (play_item == 0) {
    // After the step, the part's current voice (MSB, LSB, program) is copied into the block, so
    // the record follows whatever step_voice chose.
    step_voice(engine, step);
    const uint8_t* voice = engine.part_voice(p);
    block[0] = voice[2];
    block[kBankMsbByte] = voice[0];
    block[kBankLsbByte] = voice[1];
    return engine.set_performance_edited(true);
  }
  // Items above 6 act as item 6, the note shift, clamped to 40-88; the rest clamp to 0-127.
  const int item = std::min<int>(play_item, 6);
  uint8_t& b = block[PERFORMANCE_PART_ITEM[item]];
  b = uint8_t(item == 6 ? std::clamp(b + step, 40, 88) : std::clamp(b + step, 0, 127));
  engine.set_performance_edited(true);
  const uint8_t* record = engine.performance_record();
  // Items 1 and 2 send no part change. Instead the record's master pan or volume is applied again.
  if (item == 2) return engine.set_performance_pan(record[kMasterPanByte]);
  if (item == 1) return engine.set_performance_volume(record[kMasterVolumeByte]);
  xg_change(engine, {0x08, uint8_t(p), PERFORMANCE_PART_ITEM_LOW[item], b});
}

// Each page keeps its own cursor. Pages 0-4 edit the selected part (0-63 only) through its table
// row. In performance mode, parts 0-3 also mirror the value into their record block.
void native_panel::change_page(panel_engine& engine, int step) {
  const int c = page_cursor[page % 14];
  const bool performance = engine.performance_mode();
  if (page <= 4) {
    if (part < 0 || part >= 64) return;
    const param_table table = params_of(page, performance);
    if (c >= table.count) return;
    const part_param& r = table.rows[c];
    const int u = std::clamp(page_value(engine) + step, int(r.min), int(r.max));
    if (r.format == 5) {
      // Format 5 (range 0-255) is sent as a high and a low nibble at consecutive addresses: 0x9C
      // goes out as 09, 0C.
      xg_change(engine, {0x08, uint8_t(part), 0x09, uint8_t((u >> 4) & 0x0F), uint8_t(u & 0x0F)});
    } else {
      xg_change(engine, {r.group, uint8_t(part), r.address, uint8_t(u < 0 ? 0x7F : u)});
    }
    if (performance && part <= 3) {
      engine.set_performance_edited(true);
      uint8_t* block = engine.performance_record_for_edit() + kPartBlock * part;
      // Address 0x05 is kept as bit 0x20 of the flags byte.
      if (r.address == 0x05) {
        block[kFlagsByte] = uint8_t(u ? block[kFlagsByte] | 0x20 : block[kFlagsByte] & ~0x20);
      } else if (r.address == 0x09) {
        // Address 0x09 is split into nibbles: 0x9C puts 9 into the low nibble of the flags byte
        // and 0x0C into byte 18. The upper nibble of the flags byte is kept.
        block[kFlagsByte] = uint8_t((block[kFlagsByte] & 0xF0) | ((u >> 4) & 0x0F));
        block[kDetuneLowByte] = uint8_t(u & 0x0F);
      } else {
        // Other parameters go to the block byte the engine names for them; an offset outside the
        // block is ignored.
        const int offset = engine.performance_part_offset(r.group, r.address);
        if (offset >= 0 && offset < kPartBlock) block[offset] = uint8_t(u);
      }
    }
    return;
  }
  switch (page) {
    case 5: {
      if (part < 0 || part >= 64) return;
      const int part_mode = engine.part_record(part)[kPartMode];
      // Part modes 0 and 1 have no drum setup to edit here, so only skip_key is set. Modes 2 and
      // up address high byte 0x30 + mode - 2.
      if (part_mode <= 1) {
        skip_key = 1;
        return;
      }
      if (c >= 20) return;
      const part_param& r = DRUM_PARAMS[c];
      const int u = std::clamp(page_value(engine) + step, int(r.min), int(r.max));
      return xg_change(engine, {uint8_t(0x30 + part_mode - 2), uint8_t(drum_note), r.address, uint8_t(u)});
    }
    case 6: {
      // In performance mode, row 17 is locked.
      if (c >= kSettings || (c == 17 && performance)) return;
      const int u = std::clamp(page_value(engine) + step, int(SYSTEM_PARAMS[c].min), int(SYSTEM_PARAMS[c].max));
      // Row 0 is sent as four nibbles at 00 00 00: 0x0400 goes out as 0, 4, 0, 0.
      if (c == 0) {
        return xg_change(engine, {0x00, 0x00, 0x00, uint8_t((u >> 12) & 0x0F), uint8_t((u >> 8) & 0x0F),
                                  uint8_t((u >> 4) & 0x0F), uint8_t(u & 0x0F)});
      }
      // The other rows are not sent directly: they are stored in settings and go to the engine
      // through apply_settings. Row 2 also sets the performance channel.
      settings[c] = int16_t(u);
      apply_settings(engine);
      if (c == 2) engine.set_performance_channel(u);
      return;
    }
    case 8:
    case 9:
    case 10:
    case 11: return change_fx(engine, c, step);
    case 12: {
      uint8_t* record = engine.performance_record_for_edit();
      if (c == 0) {
        // The current type comes from the record in performance mode and from the engine
        // otherwise. It is clamped to 0-4, and an unchanged type does nothing.
        const int type = performance ? record[kEqTypeByte] : engine.eq_type();
        const int next = std::clamp(type + step, 0, 4);
        if (next == type) return;
        engine.set_eq_type(uint8_t(next));
        const uint8_t* preset = engine.eq_preset(next);
        // The 20 preset bytes are written from 02 40 01 on, so preset[4k] lands at address 4(k+1)
        // - 3, the same address row k+1 edits. That is why every fourth byte goes into record
        // bytes 209-213.
        engine.panel_bytes(0x02, 0x40, 0x01, preset, 20);
        if (performance) {
          record[kEqTypeByte] = uint8_t(next);
          for (int k = 0; k < 5; ++k) record[kEqTypeByte + 1 + k] = preset[4 * k];
          engine.set_performance_edited(true);
        }
        return;
      }
      if (c > 5) return;
      // Rows 1-5 map to gain addresses 1, 5, 9, 13 and 17. Gains are clamped to 52-76, that is 64
      // ± 12.
      const uint8_t address = uint8_t(4 * c - 3);
      const uint8_t gain = uint8_t(std::clamp(engine.master_eq_bytes()[address] + step, 52, 76));
      xg_change(engine, {0x02, 0x40, address, gain});
      if (performance) {
        record[kEqTypeByte + c] = gain;
        engine.set_performance_edited(true);
      }
      return;
    }
    case 13: {
      // Rows 1-10 write the record byte directly, and apply_performance then brings the engine in
      // line; no message is sent.
      if (c == 0 || c >= 11) return;
      const part_param& r = PERFORMANCE_COMMON[c];
      engine.performance_record_for_edit()[r.address] =
          uint8_t(std::clamp(page_value(engine) + step, int(r.min), int(r.max)));
      engine.set_performance_edited(true);
      return engine.apply_performance();
    }
    default: return;  // the card page acts through ENTER
  }
}

// Repeats single steps |step| times and stops at the first step that finds nothing: a step of -3
// moves down at most three voices.
void native_panel::step_voice(panel_engine& engine, int step) {
  if (step == 0) return;
  // The panel's ROM view shares the engine's image.
  const ::xg::voice_rom& rom = engine.voices();
  const int d = step > 0 ? 1 : -1;
  for (int k = 0; k < std::abs(step); ++k) {
    if (!step_voice_once(engine, rom, d)) return;
  }
}

// One voice step; false when it found nothing (the whole call ends).
bool native_panel::step_voice_once(panel_engine& engine, const ::xg::voice_rom& rom, int d) {
  if (part < 0 || part >= 64) return false;
  const uint8_t* voice = engine.part_voice(part);
  int msb = voice[0], lsb = voice[1], program = voice[2];
  const bool xg = engine.xg_mode();
  const int map = engine.bank_map_select();
  // Any nonzero part mode counts as a drum part here. Drum parts move only on cursor 0.
  const bool drum = engine.part_record(part)[kPartMode] != 0;
  // Sets the slot's bank first, then sends MSB, LSB and program as one change at 08 part 01.
  auto take = [&](int new_msb, int new_lsb, int new_program) {
    engine.set_part_voice(part, uint8_t(new_msb), uint8_t(new_lsb));
    xg_change(engine, {0x08, uint8_t(part), 0x01, uint8_t(new_msb), uint8_t(new_lsb), uint8_t(new_program)});
    return true;
  };
  if (drum) {
    if (play_cursor != 0) return false;
    if (xg) {
      step_kit(engine, rom, d);
      return true;
    }
    int index = 0;
    for (int i = 0; i < 10; ++i) {
      // In the TG300B kit list, program 25 is index 4, so a step up takes program 32, and the ends
      // of the list stop the step.
      if (TG300B_KIT_PROGRAMS[i] == program) index = i;
    }
    const int next = std::clamp(index + d, 0, 9);
    if (TG300B_KIT_PROGRAMS[next] == program) return false;
    return take(msb, lsb, TG300B_KIT_PROGRAMS[next]);
  }
  // Cursor 0 steps the program within the current bank, from 0 to 127.
  if (play_cursor == 0) {
    const int next = std::clamp(program + d, 0, 127);
    if (next == program) return false;
    return take(msb, lsb, next);
  }
  // Keeps the program's upper five bits and wraps the lower three: program 15 stepped up gives 8,
  // and program 8 stepped down gives 15.
  const int family = (program & 0xF8) | ((program + d) & 7);
  if (xg) {
    int g = 0;
    // g is the position of the current MSB in BANK_MSB_ORDER, or 0 when the MSB is not in it.
    for (int i = 0; i < 4; ++i) {
      if (BANK_MSB_ORDER[i] == msb) g = i;
    }
    // The LSB moves by d until a bank holds the program. On leaving 0-127, cursor 1 moves to the
    // next MSB group and fails past the last one. Past the ends, the family cursor lands on the
    // family program: going down, at MSB 121 with the highest LSB from 9 to 2 holding it, else LSB
    // 1 or 0; going up, at bank 0/0.
    for (;;) {
      lsb += d;
      if (lsb < 0 || lsb > 127) {
        if (play_cursor == 1) {
          g += d;
          if (g < 0 || g > 3) return false;
        } else {
          // The bank-family cursor passes over the MSB 48 and 64 groups.
          const int next = d > 0 ? (g < 3 ? 3 : -1) : (g > 0 ? 0 : -1);
          if (next < 0) {
            if (d < 0) {
              for (int l = 9; l >= 2; --l) {
                if (bank_has_voice(rom, map, 121, l, family)) return take(121, l, family);
              }
              return take(121, bank_has_voice(rom, map, 121, 1, family) ? 1 : 0, family);
            }
            return take(0, 0, family);
          }
          g = next;
        }
        // The LSB restarts at the edge of the new group it enters from.
        lsb = d > 0 ? 0 : 127;
      }
      msb = BANK_MSB_ORDER[g];
      if (bank_has_voice(rom, map, msb, lsb, program)) return take(msb, lsb, program);
    }
  }
  // TG300B: the MSB is the GS variation number.
  for (int v = msb + d;; v += d) {
    if (v < 0 || v > 127) {
      if (play_cursor == 1) return false;
      if (d < 0 && rom.recognised()) {
        const uint32_t capital = tg300b_record(rom, 0, family);
        for (int m = 125; m >= 1; --m) {
          if (tg300b_record(rom, m, family) != capital) return take(m, 0, family);
        }
      }
      return take(0, 0, family);
    }
    if (tg300b_variation_taken(rom, v, program)) return take(v, 0, program);
  }
}

void native_panel::step_kit(panel_engine& engine, const ::xg::voice_rom& rom, int direction) {
  if (part < 0 || part >= 64) return;
  const uint8_t* voice = engine.part_voice(part);
  int msb = voice[0], program = voice[2];
  // MSB 126 is group 1, MSB 120 is group 2, and any other MSB starts at group 0.
  int g = msb == 126 ? 1 : msb == 120 ? 2 : 0;
  // At most every program of the three groups.
  for (int guard = 0; guard < 3 * 128 + 2; ++guard) {
    program += direction;
    if (program < 0 || program > 127) {
      g += direction;
      if (g < 0 || g > 2) return;
      program = direction > 0 ? 0 : 127;
    }
    msb = KIT_MSB_ORDER[g];
    bool named = false;
    // Groups 0 and 1 take a program that has a kit name in the ROM. Group 2 checks it against the
    // first nine TG300B kit programs.
    if (g < 2) {
      named = !rom.kit_name(msb, program).empty();
    } else {
      for (int i = 0; i < 9; ++i) named = named || TG300B_KIT_PROGRAMS[i] == program;
    }
    if (named) {
      engine.set_part_voice(part, uint8_t(msb), 0);
      xg_change(engine, {0x08, uint8_t(part), 0x01, uint8_t(msb), 0, uint8_t(program)});
      return;
    }
  }
}

}  // namespace zar2000
