// Golden hashes of each effect kind's output for a fixed ROM, parameter set
// and input: the same floats on x86-64 and AArch64 (this test runs under
// qemu-aarch64 too), and a change to any kind's arithmetic shows here.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;

mu2000_roms::Program planted() {
  mu2000_roms::Program p;
  p.effect_tables().dynamics_tables();
  std::vector<int16_t> coefs(96);
  // The coefficient pattern (i*37 % 200 - 100) * 60 spreads values over -6000..5940.
  for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
  std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(211, 400);
  // Three words get particular values: 0, 32769 (past the signed 16-bit range) and 100.
  words[20] = 0, words[21] = 32769, words[29] = 100;
  for (const mu2000_roms::EffectRow& row :
       {mu2000_roms::kInsertionKind0, mu2000_roms::kInsertionKind1, mu2000_roms::kInsertionKind2,
        mu2000_roms::kInsertionKind3, mu2000_roms::kInsertionKind4})
    p.effect_record(row, 1, 0, coefs, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
  // Kind 5's knee passes a steady gain, so that its wet paths sound.
  for (int i = 77; i < 93; ++i) coefs[i] = int16_t(i < 85 ? 0 : 300);
  // These changes stay in coefs, so the records for kinds 16, 13 and 14 below get the altered
  // coefficients as well.
  coefs[93] = 8192;
  p.effect_record(mu2000_roms::kInsertionKind5, 1, 0, coefs, words, {0x0220});
  p.effect_record(mu2000_roms::kInsertionKind16, 1, 0, coefs, words, {0x0220});
  for (int variant : {1, 2}) p.effect_record(mu2000_roms::kInsertionKind13, variant, 0, coefs, words, {});
  p.effect_record(mu2000_roms::kInsertionKind14, 1, 0, coefs, words, {});
  // Kind 15's delay sends and feedback sit among the knee's coefficients:
  // the plain pattern keeps its delay sounding.
  std::vector<int16_t> plain(96);
  // plain rebuilds the original pattern, because coefs was changed above.
  for (int i = 0; i < 96; ++i) plain[i] = int16_t(((i * 37) % 200 - 100) * 60);
  // Amp models are written before kind 15's record and amp types before kind 19's. Both are placed
  // in between the records.
  p.amp_models();
  p.effect_record(mu2000_roms::kInsertionKind15, 1, 0, plain, words, {});
  p.amp_types();
  p.effect_record(mu2000_roms::kInsertionKind19, 1, 0, plain, words, {});
  p.effect_record(mu2000_roms::kInsertionKind7, 1, 0, plain, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
  for (const mu2000_roms::EffectRow& row :
       {mu2000_roms::kInsertionKind9, mu2000_roms::kInsertionKind10, mu2000_roms::kInsertionKind22, mu2000_roms::kInsertionKind23,
        mu2000_roms::kInsertionKind24, mu2000_roms::kInsertionKind25})
    p.effect_record(row, 1, 0, plain, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
  mu2000_roms::Bytes record(104);
  for (int i = 0; i < 104; ++i) record[i] = uint8_t((i * 29) % 97);
  // Each of the four system chorus kinds gets a variant-1 record built from the same 104-byte
  // pattern.
  for (int kind = 0; kind < 4; ++kind) p.chorus_record(mu2000_roms::kSystemChorus[kind], 1, 0, record, {0x0220});
  return p;
}

// The flow is run over fixed test signals in blocks of 32, 5 and 27 frames, then both channels are
// hashed. sounding is added to, not set, so callers start it at 0.
uint64_t hash_output(native_fx::effect_flow& flow, int& sounding, const float* memory = nullptr) {
  const mu2000_fx_signals::Signals s(8192, 11);
  std::vector<float> l, r;
  mu2000_fx_flow_runs::run_flow(flow, s, {32, 5, 27}, l, r, memory);
  // A frame counts as sounding when either channel is nonzero.
  for (size_t i = 0; i < l.size(); ++i) sounding += l[i] != 0.0f || r[i] != 0.0f;
  return mu2000_fx_flow_runs::stereo_hash(l, r, mu2000_fx_flow_runs::kShortOffsetBasis);
}

TEST(Mu2000FxGolden, EveryKindGivesTheSameFloats) {
  const mu2000_roms::Program program = planted();
  const uint16_t values[16] = {20, 100, 90, 30, 0, 40, 70, 60, 70, 90, 2, 1, 5, 8, 1, 60};
  const uint16_t drive[16] = {5, 3, 70, 3, 100, 40, 50, 70, 20, 90, 60, 5, 2, 90, 3, 60};
  // A case without own_values uses the shared values set.
  struct Case {
    bool system;
    int kind, handler;
    uint64_t hash;
    const uint16_t* own_values = nullptr;
  } cases[] = {
      {true, 0, 0, 0x0D8970BFFF61CFEFull},   {true, 1, 0, 0x7DA5DD61BAAC2285ull},
      {true, 2, 0, 0x887E0249D1201645ull},   {true, 3, 0, 0x545C06DB9F10E2F2ull},
      {false, 0, 18, 0x61712CDB67F3438Aull}, {false, 0, 19, 0xB79763732CEC70BEull},
      {false, 0, 20, 0xD4655914733196C9ull}, {false, 0, 22, 0x4230399FDE2AB2A3ull},
      {false, 0, 25, 0x1DF50DDA2863E1ABull}, {false, 2, 38, 0xED077236D159EF00ull},
      {false, 2, 39, 0x69341A8D7A9A8267ull}, {false, 3, 15, 0xBA1FB14B8D5CFD0Dull},
      {false, 3, 16, 0x1FF59EFF3516870Aull}, {false, 1, 27, 0x6BE45A75A834D9C3ull},
      {false, 1, 28, 0x7536370648F0EEBCull}, {false, 1, 29, 0x8300DC2FB26D531Bull},
      {false, 1, 30, 0xA7ECE3E2DC8B11C5ull}, {false, 1, 31, 0x8C5A906A5C0507F8ull},
      {false, 4, 47, 0x65B9FE87D149E77Eull}, {false, 4, 48, 0x8D23E9A7285C6533ull},
      {false, 5, 3, 0x6B81F8AE30131A61ull, drive}, {false, 5, 4, 0x9FE64DD07B4FB139ull, drive},
      {false, 5, 5, 0x799074637F83CC09ull, drive},
      {false, 5, 6, 0x99CF2B7DFC62E625ull, drive}, {false, 5, 7, 0xD860B7166A3FD332ull, drive},
      {false, 5, 8, 0xD98F67A88B2CC3F6ull, drive},
      {false, 16, 44, 0xBDF0049191D10836ull, drive}, {false, 16, 45, 0xDC559388559EAED2ull, drive},
      {false, 13, 49, 0xC254A25DEE028D6Eull, drive}, {false, 14, 1, 0xAC61F9B63CFCCBB7ull, drive},
      {false, 15, 9, 0x3AEA17F696DBEDCBull, drive}, {false, 15, 10, 0x0AD34B6B7F69D264ull, drive},
      {false, 7, 33, 0xB1C388B8751B32CDull, drive}, {false, 7, 34, 0x8CC8BDCDD7581023ull, drive}, {false, 7, 35, 0xEF319DE6FCEC8148ull, drive},
      {false, 7, 36, 0x18221E27D30DC09Full, drive}, {false, 7, 37, 0x58D94EB837E28A71ull, drive},
      {false, 19, 50, 0x32E7CD9CC1D75BD0ull, drive},
      {false, 14, 2, 0x37AD6C6A96AE0910ull, drive},
      {false, 9, 42, 0x3874E919A5054930ull}, {false, 9, 43, 0x0C2077B1C3224BE3ull},
      {false, 22, 53, 0xE82DEFE5E2DED0B2ull}, {false, 23, 54, 0xF5187457628D25F9ull},
      {false, 24, 55, 0x40EA0078B93C9CAAull}, {false, 25, 56, 0x4867CB11D5C0F2A1ull},
      {false, 10, 46, 0xDC54C9F225768ED3ull},
  };
  // One heap-allocated extras serves every non-system case, with no reset between them.
  auto extras = std::make_unique<fx_settings::effect_extras>();
  for (const Case& c : cases) {
    std::unique_ptr<native_fx::effect_flow> flow =
        c.system ? native_fx::make_system_chorus(c.kind) : native_fx::make_variation_effect(c.kind);
    // A system chorus is configured from a system_request into four LFO words. Other kinds use an
    // effect_request with both kind and second kind, and both variant and second variant, set
    // alike.
    if (c.system) {
      fx_settings::system_request request;
      request.rom = program.image().data();
      request.chorus_kind = c.kind;
      request.chorus_variant = 1;
      std::copy(values, values + 16, request.chorus_values);
      uint16_t lfo[4];
      flow->configure(request, lfo);
    } else {
      fx_settings::effect_request request;
      request.rom = program.image().data();
      request.kind = request.second_kind = c.kind;
      request.variant = request.second_variant = 1;
      request.handler = c.handler;
      const uint16_t* own = c.own_values ? c.own_values : values;
      std::copy(own, own + 16, request.values);
      flow->configure(request, *extras);
    }
    int sounding = 0;
    const uint64_t h = hash_output(*flow, sounding);
    // At least 1000 sounding frames keeps a hash of silence from passing as golden.
    EXPECT_GT(sounding, 1000) << (c.system ? "system chorus kind " : "kind ") << c.kind << " handler " << c.handler;
    // A mismatch prints the hash actually produced, in hex.
    EXPECT_EQ(h, c.hash) << (c.system ? "system chorus kind " : "kind ") << c.kind << " handler " << c.handler
                         << std::hex << " 0x" << h;
  }
}

// Kind 6 reads the reverb tables, which share addresses with tables the
// other kinds read: its own image, both handlers, a variant of each.
TEST(Mu2000FxGolden, VariationReverbGivesTheSameFloats) {
  mu2000_roms::Program program = planted();
  // The reverb tables are written over the planted image only for this test, so the other kinds
  // keep their own tables.
  program.reverb_tables();
  std::vector<int16_t> coefs(96);
  for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
  std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(211, 400);
  // Records go in for variants 1 and 10, one for each handler case.
  for (int variant : {1, 10}) program.effect_record(mu2000_roms::kInsertionKind6, variant, 0, coefs, words, {});
  const uint16_t values[16] = {20, 10, 20, 7, 30, 10, 20, 30, 5, 90, 10, 3, 100, 5, 90, 0};
  const struct {
    int handler, variant;
    uint64_t hash;
  } cases[] = {{40, 1, 0x61DA6A0B7F3E6448ull}, {41, 10, 0x081FEE2918A1D1EBull}};
  auto extras = std::make_unique<fx_settings::effect_extras>();
  for (const auto& c : cases) {
    std::unique_ptr<native_fx::effect_flow> flow = native_fx::make_variation_effect(6);
    fx_settings::effect_request request;
    request.rom = program.image().data();
    request.kind = request.second_kind = 6;
    request.variant = request.second_variant = c.variant;
    request.handler = c.handler;
    std::copy(values, values + 16, request.values);
    flow->configure(request, *extras);
    int sounding = 0;
    const uint64_t h = hash_output(*flow, sounding);
    EXPECT_GT(sounding, 1000) << "handler " << c.handler;
    EXPECT_EQ(h, c.hash) << "handler " << c.handler << std::hex << " 0x" << h;
  }
}

// Kinds 17, 18 and 20 read tables that share addresses with the system
// chorus 3's depths, so they get an image of their own: chorus 3 depth
// words, the V-flanger tables, and records for every variant with a
// handler. Kind 20 reads its waveform from effect memory, filled from the
// settlement's window as the engine fills it.
TEST(Mu2000FxGolden, RotaryDriveChorus3AndVFlangerGiveTheSameFloats) {
  mu2000_roms::Program program = planted();
  program.v_flanger_tables();
  // Two 128-word ramps are written, 2q at one address and q at the other.
  for (int q = 0; q < 128; ++q) program.word(0x189F00 + 2 * q, uint16_t(2 * q)).word(0x189E00 + 2 * q, uint16_t(q));
  std::vector<int16_t> coefs(96);
  for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
  std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(211, 400);
  // Kind 17 gets records for variants 1 through 6, each with four words, so every rotary handler
  // case below finds its variant.
  for (int variant = 1; variant <= 6; ++variant)
    program.effect_record(mu2000_roms::kInsertionKind17, variant, 0, coefs, words, {0x0220, 0x0330, 0x0440, 0x0550});
  program.effect_record(mu2000_roms::kInsertionKind18, 1, 0, coefs, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
  program.effect_record(mu2000_roms::kInsertionKind20, 1, 0, coefs, words, {});
  const uint16_t rotary[16] = {40, 100, 2, 30, 0, 40, 70, 60, 70, 90, 20, 10, 3, 80, 60, 100};
  const uint16_t chorus[16] = {30, 100, 80, 20, 0, 40, 70, 60, 70, 90, 30, 70, 10, 0, 0, 0};
  const uint16_t flanger[16] = {40, 30, 0, 10, 110, 40, 70, 60, 70, 90, 20, 70, 10, 9, 5, 3};
  const struct {
    int kind, handler, variant;
    const uint16_t* values;
    uint64_t hash;
  } cases[] = {
      {17, 11, 1, rotary, 0x7547D2F7AE03E11Dull}, {17, 11, 2, rotary, 0xE2536801A6A119EFull},
      {17, 12, 3, rotary, 0x6B350B9E2189D13Full}, {17, 13, 4, rotary, 0xB466A3E3509DB3EDull},
      {17, 13, 5, rotary, 0xF4F2BE182F7A4D00ull}, {17, 14, 6, rotary, 0x1B83730C07C51AACull},
      {18, 32, 1, chorus, 0x583438CC20F725CDull}, {20, 51, 1, flanger, 0x927000672B1B933Full},
  };
  auto extras = std::make_unique<fx_settings::effect_extras>();
  std::vector<float> memory(262144);
  for (const auto& c : cases) {
    std::unique_ptr<native_fx::effect_flow> flow = native_fx::make_variation_effect(c.kind);
    fx_settings::effect_request request;
    request.rom = program.image().data();
    request.kind = request.second_kind = c.kind;
    request.variant = request.second_variant = c.variant;
    request.handler = c.handler;
    std::copy(c.values, c.values + 16, request.values);
    *extras = fx_settings::effect_extras{};
    flow->configure(request, *extras);
    // Memory is cleared first, so nothing from the previous case reaches this one.
    std::fill(memory.begin(), memory.end(), 0.0f);
    mu2000_fx_flow_runs::fill_memory(*extras, memory);
    int sounding = 0;
    // Only these cases pass effect memory to the run.
    const uint64_t h = hash_output(*flow, sounding, memory.data());
    EXPECT_GT(sounding, 1000) << "kind " << c.kind << " handler " << c.handler << " variant " << c.variant;
    EXPECT_EQ(h, c.hash) << "kind " << c.kind << " handler " << c.handler << " variant " << c.variant << std::hex
                         << " 0x" << h;
  }
}

}  // namespace
