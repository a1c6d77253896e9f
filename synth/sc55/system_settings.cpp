/*
 * Applies GS system-block writes given as address plus data: 40 00 xx goes to the master controls,
 * and 40 01 xx goes to the patch name, voice reserve, start part and reverb and chorus parameters.
 * Each writer walks consecutive addresses from the first one, storing and clamping one byte per
 * address. It reports what changed, or why the message was dropped, as a result code or flag word.
 * SystemSettings::write routes each message by its prefix and turns MasterControls' codes into the
 * same flags. Defaults-layout bytes that have no meaning for the engine are kept by slot in
 * UninterpretedSystemSettings.
 */
#include "synth/sc55/system_settings.h"

#include <algorithm>
#include <numeric>

namespace sc55 {

int MasterControls::write(std::span<const uint8_t> s) {
  if (s.size() < 4) return kWrongSize;
  if (s[0] != 0x40 || s[1] != 0x00) return kNotMaster;
  uint32_t address = s[2];
  size_t i = 3;
  if (address == 0x00) {
    // The tune is four nibbles and stands alone in its message.
    if (s.size() != 7) return kWrongSize;
    // Only the low nibble of each byte is used; data 00 04 00 00 gives 0x0400, the default, and
    // the result is then held within 0x0018..0x07E8.
    const uint32_t hi = ((s[3] & 0x0F) * 16u) | s[4];
    const uint32_t lo = ((s[5] & 0x0F) * 16u) | s[6];
    tune = uint16_t(std::clamp<uint32_t>((hi * 256) | lo, 0x0018, 0x07E8));
    return kDone;
  }
  // Each byte moves on to the next address; an address with no setting returns kNotMaster, and
  // bytes already stored stay stored.
  for (; i < s.size(); ++i) {
    const uint8_t v = s[i];
    switch (address) {
      case 0x04: volume = v; address = 0x05; break;
      case 0x05: keyShift = std::clamp<uint8_t>(v, 0x28, 0x58); address = 0x06; break;
      case 0x06: pan = v == 0 ? 1 : v; address = 0x07; break;
      case 0x7E: portamentoControl = v; address = 0x7F; break;
      case 0x7F:
        last7F = v;
        // A zero at 7Fh is a GS reset, and any bytes after it are not read.
        if (v == 0) return kGsReset;
        address = 0x80;
        break;
      default: return kNotMaster;
    }
  }
  return kDone;
}

uint64_t EffectsSettings::write(std::span<const uint8_t> s, const EffectsTables& tables) {
  if (s.size() < 4) return kMalformed;
  if (s[2] == 0x37) return kIgnored;
  return writeValues(s[2], s.data() + 3, s.size() - 3, tables);
}

uint64_t EffectsSettings::writeValues(uint8_t first, const uint8_t* bytes, size_t count, const EffectsTables& tables) {
  if (count == 0) return kMalformed;
  uint64_t flags = 0;
  uint32_t address = first;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t v = bytes[i];
    if (address == 0x30) {
      // A macro byte loads the whole parameter set from the table, so later bytes in the same run
      // overwrite single values of that macro.
      reverbMacro = std::min<uint8_t>(v, 7);
      reverb = tables.reverbMacros[reverbMacro];
      flags |= kReverbChanged;
    } else if (address >= 0x31 && address <= 0x36) {
      // Addresses 31h and 32h are limited to 7; 33h..36h are limited to 127.
      reverb[address - 0x31] = std::min<uint8_t>(v, address <= 0x32 ? 7 : 127);
      flags |= kReverbChanged;
    } else if (address == 0x38) {
      chorusMacro = std::min<uint8_t>(v, 7);
      chorus = tables.chorusMacros[chorusMacro];
      flags |= kChorusChanged;
    } else if (address >= 0x39 && address <= 0x3F) {
      chorus[address - 0x39] = std::min<uint8_t>(v, address == 0x39 ? 7 : 127);
      flags |= kChorusChanged;
    } else {
      // The first unknown address ends the run; the flags already collected are returned with
      // kIgnored.
      return flags | kIgnored;
    }
    // There is no 37h in a run: the reverb bytes lead straight to the chorus.
    address = address == 0x36 ? 0x38 : address + 1;
  }
  return flags;
}

int UninterpretedSystemSettings::slotOf(size_t index) {
  if (index == 7) return 0;
  if (index == 41) return 1;
  if (index == 49) return 2;
  // Slots are 7→0, 41→1, 49→2 and 58..71→3..16, then eight per part from 17; part 15's last byte
  // lands on slot 144, the final slot of kCount.
  if (index >= 58 && index <= 71) return int(3 + index - 58);
  if (index < 72 || index > 1863) return -1;
  static constexpr size_t kPartBytes[8] = {24, 25, 43, 55, 67, 79, 91, 103};
  const size_t part = (index - 72) / 112, b = (index - 72) % 112;
  for (int j = 0; j < 8; ++j)
    if (kPartBytes[j] == b) return int(17 + 8 * part + size_t(j));
  return -1;
}

bool UninterpretedSystemSettings::write(size_t index, uint8_t value) {
  const int slot = slotOf(index);
  if (slot < 0) return false;
  bytes[size_t(slot)] = value;
  return true;
}

uint64_t SystemSettings::write(std::span<const uint8_t> s, const EffectsTables* tables) {
  // Any prefix other than 40 01 goes to the master controls, which return kNotMaster for prefixes
  // that are not 40 00.
  if (s.size() < 3 || s[0] != 0x40 || s[1] != 0x01) {
    switch (master.write(s)) {
      case MasterControls::kNotMaster: return EffectsSettings::kIgnored;
      case MasterControls::kWrongSize: return EffectsSettings::kMalformed;
      case MasterControls::kGsReset: return kGsReset;
      default: return 0;
    }
  }
  const std::span<const uint8_t> data = s.subspan(3);
  switch (s[2]) {
    case 0x00:
      if (data.size() != 16) return EffectsSettings::kMalformed;
      for (size_t i = 0; i < 16; ++i) patchName[i] = data[i] < 33 ? 32 : data[i];
      return 0;
    case 0x10:
      // The sixteen reserve counts must total at most 24.
      if (data.size() != 16 || std::accumulate(data.begin(), data.end(), 0u) > 24) return EffectsSettings::kMalformed;
      std::copy(data.begin(), data.end(), policy.reserve.begin());
      return 0;
    case 0x20:
      if (data.empty()) return EffectsSettings::kMalformed;
      policy.startPart = std::min<uint8_t>(data[0], 15);
      // Bytes after the start part continue the run at 30h, the reverb macro.
      if (data.size() > 1 && tables) return effects.writeValues(0x30, data.data() + 1, data.size() - 1, *tables);
      return 0;
    default:
      if (!tables) return EffectsSettings::kIgnored;
      return effects.write(s, *tables);
  }
}

}  // namespace sc55
