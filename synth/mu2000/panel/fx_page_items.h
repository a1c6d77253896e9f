// The items of an effect page: the type, the parameters the panel's effect
// tables list for it (fewer in performance mode) and the block's tail
// items. The keys, the captured values and the screens share this list.
#pragma once

#include "synth/mu2000/panel/panel_fx.h"

namespace zar2000::fx_page_items {

// Effect block of a page: 8 reverb, 9 chorus, 10 variation, 11 the
// insertion block `fx_block` (0-3); -1 for none.
inline int block_of(int page, int fx_block) {
  if (page >= 8 && page <= 10) return page - 8;
  if (page == 11 && fx_block >= 0 && fx_block <= 3) return 3 + fx_block;
  return -1;
}

inline panel_fx::table_id table_of(int page) {
  return page == 8 ? panel_fx::table_id::reverb : page == 9 ? panel_fx::table_id::chorus : panel_fx::table_id::variation;
}

struct tails {
  const panel_fx::tail_item* items;
  int count;
};

inline tails tails_of(int page, bool variation_is_system) {
  if (page == 8) return {panel_fx::REVERB_TAIL, 1};
  if (page == 9) return {panel_fx::CHORUS_TAIL, 2};
  if (page == 10) {
    return variation_is_system ? tails{panel_fx::VARIATION_TAIL_SYSTEM, 4} : tails{panel_fx::VARIATION_TAIL_INSERTION, 3};
  }
  return {panel_fx::INSERTION_TAIL, 2};
}

// In performance mode only parameters below 6 are shown, and parameter 10
// on the variation and insertion pages.
inline bool shown(const panel_fx::param& row, int page, bool performance) {
  return !performance || row.number < 6 || (page >= 10 && row.number == 10);
}

// The parameters a page shows for effect type `type`, in table order.
struct shown_list {
  const panel_fx::param* rows[16];
  int count;
  int all;  // every row of the type's table
};

inline shown_list shown_params(int page, int type, bool performance) {
  shown_list list{};
  const panel_fx::type_table table = panel_fx::find(table_of(page), type);
  list.all = table.count;
  for (int i = 0; i < table.count && list.count < 16; ++i) {
    if (shown(table.params[i], page, performance)) list.rows[list.count++] = &table.params[i];
  }
  return list;
}

}  // namespace zar2000::fx_page_items
