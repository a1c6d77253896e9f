// Returns to the XG defaults, the GS reset into TG300B mode with the
// translation of GS messages into XG ones, drum setups filled from a kit,
// and the A/D parts and part mutes.
#include "synth/mu2000/engine/native_engine.h"

#include <algorithm>
#include <cstring>

#include "synth/mu2000/driver/part_bytes.h"

namespace zar2000 {

namespace {

using namespace ::xg::part_bytes;

// Kit numbers passed to fill_drum_setup by xg_reset and gs_reset respectively.
constexpr int kDefaultKit = 36;
constexpr int kTg300bKit = 37;
// Delays passed to fx_update: one after a plain reset, one after the GS reset, and one after a
// message that touches the chorus macro.
constexpr uint32_t kXgResetDelay = 8362;
constexpr uint32_t kGsResetDelay = 8723;
constexpr uint32_t kGsChorusMacroDelay = 7545;

// Program-ROM tables of the drum setups.
constexpr uint32_t kKitPointers = 0x292250;
// A kit pointer outside this range makes fill_drum_setup use the default records.
constexpr uint32_t kKitAddressFirst = 0x200000;
constexpr uint32_t kKitAddressLast = 0x2FFFF0;
// Base address to which each note's 16-bit entry is added.
constexpr uint32_t kDrumVoices = 0x283DD0;
constexpr uint32_t kDrumDefaults = 0x1F530C;  // drum-setup parameters 0-10 of a note without a record

// Program-ROM tables of the GS effect translation.
constexpr uint32_t kGsReverbMacros = 0x1B964D;  // 6 bytes a macro: pre-LPF at 0, reverb time at 2
constexpr uint32_t kGsReverbTypes = 0x1B973C;   // 2 bytes a macro: type MSB, LSB
constexpr uint32_t kGsCharacters = 0x1B96CD;    // 16 bytes a character
constexpr uint32_t kGsPreLpf = 0x1B9854;
constexpr uint32_t kGsReverbTimes = 0x1B98DC;   // characters 1-4, 6, 7
constexpr uint32_t kGsRoomTimes = 0x1B985C;     // characters 0 and 5
constexpr uint32_t kGsChorusMacros = 0x1B96FF;  // 7 bytes a macro: delay at 0, depth at 2
// The macro index whose delay and depth seed gs_effect_state at every reset.
constexpr int kGsChorusMacroAtReset = 2;

// Program-ROM tables of the A/D part gains.
constexpr uint32_t kAdLevels = 0x1B99B5;
// Read in ad_refresh: the left table is indexed up by pan and the right one down by pan.
constexpr uint32_t kAdSends = 0x1B9A38;
constexpr uint32_t kPanLeft = 0x1E6B90;
constexpr uint32_t kPanRight = 0x1E6C10;

// The reverb parameters 1-16 of every GS reverb.
constexpr uint8_t GS_REVERB_PARAMS[16] = {18, 10, 8, 13, 49, 0, 0, 0, 0, 0, 0, 4, 50, 8, 64, 0};

// The address of system reverb parameter k (1-16).
int reverb_param_address(int k) { return k <= 10 ? k + 1 : 0x10 + k - 11; }

// Attenuation sum n in 1/16 halving steps as a gain; 255 and above is off.
float level_gain(int n) {
  // For example, n = 8 gives 0.75, n = 16 gives 0.5 and n = 24 gives 0.375: each 16 halves the
  // gain, with a linear step inside.
  if (n >= 255) return 0.0f;
  return (1.0f - float(n % 16) / 32.0f) / float(1 << (n / 16));
}

// Scales by about 4/3. Depth 48 gives 64, depth 95 gives 126, and 96 or above gives 127.
int gs_chorus_value(int depth) { return depth < 96 ? (depth * 87384) >> 16 : 127; }

}  // namespace

// Multi-part parameters 08 pp 00-7F, then the engine's own part bytes.
const uint8_t native_engine::PART_DEFAULT[144] = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x40, 0x08, 0x00, 0x64, 0x40, 0x40, 0x40, 0x00,  // 0-15
    0x7F, 0x7F, 0x00, 0x28, 0x00, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,  // 16-31
    0x0A, 0x00, 0x00, 0x42, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 32-47
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // 48-63
    0x00, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,  // 64-79
    0x00, 0x00, 0x00, 0x40, 0x40, 0x40, 0x00, 0x00, 0x00, 0x10, 0x40, 0x40, 0x40, 0x00, 0x00, 0x00,  // 80-95
    0x11, 0x40, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x40, 0x40, 0x01, 0x7F, 0x00,  // 96-111
    0x00, 0x00, 0x40, 0x40, 0x40, 0x40, 0x0C, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 112-127
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x7F, 0x20, 0x01, 0x00, 0x65, 0x65, 0x00,  // 128-143
};

// Returns 0 for the first or second reset. Later ones read the row for count - 2, capped at 5. For
// example, count 3 after an XG reset with from_gs true gives 9410 - 8915 = 495.
int32_t native_engine::repeat_reset_delay(unsigned count, bool last_gs, bool from_gs) {
  // Samples the effects need to settle after a reset that follows another.
  static constexpr int32_t AFTER_GS[6] = {9289, 9179, 9069, 9310, 9220, 9109};
  static constexpr int32_t AFTER_XG[6] = {9520, 9410, 9301, 9191, 9101, 8990};
  if (count <= 1) return 0;
  const unsigned row = count - 2 < 5 ? count - 2 : 5;
  return (last_gs ? AFTER_GS : AFTER_XG)[row] - (from_gs ? 8915 : 8526);
}

void native_engine::xg_reset(bool from_gs) {
  // Port A's drum channel takes drum setup 1, port B's setup 3, the others
  // play their kits as they are.
  static constexpr uint8_t MODE[4] = {2, 4, 1, 1};
  static constexpr uint8_t SYS[7] = {0x00, 0x04, 0x00, 0x00, 0x7F, 0x00, 0x40};

  fx_type_changed = 1;
  // Each reset advances the seed by 1323 modulo 1764, cycling 0, 1323, 882, 441.
  grid_seed = (grid_seed + 1323) % 1764;
  set_grid_from_seed();

  // The count is read before the increment, so the first reset sees 0 and gets no settle delay.
  const uint32_t count = reset_count;
  reset_settle_delay = repeat_reset_delay(count, last_reset_gs, from_gs);
  reset_pending = 1;
  repeat_reset = count > 1 && !last_reset_gs;
  last_reset_gs = from_gs;
  reset_count = count + 1;

  // Every part starts from PART_DEFAULT with its own number in byte 4. Parts with p % 16 == 9
  // become drum parts, with MODE indexed by p / 16.
  for (int p = 0; p < kParts; ++p) {
    uint8_t* part = state.parts[p];
    std::memcpy(part, PART_DEFAULT, sizeof PART_DEFAULT);
    part[0x04] = uint8_t(p);
    const bool drums = p % 16 == 9;
    if (drums) {
      part[0x00] = 0;
      part[0x01] = 127;
      part[0x07] = MODE[p / 16];
      part[kKitByte] = kDefaultKit;
    }
    selection[p][0] = drums ? 127 : 0;
    selection[p][1] = selection[p][2] = 0;
    parameter_number[p][0] = parameter_number[p][1] = 0x7F;
    parameter_number[p][2] = parameter_number[p][3] = 0;
  }
  std::memcpy(state.system, SYS, sizeof SYS);
  state.mode = 1;
  state.bank_map_select = 1;

  // The reset macro's delay sits at offset 0 and its depth at offset 2; the depth is converted by
  // gs_chorus_value.
  const uint32_t macro = kGsChorusMacros + 7 * kGsChorusMacroAtReset;
  gs_effect_state[0] = 4;   // reverb character
  gs_effect_state[1] = 0;   // pre-LPF
  gs_effect_state[2] = 64;  // reverb time
  gs_effect_state[3] = uint8_t(gs_chorus_value(program_byte(macro + 2)));
  gs_effect_state[4] = program_byte(macro);

  state.effect[0x56] = 64;  // variation return
  state.effect[0x57] = 64;  // variation pan
  state.effect[0x5A] = 0;   // connected as an insertion
  state.effect[0x5B] = 0x7F;
  for (auto& block : state.insertion) {
    block[0x0C] = 0x7F;
    std::fill(block + 0x0D, block + 0x12, uint8_t(64));
  }

  // All four drum setups are refilled from the default kit.
  for (int setup = 0; setup < 4; ++setup) fill_drum_setup(setup, kDefaultKit);

  xg::effect_tables::Input& in = fx_input;
  in.reverb_msb = 0x01, in.reverb_lsb = 0x00;
  in.chorus_msb = 0x41, in.chorus_lsb = 0x00;
  std::fill(std::begin(in.reverb_params), std::end(in.reverb_params), uint16_t(0xFFFF));
  std::fill(std::begin(in.chorus_params), std::end(in.chorus_params), uint16_t(0xFFFF));
  in.reverb_return = in.reverb_pan = 64;
  in.chorus_return = in.chorus_pan = 64;
  in.chorus_to_reverb = 0;
  // The equaliser is reset only for a panel reset or when eq_lock is clear.
  if (panel_origin || !eq_lock) {
    static constexpr uint8_t FREQUENCIES[5] = {0x0C, 0x1C, 0x22, 0x2E, 0x34};
    for (int band = 0; band < 5; ++band) in.eq[band] = {64, FREQUENCIES[band], 7, 0};
    eq_type = 0;
  }
  // Only a reset after the first flags the reverb and chorus as changed.
  if (count >= 1) reverb_changed = chorus_changed = 1;

  variation.type_msb = 0x05, variation.type_lsb = 0x00;
  // The variation block copies the effect bytes; 0x58 and 0x59 are not reset here and keep their
  // previous values.
  variation.send_return = state.effect[0x56];
  variation.pan = state.effect[0x57];
  variation.reverb_send = state.effect[0x58];
  variation.chorus_send = state.effect[0x59];
  variation.connection = state.effect[0x5A];
  rebuild_request(variation, false);
  insertion.type_msb = 0x49, insertion.type_lsb = 0x00;
  rebuild_request(insertion, true);
  for (extra_insertion& extra : extras) {
    extra.block.type_msb = 0x49, extra.block.type_lsb = 0x00;
    rebuild_request(extra.block, true);
  }

  // The effect update runs after all three block rebuild requests are queued.
  fx_update(kXgResetDelay);
  driver.reset_parts();
  for (int p = 0; p < kParts; ++p) select_voice(p);

  if (panel_origin || !ad_keep) {
    for (auto& part : ad_parts) {
      const uint8_t initial[6] = {0, 64, 0, 0, 0, 127};
      std::memcpy(part, initial, sizeof initial);
    }
  }
  // Gains are recomputed even when the A/D parts are kept, because state.effect[0x5A] was just
  // reset.
  ad_refresh();
}

void native_engine::gs_reset() {
  // Runs the full reset with from_gs set, then overrides the mode, the drum parts and the reverb.
  xg_reset(true);
  state.mode = 0;
  for (int p = 0; p < kParts; ++p) {
    uint8_t* part = state.parts[p];
    if (p % 16 == 9) {
      part[0x00] = 2;
      part[0x07] = 2;
      part[0x06] = 0;
      part[kKitByte] = kTg300bKit;
    } else {
      // Non-drum parts with p % 16 == 0 get part byte 0 set to 6; the rest get 0.
      part[0x00] = p % 16 == 0 ? 6 : 0;
    }
  }
  for (int setup = 0; setup < 4; ++setup) fill_drum_setup(setup, kTg300bKit);
  fx_param(0x01, 0x01, 1);
  reverb_changed = 1;
  // All 16 reverb parameters are written through reverb_param_address.
  for (int k = 1; k <= 16; ++k) fx_param(0x01, reverb_param_address(k), GS_REVERB_PARAMS[k - 1]);
  fx_param(0x01, 0x2B, 0);  // chorus parameter 10
  // A second effect update is issued, this time with the GS reset delay.
  fx_update(kGsResetDelay);
  // Voices are reselected because the part and kit bytes changed after xg_reset's own selection.
  for (int p = 0; p < kParts; ++p) select_voice(p);
}

void native_engine::gs_message(sysex_bytes message) {
  const uint8_t* b = message.data;
  // count is length - 8; for example, a 10-byte message carries 2 data bytes starting at offset 7.
  if (message.length < 9) return;  // no data byte between the address and the checksum
  const int aa = b[4], bb = b[5], cc = b[6];
  const uint8_t* d = b + 7;
  const int count = int(message.length - 8);
  // The reset message is recognised in any mode; all other messages need mode 0 and address 0x40.
  if ((aa == 0x00 || aa == 0x40) && bb == 0x00 && cc == 0x7F) return gs_reset();
  if (state.mode != 0 || aa != 0x40) return;

  if (bb == 0x00) {
    if (cc == 0x00 && count >= 4) {
      // Four data bytes are forwarded as an internal message to system address 00 00 00.
      send_internal({0x43, 0x10, 0x4C, 0x00, 0x00, 0x00, d[0], d[1], d[2], d[3]});
    } else if (cc == 0x04) {
      state.system[4] = d[0];
      master_volume_changed();
    } else if (cc == 0x05) {
      state.system[6] = uint8_t(std::clamp<int>(d[0], 40, 88));
    }
    return;
  }
  if (bb == 0x01) {
    for (int i = 0; i < count; ++i) gs_effect(cc + i, d[i]);
    // The chorus macro delay applies only if the written range includes 0x38; for example, cc 0x30
    // with 10 bytes covers 0x30-0x39.
    return fx_update(cc <= 0x38 && cc + count > 0x38 ? kGsChorusMacroDelay : 0);
  }
  const int block = bb & 0x0F;
  // For example, block 0 gives part 9, block 1 gives part 0, and block 10 gives part 10.
  const int part = block == 0 ? 9 : block <= 9 ? block - 1 : block;
  if (bb >> 4 == 1) {
    if (cc == 0x00 || cc == 0x17) {
      if (count < 2) return;
      if (cc == 0x00) {
        selection[part][0] = d[0];
        selection[part][2] = d[1];
        state.parts[part][0x01] = d[0];
        state.parts[part][0x03] = d[1];
        return select_voice(part);
      }
      // Address 0x17 is forwarded as two bytes to the part's address 0x09.
      return send_internal({0x43, 0x10, 0x4C, 0x08, uint8_t(part), 0x09, d[0], d[1]});
    }
    for (int i = 0; i < count; ++i) gs_part_param(part, cc + i, d[i]);
    return;
  }
  if (bb >> 4 == 2) {
    // Controller destinations: modulation, bend, channel pressure,
    // polyphonic pressure, AC1 and AC2 in rows of 16.
    static constexpr uint8_t BASE[6] = {0x1D, 0x23, 0x4D, 0x53, 0x5A, 0x61};
    for (int i = 0; i < count; ++i) {
      const int g = cc + i, row = g % 16;
      // Within each row of 16, only offsets 0-2 and 4-6 translate, and addresses from 0x60 up are
      // ignored.
      if (g >= 0x60 || !(row <= 2 || (row >= 4 && row <= 6))) continue;
      int value = d[i];
      // Offset 0 is clamped to 40-88, except at address 0x10, which is clamped to 64-88.
      if (row == 0) value = g == 0x10 ? std::clamp(value, 64, 88) : std::clamp(value, 40, 88);
      // Offsets 4-6 map one lower; for example, g = 0x25 (row 5) goes to 0x4D + 4 = 0x51.
      const uint8_t xg_address = uint8_t(BASE[g / 16] + row - (row > 3 ? 1 : 0));
      send_internal({0x43, 0x10, 0x4C, 0x08, uint8_t(part), xg_address, uint8_t(value)});
    }
  }
}

void native_engine::gs_part_param(int part, int address, int value) {
  int xg_address = -1;
  int v = value;
  if (address == 0x02) {
    // Any value above 15 becomes 127.
    xg_address = 0x04, v = value > 15 ? 127 : value;
  } else if (address >= 0x03 && address <= 0x12) {
    // Addresses 0x03-0x12 become 0x30-0x3F as 0/1 switches.
    xg_address = address + 0x2D, v = value ? 1 : 0;
  } else if (address == 0x14) {
    xg_address = 0x06, v = value ? 1 : 0;
  } else if (address == 0x15) {
    if (value > 2) return;
    // Values 0, 1 and 2 become 0, 2 and 3; larger values are ignored.
    xg_address = 0x07, v = value == 0 ? 0 : value + 1;
  } else if (address == 0x23) {
    // Written straight into part byte 139 with no message sent.
    state.parts[part][139] = value ? 1 : 0;
    return;
  } else {
    // GS address to XG part address, values passed as they are.
    static constexpr uint8_t DIRECT[][2] = {
        {0x13, 0x05}, {0x16, 0x08}, {0x17, 0x09}, {0x18, 0x0A}, {0x19, 0x0B}, {0x1A, 0x0C}, {0x1B, 0x0D},
        {0x1C, 0x0E}, {0x1D, 0x0F}, {0x1E, 0x10}, {0x1F, 0x59}, {0x20, 0x60}, {0x21, 0x12}, {0x22, 0x13},
        {0x30, 0x15}, {0x31, 0x16}, {0x37, 0x17}, {0x32, 0x18}, {0x33, 0x19}, {0x34, 0x1A}, {0x35, 0x1B},
        {0x36, 0x1C},
    };
    for (const auto& entry : DIRECT) {
      if (entry[0] == address) xg_address = entry[1];
    }
    // Addresses 0x40-0x4B go one address higher.
    if (address >= 0x40 && address <= 0x4B) xg_address = address + 1;
  }
  // Addresses with no mapping are dropped.
  if (xg_address < 0) return;
  send_internal({0x43, 0x10, 0x4C, 0x08, uint8_t(part), uint8_t(xg_address), uint8_t(v)});
}

void native_engine::gs_effect(int address, int value) {
  xg::effect_tables::Input& in = fx_input;
  uint8_t& character = gs_effect_state[0];
  uint8_t& pre_lpf = gs_effect_state[1];
  uint8_t& reverb_time = gs_effect_state[2];
  uint8_t& chorus_value = gs_effect_state[3];
  uint8_t& chorus_delay = gs_effect_state[4];
  // m caps the value at 7 for the character and macro tables.
  const int m = std::min(value, 7);
  // The table is chosen by the current character, so a character change must recompute the reverb
  // time.
  const auto time_table = [&] { return character == 0 || character == 5 ? kGsRoomTimes : kGsReverbTimes; };
  bool character_settings = false;
  switch (address) {
    case 0x30:
      character = uint8_t(m);
      // A character macro sets the character, pre-LPF, time and reverb type, then falls through to
      // the full character recompute below.
      pre_lpf = program_byte(kGsReverbMacros + 6 * uint32_t(m));
      reverb_time = program_byte(kGsReverbMacros + 6 * uint32_t(m) + 2);
      in.reverb_return = 64;
      fx_param(0x01, 0x00, program_byte(kGsReverbTypes + 2 * uint32_t(m)));
      fx_param(0x01, 0x01, program_byte(kGsReverbTypes + 2 * uint32_t(m) + 1));
      reverb_changed = 1;
      for (int k = 0; k < 16; ++k) in.reverb_params[k] = GS_REVERB_PARAMS[k];
      character_settings = true;
      break;
    case 0x31:
      character = uint8_t(m);
      character_settings = true;
      break;
    case 0x32:
      pre_lpf = uint8_t(m);
      in.reverb_params[4] = program_byte(kGsPreLpf + uint32_t(m));
      break;
    case 0x33: in.reverb_return = uint8_t(value); break;
    case 0x34:
      reverb_time = uint8_t(value);
      in.reverb_params[0] = program_byte(time_table() + uint32_t(value));
      break;
    case 0x38: {
      const uint32_t macro = kGsChorusMacros + 7 * uint32_t(m);
      chorus_delay = program_byte(macro);
      chorus_value = uint8_t(gs_chorus_value(program_byte(macro + 2)));
      static constexpr uint8_t MACRO_PARAMS[4] = {6, 54, 77, 106};
      for (int k = 0; k < 4; ++k) in.chorus_params[k] = MACRO_PARAMS[k];
      break;
    }
    case 0x3A: in.chorus_return = uint8_t(value); break;
    // For example, 0 gives 64, 64 gives 96, and 127 gives 127.
    case 0x3B: in.chorus_params[2] = uint16_t((value >> 1) ^ 64); break;
    case 0x3C:
      chorus_delay = uint8_t(value);
      in.chorus_params[1] = chorus_value;
      in.chorus_params[3] = uint16_t(value);
      break;
    // Scales by about 8/3; for example, 24 gives 64, and 48 or above gives 127.
    case 0x3D: in.chorus_params[0] = uint16_t(value < 48 ? (value * 174768) >> 16 : 127); break;
    case 0x3E:
      chorus_value = uint8_t(gs_chorus_value(value));
      in.chorus_params[1] = chorus_value;
      // Delay and value are always written as a pair into parameters 1 and 3.
      in.chorus_params[3] = chorus_delay;
      break;
    case 0x3F: in.chorus_to_reverb = uint8_t(value); break;
    default: break;
  }
  if (!character_settings) return;
  const uint32_t row = kGsCharacters + 16 * uint32_t(character);
  // Each character byte is masked to 7 bits.
  const auto r = [&](int i) { return uint16_t(program_byte(row + uint32_t(i)) & 0x7F); };
  in.reverb_params[0] = program_byte(time_table() + reverb_time) & 0x7F;
  in.reverb_params[1] = r(0);
  in.reverb_params[2] = r(1);
  in.reverb_params[3] = r(2);
  in.reverb_params[4] = program_byte(kGsPreLpf + pre_lpf) & 0x7F;
  in.reverb_params[10] = r(9);
  in.reverb_params[11] = r(10);
  // Parameter 12 is kept at 1 or more.
  in.reverb_params[12] = std::max<uint16_t>(r(11), 1);
  in.reverb_params[13] = r(12);
  in.reverb_params[14] = r(13);
}

void native_engine::fill_drum_setup(int setup, int kit) {
  if (setup < 0 || setup > 3) return;
  // A kit outside 0-127 yields pointer 0, which fails the range test and falls back to the
  // defaults.
  const uint32_t pointer = kit >= 0 && kit < 128 ? program_dword(kKitPointers + 4 * uint32_t(kit)) : 0;
  const bool kit_usable = program && pointer >= kKitAddressFirst && pointer <= kKitAddressLast;
  for (int note = 13; note <= 91; ++note) {
    uint8_t* record = state.drum_setups[setup][note - 13];
    // Each note from 13 to 91 reads a big-endian 16-bit entry; 0xFFFF marks a note with no record.
    const uint16_t entry = kit_usable ? uint16_t(program_byte(pointer + 2 * uint32_t(note)) << 8 |
                                                 program_byte(pointer + 2 * uint32_t(note) + 1))
                                      : 0xFFFF;
    if (entry != 0xFFFF) {
      const uint32_t voice = kDrumVoices + entry;
      for (int i = 0; i < 23; ++i) {
        // Only these bytes come from the voice record; every other byte is set to 64.
        const bool from_rom = (i >= 2 && i <= 10) || (i >= 16 && i <= 19) || i == 21 || i == 22;
        record[i] = from_rom ? program_byte(voice + uint32_t(i)) : 64;
      }
    } else {
      // A note with no record takes bytes 0-10 from the default table and 64 elsewhere, then bytes
      // 18 and 19 are overwritten.
      for (int i = 0; i < 23; ++i) record[i] = i <= 10 ? program_byte(kDrumDefaults + uint32_t(i)) : 64;
      record[18] = 12;
      record[19] = 54;
    }
  }
}

void native_engine::ad_refresh() {
  for (int k = 0; k < 2; ++k) {
    const uint8_t* ad = ad_parts[k];
    const int level = ad[0], reverb_send = ad[2], chorus_send = ad[3], variation_send = ad[4], dry = ad[5];
    // f is the level's attenuation from the table, or 255 (off) when the level is 0 or the part's
    // mute bit is set.
    const int f = level != 0 && !((ad_mute >> k) & 1) ? program_byte(kAdLevels + uint32_t(std::min(level, 127))) : 255;
    const auto send = [&](int x) { return int(program_byte(kAdSends + uint32_t(x))); };
    // Pan 0 is treated as centre, 64.
    const int p = ad[1] == 0 ? 64 : ad[1];
    const int side[2] = {program_byte(kPanLeft + uint32_t(p)), program_byte(kPanRight - uint32_t(p))};
    // Connection 1 adds the dry send to the dry path and enables the variation send; otherwise the
    // variation gains are 0.
    const bool system = state.effect[0x5A] == 1;
    int e = system ? f + send(dry) : f;
    // e becomes off at 255 or above 246; otherwise 8 is added. For example, f = 100 with no system
    // connection gives 108.
    e = f == 255 || e >= 247 ? 255 : e + 8;
    float* gains = ad_gains[k];
    for (int c = 0; c < 2; ++c) {
      gains[0 + c] = level_gain(e + side[c]) / 4.0f;
      // Each sum is capped at 255 before the pan side is added, and any total of 255 or more gives
      // gain 0.
      gains[2 + c] = level_gain(std::min(f + send(reverb_send), 255) + side[c]) / 4.0f;
      gains[4 + c] = level_gain(std::min(f + send(chorus_send), 255) + side[c]) / 4.0f;
      gains[6 + c] = system ? level_gain(std::min(f + send(variation_send), 255) + side[c]) / 4.0f : 0.0f;
    }
  }
}

void native_engine::set_part_mute(uint64_t mask, uint8_t ad_bits) {
  // Only parts that become muted get all_off; unmuting sends nothing. ad_refresh then applies the
  // A/D mute bits.
  const uint64_t newly = mask & ~part_mute;
  for (int p = 0; p < kParts; ++p) {
    if ((newly >> p) & 1) driver.all_off(p, true);
  }
  part_mute = mask;
  ad_mute = ad_bits;
  ad_refresh();
}

}  // namespace zar2000
