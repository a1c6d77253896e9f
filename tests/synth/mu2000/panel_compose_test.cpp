// The LCD frame the panel composes from a view: the play screen's bars,
// voice name and numbers, the part field, the icon, the indicator segments
// and the notice overlay. Expected frames are built here from the panel's
// rules and compared byte for byte: all 48 codes and all 64 glyph bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "synth/mu2000/panel/native_panel.h"
#include "tests/support/mu2000_rom_identity.h"
#include "tests/support/mu2000_roms.h"

namespace {

using zar2000::native_panel;
using Frame = native_panel::lcd_frame;
using View = native_panel::view;

// What the live panel captures for part 1 at rest: XG, every part audible
// and silent, volume 100, expression 127, centred, no note shift or sends.
View resting_view() {
  View v;
  // Zeroing first leaves every field not set below at 0. Note shift 64 and pan 64 are the centre
  // values, as the indicator cases show: 52 reads -12 and 88 reads +24.
  std::memset(&v, 0, sizeof v);
  v.volume = 100;
  v.expression = 127;
  v.pan = 64;
  v.note_shift = 64;
  v.bars_are_meters = 1;
  v.variation_is_system = 1;
  v.message_kind = 3;
  return v;
}

void lit(Frame& f, int glyph, int row, int bit) { f.glyphs[glyph][row] |= uint8_t(1 << bit); }
void unlit(Frame& f, int glyph, int row, int bit) { f.glyphs[glyph][row] &= uint8_t(~(1 << bit)); }
// The cell index is 24 * row + column over the 48 codes, so row 1 column 17 is code 41. The
// string's characters are copied as codes, with no padding.
void text_at(Frame& f, int row, int column, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) f.chars[24 * row + column + int(i)] = uint8_t(s[i]);
}

// Segments of the units digit: a to g as (row of glyph 3, bit).
constexpr int kUnitSegments[7][2] = {{6, 2}, {6, 3}, {3, 3}, {2, 3}, {2, 2}, {7, 2}, {3, 2}};
// Each letter from a to g picks its row and bit from kUnitSegments and lights it in glyph 3;
// "abdeg", for example, draws a 2.
void digit(Frame& f, const char* segments) {
  for (const char* s = segments; *s; ++s) lit(f, 3, kUnitSegments[*s - 'a'][0], kUnitSegments[*s - 'a'][1]);
}

// The resting view's frame on a ROM whose texts and icons stay blank.
Frame resting_frame() {
  Frame f;
  std::memset(f.chars, ' ', sizeof f.chars);
  std::memset(f.glyphs, 0, sizeof f.glyphs);
  // The 4-by-2 block of user glyphs holds the icon and, in glyphs 3 and 7, the indicator segments.
  for (int k = 0; k < 4; ++k) {
    f.chars[20 + k] = uint8_t(k);
    f.chars[44 + k] = uint8_t(4 + k);
  }
  // In row 1, cells 1 to 8 each pair parts 2c-2 and 2c-1 as 127 + 9 * first + second dot rows, and
  // cell 0 pairs A/D inputs 1 and 2, so 137 is 127 + 9*1 + 1. The cases fit v / 8 + 1 rows, with
  // any rows past 8 drawn in row 0: 0 gives 1, 40 gives 6, 64 gives 9 and 127 gives 16.
  for (int c = 0; c < 9; ++c) f.chars[24 + c] = 137;  // one dot row per audible part
  text_at(f, 0, 17, "01");
  text_at(f, 1, 17, "A01");
  f.chars[19] = 198;  // volume 7 dots, expression 8
  // The program shows one-based, so program 0 reads 001. Column 13 turns to 17 when the part is
  // muted, to 21 on a bank without its own voice, and to 22 for both.
  const uint8_t numbers[8] = {17, '0', '0', '0', 16, '0', '0', '1'};
  std::memcpy(f.chars + 24 + 9, numbers, 8);
  lit(f, 3, 1, 0);  // A/D input type A
  lit(f, 3, 5, 2);  // XG
  lit(f, 3, 3, 0);  // part-field frame
  lit(f, 3, 4, 0);
  lit(f, 3, 5, 0);  // layout 0
  lit(f, 3, 0, 1);  // cursor on the first field
  lit(f, 3, 0, 2);  // plus sign
  lit(f, 3, 0, 3);
  digit(f, "abcdef");  // 0
  lit(f, 7, 4, 0);     // pan dot at the centre
  return f;
}

// Each mismatched code and glyph byte is listed with its position, so a check against the empty
// string prints all differences at once.
std::string differences(const Frame& actual, const Frame& expected) {
  std::ostringstream out;
  for (int i = 0; i < 48; ++i) {
    if (actual.chars[i] != expected.chars[i]) {
      out << " row " << i / 24 << " column " << i % 24 << ": " << int(actual.chars[i]) << " not "
          << int(expected.chars[i]) << ";";
    }
  }
  for (int g = 0; g < 8; ++g) {
    for (int r = 0; r < 8; ++r) {
      if (actual.glyphs[g][r] != expected.glyphs[g][r]) {
        out << " glyph " << g << " row " << r << ": " << int(actual.glyphs[g][r]) << " not "
            << int(expected.glyphs[g][r]) << ";";
      }
    }
  }
  return out.str();
}

Frame composed(const View& v, const xg::voice_rom& rom) {
  Frame f;
  std::memset(&f, 0xA5, sizeof f);  // compose fills every byte
  native_panel::compose(v, rom, f);
  return f;
}

const xg::voice_rom& unrecognised() {
  // This image has no identity, and the checks below show that compose then draws no voice name,
  // no icon and no notice text.
  static const xg::voice_rom rom(std::make_shared<const std::vector<uint8_t>>(mu2000_roms::Program().take()));
  return rom;
}

struct Recognised {
  std::shared_ptr<const std::vector<uint8_t>> image;
  xg::voice_rom rom;
  // Members start in declaration order, so image is filled from the program before rom is built
  // from it and from identity_of(*image).
  explicit Recognised(mu2000_roms::Program& program)
      : image(std::make_shared<const std::vector<uint8_t>>(program.take())), rom(image, mu2000_roms::identity_of(*image)) {}
};

TEST(PanelCompose, RestingPlayScreen) {
  const Frame actual = composed(resting_view(), unrecognised());
  EXPECT_EQ(differences(actual, resting_frame()), "");
}

TEST(PanelCompose, LevelBars) {
  struct Case {
    const char* what;
    void (*change_view)(View&);
    void (*change_frame)(Frame&);
  };
  const Case cases[] = {
      {"a muted part shows no bar beside its neighbour", [](View& v) { v.mute_mask = 1u << 3; },
       [](Frame& f) { f.chars[24 + 2] = 127 + 9 * 1 + 0; }},
      {"meter 127 fills 8 + 8 rows", [](View& v) { v.bars[0] = 127; },
       [](Frame& f) {
         // Meter 127 gives part 0 sixteen dot rows, 8 in row 1 and 8 in row 0, while part 1 keeps
         // its one resting row.
         f.chars[24 + 1] = 127 + 9 * 8 + 1;
         f.chars[1] = 127 + 9 * 8;
       }},
      {"A/D input 2 at 40", [](View& v) { v.bars[65] = 40; }, [](Frame& f) { f.chars[24] = 127 + 9 + 6; }},
      {"muted A/D input 1", [](View& v) { v.ad_mute = 1; }, [](Frame& f) { f.chars[24] = 127 + 1; }},
      {"solo shows the soloed part alone and marks the selected part muted",
       [](View& v) {
         v.solo = 1;
         v.solo_part = 5;
       },
       [](Frame& f) {
         for (int c = 0; c < 9; ++c) f.chars[24 + c] = ' ';
         // Part 5 is the second part of cell 3; every other bar cell goes blank.
         f.chars[24 + 3] = 127 + 1;
         f.chars[24 + 9] = 17;
         f.chars[24 + 13] = 17;
       }},
      {"the bars of the selected part's group of 16",
       [](View& v) {
         // Part 63 selects the group 48 to 63, so part 48 feeds cell 1 and part 15 shows nothing.
         // The field reads 64 over D16.
         v.part = 63;
         v.bars[48] = 64;
         v.bars[15] = 127;  // not in the group
       },
       [](Frame& f) {
         f.chars[24 + 1] = 127 + 9 * 8 + 1;
         f.chars[1] = 127 + 9 * 1;
         text_at(f, 0, 17, "64");
         text_at(f, 1, 17, "D16");
       }},
  };
  for (const Case& c : cases) {
    View v = resting_view();
    c.change_view(v);
    Frame expected = resting_frame();
    c.change_frame(expected);
    EXPECT_EQ(differences(composed(v, unrecognised()), expected), "") << c.what;
  }
}

TEST(PanelCompose, VoiceNumbersAndPartField) {
  struct Case {
    const char* what;
    void (*change_view)(View&);
    void (*change_frame)(Frame&);
  };
  const Case cases[] = {
      {"a bank without its own voice", [](View& v) { v.voice_fallback = 1; }, [](Frame& f) { f.chars[24 + 13] = 21; }},
      {"muted, on a bank without its own voice",
       [](View& v) {
         v.voice_fallback = 1;
         v.mute_mask = 1;
       },
       [](Frame& f) {
         // Code 22 combines the muted and fallback markers, and the muted part 0 loses its bar in
         // cell 1.
         f.chars[24 + 13] = 22;
         f.chars[24 + 1] = 127 + 1;
       }},
      {"bank LSB and program in XG", [](View& v) { v.bank_lsb = 45, v.program = 98; },
       [](Frame& f) { text_at(f, 1, 10, "045"), text_at(f, 1, 14, "099"); }},
      {"a drum part on MSB 127 shows the MSB", [](View& v) { v.bank_msb = 127, v.part_mode = 1; },
       [](Frame& f) { text_at(f, 1, 10, "127"); }},
      {"a TG300B drum part shows 000",
       [](View& v) { v.tg300b = 1, v.part_mode = 1, v.bank_msb = 5, v.bank_lsb = 9; },
       [](Frame& f) {
         // TG300B mode swaps the XG segment for the TG300B one at row 4 bit 3 of glyph 3. A drum
         // part keeps bank 000 in the field.
         unlit(f, 3, 5, 2);
         lit(f, 3, 4, 3);
       }},
      {"a TG300B part shows its MSB", [](View& v) { v.tg300b = 1, v.bank_msb = 5, v.bank_lsb = 9; },
       [](Frame& f) {
         text_at(f, 1, 10, "005");
         unlit(f, 3, 5, 2);
         lit(f, 3, 4, 3);
       }},
      {"volume and expression glyph", [](View& v) { v.volume = 0, v.expression = 1; },
       [](Frame& f) { f.chars[19] = 127 + 9 * 0 + 1; }},
      {"A/D input 2", [](View& v) { v.part = 65, v.bank_lsb = 2, v.program = 4, v.ad_preset = 4; },
       [](Frame& f) {
         // Part 65 is A/D input 2, and program 4 shows one-based as 005.
         text_at(f, 0, 17, " A");
         text_at(f, 1, 17, "/D2");
         text_at(f, 1, 10, "002");
         text_at(f, 1, 14, "005");
         unlit(f, 3, 1, 0);  // A/D type B
         lit(f, 3, 2, 0);
         // No note-shift display for an A/D part.
         unlit(f, 3, 0, 2), unlit(f, 3, 0, 3);
         // These are the a to f segments of the resting 0, so clearing them blanks the digit.
         for (auto [row, bit] : {std::pair{6, 2}, {6, 3}, {3, 3}, {2, 3}, {2, 2}, {7, 2}}) unlit(f, 3, row, bit);
       }},
      {"part 17", [](View& v) { v.part = 16; },
       [](Frame& f) {
         text_at(f, 0, 17, "17");
         text_at(f, 1, 17, "B01");
       }},
  };
  for (const Case& c : cases) {
    View v = resting_view();
    c.change_view(v);
    Frame expected = resting_frame();
    c.change_frame(expected);
    EXPECT_EQ(differences(composed(v, unrecognised()), expected), "") << c.what;
  }
}

// The pan dot is glyph 7 bit 0: 64 sits at row 4, 63 at row 5, 0 at row 7 and 127 at row 1.
TEST(PanelCompose, IndicatorSegments) {
  struct Case {
    const char* what;
    void (*change_view)(View&);
    void (*change_frame)(Frame&);
  };
  const Case cases[] = {
      {"note shift -12", [](View& v) { v.note_shift = 52; },
       [](Frame& f) {
         // A minus sign is bit 2 alone; a plus sign adds bit 3.
         unlit(f, 3, 0, 3);
         for (auto [row, bit] : {std::pair{6, 2}, {6, 3}, {3, 3}, {2, 3}, {2, 2}, {7, 2}}) unlit(f, 3, row, bit);
         digit(f, "abdeg");  // 2
         lit(f, 3, 1, 2);    // tens 10-19
         lit(f, 3, 7, 3);
       }},
      {"note shift +24", [](View& v) { v.note_shift = 88; },
       [](Frame& f) {
         for (auto [row, bit] : {std::pair{6, 2}, {6, 3}, {3, 3}, {2, 3}, {2, 2}, {7, 2}}) unlit(f, 3, row, bit);
         digit(f, "bcfg");  // 4
         lit(f, 3, 1, 2);   // tens 20-29
         lit(f, 3, 1, 3);
       }},
      {"reverb send 16 lights one row", [](View& v) { v.reverb_send = 16; }, [](Frame& f) { lit(f, 7, 7, 3); }},
      {"reverb send 17 lights two", [](View& v) { v.reverb_send = 17; },
       [](Frame& f) { lit(f, 7, 7, 3), lit(f, 7, 6, 3); }},
      {"chorus 127 and variation 1", [](View& v) { v.chorus_send = 127, v.variation_send = 1; },
       [](Frame& f) {
         // Glyph 7 bits 3, 2 and 1 are the reverb, chorus and variation columns, filled from row 7
         // upward. The cases fit ceil(send / 16) rows: 16 gives 1, 17 gives 2, 127 gives 8 and 1
         // gives 1.
         for (int r = 0; r < 8; ++r) lit(f, 7, r, 2);
         lit(f, 7, 7, 1);
       }},
      {"pan 0", [](View& v) { v.pan = 0; }, [](Frame& f) { unlit(f, 7, 4, 0), lit(f, 7, 7, 0); }},
      {"pan 127", [](View& v) { v.pan = 127; }, [](Frame& f) { unlit(f, 7, 4, 0), lit(f, 7, 1, 0); }},
      {"pan 63", [](View& v) { v.pan = 63; }, [](Frame& f) { unlit(f, 7, 4, 0), lit(f, 7, 5, 0); }},
      {"blink hides the cursor", [](View& v) { v.blink = 1; }, [](Frame& f) { unlit(f, 3, 0, 1); }},
  };
  for (const Case& c : cases) {
    View v = resting_view();
    c.change_view(v);
    Frame expected = resting_frame();
    c.change_frame(expected);
    EXPECT_EQ(differences(composed(v, unrecognised()), expected), "") << c.what;
  }
}

// Texts at their program-ROM offsets, padded with blanks.
mu2000_roms::Program notice_rom() {
  mu2000_roms::Program program;
  program.text(0x1D062E, "LENGTH ERROR!....", 17);
  program.text(0x1D060C, "PERFORMANCE MODE!", 17);
  program.text(0x1D0672, "CHECKSUM ERROR!!", 16);
  // Twelve characters padded to 13 leave one more blank before the value, which lands at column 13
  // in "CHECK SUM =  5A".
  program.text(0x1D0683, "CHECK SUM = ", 13);
  return program;
}

TEST(PanelCompose, NoticeOverlay) {
  mu2000_roms::Program program = notice_rom();
  const Recognised recognised(program);
  View v = resting_view();
  // The overlay blanks columns 0 to 16 of both rows and keeps whatever is drawn from column 17 on.
  v.message = 3;
  v.message_value = 0x5A;
  Frame expected = resting_frame();
  for (int c = 0; c < 17; ++c) expected.chars[c] = expected.chars[24 + c] = ' ';
  text_at(expected, 0, 0, "CHECKSUM ERROR!!");
  text_at(expected, 1, 0, "CHECK SUM =  5A");
  EXPECT_EQ(differences(composed(v, recognised.rom), expected), "") << "recognised";

  expected = resting_frame();
  for (int c = 0; c < 17; ++c) expected.chars[c] = expected.chars[24 + c] = ' ';
  // Without recognition, only the value is drawn, at row 1 column 0.
  text_at(expected, 1, 0, "5A");
  EXPECT_EQ(differences(composed(v, unrecognised()), expected), "") << "unrecognised";

  // Messages 1 and 2 fill row 0 only; row 1 stays blank.
  for (auto [message, text] : {std::pair{1, "LENGTH ERROR!...."}, {2, "PERFORMANCE MODE!"}}) {
    v.message = uint8_t(message);
    expected = resting_frame();
    for (int c = 0; c < 17; ++c) expected.chars[c] = expected.chars[24 + c] = ' ';
    text_at(expected, 0, 0, text);
    EXPECT_EQ(differences(composed(v, recognised.rom), expected), "") << "message " << message;
  }
}

// Icons and names of a recognised ROM.
constexpr uint32_t kCategories = 0x1CD044;
// Program p's category is the byte at kCategories + p. Category c's icon is the 32 bytes at
// kCategoryIcons + 32 * c, which is 16 rows of 16 bits.
constexpr uint32_t kCategoryIcons = 0x1BBF70;

void expect_icon(const Frame& f, const std::vector<uint16_t>& rows, const char* what) {
  Frame expected = resting_frame();
  // Each 16-dot row splits 5, 5, 5 and 1 across four 5-dot glyphs: bits 15 to 11, bits 10 to 6,
  // bits 5 to 1, and bit 0 as bit 4 of the fourth glyph. Rows 0 to 7 go to glyphs 0 to 3 and rows
  // 8 to 15 to glyphs 4 to 7.
  for (int r = 0; r < 16; ++r) {
    const int g = r < 8 ? 0 : 4;
    expected.glyphs[g][r % 8] |= uint8_t(rows[r] >> 11 & 0x1F);
    expected.glyphs[g + 1][r % 8] |= uint8_t(rows[r] >> 6 & 0x1F);
    expected.glyphs[g + 2][r % 8] |= uint8_t(rows[r] >> 1 & 0x1F);
    expected.glyphs[g + 3][r % 8] |= uint8_t((rows[r] & 1) << 4);
  }
  // The icon is ORed onto the resting frame because glyphs 3 and 7 also carry indicator segments.
  // Only the glyphs are compared here, not the codes.
  for (int g = 0; g < 8; ++g) {
    for (int r = 0; r < 8; ++r) EXPECT_EQ(f.glyphs[g][r], expected.glyphs[g][r]) << what << " glyph " << g << " row " << r;
  }
}

std::vector<uint16_t> pattern(uint16_t seed) {
  std::vector<uint16_t> rows(16);
  // After the 16-bit cast, odd rows XOR in only 0x0002 and even rows 0x8001.
  for (int r = 0; r < 16; ++r) rows[r] = uint16_t(seed * (r + 1) ^ (0x8001 << (r % 2)));
  return rows;
}

TEST(PanelCompose, VoiceNamesAndIcons) {
  mu2000_roms::Program program;
  // Bank 0: program 0 a piano of category 2, program 1 the reference voice.
  program.voice(0, 0, 0x10, {0, 0, 'G', 'r', 'P', 'i', 'a', 'n', 'o', ' '});
  program.voice(0, 1, 0x20, {0, 0, 'R', 'e', 'f', 'V', 'o', 'i', 'c', 'e'});
  program.text(0x22D8D4, "RefVoic", 7);
  // Only category 2's icon is written, so program 1, of category 3, is expected to show its own
  // icon instead.
  program.byte(kCategories + 0, 2).byte(kCategories + 1, 3);
  program.icon(kCategoryIcons + 32 * 2, pattern(0x1234));
  program.icon(0x1BC670, pattern(0x0F0F));  // the reference voice's own
  // Only three kit icon rows are given, and the expected kit icon leaves rows 3 to 15 dark.
  program.icon(0x1CD0E4, {0x000E, 0x1111, 0x2222});  // kits
  program.kit(127, 25, 3, "Analog");
  program.icon(0x1BBF10, pattern(0x5555));  // MSB 121
  program.icon(0x1CD544, pattern(0x3333));  // A/D bank 2
  program.text(0x1DE266 + 80 * (13 + 13 + 4), "Mic Vox", 8);
  program.text(0x1DDBA7, "SFX", 3);
  program.text(0x29DDD4, "Room", 8);
  program.text(0x29FD38, "GM Kit", 8);
  const Recognised recognised(program);
  const xg::voice_rom& rom = recognised.rom;

  View v = resting_view();
  Frame f = composed(v, rom);
  EXPECT_EQ(std::string(f.chars + 9, f.chars + 17), "GrPiano ");
  expect_icon(f, pattern(0x1234), "category icon");

  v.program = 1;
  f = composed(v, rom);
  EXPECT_EQ(std::string(f.chars + 9, f.chars + 17), "RefVoice");
  expect_icon(f, pattern(0x0F0F), "reference voice");

  v = resting_view();
  // A drum part on MSB 127 with program 25 shows the kit name Analog, padded to 8 with blanks.
  v.bank_msb = 127, v.part_mode = 1, v.program = 25;
  f = composed(v, rom);
  EXPECT_EQ(std::string(f.chars + 9, f.chars + 17), "Analog  ");
  std::vector<uint16_t> kit(16, 0);
  kit[0] = 0x000E, kit[1] = 0x1111, kit[2] = 0x2222;
  expect_icon(f, kit, "kit icon");

  v = resting_view();
  v.bank_msb = 121;
  f = composed(v, rom);
  expect_icon(f, pattern(0x5555), "MSB 121");

  v = resting_view();
  v.bank_msb = 64;
  f = composed(v, rom);
  // On MSB 64, the bank number at row 1 columns 10 to 12 gives way to the SFX text.
  EXPECT_EQ(std::string(f.chars + 24 + 10, f.chars + 24 + 13), "SFX");

  v = resting_view();
  v.tg300b = 1, v.part_mode = 1, v.program = 8;
  f = composed(v, rom);
  EXPECT_EQ(std::string(f.chars + 9, f.chars + 17), "Room    ");

  v = resting_view();
  v.bank_msb = 120, v.part_mode = 1, v.program = 0;
  f = composed(v, rom);
  EXPECT_EQ(std::string(f.chars + 9, f.chars + 17), "GM Kit  ");
  v.program = 1;
  f = composed(v, rom);
  EXPECT_EQ(std::string(f.chars + 9, f.chars + 17), "        ");

  // A/D input 1 on bank 2, preset 4: the 30th A/D name.
  v = resting_view();
  v.part = 64, v.bank_lsb = 2, v.ad_preset = 4, v.program = 4;
  f = composed(v, rom);
  EXPECT_EQ(std::string(f.chars + 9, f.chars + 17), "Mic Vox ");
  // This checks only that the top two rows of glyphs 0 to 2 have some dot lit, not the exact icon.
  for (int g = 0; g < 3; ++g) EXPECT_NE(f.glyphs[g][0] | f.glyphs[g][1], 0) << "A/D bank icon glyph " << g;

  // Without recognition the same views show no name and no icon.
  v = resting_view();
  f = composed(v, unrecognised());
  EXPECT_EQ(differences(f, resting_frame()), "");
}

TEST(PanelCompose, OtherPlayLayouts) {
  View v = resting_view();
  v.bars_are_meters = 0;

  // Pan item: left strengths in row 1, right strengths in row 0.
  v.play_item = 3;
  v.bars[0] = 0, v.bars[1] = 127, v.bars[2] = 64, v.bars[3] = 65;
  Frame f = composed(v, unrecognised());
  // Read row 1 as 207 + 7 * first + second and row 0 as 127 + 9 * first + second. Pan 0 then gives
  // 6 left and 0 right, 127 gives 1 and 5, 64 gives 1 and 0, and 65 gives 1 and 1.
  EXPECT_EQ(f.chars[24 + 1], 207 + 7 * 6 + 1);
  EXPECT_EQ(f.chars[1], 127 + 9 * 0 + 5);
  EXPECT_EQ(f.chars[24 + 2], 207 + 7 * 1 + 1);
  EXPECT_EQ(f.chars[2], 127 + 9 * 0 + 1);
  EXPECT_EQ(f.chars[9], 16);       // mute marker
  EXPECT_EQ(f.chars[24 + 9], '=');
  EXPECT_EQ(f.chars[24 + 10], ' ');  // the pan value is a ROM text

  // Note-shift item: heights from 40 up in steps of 3; the blinking
  // selected part is dark.
  v.play_item = 7;
  v.blink = 1;
  v.bars[0] = 100, v.bars[1] = 43;
  f = composed(v, unrecognised());
  // The selected part 0 blinks dark. 43 is one step of 3 above 40, so part 1 shows 2 rows, and the
  // field's +00 matches the resting note shift of 64.
  EXPECT_EQ(f.chars[24 + 1], 127 + 9 * 0 + 2);
  EXPECT_EQ(std::string(f.chars + 24 + 10, f.chars + 24 + 13), "+00");

  // Layout 1: one row of 32 parts, numbers and name on row 0.
  v = resting_view();
  v.play_view = 1;
  v.bars[0] = 127, v.bars[31] = 20;
  f = composed(v, unrecognised());
  // One row of 8 dots per part here: 127 gives 8 rows and 20 gives 2, which fits v / 16 + 1. Part
  // 31 is the second part of cell 16.
  EXPECT_EQ(f.chars[24 + 1], 127 + 9 * 8 + 1);
  EXPECT_EQ(f.chars[24 + 16], 127 + 9 * 1 + 2);
  EXPECT_EQ(f.chars[24 + 17], 'A');
  EXPECT_EQ(f.chars[0], 17);
  EXPECT_EQ(std::string(f.chars + 1, f.chars + 4), "000");
  unlit(f, 3, 5, 0);
  EXPECT_EQ(f.glyphs[3][0] & 1, 1);  // layout 1 segment

  // Layout 2: every part, 19 to a dot row.
  v = resting_view();
  v.play_view = 2;
  v.bars[33] = 19 * 3;
  f = composed(v, unrecognised());
  EXPECT_EQ(f.chars[1], 127 + 9 * 1 + 4);
  EXPECT_EQ(f.chars[24 + 1], 127 + 9 * 1 + 1);

  // Detail of the bank select in XG.
  v = resting_view();
  v.detail = 1;
  v.play_cursor = 1;
  v.bank_msb = 0, v.bank_lsb = 3, v.program = 4;
  f = composed(v, unrecognised());
  EXPECT_EQ(std::string(f.chars, f.chars + 17), "MSB=000 000 \x10PGM#");
  EXPECT_EQ(std::string(f.chars + 24, f.chars + 41), "LSB=032 003  =005");
}

}  // namespace
