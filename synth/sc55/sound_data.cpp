/*
 * Reads and writes the sound-data image. layout checks the header and finds where the tables end
 * and the sample bank begins, loadEncoded decodes a whole image into a fresh Storage, and encode
 * writes one from its parts. Every table set is walked generically: Members lists a struct's
 * fields in image order, and encodedSize, put and get recurse through bytes, big-endian words,
 * std::array and those lists. One list therefore drives the size, the writer and the reader. The
 * optional tables follow the velocity curves in eachTable's order, one section per version from 02
 * to 14, and version 15 adds the extra patch records before the sample bank.
 */
#include "synth/sc55/sound_data.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/byte_order.h"

namespace sc55 {

namespace {

constexpr char kMagic[] = "SC55MD";
constexpr size_t kMagicLength = 6;
constexpr size_t kVelocityCurvesSize = 16 * 256;
// 8 header bytes plus 48384 of patch records give 52392, and 4096 bytes of velocity curves bring
// it to 52488, where the version-02 section starts.
constexpr size_t kFirstTablesOffset = SoundData::kVelocityCurvesOffset + kVelocityCurvesSize;  // 52488

// The members of each table set, in the order the image stores them.
template <class T>
struct Members;

// Each specialization hands f the members in the order the image stores them; because encodedSize,
// put and get all use this list, reordering it changes the format and a member left out is neither
// written nor read.
#define SC55_MEMBERS(Type, ...)                       \
  template <>                                         \
  struct Members<Type> {                              \
    static constexpr void each(auto& t, auto&& f) { __VA_ARGS__; } \
  }

SC55_MEMBERS(EnvelopeLevelTables, f(t.levelMap); f(t.levelCurve));
SC55_MEMBERS(EnvelopeKeyTables, f(t.wordTable); f(t.firstCurves); f(t.secondCurves));
SC55_MEMBERS(EnvelopeKeyLevelTables, f(t.head); f(t.curves));
SC55_MEMBERS(PitchEnvelopeDepthTables, f(t.first); f(t.second); f(t.wordTable));
SC55_MEMBERS(PitchEnvelopeTables, f(t.depthTables); f(t.byteTable));
SC55_MEMBERS(SecondEnvelopePcmTables, f(t.byteTable); f(t.wordTable); f(t.tailTable));
SC55_MEMBERS(SecondEnvelopeTargetTables, f(t.first); f(t.second); f(t.wordTable));
SC55_MEMBERS(SecondEnvelopeTimingKeyCurves, f(t.firstCurves); f(t.secondCurves));
SC55_MEMBERS(SecondEnvelopePreparationTables, f(t.curves); f(t.targetTables); f(t.timingKeyCurves));
SC55_MEMBERS(ModulationDepthTables, f(t.firstShortTable); f(t.secondShortTable));
SC55_MEMBERS(ModulationPreparationTables, f(t.wordTable); f(t.depthTables));
SC55_MEMBERS(PitchEnvelopeKeyCurves, f(t.firstCurves); f(t.secondCurves));

#undef SC55_MEMBERS

// Lets encodedSize, put and get recurse into std::array elements, while every other non-scalar
// type goes through its Members list.
template <class T>
struct IsArray : std::false_type {};
template <class E, size_t N>
struct IsArray<std::array<E, N>> : std::true_type {};

// Evaluated at compile time: a byte is 1, a word 2, an array its length times its element size,
// and a struct the sum over a default-constructed value's members, so SecondEnvelopePcmTables
// gives 256 + 129 * 2 + 128 = 642.
template <class T>
constexpr size_t encodedSize() {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return 1;
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return 2;
  } else if constexpr (IsArray<T>::value) {
    return std::tuple_size_v<T> * encodedSize<typename T::value_type>();
  } else {
    size_t size = 0;
    const T value{};
    Members<T>::each(value, [&](auto& m) { size += encodedSize<std::remove_cvref_t<decltype(m)>>(); });
    return size;
  }
}

// Writes through p and advances it, words high byte first; the caller must have sized the buffer
// from encodedSize.
template <class T>
void put(uint8_t*& p, const T& value) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    *p++ = value;
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    byte_order::store_be16(p, value);
    p += 2;
  } else if constexpr (IsArray<T>::value) {
    for (const auto& e : value) put(p, e);
  } else {
    Members<T>::each(value, [&](const auto& m) { put(p, m); });
  }
}

// Mirror of put: reads and advances p with no length checks of its own, so the caller must have
// checked the length first.
template <class T>
void get(const uint8_t*& p, T& value) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    value = *p++;
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    value = byte_order::load_be16(p);
    p += 2;
  } else if constexpr (IsArray<T>::value) {
    for (auto& e : value) get(p, e);
  } else {
    Members<T>::each(value, [&](auto& m) { get(p, m); });
  }
}

// Calls f(optional table) for the thirteen tables in version order (the
// first is version 02).
template <class Tables, class F>
void eachTable(Tables& t, F&& f) {
  // loadEncoded, encode and kSectionSizes all assume this order; moving an entry here alone would
  // shift every later section's offset.
  f(t.envelopeRates);
  f(t.envelopeLevelTables);
  f(t.envelopeKeyTables);
  f(t.envelopeKeyLevelTables);
  f(t.voicePitchRates);
  f(t.partPitchTables);
  f(t.pitchEnvelopeTables);
  f(t.secondEnvelopePcmTables);
  f(t.secondEnvelopePreparationTables);
  f(t.modulationSteps);
  f(t.modulationPreparationTables);
  f(t.spatialCurve);
  f(t.pitchEnvelopeKeyCurves);
}

// The encoded size of the table held inside one OptionalTables member.
template <class Optional>
constexpr size_t sectionSize() {
  return encodedSize<typename Optional::value_type>();
}

// Section sizes of versions 02 to 14.
constexpr std::array<size_t, 13> kSectionSizes = {
    sectionSize<decltype(OptionalTables::envelopeRates)>(),
    sectionSize<decltype(OptionalTables::envelopeLevelTables)>(),
    sectionSize<decltype(OptionalTables::envelopeKeyTables)>(),
    sectionSize<decltype(OptionalTables::envelopeKeyLevelTables)>(),
    sectionSize<decltype(OptionalTables::voicePitchRates)>(),
    sectionSize<decltype(OptionalTables::partPitchTables)>(),
    sectionSize<decltype(OptionalTables::pitchEnvelopeTables)>(),
    sectionSize<decltype(OptionalTables::secondEnvelopePcmTables)>(),
    sectionSize<decltype(OptionalTables::secondEnvelopePreparationTables)>(),
    sectionSize<decltype(OptionalTables::modulationSteps)>(),
    sectionSize<decltype(OptionalTables::modulationPreparationTables)>(),
    sectionSize<decltype(OptionalTables::spatialCurve)>(),
    sectionSize<decltype(OptionalTables::pitchEnvelopeKeyCurves)>(),
};
// Pins the section sizes, so changing a table's element type or length stops the build here
// instead of silently moving the later sections.
static_assert(kSectionSizes == std::array<size_t, 13>{256, 384, 8704, 4225, 256, 20480, 1536, 642, 17664, 512,
                                                       1024, 129, 8192});

// Versions above 14 add no section, so version 15 ends where 14 does; version 1 ends at 52488 and
// version 3 at 52488 + 256 + 384 = 53128.
size_t tablesEnd(uint32_t version) {
  size_t end = kFirstTablesOffset;
  for (uint32_t v = 2; v <= version && v <= 14; ++v) end += kSectionSizes[v - 2];
  return end;
}

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Every present partial must name a group the bank has.
bool groupsExist(const SC55PatchTable& table, const SampleBank& bank) {
  // Stops at the first present partial whose group the bank cannot select; partials not present
  // are skipped.
  for (uint32_t r = 0; r < table.count; ++r) {
    for (const SC55Partial& partial : table.records[r].partials) {
      if (partial.present && !bank.select(partial.groupNumber(), 0)) return false;
    }
  }
  return true;
}

}  // namespace

// The version is the two ASCII digits after the six-byte magic, so "07" gives 7; 00 and anything
// above 15 are refused, and the image must reach past the bank header at sampleBankOffset.
std::optional<SoundDataLayout> SoundData::layout(const uint8_t* bytes, size_t length) {
  if (length < kMinimumSize) return std::nullopt;
  if (std::memcmp(bytes, kMagic, kMagicLength) != 0) return std::nullopt;
  const uint8_t tens = bytes[6];
  const uint8_t units = bytes[7];
  if (!isDigit(tens) || !isDigit(units)) return std::nullopt;
  const uint32_t version = uint32_t(tens - '0') * 10 + uint32_t(units - '0');
  if (version < 1 || version > kLatestVersion) return std::nullopt;
  SoundDataLayout found{version, tablesEnd(version), 0};
  // In version 15 the 34992 bytes of extra records sit between the tables and the sample bank.
  found.sampleBankOffset = found.tablesEnd + (version == 15 ? kExtraRecordsSize : 0);
  if (length < found.sampleBankOffset + SampleBank::kHeaderSize) return std::nullopt;
  return found;
}

// Everything is decoded into a new Storage that replaces m_storage only at the end, so any refusal
// keeps the previous content.
bool SoundData::loadEncoded(const uint8_t* bytes, size_t length) {
  const std::optional<SoundDataLayout> found = layout(bytes, length);
  if (!found) return false;
  auto storage = std::make_unique<Storage>();
  if (!storage->patches.loadRecords(bytes + kHeaderSize, kPatchRecordsSize, 0, 224)) return false;
  if (!storage->sampleBank.loadEncoded(bytes + found->sampleBankOffset, length - found->sampleBankOffset)) {
    return false;
  }
  if (found->version == 15) {
    storage->extraPatches = std::make_unique<SC55PatchTable>();
    if (!storage->extraPatches->loadRecords(bytes + found->tablesEnd, kExtraRecordsSize, 0, 162)) return false;
    // Extra records are checked against the same bank as the primary ones.
    if (!groupsExist(*storage->extraPatches, storage->sampleBank)) return false;
  }
  if (!groupsExist(storage->patches, storage->sampleBank)) return false;
  // The length check in layout reaches sampleBankOffset, which lies past every section get reads
  // from here on.
  const uint8_t* p = bytes + kVelocityCurvesOffset;
  get(p, storage->velocityCurves);
  uint32_t version = 2;
  eachTable(storage->tables, [&](auto& table) {
    // The counter starts at 2, the first section's version; a version-5 image fills envelopeRates,
    // envelopeLevelTables, envelopeKeyTables and envelopeKeyLevelTables and leaves the other nine
    // empty.
    if (version++ <= found->version) get(p, table.emplace());
  });
  m_storage = std::move(storage);
  return true;
}

std::vector<uint8_t> SoundData::encode(const uint8_t* patchRecords, size_t patchRecordsLength,
                                       const Curves& velocityCurves, const SampleBank& sampleBank,
                                       const OptionalTables& tables, const uint8_t* extraRecords,
                                       size_t extraRecordsLength) {
  if (patchRecordsLength != kPatchRecordsSize) return {};
  uint32_t given = 0;
  bool gap = false;
  bool after_gap = false;
  eachTable(tables, [&](const auto& table) {
    if (!table) {
      gap = true;
    } else {
      // after_gap turns true once a present table follows an absent one; without envelopeRates but
      // with envelopeLevelTables the image is refused, since a reader would take the second
      // section for the first.
      after_gap = after_gap || gap;
      ++given;
    }
  });
  if (after_gap) return {};
  // Extra records are taken only at their exact size and only with pitchEnvelopeKeyCurves present,
  // which together with the gap rule means all thirteen tables are present.
  if (extraRecordsLength != 0 && (extraRecordsLength != kExtraRecordsSize || !tables.pitchEnvelopeKeyCurves)) {
    return {};
  }
  const std::vector<uint8_t> bank = sampleBank.encode();
  if (bank.empty()) return {};
  // Three tables give version 4; extra records force 15, whose tablesEnd equals version 14's.
  const uint32_t version = extraRecordsLength ? 15 : 1 + given;
  const size_t bank_offset = tablesEnd(version) + extraRecordsLength;
  std::vector<uint8_t> image(bank_offset + bank.size());
  uint8_t* p = image.data();
  std::memcpy(p, kMagic, kMagicLength);
  // Two digits: 15 becomes '1','5' and 4 becomes '0','4'.
  p[6] = uint8_t('0' + version / 10);
  p[7] = uint8_t('0' + version % 10);
  // Patch records start right after the 8-byte header; copy_n returns their end, where the
  // velocity curves follow.
  p = std::copy_n(patchRecords, kPatchRecordsSize, p + kHeaderSize);
  put(p, velocityCurves);
  eachTable(tables, [&](const auto& table) {
    if (table) put(p, *table);
  });
  // Extra records precede the bank, matching the sampleBankOffset that layout computes for version
  // 15.
  if (extraRecordsLength) p = std::copy_n(extraRecords, extraRecordsLength, p);
  std::copy(bank.begin(), bank.end(), p);
  return image;
}

}  // namespace sc55
