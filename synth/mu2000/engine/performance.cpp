// Performance mode: parts 1-4 played together from one channel as a stored
// 244-byte performance. Only the panel switches the mode on; MIDI reaches
// the performance channel, the bank copy and the recall through here.
//
// A performance record: four 36-byte part blocks (0-143), the common block
// (144-167), the effect block (168-207), a 6-byte block (208-213) and two
// 15-byte blocks (214-228, 229-243). In a part block, bytes 0-2 hold the
// voice (bank MSB, bank LSB, program), byte 3 the part volume, byte 17 bit 6
// the part's on bit, bytes 34-35 the two bytes of the second bulk, and the
// other bytes the multi-part parameters that `FIELDS` places.
#include <algorithm>
#include <cstring>

#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

namespace {

// Program-ROM offset of the preset performances.
constexpr uint32_t kPresetBank = 0x2A84E0;
// Same offset the engine copies into performance_bank at load.
constexpr uint32_t kUserBank = 0x2A2590;
// Four 36-byte part blocks give 144 bytes, where the common block starts.
constexpr int kPartBlock = 36;
constexpr int kVoiceByte = 0;
constexpr int kVolumeByte = 3;
// Must match the FIELDS entry for 0x0E, because set_performance_pan reads the record's pan from
// here.
constexpr int kPanByte = 7;  // where FIELDS puts 08 0E
constexpr int kOnByte = 17;
constexpr uint8_t kOnBit = 0x40;

// A parameter's group and address, and the byte of the part block that stores it.
struct field {
  uint8_t group;
  uint8_t address;
  uint8_t byte;
};

// Multi-part parameter 08 pp address and its byte in a part block.
constexpr field FIELDS[28] = {
    {0x08, 0x08, 4},  {0x08, 0x0C, 5},  {0x08, 0x0D, 6},  {0x08, 0x0E, 7},  {0x08, 0x0F, 8},
    {0x08, 0x10, 9},  {0x08, 0x11, 10}, {0x08, 0x12, 11}, {0x08, 0x13, 12}, {0x08, 0x14, 13},
    {0x08, 0x15, 14}, {0x08, 0x16, 15}, {0x08, 0x17, 16}, {0x08, 0x18, 18}, {0x08, 0x19, 19},
    {0x08, 0x1A, 20}, {0x08, 0x1B, 21}, {0x08, 0x1C, 22}, {0x08, 0x69, 23}, {0x08, 0x6A, 24},
    {0x08, 0x6B, 25}, {0x08, 0x6C, 26}, {0x08, 0x6D, 27}, {0x08, 0x6E, 28}, {0x08, 0x72, 29},
    {0x08, 0x73, 30}, {0x08, 0x76, 31}, {0x08, 0x77, 32},
};
// The one part-extension parameter a performance holds: 0A pp 20.
constexpr field EXTENSION_FIELD = {0x0A, 0x20, 33};

// Visits the 28 FIELDS entries and then the extension field, 29 calls in all.
template <typename Visit>
void for_each_field(Visit&& visit) {
  for (const field& f : FIELDS) visit(f);
  visit(EXTENSION_FIELD);
}

// Performance-channel controllers that offset a parameter of all four parts.
struct offset_controller {
  uint8_t controller;
  // Every address listed here appears in FIELDS, so the byte lookup never returns -1.
  uint8_t address;  // multi-part parameter 08 pp address
};
constexpr offset_controller OFFSET_CONTROLLERS[11] = {
    {71, 0x19}, {72, 0x1C}, {73, 0x1A}, {74, 0x18}, {75, 0x1B}, {76, 0x15},
    {77, 0x16}, {78, 0x17}, {91, 0x13}, {93, 0x12}, {94, 0x14},
};

// The record byte a model-59 address (hh, mm) starts at, with the block
// length, or -1.
int block_start(int hh, int mm, int& length) {
  // The comma operator sets length and returns the start. For example, hh=0x32 with mm=0x30 gives
  // length 2 and start 36*2+34=106.
  if (hh >= 0x30 && hh <= 0x33 && mm == 0x00) return length = 34, kPartBlock * (hh - 0x30);
  if (hh >= 0x30 && hh <= 0x33 && mm == 0x30) return length = 2, kPartBlock * (hh - 0x30) + 34;
  if (hh == 0x40 && mm == 0x00) return length = 24, 144;
  if (hh == 0x40 && mm == 0x20) return length = 40, 168;
  if (hh == 0x40 && mm == 0x70) return length = 6, 208;
  if ((hh == 0x50 || hh == 0x51) && mm == 0x00) return length = 15, hh == 0x50 ? 214 : 229;
  return length = 0, -1;
}

uint8_t clamp7(int value) { return uint8_t(std::clamp(value, 0, 127)); }

}  // namespace

// Scans every field and keeps the last match; -1 when none matches. For example, group 0x0A with
// address 0x20 gives 33.
int native_engine::performance_part_offset(int group, int address) const {
  int byte = -1;
  for_each_field([&](const field& f) {
    if (f.group == group && f.address == address) byte = f.byte;
  });
  return byte;
}

void native_engine::set_performance_channel(int channel) {
  // The channel is stored even outside performance mode, but it reaches parts 0-3 only while the
  // mode is on.
  performance_channel = channel;
  if (!performance_mode) return;
  const uint8_t value = uint8_t(channel);
  for (int p = 0; p < 4; ++p) panel_bytes(0x08, uint8_t(p), 0x04, &value, 1);
}

// Writes only the RAM bank copy, not the current record. The count must equal the block's length
// exactly, or nothing is written.
void native_engine::performance_bulk(int hh, int mm, int number, const uint8_t* data, int count) {
  if (performance_bank.empty() || number < 0 || number >= kPerformances || !data) return;
  int length = 0;
  const int start = block_start(hh, mm, length);
  if (start < 0 || count != length) return;
  std::memcpy(&performance_bank[size_t(number) * kPerformanceBytes + size_t(start)], data, size_t(count));
}

void native_engine::performance_param(int hh, int mm, int ll, const uint8_t* data, int count) {
  if (!performance_mode || !data || count <= 0) return;
  int length = 0;
  const int start = block_start(hh, mm, length);
  if (start < 0 || ll < 0 || ll >= length) return;
  // A write running past the block is cut short: ll=30 in a 34-byte block with count 10 stores 4
  // bytes.
  const int taken = std::min(count, length - ll);
  std::memcpy(&performance_record[start + ll], data, size_t(taken));
  performance_edited = 1;
  post_notice(1, uint8_t(hh), uint8_t(mm), uint8_t(ll));
  // Common, effect and other blocks are only stored and announced; only part blocks go on to the
  // parts.
  if (hh > 0x33) return;
  const int part = hh - 0x30;
  for (int i = 0; i < taken; ++i) {
    // Record bytes with no field are stored but not sent: voice bytes 0-2, volume byte 3, byte 17
    // and bytes 34-35.
    const int byte = start + ll + i - kPartBlock * part;
    for_each_field([&](const field& f) {
      if (f.byte == byte) panel_bytes(f.group, uint8_t(part), f.address, &performance_record[start + ll + i], 1);
    });
  }
}

void native_engine::recall_performance(int bank, int number) {
  if (!program) return;  // nothing to recall from before the ROMs are loaded
  number = std::clamp(number, 0, kPerformances - 1);
  const std::vector<uint8_t>& rom = *program;
  const uint8_t* source;
  // Bank 1 reads the RAM copy. Bank 0, and any other bank or bank 1 with no copy, read the preset
  // or user ROM banks.
  if (bank == 1 && !performance_bank.empty()) {
    source = &performance_bank[size_t(number) * kPerformanceBytes];
  } else {
    source = &rom[(bank == 0 ? kPresetBank : kUserBank) + size_t(number) * kPerformanceBytes];
  }
  // The replaced record is saved for comparison only when a loaded record had been edited.
  if (performance_loaded && performance_edited) {
    std::memcpy(performance_compare, performance_record, kPerformanceBytes);
    compare_bank = performance_bank_selected;
    compare_number = performance_number;
    compare_held = 1;
  }
  std::memcpy(performance_record, source, kPerformanceBytes);
  performance_loaded = 1;
  performance_bank_selected = bank;
  performance_number = number;
  performance_edited = 0;
  apply_performance();
  // The grid moves by two quarter steps with performance_switch set, otherwise by one.
  move_eg_grid(performance_switch ? 2 : 1);
  std::fill(std::begin(fx_restart), std::end(fx_restart), uint8_t(1));
  // The hold is passed to fx_update as its delay and then cleared.
  performance_hold = performance_switch ? 8200 : 11500;
  fx_update(uint32_t(performance_hold));
  performance_hold = 0;
  uint64_t mask = 0;
  for (int p = 0; p < 4; ++p) {
    // A part whose byte 17 lacks bit 6 is muted; for example, byte 0x00 mutes it.
    if (!(performance_record[kPartBlock * p + kOnByte] & kOnBit)) mask |= uint64_t(1) << p;
  }
  set_part_mute(mask, 0);
  ++performance_change_count;
}

void native_engine::apply_performance() {
  for (int p = 0; p < 4; ++p) {
    const uint8_t* block = &performance_record[kPartBlock * p];
    panel_select_voice(p, block[kVoiceByte], block[kVoiceByte + 1], block[kVoiceByte + 2]);
    const uint8_t channel = uint8_t(performance_channel);
    panel_bytes(0x08, uint8_t(p), 0x04, &channel, 1);
    // This writes the record's raw pan; set_performance_pan then overwrites it with the offset
    // value, so that call must come after.
    for_each_field([&](const field& f) { panel_bytes(f.group, uint8_t(p), f.address, &block[f.byte], 1); });
  }
  set_performance_volume(performance_volume);
  set_performance_pan(performance_pan);
}

bool native_engine::performance_event(const event& e) {
  if (!performance_mode || e.channel != performance_channel) return false;
  // A program change recalls a performance from the currently selected bank.
  if (e.kind == 3) {
    recall_performance(performance_bank_selected, e.data[0]);
    return true;
  }
  if (e.kind != 2) return false;
  const int controller = e.data[0];
  const int value = e.data[1];
  // Bank select value 1 selects bank 0 and value 2 selects bank 1; any other value falls through
  // and is not taken.
  if (controller == 0 && (value == 1 || value == 2)) {
    performance_bank_selected = value - 1;
    return true;
  }
  if (controller == 7) {
    set_performance_volume(value);
    return true;
  }
  if (controller == 10) {
    set_performance_pan(value);
    return true;
  }
  for (const offset_controller& c : OFFSET_CONTROLLERS) {
    if (c.controller != controller) continue;
    const int byte = performance_part_offset(0x08, c.address);
    for (int p = 0; p < 4; ++p) {
      // The offset is applied to the stored record value, not to the last value sent, so repeated
      // messages do not add up. For example, record 100 with value 80 gives 116, and value 127
      // clamps 163 to 127.
      const uint8_t shifted = clamp7(performance_record[kPartBlock * p + byte] + value - 64);
      panel_bytes(0x08, uint8_t(p), c.address, &shifted, 1);
    }
    return true;
  }
  return false;
}

void native_engine::set_performance_volume(int volume) {
  performance_volume = clamp7(volume);
  for (int p = 0; p < 4; ++p) {
    const int part_volume = performance_record[kPartBlock * p + kVolumeByte];
    // For example, part 100 with performance 127 gives 100*127/128+1=100, and with 64 gives 51. A
    // 0 on either side sends 0.
    const uint8_t sent =
        part_volume == 0 || performance_volume == 0 ? 0 : clamp7(part_volume * performance_volume / 128 + 1);
    panel_bytes(0x08, uint8_t(p), 0x0B, &sent, 1);
  }
}

void native_engine::set_performance_pan(int pan) {
  performance_pan = clamp7(pan);
  for (int p = 0; p < 4; ++p) {
    const int part_pan = performance_record[kPartBlock * p + kPanByte];
    // Pan 0 is random pan and stays so.
    const uint8_t sent = part_pan == 0 ? 0 : uint8_t(std::clamp(part_pan + performance_pan - 64, 1, 127));
    panel_bytes(0x08, uint8_t(p), 0x0E, &sent, 1);
  }
}

void native_engine::set_performance_part_silence(int mask) {
  for (int p = 0; p < 4; ++p) {
    uint8_t& on = performance_record[kPartBlock * p + kOnByte];
    const bool silence = (mask >> p) & 1;
    on = silence ? uint8_t(on & ~kOnBit) : uint8_t(on | kOnBit);
    const uint8_t receive = silence ? 0 : 1;
    // A silenced part also gets 0 at address 0x35, and a sounding part gets 1.
    panel_bytes(0x08, uint8_t(p), 0x35, &receive, 1);
  }
  performance_edited = 1;
}

void native_engine::move_eg_grid(int quarter_steps) {
  const uint32_t old_offset = driver.grid_offset;
  // Each quarter step adds 441 to the seed. The double modulo keeps negative steps in the range
  // 0-1763.
  grid_seed = uint32_t((int64_t(grid_seed) + 441 * int64_t(quarter_steps)) % 1764 + 1764) % 1764;
  set_grid_from_seed();
  // For example, seed 2093 (offset 82) moved by one step becomes 770 (offset 193), a shift of
  // (193+441-82)%441=111.
  const uint64_t shift = (driver.grid_offset + 441 - old_offset) % 441;
  for (::xg::native_driver::pending_key& key : driver.pending_keys) {
    // Only keys not yet due are delayed by the shift.
    if (key.due > driver.now) key.due += shift;
  }
}

void native_engine::panel_select_voice(int part, int msb, int lsb, int program_number) {
  const uint8_t voice[3] = {uint8_t(msb), uint8_t(lsb), uint8_t(program_number)};
  // Sends bank MSB, bank LSB and program as three bytes starting at address 0x01.
  panel_bytes(0x08, uint8_t(part), 0x01, voice, 3);
}

}  // namespace zar2000
