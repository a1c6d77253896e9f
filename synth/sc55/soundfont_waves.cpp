/*
 * Replaces the ROM waveforms that SC-55 tones use with SoundFont regions, producing an edited
 * sound-data image and new wave banks. Substitution::run decodes the image and gathers every tone
 * the melodic and rhythm preset tables reach. For each of a tone's two partials, it has ranges
 * find up to 16 key ranges of SoundFont zones. placeRegion reads each region once, scales it
 * toward the loudness of the ROM sample it stands in for, and passes it to Banks::place, which
 * stores it as differences in banks spaced 0x100000 apart. makeSample writes a sample record that
 * points at the placement. At the end, new groups and samples are appended to the sample bank,
 * which is re-encoded at the end of the image; any error abandons the whole run.
 */
#include "synth/sc55/soundfont_waves.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

#include "synth/resample/same_math.h"
#include "platform/byte_order.h"
#include "synth/sc55/sound_data.h"

namespace sc55 {

namespace soundfont_detail {

namespace {

// RMS loudness is taken over at most this many values.
constexpr size_t kLoudnessValues = 4096;

// One wave ROM sample as the tone generator decodes it: a signed byte scaled
// by the exponent nibble the first 32 KiB of the ROM keep for its 16-sample
// run.
int32_t decodeWave(std::span<const uint8_t> rom, uint32_t n) {
  const int32_t b = int8_t(rom[n]);
  const uint8_t exponents = rom[n >> 5];
  // Each exponent byte serves 32 samples, the low nibble for the first 16 and the high nibble for
  // the next 16: sample 0x35 uses the high nibble of byte 1.
  const uint32_t x = (n & 16) ? exponents >> 4 : exponents & 15;
  // Example: byte -3 with exponent 2 shifts -6144 right by 8 to -24. The last step halves with
  // rounding up, which gives -12.
  const int32_t v = (b * 2048) >> ((10 - x) & 15);
  return (v >> 1) + (v & 1);
}

}  // namespace

// For a looped waveform, the RMS level is always taken over 4096 values, with the loop repeated
// past the end, so a short loop is weighed as it sounds when held.
double Loudness(const std::vector<int32_t>& values, uint32_t loop, bool looped) {
  if (values.empty()) return 0;
  const size_t n = values.size();
  const size_t taken = looped ? kLoudnessValues : std::min(n, kLoudnessValues);
  const size_t loopLength = n - std::min<size_t>(loop, n - 1);
  double sum = 0;
  for (size_t i = 0; i < taken; ++i) {
    // loopLength is at least 1, even when the loop offset lies at or past the end. Example: 10
    // values looping from 6 give a length of 4, so steps 10, 13 and 14 read values 6, 9 and 6.
    const size_t at = i < n ? i : n - loopLength + (i - n) % loopLength;
    const double v = values[at];
    sum += v * v;
  }
  return std::sqrt(sum / double(taken));
}

// Rebuilds absolute values by a running sum of the stored differences, from start through end
// inclusive. It returns nothing when the sample's ROM is not one of the first three, is shorter
// than a bank, or the sample's points are out of order.
std::optional<RomWaveform> RomSampleValues(const SampleBank::Sample& sample, const WaveRoms& roms) {
  const auto& d = sample.descriptor;  // record byte b is d[b - 2]
  const uint32_t start = byte_order::load_be24(&d[1]);
  // The 16-bit end offset and loop length each get four more bits from the size extension: the low
  // nibble for the end and the high nibble for the loop.
  const uint32_t endOffset = uint32_t(byte_order::load_be16(&d[6])) | uint32_t(sample.sizeExtension & 15) << 16;
  const uint32_t loopLength = uint32_t(byte_order::load_be16(&d[8])) | uint32_t(sample.sizeExtension >> 4) << 16;
  const uint32_t end = start + endOffset;
  const uint32_t loopStart = end - loopLength;
  // The ROM number comes from bits 21 to 23 of the loop start; positions within that ROM come from
  // the low 20 bits of each point.
  const uint32_t rom = (loopStart >> 21) & 7;
  if (rom > 2 || roms[rom].size() < kBankSize) return std::nullopt;
  const uint32_t s = start & 0xFFFFF;
  const uint32_t l = loopStart & 0xFFFFF;
  const uint32_t e = end & 0xFFFFF;
  if (!(s <= l && l <= e)) return std::nullopt;
  RomWaveform waveform;
  // The end is inclusive, so a sample from 100 to 199 yields 100 values.
  waveform.values.reserve(e - s + 1);
  int32_t sum = 0;
  for (uint32_t n = s; n <= e; ++n) {
    sum += decodeWave(roms[rom], n);
    waveform.values.push_back(sum);
  }
  waveform.loopOffset = l - s;
  return waveform;
}

// The number of values place will store: a one-shot gains 32 fade values and 4 silent ones, and a
// loop from the first value gains one copied value.
uint64_t Banks::placedCount(uint64_t count, uint32_t loop, bool looped) {
  if (!looped) return count + 36;
  return loop == 0 ? count + 1 : count;
}

Banks::Placement Banks::place(const std::vector<int32_t>& values, uint32_t loop, bool looped) {
  // An empty or oversized waveform returns a default Placement, and nothing is stored.
  if (placedCount(values.size(), loop, looped) > kBankSize || values.empty()) return {};
  std::vector<int32_t> v;
  if (!looped) {
    v = values;
    const int64_t last = values.back();
    // The fade steps down linearly from the last value, so 320 becomes 310, 300 and so on to 0.
    // The loop then covers the four zeros that follow.
    for (int i = 1; i <= 32; ++i) v.push_back(int32_t((32 - i) * last / 32));
    loop = uint32_t(v.size());
    v.insert(v.end(), 4, 0);
  } else if (loop == 0) {
    v.reserve(values.size() + 1);
    // A loop at the very start moves to 1 by putting a copy of the last value in front, because
    // the seam adjustment below writes entries before the loop.
    v.push_back(values.back());
    v.insert(v.end(), values.begin(), values.end());
    loop = 1;
  } else {
    v = values;
  }
  const uint32_t count = uint32_t(v.size());
  // A waveform that does not fit in the current bank opens a new one, and the old bank's remaining
  // space stays unused. No more than m_limit banks are made.
  if (m_banks.empty() || uint64_t(m_fill) + count > kBankSize) {
    if (m_banks.size() >= m_limit) return {};
    m_banks.emplace_back();
    m_fill = 0;
  }
  std::vector<int32_t>& bank = m_banks.back();
  bank.resize(size_t(m_fill) + count);
  int32_t* d = bank.data() + m_fill;
  // Values are stored as differences from the previous value, the first one absolute, which is the
  // form RomSampleValues sums when decoding.
  for (uint32_t k = 0; k < count; ++k) d[k] = v[k] - (k ? v[k - 1] : 0);
  // The wrap from the end into the loop is seamless; the first pass is
  // bent over up to 64 values so that it, too, reaches the loop start from
  // the loop end's value.
  d[loop] = v[loop] - v[count - 1];
  // delta is the gap the first pass would be left with: its running sum reaches v[loop - 1], but
  // d[loop] now assumes v[count - 1]. Spreading delta over the n entries before the loop makes
  // them add up to exactly delta despite truncating division. With loop 100 and delta 128, each of
  // d[36] to d[99] gains 2.
  const int64_t delta = int64_t(v[count - 1]) - v[loop - 1];
  const uint32_t n = std::min<uint32_t>(loop, 64);
  for (uint32_t k = 0; k < n; ++k) {
    d[loop - n + k] += int32_t((int64_t(k) + 1) * delta / n - int64_t(k) * delta / n);
  }
  Placement placement;
  // Banks begin 0x100000 apart in the address space, starting from kFirstBankAddress.
  placement.address = kFirstBankAddress + 0x100000 * uint32_t(m_banks.size() - 1) + m_fill;
  placement.lengthMinus1 = count - 1;
  // The end address minus this field is the loop start, the way RomSampleValues reads it back:
  // count 1000 with loop 200 stores 999 and 799.
  placement.loopLengthMinus1 = count - 1 - loop;
  placement.placed = true;
  m_fill += count;
  return placement;
}

}  // namespace soundfont_detail

namespace {

using soundfont_detail::Banks;

constexpr const char* kUnreadable = "SC-55 sound data unreadable";
constexpr const char* kTooManySamples = "too many SoundFont samples";
constexpr const char* kTooManyGroups = "too many SoundFont groups";
constexpr const char* kSamplesUnreadable = "SoundFont sample data could not be read";
constexpr const char* kNoPresets = "SoundFont has no GS presets";
constexpr const char* kDoNotFit = "SoundFont waveforms do not fit";

// Byte offsets of the two partials' group references within a patch record.
constexpr size_t kPartialGroupOffsets[2] = {32 + 2, 124 + 2};
// A pitch offset plus kOffsetBias must land in 0 to kOffsetSpan, or the tone is not given that
// zone.
constexpr int32_t kOffsetBias = 64511;
constexpr int32_t kOffsetSpan = 192535;
// A group reference of 0xFFFF means the partial uses no group.
constexpr uint16_t kNoGroup = 0xFFFF;

// A tone as first reached from the preset tables: the bank and program or drum key that reach it
// and, for rhythm, the note it plays at.
struct ToneUse {
  uint16_t tone;
  bool rhythm;
  uint16_t bank;
  uint16_t program;
  uint8_t key;
  uint8_t note;
};

// A run of keys that all play one zone at one pitch offset.
struct Range {
  uint8_t first;
  uint8_t last;
  SoundFont::Zone zone;
  int32_t offset;
};

using RegionKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, bool>;

// One substitution pass. It holds a working copy of the image, the sound data decoded from it, the
// banks filled so far, and caches so that each ROM sample's loudness and each SoundFont region's
// placement are worked out only once. run fills m_soundData, m_layout and m_levels, which the
// other methods read, so they work only inside run.
class Substitution {
 public:
  Substitution(std::span<const uint8_t> image, const WaveRoms& roms, const SoundFont& font, uint32_t bankLimit)
      : m_edited(image.begin(), image.end()), m_roms(roms), m_font(font), m_banks(bankLimit) {}

  const char* run(const MelodicPresetTable& melodic, const RhythmPresetTable& rhythm, SoundFontWaves& out);

 private:
  bool hasPreset(uint16_t bank, uint16_t program) const {
    return std::any_of(m_font.presets().begin(), m_font.presets().end(),
                       [&](const SoundFont::Preset& p) { return p.bank == bank && p.program == program; });
  }
  size_t groupReferenceAt(uint16_t tone, int partial) const {
    // Tones below 224 have their records right after the header; the others follow the tables,
    // from tablesEnd.
    const size_t record = tone < 224 ? SoundData::kHeaderSize + SC55PatchTable::kRecordSize * tone
                                     : m_layout.tablesEnd + SC55PatchTable::kRecordSize * (tone - 224);
    return record + kPartialGroupOffsets[partial];
  }
  // 0: replaced, 1: no usable zone, 2: not placed; an error text ends it all.
  int replacePartial(const ToneUse& use, uint16_t bank, uint16_t program, int partial, const char*& error);
  std::vector<Range> ranges(const ToneUse& use, uint16_t bank, uint16_t program) const;
  std::optional<uint16_t> romSample(const SampleBank::Group& group, const ToneUse& use, const Range& range) const;
  double romLoudness(uint16_t number);
  std::optional<Banks::Placement> placeRegion(const SoundFont::Zone& zone, double romLoudness, double& placedLoudness,
                                              const char*& error);
  SampleBank::Sample makeSample(const SampleBank::Sample* rom, double romLoudness, double placedLoudness,
                                const SoundFont::Zone& zone, int32_t offset, const Banks::Placement& placed) const;

  std::vector<uint8_t> m_edited;
  WaveRoms m_roms;
  const SoundFont& m_font;
  Banks m_banks;
  SoundData m_soundData;
  SoundDataLayout m_layout{};
  const EnvelopeLevelTables* m_levels = nullptr;
  std::vector<SampleBank::Group> m_newGroups;
  std::vector<SampleBank::Sample> m_newSamples;
  // Numbers for the next new sample and group, continuing after the highest ones already in the
  // bank.
  uint32_t m_nextSample = 0;
  uint32_t m_nextGroup = 0;
  uint32_t m_regionsPlaced = 0;
  std::map<uint16_t, double> m_romLoudness;
  struct PlacedRegion {
    Banks::Placement placement;
    double loudness;
  };
  // Keyed by region bounds and looping, so zones that share a region also share one placement.
  std::map<RegionKey, PlacedRegion> m_regions;
};

// The pitch offset in tenths of a cent that the sample needs, or nothing
// when the engine cannot play it at that pitch.
std::optional<int32_t> pitchOffset(const SoundFont::Zone& zone, const ToneUse& use) {
  if (zone.sampleRate <= 0) return std::nullopt;
  double base;
  if (use.rhythm) {
    const int32_t k = zone.fixedKey != 0xFF ? zone.fixedKey : use.key;
    // A drum keeps its note and shifts it by the key's distance from the root, scaled by scale
    // tuning. Note 60, key 62, root 60 and 100 cents per key give 60000 - 2000 = 58000.
    base = double(use.note) * 1000 - double(k - zone.rootKey) * zone.scaleTuning * 10;
  } else {
    // A melodic offset depends only on the root key, not on the key played.
    base = double(zone.rootKey) * 1000;
  }
  const double log2Rate = patchsrc::same_math::log(double(zone.sampleRate) / 32000.0) /
                          patchsrc::same_math::log(2.0);
  // The units are tenths of a cent: the tune in cents times -10, plus 12000 per octave of sample
  // rate below 32000. A 16000 Hz sample at root 60 with no tune gives 60000 + 12000 = 72000.
  const double offset = zone.tune * -10.0 + log2Rate * -12000.0 + base;
  // Tested before rounding, so that no far-off value reaches lround.
  if (!(offset + kOffsetBias >= -1 && offset + kOffsetBias <= kOffsetSpan + 1)) return std::nullopt;
  const int32_t rounded = int32_t(std::lround(offset));
  if (rounded + kOffsetBias < 0 || rounded + kOffsetBias > kOffsetSpan) return std::nullopt;
  return rounded;
}

std::vector<Range> Substitution::ranges(const ToneUse& use, uint16_t bank, uint16_t program) const {
  std::array<std::optional<SoundFont::Zone>, 128> zones;
  if (use.rhythm) {
    // A drum uses a single zone, found at its key with velocity 100, with program 0 of the bank
    // tried when the program has none. Every key gets that zone.
    std::optional<SoundFont::Zone> zone = m_font.find(bank, program, use.key, 100);
    if (!zone) zone = m_font.find(bank, 0, use.key, 100);
    zones.fill(zone);
  } else {
    // A melodic tone looks up a zone for every key, each at velocity 100.
    for (int key = 0; key < 128; ++key) zones[size_t(key)] = m_font.find(bank, program, uint8_t(key), 100);
  }
  std::array<std::optional<int32_t>, 128> offsets;
  int firstKept = -1;
  for (int key = 0; key < 128; ++key) {
    if (!zones[size_t(key)]) continue;
    const std::optional<int32_t> offset = pitchOffset(*zones[size_t(key)], use);
    // A zone the offset test rejects is dropped here and then filled in like a missing key.
    if (!offset) {
      zones[size_t(key)].reset();
      continue;
    }
    offsets[size_t(key)] = *offset;
    if (firstKept < 0) firstKept = key;
  }
  if (firstKept < 0) return {};
  for (int key = 0; key < 128; ++key) {
    if (zones[size_t(key)]) continue;
    // Keys below the first kept zone take that zone. Later gaps copy the key below, which is
    // already filled, so each gap extends the range beneath it.
    const size_t from = size_t(key < firstKept ? firstKept : key - 1);
    zones[size_t(key)] = zones[from];
    offsets[size_t(key)] = offsets[from];
  }
  std::vector<Range> found;
  for (int key = 0; key < 128; ++key) {
    // Adjacent keys with equal zones merge. Offsets are not compared, because for one use the
    // offset follows from the zone.
    if (!found.empty() && found.back().zone == *zones[size_t(key)]) {
      found.back().last = uint8_t(key);
    } else {
      found.push_back({uint8_t(key), uint8_t(key), *zones[size_t(key)], *offsets[size_t(key)]});
    }
  }
  // While there are more than 16 ranges, the neighbouring pair with the smallest combined span
  // merges, the first such pair on ties. The merged range keeps the zone and offset of the wider
  // of the two, or of the first when both are equally wide.
  while (found.size() > 16) {
    size_t best = 0;
    int bestSpan = 1 << 30;
    for (size_t i = 0; i + 1 < found.size(); ++i) {
      const int span = found[i + 1].last - found[i].first + 1;
      if (span < bestSpan) {
        bestSpan = span;
        best = i;
      }
    }
    Range& a = found[best];
    const Range& b = found[best + 1];
    const bool keepSecond = (b.last - b.first) > (a.last - a.first);
    if (keepSecond) {
      a.zone = b.zone;
      a.offset = b.offset;
    }
    a.last = b.last;
    found.erase(found.begin() + std::ptrdiff_t(best) + 1);
  }
  return found;
}

std::optional<uint16_t> Substitution::romSample(const SampleBank::Group& group, const ToneUse& use,
                                                const Range& range) const {
  // Looks for a ROM sample of the group to take level and flags from. It tries the group's choice
  // for the drum note or the range's middle key, then for the range's ends and key 60, then each
  // of the group's zone samples in order.
  const SampleBank& bank = m_soundData.storage().sampleBank;
  auto valid = [&](std::optional<uint16_t> number) -> std::optional<uint16_t> {
    // A number with bit 15 set, or one not in the bank, is not usable. The lookup is a binary
    // search, so it needs the bank's samples ordered by number.
    if (!number || (*number & 0x8000)) return std::nullopt;
    const auto& samples = bank.samples();
    const auto it = std::lower_bound(samples.begin(), samples.end(), *number,
                                     [](const SampleBank::Sample& s, uint16_t n) { return s.number < n; });
    if (it == samples.end() || it->number != *number) return std::nullopt;
    return *number;
  };
  const int first = use.rhythm ? use.note : (range.first + range.last) / 2;
  for (int key : {first, int(range.first), int(range.last), 60}) {
    if (auto number = valid(bank.select(group.number, uint8_t(key)))) return number;
  }
  for (int zone = 0; zone < SampleBank::kZones; ++zone) {
    if (auto number = valid(group.sampleNumber(zone))) return number;
  }
  return std::nullopt;
}

double Substitution::romLoudness(uint16_t number) {
  // Results are cached by sample number; a sample that cannot be decoded is cached as 0.
  if (auto it = m_romLoudness.find(number); it != m_romLoudness.end()) return it->second;
  // Only numbers that romSample found in the bank reach this point, so the lookup finds its
  // sample.
  const auto& samples = m_soundData.storage().sampleBank.samples();
  const auto it = std::lower_bound(samples.begin(), samples.end(), number,
                                   [](const SampleBank::Sample& s, uint16_t n) { return s.number < n; });
  double loudness = 0;
  if (const auto waveform = soundfont_detail::RomSampleValues(*it, m_roms)) {
    // Bit 1 of descriptor byte 10 marks a one-shot sample; makeSample sets the same bit for
    // regions that do not loop.
    const bool oneShot = it->descriptor[10] & 2;
    loudness = soundfont_detail::Loudness(waveform->values, waveform->loopOffset, !oneShot);
  }
  m_romLoudness[number] = loudness;
  return loudness;
}

std::optional<Banks::Placement> Substitution::placeRegion(const SoundFont::Zone& zone, double romLoudness,
                                                          double& placedLoudness, const char*& error) {
  // A region seen before returns its first placement and loudness, even when it was not placed, so
  // its scaling follows the ROM sample it was first matched with.
  const RegionKey key{zone.start, zone.end, zone.loopStart, zone.loopEnd, zone.looped};
  if (auto it = m_regions.find(key); it != m_regions.end()) {
    placedLoudness = it->second.loudness;
    return it->second.placement;
  }
  // Compressed samples read as PCM would play as noise.
  if (zone.compressed) {
    error = kSamplesUnreadable;
    return std::nullopt;
  }
  // A looped region ends at its loop end; samples after that are not kept.
  const uint32_t end = zone.looped ? zone.loopEnd : zone.end;
  const uint32_t count = end - zone.start;
  const uint32_t loop = zone.looped ? zone.loopStart - zone.start : 0;
  // Too long for a bank: not placed, and not read either.
  if (count == 0 || Banks::placedCount(count, loop, zone.looped) > soundfont_detail::kBankSize) {
    // Caching the unplaced region keeps later uses from trying it again.
    m_regions[key] = {{}, 0};
    return Banks::Placement{};
  }
  std::vector<int16_t> samples(count);
  if (!m_font.readSamples(zone.start, count, samples.data())) {
    error = kSamplesUnreadable;
    return std::nullopt;
  }
  std::vector<int32_t> values(samples.begin(), samples.end());
  int32_t peak = 1;
  for (int32_t v : values) peak = std::max(peak, std::abs(v));
  const double regionLoudness = soundfont_detail::Loudness(values, loop, zone.looped);
  // Without a ROM loudness to match, the gain is 8 reduced by the zone's attenuation, 10 to the
  // power of minus centibels over 200: 200 cB gives 0.8.
  double gain = romLoudness > 0 && regionLoudness > 0
                    ? romLoudness / regionLoudness
                    : 8 * patchsrc::same_math::exp(-double(zone.attenuation) / 200 * patchsrc::same_math::log(10.0));
  // The scaled peak may not pass 262136, eight times the 16-bit maximum. peak starts at 1, so a
  // silent region needs no special case.
  gain = std::min(gain, 262136.0 / peak);
  for (int32_t& v : values) v = int32_t(std::lround(gain * v));
  placedLoudness = soundfont_detail::Loudness(values, loop, zone.looped);
  const Banks::Placement placement = m_banks.place(values, loop, zone.looped);
  m_regions[key] = {placement, placedLoudness};
  // A region that did not fit is cached as well, with the Placement that place returned.
  if (placement.placed) ++m_regionsPlaced;
  return placement;
}

SampleBank::Sample Substitution::makeSample(const SampleBank::Sample* rom, double romLoudness, double placedLoudness,
                                            const SoundFont::Zone& zone, int32_t offset,
                                            const Banks::Placement& placed) const {
  SampleBank::Sample sample;
  sample.number = uint16_t(m_nextSample);
  auto& d = sample.descriptor;  // record byte b is d[b - 2]
  // The level stays 127 when there is no ROM sample or it measured silent.
  uint8_t level = 127;
  if (rom && romLoudness > 0) {
    const auto& map = m_levels->levelMap;
    const auto& curve = m_levels->levelCurve;
    const uint8_t l = rom->descriptor[0] & 0x7F;
    // perStep is the average log step of the level curve over its top 64 entries. The log ratio of
    // placed to ROM loudness, counted in those steps, is added to the ROM level's map value, and
    // the level whose map value lies nearest is chosen; the ROM's own level is kept unless another
    // is strictly nearer.
    const double perStep =
        (patchsrc::same_math::log(double(curve[255])) - patchsrc::same_math::log(double(curve[191]))) / 64;
    double f = 0;
    if (placedLoudness > 0 && std::isfinite(perStep) && perStep != 0) {
      f = patchsrc::same_math::log(placedLoudness / romLoudness) / perStep;
    }
    const double target = map[l] + f;
    level = l;
    double nearest = std::fabs(map[l] - target);
    for (int i = 1; i < 128; ++i) {
      const double distance = std::fabs(map[size_t(i)] - target);
      if (distance < nearest) {
        nearest = distance;
        level = uint8_t(i);
      }
    }
  }
  d[0] = level;
  // The address's low 24 bits go in the descriptor and its top byte in addressExtension. Lengths
  // keep 16 bits each in the descriptor and their bits 16 to 19 in the two nibbles of
  // sizeExtension, where RomSampleValues reads them.
  byte_order::store_be24(&d[1], placed.address & 0xFFFFFF);
  byte_order::store_be16(&d[6], uint16_t(placed.lengthMinus1));
  byte_order::store_be16(&d[8], uint16_t(placed.loopLengthMinus1));
  sample.sizeExtension = uint8_t((placed.lengthMinus1 >> 16 & 15) | (placed.loopLengthMinus1 >> 16 & 15) << 4);
  sample.addressExtension = uint8_t(placed.address >> 24);
  // Keeps the ROM sample's flags above bit 1 and sets bit 1 for a region that does not loop.
  d[10] = uint8_t((rom ? rom->descriptor[10] & 0xFC : 0) + (zone.looped ? 0 : 2));
  // coarse is the offset rounded to the nearest thousand; adding 128500 keeps the division on
  // positive values. rest is what that rounding leaves, stored as the 16-bit value rest + 1024.
  // Offset 54447 gives coarse 54 and rest -447, so bytes 2 and 65.
  const int32_t coarse = offset < -500 ? 0 : std::clamp((offset + 128500) / 1000 - 128, 0, 127);
  const int32_t rest = coarse * 1000 - offset;
  d[11] = uint8_t(coarse);
  d[12] = uint8_t((rest + 1024) >> 8);
  d[13] = uint8_t(rest);
  d[14] = 4;
  d[15] = 0;
  return sample;
}

int Substitution::replacePartial(const ToneUse& use, uint16_t bank, uint16_t program, int partial,
                                 const char*& error) {
  const size_t at = groupReferenceAt(use.tone, partial);
  const uint16_t groupNumber = byte_order::load_be16(&m_edited[at]);
  if (groupNumber == kNoGroup) return 1;
  const auto& groups = m_soundData.storage().sampleBank.groups();
  const auto group = std::lower_bound(groups.begin(), groups.end(), groupNumber,
                                      [](const SampleBank::Group& g, uint16_t n) { return g.number < n; });
  // A reference to a group missing from the bank leaves the partial as it is.
  if (group == groups.end() || group->number != groupNumber) return 1;
  const std::vector<Range> found = ranges(use, bank, program);
  if (found.empty()) return 1;

  // The new group starts as a copy of the ROM group, so every field other than the number, upper
  // keys and sample numbers carries over.
  SampleBank::Group made = *group;
  std::vector<SampleBank::Sample> samples;
  const auto& bankSamples = m_soundData.storage().sampleBank.samples();
  for (const Range& range : found) {
    const std::optional<uint16_t> romNumber = romSample(*group, use, range);
    const SampleBank::Sample* rom = nullptr;
    double loudness = 0;
    if (romNumber) {
      rom = &*std::lower_bound(bankSamples.begin(), bankSamples.end(), *romNumber,
                               [](const SampleBank::Sample& s, uint16_t n) { return s.number < n; });
      loudness = romLoudness(*romNumber);
    }
    double placedLoudness = 0;
    const std::optional<Banks::Placement> placed = placeRegion(range.zone, loudness, placedLoudness, error);
    // A read error ends the whole run. A region that did not fit leaves the partial on its ROM
    // group, and no samples or group of this partial are added.
    if (!placed) return -1;
    if (!placed->placed) return 2;
    // Counts this partial's samples that are not yet committed, so new numbers stay below
    // kMaxSamples.
    if (m_nextSample + samples.size() >= SampleBank::kMaxSamples) {
      error = kTooManySamples;
      return -1;
    }
    SampleBank::Sample sample = makeSample(rom, loudness, placedLoudness, range.zone, range.offset, *placed);
    sample.number = uint16_t(m_nextSample + samples.size());
    samples.push_back(sample);
  }
  // Group numbers stay below 65534, which keeps them away from kNoGroup.
  if (m_nextGroup >= 65534) {
    error = kTooManyGroups;
    return -1;
  }
  made.number = uint16_t(m_nextGroup++);
  for (int zone = 0; zone < SampleBank::kZones; ++zone) {
    // Zones past the last range repeat its sample with upper key 127. With three ranges ending at
    // 40, 70 and 127, zones 3 onward use the third sample.
    const size_t from = std::min(size_t(zone), samples.size() - 1);
    made.upperKeys[size_t(zone)] = size_t(zone) < found.size() ? found[size_t(zone)].last : 127;
    byte_order::store_be16(&made.sampleNumbers[2 * size_t(zone)], samples[from].number);
  }
  // Committed only after every range has been placed, so an abandoned partial adds no samples or
  // group.
  m_nextSample += uint32_t(samples.size());
  m_newSamples.insert(m_newSamples.end(), samples.begin(), samples.end());
  m_newGroups.push_back(made);
  // The patch record now names the new group in place of the ROM one.
  byte_order::store_be16(&m_edited[at], made.number);
  return 0;
}

const char* Substitution::run(const MelodicPresetTable& melodic, const RhythmPresetTable& rhythm,
                              SoundFontWaves& out) {
  const std::optional<SoundDataLayout> layout = SoundData::layout(m_edited.data(), m_edited.size());
  if (!layout || !m_soundData.loadEncoded(m_edited.data(), m_edited.size()) ||
      !m_soundData.storage().tables.envelopeLevelTables) {
    return kUnreadable;
  }
  m_layout = *layout;
  m_levels = &*m_soundData.storage().tables.envelopeLevelTables;
  // Version 15 images hold 386 patch records; older ones hold 224.
  const uint32_t tones = m_layout.version < 15 ? 224 : 386;
  const SampleBank& bank = m_soundData.storage().sampleBank;
  // New numbers continue after the last sample and group, which are the highest when the lists are
  // ordered by number.
  m_nextSample = bank.samples().empty() ? 0 : uint32_t(bank.samples().back().number) + 1;
  m_nextGroup = uint32_t(bank.groups().back().number) + 1;

  // Every tone once, at its first use.
  std::vector<ToneUse> uses;
  std::vector<bool> seen(tones, false);
  auto add = [&](uint16_t word, ToneUse use) {
    // Words with bit 15 set, or past the tone count, are not tones. A tone reached again keeps the
    // use that reached it first.
    if ((word & 0x8000) || word >= tones || seen[word]) return;
    seen[word] = true;
    use.tone = word;
    uses.push_back(use);
  };
  // Order of first use: bank 0 melodic programs first, then the drum sets, then the other melodic
  // rows, where each row number is the bank.
  for (uint16_t program = 0; program < 128; ++program) add(melodic.words[program], {0, false, 0, program, 0, 0});
  for (uint16_t program = 0; program < 128; ++program) {
    const uint8_t set = rhythm.bytes[program];
    // Drum set numbers above 13 are skipped. A set's record starts at 128 + 1164 * set and holds a
    // 16-bit tone word per key, then from byte 384 a note per key, where 128 or more marks an
    // unused key.
    if (set > 13) continue;
    const uint8_t* record = &rhythm.bytes[128 + 1164 * size_t(set)];
    for (int key = 0; key < 128; ++key) {
      const uint8_t note = record[384 + key];
      if (note >= 128) continue;
      add(byte_order::load_be16(record + 2 * key), {0, true, 128, program, uint8_t(key), note});
    }
  }
  for (uint16_t row = 1; row < 128; ++row) {
    for (uint16_t program = 0; program < 128; ++program) {
      add(melodic.words[size_t(row) * 128 + program], {0, false, row, program, 0, 0});
    }
  }

  for (const ToneUse& use : uses) {
    uint16_t presetBank = use.bank;
    uint16_t presetProgram = use.program;
    // A missing preset falls back to bank 0 with the same program for melodic tones, and to bank
    // 128 program 0 for drums.
    if (!hasPreset(presetBank, presetProgram)) {
      presetBank = use.rhythm ? 128 : 0;
      presetProgram = use.rhythm ? 0 : use.program;
      if (!hasPreset(presetBank, presetProgram)) {
        ++out.tonesWithoutZones;
        continue;
      }
    }
    bool replaced = false;
    bool notPlaced = false;
    for (int partial = 0; partial < 2; ++partial) {
      const char* error = nullptr;
      const int outcome = replacePartial(use, presetBank, presetProgram, partial, error);
      if (outcome < 0) return error;
      replaced = replaced || outcome == 0;
      notPlaced = notPlaced || outcome == 2;
    }
    // A tone counts as replaced when either partial was, as not placed when a partial failed only
    // on placement, and otherwise as without zones.
    if (replaced) {
      ++out.tonesReplaced;
    } else if (notPlaced) {
      ++out.tonesNotPlaced;
    } else {
      ++out.tonesWithoutZones;
    }
  }
  if (out.tonesReplaced == 0) return kNoPresets;

  std::vector<SampleBank::Group> groups = bank.groups();
  groups.insert(groups.end(), m_newGroups.begin(), m_newGroups.end());
  std::vector<SampleBank::Sample> samples = bank.samples();
  samples.insert(samples.end(), m_newSamples.begin(), m_newSamples.end());
  SampleBank edited;
  // load may refuse the enlarged bank, which fails the run.
  if (!edited.load(std::move(groups), std::move(samples))) return kDoNotFit;
  const std::vector<uint8_t> encoded = edited.encode();
  // Everything from the sample bank's offset onward is dropped and replaced by the re-encoded
  // bank.
  m_edited.resize(m_layout.sampleBankOffset);
  m_edited.insert(m_edited.end(), encoded.begin(), encoded.end());
  out.image = std::move(m_edited);
  out.banks = m_banks.take();
  out.regionsPlaced = m_regionsPlaced;
  return nullptr;
}

}  // namespace

std::optional<SoundFontWaves> UseSoundFontWaves(std::span<const uint8_t> image, const MelodicPresetTable& melodic,
                                                const RhythmPresetTable& rhythm, const WaveRoms& waveRoms,
                                                const SoundFont& soundFont, const char*& error, uint32_t bankLimit) {
  // error is set only when the run fails; on success the image, banks and counts come back
  // together.
  Substitution substitution(image, waveRoms, soundFont, bankLimit);
  SoundFontWaves waves;
  if (const char* failed = substitution.run(melodic, rhythm, waves)) {
    error = failed;
    return std::nullopt;
  }
  return waves;
}

}  // namespace sc55
