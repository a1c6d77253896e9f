// Each effect kind heard end to end: after XG System On, XG sysex chooses a
// variation type and a note of part 1 plays through `mu2000::midi` and
// `mu2000::render`, first with the variation send at 0 and then at 127.
// The module is built once per process, so each case runs in a process of
// its own (one test binary per case, each with its gtest filter).
//
// A chunk of 480 frames at 48 kHz is 441 engine frames, one step of the
// voice driver's grid, so two dry notes started on chunk boundaries after
// silence give the same samples; the wet note must differ from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "synth/mu2000/mu2000.h"
#include "tests/support/mu2000_module_script.h"
#include "tests/support/mu2000_roms.h"

namespace {

using mu2000_module_script::kChunk;
using mu2000_module_script::Step;
using mu2000_module_script::xg;

// Every kind's record planted once; each variation MSB picks one kind.
struct Planted {
  uint8_t msb;
  int kind;
  mu2000_roms::EffectRow row;
  std::vector<uint16_t> defaults;
  int variant = 1;
};
const Planted kPlanted[] = {
    {0x45, 1, mu2000_roms::kVariationKind1, {20, 100, 90, 30, 0, 40, 70, 60, 70, 90, 2, 1, 5, 8, 1, 60}},
    {0x4E, 4, mu2000_roms::kVariationKind4, {60, 80, 70, 64, 90, 64, 64, 64, 64, 64}},
    {0x49, 5, mu2000_roms::kVariationKind5, {40, 20, 70, 60, 100, 64, 50, 70, 20, 127, 60}},
    {0x4B, 16, mu2000_roms::kVariationKind16, {40, 20, 70, 60, 100, 64, 50, 70, 20, 127, 60}},
    {0x01, 6, mu2000_roms::kVariationKind6, {20, 10, 20, 7, 30, 10, 20, 30, 5, 90, 10, 3, 100, 5, 90, 0}},
    {0x5E, 13, mu2000_roms::kVariationKind13, {40, 70, 90, 60, 100, 70, 58, 0, 0, 80, 64, 30, 20, 60, 0, 0}},
    {0x5F, 14, mu2000_roms::kVariationKind14, {40, 70, 90, 50, 100, 70, 58, 66, 60, 80, 3, 5, 79, 2, 0, 0}},
    {0x5D, 15, mu2000_roms::kVariationKind15, {30, 1, 2, 5, 40, 40, 70, 90, 80, 90, 100, 0, 0, 0, 0, 0}},
    {0x60, 19, mu2000_roms::kVariationKind19, {5, 3, 40, 100, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0}},
    {0x61, 7, mu2000_roms::kVariationKind7, {70, 10, 66, 60, 64, 40, 90, 0, 0, 90, 30, 100, 100, 80, 1, 0}},
    {0x47, 9, mu2000_roms::kVariationKind9, {20, 100, 90, 30, 0, 0, 60, 40, 64, 90, 30, 70, 40, 60, 20, 0}},
    {0x48, 10, mu2000_roms::kVariationKind10, {2, 0, 100, 127, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0}},
    {0x50, 22, mu2000_roms::kVariationKind22, {60, 30, 80, 10, 10, 64, 0, 10, 30, 90, 5, 64, 28, 64, 46, 64}},
    {0x51, 23, mu2000_roms::kVariationKind23, {60, 30, 80, 10, 10, 64, 0, 10, 30, 90, 5, 64, 28, 64, 46, 64}},
    {0x52, 24, mu2000_roms::kVariationKind24, {1, 60, 30, 80, 10, 10, 64, 0, 10, 90, 5, 64, 28, 64, 46, 64}},
    {0x53, 25, mu2000_roms::kVariationKind25, {60, 30, 80, 10, 10, 64, 0, 10, 30, 90, 5, 64, 28, 64, 46, 64}},
    {0x62, 11, mu2000_roms::kVariationKind11, {20, 60, 10, 40, 2, 12, 1, 1, 0, 90, 0, 0, 0, 0, 0, 0}},
    {0x63, 21, mu2000_roms::kVariationKind21, {1, 70, 64, 64, 64, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0}},
    {0x64, 26, mu2000_roms::kVariationKind26, {20, 64, 127, 3, 10, 30, 70, 90, 58, 90, 40, 70, 10, 0, 0, 0}},
    {0x65, 28, mu2000_roms::kVariationKind28, {1, 40, 50, 60, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0}},
    {0x54, 17, mu2000_roms::kVariationKind17, {40, 100, 2, 30, 0, 40, 70, 60, 70, 90, 20, 10, 3, 80, 60, 100}},
    {0x55, 18, mu2000_roms::kVariationKind18, {30, 100, 80, 20, 0, 40, 70, 60, 70, 90, 30, 70, 10, 0, 0, 0}},
    {0x56, 20, mu2000_roms::kVariationKind20, {40, 30, 0, 10, 110, 40, 70, 60, 70, 90, 20, 70, 10, 9, 5, 3}},
    {0x6A, 27, mu2000_roms::kVariationKind27, {90, 20, 20, 30, 30, 80, 40, 70, 20, 100, 30, 0, 0, 0, 0, 0}},
    {0x6B, 27, mu2000_roms::kVariationKind27, {20, 5, 80, 2, 64, 1, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0}, 2},
    {0x6C, 29, mu2000_roms::kVariationKind29, {6, 20, 1, 100, 40, 9, 2, 30, 7, 100, 0, 0, 30, 70, 40, 50}},
    {0x6D, 30, mu2000_roms::kVariationKind30, {5, 90, 0, 60, 30, 20, 100, 0, 0, 100, 0, 0, 30, 70, 40, 50}},
    {0x6E, 31, mu2000_roms::kVariationKind31, {3, 100, 2, 30, 60, 40, 90, 7, 100, 0, 90, 40, 0, 0, 0, 0}},
};

mu2000::Roms roms() {
  mu2000_roms::Waves waves;
  mu2000_roms::Program p;
  mu2000_roms::playable_voices(p, waves);
  p.effect_tables().reverb_tables().routing_tables().dynamics_tables().amp_models().amp_types().v_flanger_tables();
  p.lo_fi_tables().multi_comp_tables().isolator_levels().auto_pan_tables();
  // Chorus 3 depths (taps 0 and 3, then 1 and 2) by the low byte of its
  // parameter 2.
  for (int q = 0; q < 128; ++q) p.word(0x189F00 + 2 * q, uint16_t(2 * q)).word(0x189E00 + 2 * q, uint16_t(q));
  std::vector<int16_t> coefs(96);
  for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
  // A knee that passes a steady gain, for the drive kinds.
  for (int i = 77; i < 93; ++i) coefs[i] = int16_t(i < 85 ? 0 : 300);
  coefs[93] = 8192;
  std::vector<uint16_t> words(32, 0);
  words[1] = 1500, words[4] = 2000, words[6] = 40000, words[8] = 700, words[21] = 100, words[22] = 33000;
  std::vector<int16_t> rotary_coefs(96), wah_coefs(96);
  for (int i = 0; i < 96; ++i) rotary_coefs[i] = int16_t(110 * i - 4000), wah_coefs[i] = int16_t(95 * i - 3500);
  // The talk modulator's four resonators in a row: unity-ish input gains,
  // so that the formant path is above the output's last bit.
  std::vector<int16_t> talk_coefs = coefs;
  for (int i : {52, 72, 55, 75}) talk_coefs[size_t(i)] = 29000;
  // The waveshaping kind: unity input and output gains, a curve read
  // centred on the middle of its table in the variation block's memory.
  std::vector<int16_t> shaper_coefs = coefs;
  for (int i : {79, 81, 91, 93}) shaper_coefs[size_t(i)] = 16384;
  for (int i : {46, 63}) shaper_coefs[size_t(i)] = 2000;
  for (int i : {45, 62}) shaper_coefs[size_t(i)] = 4096;
  // The slice: unity input and trim, a wave read across its 513 samples,
  // full pan and envelope gains.
  std::vector<int16_t> slice_coefs = coefs;
  for (int i : {43, 54, 65, 66}) slice_coefs[size_t(i)] = 16384;
  for (int i : {25, 32, 40}) slice_coefs[size_t(i)] = 32767;
  slice_coefs[0] = 256;
  // The ring modulator: unity input, trim and tone, a carrier read across
  // its wave, the effect path driven, a vibrato swing of 64 samples.
  std::vector<int16_t> ring_coefs = coefs;
  for (int i : {1, 12, 23, 42, 62}) ring_coefs[size_t(i)] = 16384;
  for (int i : {38, 57}) ring_coefs[size_t(i)] = 8192;
  ring_coefs[0] = 128, ring_coefs[39] = 64;
  for (int i : {60, 61}) ring_coefs[size_t(i)] = 0;
  // The turntable: unity input, curve and output gains, a curve read
  // centred on the middle of its table, audible noise and clicks.
  std::vector<int16_t> turntable_coefs = coefs;
  for (int i : {0, 13, 62, 63}) turntable_coefs[size_t(i)] = 32767;
  for (int i : {41, 43}) turntable_coefs[size_t(i)] = 2048;
  for (int i : {46, 61, 45, 60}) turntable_coefs[size_t(i)] = 4096;
  for (int i : {24, 93, 94, 32, 33}) turntable_coefs[size_t(i)] = 16384;
  // The lo-fi's hold phase rising, so that its hold takes samples.
  std::vector<int16_t> lo_fi_coefs = coefs;
  lo_fi_coefs[0] = 3000;
  for (const Planted& k : kPlanted) {
    p.effect_kind(0, k.msb, uint8_t(k.kind)).effect_variant(0, k.msb, 0, uint8_t(k.variant));
    const std::vector<int16_t>& c = k.kind == 31 ? turntable_coefs : k.kind == 30 ? ring_coefs : k.kind == 29 ? slice_coefs : k.kind == 27 ? shaper_coefs : k.kind == 11 ? lo_fi_coefs : k.kind == 10 ? talk_coefs : k.kind == 1 ? rotary_coefs : k.kind == 4 || k.kind == 7 || k.kind == 15 || k.kind == 19 ? wah_coefs : coefs;
    p.effect_record(k.row, k.variant, 0, c, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
    p.effect_defaults(k.row.defaults_base, k.variant, k.defaults);
  }
  return mu2000_roms::rom_set(std::move(p), std::move(waves));
}

struct Recording {
  std::vector<int16_t> samples;
  uint32_t hash = mu2000_module_script::kHashBasis;

  // Largest difference between the note that starts at chunk `a` and the
  // one that starts at chunk `b`, over `chunks` chunks.
  int difference(int a, int b, int chunks) const {
    int largest = 0;
    for (size_t i = 0; i < size_t(chunks) * 2 * kChunk; ++i)
      largest = std::max(largest, std::abs(int(samples[size_t(a) * 2 * kChunk + i]) -
                                           int(samples[size_t(b) * 2 * kChunk + i])));
    return largest;
  }
  double energy(int from, int chunks) const {
    double sum = 0;
    for (size_t i = 0; i < size_t(chunks) * 2 * kChunk; ++i) {
      const double v = samples[size_t(from) * 2 * kChunk + i];
      sum += v * v;
    }
    return sum;
  }
  uint32_t window_hash(int from, int chunks) const {
    uint32_t h = mu2000_module_script::kHashBasis;
    for (size_t i = 0; i < size_t(chunks) * 2 * kChunk; ++i)
      h = mu2000_module_script::fnv1a(h, samples[size_t(from) * 2 * kChunk + i]);
    return h;
  }
  int loudest(int from, int chunks) const {
    int largest = 0;
    for (size_t i = 0; i < size_t(chunks) * 2 * kChunk; ++i)
      largest = std::max(largest, std::abs(int(samples[size_t(from) * 2 * kChunk + i])));
    return largest;
  }
};

// Dry notes at chunks 40 and 80; the send rises at 110; wet notes from 140
// every 60 chunks, each after its type (if any) was chosen 40 chunks earlier.
constexpr int kDryA = 40, kDryB = 80, kWet = 140, kNoteChunks = 15, kWetGap = 60;

Recording play(std::vector<uint8_t> types, uint8_t send = 0x7F) {
  const char* error = "";
  EXPECT_TRUE(mu2000::create(roms(), error)) << error;
  std::vector<Step> steps = {
      {0, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}},  // XG System On
      {10, xg({0x08, 0x00, 0x13, 0x00})},                          // part 1 reverb send off
      {10, xg({0x08, 0x00, 0x12, 0x00})},                          // part 1 chorus send off
      {10, xg({0x02, 0x01, 0x5A, 0x01})},                          // variation as a system effect
      {10, xg({0x02, 0x01, 0x56, 0x7F})},                          // variation return
      {10, xg({0x02, 0x01, 0x40, types[0], 0x00})},
      {kDryA, {0x90, 60, 110}},
      {kDryA + kNoteChunks, {0x80, 60, 0}},
      {kDryB, {0x90, 60, 110}},
      {kDryB + kNoteChunks, {0x80, 60, 0}},
      {110, xg({0x08, 0x00, 0x14, send})},  // part 1 variation send
  };
  for (size_t t = 0; t < types.size(); ++t) {
    const int at = kWet + int(t) * kWetGap;
    if (t > 0) steps.push_back({at - 40, xg({0x02, 0x01, 0x40, types[t], 0x00})});
    steps.push_back({at, {0x90, 60, 110}});
    steps.push_back({at + kNoteChunks, {0x80, 60, 0}});
  }
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at_chunk < b.at_chunk; });
  Recording run;
  run.hash = mu2000_module_script::play(steps, kWet + int(types.size()) * kWetGap,
                                        [&](int, const std::vector<int16_t>& chunk) {
                                          run.samples.insert(run.samples.end(), chunk.begin(), chunk.end());
                                        })
                 .hash;
  return run;
}

// The wet note windows of the same script with the variation send left
// at 0 (the Dry case), which each effect must change.
constexpr uint32_t kDryWindows[2] = {0x33099FADu, 0x18F5A875u};

// The note through the effect sounds and differs from the dry note: by
// energy when the effect changes the level, and always sample by sample
// against the dry script's window (two dry notes in one run differ a
// little, as the voice's start does not repeat exactly).
void expect_heard(const Recording& run, int wet_index, const char* name, bool changes_level) {
  const int wet = kWet + wet_index * kWetGap;
  EXPECT_GT(run.loudest(kDryA, kNoteChunks), 100) << "the dry note sounds";
  EXPECT_GT(run.loudest(wet, kNoteChunks), 100) << name << " sounds";
  EXPECT_NE(run.window_hash(wet, kNoteChunks), kDryWindows[wet_index]) << name << " changes the note";
  if (changes_level) {
    const double dry = run.energy(kDryA, kNoteChunks);
    const double dry_spread = std::abs(run.energy(kDryB, kNoteChunks) - dry);
    EXPECT_GT(std::abs(run.energy(wet, kNoteChunks) - dry), 10 * dry_spread) << name << " is heard";
  }
}

TEST(Mu2000FxKindSound, Dry) {
  const Recording run = play({0x45, 0x4E}, 0);
  EXPECT_EQ(run.window_hash(kWet, kNoteChunks), kDryWindows[0]) << std::hex << run.window_hash(kWet, kNoteChunks);
  EXPECT_EQ(run.window_hash(kWet + kWetGap, kNoteChunks), kDryWindows[1])
      << std::hex << run.window_hash(kWet + kWetGap, kNoteChunks);
}

// Each case chooses its types in turn; each type's note must be heard
// (`changes_level` where the effect changes the level), and the whole
// recording is pinned by its hash. Each runs in a process of its own, by
// its name (see the test list).
struct Heard {
  const char* name;
  bool changes_level;
};
struct KindCase {
  const char* test_name;
  std::vector<uint8_t> types;
  std::vector<Heard> heard;  // one per type
  uint32_t hash;
};
const KindCase kKindCases[] = {
    {"RotaryThenAutoWah", {0x45, 0x4E}, {{"the rotary speaker", false}, {"the auto wah", true}}, 0x9A15BF33u},
    {"Distortion", {0x49}, {{"the distortion", true}}, 0x600BCF5Du},
    {"StereoDistortion", {0x4B}, {{"the stereo distortion", true}}, 0xB096A8AFu},
    {"VariationReverb", {0x01}, {{"the variation reverb", true}}, 0x3E612C97u},
    {"WahDriveDelay", {0x5E}, {{"the wah-drive-delay", true}}, 0xCC380504u},
    {"DriveDelay", {0x5F}, {{"the drive-delay", true}}, 0x75FB090Fu},
    {"VDistortion", {0x5D}, {{"the V-distortion", true}}, 0x8EABC70Bu},
    {"AmpSimulator2", {0x60}, {{"the amp simulator 2", true}}, 0x335FBA65u},
    {"PitchChange", {0x61}, {{"the pitch change", true}}, 0xD06EC295u},
    {"DualRotaryThenTalk", {0x47, 0x48}, {{"the dual rotary", false}, {"the talk modulator", false}}, 0xC6D7A620u},
    {"DynaFlangerThenPhaser", {0x50, 0x51}, {{"the dyna flanger", false}, {"the dyna phaser", false}}, 0xB15B4F86u},
    {"DistortionRotaryThenChorus3",
     {0x54, 0x55},
     {{"the distortion with rotary speaker", false}, {"chorus 3", false}},
     0xAE84BDE9u},
    {"VFlanger", {0x56}, {{"the V-flanger", false}}, 0xA3FB2900u},
    {"DynaFilterThenRing", {0x52, 0x53}, {{"the dyna filter", false}, {"the dyna ring modulator", false}}, 0xBA90C4F5u},
    {"LoFiThenMultibandCompressor",
     {0x62, 0x63},
     {{"the lo-fi", false}, {"the multiband compressor", false}},
     0x1E090E16u},
    {"AutoPan2ThenIsolator", {0x64, 0x65}, {{"the auto pan 2", false}, {"the isolator", false}}, 0x46542136u},
    {"ScratchThenLowResolution", {0x6A, 0x6B}, {{"the DJ scratch", false}, {"the low resolution", false}}, 0x120F30A2u},
    {"Slice", {0x6C}, {{"the slice", true}}, 0x752633BCu},
    {"RingModulator", {0x6D}, {{"the ring modulator", true}}, 0x8806AB29u},
    {"Turntable", {0x6E}, {{"the turntable", true}}, 0xFF67F1D4u},
};

class Mu2000FxKindHeard : public testing::TestWithParam<KindCase> {};

TEST_P(Mu2000FxKindHeard, ThroughTheVariationBlock) {
  const KindCase& k = GetParam();
  const Recording run = play(k.types);
  for (size_t i = 0; i < k.heard.size(); ++i) expect_heard(run, int(i), k.heard[i].name, k.heard[i].changes_level);
  EXPECT_EQ(run.hash, k.hash) << std::hex << run.hash;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Mu2000FxKindHeard, testing::ValuesIn(kKindCases),
                         [](const testing::TestParamInfo<KindCase>& kind) { return kind.param.test_name; });

}  // namespace
