// Roland DT1 messages for model 16h: checked, clamped to the ROM's maxima
// and stored into parameter memory; a system area write applies reserves,
// volume, tune and reverb at once.
#include <algorithm>

#include "synth/cm64/la/la_firmware.h"

namespace cm64sim {

namespace {

// Gives the maximum for byte j of a timbre. Common bytes index the table directly, and later bytes
// fold onto the one partial's maxima. For example, j = kTimbreCommonBytes + 2 * kPartialBytes + 3
// reads index kTimbreCommonBytes + 3.
uint8_t timbreLimit(const Cm32lRom& rom, int j) {
  return rom.timbreMax[size_t(j < kTimbreCommonBytes ? j : kTimbreCommonBytes + (j - kTimbreCommonBytes) % kPartialBytes)];
}

}  // namespace

// Validates header, checksum and area, clamps each data byte to its ROM maximum and stores it. The
// first result holds the area byte in bits 0-7, the patch-reload part mask from bit 16, the
// release mask from bit 32 and the receive-channel mask from bit 48. The second holds the stored
// byte count from bit 16 and bit 0 once the system area was applied; {255, 0} means ignored.
SysexResult storeSysex(const Cm32lRom& rom, LaState& s, LaReverbRegs& regs, LaOpBuffer& ops,
                       std::span<const uint8_t> m) {
  const SysexResult ignored{255, 0};
  const size_t length = m.size();
  // Ten bytes is the shortest accepted message: F0, 41, device, 16, 12, three address bytes,
  // checksum and F7, with no data.
  if (length <= 9 || m[0] != 0xF0 || m[1] != 0x41 || m[2] > 0x10 || m[3] != 0x16 || m[4] != 0x12 ||
      m[length - 1] != 0xF7)
    return ignored;
  uint32_t sum = 0;
  // Sums the address, data and checksum bytes; a valid message leaves the low 7 bits zero. For
  // example, address 10 00 16 with data 01 sums to 27h, and checksum 59h brings it to 80h.
  for (size_t i = 5; i + 1 < length; ++i) sum += m[i];
  if (sum & 0x7F) return ignored;
  const uint8_t dev = m[2], a1 = m[5];
  // Device 10h at area 7Fh stores nothing and answers {7Fh, 256}.
  if (dev == 0x10 && a1 == 0x7F) return {0x7F, 256};
  // Both lower address bytes carry 7 bits each, so 01 10 gives offset 144.
  const int o = m[6] * 128 + m[7];
  const std::span<const uint8_t> data = m.subspan(8, length - 10);
  uint64_t reload = 0, release = 0, channel = 0;
  uint64_t stored = 0;

  // A device below 10h selects the first part whose receive channel equals it, and only area 02h
  // is accepted; writes stop at the end of the temporary timbre.
  if (dev != 0x10) {
    if (a1 != 0x02) return ignored;
    int part = -1;
    for (int k = 0; k < 8 && part < 0; ++k)
      if (s.system[kChannelAt + k] == dev) part = k;
    if (part < 0) return ignored;
    for (size_t i = 0; i < data.size() && o + int(i) < kTimbreBytes; ++i, ++stored) {
      const int j = o + int(i);
      s.timbreTemp[part][j] = std::min(uint8_t(data[i] & 0x7F), timbreLimit(rom, j));
    }
    return {a1, stored << 16};
  }

  // firstPart is the part of the first byte stored. A group byte (j 0) asks a reload only for that
  // part, a number byte (j 1) for any of parts 0-7, and byte 2 marks a release.
  int firstPart = -1;
  for (size_t i = 0; i < data.size(); ++i) {
    const int at = o + int(i);
    const uint8_t b = data[i] & 0x7F;
    bool stop = false;
    switch (a1) {
      case 0x03:
        if (at < 144) {
          const int part = at / 16, j = at % 16;
          s.patchTemp[part][j] = std::min(b, rom.patchMax[size_t(j)]);
          if (firstPart < 0) firstPart = part;
          if (at < 128 && (j == 1 || (j == 0 && part == firstPart))) reload |= 1ull << part;
          if (j == 2) release |= 1ull << part;
        } else if (at < 484) {
          // The rhythm setup is 85 entries of 4 bytes; at % 4 equals (at - 144) % 4 because 144 is
          // a multiple of 4.
          s.rhythmTemp[(at - 144) / 4][at % 4] = std::min(b, rom.rhythmMax[size_t(at % 4)]);
        } else {
          stop = true;
        }
        break;
      case 0x04:
        if (at < 8 * kTimbreBytes) {
          s.timbreTemp[at / kTimbreBytes][at % kTimbreBytes] = std::min(b, timbreLimit(rom, at % kTimbreBytes));
        } else {
          stop = true;
        }
        break;
      case 0x05:
        if (at < 1024) {
          s.patchMemory[at / 8][at % 8] = std::min(b, rom.patchMax[size_t(at % 8)]);
        } else {
          stop = true;
        }
        break;
      case 0x08:
        if (at < 16384) {
          const int j = at % 256;
          // Timbre memory slots are 256 bytes; bytes past kTimbreBytes are stored without
          // clamping.
          s.timbreMemory[at / 256][j] = j < kTimbreBytes ? std::min(b, timbreLimit(rom, j)) : b;
        } else {
          stop = true;
        }
        break;
      case 0x10:
        if (at < 23) {
          s.system[at] = std::min(b, rom.systemMax[size_t(at)]);
          if (at >= kChannelAt && at < kChannelAt + kLaParts) channel |= 1ull << (at - kChannelAt);
        } else {
          stop = true;
        }
        break;
      // An unknown area ignores the whole message, but only once there is a data byte to store.
      default: return ignored;
    }
    // The end of an area drops every later byte, so stored counts only the bytes written.
    if (stop) break;
    ++stored;
  }
  SysexResult r{a1 | reload << 16 | release << 32 | channel << 48, stored << 16};
  // The system area is applied only when at least one of its bytes was stored.
  if (a1 == 0x10 && stored > 0) {
    lafw::systemPost(s, regs, ops);
    r.second |= 1;
  }
  return r;
}

// Clips the partial reserves so parts 1-8 and the rhythm part share at most 32. The first part to
// overflow keeps the remainder and every later part gets 0. For example, 10, 10, 10, 5 becomes 10,
// 10, 10, 2 with the rest 0.
void lafw::systemPost(LaState& s, LaReverbRegs& regs, LaOpBuffer& ops) {
  uint8_t* reserve = s.system + kReserveAt;
  int sum = 0;
  bool cut = false;
  for (int k = 0; k < 8; ++k) {
    if (cut) {
      reserve[k] = 0;
    } else if (sum + reserve[k] > 32) {
      reserve[k] = uint8_t(32 - sum);
      cut = true;
    } else {
      sum += reserve[k];
    }
  }
  if (cut) {
    reserve[8] = 0;
  } else if (reserve[8] > 32 - sum) {
    reserve[8] = uint8_t(32 - sum);
  }
  for (int k = 0; k < kLaParts; ++k) s.parts[k].reserve = reserve[k];
  s.appliedVolume = s.system[kMasterVolume];
  // Master tune 64 gives offset 0, 0 gives -171 and 127 gives 168.
  s.tuneOffset = int16_t(s.system[kMasterTune] * 171 / 64 - 171);
  const uint8_t mode = s.system[1], time = s.system[2], level = s.system[3];
  // Spreads mode, time and level over three registers. reg2 keeps its other bits and takes mode
  // bits 1-3, reg0 takes level bit 0 at bit 3 and time bits 0-2, and reg1 takes mode bit 0 at bit
  // 2 and level bits 1-2. For example, mode 1, time 5, level 6 give reg0 5 and reg1 7.
  regs.reg2 = uint8_t((regs.reg2 & 0xF1) | (mode & 0x0E));
  regs.reg0 = uint8_t(((level << 3) & 0x08) | (time & 7));
  regs.reg1 = uint8_t(((mode << 2) & 4) | ((level >> 1) & 3));
  ops.append(ReverbParams{uint8_t(mode & 3), uint8_t(time & 7), uint8_t(level & 7)});
}

}  // namespace cm64sim
