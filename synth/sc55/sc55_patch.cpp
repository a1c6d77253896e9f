/*
 * Decodes SC-55 tone records from a byte image into `SC55PatchTable`. `load` takes the fixed table
 * from a 256 KiB ROM whose digest matches the identity, or else scans for the longest run of
 * records whose 12-byte names are printable. `loadRecords` checks every name before writing any
 * slot, then splits each record into a trimmed name, 20 common bytes and two partials, whose flag
 * bits `read_partial` unpacks.
 */
#include "synth/sc55/sc55_patch.h"

#include <algorithm>

namespace {

constexpr size_t kNameLength = 12;
constexpr size_t kCommonOffset = 12;
constexpr size_t kPartialOffsets[2] = {32, 124};
// The three five-byte groups of a partial whose bytes hold 7-bit values with
// a flag in bit 7.
constexpr size_t kFiveByteGroups[3] = {18, 74, 79};
constexpr size_t kMinimumRun = 8;

bool printable_name(const uint8_t* record) {
  return std::all_of(record, record + kNameLength, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

void read_partial(SC55Partial& partial, const uint8_t* bytes) {
  std::copy_n(bytes, SC55Partial::kSize, partial.bytes.begin());
  // A group number of FFFFh marks the partial as unused.
  partial.present = !(bytes[2] == 0xFF && bytes[3] == 0xFF);
  for (int g = 0; g < 3; ++g) {
    uint8_t top = 0;
    for (int i = 0; i < 5; ++i) {
      const uint8_t b = bytes[kFiveByteGroups[g] + i];
      partial.sevenBits[5 * g + i] = b & 0x7F;
      // Bit 7 of byte i goes to bit i. For example, group bytes 80h, 01h, 85h, 00h, 00h give a top
      // value of 5 and seven-bit values 0, 1, 5, 0, 0.
      top |= uint8_t((b >> 7) << i);
    }
    partial.topBits[g] = top;
  }
}

}  // namespace

bool SC55PatchTable::loadRecords(const uint8_t* bytes, size_t length, uint32_t offset, uint32_t recordCount) {
  count = 0;
  baseOffset = 0;
  // Count and base are zeroed first, so every rejection leaves an empty table. The `length <
  // offset` test keeps the subtraction below from wrapping.
  if (recordCount == 0 || recordCount > kCapacity || length < offset) return false;
  // Dividing avoids overflowing `216 * recordCount`. For example, 256 KiB less 0x10000 leaves
  // 0x30000 bytes, room for 910 records.
  if ((length - offset) / kRecordSize < recordCount) return false;
  for (uint32_t i = 0; i < recordCount; ++i) {
    if (!printable_name(bytes + offset + kRecordSize * i)) return false;
  }
  count = recordCount;
  baseOffset = offset;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = offset + kRecordSize * i;
    const uint8_t* record = bytes + at;
    SC55Patch& patch = records[i];
    patch.sourceOffset = uint32_t(at);
    patch.name.assign(reinterpret_cast<const char*>(record), kNameLength);
    while (!patch.name.empty() && patch.name.back() == ' ') patch.name.pop_back();
    for (int p = 0; p < 2; ++p) read_partial(patch.partials[p], record + kPartialOffsets[p]);
    std::copy_n(record + kCommonOffset, patch.common.size(), patch.common.begin());
  }
  return true;
}

bool SC55PatchTable::load(const uint8_t* bytes, size_t length, const sc55::rom::Identity& identity) {
  count = 0;
  baseOffset = 0;
  if (length == sc55::rom::kTableRomSize && sha256::digest(bytes, length) == identity.dumps[1]) {
    return loadRecords(bytes, length, kPrimaryOffset, kPrimaryCount);
  }
  if (length < kMinimumRun * kRecordSize) return false;
  size_t best_start = 0;
  size_t best_run = 0;
  // Starts step by 4 bytes, and each candidate needs room for eight records (1728 bytes).
  for (size_t start = 0; start + kMinimumRun * kRecordSize <= length; start += 4) {
    size_t run = 0;
    while (start + kRecordSize * (run + 1) <= length && printable_name(bytes + start + kRecordSize * run)) ++run;
    // The strict comparison keeps the earliest start among runs of equal length.
    if (run > best_run) {
      best_run = run;
      best_start = start;
    }
  }
  if (best_run < kMinimumRun) return false;
  // The run is capped at the table's 256 slots.
  return loadRecords(bytes, length, uint32_t(best_start), uint32_t(std::min<size_t>(best_run, kCapacity)));
}
