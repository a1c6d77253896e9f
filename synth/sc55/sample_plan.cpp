/*
 * Turns a partial and a key into a sample plan. The partial's pitch comes first. The selection
 * key, taken from the pitch note or a higher struck key and then shifted by partial byte 1, picks
 * a sample from the partial's group through the bank. The sample record's descriptor then gives
 * two start sets. The voice dispatch separately maps a note's two partials onto its voice group.
 */
#include "synth/sc55/sample_plan.h"

#include <algorithm>

namespace sc55 {

std::pair<SampleStartSet, SampleStartSet> SampleStartSets(const SampleBank::Sample& sample) {
  // Record byte i is descriptor byte i - 2; bytes 18 and 19 are the
  // extensions.
  auto byte = [&](int i) -> uint32_t {
    if (i == 18) return sample.sizeExtension;
    if (i == 19) return sample.addressExtension;
    return sample.descriptor[size_t(i - 2)];
  };
  // The start is 24 bits from record bytes 3 to 5. The end adds a length whose bits 16 to 19 come
  // from the low nibble of byte 18. The loop point lies back from the end by a length whose bits
  // 16 to 19 come from the high nibble of byte 18. For example, start 0x010000 with bytes 8, 9 =
  // 10 00 gives end 0x011000, and loop bytes 10, 11 = 08 00 give loop 0x010800.
  const uint32_t s = byte(3) << 16 | byte(4) << 8 | byte(5);
  const uint32_t e = s + (byte(8) << 8) + ((byte(18) & 15) << 16) + byte(9);
  const uint32_t l = e - ((byte(18) >> 4) << 16 | byte(11)) - (byte(10) << 8);
  const uint32_t offset = byte(6) << 8 | byte(7);
  // The 24-bit address arithmetic never carries into the bank byte.
  const uint32_t bank = byte(19) << 24;
  auto word = [&](uint32_t address) { return bank | (address & 0xFFFFFF); };
  const SampleStartSet b{word(s), word(l), word(e), true};
  const SampleStartSet a{word(s + offset), word(l), word(e), true};
  // Set A comes first in the pair.
  return {a, b};
}

std::optional<PartialSamplePlan> PreparePartialSample(const SC55Partial& partial, const SampleBank& bank, uint8_t key,
                                                      uint8_t followKey, uint8_t scaleNote,
                                                      const std::array<uint8_t, 12>& scaleTuning, uint8_t struckKey,
                                                      uint8_t flagByte, uint8_t portamentoStartKey) {
  if (!partial.present) return std::nullopt;
  PartialSamplePlan plan;
  plan.pitch = PreparePartialPitch(key, followKey, scaleNote, partial.bytes.data(), scaleTuning);
  if (!plan.pitch.valid) return std::nullopt;
  // The 256 bit keeps a start key of 0 from looking like a cleared half: start key 60 and note 64
  // give 0x0140013C.
  uint32_t low = 256u | portamentoStartKey;
  uint32_t high = 256u | plan.pitch.note;
  if (flagByte == kNoGlideFromStart) low = 0;
  if (flagByte == kNoGlide) low = high = 0;
  plan.portamentoWord = high << 16 | low;
  // A struck key above the note selects the sample (the note as an 8-bit
  // difference), then the partial's shift: byte 1 = 64 selects there.
  uint8_t select = plan.pitch.note;
  // The difference is read as signed: note 60 and struck key 62 give 254, which is -2, so key 62
  // selects. Struck keys of 128 and above are ignored.
  if (struckKey < 128 && int8_t(uint8_t(plan.pitch.note - struckKey)) < 0) select = struckKey;
  // Partial byte 1 of 60 raises selection key 62 to 66; the result is clamped to 0..127.
  plan.selectionKey = uint8_t(std::clamp(int(select) + 64 - int(partial.bytes[1]), 0, 127));
  const std::optional<uint16_t> number = bank.select(partial.groupNumber(), plan.selectionKey);
  // A missing group, an uncovered key or a zone marked by bit 15 all give no plan.
  if (!number || (*number & 0x8000)) return std::nullopt;
  const std::vector<SampleBank::Sample>& samples = bank.samples();
  const auto found = std::lower_bound(samples.begin(), samples.end(), *number,
                                      [](const SampleBank::Sample& s, uint16_t n) { return s.number < n; });
  if (found == samples.end() || found->number != *number) return std::nullopt;
  plan.sampleNumber = *number;
  std::tie(plan.setA, plan.setB) = SampleStartSets(*found);
  plan.valid = true;
  return plan;
}

PartialDispatch PlanPartialVoiceDispatch(const SC55Patch& tone, uint8_t partialMask,
                                         const std::array<uint8_t, 2>& voices) {
  // voices: the one taken last, then the one taken first.
  PartialDispatch d;
  auto present = [&](int i) {
    const SC55Partial& p = tone.partials[size_t(i)];
    // A partial whose bytes 2 and 3 are both 0xFF counts as absent; mask bit 0 enables partial 1
    // and bit 1 enables partial 2.
    return !(p.bytes[2] == 0xFF && p.bytes[3] == 0xFF) && (partialMask >> i & 1);
  };
  if (present(0)) {
    d.firstPresent = true;
    d.firstVoice = voices[0];
  }
  if (present(1)) {
    d.secondPresent = true;
    d.secondVoice = voices[1];
  }
  return d;
}

}  // namespace sc55
