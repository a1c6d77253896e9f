// Effect parameter values as the panel prints them, the tail items after a
// block's parameters, and the tail tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "synth/mu2000/panel/panel_fx.h"
#include "tests/support/mu2000_rom_identity.h"
#include "tests/support/mu2000_roms.h"

namespace {

namespace fx = zar2000::panel_fx;
namespace formats = zar2000::panel_fx::formats;

// Builds one voice_rom from the unaltered Program image with no identity passed; every ROM-read
// text comes out empty against it, and as a function-local static it is built once and shared by
// all tests here.
const xg::voice_rom& unrecognised() {
  static const xg::voice_rom rom(std::make_shared<const std::vector<uint8_t>>(mu2000_roms::Program().take()));
  return rom;
}

// Value texts at the offsets the formats read.
const xg::voice_rom& recognised() {
  // The image is built once in an immediately invoked lambda so identity_of and the rom read the
  // very same bytes; each text call plants one string, with table offsets written as base plus
  // index times slot width, e.g. 0x2B1A60 + 4 * 3 is slot 3 of 4-byte slots.
  static const std::shared_ptr<const std::vector<uint8_t>> image = [] {
    mu2000_roms::Program program;
    // frequency prints slot 3 for value 3, while frequency_from_value_34 with value 0 prints slot
    // 34, so that format adds 34 before indexing.
    program.text(0x2B1A60 + 4 * 3, "1.2k", 4);
    program.text(0x2B1A60 + 4 * 34, "800 ", 4);
    program.text(0x2B1660 + 4 * 2, "0.5", 4, 0);
    program.text(0x2B341C, "Hz", 2);
    program.text(0x2B3468 + 8 * 5, "L->R", 8);
    // The three dry_wet patterns sit in consecutive 8-byte slots; "**" is where the distance from
    // 64 goes, so 70 gives "D<W06" and 60 gives "D04>W".
    program.text(0x2B3438, "D=W", 8, 0);
    program.text(0x2B3438 + 8, "D<W**", 8, 0);
    program.text(0x2B3438 + 16, "D**>W", 8, 0);
    program.text(0x1D0154, "OFF", 3);
    program.text(0x1D01B0, "OFF", 3);
    program.text(0x1D01B4, "ON", 3);
    return std::make_shared<const std::vector<uint8_t>>(program.take());
  }();
  // Passing the identity computed from the finished image is what makes this rom recognised, so
  // the formats read the planted texts.
  static const xg::voice_rom rom(image, mu2000_roms::identity_of(*image));
  return rom;
}

// The buffer is pre-filled with 'x' so that comparing the returned count with strlen catches a
// missing terminator or a count that disagrees with the text.
std::string shown(const xg::voice_rom& rom, const fx::display_format& display, int min, int max, int value) {
  const fx::param row{1, 0, int16_t(min), int16_t(max), 0, &display};
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  const int written = fx::format(rom, row, value, buffer, sizeof buffer);
  EXPECT_EQ(written, int(std::strlen(buffer)));
  return buffer;
}

TEST(PanelFxFormat, PrintedNumbers) {
  struct Case {
    const char* name;
    const fx::display_format& display;
    int min, max, value;
    const char* text;
  };
  // Worked values: centered shows value − 64, and 100 in 52..76 is first clamped to 76, giving
  // +12; tenths lifts 5 to its minimum 10; delay_tenths prints 1234 as 123.4 even above max 100;
  // two_digits_from_lowest shows 10 − 4; three_digits_by_three shows 5 × 3; below_full_scale shows
  // 100 − 127; phase_degrees goes 3 degrees per step from 64, so (124 − 64) × 3 = 180.
  const Case cases[] = {
      {"centered", formats::centered, 0, 127, 64, "+00"},
      {"centered", formats::centered, 0, 127, 0, "-64"},
      {"centered", formats::centered, 0, 127, 127, "+63"},
      {"centered clamps", formats::centered, 52, 76, 100, "+12"},
      {"centered_spaced", formats::centered_spaced, 0, 127, 70, " +06"},
      {"centered_low", formats::centered_low, 0, 24, 0, "-12"},
      {"output_gain", formats::output_gain, 0, 12, 0, "-06"},
      {"half_step_degrees", formats::half_step_degrees, 0, 127, 10, "+ 45"},
      {"half_step_degrees", formats::half_step_degrees, 0, 127, 5, "- 68"},
      {"half_step_degrees", formats::half_step_degrees, 0, 127, 8, "+  0"},
      {"delay_tenths", formats::delay_tenths, 1, 14860, 1234, "123.4"},
      {"delay_tenths does not clamp", formats::delay_tenths, 1, 100, 1234, "123.4"},
      {"tenths clamps", formats::tenths, 10, 120, 5, " 1.0"},
      {"tenths", formats::tenths, 10, 120, 120, "12.0"},
      {"tenths_narrow", formats::tenths_narrow, 1, 10, 7, "0.7"},
      {"phase_degrees", formats::phase_degrees, 4, 124, 4, "-180"},
      {"phase_degrees", formats::phase_degrees, 4, 124, 124, "+180"},
      {"phase_degrees", formats::phase_degrees, 4, 124, 64, "+000"},
      {"percent", formats::percent, 0, 100, 7, "  7%"},
      {"signed_percent", formats::signed_percent, 0, 200, 50, "- 50%"},
      {"resonance", formats::resonance, 0, 127, 20, "+  4"},
      {"letter", formats::letter, 0, 25, 2, "C"},
      {"digit", formats::digit, 0, 4, 3, "3"},
      {"two_digits", formats::two_digits, 0, 10, 3, "03"},
      {"two_digits_from_lowest", formats::two_digits_from_lowest, 4, 40, 10, "06"},
      {"three_digits", formats::three_digits, 0, 127, 5, "005"},
      {"three_digits_by_three", formats::three_digits_by_three, 0, 127, 5, "015"},
      {"below_full_scale", formats::below_full_scale, 79, 121, 100, "-27"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(unrecognised(), c.display, c.min, c.max, c.value), c.text) << c.name << " " << c.value;
  }
}

// Each ROM-text format prints the planted text from the recognised rom and an empty string from
// the unrecognised one; frequency drops trailing blanks ("800 " becomes "800") while pan_direction
// keeps all 8 characters of its slot.
TEST(PanelFxFormat, RomTexts) {
  struct Case {
    const char* name;
    const fx::display_format& display;
    int min, max, value;
    const char* text;
  };
  const Case cases[] = {
      {"frequency, trailing blanks removed", formats::frequency, 0, 60, 3, "1.2k"},
      {"frequency from value 34", formats::frequency_from_value_34, 0, 60, 0, "800"},
      {"lfo_hertz with its unit", formats::lfo_hertz, 0, 127, 2, "0.5Hz"},
      {"pan_direction", formats::pan_direction, 0, 5, 5, "L->R    "},
      {"dry_wet balanced", formats::dry_wet, 1, 127, 64, "D=W"},
      {"dry_wet wet", formats::dry_wet, 1, 127, 70, "D<W06"},
      {"dry_wet dry", formats::dry_wet, 1, 127, 60, "D04>W"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(recognised(), c.display, c.min, c.max, c.value), c.text) << c.name;
    EXPECT_EQ(shown(unrecognised(), c.display, c.min, c.max, c.value), "") << c.name;
  }

  // A row without a display writes nothing.
  const fx::param bare{1, 0, 0, 127, 0, nullptr};
  // A null display must return 0 and leave the prefilled "xyz" untouched, so not even a terminator
  // is written.
  char buffer[4] = {'x', 'y', 'z', 0};
  EXPECT_EQ(fx::format(recognised(), bare, 5, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "xyz");
}

// Kind picks the print: 0 shows value − 64; 1 is pan, 0 → L64, 64 → " C", 127 → R63; 2 is three
// digits; 3 shows 0..63 as value + 1, 64..126 as AD plus value − 63, 127 as OFF; 4 uses the same
// AD numbering; 5 prints OFF for 0 and "ON " for other values.
TEST(PanelFxFormat, TailItems) {
  struct Case {
    uint8_t kind;
    int value;
    const char* text;
  };
  const Case cases[] = {
      {0, 64, "+00"}, {0, 0, "-64"},   {1, 64, " C"},   {1, 0, "L64"},    {1, 127, "R63"},  {2, 5, "005"},
      {3, 0, "01"},   {3, 63, "64"},   {3, 64, "AD01"}, {3, 126, "AD63"}, {3, 127, "OFF"},  {4, 65, "AD02"},
      {5, 0, "OFF"},  {5, 1, "ON "},   {5, 9, "ON "},  // a text, blanks kept
  };
  for (const Case& c : cases) {
    const fx::tail_item item{300, {0, 0}, 0, 127, c.kind};
    char buffer[16] = {};
    fx::format_tail(recognised(), item, c.value, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text) << "kind " << int(c.kind) << " value " << c.value;
  }
  // Kind 3's OFF is read from the rom, so the unrecognised image gives an empty string; kind 6
  // writes nothing and returns 0.
  char buffer[16] = {};
  const fx::tail_item off{300, {0, 0}, 0, 127, 3};
  fx::format_tail(unrecognised(), off, 127, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  const fx::tail_item unknown{300, {0, 0}, 0, 127, 6};
  EXPECT_EQ(fx::format_tail(recognised(), unknown, 1, buffer, sizeof buffer), 0);
}

// Item 346 with the same label and range appears in both variation tails.
TEST(PanelFxFormat, TailTablesAsListed) {
  struct Row {
    const fx::tail_item& item;
    int number;
    uint32_t label, length;
    int min, max, kind;
  };
  const Row rows[] = {
      {fx::REVERB_TAIL[0], 269, 0x1D3A24, 12, 1, 127, 1},
      {fx::CHORUS_TAIL[0], 301, 0x1D3A35, 12, 1, 127, 1},
      {fx::CHORUS_TAIL[1], 302, 0x1D3A57, 12, 0, 127, 2},
      {fx::VARIATION_TAIL_SYSTEM[0], 343, 0x1D3A46, 12, 1, 127, 1},
      {fx::VARIATION_TAIL_SYSTEM[1], 345, 0x1D3A68, 12, 0, 127, 2},
      {fx::VARIATION_TAIL_SYSTEM[2], 344, 0x1D3A79, 12, 0, 127, 2},
      {fx::VARIATION_TAIL_SYSTEM[3], 346, 0x1D3A9B, 12, 0, 1, 5},
      {fx::VARIATION_TAIL_INSERTION[0], 351, 0x1D3A8A, 12, 0, 127, 0},
      {fx::VARIATION_TAIL_INSERTION[1], 347, 0x1D3AAC, 12, 0, 66, 4},
      {fx::VARIATION_TAIL_INSERTION[2], 346, 0x1D3A9B, 12, 0, 1, 5},
      {fx::INSERTION_TAIL[0], 272, 0x1D3ABD, 12, 0, 127, 0},
      {fx::INSERTION_TAIL[1], 268, 0x1D3AD1, 11, 0, 66, 3},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.item.item, r.number);
    EXPECT_EQ(r.item.label.offset, r.label) << r.number;
    EXPECT_EQ(r.item.label.length, r.length) << r.number;
    EXPECT_EQ(r.item.min, r.min) << r.number;
    EXPECT_EQ(r.item.max, r.max) << r.number;
    EXPECT_EQ(r.item.kind, r.kind) << r.number;
  }
}

// The hall rows carry the labels and displays the effect pages show.
TEST(PanelFxFormat, HallRowsAsListed) {
  // Rows are compared by index although numbers jump from 5 to 11, and display is compared by
  // pointer, so each row must point at the shared formats object itself.
  struct Row {
    int number, label, min, max;
    const fx::display_format* display;
  };
  const Row rows[] = {
      {1, 0, 0, 69, &formats::reverb_time},       {2, 1, 0, 10, &formats::two_digits},
      {3, 2, 0, 63, &formats::initial_delay},     {4, 3, 0, 52, &formats::frequency},
      {5, 4, 34, 60, &formats::frequency},        {11, 80, 0, 63, &formats::initial_delay},
      {12, 81, 0, 4, &formats::digit},            {13, 82, 1, 127, &formats::early_reverb},
      {14, 17, 1, 10, &formats::tenths_narrow},   {15, 9, 1, 127, &formats::centered},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const fx::param& p = fx::REV_HALL[i];
    EXPECT_EQ(p.number, rows[i].number) << i;
    EXPECT_EQ(p.label_number, rows[i].label) << i;
    EXPECT_EQ(p.min, rows[i].min) << i;
    EXPECT_EQ(p.max, rows[i].max) << i;
    EXPECT_EQ(p.display, rows[i].display) << i;
  }
  // Every row of every table has a display.
  for (const auto* groups : {&fx::REV_GROUPS[0], &fx::CHO_GROUPS[0]}) {
    // REV_GROUPS is walked for 2 groups and CHO_GROUPS for 5, counts that must match those arrays'
    // lengths; the pointer comparison picks which applies.
    for (int g = 0; g < (groups == fx::REV_GROUPS ? 2 : 5); ++g) {
      for (int i = 0; i < groups[g].count; ++i) EXPECT_NE(groups[g].params[i].display, nullptr);
    }
  }
  for (const fx::type_group& g : fx::VAR_GROUPS) {
    for (int i = 0; i < g.count; ++i) EXPECT_NE(g.params[i].display, nullptr);
  }
}

}  // namespace
