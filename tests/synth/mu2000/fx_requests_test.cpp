// Effect requests: how an XG effect type becomes a DSP kind, a variant and
// a handler, what a block's request starts from, and the system request
// with its ROM defaults.
#include <gtest/gtest.h>

#include "synth/mu2000/effects/effect_requests.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
namespace tables = xg::effect_tables;

// Kind tables: variation MSB m holds kind (m % 7) + 1, insertion m holds
// (m % 5) + 1. Variants: LSB l of a listed MSB m is 10 + l when valid,
// except LSB 3 (not valid); LSB 0 is 9.
const mu2000_roms::Program& program() {
  // Built once and shared. The request tests copy it before planting anything, so the shared image
  // stays as built.
  static const mu2000_roms::Program p = [] {
    mu2000_roms::Program q;
    for (int m = 0; m < 128; ++m) q.effect_kind(0, m, uint8_t(m % 7 + 1)).effect_kind(1, m, uint8_t(m % 5 + 1));
    for (int family = 0; family < 2; ++family) {
      for (const mu2000_roms::TypeRange& r : family == 0 ? mu2000_roms::kVariationRanges : mu2000_roms::kInsertionRanges) {
        for (int m = r.first_msb; m < r.end_msb; ++m) {
          // Variant l is 10 + l, except that LSB 0 takes 9. LSB 3 is planted as not valid so that
          // the fallback cases have something to hit.
          for (int l = 0; l < r.lsb_count; ++l) q.effect_variant(family, m, l, uint8_t(l == 0 ? 9 : 10 + l), l != 3);
        }
      }
    }
    return q;
  }();
  return p;
}

struct KindCase {
  int family, msb, lsb;
  int kind, variant;
};

TEST(Mu2000FxKind, FollowsTheKindAndRangeTablesAndTheOverrides) {
  const KindCase cases[] = {
      // LSB 32 and above: kind 0, variant 1 for the insertion family or
      // when not strict.
      {0, 5, 32, 0, 1},
      {1, 80, 127, 0, 1},
      // Table kinds with range variants.
      {0, 1, 0, 2, 9},
      {0, 1, 5, 2, 15},
      {1, 66, 7, 2, 17},
      {0, 104, 0, 7, 9},
      // A bad LSB takes LSB 0's variant: not valid, or past the row.
      {0, 1, 3, 2, 9},
      {0, 16, 9, 3, 9},
      {1, 104, 1, 5, 9},
      // MSB 100-103: variant 1 without the range tables.
      {0, 100, 5, 3, 1},
      {1, 103, 2, 4, 1},
      // No row: variant 1.
      {0, 12, 0, 6, 1},
      {0, 40, 4, 6, 1},
      {1, 120, 0, 1, 1},
      // Kind overrides, whose variants still come from the range rows.
      {0, 65, 2, 18, 12},
      {1, 69, 1, 17, 11},
      {1, 69, 3, 17, 9},
      {0, 71, 1, 26, 11},
      {0, 73, 8, 16, 18},
      {1, 74, 8, 16, 18},
      {0, 75, 8, 16, 18},
      {0, 75, 1, 19, 11},
      {1, 75, 18, 16, 28},
      {1, 75, 21, 16, 31},
      {0, 75, 2, 6, 12},
      {1, 86, 2, 17, 12},
      {1, 86, 4, 2, 14},
  };
  for (const KindCase& c : cases) {
    int kind = -1, variant = -1;
    tables::fx_kind(program().image().data(), c.family, c.msb, c.lsb, kind, variant, 0);
    EXPECT_EQ(kind, c.kind) << c.family << " " << c.msb << "/" << c.lsb;
    EXPECT_EQ(variant, c.variant) << c.family << " " << c.msb << "/" << c.lsb;
  }
  int kind = -1, variant = -1;
  // The last argument is the strict flag: strict variation lookups give variant 0 where the loose
  // ones gave 1.
  tables::fx_kind(program().image().data(), 0, 5, 32, kind, variant, 1);
  EXPECT_EQ(variant, 0) << "strict variation below MSB 64";
  tables::fx_kind(program().image().data(), 0, 30, 0, kind, variant, 1);
  EXPECT_EQ(variant, 0) << "strict variation without a row";
}

TEST(Mu2000FxKind, HandlerTableRowsAsListed) {
  struct Case {
    int kind, variant, handler;
  } cases[] = {
      {0, 0, 0},   {0, 1, 0},   {0, 2, 18},  {0, 4, 0},   {0, 10, 19}, {0, 13, 20}, {0, 27, 21}, {0, 15, 22},
      {0, 16, 23}, {0, 17, 24}, {0, 19, 25}, {0, 20, 26}, {0, 34, 19}, {1, 6, 27},  {1, 2, 28},  {1, 14, 29},
      {1, 16, 30}, {1, 5, 31},  {1, 17, 0},  {2, 5, 38},  {2, 6, 39},  {3, 4, 15},  {3, 7, 16},  {4, 10, 47},
      {4, 14, 48}, {5, 2, 3},   {5, 10, 4},  {5, 4, 5},   {5, 8, 6},   {5, 11, 7},  {5, 7, 8},   {6, 29, 40},
      {6, 12, 41}, {7, 9, 33},  {7, 3, 34},  {7, 4, 35},  {7, 5, 36},  {7, 8, 37},  {8, 1, 0},   {9, 2, 43},
      {10, 1, 46}, {11, 1, 17}, {12, 1, 0},  {13, 6, 49}, {13, 3, 0},  {14, 12, 1}, {14, 9, 2},  {15, 4, 10},
      {16, 7, 45}, {17, 5, 13}, {17, 6, 14}, {18, 1, 32}, {19, 1, 50}, {26, 1, 57}, {27, 2, 59}, {31, 1, 63},
      {32, 1, 0},  {0, 35, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tables::handler_of(c.kind, c.variant), c.handler) << c.kind << "/" << c.variant;
}

TEST(Mu2000FxRequest, OverridesTouchOnlyTheMixAndDefaultsComeFromTheVariant) {
  // This works on a copy, so the defaults planted here stay out of the shared program.
  mu2000_roms::Program p = program();
  // Insertion MSB 66 is kind 2; variant 17 has its own defaults.
  p.effect_defaults(mu2000_roms::kInsertionKind2.defaults_base, 17,
                    {100, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // Index 5 is overridden twice and the later value, 41, stands; index 9 becomes 1. All other mix
  // words keep their starting values.
  const int overrides[3][2] = {{5, 40}, {9, 1}, {5, 41}};
  const fx_settings::effect_request r = fx_settings::make_request(p.image().data(), 1, 66, 7, overrides, 3, 0, -1, -1);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.variant, 17);
  EXPECT_EQ(r.handler, 0);
  EXPECT_FALSE(r.is_variation);
  EXPECT_EQ(r.values[0], 100);
  EXPECT_EQ(r.values[15], 16);
  const uint16_t mix[16] = {64, 64, 64, 64, 0, 41, 127, 0, 0, 1, 0, 0, 64, 64, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.mix[i], mix[i]) << i;
  // The latched parameters mirror the values one place earlier (parameter 4 is values[3], which is
  // 4), and the latched mix word 9 mirrors mix[9].
  EXPECT_EQ(r.latched_param4, 4);
  EXPECT_EQ(r.latched_param14, 14);
  EXPECT_EQ(r.latched_param1, 100);
  EXPECT_EQ(r.latched_mix9, 1);
  EXPECT_TRUE(r.low_param4);
}

TEST(Mu2000FxRequest, ExtraInsertionOfACombinedKindTakesItsSecondType) {
  mu2000_roms::Program p = program();
  // Insertion MSB 19 is kind 20 (handler 51 at variant 1); MSB 73 kind 4.
  p.effect_kind(1, 19, 20).effect_kind(1, 73, 4).effect_variant(1, 73, 0, 6);
  p.effect_variant(1, 19, 0, 1);
  // Arguments after the override count are the extra value and the second MSB and LSB. Extra 2
  // with no second type given falls back to insertion 73/0.
  const fx_settings::effect_request none = fx_settings::make_request(p.image().data(), 1, 19, 0, nullptr, 0, 2, -1, -1);
  EXPECT_EQ(none.handler, 51);
  EXPECT_EQ(none.extra, 2);
  EXPECT_EQ(none.second_kind, 4) << "a second MSB of -1 reads 73/0";
  EXPECT_EQ(none.second_variant, 6);
  const fx_settings::effect_request insertion = fx_settings::make_request(p.image().data(), 1, 19, 0, nullptr, 0, 0, 66, 7);
  EXPECT_EQ(insertion.second_kind, 20) << "only an extra insertion has a second type";
  EXPECT_EQ(insertion.second_variant, 1);
}

TEST(Mu2000FxRequest, KindBytePastTheLayoutGivesNoHandlerAndNoDefaults) {
  mu2000_roms::Program p = program();
  // A kind byte of 40 lies past the kind layout.
  p.effect_kind(0, 66, 40);
  const fx_settings::effect_request r = fx_settings::make_request(p.image().data(), 0, 66, 1, nullptr, 0, 0, -1, -1);
  EXPECT_EQ(r.kind, 40);
  EXPECT_EQ(r.handler, 0);
  for (uint16_t v : r.values) EXPECT_EQ(v, 0);
}

TEST(Mu2000FxRequest, SystemRequestTakesRecordsAndDefaults) {
  mu2000_roms::Program p = program();
  // The fourth argument false plants a row marked not valid. Reverb 1/5 therefore falls back to
  // LSB 0's variant 3, and so does LSB 20, which has no row.
  p.reverb_type(1, 0, 3).reverb_type(1, 4, 6).reverb_type(1, 5, 7, false).reverb_type(17, 0, 11);
  p.effect_defaults(mu2000_roms::kReverbDefaults, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  p.chorus_type(65, 0, 4).chorus_type(65, 2, 5).chorus_type(66, 1, 6).chorus_type(66, 17, 7, false);
  p.effect_defaults(mu2000_roms::kSystemChorus[3].defaults_base, 5, {21, 22, 23});
  struct Case {
    int rmsb, rlsb, cmsb, clsb;
    int reverb, chorus_kind, chorus_variant;
  } cases[] = {
      {1, 0, 65, 0, 3, 0, 4},  {1, 4, 65, 2, 6, 3, 5},   {1, 5, 66, 1, 3, 0, 6},  {1, 20, 66, 17, 3, 0, 0},
      {17, 3, 72, 9, 11, 1, 1}, {5, 0, 87, 31, 0, 2, 1}, {15, 0, 72, 32, 0, 0, 0}, {20, 0, 69, 0, 0, 0, 0},
      {1, 32, 63, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    tables::Input in;
    in.reverb_msb = uint8_t(c.rmsb), in.reverb_lsb = uint8_t(c.rlsb);
    in.chorus_msb = uint8_t(c.cmsb), in.chorus_lsb = uint8_t(c.clsb);
    // A parameter of 0xFFFF means not received, so those slots take the variant's ROM defaults.
    std::fill(std::begin(in.reverb_params), std::end(in.reverb_params), uint16_t(0xFFFF));
    std::fill(std::begin(in.chorus_params), std::end(in.chorus_params), uint16_t(0xFFFF));
    const fx_settings::system_request r = fx_settings::make_system_request(p.image().data(), in);
    EXPECT_EQ(r.reverb_variant, c.reverb) << c.rmsb << "/" << c.rlsb;
    EXPECT_EQ(r.chorus_kind, c.chorus_kind) << c.cmsb << "/" << c.clsb;
    EXPECT_EQ(r.chorus_variant, c.chorus_variant) << c.cmsb << "/" << c.clsb;
  }
  tables::Input in;
  in.reverb_msb = 1, in.chorus_msb = 65, in.chorus_lsb = 2;
  std::fill(std::begin(in.reverb_params), std::end(in.reverb_params), uint16_t(0xFFFF));
  std::fill(std::begin(in.chorus_params), std::end(in.chorus_params), uint16_t(0xFFFF));
  in.reverb_params[1] = 99;
  in.chorus_params[2] = 0;
  in.eq[4] = {70, 50, 9, 1};
  in.reverb_pan = 10, in.chorus_to_reverb = 33;
  const fx_settings::system_request r = fx_settings::make_system_request(p.image().data(), in);
  // Received values replace only their own slots: reverb parameter 1 is 99, while slots 0 and 15
  // keep the defaults 1 and 16.
  EXPECT_EQ(r.reverb_values[0], 1);
  EXPECT_EQ(r.reverb_values[1], 99);
  EXPECT_EQ(r.reverb_values[15], 16);
  EXPECT_EQ(r.chorus_values[0], 21);
  EXPECT_EQ(r.chorus_values[2], 0) << "a received 0 is a value, not a default";
  EXPECT_EQ(r.eq[4][0], 70);
  EXPECT_EQ(r.eq[4][3], 1);
  EXPECT_EQ(r.reverb_pan, 10);
  EXPECT_EQ(r.chorus_to_reverb, 33);
}

}  // namespace
