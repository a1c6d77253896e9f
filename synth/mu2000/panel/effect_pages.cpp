// The effect pages: their items, the PART keys moving between them with
// the cursor kept on the same parameter, and the VALUE keys changing the
// type, a parameter or a tail item of the shown block.
#include <algorithm>

#include "synth/mu2000/engine/fx_type_menus.h"
#include "synth/mu2000/panel/fx_page_items.h"
#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

// Performance-record bytes of the effect blocks.
int type_byte(int block) {
  // Blocks 4-6 share byte 229, and any block outside 0-6 is clamped to 0 or 6.
  static constexpr int TYPE_BYTES[7] = {168, 177, 187, 214, 229, 229, 229};
  return TYPE_BYTES[std::clamp(block, 0, 6)];
}

// Gives -1 for an item that has no performance byte; item 268 is the only one whose byte depends
// on the block.
int tail_byte(int block, int item) {
  switch (item) {
    case 269: return 176;
    case 301: return 185;
    case 302: return 186;
    case 343: return 202;
    case 344: return 203;
    case 345: return 204;
    case 346: return 206;
    case 347: return 207;
    case 268: return block == 3 ? 228 : 243;
    default: return -1;
  }
}

}  // namespace

// The items are the type row, the shown parameters and the page's tails, so 8 shown parameters and
// 2 tails make 11; a page without a block has only the type row.
int native_panel::fx_item_count(const panel_engine& engine) const {
  const int block = fx_page_items::block_of(page, fx_block);
  if (block < 0) return 1;
  const fx_page_items::shown_list list =
      fx_page_items::shown_params(page, engine.effect_type(block), engine.performance_mode());
  return 1 + list.count + fx_page_items::tails_of(page, engine.variation_is_system()).count;
}

void native_panel::move_fx_page(panel_engine& engine, int index, int) {
  const bool performance = engine.performance_mode();
  int number = 0, tail = -1;
  const int from_block = fx_page_items::block_of(fx_page_kind, fx_page_block);
  // Only pages 8-11 keep a cursor worth carrying across.
  if (fx_page_kind >= 8 && fx_page_kind <= 11 && from_block >= 0) {
    const int c = page_cursor[fx_page_kind];
    const fx_page_items::shown_list list =
        fx_page_items::shown_params(fx_page_kind, engine.effect_type(from_block), performance);
    // Cursor 1 to count names a parameter row and anything above names a tail; cursor 0 (the type
    // row) keeps number 0, so the new page also starts on its type row.
    if (c >= 1 && c <= list.count) number = list.rows[c - 1]->number;
    else if (c > list.count) tail = c - list.count - 1;
  }
  // Index 0-2 selects pages 8-10, 3-6 selects page 11 with blocks 0-3, and 7 selects page 12.
  index = std::clamp(index, 0, 7);
  if (index <= 2) {
    page = uint8_t(8 + index);
    menu_cursor[menu_effect] = uint8_t(index);
    page_menu_item = menu_effect;
  } else if (index <= 6) {
    page = 11;
    fx_block = index - 3;
    menu_cursor[menu_insertion] = uint8_t(index - 3);
    menu_cursor[menu_effect] = 3;
    page_menu_item = menu_insertion;
  } else {
    page = 12;
    menu_cursor[menu_effect] = 4;
    page_menu_item = menu_effect;
    // Page 12 returns before the last page is recorded, so the next move still carries the cursor
    // over from the last effect page.
    return;
  }
  const int block = fx_page_items::block_of(page, fx_block);
  const fx_page_items::shown_list list = fx_page_items::shown_params(page, engine.effect_type(block), performance);
  const int tails = fx_page_items::tails_of(page, engine.variation_is_system()).count;
  int cursor = 0;
  if (tail >= 0) {
    // In performance mode the same tail position is kept, clamped to the new page's last tail.
    if (performance) cursor = 1 + list.count + std::min(tail, tails - 1);
    else cursor = page <= 9 ? list.all + tails : list.all + 1;
  } else if (number >= 1) {
    // With no row at or past the number, the cursor lands on the first tail. Number 5 with rows 1,
    // 3 and 6 gives cursor 3 (row 6).
    cursor = list.count + 1;
    for (int i = 0; i < list.count; ++i) {
      if (list.rows[i]->number >= number) {
        cursor = 1 + i;
        break;
      }
    }
  }
  // The page and block are recorded so that the next move can carry this cursor over.
  page_cursor[page] = uint8_t(cursor);
  fx_page_kind = page;
  fx_page_block = fx_block;
}

void native_panel::change_fx(panel_engine& engine, int item, int step) {
  const int block = fx_page_items::block_of(page, fx_block);
  if (block < 0) return;
  const bool performance = engine.performance_mode();
  uint8_t* record = engine.performance_record_for_edit();
  const int type = engine.effect_type(block);
  if (item == 0) {
    const ::xg::fx_detail::menus& menus = ::xg::fx_detail::current();
    const std::vector<::xg::fx_type>& menu = page == 8 ? menus.reverb : page == 9 ? menus.chorus : menus.variation;
    const int n = int(menu.size());
    // An empty menu leaves the type unchanged.
    if (n == 0) return;
    const int i = effect_type_index(engine);
    const ::xg::fx_type* entry;
    if (page <= 10) {
      // The step is clamped rather than wrapped at either end of the menu.
      entry = &menu[size_t(std::clamp(i + step, 0, n - 1))];
    } else {
      // The insertion menu shows the last entry first and leaves out the
      // first one.
      const int position = i == n - 1 ? 0 : i;
      const int next = std::clamp(position + step, 0, std::max(n - 2, 0));
      // With n 5 the insertion order is entries 4, 1, 2, 3. Current entry 4 is position 0, so step
      // +1 gives entry 1, while from entry 3, step +1 stays on entry 3.
      entry = &menu[size_t(next == 0 ? n - 1 : next)];
    }
    const uint8_t data[2] = {entry->msb, entry->lsb};
    // In performance mode the performance record is updated as well as the engine.
    if (performance) {
      record[type_byte(block)] = entry->msb;
      record[type_byte(block) + 1] = entry->lsb;
      engine.set_performance_edited(true);
    }
    return engine.panel_effect_write(block, 0, data, 2);
  }
  const fx_page_items::shown_list list = fx_page_items::shown_params(page, type, performance);
  if (item <= list.count) {
    const panel_fx::param& row = *list.rows[item - 1];
    // The step is applied to the engine's current value and clamped to the row's range.
    const int v = std::clamp(engine.effect_value(block, row.number) + step, int(row.min), int(row.max));
    if (performance) {
      if (block <= 1) {
        // Blocks 0 and 1 keep one byte per parameter right after the two type bytes, so in block 0
        // parameter 1 goes to byte 170.
        record[type_byte(block) + 1 + row.number] = uint8_t(v);
      } else {
        // Other blocks keep two 7-bit bytes per parameter from the type byte on, and parameter 10
        // goes at +12; in block 2, parameter 3 goes to bytes 193 and 194.
        const int at = row.number == 10 ? type_byte(block) + 12 : type_byte(block) + 2 * row.number;
        // A position past the record's end is not written, but the engine still gets the value
        // below.
        if (at + 1 < panel_engine::kPerformanceBytes) {
          record[at] = uint8_t((v >> 7) & 0x7F);
          record[at + 1] = uint8_t(v & 0x7F);
        }
      }
      engine.set_performance_edited(true);
    }
    if (row.two_bytes) {
      const uint8_t data[2] = {uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
      return engine.panel_effect_write(block, row.number, data, 2);
    }
    const uint8_t data = uint8_t(v);
    return engine.panel_effect_write(block, row.number, &data, 1);
  }
  const fx_page_items::tails tails = fx_page_items::tails_of(page, engine.variation_is_system());
  const int t = item - 1 - list.count;
  // An item past the last tail changes nothing.
  if (t >= tails.count) return;
  const panel_fx::tail_item& tail = tails.items[t];
  if (tail.kind == 0) {
    // Kind 0 is a value the panel keeps for each block and is never sent to the engine.
    fx_tail_values[block] = uint8_t(std::clamp(fx_tail_values[block] + step, int(tail.min), int(tail.max)));
    return;
  }
  if (performance) {
    const int at = tail_byte(block, tail.item);
    // The record byte is stepped on its own and clamped to 0-127, apart from the engine value
    // below.
    if (at >= 0) record[at] = uint8_t(std::clamp(record[at] + step, 0, 127));
    engine.set_performance_edited(true);
  }
  const int v = engine.effect_value(block, tail.item);
  int next;
  if (tail.kind == 3 || tail.kind == 4) {
    // Part positions: 0 off (engine value 127), then the parts and A/D
    // inputs as value + 1.
    const int position = std::clamp((v < 127 ? v + 1 : 0) + step, int(tail.min), int(tail.max));
    next = position == 0 ? 127 : position - 1;
  } else {
    next = std::clamp(v + step, int(tail.min), int(tail.max));
  }
  const uint8_t data = uint8_t(next);
  engine.panel_effect_write(block, tail.item, &data, 1);
}

}  // namespace zar2000
