// GS system exclusive: the message check, the universal master volume and
// GM messages, Roland data sets for the GS map and the panel display, and
// every parameter of the map with its range and side effect.
#include <algorithm>

#include "synth/sc88pro/synth.h"

namespace gs88 {

// Address and data bytes are masked to 7 bits. The checksum makes address plus data plus checksum
// a multiple of 128. Traced: address 0x40007F with data {0x00} sums to 191, and -191 & 0x7F is
// 0x41, so 191 + 65 = 256.
std::vector<uint8_t> gsDataSetMessage(uint32_t address, const std::vector<uint8_t>& data, int deviceId) {
  std::vector<uint8_t> m = {0xF0, 0x41, uint8_t(deviceId & 0x7F), 0x42, 0x12};
  int sum = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const uint8_t b = uint8_t(address >> shift & 0x7F);
    m.push_back(b);
    sum += b;
  }
  for (uint8_t d : data) {
    m.push_back(d & 0x7F);
    sum += d & 0x7F;
  }
  m.push_back(uint8_t(-sum & 0x7F));
  m.push_back(0xF7);
  return m;
}

// The message must start with F0; a final F7 is optional and excluded. Any byte of 0x80 or more in
// the body rejects the whole message. The port selects module B only when two modules are present.
void Synth::systemExclusive(const uint8_t* m, unsigned n, int port) {
  endIdleSkip();
  if (!m || n < 2 || m[0] != 0xF0) return;
  const unsigned end = m[n - 1] == 0xF7 ? n - 1 : n;
  const uint8_t* body = m + 1;
  const unsigned length = end - 1;
  if (length == 0) return;
  for (unsigned i = 0; i < length; ++i) {
    if (body[i] >= 0x80) return;
  }
  const int module = port != 0 && doubleModule() ? 1 : 0;
  // Universal master volume: the device byte is not checked, and only the MSB (body[5]) is stored.
  if (length == 6 && body[0] == 0x7F && body[2] == 0x04 && body[3] == 0x01) {
    m_control->system(module).masterVolume = body[5];
    return;
  }
  // Sub-ID 1 resets the module to GmSystemOn and sub-ID 2 to GsReset; the device byte is not
  // checked.
  if (length == 4 && body[0] == 0x7E && body[2] == 0x09 && (body[3] == 0x01 || body[3] == 0x02)) {
    resetForModule(module, body[3] == 0x01 ? GmSystemOn : GsReset);
    return;
  }
  // Model 0x42 goes to the map and 0x45 goes to the panel display; the device byte is not checked.
  // The minimum of 8 counts maker, device, model, command, three address bytes and the checksum,
  // so count = length - 8 and may be 0. A bad sum posts an error and drops the message.
  if (length >= 8 && body[0] == 0x41 && (body[2] == 0x42 || body[2] == 0x45) && body[3] == 0x12) {
    int sum = 0;
    for (unsigned i = 4; i < length; ++i) sum += body[i];
    if (sum % 128 != 0) {
      postMessage(FrontPanel::Message::ChecksumError);
      return;
    }
    const uint32_t address = uint32_t(body[4]) << 16 | uint32_t(body[5]) << 8 | body[6];
    const uint8_t* data = body + 7;
    const int count = int(length) - 8;
    if (body[2] == 0x45) {
      m_panel->postDisplayDataSet(address, data, count, m_frameCounter);
    } else {
      dataSet(address, data, count, port);
    }
  }
}

// Address 0x00007F takes only a single byte of 0 or 1. In block 00 01 each byte sets one part's
// port, stopping at the first byte above 1 or at kParts.
void Synth::dataSet(uint32_t address, const uint8_t* data, int n, int port) {
  endIdleSkip();
  const int a2 = int(address >> 16 & 0xFF), a1 = int(address >> 8 & 0xFF), a0 = int(address & 0xFF);
  if (address == 0x00007F) {
    if (n == 1 && data[0] <= 1) setSystemMode(data[0] == 1);
    return;
  }
  if (a2 == 0x00 && a1 == 0x01) {
    for (int j = 0; j < n && a0 + j < kParts; ++j) {
      if (data[j] > 1) break;
      setReceivePort(a0 + j, data[j]);
    }
    return;
  }
  if (a2 == 0x28 || a2 == 0x29) {
    writeUserBulk(a2, a1, a0, data, n);
    return;
  }
  if (a2 == 0x0C && a1 == 0x20) {
    userStoreCommand(a0, data, n);
    return;
  }
  if (n <= 0) return;
  auto at = [a2, a1](int offset) { return uint32_t(a2) << 16 | uint32_t(a1) << 8 | uint32_t(offset); };
  if (a2 != 0x40 && a2 != 0x50) {
    // Bytes beyond offset 0x7F are dropped: offset 0x7E with 5 bytes makes 2 writes.
    const int count = std::min(n, 128 - a0);
    for (int j = 0; j < count; ++j) writeGsParameter(at(a0 + j), data + j, port);
    return;
  }
  int j = 0;
  int offset = a0;
  // Offset 0 is the four-byte master tune; offsets 1..3, reached only by a write starting there,
  // use up one byte each with no effect. Seven bytes at 40 00 00 write tune, volume, key shift and
  // pan. A start at 0 with fewer than 4 bytes writes nothing.
  if (a1 == 0x00) {
    while (j < n && offset <= 0x7F) {
      if (offset >= 1 && offset <= 3) {
        ++j, ++offset;
      } else if (offset == 0) {
        if (n - j < 4) break;
        writeGsParameter(at(0), data + j, port);
        j += 4, offset += 4;
      } else {
        writeGsParameter(at(offset), data + j, port);
        ++j, ++offset;
      }
    }
  } else if ((a1 & 0xF0) == 0x10) {
    // Offsets 00, 17 and 2A take two bytes, and a pair with only one byte left stops the loop. A
    // pair steps over its tail, so a tail is met only as the first byte and is used up without a
    // write.
    while (j < n && offset <= 0x7F) {
      const bool pair = offset == 0x00 || offset == 0x17 || offset == 0x2A;
      const bool tail = offset == 0x01 || offset == 0x18 || offset == 0x2B;
      if (pair) {
        if (n - j < 2) break;
        writeGsParameter(at(offset), data + j, port);
        j += 2, offset += 2;
      } else if (tail && j == 0) {
        ++j, ++offset;
      } else {
        writeGsParameter(at(offset), data + j, port);
        ++j, ++offset;
      }
    }
  } else {
    // Effect, controller and extension blocks take one byte per offset.
    for (; j < n && offset <= 0x7F; ++j, ++offset) writeGsParameter(at(offset), data + j, port);
  }
}

void Synth::writeGsEffect(uint32_t address, int value, int module) {
  m_effectParameters.setGsParameter(address, uint8_t(value), m_effectProcessor, module);
}

// Block 20 handles user tones, 21 user drums, and 00 00 05 the output mode (value 0 or 1). The
// 4x/5x map blocks continue below; every other address is ignored.
void Synth::writeGsParameter(uint32_t address, const uint8_t* data, int port) {
  const int a2 = int(address >> 16 & 0xFF), a1 = int(address >> 8 & 0xFF), a0 = int(address & 0xFF);
  switch (a2) {
    case 0x20: writeUserTone(a1, a0, data, 1); return;
    case 0x21: writeUserDrum(a1, a0, data, 1); return;
    case 0x00:
      if (a1 == 0x00 && a0 == 0x05 && data[0] <= 1) setOutputMode(data[0] == 1);
      return;
    case 0x40:
    case 0x41:
    case 0x50:
    case 0x51: break;
    default: return;
  }
  // The module is the 5x bit exclusive-or the port: port B writing 0x40 reaches module 1, and port
  // B writing 0x50 reaches module 0.
  int e = ((a2 & 0xF0) == 0x50 ? 1 : 0) ^ (port != 0 ? 1 : 0);
  if (!doubleModule() && a1 <= 0x0F && (a2 == 0x40 || a2 == 0x50)) {
    // One module: its system and effect block is module A's whatever the
    // port; the B address of it is not there.
    if (a2 == 0x50) return;
    e = 0;
  }
  if ((a2 & 0x0F) == 0x01) {
    // Only a1 0x0x and 0x1x are used: 41 12 3C with e = 0 writes work area 1, item 2, key 60.
    if (a1 <= 0x1F) writeDrumSetupParameter(2 * e + (a1 >> 4), a1 & 0x0F, a0, data[0]);
    return;
  }
  // The part number uses the low nibble of a1 only.
  const int part = 16 * e + (a1 & 0x0F);
  if (a1 == 0x00) {
    writeSystemParameter(e, a0, data);
  } else if (a1 <= 0x03) {
    // The 5x effect addresses are rebuilt under 0x40 and told the module by e; block 03 always
    // goes to module 0.
    writeGsEffect(0x400000u | uint32_t(a1) << 8 | uint32_t(a0), data[0], a1 == 0x03 ? 0 : e);
  } else if ((a1 & 0xF0) == 0x10) {
    writePartParameter(part, a0, data);
  } else if ((a1 & 0xF0) == 0x20) {
    writeControllerParameter(part, a0, data[0]);
  } else if ((a1 & 0xF0) == 0x40) {
    writePartExtensionParameter(part, a0, data[0]);
  }
}

void Synth::writeSystemParameter(int module, int offset, const uint8_t* data) {
  SystemParams& sys = m_control->system(module);
  const int v = data[0];
  switch (offset) {
    case 0x00: {
      // The tune is made from the low nibbles of four bytes: 00 04 00 00 gives 0x0400 = 1024,
      // clamped to 24..2024.
      const int tune = (data[0] & 0x0F) << 12 | (data[1] & 0x0F) << 8 | (data[2] & 0x0F) << 4 | (data[3] & 0x0F);
      sys.masterTune = uint16_t(std::clamp(tune, 24, 2024));
      break;
    }
    case 0x04: sys.masterVolume = uint8_t(v); break;
    case 0x05: sys.masterKeyShift = uint8_t(std::clamp(v, 40, 88)); break;
    // A pan of 0 is stored as 1. Offset 7F resets only on the values 0x00 or 0x7F.
    case 0x06: sys.masterPan = uint8_t(v == 0 ? 1 : v); break;
    case 0x7F:
      if (v == 0x00 || v == 0x7F) resetForModule(module, GsReset);
      break;
    default: break;
  }
}

void Synth::writePartParameter(int part, int offset, const uint8_t* data) {
  PartState& s = m_control->part(part);
  PartReceiveState& rs = m_receive[size_t(part)];
  const int v = data[0];
  if (offset >= 0x03 && offset <= 0x12) {
    setReceiveSwitch(part, ReceiveSwitch(offset - 3), v != 0);
    return;
  }
  if (offset >= 0x30 && offset <= 0x37) {
    // The tone modify entries written here are set 0; the extension block writes set 1.
    s.params.toneModify[0][size_t(offset - 0x30)] = uint8_t(v);
    return;
  }
  if (offset >= 0x40 && offset <= 0x4B) {
    uint8_t& t = s.params.scaleTuning[size_t(offset - 0x40)];
    // The 40..4B tuning values replace the low 7 bits and keep bit 7, which is set or cleared by
    // 60..6B.
    t = uint8_t((t & 0x80) | (v & 0x7F));
    return;
  }
  if (offset >= 0x60 && offset <= 0x6B) {
    uint8_t& t = s.params.scaleTuning[size_t(offset - 0x60)];
    t = uint8_t(v != 0 ? t | 0x80 : t & 0x7F);
    return;
  }
  switch (offset) {
    case 0x00:
      bankSelect(part, v);
      // The bank is always taken; the program is skipped when the part is in rhythm mode and the
      // bank byte is non-zero.
      if (!(rs.rhythmMode != 0 && v != 0)) selectProgram(part, data[1]);
      break;
    // A channel above 15 is stored as 16, which is shown as off.
    case 0x02: rs.receiveChannel = uint8_t(std::min(v, 16)); break;
    case 0x13: setPolyMode(part, v != 0); break;
    case 0x14: s.params.modeByte = uint8_t((s.params.modeByte & ~0x03) | std::min(v, 2)); break;
    case 0x15: setRhythmMode(part, std::min(v, 2)); break;
    case 0x16: s.params.keyShift = uint8_t(std::clamp(v, 40, 88)); break;
    // {0x08, 0x00} gives 0x80 = 128; the result is clamped to 8..248.
    case 0x17: s.params.pitchOffsetFine = uint8_t(std::clamp(((data[0] << 4) & 0xFF) | data[1], 8, 248)); break;
    case 0x19: s.params.level = uint8_t(v); break;
    case 0x1A: s.params.velocitySenseDepth = uint8_t(v); break;
    case 0x1B: s.params.velocitySenseOffset = uint8_t(v); break;
    case 0x1C: s.params.pan = uint8_t(v); break;
    case 0x1D: rs.keyRangeLow = uint8_t(v); break;
    case 0x1E: rs.keyRangeHigh = uint8_t(v); break;
    case 0x1F:
      // The controller number is capped at 95, and the value held for it is reset to 0.
      rs.cc1Controller = uint8_t(std::min(v, 95));
      s.controllers.cc1 = 0;
      break;
    case 0x20:
      rs.cc2Controller = uint8_t(std::min(v, 95));
      s.controllers.cc2 = 0;
      break;
    case 0x21: s.params.chorusSend = uint8_t(v); break;
    case 0x22: s.params.reverbSend = uint8_t(v); break;
    case 0x23:
      // Turning receive off also clears the bank-select bytes it would have kept.
      rs.ignoreBankSelect = v == 0;
      if (v == 0) rs.bankSelectMsb = rs.bankSelectLsb = 0;
      break;
    case 0x24:
      rs.ignoreBankSelectLsb = v == 0;
      if (v == 0) rs.bankSelectLsb = 0;
      break;
    case 0x25: rs.keepToneWhenMissing = v != 0; break;
    // The 14-bit word is MSB then LSB: {0x40, 0x00} gives 8192.
    case 0x2A: setFineTuneWord(part, data[0] << 7 | data[1]); break;
    case 0x2C: s.params.delaySend = uint8_t(v); break;
    case 0x38: s.params.keyOnDelay[0] = uint8_t(v); break;
    default: break;
  }
}

void Synth::writeControllerParameter(int part, int offset, int v) {
  // The high nibble is the control source and the low nibble is the element, 0..10. Offset 0x10 is
  // source 1, element 0.
  if (offset >= 0x60) return;
  const int block = offset >> 4, element = offset & 0x0F;
  if (element > 10) return;
  uint8_t& cell = m_control->part(part).params.sensitivity[size_t(block)][size_t(element)];
  if (element == 0) {
    // Element 0 is clamped to 64..88 for pitch bend and to 40..88 for every other source.
    cell = uint8_t(block == int(ControlSource::PitchBend) ? std::clamp(v, 64, 88) : std::clamp(v, 40, 88));
  } else {
    cell = uint8_t(v);
  }
}

void Synth::writePartExtensionParameter(int part, int offset, int v) {
  PartState& s = m_control->part(part);
  PartReceiveState& rs = m_receive[size_t(part)];
  if (offset >= 0x30 && offset <= 0x37) {
    s.params.toneModify[1][size_t(offset - 0x30)] = uint8_t(v);
    return;
  }
  if (offset >= 0x40 && offset <= 0x48) {
    writeCombinationParameter(part, offset, v);  // GS 40 4x 40 is index 64
    return;
  }
  switch (offset) {
    case 0x00: rs.bankSelectLsb = uint8_t(v); break;
    case 0x01:
      // toneMap0 accepts only 1..3; other values are ignored.
      if (v >= 1 && v <= 3) rs.toneMap0 = uint8_t(v);
      break;
    case 0x19: s.params.secondLevel = uint8_t(v); break;
    case 0x20: setPartEqSwitch(part, v != 0); break;
    case 0x21:
      if (v <= 3) s.params.outputAssign = uint8_t(v);
      break;
    case 0x22:
      if (v <= 1) setPartInsertionAssign(part, v != 0);
      break;
    case 0x38: s.params.keyOnDelay[1] = uint8_t(v); break;
    default: break;
  }
}

void Synth::writeDrumSetupParameter(int w, int item, int key, int v) {
  DrumMapWorkArea& area = m_workAreas[size_t(w)];
  DrumSet& d = area.drumSet;
  // The key is masked to 0..127. Name characters are written only for keys 0..11, after the name
  // is padded to 12 with spaces, and each is clamped to 32..127.
  const size_t k = size_t(key & 127);
  switch (item) {
    case 0:
      if (key < 12) {
        d.name.resize(12, ' ');
        d.name[k] = char(std::clamp(v, 32, 127));
      }
      break;
    case 1: d.playKey[k] = uint8_t(v); break;
    case 2: d.level[k] = uint8_t(v); break;
    case 3: d.assignGroup[k] = uint8_t(v); break;
    case 4: d.pan[k] = uint8_t(v); break;
    case 5: d.reverbSend[k] = uint8_t(v); break;
    case 6:
      d.chorusSend[k] = uint8_t(v);
      // Items 6, 9 and 15 share flag 0x08, and the last write wins: chorus send 0 sets it, delay
      // send non-zero sets it, and item 15 sets it directly.
      d.flags[k] = uint8_t(v == 0 ? d.flags[k] | 0x08 : d.flags[k] & ~0x08);
      break;
    case 7: d.flags[k] = uint8_t(v != 0 ? d.flags[k] | 0x01 : d.flags[k] & ~0x01); break;
    case 8: d.flags[k] = uint8_t(v != 0 ? d.flags[k] | 0x10 : d.flags[k] & ~0x10); break;
    case 9:
      d.delaySend[k] = uint8_t(v);
      d.flags[k] = uint8_t(v != 0 ? d.flags[k] | 0x08 : d.flags[k] & ~0x08);
      break;
    case 15: d.flags[k] = uint8_t(v != 0 ? d.flags[k] | 0x08 : d.flags[k] & ~0x08); break;
    default: break;
  }
}

void Synth::writeDrumInstrumentSend(int w, int key, bool delay, int v) {
  DrumSet& d = m_workAreas[size_t(w)].drumSet;
  const size_t k = size_t(key & 127);
  (delay ? d.delaySend[k] : d.chorusSend[k]) = uint8_t(v);
  // This matches items 6 and 9: for delay, the bit is set when v is non-zero; for chorus, it is
  // set when v is 0.
  const bool bit = delay != (v == 0);
  d.flags[k] = uint8_t(bit ? d.flags[k] | 0x08 : d.flags[k] & ~0x08);
}

void Synth::writeSystemModeParameter(int module, int offset, int value) {
  // Only module 0, offset 5, value 0 or 1 sets the output mode, as address 00 00 05 does.
  if (module == 0 && offset == 5 && (value == 0 || value == 1)) setOutputMode(value == 1);
}

}  // namespace gs88
