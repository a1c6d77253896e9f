// Note-on for the CM-32P's six parts: the tone's layers for the key, free
// or stolen voices (with each part's partial reserve), the sample players
// programmed, the envelope started. Voices come from the top of the range.
#include <algorithm>
#include <bit>

#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/cm32p_layer.h"
#include "synth/cm64/pcm/pcm_costs.h"
#include "synth/cm64/pcm/pcm_work.h"

namespace cm64sim::pcm {

namespace {

// Indexed by bits 4-6 of a rhythm tone's kind byte; the entry is a descriptor number whose 24-bit
// address field locates the key map.
constexpr uint32_t kRhythmMaps = 0x377B;
// Sample descriptors of 10 bytes each, indexed by sample number, in the same area as the tone
// records.
constexpr uint32_t kDescriptors = 0x100;
constexpr uint32_t kVelocityCurves = 0x8A9C;  // 128 per curve
// Two-byte little-endian entries indexed by a layer's loopFine byte, so offsets run up to 510.
constexpr uint32_t kTuning = 0x8768;
constexpr uint32_t kAttackTime = 0x8E9C;
// Indexed by envelope byte 0's low 7 bits; the velocity term is added to it before the result is
// floored at 0.
constexpr uint32_t kEnvelopeLevel = 0x8F1C;
// The rate cap is indexed by the computed envelope level.
constexpr uint32_t kRateLimit = 0x909C;
constexpr uint32_t kDetuneAmount = 0x8968;

// balance 1 scales velocity by a tone balance of 63 or below, and balance 2 by 65 or above. A
// detune of 2 leaves the voice's previous detune in place, while FFh is stored as −1.
struct LayerPlan {
  uint8_t subRecord, balance, detune;
};

// Layers by tone kind bits 0-2.
constexpr LayerPlan kPlans[5][2] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{1, 2, 0}, {0, 1, 0}},
    {{0, 0, 0xFF}, {0, 0, 1}},
    {{1, 2, 2}, {0, 1, 2}},
    {{0, 0, 2}, {0, 0, 0}},
};
// Modes 0 and 4 play one layer; mode 4 picks its sub-record by velocity at note-on.
constexpr int kPlanLayers[5] = {1, 2, 2, 2, 1};

uint64_t bit(int v) { return uint64_t(1) << v; }
// Gives −1 for an empty set; every caller checks that the set is non-empty first.
int highest(uint64_t set) { return 63 - std::countl_zero(set); }

}  // namespace

WaveArea::WaveArea(const Cm32pRom& rom, bool card)
    : data(rom.waves.data()), size(rom.waves.size()), base(card ? kCardBase : 0), present(!card || rom.card) {}

uint8_t WaveArea::at(uint32_t offset) const {
  if (!present || offset >= kAreaSize) return 0xFF;
  const size_t a = size_t(base) + offset;
  return a < size ? data[a] : uint8_t(0xFF);
}

// The record sits at 1000h plus 80 per tone and sub-record index sits at +16 +32·index. Bytes 0-10
// are zone upper keys, 11-22 one sample per zone, 23-31 the envelope. The first zone whose upper
// key is at or above the key wins; for example, uppers 40, 55, 72 and key 60 give zone 2, read at
// sub+13. If no upper key reaches the key, zone 11 is used.
Layer layerRecord(const WaveArea& area, uint8_t tone, int index, uint8_t key, bool internal) {
  Layer l;
  if (index < 0 || index >= 2) return l;
  const uint32_t record = kToneRecordBase + kToneRecordBytes * tone;
  const uint32_t sub = record + 16 + 32u * uint32_t(index);
  const auto recordByte = [&](uint32_t at) -> uint8_t {
    // Internal tones 47-50 carry a wrong upper key in byte 19.
    if (internal && tone >= 47 && tone <= 50 && at == record + 19) return 0x59;
    return area.at(at);
  };
  int zone = 11;
  for (int z = 0; z <= 10; ++z) {
    if (recordByte(sub + uint32_t(z)) >= key) {
      zone = z;
      break;
    }
  }
  l.sample = recordByte(sub + 11 + uint32_t(zone));
  // Sample FFh means the zone is silent, so the layer stays invalid and the note is dropped.
  if (l.sample == 0xFF) return l;
  for (size_t k = 0; k < l.envelope.size(); ++k) l.envelope[k] = recordByte(sub + 23 + uint32_t(k));
  const uint32_t d = kDescriptors + 10u * l.sample;
  std::array<uint8_t, 10> b{};
  for (uint32_t k = 0; k < 10; ++k) b[k] = area.at(d + k);
  // Descriptor byte 2 packs start bits 16-17 in bits 0-1, the bank in bits 2-5, one-shot in bit 6
  // and halving in bit 7.
  l.start = uint32_t(b[0] | b[1] << 8 | (b[2] & 3) << 16);
  l.length = uint16_t(b[3] | b[4] << 8);
  l.loopLength = uint16_t(b[5] | b[6] << 8);
  l.bank = uint8_t((b[2] >> 2) & 0xF);
  l.halved = (b[2] >> 7) & 1;
  l.oneShot = (b[2] >> 6) & 1;
  // The subtraction wraps in a byte, so 60 becomes 252 (−4).
  l.loopFine = uint8_t((b[7] & 0x7F) - 64);
  l.rootKey = b[8] & 0x7F;
  l.sampleTune = uint8_t((b[9] & 0x7F) - 64);
  if (internal && tone == 83 && index == 0 && zone == 0) {
    l.rootKey = 72;
    l.sampleTune = 23;
  }
  // The mask BCh keeps the bank and halving bits in the high byte and drops one-shot and the start
  // bits.
  l.modeWord = uint16_t((b[2] & 0xBC) << 8);
  // These are player words in units of 4 samples with a 2-bit fraction. For example, start 10000h,
  // length 800h and loop length 200h give start word 4000h, end 4200h and loop 4180h.
  l.startFraction = uint16_t(b[0] << 14);
  l.startWord = uint16_t(l.start >> 2);
  l.end = uint16_t((l.start + l.length) >> 2);
  l.loop = uint16_t(l.end - l.loopLength / 4);
  l.valid = true;
  return l;
}

// The first pass runs from part 5 down and only takes parts above their reserve. It walks each
// list in note order and picks a voice past Hold, held or releasing. A second-victim search
// (exclude set) stops there. Otherwise the first part above its reserve gives up the first voice
// in its order, and failing that the requesting part loses its oldest voice, but only when bit 0
// of its order byte is clear.
int Cm32pControl::victim(int part, int exclude) const {
  const auto walk = [&](int p, auto&& pick) -> int {
    const size_t pi = size_t(p);
    const int n = alloc.voiceCount[pi];
    const bool newest = noteOrder[pi] & 1;
    for (int k = 0; k < n; ++k) {
      const int v = alloc.voiceList[pi][size_t(newest ? n - 1 - k : k)];
      if (v != exclude && pick(v)) return v;
    }
    return Cm32pAlloc::kNone;
  };
  for (int p = kParts - 1; p >= 0; --p) {
    if (alloc.voiceCount[size_t(p)] <= reserve[size_t(p)]) continue;
    const int v = walk(p, [&](int u) {
      const size_t i = size_t(u);
      return alloc.phase[i] > Cm32pAlloc::Hold || alloc.sustainedFlag[i] || alloc.releaseFlag[i];
    });
    if (v != Cm32pAlloc::kNone) return v;
  }
  if (exclude != Cm32pAlloc::kNone) return Cm32pAlloc::kNone;
  const auto first = [&](int p) {
    const size_t pi = size_t(p);
    const int n = alloc.voiceCount[pi];
    return int(alloc.voiceList[pi][size_t((noteOrder[pi] & 1) ? n - 1 : 0)]);
  };
  for (int p = kParts - 1; p >= 0; --p) {
    if (alloc.voiceCount[size_t(p)] > reserve[size_t(p)]) return first(p);
  }
  const size_t pi = size_t(part);
  if ((noteOrder[pi] & 1) == 0 && alloc.voiceCount[pi] > 0) return alloc.voiceList[pi][0];
  return Cm32pAlloc::kNone;
}

uint64_t Cm32pControl::usableVoices() const {
  // A limit of 31 leaves voice 0 out; above it the voices count from 0.
  if (activeLimit <= 31) return 0xFFFFFFFEull;
  return activeLimit >= 64 ? ~uint64_t(0) : bit(activeLimit) - 1;
}

Cm32pControl::Choice Cm32pControl::chooseAndKill(int part, int n) {
  Choice c;
  const uint64_t free = usableVoices() & ~alloc.liveVoices;
  // While the limit leaves room for n more live voices, the highest free ones are used, with the
  // top voice in assign[1]. Having too few free voices fails outright rather than stealing.
  if (activeLimit >= n + std::popcount(alloc.liveVoices)) {
    if (std::popcount(free) < n) return c;
    const int top = highest(free);
    if (n == 1) {
      c.assign[0] = uint8_t(top);
    } else {
      c.assign[0] = uint8_t(highest(free & ~bit(top)));
      c.assign[1] = uint8_t(top);
    }
    c.assigned = n;
    c.found = true;
    return c;
  }
  const size_t pi = size_t(part);
  // Newest-first parts never steal past their own reserve.
  if ((noteOrder[pi] & 1) && alloc.voiceCount[pi] + n > reserve[pi]) return c;
  const int v = victim(part, Cm32pAlloc::kNone);
  if (v == Cm32pAlloc::kNone) return c;
  std::array<int, 3> chosen{v, -1, -1};
  // A second voice for a two-layer note comes from a free voice, else the victim's partner, else a
  // second victim plus that victim's partner.
  if (free != 0) {
    chosen[1] = highest(free);
  } else if (n == 2) {
    if (alloc.partner[size_t(v)] != Cm32pAlloc::kNone) {
      chosen[1] = alloc.partner[size_t(v)];
    } else {
      const int w = victim(part, v);
      if (w == Cm32pAlloc::kNone) return c;
      chosen[1] = w;
      if (alloc.partner[size_t(w)] != Cm32pAlloc::kNone) chosen[2] = alloc.partner[size_t(w)];
    }
  }
  for (int u : chosen) {
    if (u < 0) continue;
    const size_t i = size_t(u);
    // Voices still sounding are marked Killed here; the caller sends the board kills. Every chosen
    // voice is waited on until Free.
    if (alloc.phase[i] != Cm32pAlloc::Free && alloc.phase[i] != Cm32pAlloc::Killed) {
      alloc.phase[i] = Cm32pAlloc::Killed;
      alloc.liveVoices |= bit(u);
      c.kill[size_t(c.killed++)] = uint8_t(u);
    }
    c.wait[size_t(c.waiting++)] = uint8_t(u);
  }
  if (n == 1) {
    c.assign[0] = uint8_t(v);
  } else {
    if (chosen[1] < 0) return Choice{};
    c.assign[0] = uint8_t(chosen[1]);
    c.assign[1] = uint8_t(v);
  }
  c.assigned = n;
  c.found = true;
  return c;
}

template <class Work>
void Cm32pControl::noteOn(Work& work, int channel, uint8_t key, uint8_t velocity) {
  work.run(kPcmCosts[kCostNoteOn], kMaskAll);
  for (int p = 0; p < kParts; ++p) {
    const std::array<uint8_t, kPartBytes>& patch = params.parts[size_t(p)];
    // A part takes the note only if the key lies within its range bytes 5-6 and the part listens
    // on the channel; an inverted range excludes the part.
    if (patch[5] > patch[6] || key < patch[5] || key > patch[6]) continue;
    if (params.system[size_t(10 + p)] != channel) continue;
    noteOnPart(work, p, key, velocity);
  }
}

template <class Work>
void Cm32pControl::noteOnPart(Work& work, int part, uint8_t key, uint8_t velocity) {
  const size_t pi = size_t(part);
  work.run(kPcmCosts[kCostPartNoteOn], kMaskNoBoard);
  if (toneMissing[pi]) return;
  const std::array<uint8_t, kPartBytes>& patch = params.parts[pi];
  const bool internal = tone[pi].group == 0;
  const WaveArea area(*rom, !internal);
  const uint32_t record = kToneRecordBase + kToneRecordBytes * tone[pi].number;
  const uint8_t kind = area.at(record + 10);
  const bool rhythm = kind & 0x80;

  std::array<LayerPlan, 2> plan{};
  int layers = 1;
  uint8_t noteKey = 0;
  if (rhythm) {
    const uint8_t map = area.at(kRhythmMaps + ((kind >> 4) & 7));
    const uint32_t at = kDescriptors + 10u * map;
    // The key offsets the map's 24-bit address, wrapped at 400000h. The address must land inside
    // this area, and map entries of 80h and up mean the key is unmapped.
    const uint32_t address = (uint32_t(area.at(at) | area.at(at + 1) << 8 | area.at(at + 2) << 16) + key) % 0x400000;
    if (address < area.base || address - area.base >= WaveArea::kAreaSize) return;
    const uint8_t mapped = area.at(address - area.base);
    if (mapped >= 0x80) return;
    // Mapped keys above record byte 48 use the second sub-record.
    plan[0] = LayerPlan{uint8_t(mapped > area.at(record + 48) ? 1 : 0), 0, 0};
    noteKey = mapped;
  } else {
    const int mode = kind & 7;
    if (mode > 4) return;
    // Byte arithmetic: part byte 2 of 12 leaves the key unchanged, and 10 turns key 60 into 58.
    noteKey = uint8_t(key + patch[2] - 12);
    layers = kPlanLayers[mode];
    plan[0] = kPlans[mode][0];
    plan[1] = kPlans[mode][1];
    if (mode == 4) plan[0].subRecord = velocity > area.at(record + 13) ? 1 : 0;
  }
  std::array<Layer, 2> layer{};
  for (int j = 0; j < layers; ++j) {
    layer[size_t(j)] = layerRecord(area, tone[pi].number, plan[size_t(j)].subRecord, noteKey, internal);
    // All layers are checked before any voice is touched, so a bad layer drops the note without
    // side effects.
    if (!layer[size_t(j)].valid) return;
  }
  work.run(kPcmCosts[layers == 1 ? kCostOneLayer : kCostTwoLayers], kMaskNoBoard);

  noteOrder[pi] = patch[7];
  const auto allFree = [this](const uint8_t* voices, int count) {
    for (int k = 0; k < count; ++k) {
      if (alloc.phase[voices[k]] != Cm32pAlloc::Free) return false;
    }
    return true;
  };
  // The same-key cut only applies for order bytes 0 and 1. The cut voices are killed highest
  // first, then waited on until Free; if any is still busy after the wait, the note is dropped.
  if (noteOrder[pi] <= 1) {
    // The same key sounding in this part is cut first.
    const uint8_t same = rhythm ? key : noteKey;
    uint64_t cut = 0;
    for (int k = 0; k < alloc.voiceCount[pi]; ++k) {
      const int v = alloc.voiceList[pi][size_t(k)];
      if (alloc.voiceKey[size_t(v)] == same) cut |= bit(v);
    }
    if (cut != 0) {
      std::array<uint8_t, 64> waited{};
      int count = 0;
      for (uint64_t left = cut; left != 0; left &= ~bit(highest(left))) {
        const int v = highest(left);
        kill(work.clock, v);
        waited[size_t(count++)] = uint8_t(v);
      }
      work.wait(kMaskAll, [&] { return allFree(waited.data(), count); });
      if (!allFree(waited.data(), count)) return;
    }
  }

  const Choice choice = chooseAndKill(part, layers);
  if (!choice.found) return;
  for (int k = 0; k < choice.killed; ++k) {
    work.run(kPcmCosts[kCostSteal], kMaskNoBoard);
    kill(work.clock, choice.kill[size_t(k)]);
  }
  if (choice.waiting > 0) {
    work.wait(kMaskAll, [&] { return allFree(choice.wait.data(), choice.waiting); });
    if (!allFree(choice.wait.data(), choice.waiting)) return;
  }

  // Layers are assigned in reverse, so the second layer's voice is appended to the part's list
  // before the first's.
  for (int j = layers - 1; j >= 0; --j) {
    const int v = choice.assign[size_t(j)];
    const size_t i = size_t(v);
    alloc.phase[i] = Cm32pAlloc::Attack;
    alloc.voicePart[i] = uint8_t(part);
    alloc.voiceKey[i] = key;
    alloc.releaseFlag[i] = alloc.sustainedFlag[i] = 0;
    alloc.partner[i] = Cm32pAlloc::kNone;
    alloc.liveVoices |= bit(v);
    alloc.releaseVoices &= ~bit(v);
    alloc.sustainedVoices &= ~bit(v);
    alloc.append(part, v);
  }
  if (layers == 2) {
    alloc.partner[choice.assign[0]] = choice.assign[1];
    alloc.partner[choice.assign[1]] = choice.assign[0];
  }
  work.run(kPcmCosts[layers == 1 ? kCostAssignOne : kCostAssignTwo], kMaskNoBoard);

  uint8_t a = 0, b = 0;
  params.rampTargets(part, true, a, b);
  // Current and target ramp values start equal, so a new voice begins without a ramp.
  for (int j = 0; j < layers; ++j) {
    const size_t i = choice.assign[size_t(j)];
    rampA[i] = rampTargetA[i] = a;
    rampB[i] = rampTargetB[i] = b;
  }
  const bool reverb = patch[8] != 0;
  const auto voiceOn = [&](int v, int partner) {
    // Voices 0-31 belong to effects image 0 and 32-63 to image 1. Two voices in one half share a
    // single call that names the partner's index, while 255 means no partner.
    const int half = v >> 5;
    const int n = effects[size_t(half)].voiceOn(v & 31, a, b, reverb, voiceEvents, partner);
    for (int k = 0; k < n; ++k) board->rcc(work.clock, Cause::NoteEffect, voiceEvents[size_t(k)], half);
  };
  if (layers == 1) {
    voiceOn(choice.assign[0], 255);
  } else if ((choice.assign[0] >> 5) == (choice.assign[1] >> 5)) {
    voiceOn(choice.assign[1], choice.assign[0] & 31);
  } else {
    voiceOn(choice.assign[0], 255);
    voiceOn(choice.assign[1], 255);
  }

  const uint8_t balance = area.at(record + 12);
  for (int j = 0; j < layers; ++j) {
    const int v = choice.assign[size_t(j)];
    const size_t i = size_t(v);
    const Layer& l = layer[size_t(j)];
    work.run(kPcmCosts[kCostLayerSetup], kMaskNoBoard);
    // The voice's group is disabled while its registers are written and re-enabled only after its
    // pitch is set.
    groupEnable[i >> 3] &= uint8_t(~(1u << (v & 7)));
    board->lpEnableGroup(work.clock, Cause::NoteSetup, v >> 3, groupEnable[i >> 3]);
    board->lpLevelLow(work.clock, Cause::NoteSetup, v, 0);
    board->lpModeLevelHigh(work.clock, Cause::NoteSetup, v, l.modeWord);
    board->lpPositionLow(work.clock, Cause::NoteSetup, v, l.startFraction);
    board->lpPositionHigh(work.clock, Cause::NoteSetup, v, l.startWord);
    board->lpEnd(work.clock, Cause::NoteSetup, v, l.end);
    board->lpLoop(work.clock, Cause::NoteSetup, v, l.loop);

    voiceLayer[i] = plan[size_t(j)].subRecord;
    voiceNoteKey[i] = noteKey;
    envBytes[i] = l.envelope;
    int w = velocity;
    // Balance applies only when the kind byte is exactly 1 or 3. For example, balance 32 at
    // velocity 100 gives the balance-1 layer 32·100/64 = 50, and balance 64 changes neither layer.
    if (kind == 1 || kind == 3) {
      if (plan[size_t(j)].balance == 1 && balance <= 63) w = balance * velocity / 64;
      if (plan[size_t(j)].balance == 2 && balance >= 65) w = (127 - balance) * velocity / 64;
    }
    const uint8_t curve = area.at(record + (voiceLayer[i] == 0 ? 14 : 15));
    // The curve comes from record byte 14 or 15 by sub-record; the index is the weighted velocity
    // plus 128 per curve.
    voiceVelocity[i] = program.at(kVelocityCurves + uint32_t(w) + 128u * curve);
    voiceFlag[i] = l.oneShot;
    voiceRhythm[i] = rhythm ? 1 : 0;
    voiceLoop[i] = l.loop;
    voiceFine[i] = uint16_t(program.at(kTuning + 2u * l.loopFine) | program.at(kTuning + 2u * l.loopFine + 1) << 8);
    const uint8_t detune = rhythm ? 0 : plan[size_t(j)].detune;
    if (detune != 2) voiceDetune[i] = int8_t(detune);
    lfoVoice[i] = LfoVoice{};
    sustainTarget[i] = 0;
    loopEntered[i] = 0;

    const int vl = voiceVelocity[i];
    const int s = patch[9];
    const int r = patch[10];
    const std::array<uint8_t, 9>& e = l.envelope;
    // vl^FFh is 255−vl for these byte values. For example, low nibble 8 and vl 127 give 8·128>>4 =
    // 64; with sensitivity 64 that becomes (4096+64)>>6 = 65, and t is table[65] − 143.
    const int t = program.at(kAttackTime + uint32_t(((((e[8] & 0x0F) * (vl ^ 0xFF)) >> 4) * s + 64) >> 6)) - 143;
    // 3825 is 15·255, so with sensitivity 0 the term is 3825>>4 = 239 and the level is just the
    // table entry.
    const int level = std::max(0, program.at(kEnvelopeLevel + (e[0] & 0x7F)) + ((3825 - s * (vl ^ 0xFF)) >> 4) - 239);
    // The firmware's 32-bit product: wraps, never overflows.
    const int32_t product = int32_t(uint32_t(int64_t((e[1] & 0x7F) - t) * level * 65536));
    // The top byte of the product shifts the rate. For example, a zero product with release byte
    // 64 gives 0, which is clamped to 1.
    int rate = std::clamp(2 * r + (product >> 24) - 128, 1, 127);
    // The cap is only read when its entry lies inside the program ROM, and a cap of 0 still leaves
    // rate 1.
    if (kRateLimit + uint32_t(level) < program.size) {
      rate = std::min<int>(rate, program.at(kRateLimit + uint32_t(level)));
      if (rate == 0) rate = 1;
    }
    envLevel[i] = uint8_t(level);
    envRate[i] = uint8_t(rate);
    board->lpEnvelope(work.clock, Cause::NoteEnvelope, v, envLevel[i], envRate[i], nextRandom());
    const PcmCost end = layers == 1 ? kCostLayerEndOnly : j == 0 ? kCostLayerEndFirst : kCostLayerEndSecond;
    work.run(kPcmCosts[end], kMaskNoBoard);
  }

  LfoPart& l = lfo[pi];
  l.bendRange = patch[4];
  std::array<PitchVoice, 2> pv{};
  for (int j = 0; j < layers; ++j) {
    const size_t i = choice.assign[size_t(j)];
    pv[size_t(j)] = PitchVoice{layer[size_t(j)].rootKey, layer[size_t(j)].sampleTune, layer[size_t(j)].loopFine,
                               voiceDetune[i]};
  }
  // Rhythm notes hand part byte 2 to the pitch step as a shift, whereas melodic notes already
  // applied it to noteKey.
  const std::optional<uint8_t> shift = rhythm ? std::optional<uint8_t>(patch[2]) : std::nullopt;
  const NotePitches np = notePitches(program, std::span<const PitchVoice>(pv.data(), size_t(layers)), noteKey,
                                     params.system[0], patch[3], program.at(kDetuneAmount + patch[18]), shift,
                                     bendTerm(l.bend, l.bendRange));
  for (int j = 0; j < layers; ++j) {
    const int v = choice.assign[size_t(j)];
    basePitch[size_t(v)] = np.base[size_t(j)];
    board->lpPitch(work.clock, Cause::NotePitch, v, frequencyWord(program, np.pitch[size_t(j)]));
  }

  // Each touched group's enable byte is written once, after all layers are ready.
  uint8_t groups = 0;
  for (int j = 0; j < layers; ++j) {
    const int v = choice.assign[size_t(j)];
    groupEnable[size_t(v >> 3)] |= uint8_t(1u << (v & 7));
    groups |= uint8_t(1u << (v >> 3));
  }
  for (int g = 0; g < 8; ++g) {
    if (groups & (1u << g)) board->lpEnableGroup(work.clock, Cause::NoteSetup, g, groupEnable[size_t(g)]);
  }
}

template void Cm32pControl::noteOn(PcmWork&, int, uint8_t, uint8_t);
template void Cm32pControl::noteOnPart(PcmWork&, int, uint8_t, uint8_t);

}  // namespace cm64sim::pcm
