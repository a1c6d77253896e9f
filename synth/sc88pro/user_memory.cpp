// The user memory: two banks of 128 user tones and two user drum sets, one
// 5664-byte image that the GS map writes, program selection reads and the
// engine publishes to other threads through a triple buffer. It lives in
// the engine only; GS and GM resets leave it alone.
#include <algorithm>
#include <cstring>

#include "synth/sc88pro/synth.h"

namespace gs88 {

namespace {

// Each tone bank is eleven 128-byte arrays indexed by program; two banks plus two 1424-byte drum
// sets give 2816 + 2848 = 5664 bytes, the full user memory image.
constexpr int kToneBankBytes = 1408;  // 11 arrays of 128 by program
// Eleven 128-byte key arrays (1408 bytes), then a 12-byte name at kNameAt; the last four bytes are
// only ever zeroed by initializeUserMemory or written by a bulk or whole-image load.
constexpr int kDrumSetBytes = 1424;   // 11 arrays of 128 by key, name, 4 zero bytes
// Drum sets start right after both tone banks, at byte 2816.
constexpr int kDrumSetsAt = 2 * kToneBankBytes;

// Arrays of a user tone bank.
enum ToneItem : int { kSourceMap = 0, kSourceBank = 1, kSourceProgram = 2, kFirstOffset = 3 };
// Arrays of a user drum set, then the name.
enum DrumItem : int {
  // Order fixes the array slot inside a set; kDrumItems (11) ends up as the array count, which
  // also places the name.
  kPlayKey = 0, kLevel, kAssignGroup, kPan, kReverb, kChorus, kFlags, kDelay, kDrumSourceMap, kDrumSourceSet,
  kDrumSourceKey, kDrumItems
};
// The name starts at byte 1408 of each drum set.
constexpr int kNameAt = kDrumItems * 128;

// Example: bank 1, kSourceProgram, program 5 gives 1408 + 256 + 5 = 1669.
int toneAt(int bank, int item, int program) { return bank * kToneBankBytes + item * 128 + program; }
// Example: set 1, kPan, key 60 gives 2816 + 1424 + 384 + 60 = 4684.
int drumAt(int set, int item, int key) { return kDrumSetsAt + set * kDrumSetBytes + item * 128 + key; }

uint8_t setBit(uint8_t flags, uint8_t bit, bool on) { return uint8_t(on ? flags | bit : flags & ~bit); }

// The seven per-key arrays of a drum set, in the user drum set's order.
std::array<std::array<uint8_t, 128>*, 7> perKey(DrumSet& d) {
  // This order matches kPlayKey through kFlags (0 to 6), so loops use one index for both the
  // memory array and the DrumSet array; delay (kDelay, 7) is handled apart.
  return {&d.playKey, &d.level, &d.assignGroup, &d.pan, &d.reverbSend, &d.chorusSend, &d.flags};
}

}  // namespace

// Tone slots point at the same program number with source bank 0, source map 2 for bank 0 and 1
// for bank 1, and all eight offsets at 64; drum sets copy set 0 of those maps where it resolves,
// leaving zeros and source set 0 otherwise.
void Synth::initializeUserMemory() {
  m_userMemory.fill(0);
  for (int bank = 0; bank < 2; ++bank) {
    for (int p = 0; p < 128; ++p) {
      m_userMemory[size_t(toneAt(bank, kSourceMap, p))] = uint8_t(bank == 0 ? 2 : 1);
      m_userMemory[size_t(toneAt(bank, kSourceProgram, p))] = uint8_t(p);
      for (int o = 0; o < 8; ++o) m_userMemory[size_t(toneAt(bank, kFirstOffset + o, p))] = 64;
    }
  }
  for (int set = 0; set < 2; ++set) {
    const int map = set == 0 ? 2 : 1;
    std::optional<DrumSet> rom = m_sound.resolveDrumSet(map, 0, false);
    for (int k = 0; k < 128; ++k) {
      if (rom) {
        const auto arrays = perKey(*rom);
        for (int item = 0; item < 7; ++item) m_userMemory[size_t(drumAt(set, item, k))] = (*arrays[size_t(item)])[size_t(k)];
      }
      m_userMemory[size_t(drumAt(set, kDrumSourceMap, k))] = uint8_t(map);
      m_userMemory[size_t(drumAt(set, kDrumSourceKey, k))] = uint8_t(k);
    }
    // Names are padded with spaces to 12 bytes; the four bytes after them stay zero from the fill.
    for (size_t i = 0; i < 12; ++i) {
      m_userMemory[size_t(drumAt(set, 0, 0) + kNameAt) + i] =
          rom && i < rom->name.size() ? uint8_t(rom->name[i]) : uint8_t(' ');
    }
  }
}

// The reader only sees the copy once publish() hands the back buffer over; the dirty flag is
// cleared because the published copy now matches.
void Synth::publishUserMemory() {
  m_publishedUserMemory.back() = m_userMemory;
  m_publishedUserMemory.publish();
  m_userMemoryDirty = false;
}

// Masking the key keeps the read inside the set's play-key array for any key value.
int Synth::userDrumPlayKey(int set, int key) const { return m_userMemory[size_t(drumAt(set, kPlayKey, key & 127))]; }

// take() fetches the latest published buffer, if any, before front() is read, so this must stay on
// the single reader thread.
Synth::UserMemory Synth::publishedUserMemory() {
  m_publishedUserMemory.take();
  return m_publishedUserMemory.front();
}

// An image of any other size is ignored without effect; a matching one replaces everything and is
// published at once.
void Synth::setUserMemory(const std::vector<uint8_t>& image) {
  if (image.size() != m_userMemory.size()) return;
  endIdleSkip();
  std::copy(image.begin(), image.end(), m_userMemory.begin());
  publishUserMemory();
}

// Bit 4 of i picks the bank and the low nibble the array (0 to 10); the dirty flag is set even
// when the write is rejected, and data running past program 127 is dropped.
void Synth::writeUserTone(int i, int p, const uint8_t* data, int n) {
  m_userMemoryDirty = true;
  if (i >= 32 || (i & 0x0F) > 10 || n <= 0 || p >= 128) return;
  const int bank = i & 0x10 ? 1 : 0, item = i & 0x0F;
  for (int j = 0; j < n && p + j < 128; ++j) {
    int v = data[j];
    // Source map is folded into 1 to 3: 0 becomes 1, 1 and 2 stay, anything above becomes 3.
    if (item == kSourceMap) v = v == 0 ? 1 : v <= 2 ? v : 3;
    m_userMemory[size_t(toneAt(bank, item, p + j))] = uint8_t(v);
  }
}

// Item numbers here run one above DrumItem: item 0 is the name (k is a character position 0 to
// 11), items 1 to 12 the arrays, with writes stopping at key 127.
void Synth::writeUserDrum(int i, int k, const uint8_t* data, int n) {
  m_userMemoryDirty = true;
  if (i >= 32 || (i & 0x0F) > 12 || n <= 0) return;
  const int set = i & 0x10 ? 1 : 0, item = i & 0x0F;
  auto byte = [this, set](int array, int key) -> uint8_t& { return m_userMemory[size_t(drumAt(set, array, key))]; };
  if (item == 0) {
    for (int j = 0; j < n && k + j < 12; ++j) {
      m_userMemory[size_t(drumAt(set, 0, 0) + kNameAt + k + j)] = uint8_t(std::clamp<int>(data[j], 32, 127));
    }
    return;
  }
  for (int j = 0; j < n && k + j < 128; ++j) {
    const int key = k + j, v = data[j];
    uint8_t& flags = byte(kFlags, key);
    switch (item) {
      case 1: byte(kPlayKey, key) = uint8_t(v); break;
      case 2: byte(kLevel, key) = uint8_t(v); break;
      case 3: byte(kAssignGroup, key) = uint8_t(v); break;
      case 4: byte(kPan, key) = uint8_t(v); break;
      case 5: byte(kReverb, key) = uint8_t(v); break;
      // Flag 0x08 is set by a zero chorus send and by a nonzero delay send; whichever item is
      // written last decides it.
      case 6:
        byte(kChorus, key) = uint8_t(v);
        flags = setBit(flags, 0x08, v == 0);
        break;
      case 7: flags = setBit(flags, 0x01, v != 0); break;
      case 8: flags = setBit(flags, 0x10, v != 0); break;
      case 9:
        byte(kDelay, key) = uint8_t(v);
        flags = setBit(flags, 0x08, v != 0);
        break;
      // Same fold as the tone source map: 0 becomes 1, values above 3 become 3.
      case 10: byte(kDrumSourceMap, key) = uint8_t(v == 0 ? 1 : std::min(v, 3)); break;
      case 11: byte(kDrumSourceSet, key) = uint8_t(v); break;
      case 12: byte(kDrumSourceKey, key) = uint8_t(v); break;
      default: break;
    }
  }
}

// a2 of 0x28 addresses tone banks, any other value drum sets; a1 bit 4 picks which one. Example:
// a1 = 0x13, a0 = 0x05 gives the second bank or set at offset 3 << 7 | 5 = 389, and the copy is
// cut at the end of that bank or set.
void Synth::writeUserBulk(int a2, int a1, int a0, const uint8_t* data, int n) {
  m_userMemoryDirty = true;
  if (n <= 0) return;
  const int which = a1 & 0x10 ? 1 : 0;
  const int start = a2 == 0x28 ? which * kToneBankBytes : kDrumSetsAt + which * kDrumSetBytes;
  const int size = a2 == 0x28 ? kToneBankBytes : kDrumSetBytes;
  const int offset = (a1 & 0x0F) << 7 | a0;
  if (offset >= size) return;
  std::memcpy(&m_userMemory[size_t(start + offset)], data, size_t(std::min(n, size - offset)));
}

// Commands 0x10 and 0x12 store a part's current tone into user bank 0 or 1 at slot data[1], with
// its eight offsets taken from the part's toneModify row 1.
void Synth::userStoreCommand(int a0, const uint8_t* data, int n) {
  if ((a0 == 0x10 || a0 == 0x12) && n >= 2 && data[0] < kParts) {
    const int part = data[0], slot = data[1] & 0x7F, bank = a0 == 0x12 ? 1 : 0;
    const PartReceiveState& rs = m_receive[size_t(part)];
    int sourceBank = rs.toneBank, sourceProgram = rs.toneProgram;
    // A part playing a user tone is traced back to that tone's stored source, so the new slot
    // points at the underlying bank and program rather than at another user slot.
    if ((sourceBank == 64 || sourceBank == 65) && (rs.lastToneMap == 2 || rs.lastToneMap == 3)) {
      sourceBank = m_userMemory[size_t(toneAt(sourceBank - 64, kSourceBank, rs.toneProgram))];
      sourceProgram = m_userMemory[size_t(toneAt(rs.toneBank - 64, kSourceProgram, rs.toneProgram))];
    }
    m_userMemory[size_t(toneAt(bank, kSourceMap, slot))] = rs.lastToneMap;
    m_userMemory[size_t(toneAt(bank, kSourceBank, slot))] = uint8_t(sourceBank);
    m_userMemory[size_t(toneAt(bank, kSourceProgram, slot))] = uint8_t(sourceProgram);
    const PartState& s = m_control->part(part);
    for (int o = 0; o < 8; ++o) m_userMemory[size_t(toneAt(bank, kFirstOffset + o, slot))] = s.params.toneModify[1][size_t(o)];
    return;
  }
  // 0x14 and 0x16 store a whole work area into user set 0 or 1; 0x18 and 0x1C store one key.
  const bool whole = a0 == 0x14 || a0 == 0x16, oneKey = a0 == 0x18 || a0 == 0x1C;
  if (!(whole && n >= 2) && !(oneKey && n >= 4)) return;
  if (data[0] < 1 || data[0] > 2 || data[1] > 1) return;
  const int set = a0 == 0x16 || a0 == 0x1C ? 1 : 0;
  // data[0] is module 1 or 2 and data[1] its work area 0 or 1; module 2, area 1 gives work area 3.
  DrumMapWorkArea& area = m_workAreas[size_t(2 * (data[0] - 1) + data[1])];
  const auto arrays = perKey(area.drumSet);
  auto storeKey = [&](int from, int to, bool sources) {
    for (int item = 0; item < 7; ++item) m_userMemory[size_t(drumAt(set, item, to))] = (*arrays[size_t(item)])[size_t(from)];
    m_userMemory[size_t(drumAt(set, kDelay, to))] = area.drumSet.delaySend[size_t(from)];
    if (!sources) return;
    m_userMemory[size_t(drumAt(set, kDrumSourceMap, to))] = area.sourceMap[size_t(from)];
    m_userMemory[size_t(drumAt(set, kDrumSourceSet, to))] = area.sourceSet[size_t(from)];
    m_userMemory[size_t(drumAt(set, kDrumSourceKey, to))] = area.sourceKey[size_t(from)];
  };
  if (whole) {
    // When the work area was loaded from this same user set, the stored source entries are left as
    // they are.
    const bool sources = area.userDrumSet != set;
    for (int k = 0; k < 128; ++k) storeKey(k, k, sources);
    for (size_t i = 0; i < 12; ++i) {
      m_userMemory[size_t(drumAt(set, 0, 0) + kNameAt) + i] =
          i < area.drumSet.name.size() ? uint8_t(area.drumSet.name[i]) : uint8_t(' ');
    }
    return;
  }
  // Single-key form copies work-area key data[2] into user key data[3], sources included.
  if (data[2] >= 0x80 || data[3] >= 0x80) return;
  storeKey(data[2], data[3], true);
}

// Returns false and leaves map, bank and program untouched for map 1 or a bank other than 64 or
// 65; otherwise loads the offsets and rewrites the three values in place with the slot's source
// tone.
bool Synth::selectUserTone(int part, int& map, int& bank, int& program) {
  if (map == 1 || (bank != 64 && bank != 65)) return false;
  const int b = bank - 64, p = program & 0x7F;
  PartState& s = m_control->part(part);
  for (int o = 0; o < 8; ++o) s.params.toneModify[1][size_t(o)] = m_userMemory[size_t(toneAt(b, kFirstOffset + o, p))];
  // The GS map writes 7-bit values; an image handed in whole may hold any
  // byte, and the directory takes only 7-bit numbers.
  map = m_userMemory[size_t(toneAt(b, kSourceMap, p))] & 0x7F;
  bank = m_userMemory[size_t(toneAt(b, kSourceBank, p))] & 0x7F;
  program = m_userMemory[size_t(toneAt(b, kSourceProgram, p))] & 0x7F;
  return true;
}

// Same map and set test as selectUserTone; on success work area w holds the user set's arrays,
// with each key's tone taken from its recorded source set and key.
bool Synth::loadUserDrumSet(int w, int map, int set) {
  if (map == 1 || (set != 64 && set != 65)) return false;
  const int u = set - 64;
  DrumMapWorkArea& area = m_workAreas[size_t(w)];
  const auto arrays = perKey(area.drumSet);
  std::optional<DrumSet> source;
  int sourceMap = -1, sourceSet = -1;
  for (int k = 0; k < 128; ++k) {
    for (int item = 0; item < 7; ++item) (*arrays[size_t(item)])[size_t(k)] = m_userMemory[size_t(drumAt(u, item, k))];
    area.drumSet.delaySend[size_t(k)] = m_userMemory[size_t(drumAt(u, kDelay, k))];
    const int m = m_userMemory[size_t(drumAt(u, kDrumSourceMap, k))] & 0x7F;
    const int s = m_userMemory[size_t(drumAt(u, kDrumSourceSet, k))] & 0x7F;
    const int key = m_userMemory[size_t(drumAt(u, kDrumSourceKey, k))] & 0x7F;
    // The resolved source set is reused while consecutive keys name the same map and set.
    if (m != sourceMap || s != sourceSet) {
      source = m == 0 ? std::nullopt : m_sound.resolveDrumSet(m, s, false);
      sourceMap = m;
      sourceSet = s;
    }
    // Source map 0 or a source set that fails to resolve leaves the key with 0xFFFF0000.
    area.drumSet.tones[size_t(k)] = m != 0 && source ? source->tones[size_t(key)] : 0xFFFF0000u;
    area.sourceMap[size_t(k)] = uint8_t(m);
    area.sourceSet[size_t(k)] = uint8_t(s);
    area.sourceKey[size_t(k)] = uint8_t(key);
    area.loadedPlayKeys[size_t(k)] = area.drumSet.playKey[size_t(k)];
  }
  const char* name = reinterpret_cast<const char*>(&m_userMemory[size_t(drumAt(u, 0, 0) + kNameAt)]);
  // All 12 name bytes are copied as stored, trailing spaces included.
  area.drumSet.name.assign(name, 12);
  area.toneMap = uint8_t(map);
  area.setNumber = uint8_t(set);
  area.userDrumSet = u;
  area.loaded = true;
  return true;
}

}  // namespace gs88
