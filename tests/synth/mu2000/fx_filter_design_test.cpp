// Filter designs from the ROM's frequency and gain tables, and their
// quantisation to the DSP's 16-bit words with error feedback.
#include <gtest/gtest.h>

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000::xg::effect_tables::detail;

int16_t field(uint64_t words, int at) { return int16_t(uint16_t(words >> at)); }

class Mu2000FilterDesign : public ::testing::Test {
 protected:
  Mu2000FilterDesign() {
    program.effect_tables();
    program.float32(mu2000_roms::kFilterFrequencies + 4 * 10, 0.25f);
    program.float32(mu2000_roms::kFilterGains + 4 * 12, 1.0f);
    program.float32(mu2000_roms::kFilterGains + 4 * 13, 2.0f);
  }
  const uint8_t* rom() const { return program.image().data(); }
  mu2000_roms::Program program;
};

TEST_F(Mu2000FilterDesign, GainsAroundUnityReadMirroredEntries) {
  // Low shelf at K = 1/4: 65 boosts by entry 13, 63 cuts by it, 64 is flat.
  const filter_design boost = filt_coefs(rom(), 2, 10, 65, 0);
  const filter_design cut = filt_coefs(rom(), 2, 10, 63, 0);
  const filter_design flat = filt_coefs(rom(), 2, 10, 64, 0);
  EXPECT_EQ(boost.count, 3);
  EXPECT_EQ(boost.c[0], double(float(1.5 / 1.25)));
  EXPECT_EQ(cut.c[0], double(float(1.25 / 1.5)));
  EXPECT_EQ(cut.c[2], double(float(0.5 / 1.5)));
  EXPECT_EQ(flat.c[0], 1.0);
  EXPECT_EQ(flat.c[1], double(float(-0.75 / 1.25)));
  // Peaking at unity gain: the numerator mirrors the denominator.
  const filter_design peak = filt_coefs(rom(), 10, 10, 64, 7);
  EXPECT_EQ(peak.count, 5);
  EXPECT_NEAR(peak.c[0], 1.0, 1e-7);
  EXPECT_EQ(peak.c[2], -peak.c[4]);
  EXPECT_EQ(peak.c[3], -peak.c[1]);
}

TEST_F(Mu2000FilterDesign, FirstOrderThroughFilt2HasNoSecondTerms) {
  const filt2_words w = filt2(rom(), 2, 1, 10, 65, 0);
  const filter_design d = filt_coefs(rom(), 2, 10, 65, 0);
  EXPECT_EQ(field(w.first, 32), 0);  // b2
  EXPECT_EQ(w.second, 0u);           // a2
  EXPECT_EQ(field(w.first, 48), int16_t(d.c[2] * 16384 + 0.5));
  EXPECT_EQ(field(w.first, 0) + field(w.first, 16), int16_t(std::lround((d.c[0] + d.c[1]) * 16384)));
}

TEST_F(Mu2000FilterDesign, Filt1KeepsTheWholeFeedbackWord) {
  // K = -1/2 puts the low shelf's a1 at 3: 49152 at scale 16384.
  program.float32(mu2000_roms::kFilterFrequencies + 4 * 20, -0.5f);
  const uint64_t words = filt1(rom(), 2, 1, 20, 64);
  EXPECT_EQ(int32_t(words >> 32), 49152);
  const zar2000::fx_settings::shelf_pair s = zar2000::fx_settings::first_order_shelves(rom(), 20, 64, 10, 64, 2);
  EXPECT_EQ(s.low_a1, -1.0f);  // only the low 16 bits
  EXPECT_EQ(s.high_b0, 1.0f);  // a flat high shelf at shift 2
}

TEST(Mu2000FilterQuantiser, ErrorFeedbackMovesTheWorstRounding) {
  auto r = [](float value, float error) { return rounded{value, error}; };
  {
    rounded b0 = r(10.4f, -0.3f), b1 = r(20.4f, -0.3f);
    correct_pair(b0, b1);
    EXPECT_EQ(word_of(b0.r), 11);
    EXPECT_EQ(word_of(b1.r), 20);
  }
  {
    rounded b0 = r(10.6f, 0.3f), b1 = r(20.6f, 0.3f);
    correct_pair(b0, b1);
    EXPECT_EQ(word_of(b0.r), 10);
    EXPECT_EQ(word_of(b1.r), 19);
  }
  {
    rounded b0 = r(10.6f, 0.3f), b1 = r(20.6f, 0.3f), b2 = r(30.5f, 0.0f);
    correct_numerator(b0, b1, b2);
    EXPECT_EQ(word_of(b0.r), 10);
    EXPECT_EQ(word_of(b1.r), 19);
    EXPECT_EQ(word_of(b2.r), 30);
  }
  {
    rounded b0 = r(10.4f, -0.3f), b1 = r(20.4f, -0.3f), b2 = r(30.5f, 0.0f);
    correct_numerator(b0, b1, b2);
    EXPECT_EQ(word_of(b0.r), 11);
    EXPECT_EQ(word_of(b1.r), 20);
  }
  {
    rounded a1 = r(5.4f, -0.3f), a2 = r(6.4f, -0.3f);  // a2 >= a1 raises a1
    correct_denominator(a1, a2);
    EXPECT_EQ(word_of(a1.r), 6);
    EXPECT_EQ(word_of(a2.r), 6);
  }
  {
    rounded a1 = r(5.6f, 0.3f), a2 = r(6.6f, 0.3f);  // a2 not below a1 lowers a2
    correct_denominator(a1, a2);
    EXPECT_EQ(word_of(a1.r), 5);
    EXPECT_EQ(word_of(a2.r), 5);
  }
  // The adjustment works on r before truncation.
  EXPECT_EQ(word_of(-0.4f + 1.0f), 0);
  EXPECT_EQ(word_of(NAN), 0);
}

}  // namespace
