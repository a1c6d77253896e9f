// XG parameter changes that address the effects: the system reverb, chorus
// and master EQ values, and the variation and insertion blocks with their
// requests. Each change asks the effect update to re-settle after a delay
// that depends on how much changed.
#include "synth/mu2000/engine/native_engine.h"

#include <algorithm>

#include "synth/mu2000/effects/effect_requests.h"
#include "synth/mu2000/panel/panel_fx.h"

namespace zar2000 {

namespace {

// Settling delays, in samples.
constexpr uint32_t kParameterDelay = 130;
// kTypeDelay is used when a chorus type is set, whether it changed or was resent.
constexpr uint32_t kTypeDelay = 7464;

// Handlers whose request keeps a latched copy of a value.
constexpr int kHandlerLatchMix9A = 13, kHandlerLatchMix9B = 14, kHandlerLatchParam4 = 26;
// These handler ids choose which request values are latched when a request is rebuilt or a block
// value is set.
constexpr int kHandlerLatchParam1 = 34, kHandlerLatchParam14 = 51, kHandlerLowParam4 = 57;

// The range covered is half-open: first up to but not including first + count.
bool covers(int first, int count, int address) { return address >= first && address < first + count; }

// For an insertion type, the first parameter's two_bytes flag says whether its values arrive as
// MSB/LSB pairs. A type with no table entry counts as not paired.
bool pair_addressed(int msb, int lsb) {
  const panel_fx::type_table table = panel_fx::find(panel_fx::table_id::variation, msb << 7 | lsb);
  return table.count > 0 && table.params[0].two_bytes;
}

}  // namespace

// Values are masked to 7 bits. Mid 0x01 addresses reverb and chorus, mid 0x40 addresses the master
// EQ, and any other mid is ignored.
void native_engine::fx_param(int mid, int low, int value) {
  const uint8_t v = uint8_t(value & 0x7F);
  xg::effect_tables::Input& in = fx_input;
  if (mid == 0x01) {
    if (low == 0x00 || low == 0x01) {
      // Only a real change of a type byte fills that effect's parameters with 0xFFFF and raises
      // the changed flag. Resending the same byte leaves the parameters as they were.
      uint8_t& type = low == 0x00 ? in.reverb_msb : in.reverb_lsb;
      if (type != v) {
        type = v;
        std::fill(std::begin(in.reverb_params), std::end(in.reverb_params), uint16_t(0xFFFF));
        reverb_changed = 1;
      }
    } else if (low >= 0x02 && low <= 0x0B) {
      in.reverb_params[low - 0x02] = v;
    } else if (low == 0x0C) {
      in.reverb_return = v;
    } else if (low == 0x0D) {
      in.reverb_pan = v;
    } else if (low >= 0x10 && low <= 0x15) {
      // Reverb parameters 11 to 16 arrive at 0x10..0x15 and are stored after the first ten.
      in.reverb_params[10 + low - 0x10] = v;
    } else if (low == 0x20 || low == 0x21) {
      uint8_t& type = low == 0x20 ? in.chorus_msb : in.chorus_lsb;
      if (type != v) {
        type = v;
        std::fill(std::begin(in.chorus_params), std::end(in.chorus_params), uint16_t(0xFFFF));
        chorus_changed = 1;
      }
    } else if (low >= 0x22 && low <= 0x2B) {
      in.chorus_params[low - 0x22] = v;
    } else if (low == 0x2C) {
      in.chorus_return = v;
    } else if (low == 0x2D) {
      in.chorus_pan = v;
    } else if (low == 0x2E) {
      in.chorus_to_reverb = v;
    }
    return;
  }
  // While eq_lock is set, EQ changes are accepted only from the panel.
  if (mid != 0x40 || (eq_lock && !panel_origin)) return;
  if (low == 0x00) {
    // EQ types above 4 are ignored. A valid type reloads all five bands, four bytes each, from its
    // preset.
    if (v > 4) return;
    eq_type = v;
    for (int band = 0; band < 5; ++band) {
      const uint8_t* preset = eq_presets[v] + 4 * band;
      in.eq[band] = {preset[0], preset[1], preset[2], preset[3]};
    }
  } else if (low <= 0x14) {
    // Addresses 0x01..0x14 map to a band at (low - 1) / 4 and a field at (low - 1) % 4. For
    // example, 0x06 sets band 1's frequency. Gain is clamped to 52..76 and q is kept at 1 or more.
    auto& band = in.eq[(low - 1) / 4];
    switch ((low - 1) % 4) {
      case 0: band.gain = uint8_t(std::clamp<int>(v, 52, 76)); break;
      case 1: band.frequency = v; break;
      case 2: band.q = std::max<uint8_t>(v, 1); break;
      default: band.shape = v; break;
    }
  }
}

// The type bytes are recorded before the data is applied, so a type change can be detected
// afterwards. Each data byte goes to the next consecutive address.
void native_engine::system_effect_message(int mid, int low, const uint8_t* data, int count) {
  const uint8_t reverb_type[2] = {fx_input.reverb_msb, fx_input.reverb_lsb};
  const uint8_t chorus_type[2] = {fx_input.chorus_msb, fx_input.chorus_lsb};
  for (int i = 0; i < count; ++i) fx_param(mid, low + i, data[i]);
  const bool reverb_changed_now = reverb_type[0] != fx_input.reverb_msb || reverb_type[1] != fx_input.reverb_lsb;
  const bool chorus_changed_now = chorus_type[0] != fx_input.chorus_msb || chorus_type[1] != fx_input.chorus_lsb;
  if (!reverb_changed_now && !chorus_changed_now && mid == 0x01) {
    // A type sent again unchanged: the reverb settles nothing; the chorus
    // restarts once.
    if (count > 0 && (covers(low, count, 0x00) || covers(low, count, 0x01))) return;
    if (covers(low, count, 0x20) || covers(low, count, 0x21)) {
      // fx_type_changed lets a resent chorus type schedule only one update until the flag is
      // cleared.
      if (fx_type_changed) return;
      fx_type_changed = 1;
      return fx_update(kTypeDelay);
    }
  }
  // A changed chorus type takes the long delay. A changed reverb type alone falls through to the
  // parameter delay.
  if (chorus_changed_now) {
    fx_type_changed = 1;
    return fx_update(kTypeDelay);
  }
  fx_update(kParameterDelay);
}

// The first matching receive range wins. Otherwise the variation table's range for that parameter
// applies, and a parameter found in neither is returned unchanged.
int native_engine::clamp_fx_param(int msb, int lsb, int parameter, int value) {
  for (const panel_fx::receive_range& range : panel_fx::RECEIVE_RANGES) {
    if (range.msb == msb && range.lsb == lsb && range.number == parameter) {
      return std::clamp(value, int(range.min), int(range.max));
    }
  }
  const panel_fx::type_table table = panel_fx::find(panel_fx::table_id::variation, msb << 7 | lsb);
  for (int i = 0; i < table.count; ++i) {
    if (table.params[i].number == parameter) return std::clamp(value, int(table.params[i].min), int(table.params[i].max));
  }
  return value;
}

void native_engine::rebuild_request(fx_block& block, bool is_insertion) {
  // Only a variation block with connection 1 passes its pan, return and sends into request
  // parameters 5 to 8. Other blocks fix them at 0, 127, 0 and 0. The connection always goes in as
  // parameter 9.
  const bool system = !is_insertion && block.connection == 1;
  const int overrides[5][2] = {{5, system ? block.pan : 0},
                               {6, system ? block.send_return : 127},
                               {7, system ? block.reverb_send : 0},
                               {8, system ? block.chorus_send : 0},
                               {9, block.connection}};
  // The insertion's type is passed only when extra_index is nonzero, and -1 otherwise. A missing
  // program passes a null ROM.
  const bool extra = block.extra_index != 0;
  block.request = fx_settings::make_request(program ? program->data() : nullptr, is_insertion ? 1 : 0, block.type_msb,
                                            block.type_lsb, overrides, 5, block.extra_index,
                                            extra ? insertion.type_msb : -1, extra ? insertion.type_lsb : -1);
  fx_settings::effect_request& r = block.request;
  // A rebuilt request starts from fresh values, so the latches for handlers 51 and 57 are taken
  // again here.
  if (r.handler == kHandlerLatchParam14) r.latched_param14 = r.values[13];
  if (r.handler == kHandlerLowParam4 && r.values[3] <= 4) r.low_param4 = 1;
  std::fill(std::begin(block.values), std::end(block.values), uint16_t(0xFFFF));
  block.changed = 1;
}

// Parameters are 1-based. The clamped value is written both to the block and to its request, and
// then the handler's latch rule runs on the new value.
void native_engine::set_fx_block_value(fx_block& block, int parameter, int value) {
  const uint16_t v = uint16_t(clamp_fx_param(block.type_msb, block.type_lsb, parameter, value));
  block.values[parameter - 1] = v;
  fx_settings::effect_request& r = block.request;
  r.values[parameter - 1] = v;
  block.changed = 1;
  switch (r.handler) {
    case kHandlerLatchMix9A:
    case kHandlerLatchMix9B:
      if (parameter == 14 || parameter == 16) r.latched_mix9 = r.mix[9];
      break;
    case kHandlerLatchParam4:
      if (parameter == 1 || parameter == 2 || parameter == 6) r.latched_param4 = r.values[3];
      break;
    case kHandlerLatchParam1:
      // Handler 34 latches parameter 1 for any value except 64.
      if (parameter == 1 && v != 64) r.latched_param1 = v;
      break;
    case kHandlerLatchParam14:
      if (parameter == 5 || parameter == 10) r.latched_param14 = r.values[13];
      break;
    case kHandlerLowParam4:
      if ((parameter == 4 || parameter == 5) && r.values[3] <= 4) r.low_param4 = 1;
      break;
    default: break;
  }
}

void native_engine::fx_block_sysex(fx_block& block, bool is_insertion, int first_address, sysex_bytes data) {
  const int count = int(data.length);
  const uint8_t* d = data.data;
  int i = 0;
  // A message starting at address 0 with at least two bytes sets both type bytes and always
  // rebuilds. A single type byte rebuilds only when it differs.
  if (first_address == 0 && count >= 2) {
    block.type_msb = d[0];
    block.type_lsb = d[1];
    rebuild_request(block, is_insertion);
    i = 2;
  }
  for (; i < count; ++i) {
    const int a = first_address + i;
    // This is evaluated per byte, because a type byte earlier in the same message may change the
    // type.
    const bool pairs = !is_insertion || pair_addressed(block.type_msb, block.type_lsb);
    const uint8_t v = d[i];
    if (a == 0 || a == 1) {
      uint8_t& type = a == 0 ? block.type_msb : block.type_lsb;
      if (type != v) {
        type = v;
        rebuild_request(block, is_insertion);
      }
      continue;
    }
    const int pair_first = is_insertion ? 0x30 : 0x02;
    // The pair range holds ten parameters. An even offset stores the MSB and an odd offset
    // completes it: insertion address 0x33 is offset 3, so it sets parameter 2 to pending_msb << 7
    // | v. An odd address as the message's first byte is skipped, since no MSB came with it.
    if (pairs && a >= pair_first && a <= pair_first + 0x13) {
      if ((a - pair_first) % 2 == 0) {
        block.pending_msb = v;
      } else if (i > 0) {
        set_fx_block_value(block, (a - pair_first) / 2 + 1, block.pending_msb << 7 | v);
      }
      continue;
    }
    // Insertion types without pairs take single bytes at 0x02..0x0B as parameters 1 to 10.
    if (is_insertion && !pairs && a >= 0x02 && a <= 0x0B) {
      set_fx_block_value(block, a - 1, v);
      continue;
    }
    // These bytes change the block's routing but not the request's overrides, except that the
    // connection also goes into the request's mix[9], and handler 51 relatches from it.
    if (!is_insertion && a >= 0x16 && a <= 0x1A) {
      switch (a) {
        case 0x16: block.send_return = v; break;
        case 0x17: block.pan = v; break;
        case 0x18: block.reverb_send = v; break;
        case 0x19: block.chorus_send = v; break;
        default:
          block.connection = v;
          block.request.mix[9] = v;
          if (block.request.handler == kHandlerLatchParam14) block.request.latched_param14 = block.request.values[13];
          break;
      }
      block.changed = 1;
      continue;
    }
    // Parameters 11 to 16 arrive as single bytes at 0x20 for an insertion and 0x30 for a
    // variation. Neither range overlaps that block's pair range.
    const int high_first = is_insertion ? 0x20 : 0x30;
    if (a >= high_first && a <= high_first + 5) set_fx_block_value(block, a - high_first + 11, v);
  }
}

}  // namespace zar2000
