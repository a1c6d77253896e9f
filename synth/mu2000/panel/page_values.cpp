// The values the item and page screens show, read from the engine when a
// view is captured: play-item values, the bars of a page parameter, the
// value under the page cursor, and the system-exclusive message that
// would set it.
#include <algorithm>

#include "synth/mu2000/engine/fx_type_menus.h"
#include "synth/mu2000/engine/synth_state.h"
#include "synth/mu2000/panel/fx_page_items.h"
#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

// Part k's bytes in the performance record start at 36 * k.
constexpr int kPartBlock = 36;
constexpr int kEqTypeByte = 208;

// The part-record byte of a page row; the one part-extension parameter
// (0A pp 20) is kept at 135.
int record_index(const native_panel::part_param& row) { return row.group == 0x0A ? 135 : row.address; }

// Format-5 rows join the low nibbles of bytes 9 and 10; for example, 0x03 and 0x0A give 0x3A.
// Indices beyond the record read 0.
int record_value(const panel_engine& engine, int part, const native_panel::part_param& row) {
  const uint8_t* record = engine.part_record(part);
  if (row.format == 5) return (record[0x09] & 0x0F) << 4 | (record[0x0A] & 0x0F);
  const int index = record_index(row);
  return index < panel_engine::kPartRecordBytes ? record[index] : 0;
}

// Pages 8 and 9 use the reverb and chorus type menus; any other page uses the variation menu.
const std::vector<::xg::fx_type>& menu_of_page(int page) {
  const ::xg::fx_detail::menus& menus = ::xg::fx_detail::current();
  return page == 8 ? menus.reverb : page == 9 ? menus.chorus : menus.variation;
}

}  // namespace

int native_panel::part_value(const panel_engine& engine, int p, int item) const {
  // Parts 64 and 65 read the A/D input bytes, with items reordered onto them; higher parts read 64
  // and negative parts read 0.
  if (p >= 64) {
    if (p > 65) return 64;
    const uint8_t* ad = engine.ad_input(p - 64);
    switch (item) {
      case 1: return ad[0];
      case 2: return ad[5];
      case 3: return ad[1];
      case 4: return ad[2];
      case 5: return ad[3];
      case 6: return ad[4];
      default: return 64;
    }
  }
  if (p < 0) return 0;
  const uint8_t* record = engine.part_record(p);
  switch (item) {
    case 1: return record[11];
    case 2: return record[137];
    case 3: return record[14];
    case 4: return record[19];
    case 5: return record[18];
    // When the variation is not a system effect, item 6 reads 127 for the part that holds the
    // variation and 0 for any other part.
    case 6: return engine.variation_is_system() ? record[20] : (engine.variation_part() == p ? 127 : 0);
    default: return record[8];
  }
}

int native_panel::bar_value(const panel_engine& engine, int i) const {
  const bool performance = engine.performance_mode();
  if (mode == 0) {
    // In play mode with a performance, bars 0-3 come from the four part blocks; play_item is
    // capped at 6 to stay inside PERFORMANCE_PART_ITEM.
    if (performance && i <= 3) {
      return engine.performance_record()[kPartBlock * i + PERFORMANCE_PART_ITEM[std::min<int>(play_item, 6)]];
    }
    return part_value(engine, i, play_item);
  }
  // Outside play mode, only the part pages 0-4 of mode 2 draw bars, and only for parts 0-63.
  if (mode != 2 || page > 4 || i >= 64) return 0;
  const param_table table = params_of(page, performance);
  const int c = page_cursor[page];
  if (c >= table.count) return 0;
  const part_param& row = table.rows[c];
  const int value = record_value(engine, i, row);
  switch (row.format) {
    case 10:
    // These formats step in fives; for example, min 0 and value 20 give 64.
    case 11: return (value - row.min) / 5 * 16;
    // Format-4 values wrap every 16 and scale by 8; values of 64 and above show an empty bar.
    case 4: return value < 64 ? (value % 16) * 8 : 0;
    // Scales the row's range onto 0-127; for example, range 13..91 and value 52 give 39 * 128 / 79
    // = 63.
    default: return ((value - row.min) * 128) / (row.max - row.min + 1);
  }
}

int native_panel::page_value(const panel_engine& engine) const {
  // The modulo keeps the index inside page_cursor's 14 entries.
  const int c = page_cursor[page % 14];
  const bool performance = engine.performance_mode();
  if (page <= 4) {
    // Returns -1 for the A/D inputs, which have no part record.
    if (part < 0 || part >= 64) return -1;
    const param_table table = params_of(page, performance);
    if (c >= table.count) return 0;
    const int value = record_value(engine, part, table.rows[c]);
    // A format-4 value of 64 or above is reported as -1.
    if (table.rows[c].format == 4 && value >= 64) return -1;
    return value;
  }
  switch (page) {
    case 5: {
      if (part < 0 || part >= 64 || c >= 20) return 0;
      const int part_mode = engine.part_record(part)[7];
      const int address = DRUM_PARAMS[c].address;
      // Part modes 0 and 1 read the drum kit itself; mode m of 2 or more reads drum setup m - 2,
      // and an address without a setup index reads 0.
      if (part_mode < 2) return engine.drum_kit_value(part, drum_note, address);
      const int index = ::xg::settings::drum_setup_index(address);
      return index < 0 ? 0 : engine.drum_setup(part_mode - 2, drum_note)[index];
    }
    case 6: {
      if (c == 0) {
        // Master tune is spread over the low nibbles of system bytes 0-3; for example, 0, 4, 0, 0
        // gives 0x400 = 1024.
        const uint8_t* system = engine.system_bytes();
        return (system[0] & 0x0F) << 12 | (system[1] & 0x0F) << 8 | (system[2] & 0x0F) << 4 | (system[3] & 0x0F);
      }
      // The bank-map slot reads 2 in performance mode.
      if (c == 17 && performance) return 2;
      return c < kSettings ? settings[c] : 0;
    }
    case 8:
    case 9:
    case 10:
    // Cursor 0 is the effect type; later cursors index the effect items from 0.
    case 11: return c == 0 ? effect_type_index(engine) : fx_item_value(engine, c - 1);
    case 12:
      // Cursor 0 is the EQ type. Cursors 1-5 read every fourth master EQ byte, from 1 up to 17.
      if (c == 0) return performance ? engine.performance_record()[kEqTypeByte] : engine.eq_type();
      return c <= 5 ? engine.master_eq_bytes()[4 * c - 3] : 0;
    case 13: return c < 11 ? engine.performance_record()[PERFORMANCE_COMMON[c].address] : 0;
    default: return 0;
  }
}

int native_panel::effect_type_index(const panel_engine& engine) const {
  const int block = fx_page_items::block_of(page, fx_block);
  if (block < 0) return 0;
  const int type = engine.effect_type(block);
  const std::vector<::xg::fx_type>& menu = menu_of_page(page);
  for (size_t i = 0; i < menu.size(); ++i) {
    // Types are compared as MSB * 128 + LSB; for example, MSB 1 and LSB 0 match 128. A type
    // missing from the menu reads as entry 0.
    if ((menu[i].msb << 7 | menu[i].lsb) == type) return int(i);
  }
  return 0;
}

int native_panel::fx_item_value(const panel_engine& engine, int n) const {
  const int block = fx_page_items::block_of(page, fx_block);
  if (block < 0 || n < 0) return 0;
  const fx_page_items::shown_list list =
      fx_page_items::shown_params(page, engine.effect_type(block), engine.performance_mode());
  // The shown parameters come first, then the page's tail items.
  if (n < list.count) return engine.effect_value(block, list.rows[n]->number);
  const fx_page_items::tails tails = fx_page_items::tails_of(page, engine.variation_is_system());
  if (n - list.count >= tails.count) return 0;
  const panel_fx::tail_item& tail = tails.items[n - list.count];
  // Kind-0 tail items are values only the panel keeps, one per block.
  if (tail.kind == 0) return fx_tail_values[block];
  return engine.effect_value(block, tail.item);
}

void native_panel::fill_exclusive(const panel_engine& engine, view& v) const {
  const int c = page_cursor[page % 14];
  const bool performance = engine.performance_mode();
  // Sets a three-byte address and one data byte; the callers below widen the data when needed.
  auto one = [&](int high, int mid, int low, int data) {
    v.exclusive_address[0] = uint8_t(high);
    v.exclusive_address[1] = uint8_t(mid);
    v.exclusive_address[2] = uint8_t(low);
    v.exclusive_data[0] = uint8_t(data);
    v.exclusive_count = 1;
  };
  if (page <= 4) {
    if (part < 0 || part >= 64) return;
    const param_table table = params_of(page, performance);
    if (c >= table.count) return;
    const part_param& row = table.rows[c];
    const int value = page_value(engine);
    // A value reported as -1 is sent as 0x7F.
    one(row.group, part, row.address, value < 0 ? 0x7F : value);
    // Format-5 values go out as two nibbles, high first, matching how `record_value` joined them.
    if (row.format == 5) {
      v.exclusive_data[0] = uint8_t((value >> 4) & 0x0F);
      v.exclusive_data[1] = uint8_t(value & 0x0F);
      v.exclusive_count = 2;
    }
    return;
  }
  switch (page) {
    case 6:
      if (c == 0) {
        const int tune = page_value(engine);
        // Master tune goes out as four nibble data bytes, highest first.
        one(0, 0, 0, (tune >> 12) & 0x0F);
        v.exclusive_data[1] = uint8_t((tune >> 8) & 0x0F);
        v.exclusive_data[2] = uint8_t((tune >> 4) & 0x0F);
        v.exclusive_data[3] = uint8_t(tune & 0x0F);
        v.exclusive_count = 4;
      } else if (c < kSettings && SETTING_ADDRESS[c] >= 0 && !(c == 17 && performance)) {
        one(0, 0, SETTING_ADDRESS[c], settings[c]);
        v.exclusive_system = 1;
      }
      return;
    case 8:
    case 9:
    case 10:
    case 11:
      if (performance) fill_performance_fx_exclusive(engine, v, c);
      else fill_fx_exclusive(engine, v, c);
      return;
    // The address matches page_value's byte choice: 0 for the EQ type, 4 * c - 3 for the other
    // cursors.
    case 12: one(0x02, 0x40, c == 0 ? 0 : 4 * c - 3, page_value(engine)); return;
    case 13:
      if (c > 0 && c < 11) {
        // Record bytes are addressed relative to 144.
        one(0x40, 0x00, PERFORMANCE_COMMON[c].address - 144, page_value(engine));
        v.exclusive_performance = 1;
      }
      return;
    default: return;  // drum setups and the card show no message
  }
}

void native_panel::fill_fx_exclusive(const panel_engine& engine, view& v, int item) const {
  const int block = fx_page_items::block_of(page, fx_block);
  if (block < 0) return;
  // Page 11 addresses the block picked by fx_block; the other pages share 02 01.
  v.exclusive_address[0] = page == 11 ? 0x03 : 0x02;
  v.exclusive_address[1] = uint8_t(page == 11 ? fx_block : 0x01);
  const int type = engine.effect_type(block);
  if (item == 0) {
    // The type goes out as two 7-bit bytes; for example, 130 gives 1 and 2.
    v.exclusive_address[2] = page == 9 ? 0x20 : page == 10 ? 0x40 : 0x00;
    v.exclusive_data[0] = uint8_t(type >> 7);
    v.exclusive_data[1] = uint8_t(type & 0x7F);
    v.exclusive_count = 2;
    return;
  }
  const fx_page_items::shown_list list = fx_page_items::shown_params(page, type, false);
  const int value = page_value(engine);
  if (item - 1 < list.count) {
    const panel_fx::param& row = *list.rows[item - 1];
    const int n = row.number;
    int low = 0;
    switch (page) {
      // Parameters up to 10 and later parameters sit in separate runs of addresses; for example,
      // reverb parameter 3 is at 4 and parameter 12 at 17.
      case 8: low = n <= 10 ? n + 1 : n + 5; break;
      case 9: low = n <= 10 ? n + 33 : n + 37; break;
      case 10: low = n <= 10 ? 0x40 + 2 * n : n + 101; break;
      default: low = n > 10 ? n + 21 : row.two_bytes ? 2 * n + 46 : n + 1; break;
    }
    v.exclusive_address[2] = uint8_t(low);
    // Two-byte parameters, and variation parameters up to 10, are split into 7-bit halves.
    if (row.two_bytes || (page == 10 && n <= 10)) {
      v.exclusive_data[0] = uint8_t((value >> 7) & 0x7F);
      v.exclusive_data[1] = uint8_t(value & 0x7F);
      v.exclusive_count = 2;
    } else {
      v.exclusive_data[0] = uint8_t(value);
      v.exclusive_count = 1;
    }
    return;
  }
  const fx_page_items::tails tails = fx_page_items::tails_of(page, engine.variation_is_system());
  const int t = item - 1 - list.count;
  if (t >= tails.count) return;
  v.exclusive_address[2] = uint8_t(tails.items[t].item % 128);
  v.exclusive_data[0] = uint8_t(value);
  v.exclusive_count = 1;
}

void native_panel::fill_performance_fx_exclusive(const panel_engine& engine, view& v, int item) const {
  const int block = fx_page_items::block_of(page, fx_block);
  if (block < 0) return;
  // The performance-record byte where each effect block's type starts.
  const int type_byte = block == 0 ? 168 : block == 1 ? 177 : block == 2 ? 187 : block == 3 ? 214 : 229;
  const uint8_t* record = engine.performance_record();
  int offset = -1, count = 1;
  if (item == 0) {
    offset = type_byte;
    count = 2;
  } else {
    const fx_page_items::shown_list list = fx_page_items::shown_params(page, engine.effect_type(block), true);
    if (item - 1 < list.count) {
      const int n = list.rows[item - 1]->number;
      // Blocks 0 and 1 store one byte per parameter after the type. Later blocks store two bytes
      // each, with parameter 10 at +12; for example, block 2 parameter 3 is byte 193.
      if (block <= 1) {
        offset = type_byte + 1 + n;
      } else {
        offset = n == 10 ? type_byte + 12 : type_byte + 2 * n;
        count = 2;
      }
    } else {
      // Record bytes of the tail items in table order; -1 for the items
      // only the panel keeps.
      static constexpr int TAIL_BYTES[6][4] = {{176},          {185, 186},     {202, 204, 203, 206},
                                               {-1, 207, 206}, {-1, 228},      {-1, 243}};
      const fx_page_items::tails tails = fx_page_items::tails_of(page, engine.variation_is_system());
      const int t = item - 1 - list.count;
      if (t >= tails.count) return;
      // Picks the tail row; when the variation is not a system effect, block 2 uses row 3 instead.
      int row = block <= 2 ? block : block == 3 ? 4 : 5;
      if (block == 2 && !engine.variation_is_system()) row = 3;
      offset = TAIL_BYTES[row][t];
      // Items marked -1, and positions past a row's listed bytes, which are zero, give no message.
      if (offset <= 0) return;
    }
  }
  // Keeps every byte copied below inside the performance record.
  if (offset < 0 || offset + count > panel_engine::kPerformanceBytes) return;
  v.exclusive_performance = 1;
  v.exclusive_address[0] = 0x0B;
  v.exclusive_address[1] = 0x00;
  v.exclusive_address[2] = uint8_t(120 + offset);
  // The data bytes are copied straight from the record, not taken from page_value.
  for (int i = 0; i < count; ++i) v.exclusive_data[i] = record[offset + i];
  v.exclusive_count = uint8_t(count);
}

}  // namespace zar2000
