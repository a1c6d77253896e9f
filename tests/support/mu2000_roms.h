// Synthetic MU2000 ROM sets: a 4 MiB program image with writers for the
// layouts the engine reads (big-endian words and floats, padded texts, the
// effect-type name table, voice and kit tables, effect default records,
// performances), four 8 MiB wave images written through the wave memory's
// interleave, and a font whose bytes say where they came from. A fresh
// program image passes the program-ROM check.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "synth/mu2000/mu2000.h"

namespace mu2000_roms {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kProgramBytes = 0x400000;
constexpr uint32_t kWaveBytes = 0x800000;
constexpr uint32_t kFontBytes = 4096;

// Where the effect-type name table lives. The marker the check looks for is
// the MSB of the last variation type (0x40).
constexpr uint32_t kEffectTypePairs = 0x2AEA33;
constexpr uint32_t kEffectNameMarker = 0x2AEB6D;
constexpr uint32_t kEffectNames = 0x2AEB6F;
// Effect type numbers of the name table: 19 reverb, 21 chorus, 118 variation.
constexpr int kFirstChorusType = 19;
constexpr int kFirstVariationType = 40;
constexpr int kEffectTypes = 158;

// The voice driver's tables.
constexpr uint32_t kDrumKitPointers = 0x292250;
constexpr uint32_t kDrumVoices = 0x283DD0;
constexpr uint32_t kDrumDefaults = 0x1F530C;
constexpr uint32_t kDrumKeyVoices = 0x283B50;
constexpr uint32_t kMelodicVoices = 0x200EE0;
constexpr uint32_t kWaveTable = 0x200AF0;
constexpr uint32_t kZoneLists = 0x1F55A0;
constexpr uint32_t kElementBytes = 84;

// The effect records of one DSP kind or system chorus kind.
struct EffectRow {
  uint32_t variant_table, record_base, defaults_base;
};
constexpr EffectRow kInsertionKind27{0x180CC4, 0x180940, 0x180C64};
constexpr EffectRow kVariationKind27{0x188F28, 0x188CB0, 0x188EC8};
constexpr EffectRow kInsertionKind29{0x18117C, 0x180F24, 0x18113C};
constexpr EffectRow kVariationKind29{0x1893E0, 0x189188, 0x1893A0};
constexpr EffectRow kInsertionKind30{0x1813D8, 0x181180, 0x181398};
constexpr EffectRow kVariationKind30{0x18963C, 0x1893E4, 0x1895FC};
constexpr EffectRow kInsertionKind31{0x181634, 0x1813DC, 0x1815F4};
constexpr EffectRow kVariationKind31{0x189898, 0x189640, 0x189858};
constexpr EffectRow kInsertionKind0{0x17C1E8, 0x17B528, 0x169150};
constexpr EffectRow kVariationKind0{0x1847B0, 0x183AF0, 0x168CF0};
constexpr EffectRow kExtraKind0{0x1B4078, 0x1B33B8, 0x169770};
constexpr EffectRow kInsertionKind1{0x17CA74, 0x17C20C, 0x17C854};
constexpr EffectRow kVariationKind1{0x18503C, 0x1847D4, 0x184E1C};
constexpr EffectRow kExtraKind1{0x1B4904, 0x1B409C, 0x1B46E4};
constexpr EffectRow kInsertionKind2{0x17DAD4, 0x17D6D0, 0x17D9F4};
constexpr EffectRow kVariationKind2{0x185E44, 0x185A40, 0x185D64};
constexpr EffectRow kInsertionKind3{0x17B2C0, 0x17AD70, 0x17B1A0};
constexpr EffectRow kVariationKind3{0x18388C, 0x183468, 0x18378C};
constexpr EffectRow kInsertionKind4{0x17F350, 0x17EE4C, 0x17F170};
constexpr EffectRow kVariationKind4{0x1876C0, 0x1871BC, 0x1874E0};
constexpr EffectRow kInsertionKind5{0x17A658, 0x179E90, 0x17A4D8};
constexpr EffectRow kVariationKind5{0x182D50, 0x182588, 0x182BD0};
constexpr EffectRow kInsertionKind6{0x17E2CC, 0x17DADC, 0x17DF0C};
constexpr EffectRow kVariationKind6{0x18663C, 0x185E4C, 0x18627C};
constexpr EffectRow kInsertionKind7{0x17D6C4, 0x17CCE4, 0x17D544};
constexpr EffectRow kVariationKind7{0x185A34, 0x1852AC, 0x1858F4};
constexpr EffectRow kInsertionKind13{0x17F658, 0x17F360, 0x17F578};
constexpr EffectRow kVariationKind13{0x1879C8, 0x1876D0, 0x1878E8};
constexpr EffectRow kInsertionKind14{0x179E80, 0x1799BC, 0x179CE0};
constexpr EffectRow kVariationKind14{0x182578, 0x1820B4, 0x1823D8};
constexpr EffectRow kInsertionKind15{0x17A95C, 0x17A664, 0x17A87C};
constexpr EffectRow kVariationKind15{0x183054, 0x182D5C, 0x182F74};
constexpr EffectRow kInsertionKind19{0x17F8B8, 0x17F660, 0x17F878};
constexpr EffectRow kVariationKind19{0x187C28, 0x1879D0, 0x187BE8};
constexpr EffectRow kInsertionKind16{0x17E98C, 0x17E674, 0x17E88C};
constexpr EffectRow kVariationKind16{0x186CFC, 0x1869E4, 0x186BFC};
constexpr EffectRow kInsertionKind9{0x17E670, 0x17E2EC, 0x17E610};
constexpr EffectRow kVariationKind9{0x1869E0, 0x18665C, 0x186980};
constexpr EffectRow kInsertionKind17{0x17AD68, 0x17A964, 0x169690};
constexpr EffectRow kVariationKind17{0x183460, 0x18305C, 0x1695B0};
constexpr EffectRow kInsertionKind18{0x17CCE0, 0x17CA88, 0x17CCA0};
constexpr EffectRow kVariationKind18{0x1852A8, 0x185050, 0x185268};
constexpr EffectRow kInsertionKind20{0x17FB14, 0x17F8BC, 0x17FAD4};
constexpr EffectRow kVariationKind20{0x187E84, 0x187C2C, 0x187E44};
constexpr EffectRow kInsertionKind22{0x17FFCC, 0x17FD74, 0x17FF8C};
constexpr EffectRow kInsertionKind24{0x180484, 0x18022C, 0x180444};
constexpr EffectRow kInsertionKind25{0x1806E0, 0x180488, 0x1806A0};
constexpr EffectRow kVariationKind25{0x188A50, 0x1887F8, 0x188A10};
constexpr EffectRow kInsertionKind23{0x180228, 0x17FFD0, 0x1801E8};
constexpr EffectRow kInsertionKind10{0x17EBEC, 0x17E994, 0x17EBAC};
constexpr EffectRow kVariationKind10{0x186F5C, 0x186D04, 0x186F1C};
constexpr EffectRow kVariationKind22{0x18833C, 0x1880E4, 0x1882FC};
constexpr EffectRow kVariationKind23{0x188598, 0x188340, 0x188558};
constexpr EffectRow kVariationKind24{0x1887F4, 0x18859C, 0x1887B4};
constexpr EffectRow kExtraKind31{0x1B93B8, 0x1B9160, 0x1B9378};
constexpr EffectRow kInsertionKind11{0x17B524, 0x17B2CC, 0x17B4E4};
constexpr EffectRow kVariationKind11{0x183AEC, 0x183894, 0x183AAC};
constexpr EffectRow kInsertionKind21{0x17FD70, 0x17FB18, 0x17FD30};
constexpr EffectRow kVariationKind21{0x1880E0, 0x187E88, 0x1880A0};
constexpr EffectRow kInsertionKind26{0x18093C, 0x1806E4, 0x1808FC};
constexpr EffectRow kVariationKind26{0x188CAC, 0x188A54, 0x188C6C};
constexpr EffectRow kExtraKind26{0x1B87CC, 0x1B8574, 0x1B878C};
constexpr EffectRow kInsertionKind28{0x180F20, 0x180CC8, 0x180EE0};
constexpr EffectRow kVariationKind28{0x189184, 0x188F2C, 0x189144};
constexpr EffectRow kSystemChorus[4] = {
    {0x179634, 0x1790E4, 0x179314}, {0x1799B8, 0x179898, 0x179978},
    {0x179894, 0x179774, 0x179854}, {0x179770, 0x179650, 0x179730}};

// Shared effect tables.
constexpr uint32_t kLfoRateCodes = 0x18989C;
constexpr uint32_t kLfoPhaseCodes = 0x18991C;
constexpr uint32_t kMixCurve = 0x18AD18;
constexpr uint32_t kMixCurveB = 0x18AE1A;
constexpr uint32_t kVariationTypeLevels = 0x18B320;
constexpr uint32_t kInsertionTypeLevels = 0x18B780;
constexpr uint32_t kChorusTypeLevels = 0x18B2BC;
constexpr uint32_t kTempoLengths = 0x191280;
constexpr uint32_t kFilterFrequencies = 0x18A5E8;
constexpr uint32_t kFilterGains = 0x18A6DC;
constexpr uint32_t kAmbienceDelays = 0x18AF9E;
constexpr uint32_t kLevelFloats = 0x18A898;
constexpr uint32_t kTouchReleases = 0x18ED8C;  // also the dynamics release words
// The distortion family: 14-byte amp records, 8-word knee-slope records of
// the compressor ratios, threshold mantissas and attack words.
constexpr uint32_t kAmpRecords = 0x18EC10;
constexpr uint32_t kKneeSlopes = 0x18ECD8;
constexpr uint32_t kThresholdMantissas = 0x18ED58;
constexpr uint32_t kAttackWords = 0x18ED64;
constexpr uint32_t kDetuneRatios = 0x189C18;
constexpr uint32_t kInitialDelays = 0x18B09E;
constexpr uint32_t kKaraokeDelays = 0x18B19E;
constexpr uint32_t kReflectionAllpassIndex = 0x18BE94;
constexpr uint32_t kReflectionLevels = 0x18F06E;
constexpr uint32_t kDampFrequencyIndex = 0x18F46E;
constexpr uint32_t kDiffusionDelays = 0x18F6C6;
constexpr uint32_t kReflectionPatterns = 0x18FC72;
constexpr uint32_t kRoomSizeScales = 0x18FF42;
constexpr uint32_t kLivenessOffsets = 0x18FFC2;
constexpr uint32_t kAllpassMasks = 0x18FFCE;
constexpr uint32_t kAllpassSets = 0x18FFD6;

// Effect type selection and the system reverb.
constexpr uint32_t kVariationKinds = 0x162FF8;
constexpr uint32_t kInsertionKinds = 0x163858;
constexpr uint32_t kReverbRecordNumbers = 0x162E74;
constexpr uint32_t kReverbValid = 0x162ED8;
constexpr uint32_t kReverbHighRecords = 0x162F2C;
constexpr uint32_t kReverbDefaults = 0x181B88;
constexpr uint32_t kChorusRecordNumbers = 0x162AC4;
constexpr uint32_t kChorusValid = 0x162B1E;
constexpr uint32_t kReverbLineLayouts = 0x181F48;
constexpr uint32_t kReverbLayoutRecords[3] = {0x181F68, 0x181F84, 0x181FA0};
constexpr uint32_t kReverbDiffuserFallback = 0x181718;
constexpr uint32_t kReverbRecordSets = 0x18BDE0;
constexpr uint32_t kReverbShelves = 0x18BF00;
constexpr uint32_t kReverbOutputLevels = 0x18B29E;
constexpr uint32_t kReverbTimes = 0x18EF0C;
constexpr uint32_t kReverbTimeRows = 0x18F028;
constexpr uint32_t kReverbCombGains = 0x18F06E;
constexpr uint32_t kReverbCombRecords = 0x18F498;
constexpr uint32_t kReverbCombOffsets = 0x18F479;
constexpr uint32_t kReverbAllpassFlags = 0x18F589;
constexpr uint32_t kReverbAllpassRecords = 0x18F510;
constexpr uint32_t kReverbEarlyRecords = 0x18F5A8;
constexpr uint32_t kReverbRoomScales = 0x18BE6A;
constexpr uint32_t kReverbRoomLengths = 0x18FA1A;
constexpr uint32_t kReverbRoomOffsets = 0x18FBAA;
// Routing.
constexpr uint32_t kPanAttenuations = 0x18AF1C;
constexpr uint32_t kEffectLevelAttenuations = 0x18AA98;
constexpr uint32_t kPartLevelAttenuations = 0x1B9934;
constexpr uint32_t kSendAttenuations = 0x1B99B8;

// The variants of the effect types of a run of MSBs: first MSB, end MSB
// (exclusive), LSBs a row, the valid-LSB table and the variant table.
struct TypeRange {
  int first_msb, end_msb, lsb_count;
  uint32_t valid, variants;
};
constexpr TypeRange kVariationRanges[7] = {
    {0, 6, 20, 0x1630F0, 0x163078},   {6, 12, 17, 0x1631CE, 0x163168},  {16, 23, 9, 0x163273, 0x163234},
    {64, 79, 22, 0x1633FC, 0x1632B2}, {80, 89, 20, 0x1635FA, 0x163546}, {93, 104, 18, 0x163774, 0x1636AE},
    {104, 119, 1, 0x163849, 0x16383A}};
constexpr TypeRange kInsertionRanges[7] = {
    {0, 6, 20, 0x163950, 0x1638D8},   {6, 12, 17, 0x163A2E, 0x1639C8},  {16, 23, 9, 0x163AD3, 0x163A94},
    {64, 79, 22, 0x163C5C, 0x163B12}, {80, 89, 20, 0x163E5A, 0x163DA6}, {93, 104, 18, 0x163FD4, 0x163F0E},
    {104, 119, 1, 0x1640A9, 0x16409A}};

class Program {
 public:
  // Zeroed, with "NO EFFECT" as the first type of each group and the marker
  // the check looks for.
  Program();

  Program& byte(uint32_t at, uint8_t value);
  Program& bytes(uint32_t at, std::initializer_list<uint8_t> values);
  Program& bytes(uint32_t at, const Bytes& values);
  Program& word(uint32_t at, uint16_t value);   // big-endian
  Program& dword(uint32_t at, uint32_t value);  // big-endian
  Program& float32(uint32_t at, float value);   // big-endian IEEE single
  // `text` padded with `pad` to `width` bytes (cut when longer).
  Program& text(uint32_t at, std::string_view text, uint32_t width, uint8_t pad = ' ');

  // Entry `index` (0-157) of the effect-type name table.
  Program& effect_type(int index, uint8_t msb, uint8_t lsb, std::string_view name);
  // The XG bank index of bank MSB `msb`, or one of the codes 0, 77 and 201
  // that let the bank LSB pick the bank.
  Program& xg_bank(uint8_t msb, uint8_t bank_index);
  // The bank an LSB picks under code 0, 77 or 201; codes 0 and 201 have a
  // table for each bank-map select.
  Program& xg_lsb_bank(int code, bool bank_map_select, uint8_t lsb, uint8_t bank_index);
  // The TG300B bank index of bank MSB `msb` (0xFF: the default bank).
  Program& tg300b_bank(uint8_t msb, uint8_t bank_index);
  // Voice `program` of bank `bank_index`: its table entry and, at the voice
  // offset 0x200EE0 + 2 x entry, its record.
  Program& voice(int bank_index, int program, uint32_t entry, const Bytes& record);
  // Drum kit `program` of bank MSB 127 or 126: its index and 8-byte name.
  Program& kit(int msb, int program, int index, std::string_view name);
  // The name that marks a kit record as empty.
  Program& empty_kit_name(std::string_view name);
  // Drum kit index `kit`: its pointer to a kit record at `address`.
  Program& drum_kit(int kit, uint32_t address);
  // The kit record's entry for `note`: a drum voice offset or 0xFFFF.
  Program& drum_entry(uint32_t kit_address, int note, uint16_t entry);
  // A drum voice record at its offset from the drum voice table.
  Program& drum_voice(uint16_t entry, const Bytes& record);
  // Drum-setup parameters 0-10 of a note that its kit has no record for.
  Program& drum_defaults(const Bytes& parameters);
  // A melodic voice record at `offset`: element mask, voice level and the
  // 84-byte element records.
  Program& melodic_voice(uint32_t offset, uint8_t element_mask, uint8_t level, const std::vector<Bytes>& elements);
  // Wave `wave`'s zone list at `list` past the zone lists, 16 bytes a zone.
  Program& wave_zones(int wave, uint16_t list, const std::vector<Bytes>& zones);
  // The melodic voice a drum key plays: bank byte, program, and the voice's
  // address in 16-bit units past the voice records.
  Program& drum_key_voice(int bank, int program, uint32_t address);
  // Record `number` of a table of 32-byte effect default records: 16 words.
  Program& effect_defaults(uint32_t table, int number, const std::vector<uint16_t>& values);
  // Performance `number` (0-99) of the preset (bank 0) or user (bank 1) block.
  Program& performance(int bank, int number, const Bytes& record);

  // Effect records. A kind's row is {variant table, record base, defaults
  // base}; `variant` uses record `record`: 96 Q15 coefficients, 32 words,
  // five LFO words and the extra word (missing entries are 0).
  Program& effect_record(const EffectRow& row, int variant, int record, const std::vector<int16_t>& coefs,
                         const std::vector<uint16_t>& words, const std::vector<uint16_t>& lfo_words);
  // A system chorus record: 104 data bytes and four LFO words.
  Program& chorus_record(const EffectRow& row, int variant, int record, const Bytes& data,
                         const std::vector<uint16_t>& lfo_words);
  // A 16 x 16 panel icon: 16 big-endian rows, bit 15 the leftmost dot.
  Program& icon(uint32_t at, const std::vector<uint16_t>& rows);

  // The shared effect tables with plain, easily predicted contents (see
  // the definition); tests override single entries.
  Program& effect_tables();

  // Effect type selection: the DSP kind of an MSB (family 0 variation, 1
  // insertion), the variant of an MSB/LSB pair through the range tables
  // (`valid` false leaves the LSB without one of its own), the reverb
  // record of a reverb type and the record of a system chorus type.
  Program& effect_kind(int family, int msb, uint8_t kind);
  Program& effect_variant(int family, int msb, int lsb, uint8_t variant, bool valid = true);
  Program& reverb_type(int msb, int lsb, uint8_t record, bool valid = true);
  Program& chorus_type(int msb, int lsb, uint8_t record, bool valid = true);
  // The system reverb's tables for records 1-15 with plain contents (see
  // the definition); call after effect_tables, whose frequency, gain,
  // delay and curve tables they share.
  Program& reverb_tables();
  // The routing's attenuation tables (see the definition).
  Program& routing_tables();
  // The distortion family's tables with plain contents (see the
  // definition): amp records, knee-slope records, threshold mantissas and
  // attack words; the release words are effect_tables' touch releases.
  Program& dynamics_tables();
  // The V-distortion's amplifier models with plain contents (see the
  // definition): overdrive and tone words, five device records, six
  // cabinet records and the cabinets' stored coefficients, 21 tones each.
  Program& amp_models();
  // Amp simulator 2's eight 18-byte amp-type records (see the definition);
  // they share the space after the distortion family's first four amp
  // records, so call after dynamics_tables.
  Program& amp_types();
  // The lo-fi's make-up gain table and six filter sets (see the definition).
  Program& lo_fi_tables();
  // The multiband compressor's curves, band records 0-3 and their rate,
  // level and split tables (see the definition).
  Program& multi_comp_tables();
  // The isolator's band level curve.
  Program& isolator_levels();
  // Auto pan 2's LFO rate words, its two gain waves and its drive words.
  Program& auto_pan_tables();
  // The V-flanger's tables with plain contents (see the definition): its
  // packed LFO, gain and all-pass tables and its 2144-word waveform.
  Program& v_flanger_tables();

  const Bytes& image() const { return m_image; }
  Bytes take() { return std::move(m_image); }

 private:
  Bytes m_image;
};

// The wave ROMs ic49, ic50, ic53 and ic54.
class Waves {
 public:
  Waves();

  // Writes bytes at wave-memory addresses: each 32-bit group of the low
  // 16 MiB holds a 16-bit word of ic49 then one of ic50, the high 16 MiB
  // likewise ic53 then ic54.
  Waves& put(uint32_t address, std::initializer_list<uint8_t> values);
  Waves& put(uint32_t address, const Bytes& values);

  Bytes& image(int index) { return m_images[index]; }
  const Bytes& image(int index) const { return m_images[index]; }

 private:
  Bytes m_images[4];
};

// Tone-generator sample formats: the bytes of the little-endian 32-bit word
// stream that holds `samples` from bit 0 of its first word. 16-bit samples
// whole; 12-bit fields and bytes take the top bits of each sample; the
// compressed format takes the low byte of each value as its code byte.
enum class SampleFormat { bits16 = 0, bits12 = 1, bits8 = 2, compressed = 3 };
Bytes wave_stream(const std::vector<int16_t>& samples, SampleFormat format);

// An element of wave `wave` over every key and velocity, at full level and
// centred: with `simple_wave` it starts one slot per note.
Bytes simple_element(int wave);
// One zone for `wave` over every key.
Program& simple_wave(Program& program, int wave);

// Programs 0 and 1 of the first bank, playable: program 0 loops a 64-sample
// 16-bit sine, program 1 a 64-sample compressed triangle. The envelope rate
// tables are fast, so that notes start and fade within a few thousand frames.
void playable_voices(Program& program, Waves& waves);

// Program 2 of the first bank, playable like programs 0 and 1 but shaped
// like a sampled instrument: a 16-bit wave of a 512-sample attack part and
// a 2048-sample loop whose root key lies in the keyboard's middle, so that
// notes read about one sample a frame, as a ROM's waves are recorded.
// Call after playable_voices, whose rate and filter tables it shares.
void sampled_voice(Program& program, Waves& waves, int root_key = 60);

// The effects an XG reset and a variation chosen by system exclusive put
// to work, with plain contents: the shared effect, reverb and routing
// tables, reverb type 1/0 and chorus type 65/0 on records of their own,
// and variation type 5/0 on DSP kind 0 with a record and defaults.
void playable_effects(Program& program);

// A font whose byte i is (i * 13 + 5) & 0x1F.
Bytes font();
// A font whose glyph of code c says c: row 0 holds its low five bits, row 1
// its high three bits and bit 4 set, the other rows are dark.
Bytes code_font();

// A whole ROM set as the front files it.
mu2000::Roms rom_set(Program program = Program(), Waves waves = Waves(), Bytes font_rom = font());

}  // namespace mu2000_roms
