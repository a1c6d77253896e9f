/*
 * Reads a SoundFont 2 file through the caller's read callback and answers which sample region
 * plays a given bank, program, key and velocity. open walks the RIFF chunks, records where the
 * "smpl" data lies and copies the whole "pdta" list into memory. parseTables then checks the seven
 * preset, instrument and sample tables against one another and keeps them in flat vectors. find
 * walks a preset's zones, and then the zones of each instrument a matching preset zone names,
 * through walkZones, and folds the generators into a Zone. readSamples fetches only the sample
 * ranges a caller asks for and converts them to host order.
 */
#include "synth/sc55/soundfont.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/byte_order.h"

namespace sc55 {

namespace {

// open returns one of these texts on failure and null on success.
constexpr const char* kNotSoundFont = "not a SoundFont 2 file";
constexpr const char* kCutShort = "SoundFont cut short";
constexpr const char* kNoSampleData = "SoundFont has no sample data";
constexpr const char* kPresetDataTooLarge = "SoundFont preset data too large";
constexpr const char* kPresetDataDamaged = "SoundFont preset data is damaged";

// Generator operators the engine reads.
enum : uint16_t {
  // The values are SoundFont 2 generator operator numbers. walkZones keeps amounts only for
  // operators below kStoredOperators; it handles key and velocity ranges and the walk's terminal
  // operator apart.
  kStartOffset = 0,
  kEndOffset = 1,
  kLoopStartOffset = 2,
  kLoopEndOffset = 3,
  kStartCoarseOffset = 4,
  kEndCoarseOffset = 12,
  kInstrumentGenerator = 41,
  kKeyRange = 43,
  kVelocityRange = 44,
  kLoopStartCoarseOffset = 45,
  kFixedKey = 46,
  kAttenuation = 48,
  kLoopEndCoarseOffset = 50,
  kCoarseTune = 51,
  kFineTune = 52,
  kSampleGenerator = 53,
  kSampleModes = 54,
  kScaleTuning = 56,
  kRootKey = 58,
  kStoredOperators = 61,
};

// Compares a four-character chunk or table id, so `bytes` must have four readable bytes.
bool is(const uint8_t* bytes, std::string_view id) { return std::memcmp(bytes, id.data(), 4) == 0; }

// A zone's key and velocity ranges and the amounts of its other generators.
struct ZoneValues {
  uint8_t keyLow = 0;
  uint8_t keyHigh = 127;
  uint8_t velocityLow = 0;
  uint8_t velocityHigh = 127;
  // Indexed by operator. `present` tells a given amount from one left at its default, since zero
  // is itself a valid amount.
  std::array<uint16_t, kStoredOperators> amount{};
  std::array<bool, kStoredOperators> present{};

  bool covers(uint8_t key, uint8_t velocity) const {
    return key >= keyLow && key <= keyHigh && velocity >= velocityLow && velocity <= velocityHigh;
  }
  // get sign-extends, so a stored 0xFFF8 reads as -8. unsignedGet returns the raw amount, and its
  // callers range-check it as a key number.
  int64_t get(uint16_t op) const { return present[op] ? int16_t(amount[op]) : 0; }
  int64_t unsignedGet(uint16_t op) const { return present[op] ? amount[op] : 0; }
};

// Walks the zones of one preset or instrument. The first zone is global when
// its scan ends without the terminal generator, and then every later zone
// starts from its values. Calls `visit(values, index)` for every zone that
// ends with the terminal generator; a true result ends the walk.
template <class Visit>
bool walkZones(const std::vector<uint32_t>& bags, const std::vector<SoundFont::Generator>& generators,
               uint32_t firstBag, uint32_t endBag, uint16_t terminal, Visit&& visit) {
  // Stays at the defaults when the first zone ends with the terminal generator, so later zones
  // then start from scratch.
  ZoneValues global;
  for (uint32_t zone = firstBag; zone < endBag; ++zone) {
    ZoneValues values = zone > firstBag ? global : ZoneValues{};
    const uint32_t first = bags[zone];
    // Clamped to the generator count, so a bag that points past the list reads fewer generators. A
    // zone whose next bag lies below its own gets no generators.
    const uint32_t end = std::min<uint32_t>(bags[zone + 1], uint32_t(generators.size()));
    bool terminated = false;
    for (uint32_t g = first; g < end; ++g) {
      const uint16_t op = uint16_t(generators[g] & 0xFFFF);
      const uint16_t amount = uint16_t(generators[g] >> 16);
      // Ranges hold the low key in the low byte and the high key in the high byte: 0x7F3C covers
      // keys 60 to 127.
      if (op == kKeyRange) {
        values.keyLow = uint8_t(amount);
        values.keyHigh = uint8_t(amount >> 8);
      } else if (op == kVelocityRange) {
        values.velocityLow = uint8_t(amount);
        values.velocityHigh = uint8_t(amount >> 8);
      } else if (op == terminal) {
        terminated = true;
        // The terminal generator's amount is the instrument or sample index. Generators after it
        // in the same zone are ignored.
        if (visit(values, amount)) return true;
        break;
      } else if (op < kStoredOperators) {
        values.amount[op] = amount;
        values.present[op] = true;
      }
    }
    if (zone == firstBag && !terminated) global = values;
  }
  return false;
}

// Checks a table's size against its record size; the table needs two
// records at least (the last one closes the list).
bool recordCount(uint32_t chunkSize, size_t recordSize, size_t& count) {
  // The last record is the list's terminal one, so the table holds count - 1 real entries: 76
  // bytes of phdr give two records and one preset.
  if (chunkSize % recordSize != 0 || chunkSize / recordSize < 2) return false;
  count = chunkSize / recordSize;
  return true;
}

}  // namespace

const char* SoundFont::open(Source source) {
  *this = SoundFont{};
  m_source = source;
  auto read = [&](uint64_t offset, void* destination, size_t length) {
    return m_source.read && m_source.read(m_source.user, offset, destination, length);
  };

  uint8_t header[12];
  if (!read(0, header, sizeof header) || !is(header, "RIFF") || !is(header + 8, "sfbk")) return kNotSoundFont;
  const uint64_t size = byte_order::load_le32(header + 4);
  // The RIFF size counts from the form type onward. Below 12 there is no room for a single chunk
  // header after the type.
  if (size < 12) return kNoSampleData;

  std::vector<uint8_t> pdta;
  bool havePresetData = false;
  const uint64_t riffEnd = size + 8;
  // The walk continues only while a whole 8-byte header fits before the RIFF end. The 12 bytes
  // read also take a LIST's type, which other chunks ignore.
  for (uint64_t offset = 12; offset + 8 <= riffEnd;) {
    uint8_t chunk[12];
    if (!read(offset, chunk, sizeof chunk)) return kCutShort;
    const uint64_t chunkSize = byte_order::load_le32(chunk + 4);
    if (is(chunk, "LIST") && is(chunk + 8, "sdta")) {
      const uint64_t listEnd = offset + 8 + chunkSize;
      for (uint64_t sub = offset + 12; sub + 8 <= listEnd;) {
        uint8_t subHeader[8];
        if (!read(sub, subHeader, sizeof subHeader)) return kCutShort;
        const uint64_t subSize = byte_order::load_le32(subHeader + 4);
        if (is(subHeader, "smpl")) {
          m_sampleOffset = sub + 8;
          // Samples are 16-bit, so an odd trailing byte is not counted. A later "smpl" replaces an
          // earlier one.
          m_sampleCount = uint32_t(subSize / 2);
        }
        // Subchunks inside this list are always stepped over with their pad byte.
        sub += 8 + subSize + (subSize & 1);
      }
    } else if (is(chunk, "LIST") && is(chunk + 8, "pdta")) {
      // The size also counts the 4-byte list type, which is not copied into `pdta`.
      if (chunkSize < 4 || chunkSize > kMaxPresetData) return kPresetDataTooLarge;
      pdta.assign(size_t(chunkSize - 4), 0);
      if (!pdta.empty() && !read(offset + 12, pdta.data(), pdta.size())) return kCutShort;
      havePresetData = true;
    }
    offset += 8 + chunkSize;
    if (chunkSize & 1) {
      // RIFF pads an odd-sized chunk to an even size, but some SoundFont
      // writers leave the pad byte out. A list right behind the chunk, with
      // none at the padded place, shows the pad is missing.
      uint8_t next[5];
      // Example: a 5-byte chunk at 100 ends at 113. If "LIST" begins at 113 and not at 114, the
      // walk stays at 113; otherwise it moves on to 114.
      const bool unpadded = read(offset, next, sizeof next) && is(next, "LIST") && !is(next + 1, "LIST");
      if (!unpadded) offset += 1;
    }
  }
  // A file without samples is reported as such before its tables are parsed.
  if (m_sampleCount == 0) return kNoSampleData;
  if (!havePresetData || !parseTables(pdta)) return kPresetDataDamaged;
  return nullptr;
}

// Builds into a separate object and assigns it only at the end, so on any failure the current
// tables stay as they were.
bool SoundFont::parseTables(const std::vector<uint8_t>& pdta) {
  // Where each table's data begins and how long it is; a later duplicate
  // replaces an earlier one.
  constexpr std::array<std::string_view, 7> kIds = {"phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr"};
  // Record sizes in bytes for phdr, pbag, pgen, inst, ibag, igen and shdr, in the order of kIds
  // and of the enum below.
  constexpr std::array<size_t, 7> kRecordSizes = {38, 4, 4, 22, 4, 4, 46};
  std::array<std::pair<size_t, uint32_t>, 7> chunks{};
  std::array<bool, 7> found{};
  for (uint64_t at = 0; at + 8 <= pdta.size();) {
    const uint8_t* head = pdta.data() + at;
    const uint64_t size = byte_order::load_le32(head + 4);
    // A subchunk that claims more bytes than remain rejects the whole list. Unknown ids are
    // skipped, and a later duplicate replaces an earlier one.
    if (at + 8 + size > pdta.size()) return false;
    for (size_t i = 0; i < kIds.size(); ++i) {
      if (is(head, kIds[i])) {
        chunks[i] = {size_t(at + 8), uint32_t(size)};
        found[i] = true;
      }
    }
    at += 8 + size + (size & 1);
  }
  std::array<size_t, 7> counts{};
  for (size_t i = 0; i < kIds.size(); ++i) {
    if (!found[i] || !recordCount(chunks[i].second, kRecordSizes[i], counts[i])) return false;
  }
  auto record = [&](int table, size_t index) { return pdta.data() + chunks[table].first + kRecordSizes[table] * index; };
  enum { kPhdr, kPbag, kPgen, kInst, kIbag, kIgen, kShdr };

  SoundFont parsed;
  parsed.m_source = m_source;
  parsed.m_sampleOffset = m_sampleOffset;
  parsed.m_sampleCount = m_sampleCount;
  // The last phdr record is the terminal one and only supplies the end bag of the preset before
  // it. Each record holds the program at byte 20, the bank at 22 and the first bag at 24.
  for (size_t i = 0; i + 1 < counts[kPhdr]; ++i) {
    const uint32_t first = byte_order::load_le16(record(kPhdr, i) + 24);
    const uint32_t end = byte_order::load_le16(record(kPhdr, i + 1) + 24);
    // end must stay below the bag count because walkZones reads bags[zone + 1] for a preset's last
    // zone, so one bag record must follow the preset's range.
    if (first > end || end >= counts[kPbag]) return false;
    parsed.m_presets.push_back(
        {byte_order::load_le16(record(kPhdr, i) + 20), byte_order::load_le16(record(kPhdr, i) + 22), first, end});
  }
  // Bags name their first generator; each must lie within the generators
  // (the index of a zone's end may equal the count).
  auto readBags = [&](int bagTable, size_t generatorCount, std::vector<uint32_t>& bags) {
    for (size_t i = 0; i < counts[bagTable]; ++i) {
      const uint32_t index = byte_order::load_le16(record(bagTable, i));
      // An index equal to the generator count is allowed, because the terminal bag closes the last
      // zone with it.
      if (index > generatorCount) return false;
      bags.push_back(index);
    }
    return true;
  };
  auto readGenerators = [&](int table, std::vector<Generator>& generators) {
    for (size_t i = 0; i < counts[table]; ++i) {
      // Packs the operator into the low 16 bits and the amount into the high 16 bits, as walkZones
      // unpacks them.
      generators.push_back(uint32_t(byte_order::load_le16(record(table, i))) |
                           uint32_t(byte_order::load_le16(record(table, i) + 2)) << 16);
    }
  };
  if (!readBags(kPbag, counts[kPgen], parsed.m_presetBags)) return false;
  readGenerators(kPgen, parsed.m_presetGenerators);
  // Every inst record is kept, the terminal one too, so find can take instrument i's end bag from
  // entry i + 1.
  for (size_t i = 0; i < counts[kInst]; ++i) {
    const uint32_t bag = byte_order::load_le16(record(kInst, i) + 20);
    if (bag >= counts[kIbag]) return false;
    parsed.m_instruments.push_back(bag);
  }
  if (!readBags(kIbag, counts[kIgen], parsed.m_instrumentBags)) return false;
  readGenerators(kIgen, parsed.m_instrumentGenerators);
  // The terminal shdr record is dropped. The fields are start at 20, end at 24, loop start and
  // loop end at 28 and 32, rate at 36, pitch at 40, correction at 41 and type at 44; the link at
  // 42 is skipped.
  for (size_t i = 0; i + 1 < counts[kShdr]; ++i) {
    const uint8_t* r = record(kShdr, i);
    parsed.m_samples.push_back({byte_order::load_le32(r + 20), byte_order::load_le32(r + 24),
                                byte_order::load_le32(r + 28), byte_order::load_le32(r + 32),
                                byte_order::load_le32(r + 36), r[40], int8_t(r[41]),
                                int16_t(byte_order::load_le16(r + 44))});
  }
  if (parsed.m_presets.empty()) return false;
  *this = std::move(parsed);
  return true;
}

// Only the first preset with this bank and program is searched, and the first instrument zone that
// covers the note ends the search. From the preset zone, only coarse tune, fine tune and
// attenuation are used.
std::optional<SoundFont::Zone> SoundFont::find(uint16_t bank, uint16_t program, uint8_t key,
                                               uint8_t velocity) const {
  auto preset = std::find_if(m_presets.begin(), m_presets.end(),
                             [&](const Preset& p) { return p.bank == bank && p.program == program; });
  // A preset with no bags has no zones to walk.
  if (preset == m_presets.end() || preset->firstBag >= preset->endBag) return std::nullopt;

  std::optional<Zone> result;
  auto searchInstrument = [&](const ZoneValues& presetZone, uint32_t index) {
    const uint32_t firstBag = m_instruments[index];
    const uint32_t endBag = m_instruments[index + 1];
    return walkZones(
        m_instrumentBags, m_instrumentGenerators, firstBag, endBag, kSampleGenerator,
        [&](const ZoneValues& z, uint16_t sampleIndex) {
          // Sample indexes past the table are passed over, and so are samples with a negative
          // type.
          if (!z.covers(key, velocity) || sampleIndex >= m_samples.size()) return false;
          const SampleHeader& s = m_samples[sampleIndex];
          if (s.sampleType < 0) return false;
          // Sums in 64 bits before any range test: offsets may push them
          // below zero or past 32 bits.
          const int64_t start = int64_t(s.start) + z.get(kStartOffset) + 32768 * z.get(kStartCoarseOffset);
          const int64_t end = int64_t(s.end) + z.get(kEndOffset) + 32768 * z.get(kEndCoarseOffset);
          // Coarse offsets count in units of 32768 samples: a start of 1000 with offset -8 and
          // coarse offset 1 gives 33760. A region outside the "smpl" chunk, or an empty one, is
          // passed over and the walk goes on.
          if (!(0 <= start && start < end && end <= int64_t(m_sampleCount))) return false;
          const int64_t loopStart =
              int64_t(s.loopStart) + z.get(kLoopStartOffset) + 32768 * z.get(kLoopStartCoarseOffset);
          const int64_t loopEnd = int64_t(s.loopEnd) + z.get(kLoopEndOffset) + 32768 * z.get(kLoopEndCoarseOffset);
          // Looping needs bit 0 of the sample modes (values 1 or 3), a loop inside the region and
          // at least two samples in the loop. Otherwise the loop points fall back to the region's
          // ends.
          const bool looped = z.present[kSampleModes] && (z.amount[kSampleModes] & 1) && start <= loopStart &&
                              loopEnd <= end && loopEnd - loopStart > 1;
          Zone found{};
          found.start = uint32_t(start);
          found.end = uint32_t(end);
          found.looped = looped;
          found.loopStart = looped ? uint32_t(loopStart) : uint32_t(start);
          found.loopEnd = looped ? uint32_t(loopEnd) : uint32_t(end);
          // Only the instrument zone's overriding root key counts. Above 127 it is ignored in
          // favour of the sample's pitch, and a sample pitch above 127 gives 60.
          const int64_t root = z.unsignedGet(kRootKey);
          found.rootKey = z.present[kRootKey] && root <= 127 ? uint8_t(root)
                          : s.samplePitch > 127                ? uint8_t(60)
                                                               : s.samplePitch;
          // Preset and instrument tuning add up: instrument coarse 2, preset coarse -1, instrument
          // fine 5 and correction -3 give 5 + 100 - 3 = 102 cents.
          found.tune = int32_t(z.get(kFineTune) + 100 * (presetZone.get(kCoarseTune) + z.get(kCoarseTune)) +
                               presetZone.get(kFineTune) + s.pitchCorrection);
          found.scaleTuning = z.present[kScaleTuning] ? uint16_t(std::clamp<int64_t>(z.get(kScaleTuning), 0, 1200))
                                                      : uint16_t(100);
          // A stored rate of zero is read as 32000.
          found.sampleRate = s.sampleRate == 0 ? 32000 : int32_t(s.sampleRate);
          found.attenuation =
              uint16_t(std::clamp<int64_t>(presetZone.get(kAttenuation) + z.get(kAttenuation), 0, 1440));
          const int64_t fixed = z.unsignedGet(kFixedKey);
          found.fixedKey = z.present[kFixedKey] && fixed <= 127 ? uint8_t(fixed) : uint8_t(0xFF);
          found.compressed = (s.sampleType & 0x10) != 0;
          result = found;
          // True ends both walks, so only the first covering zone is returned.
          return true;
        });
  };
  walkZones(m_presetBags, m_presetGenerators, preset->firstBag, preset->endBag, kInstrumentGenerator,
            [&](const ZoneValues& z, uint16_t instrument) {
              // The instrument index needs a following inst record, and an instrument with no bags
              // is skipped. A false result lets the preset walk try its next zone.
              if (!z.covers(key, velocity) || size_t(instrument) + 1 >= m_instruments.size()) return false;
              if (m_instruments[instrument + 1] <= m_instruments[instrument]) return false;
              return searchInstrument(z, instrument);
            });
  return result;
}

bool SoundFont::readSamples(uint64_t first, size_t count, int16_t* destination) const {
  // Written so that first + count cannot overflow: first 10 with count 5 passes only when the
  // chunk holds at least 15 samples.
  if (first > m_sampleCount || count > m_sampleCount - first) return false;
  if (count == 0) return true;
  if (!m_source.read ||
      !m_source.read(m_source.user, m_sampleOffset + 2 * first, destination, count * sizeof(int16_t))) {
    return false;
  }
  // The file stores little-endian samples.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(destination);
  for (size_t i = 0; i < count; ++i) {
    // The conversion runs in place: each pair of bytes is loaded before its own slot is written.
    destination[i] = int16_t(byte_order::load_le16(bytes + 2 * i));
  }
  return true;
}

}  // namespace sc55
