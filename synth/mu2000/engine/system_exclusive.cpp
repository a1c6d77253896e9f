// System exclusive messages: the receive filters, Yamaha's bulk dumps,
// requests and checksums, and XG parameter changes into the parameter
// memory, the driver, the A/D parts and the effects. The engine answers
// nothing on MIDI; requests and dumps only leave notices for the panel.
#include "synth/mu2000/engine/native_engine.h"

#include <algorithm>

#include "synth/mu2000/driver/part_bytes.h"

namespace zar2000 {

namespace {

constexpr uint8_t kYamaha = 0x43, kRoland = 0x41, kUniversalNonRealTime = 0x7E, kUniversalRealTime = 0x7F;
constexpr uint8_t kModelPanel = 0x49, kModelXg = 0x4C, kModelPerformance = 0x59;

// Notice kinds posted here.
constexpr uint8_t kNoticeLength = 0, kNoticeChecksum = 2, kNoticeBulk = 3, kNoticeSetting = 4;
constexpr uint8_t kNoticeDumpRequest = 5, kNoticeParameterRequest = 6;

// Panel settings a model-49 message may address.
constexpr int kLastSettingAddress = 21;

// Matches the Yamaha ID, the XG model byte and the high nibble of the device byte, which is 0x00
// for bulk dumps and 0x10 for parameter changes.
bool xg_header(const uint8_t* b, uint64_t n, uint8_t sub_status) {
  return n >= 3 && b[0] == kYamaha && (b[1] & 0xF0) == sub_status && b[2] == kModelXg;
}

bool variation_address(int low) { return (low >= 0x40 && low <= 0x5B) || (low >= 0x70 && low <= 0x75); }

}  // namespace

// Laid out as an XG parameter change from device 0 to address 02 01 00 with two data bytes, the
// width that xg_param_size gives that address.
const uint8_t native_engine::GM2_REVERB_TYPE_MESSAGE[8] = {0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x07};

void native_engine::send_internal(std::initializer_list<uint8_t> bytes) {
  sysex({bytes.begin(), bytes.size()});
}

// Messages start at the manufacturer or universal ID byte, without F0 and F7. The filters run
// first, then the first matching form below handles the message.
void native_engine::sysex(sysex_bytes message) {
  const uint8_t* b = message.data;
  const uint64_t n = message.length;
  if (!b || n == 0) return;
  // Panel-sent messages skip every filter and the model handlers.
  if (!panel_origin) {
    if (!receive_sysex) return;
    // Only the outermost message of a queued event meets the model
    // handlers; what they send back, and every message built while the
    // event is handled, skips them.
    if (!yamaha_guard) {
      yamaha_guard = 1;
      if (yamaha_message(message)) return;
    }
    // In performance mode, nothing the model handlers left over reaches the XG paths.
    if (performance_mode) return;
    if (n >= 3 && b[0] == kYamaha && b[2] == kModelXg && device_number >= 0 && device_number <= 15 &&
        (b[1] & 0x0F) != device_number) {
      return;
    }
    // With system-on reception off, the universal 09 01-03 messages and the XG 00 00 7E message
    // are dropped.
    if (!receive_system_on) {
      if (n == 4 && b[0] == kUniversalNonRealTime && b[2] == 0x09 && b[3] >= 1 && b[3] <= 3) return;
      if (n >= 6 && xg_header(b, n, 0x10) && b[3] == 0 && b[4] == 0 && b[5] == 0x7E) return;
    }
  }

  if (n == 4 && b[0] == kUniversalNonRealTime && b[2] == 0x09 && b[3] >= 1 && b[3] <= 3) {
    xg_reset(false);
    // All three sub-IDs reset. Sub-ID 1 also clears part bytes 0x37 and 139 in all 64 parts, and
    // sub-ID 3 feeds the GM2 message back through sysex.
    if (b[3] == 1) {
      for (auto& part : state.parts) {
        part[0x37] = 0;
        part[139] = 0;
      }
    } else if (b[3] == 3) {
      sysex({GM2_REVERB_TYPE_MESSAGE, sizeof GM2_REVERB_TYPE_MESSAGE});
    }
  } else if (n == 6 && b[0] == kUniversalRealTime && b[2] == 0x04 && b[3] == 0x01) {
    // Only the MSB in b[5] is kept as the master volume; the LSB in b[4] is ignored.
    state.system[4] = b[5];
    master_volume_changed();
  } else if (n >= 7 && b[0] == kRoland && (b[1] & 0xF0) == 0x10 && b[2] == 0x42 && b[3] == 0x12) {
    gs_message(message);
  } else if (n > 8 && xg_header(b, n, 0x00)) {
    bulk_unchecked(message);
  } else if (n >= 7 && xg_header(b, n, 0x10)) {
    xg_parameter_change(message);
  }
}

// Returns true when the message is consumed here and false to let sysex carry on with it. Any
// maker other than Yamaha, or any model other than 49, 4C and 59, is left alone.
bool native_engine::yamaha_message(sysex_bytes message) {
  const uint8_t* b = message.data;
  const uint64_t n = message.length;
  if (n < 3 || b[0] != kYamaha) return false;
  const uint8_t dd = b[1], model = b[2];
  if (model != kModelPanel && model != kModelXg && model != kModelPerformance) return false;
  if (device_number <= 15 && device_number != (dd & 0x0F)) return false;
  const uint8_t sub_status = dd & 0xF0;

  if (sub_status == 0x20 || sub_status == 0x30) {
    if (n != 6) return true;
    const bool parameter = sub_status == 0x30;
    // Model 49 requests always post, and 4C requests post outside performance mode. Model 59 dump
    // requests always post, while 59 parameter requests post only in performance mode.
    const bool post = model == kModelPanel || (model == kModelXg && !performance_mode) ||
                      (model == kModelPerformance && (!parameter || performance_mode));
    if (post) post_notice(parameter ? kNoticeParameterRequest : kNoticeDumpRequest, model, b[3], b[4], b[5]);
    return true;
  }

  if (model == kModelPanel || model == kModelPerformance) {
    if (sub_status == 0x10 && n >= 7) {
      if (model == kModelPanel && b[3] == 0 && b[4] == 0 && b[5] <= kLastSettingAddress) {
        // Only addresses 00 00 00-15 are settings; extra data posts a length notice, and only b[6]
        // is used.
        if (n > 7) post_notice(kNoticeLength);
        post_notice(kNoticeSetting, b[5], b[6]);
      } else if (model == kModelPerformance && performance_mode) {
        performance_param(b[3], b[4], b[5], b + 6, int(n - 6));
      }
    } else if (sub_status == 0x00 && n > 8) {
      // The two count bytes form a 14-bit count, plus 9 bytes of header, address and checksum, so
      // count 10 means a 19-byte dump.
      const uint64_t length = 9 + (uint64_t(b[3]) << 7 | b[4]);
      const bool good = checksum_ok(message);
      // Only whole dumps carry data; the bytes are applied even when the
      // checksum is wrong.
      if (length <= n) {
        if (model == kModelPanel) {
          mu_bulk(b[7], b + 8, int(length - 9));
        } else {
          performance_bulk(b[5], b[6], b[7], b + 8, int(length - 9));
        }
      }
      if (good) post_notice(kNoticeBulk, model);
    }
    return true;
  }

  // Model 4C.
  if (performance_mode) return true;
  if (sub_status == 0x00 && n >= 9) {
    // Only the notice depends on the checksum; the dump is applied either way.
    if (checksum_ok(message)) post_notice(kNoticeBulk, kModelXg);
    bulk_unchecked(message);
    return true;
  }
  if (sub_status == 0x10 && n >= 7) {
    // A size of 0 marks an address with no known width, and -1 marks one inside a multi-byte
    // parameter. Any other value is the number of bytes the parameter takes.
    const int size = xg_param_size(b[3], b[4], b[5]);
    if (size == 0) return false;
    if (size < 0 || n != uint64_t(size) + 6) post_notice(kNoticeLength);
    // A change carrying more data than its parameter takes posts a length notice and is cut and
    // sent again. For example, 08 00 07 with two data bytes goes on as 7 bytes, and yamaha_guard
    // keeps that copy out of this handler.
    if (size >= 1 && n - 6 > uint64_t(size)) {
      sysex({b, uint64_t(size) + 6});
      return true;
    }
    return false;
  }
  return true;
}

// Sums every byte from index 3, checksum included, and passes when the low 7 bits are 0; messages
// under 4 bytes always pass.
bool native_engine::checksum_ok(sysex_bytes message) {
  if (message.length < 4) return true;
  unsigned sum = 0;
  for (uint64_t i = 3; i < message.length; ++i) sum += message.data[i];
  if ((sum & 0x7F) == 0) return true;
  const uint8_t checksum = message.data[message.length - 1];
  // Because the sum includes the checksum, this is the checksum that would have passed. For
  // example, other bytes summing 0x85 with checksum 0x10 give a sum of 0x95 and a notice of 0x7B.
  post_notice(kNoticeChecksum, uint8_t((checksum - sum) & 0x7F));
  return false;
}

void native_engine::mu_bulk(int address, const uint8_t* bytes, int count) {
  // Only address 0x00 with 10 bytes, 0x10 or 0x12 with 1 byte, or 0x14 with 2 bytes is posted,
  // with one setting notice per byte.
  const bool accepted = (address == 0x00 && count == 10) || ((address == 0x10 || address == 0x12) && count == 1) ||
                        (address == 0x14 && count == 2);
  if (!accepted) return;
  for (int i = 0; i < count; ++i) post_notice(kNoticeSetting, uint8_t(address + i), bytes[i]);
}

void native_engine::bulk_unchecked(sysex_bytes message) {
  const uint8_t* b = message.data;
  const uint64_t n = message.length;
  // The count in b[3]-b[4] must match the length exactly, so count 2 needs 11 bytes.
  if (n < 9 || n != 9 + (uint64_t(b[3]) << 7 | b[4])) return;
  // Re-sent as the parameter change it amounts to, from device 0.
  const uint64_t resent = n - 3;
  if (resent > sizeof resend) return;
  resend[0] = kYamaha;
  resend[1] = 0x10;
  resend[2] = kModelXg;
  std::copy(b + 5, b + n - 1, resend + 3);
  sysex({resend, resent});
}

int native_engine::xg_param_size(int high, int mid, int low) {
  switch (high) {
    case 0x00:
      if (mid != 0x00) return 0;
      if (low == 0x00) return 4;
      if (low <= 0x03) return -1;
      if (low <= 0x05) return 1;
      return 0;
    case 0x02:
      if (mid != 0x01) return 1;
      if (low == 0x00 || low == 0x20 || low == 0x40) return 2;
      if (low == 0x01 || low == 0x21 || low == 0x41) return -1;
      if (low >= 0x42 && low <= 0x55) return low % 2 == 0 ? 2 : -1;
      return 1;
    case 0x03:
      if (low == 0x00) return 2;
      if (low == 0x01) return -1;
      if (low >= 0x30 && low <= 0x43) return 0;
      return 1;
    case 0x08:
      if (low == 0x09 && mid < 64) return 2;
      if (low == 0x0A) return -1;
      return 1;
    case 0x0A:
    case 0x10:
      return 1;
    default:
      return high >= 0x30 && high <= 0x33 ? 1 : 0;
  }
}

void native_engine::xg_parameter_change(sysex_bytes message) {
  const uint8_t* b = message.data;
  const int high = b[3], mid = b[4], low = b[5];
  const uint8_t* data = b + 6;
  const int count = int(message.length - 6);

  // Both 00 00 7E and 00 00 7F reset and take nothing else from the message.
  if (high == 0x00 && mid == 0x00 && (low == 0x7E || low == 0x7F)) return xg_reset(false);

  // Insertion blocks and variation addresses are stored byte by byte, then the effect block
  // receives the same data.
  if ((high == 0x03 && mid <= 3) || (high == 0x02 && mid == 0x01 && variation_address(low))) {
    const uint32_t base = uint32_t(high) << 14 | uint32_t(mid) << 7;
    for (int i = 0; i < count; ++i) {
      if (uint8_t* at = state.find(base + uint32_t(low + i))) *at = data[i];
    }
    const sysex_bytes values{data, uint64_t(count)};
    if (high == 0x02) {
      // The variation block counts from 0x40, so low 0x70 arrives as offset 0x30.
      fx_block_sysex(variation, false, low - 0x40, values);
    } else {
      fx_block_sysex(mid == 0 ? insertion : extras[mid - 1].block, true, low, values);
    }
    for (int p = 0; p < kParts; ++p) part_gain(p);
    return fx_update(130);
  }
  if (high == 0x02) {
    // Other 02 addresses go to system_effect_message only for mid 0x01 and 0x40, and nothing is
    // stored here for them.
    if (mid == 0x40 || mid == 0x01) system_effect_message(mid, low, data, count);
    return;
  }

  if (high == 0x10 && mid <= 1) {
    // A/D part parameter by address, as kept in `ad_parts`.
    static constexpr uint8_t AD_ADDRESSES[6] = {0x11, 0x14, 0x19, 0x18, 0x1A, 0x17};
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < 6; ++k) {
        // Each data byte is matched against the six addresses. Low 0x18 lands in slot 3, masked to
        // 7 bits, and every match refreshes the A/D parts.
        if (AD_ADDRESSES[k] != low + i) continue;
        ad_parts[mid][k] = data[i] & 0x7F;
        ad_refresh();
      }
    }
    return;
  }

  if (high >= 0x30 && high <= 0x3F) {
    const int setup = high & 0x0F, note = mid;
    // The setup is the high byte's low nibble, and only setups 0-3 are kept, with notes 13-91
    // mapping to rows 0-78. For example, 31 24 00 writes setup 1, row 23, index 0.
    if (setup > 3 || note < 13 || note > 91) return;
    for (int i = 0; i < count; ++i) {
      const int index = ::xg::settings::drum_setup_index(low + i);
      if (index >= 0) state.drum_setups[setup][note - 13][index] = data[i];
    }
    return;
  }

  if (high == 0x00 && mid == 0x00 && low == 0x7D) {
    if (count < 1 || data[0] > 3) return;
    const int setup = data[0];
    int kit = 36;
    for (const auto& part : state.parts) {
      // The kit comes from the first part whose byte 0x07 equals setup + 2, and is 36 when no part
      // matches.
      if (part[0x07] == setup + 2) {
        kit = part[::xg::part_bytes::kKitByte];
        break;
      }
    }
    return fill_drum_setup(setup, kit);
  }

  const uint32_t start = uint32_t(high) << 14 | uint32_t(mid) << 7 | uint32_t(low);
  for (int i = 0; i < count; ++i) {
    // Addresses advance as one 21-bit number, so the byte after 08 00 7F goes to 08 01 00, the
    // next part's first byte.
    const uint32_t address = start + uint32_t(i);
    const int a_high = int(address >> 14), a_mid = int((address >> 7) & 0x7F), a_low = int(address & 0x7F);
    if (a_high == 0x08 && a_mid < kParts) {
      store_part_parameter(a_mid, a_low, data, i, count);
      continue;
    }
    uint8_t* at = state.find(address);
    if (!at) continue;
    *at = data[i];
    if (a_high == 0x00 && a_mid == 0x00 && a_low == 0x04) master_volume_changed();
    if (a_high == 0x00 && a_mid == 0x00 && a_low == 0x05) {
      // Byte 05 scales both master gains by ((127 - v) / 127) squared: 0 leaves them unchanged, 64
      // gives about 0.246, and 127 gives 0.
      const float scale = float(127 - std::min<int>(data[i], 127)) / 127.0f;
      for (int c = 0; c < 2; ++c) master_gain[c] = master_gain_base[c] * (scale * scale);
    }
  }
}

// Stores one byte of a part parameter change and passes it to the driver; data, index and count
// let a two-byte parameter see its neighbours.
void native_engine::store_part_parameter(int p, int address, const uint8_t* data, int index, int count) {
  uint8_t* part = state.parts[p];
  const uint8_t value = data[index];
  uint8_t* at = state.find(uint32_t(0x08) << 14 | uint32_t(p) << 7 | uint32_t(address));
  // Addresses that the memory does not keep return here, before any driver call.
  if (!at) return;
  switch (address) {
    case 0x08: *at = uint8_t(std::clamp<int>(value, 40, 88)); break;
    // A lone byte at 0x09 is stored only when a byte follows it, and 0x0A only when a byte
    // precedes it, so both bytes land only when sent together.
    case 0x09:
      // The detune takes effect only as a whole: MSB with its LSB.
      if (index + 1 < count) *at = value;
      break;
    case 0x0A:
      if (index > 0) *at = value;
      break;
    case 0x07: {
      const uint8_t old = *at;
      *at = value;
      // A changed value sends controller 120 to the part, and a value of 0 also clears byte 0x01
      // and the first selection slot before select_voice runs.
      if (value != old) driver.control(p, 120, 0);
      if (value == 0) part[0x01] = selection[p][0] = 0;
      select_voice(p);
      break;
    }
    default: *at = value; break;
  }
  switch (address) {
    case 0x05: driver.control(p, value == 0 ? 126 : 127, 0); break;
    case 0x0B:
      part_gain(p);
      driver.refresh_part(p);
      fx_mixer_refresh();
      break;
    case 0x0E:
    case 0x12:
    case 0x13:
    case 0x14:
      driver.refresh_part(p);
      fx_mixer_refresh();
      break;
    case 0x11: fx_mixer_refresh(); break;
    case 0x35:
      if (value == 0) driver.control(p, 120, 0);
      break;
    case 0x67: driver.parts[p].portamento_on = value; break;
    case 0x68: driver.parts[p].portamento_time = value; break;
    case 0x01: selection[p][0] = value; break;
    case 0x02: selection[p][1] = value; break;
    case 0x03:
      selection[p][2] = value;
      select_voice(p);
      break;
    default: break;
  }
  // Every kept address, including those handled above, also reaches set_part_param.
  driver.set_part_param(p, uint8_t(address), value);
}

void native_engine::panel_bytes(uint8_t high, uint8_t mid, uint8_t low, const uint8_t* data, int length) {
  uint8_t message[6 + 58] = {0x43, 0x10, 0x4C, high, mid, low};
  // Up to 58 data bytes follow the XG change header; null data sends the bare 6-byte header.
  const int count = data ? std::clamp(length, 0, 58) : 0;
  std::copy(data, data + count, message + 6);
  // panel_origin stays set for the whole call, so every message built while it runs also skips the
  // filters.
  panel_origin = 1;
  sysex({message, uint64_t(6 + count)});
  panel_origin = 0;
}

void native_engine::panel_sysex(const uint8_t* bytes, int count) {
  if (!bytes || count <= 0) return;
  panel_origin = 1;
  sysex({bytes, uint64_t(count)});
  panel_origin = 0;
}

}  // namespace zar2000
