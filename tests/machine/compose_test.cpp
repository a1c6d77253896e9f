// The line compositor, one golden row per layer and priority combination.
// Every expected pixel is worked out by hand from the X68000 palette words
// the case sets (G5 R5 B5 I -> RGB565 with I as the lowest green bit).
#include "machine/compose.h"
#include "platform/byte_order.h"
#include "tests/support/compose_reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

// Palette words and their RGB565 forms.
constexpr uint16_t kRed = 0x07C0;     // R 31            -> 0xF800
constexpr uint16_t kGreen = 0xF800;   // G 31            -> 0x07C0
constexpr uint16_t kBlue = 0x003E;    // B 31            -> 0x001F
constexpr uint16_t kBlueI = 0x003F;   // B 31 + I        -> 0x003F
constexpr uint16_t kGrey = 0x8420;    // 16, 16, 16      -> 0x8410
constexpr uint16_t kYellow = 0xFFC0;  // R 31, G 31      -> 0xFFC0
constexpr uint16_t kRed565 = 0xF800, kGreen565 = 0x07C0, kBlue565 = 0x001F, kGrey565 = 0x8410, kYellow565 = 0xFFC0;

// R2 bits.
constexpr uint16_t GS0 = 0x0001, GS1 = 0x0002, GS2 = 0x0004, GS3 = 0x0008, GS4 = 0x0010, TON = 0x0020,
                   SON = 0x0040, GT = 0x0100, GG = 0x0200, BP = 0x0400, HP = 0x0800, EXON = 0x1000;

// R1: the three layer priorities (0 = front) and the page at each graphic
// position.
constexpr uint16_t priorities(int sp, int tx, int gr, int gp0 = 0, int gp1 = 1, int gp2 = 2, int gp3 = 3) {
  return uint16_t(sp << 12 | tx << 10 | gr << 8 | gp3 << 6 | gp2 << 4 | gp1 << 2 | gp0);
}

// Video memories of our own and the line state, built up by each case.
struct Scene {
  std::vector<uint16_t> tvram = std::vector<uint16_t>(4 * 65536);
  std::vector<uint16_t> gvram = std::vector<uint16_t>(262144);
  std::vector<uint16_t> pcg = std::vector<uint16_t>(16384);
  std::vector<uint16_t> sprite = std::vector<uint16_t>(16384);
  std::vector<uint16_t> palette = std::vector<uint16_t>(512);
  x68k_line_state s{};

  Scene() {
    s.width = 16;
    s.contrast = 0xFF;
    s.line_mode = 2;
    crtc(20, 0x0016);
  }

  uint8_t* palette_bytes() { return reinterpret_cast<uint8_t*>(palette.data()); }
  uint8_t* pcg_bytes() { return reinterpret_cast<uint8_t*>(pcg.data()); }

  void graphic_colour(int n, uint16_t e) { byte_order::store_be16(palette_bytes() + 2 * n, e); }
  void text_colour(int n, uint16_t e) { graphic_colour(256 + n, e); }
  void vc(uint16_t r0, uint16_t r1, uint16_t r2) {
    byte_order::store_be16(s.vc, r0);
    byte_order::store_be16(s.vc + 2, r1);
    byte_order::store_be16(s.vc + 4, r2);
  }
  void crtc(int n, uint16_t v) { byte_order::store_be16(s.crtc + 2 * n, v); }
  void sp_reg(int n, uint16_t v) { byte_order::store_be16(s.sp_regs + 2 * n, v); }
  // Sprites and BG shown: BG control bit 9, with BG0 and/or BG1 on.
  void show_sprites(uint16_t bg_control = 0x0200, uint16_t resolution = 0) {
    sp_reg(4, bg_control);
    sp_reg(8, resolution);
  }

  void text(int x, int row, int code) {
    for (int p = 0; p < 4; ++p) {
      uint16_t& w = tvram[size_t(p * 65536 + row * 64 + x / 16)];
      const uint16_t bit = uint16_t(0x8000 >> (x & 15));
      w = (code >> p & 1) ? uint16_t(w | bit) : uint16_t(w & ~bit);
    }
  }
  void page(int p, int column, int row, int code) {
    uint16_t& w = gvram[size_t(row * 512 + column)];
    w = uint16_t((w & ~(0xF << (4 * p))) | code << (4 * p));
  }
  // A 256-colour dot of page q: low nibble in page 2q, high nibble in 2q + 1.
  void page256(int q, int column, int row, int code) {
    page(2 * q, column, row, code & 15);
    page(2 * q + 1, column, row, code >> 4);
  }
  // Dot (k, r) of 16 x 16 pattern n.
  void pattern16(int n, int k, int r, int dot) {
    uint8_t& b = pcg_bytes()[n * 128 + r * 4 + ((k & 8) << 3) + ((k >> 1) & 3)];
    b = (k & 1) ? uint8_t((b & 0xF0) | dot) : uint8_t((b & 0x0F) | dot << 4);
  }
  // Dot (k, r) of 8 x 8 pattern n.
  void pattern8(int n, int k, int r, int dot) {
    uint8_t& b = pcg_bytes()[n * 32 + r * 4 + k / 2];
    b = (k & 1) ? uint8_t((b & 0xF0) | dot) : uint8_t((b & 0x0F) | dot << 4);
  }
  void sprite_attr(int n, int x, int y, uint16_t word2, int priority_class) {
    sprite[size_t(4 * n)] = uint16_t(x);
    sprite[size_t(4 * n + 1)] = uint16_t(y);
    sprite[size_t(4 * n + 2)] = word2;
    sprite[size_t(4 * n + 3)] = uint16_t(priority_class);
  }
  // BG cell (column, row) of the data area at byte offset `area`.
  void bg_cell(int area, int column, int row, uint8_t flags_block, uint8_t pattern) {
    uint8_t* at = pcg_bytes() + area + row * 128 + column * 2;
    at[0] = flags_block;
    at[1] = pattern;
  }

  // Composes into a row whose pixels past `width` must stay untouched.
  std::vector<uint16_t> compose() {
    std::vector<uint16_t> row(800, 0xAAAA);
    const x68k_video_memory memory{tvram.data(), gvram.data(), pcg.data(), sprite.data(), palette.data()};
    x68k_compose::line(s, memory, row.data());
    for (size_t x = s.width; x < row.size(); ++x) {
      if (row[x] != 0xAAAA) {
        ADD_FAILURE() << "pixel " << x << " past the width was written";
        break;
      }
    }
    row.resize(s.width);
    return row;
  }
};

struct Case {
  const char* name;
  std::function<void(Scene&)> setup;
  std::vector<uint16_t> expected;  // the first pixels; the rest of the row must be `rest`
  uint16_t rest;
};

// The forms of the vector passes this host can run, each by name.
struct FormName {
  x68k_compose::Form form;
  const char* name;
};
std::vector<FormName> host_forms() {
  std::vector<FormName> forms;
  for (FormName f : {FormName{x68k_compose::Form::portable, "portable"}, FormName{x68k_compose::Form::neon, "NEON"},
                     FormName{x68k_compose::Form::avx2, "AVX2"}, FormName{x68k_compose::Form::avx512, "AVX-512"}}) {
    if (x68k_compose::form_available(f.form)) forms.push_back(f);
  }
  return forms;
}

// Runs `body` once under each form, and leaves the best form in use.
template <typename Body>
void in_every_form(Body body) {
  for (const FormName& f : host_forms()) {
    ASSERT_TRUE(x68k_compose::use_form(f.form)) << f.name;
    body(f.name);
  }
  x68k_compose::use_form(x68k_compose::best_form());
}

void check(const Case& c) {
  in_every_form([&](const char* form) {
    Scene scene;
    c.setup(scene);
    const std::vector<uint16_t> row = scene.compose();
    for (size_t x = 0; x < row.size(); ++x) {
      const uint16_t want = x < c.expected.size() ? c.expected[x] : c.rest;
      EXPECT_EQ(row[x], want) << c.name << " (" << form << "): pixel " << x << std::hex << " is 0x" << row[x]
                              << ", expected 0x" << want;
    }
  });
}

// ---------------------------------------------------------------- text

TEST(ComposeTest, TextLayer) {
  const Case cases[] = {
      {"nothing enabled gives an all-zero row", [](Scene& s) { s.text_colour(0, kBlue); }, {}, 0},
      {"text with transparent colour 0",
       [](Scene& s) {
         s.vc(0, 0, TON);
         s.text_colour(1, kRed);
         s.text(2, 0, 1);
         s.text(3, 0, 1);
       },
       {0, 0, kRed565, kRed565},
       0},
      {"text colour 0 is the backdrop",
       [](Scene& s) {
         s.vc(0, 0, TON);
         s.text_colour(0, kBlue);
         s.text_colour(5, kRed);
         s.text(1, 0, 5);
       },
       {kBlue565, kRed565},
       kBlue565},
      {"codes take one bit from each plane, row from line + Y scroll",
       [](Scene& s) {
         s.vc(0, 0, TON);
         s.s.line = 3;
         s.s.text_y = 1020;  // row (3 + 1020) mod 1024 = 1023
         s.text_colour(9, kGreen);
         s.text_colour(6, kYellow);
         s.text(0, 1023, 9);
         s.text(1, 1023, 6);
         s.text(2, 3, 9);  // the unscrolled row is not shown
       },
       {kGreen565, kYellow565},
       0},
      {"interlaced 1024-line mode doubles the row",
       [](Scene& s) {
         s.vc(0, 0, TON);
         s.crtc(20, 0x001C);
         s.s.line = 5;
         s.text_colour(1, kRed);
         s.text(0, 10, 1);
         s.text(1, 5, 1);
       },
       {kRed565, 0},
       0},
  };
  for (const Case& c : cases) check(c);
}

TEST(ComposeTest, TextDoesNotWrapPastColumn1023) {
  // Opaque text (sprites in front of text): dots past column 1023 show
  // colour 0; column 0 does not come round again.
  Scene s;
  s.s.width = 32;
  s.s.text_x = 1000;
  s.vc(0, priorities(0, 1, 2), TON);
  s.text_colour(0, kBlue);
  s.text_colour(1, kRed);
  s.text(1023, 0, 1);
  s.text(0, 0, 1);
  const std::vector<uint16_t> row = s.compose();
  for (int x = 0; x < 32; ++x) EXPECT_EQ(row[size_t(x)], x == 23 ? kRed565 : kBlue565) << "dot " << x;
}

// ---------------------------------------------------------------- graphics

TEST(ComposeTest, GraphicModes) {
  const Case cases[] = {
      {"16 colours, one page, colour 0 opaque",
       [](Scene& s) {
         s.vc(0, priorities(2, 1, 0), GS0);
         s.graphic_colour(0, kGrey);
         s.graphic_colour(7, kRed);
         s.page(0, 1, 0, 7);
       },
       {kGrey565, kRed565},
       kGrey565},
      {"16 colours, four pages back to front",
       [](Scene& s) {
         s.vc(0, priorities(2, 1, 0, 0, 1, 2, 3), GS0 | GS1 | GS2 | GS3);
         s.graphic_colour(0, kGrey);
         s.graphic_colour(1, kRed);
         s.graphic_colour(2, kGreen);
         s.graphic_colour(3, kBlue);
         s.graphic_colour(4, kYellow);
         for (int x = 0; x < 4; ++x) s.page(3, x, 0, 4);
         for (int x = 2; x < 6; ++x) s.page(2, x, 0, 3);
         for (int x = 4; x < 8; ++x) s.page(1, x, 0, 2);
         for (int x = 6; x < 10; ++x) s.page(0, x, 0, 1);
       },
       {kYellow565, kYellow565, kBlue565, kBlue565, kGreen565, kGreen565, kRed565, kRed565, kRed565, kRed565},
       kGrey565},
      {"16 colours, positions take the pages R1 names",
       [](Scene& s) {
         // Page 2 at the front position, page 0 behind it.
         s.vc(0, priorities(2, 1, 0, 2, 0, 1, 3), GS0 | GS1);
         s.graphic_colour(1, kRed);
         s.graphic_colour(2, kGreen);
         s.page(0, 0, 0, 1);
         s.page(2, 0, 0, 2);
         s.page(0, 1, 0, 1);
       },
       {kGreen565, kRed565},
       0},
      {"16 colours, X scroll 511 wraps inside the row",
       [](Scene& s) {
         s.vc(0, priorities(2, 1, 0), GS0);
         s.s.gr_x[0] = 511;
         s.s.gr_y[0] = 7;
         s.graphic_colour(1, kRed);
         s.graphic_colour(2, kGreen);
         s.page(0, 511, 7, 1);
         s.page(0, 0, 7, 2);
       },
       {kRed565, kGreen565},
       0},
      {"1024 x 1024: scroll crosses into the right and lower quarters",
       [](Scene& s) {
         s.vc(4, priorities(2, 1, 0), GS4);
         s.s.gr_x[0] = 500;
         s.s.gr_y[0] = 520;  // line 0 shows Y 520: storage row 8, lower quarters
         s.graphic_colour(1, kRed);
         s.graphic_colour(2, kGreen);
         s.page(2, 500, 8, 1);  // X 500: lower left
         s.page(3, 0, 8, 2);    // X 512: lower right
         s.page(0, 500, 8, 2);  // upper left of the same word: not shown
       },
       {kRed565, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kGreen565},
       0},
      {"1024 x 1024 needs GS4",
       [](Scene& s) {
         s.vc(4, priorities(2, 1, 0), GS0);
         s.graphic_colour(0, kGrey);
       },
       {},
       0},
      {"256 colours, GP2 == GP0: page 0 in front of page 1",
       [](Scene& s) {
         s.vc(1, priorities(2, 1, 0, 0, 0, 0, 0), GS0 | GS2);
         s.graphic_colour(0, kGrey);
         s.graphic_colour(0x12, kRed);
         s.graphic_colour(0x34, kGreen);
         s.page256(0, 1, 0, 0x12);
         s.page256(1, 1, 0, 0x34);
         s.page256(1, 2, 0, 0x34);
       },
       {kGrey565, kRed565, kGreen565},
       kGrey565},
      {"256 colours, GP2 < GP0: page 1 in front",
       [](Scene& s) {
         s.vc(1, priorities(2, 1, 0, 1, 0, 0, 0), GS0 | GS2);
         s.graphic_colour(0x12, kRed);
         s.graphic_colour(0x34, kGreen);
         s.page256(0, 1, 0, 0x12);
         s.page256(1, 1, 0, 0x34);
         s.page256(0, 2, 0, 0x12);
       },
       {0, kGreen565, kRed565},
       0},
      {"256 colours, each nibble at its own page's scroll",
       [](Scene& s) {
         s.vc(1, priorities(2, 1, 0), GS0);
         s.s.gr_x[1] = 4;
         s.graphic_colour(0x21, kRed);
         s.page(0, 0, 0, 1);
         s.page(1, 4, 0, 2);
       },
       {kRed565},
       0},
      {"65536 colours: the pixel's bytes pick palette bytes, word 0 is empty",
       [](Scene& s) {
         s.vc(3, priorities(2, 1, 0), GS0);
         // 0x0102: H 1 -> palette byte 3 (entry 1 low), L 2 -> byte 4 (entry
         // 2 high): 0xF83E = G 31, B 31.
         s.graphic_colour(1, 0x00F8);
         s.graphic_colour(2, 0x3E00);
         s.graphic_colour(0, kGrey);
         s.gvram[1] = 0x0102;
       },
       {0, 0x07DF},
       0},
      {"65536 colours with contrast 7: 31 x 7 / 15 = 14 in green and blue",
       [](Scene& s) {
         s.vc(3, priorities(2, 1, 0), GS0);
         s.s.contrast = 7;
         s.graphic_colour(1, 0x00F8);
         s.graphic_colour(2, 0x3E00);
         s.gvram[1] = 0x0102;
       },
       {0, 0x038E},
       0},
  };
  for (const Case& c : cases) check(c);
}

TEST(ComposeTest, ContrastScalesEveryChannelAndKeepsColoursOpaque) {
  // Page codes 0-3 show palette entries 0, 1 (I only), red, blue with I.
  struct Contrast {
    uint8_t contrast;
    std::vector<uint16_t> expected;
  };
  const Contrast cases[] = {
      {0xFF, {0x0000, 0x0020, 0xF800, 0x003F}},
      // 31 x 0 / 15 = 0; a colour that was not black becomes 1.
      {0, {0x0000, 0x0020, 0x0001, 0x0021}},
      // 31 x 7 / 15 = 14.
      {7, {0x0000, 0x0020, 0x7000, 0x002E}},
      {15, {0x0000, 0x0020, 0xF800, 0x003F}},
  };
  for (const Contrast& c : cases) {
    Scene s;
    s.s.contrast = c.contrast;
    s.vc(0, priorities(2, 1, 0), GS0);
    s.graphic_colour(1, 0x0001);
    s.graphic_colour(2, kRed);
    s.graphic_colour(3, kBlueI);
    for (int x = 0; x < 4; ++x) s.page(0, x, 0, x);
    const std::vector<uint16_t> row = s.compose();
    for (size_t x = 0; x < 4; ++x) EXPECT_EQ(row[x], c.expected[x]) << "contrast " << int(c.contrast) << ", dot " << x;
  }
}

// ---------------------------------------------------------------- sprites and BG

TEST(ComposeTest, SpritesAndBg) {
  const Case cases[] = {
      {"lower sprite number wins over class; BG0 covers class 1 only",
       [](Scene& s) {
         s.vc(0, priorities(0, 1, 2), SON);
         s.show_sprites(0x0201);
         s.s.bg_base[0] = 0x4000;
         s.text_colour(0x11, kRed);
         s.text_colour(0x21, kGreen);
         s.text_colour(0x31, kBlue);
         // Sprite 2, class 1, screen 0-7; sprite 5, class 3, screen 4-11.
         s.sprite_attr(2, 16, 16, 0x0101, 1);
         s.sprite_attr(5, 20, 16, 0x0202, 3);
         for (int k = 0; k < 8; ++k) {
           s.pattern16(1, k, 0, 1);
           s.pattern16(2, k, 0, 1);
         }
         // BG0 cell (0, 0): 8 x 8 pattern 3, block 3, dots 6 and 7.
         s.bg_cell(0x4000, 0, 0, 0x03, 3);
         s.pattern8(3, 6, 0, 1);
         s.pattern8(3, 7, 0, 1);
       },
       {kRed565, kRed565, kRed565, kRed565, kRed565, kRed565, kBlue565, kBlue565, kGreen565, kGreen565, kGreen565,
        kGreen565},
       0},
      {"sprite flips, clipped at the left edge, on the sprite raster",
       [](Scene& s) {
         s.vc(0, priorities(0, 1, 2), SON);
         s.show_sprites();
         s.s.sp_line = 40;
         s.s.sp_dy = 4;
         s.s.sp_dx = 4;
         s.text_colour(0x11, kRed);
         s.text_colour(0x12, kGreen);
         // Y 30: row 40 - 4 - 30 + 16 = 22 is off the sprite.
         s.sprite_attr(0, 40, 30, 0x0101, 3);
         // Y 40: row 12, which VR turns into pattern row 3. X 4 + 4 = 8
         // puts the sprite at screen -8: its dots 8-15 land on 0-7, and HR
         // shows pattern dots 7 down to 0 there.
         s.sprite_attr(1, 4, 40, 0xC101, 2);
         s.pattern16(1, 7, 3, 2);
         s.pattern16(1, 0, 3, 1);
         s.pattern16(1, 15, 3, 2);  // sprite dot 0: off screen
         s.pattern16(1, 8, 12, 1);  // the unflipped row: not shown
       },
       {kGreen565, 0, 0, 0, 0, 0, 0, kRed565},
       0},
      {"BG 8 x 8: scroll, cell wrap and horizontal flip",
       [](Scene& s) {
         s.vc(0, priorities(0, 1, 2), SON);
         s.show_sprites(0x0209);  // BG0 and BG1 on
         s.s.bg_base[1] = 0x6000;
         s.s.bg_x[1] = 12;  // cell column 1, first dot at screen -4
         s.s.bg_y[1] = 3;
         s.text_colour(0x21, kGreen);
         s.text_colour(0x22, kYellow);
         // Column 1 covers screen -4 to 3, column 2 (mirrored) 4 to 11.
         s.bg_cell(0x6000, 1, 0, 0x02, 5);
         s.bg_cell(0x6000, 2, 0, 0x42, 5);
         s.pattern8(5, 4, 3, 1);
         s.pattern8(5, 0, 3, 2);
         s.s.bg_base[0] = 0x4000;  // BG0 present but empty
       },
       {kGreen565, 0, 0, 0, 0, 0, 0, kGreen565, 0, 0, 0, kYellow565},
       0},
      {"16 x 16 BG with sprites in front of text ignores the sprite offset",
       [](Scene& s) {
         s.vc(0, priorities(0, 1, 2), SON);
         s.show_sprites(0x0201, 0x0001);
         s.s.bg_cell16 = 1;
         s.s.bg_base[0] = 0x4000;
         s.s.sp_dx = 4;
         s.text_colour(0x10, kGrey);
         s.text_colour(0x11, kRed);
         s.bg_cell(0x4000, 0, 0, 0x01, 4);
         s.pattern16(4, 0, 0, 1);
       },
       {kRed565},
       0},
      {"16 x 16 BG with text in front: offset applied, dot 0 of a coloured block paints",
       [](Scene& s) {
         s.vc(0, priorities(1, 0, 2), SON);
         s.show_sprites(0x0201, 0x0001);
         s.s.bg_cell16 = 1;
         s.s.bg_base[0] = 0x4000;
         s.s.sp_dx = 4;
         s.text_colour(0x10, kGrey);
         s.text_colour(0x11, kRed);
         s.bg_cell(0x4000, 0, 0, 0x01, 4);
         s.pattern16(4, 0, 0, 1);
       },
       {0, 0, 0, 0, kRed565},
       kGrey565},
      {"sprites hidden by RESOLUTION bit 1",
       [](Scene& s) {
         s.vc(0, priorities(0, 1, 2), SON);
         s.show_sprites(0x0200, 0x0002);
         s.text_colour(0x11, kRed);
         s.sprite_attr(0, 16, 16, 0x0101, 3);
         s.pattern16(1, 0, 0, 1);
       },
       {},
       0},
  };
  for (const Case& c : cases) check(c);
}

// ---------------------------------------------------------------- priorities

// Pattern rows rewritten between lines, the same cells read again: every
// line shows the patterns as they are now, plain and mirrored.
TEST(ComposeTest, BgPatternsRewrittenBetweenLinesShowTheNewDots) {
  in_every_form([](const char* form) {
    Scene s;
    s.s.width = 768;
    s.vc(0, priorities(0, 1, 2), SON);
    s.show_sprites(0x0201);
    s.s.bg_base[0] = 0x4000;
    for (int n = 0; n < 256; ++n) s.text_colour(n, uint16_t(0x0842 * (n & 31) + n));
    // Pattern 7 plain in even columns, mirrored and flipped in odd ones.
    for (int column = 0; column < 64; ++column) s.bg_cell(0x4000, column, 0, uint8_t(0x03 | (column & 1) * 0xC0), 7);
    std::mt19937 rng(78);
    const x68k_video_memory memory{s.tvram.data(), s.gvram.data(), s.pcg.data(), s.sprite.data(), s.palette.data()};
    for (int step = 0; step < 12; ++step) {
      // Rows 2 and 5 (the flipped cells' row 2) change at every step; the
      // first step leaves them blank.
      for (int k = 0; k < 8 && step > 0; ++k) {
        s.pattern8(7, k, 2, int(rng() % 16));
        s.pattern8(7, k, 5, int(rng() % 16));
      }
      s.s.sp_line = 2;
      std::vector<uint16_t> want(800, 0x5555), got(800, 0x5555);
      compose_reference::compose_line(s.s, memory, want.data());
      x68k_compose::line(s.s, memory, got.data());
      EXPECT_EQ(got, want) << form << ", step " << step;
    }
  });
}

TEST(ComposeTest, LayerPriorities) {
  // Text red at dots 0-1, a sprite green at dots 1-2, graphics blue at dots
  // 2-3 (palette 0 transparent); R1 orders them.
  const auto scene = [](int sp, int tx, int gr) {
    return [=](Scene& s) {
      s.vc(0, priorities(sp, tx, gr), GS0 | TON | SON);
      s.show_sprites();
      s.text_colour(1, kRed);
      s.text_colour(0x11, kGreen);
      s.graphic_colour(1, kBlue);
      s.text(0, 0, 1);
      s.text(1, 0, 1);
      s.sprite_attr(0, 17, 16, 0x0101, 3);
      s.pattern16(1, 0, 0, 1);
      s.pattern16(1, 1, 0, 1);
      s.page(0, 2, 0, 1);
      s.page(0, 3, 0, 1);
    };
  };
  const Case cases[] = {
      {"text, sprites, graphics", scene(1, 0, 2), {kRed565, kRed565, kGreen565, kBlue565}, 0},
      {"sprites, text, graphics", scene(0, 1, 2), {kRed565, kGreen565, kGreen565, kBlue565}, 0},
      {"graphics, text, sprites", scene(2, 1, 0), {kRed565, kRed565, kBlue565, kBlue565}, 0},
      {"graphics, sprites, text", scene(1, 2, 0), {kRed565, kGreen565, kBlue565, kBlue565}, 0},
      {"text, graphics, sprites", scene(2, 0, 1), {kRed565, kRed565, kBlue565, kBlue565}, 0},
      {"sprites, graphics, text", scene(0, 2, 1), {kRed565, kGreen565, kGreen565, kBlue565}, 0},
  };
  for (const Case& c : cases) check(c);
}

// ---------------------------------------------------------------- special modes

TEST(ComposeTest, SpecialPriorityAndHalfTone) {
  // Page 0 is the special page: code 3 is a special pixel (bit 0) of colour
  // entry 2, code 2 an ordinary pixel of the same colour.
  const Case cases[] = {
      {"special priority: special pixels over text, ordinary ones under it",
       [](Scene& s) {
         s.vc(0, priorities(0, 0, 0), EXON | BP | GS0 | TON);
         s.graphic_colour(2, kGreen);
         s.text_colour(1, kRed);
         s.page(0, 0, 0, 3);
         s.page(0, 1, 0, 2);
         s.page(0, 3, 0, 2);
         for (int x = 0; x < 3; ++x) s.text(x, 0, 1);
       },
       {kGreen565, kRed565, kRed565, kGreen565},
       0},
      {"special pixels at half brightness where nothing else is",
       [](Scene& s) {
         s.vc(0, priorities(0, 0, 0), EXON | HP | BP | GS0);
         s.graphic_colour(2, kGreen);
         s.page(0, 0, 0, 3);
         s.page(0, 1, 0, 2);
       },
       // (0x07C0 >> 1) & 0x7BCF = 0x03C0: green 15.
       {0x03C0, kGreen565},
       0},
      {"half-tone: text averaged with the special pixels",
       [](Scene& s) {
         s.vc(0, priorities(2, 1, 0), EXON | HP | BP | GT | GS0 | TON);
         s.graphic_colour(2, kGreen);
         s.text_colour(1, kRed);
         s.page(0, 0, 0, 3);
         s.page(0, 1, 0, 3);
         s.page(0, 2, 0, 2);
         s.text(1, 0, 1);
         s.text(3, 0, 1);
       },
       // Dot 0: HALF(green, 0) = green 15; dot 1: HALF(green, red) = red 15
       // + green 15 = 0x7BC0; dot 2 the ordinary pixel; dot 3 plain text.
       {0x03C0, 0x7BC0, kGreen565, kRed565},
       0},
      {"half-tone between graphic pages (G/G)",
       [](Scene& s) {
         s.vc(0, priorities(2, 1, 0, 0, 1), EXON | HP | BP | GG | GS0 | GS1);
         s.graphic_colour(2, kGreen);
         s.graphic_colour(4, kRed);
         s.page(0, 0, 0, 3);
         s.page(0, 1, 0, 3);
         s.page(1, 1, 0, 4);
         s.page(1, 2, 0, 4);
       },
       // Dot 0: page 1 empty over a special pixel gives 0, and the special
       // pixel then shows at half brightness; dot 1: HALF(green, red).
       {0x03C0, 0x7BC0, kRed565},
       0},
      {"256 colours special page: special pixels get the I bit",
       [](Scene& s) {
         s.vc(1, priorities(0, 0, 0, 0, 0, 0, 0), EXON | BP | GS0);
         s.graphic_colour(2, kGreen);
         s.page256(0, 0, 0, 0x03);
         s.page256(0, 1, 0, 0x02);
         s.page256(0, 2, 0, 0x01);
       },
       {kGreen565 | 0x20, kGreen565, 0},
       0},
      {"65536 colours special page: L bit 0 splits, I bit dropped",
       [](Scene& s) {
         s.vc(3, priorities(0, 0, 0), EXON | BP | GS0);
         s.graphic_colour(1, 0xF800);
         s.graphic_colour(2, 0x0002);
         s.graphic_colour(3, 0x003F);
         // 0x0103: byte 2 (0xF8) and byte 7 (0x3F): 0xF83E -> 0x07DF.
         s.gvram[0] = 0x0103;
         // 0x0102: byte 2 and byte 5 (0x02): 0xF802 -> 0x07C1.
         s.gvram[1] = 0x0102;
       },
       {0x07DF, 0x07C1},
       0},
  };
  for (const Case& c : cases) check(c);
}

TEST(ComposeTest, RebuildsEveryLineAndRecordsTheLast) {
  Scene s;
  s.vc(0, 0, TON);
  s.text_colour(0, kBlue);
  s.compose();
  const x68k_compose::Line* line = x68k_compose::last_line();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->width(), 16);
  EXPECT_EQ(line->text_palette()[0], kBlue565);
  s.s.width = 8;
  s.text_colour(0, kRed);
  EXPECT_EQ(s.compose(), std::vector<uint16_t>(8, kRed565));
  EXPECT_EQ(x68k_compose::last_line()->width(), 8);
}


// ---------------------------------------------------------------- against the plain compositor

// A wide 65536-colour row wraps the 512-dot page; where the wrap falls
// between whole groups of 16 dots the pixels are read in place, elsewhere
// the row is unwrapped first. Each scroll, and each row width, must give the
// plain compositor's pixels in every form.
TEST(ComposeTest, WideRowsOf65536ColoursWrapThePageAtAnyScroll) {
  in_every_form([](const char* form) {
    Scene s;
    std::mt19937 rng(68);
    for (auto& w : s.gvram) w = (rng() & 7) == 0 ? 0 : uint16_t(rng());
    for (auto& w : s.palette) w = uint16_t(rng());
    s.vc(3, priorities(2, 1, 0), GS0 | GS1 | GS2 | GS3);
    const x68k_video_memory memory{s.tvram.data(), s.gvram.data(), s.pcg.data(), s.sprite.data(), s.palette.data()};
    for (const uint16_t scroll : {0, 5, 16, 256, 495, 496, 511, 512 + 32}) {
      for (const uint16_t width : {512, 768, 800, 776}) {
        s.s.gr_x[0] = scroll;
        s.s.gr_y[0] = uint16_t(scroll / 3);
        s.s.width = width;
        s.s.line = 7;
        std::vector<uint16_t> want(800, 0x5555);
        std::vector<uint16_t> got(800, 0x5555);
        compose_reference::compose_line(s.s, memory, want.data());
        x68k_compose::line(s.s, memory, got.data());
        EXPECT_EQ(got, want) << form << ", scroll " << scroll << ", width " << width;
      }
    }
  });
}

// Every one of the 65536 pixel words, 512 to a row, under palettes whose
// bytes single out each bit of the colour word: a look-up that moves a bit
// of a palette byte to the wrong place in the RGB565 colour shows here. The
// unscaled contrast takes the split look-up, a scaled one the plain rule.
TEST(ComposeTest, EveryPixelWordOf65536ColoursMatchesThePlainCompositor) {
  std::mt19937 rng(65536);
  std::vector<std::vector<uint16_t>> palettes;
  for (int bit = 0; bit < 16; ++bit) {
    // Entries alternate between one bit and all bits but it.
    std::vector<uint16_t> p(512);
    for (size_t n = 0; n < p.size(); ++n) p[n] = (n & 1) ? uint16_t(1u << bit) : uint16_t(~(1u << bit));
    palettes.push_back(p);
  }
  std::vector<uint16_t> random(512);
  for (auto& w : random) w = uint16_t(rng());
  palettes.push_back(random);
  in_every_form([&](const char* form) {
    Scene s;
    for (size_t w = 0; w < 65536; ++w) s.gvram[w] = uint16_t(w);
    s.vc(3, priorities(2, 1, 0), GS0 | GS1 | GS2 | GS3);
    s.s.width = 512;
    for (const auto& palette : palettes) {
      s.palette = palette;
      for (const uint8_t contrast : {0xFF, 9}) {
        s.s.contrast = contrast;
        const x68k_video_memory memory{s.tvram.data(), s.gvram.data(), s.pcg.data(), s.sprite.data(),
                                       s.palette.data()};
        for (uint16_t line = 0; line < 128; ++line) {
          s.s.line = line;
          std::vector<uint16_t> want(800, 0x5555);
          std::vector<uint16_t> got(800, 0x5555);
          compose_reference::compose_line(s.s, memory, want.data());
          x68k_compose::line(s.s, memory, got.data());
          if (got != want) {
            ADD_FAILURE() << form << ", palette " << (&palette - palettes.data()) << ", contrast "
                          << int(contrast) << ": the row of words from 0x" << std::hex << line * 512
                          << " differs from the plain compositor's";
            break;
          }
        }
      }
    }
  });
}

// Random memories and registers, biased towards the values that switch
// layers and modes on; every row must match the dot-by-dot compositor, in
// every form of the vector passes.
TEST(ComposeTest, MatchesThePlainCompositorOnRandomScenes) {
  in_every_form([](const char* form) {
    std::mt19937 rng(2026);
    const auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
    // Words that are often 0, so transparency and empty cells come up.
    const auto sparse = [&](uint32_t zero_in) { return pick(zero_in) == 0 ? uint16_t(rng()) : uint16_t(0); };
    for (int scene_number = 0; scene_number < 60; ++scene_number) {
      Scene s;
      for (auto& w : s.tvram) w = sparse(3);
      for (auto& w : s.gvram) w = pick(4) == 0 ? 0 : uint16_t(rng());
      for (auto& w : s.pcg) w = sparse(2);
      for (auto& w : s.palette) w = pick(8) == 0 ? 0 : uint16_t(rng());
      for (int n = 0; n < 128; ++n) {
        // Sprites near the lines drawn below, in every class.
        s.sprite_attr(n, int(pick(1024)), int(pick(80)), uint16_t(rng()), int(pick(4)));
      }
      for (int line_number = 0; line_number < 50; ++line_number) {
        static const uint16_t r20s[] = {0x0016, 0x001C, 0x0010, 0x0005, 0x0015};
        s.crtc(20, r20s[pick(5)]);
        const uint16_t r2 = uint16_t(rng() & (pick(2) ? 0x5F7F : 0xFFFF));
        s.vc(uint16_t(pick(8)), uint16_t(rng()), r2);
        s.show_sprites(uint16_t((rng() & 0x3F) | (pick(4) ? 0x0200 : 0)), uint16_t(pick(4) ? rng() & 0x15 : rng()));
        s.s.width = uint16_t(8 * (1 + pick(96)));
        s.s.line = uint16_t(pick(600));
        s.s.contrast = pick(3) == 0 ? 0xFF : uint8_t(pick(16));
        s.s.text_x = uint16_t(pick(1024));
        s.s.text_y = uint16_t(pick(1024));
        // Pages often scroll together, which the compositor reads in one go.
        const bool together = pick(2);
        for (int p = 0; p < 4; ++p) {
          s.s.gr_x[p] = uint16_t(together && p ? s.s.gr_x[0] & 511 : pick(p == 0 ? 1024 : 512));
          s.s.gr_y[p] = uint16_t(together && p ? s.s.gr_y[0] & 511 : pick(p == 0 ? 1024 : 512));
        }
        s.s.sp_line = int32_t(pick(96));
        s.s.sp_dx = int16_t(int(pick(64)) - 32);
        s.s.sp_dy = int16_t(int(pick(32)) - 16);
        static const uint16_t bases[] = {0, 0x4000, 0x6000};
        s.s.bg_base[0] = bases[pick(3)];
        s.s.bg_base[1] = bases[pick(3)];
        s.s.bg_cell16 = uint8_t(pick(2));
        for (int p = 0; p < 2; ++p) {
          s.s.bg_x[p] = uint16_t(pick(1024));
          s.s.bg_y[p] = uint16_t(pick(1024));
        }

        const x68k_video_memory memory{s.tvram.data(), s.gvram.data(), s.pcg.data(), s.sprite.data(),
                                       s.palette.data()};
        std::vector<uint16_t> want(800, 0x5555);
        std::vector<uint16_t> got(800, 0x5555);
        compose_reference::compose_line(s.s, memory, want.data());
        x68k_compose::line(s.s, memory, got.data());
        for (size_t x = 0; x < 800; ++x) {
          if (got[x] != want[x]) {
            ADD_FAILURE() << form << ", scene " << scene_number << ", line " << line_number << std::hex << ": R0 0x"
                          << byte_order::load_be16(s.s.vc) << " R1 0x" << byte_order::load_be16(s.s.vc + 2) << " R2 0x"
                          << byte_order::load_be16(s.s.vc + 4) << std::dec
                          << " width " << s.s.width << ", pixel " << x << std::hex << " is 0x" << got[x]
                          << ", expected 0x" << want[x];
            break;
          }
        }
      }
    }
  });
}

// The sprites on a line are found with arithmetic narrower than the line
// registers: sprite rows at both ends of the 1024-line raster, horizontal
// offsets at the ends of their range, and raster lines far enough out that
// narrow sums would wrap back onto a sprite's rows must all give the plain
// compositor's pixels.
TEST(ComposeTest, SpritesAtTheEndsOfTheRasterMatchThePlainCompositor) {
  in_every_form([](const char* form) {
    Scene s;
    std::mt19937 rng(1038);
    for (auto& w : s.pcg) w = uint16_t(rng());
    for (auto& w : s.palette) w = uint16_t(rng());
    // Sprite rows next to Y 0 and Y 1023, and X at both ends of its ten bits.
    for (int n = 0; n < 128; ++n) {
      const int y = n < 64 ? n % 20 : 1023 - n % 20;
      const int x = (n & 1) ? 1023 - n / 2 : n * 7;
      s.sprite_attr(n, x, y, uint16_t(rng()), 1 + n % 3);
    }
    s.vc(0, priorities(0, 1, 2), SON);
    s.show_sprites(0x0200);
    s.s.width = 768;
    const x68k_video_memory memory{s.tvram.data(), s.gvram.data(), s.pcg.data(), s.sprite.data(), s.palette.data()};
    // The row a sprite shows is sp_line - sp_dy + 16 - Y: these put it at
    // -1, 0, 15 and 16 for Y 0 and Y 1023, and past 65535.
    const struct {
      int32_t line;
      int16_t dy;
    } rasters[] = {{-17, 0}, {-16, 0}, {-1, 0}, {0, 16}, {1006, 0}, {1007, 0}, {1022, 0}, {1023, 0},
                   {1038, 16}, {1039, 16}, {65536 - 16, 0}, {65536 + 1007, 0}, {-65536 + 1020, 0},
                   {100, -32768}, {100, 32767}};
    for (const auto& r : rasters) {
      for (const int16_t dx : {int16_t(0), int16_t(-32768), int16_t(32767), int16_t(-5)}) {
        s.s.sp_line = r.line;
        s.s.sp_dy = r.dy;
        s.s.sp_dx = dx;
        std::vector<uint16_t> want(800, 0x5555);
        std::vector<uint16_t> got(800, 0x5555);
        compose_reference::compose_line(s.s, memory, want.data());
        x68k_compose::line(s.s, memory, got.data());
        EXPECT_EQ(got, want) << form << ", raster line " << r.line << ", dy " << r.dy << ", dx " << dx;
      }
    }
  });
}

// Rows where no graphic dot shows are the text/sprite layer alone, which the
// compositor draws straight into the row: every priority order, text and
// sprites each on or off, graphics off in each mode or on with all-clear
// pages, rows as wide as their span and not, over rows that hold old pixels.
TEST(ComposeTest, RowsOfTheTextAndSpriteLayerAloneMatchThePlainCompositor) {
  in_every_form([](const char* form) {
    std::mt19937 rng(5150);
    Scene s;
    for (auto& w : s.tvram) w = rng() % 3 == 0 ? uint16_t(rng()) : uint16_t(0);
    for (auto& w : s.pcg) w = rng() % 2 == 0 ? uint16_t(rng()) : uint16_t(0);
    for (auto& w : s.palette) w = uint16_t(rng());
    for (int n = 0; n < 128; ++n) s.sprite_attr(n, int(rng() % 800), int(rng() % 48), uint16_t(rng()), int(rng() % 4));
    const x68k_video_memory memory{s.tvram.data(), s.gvram.data(), s.pcg.data(), s.sprite.data(), s.palette.data()};
    // R0 and the R2 graphic bits: 16 colours, 1024 dots, 256 colours and
    // 65536 colours with nothing shown, and 16 colours on over empty pages.
    const uint16_t modes[][2] = {{0, 0}, {4, 0}, {1, 0}, {3, 0}, {0, GS0 | GS1}};
    std::vector<uint16_t> row(800, 0x5555);
    for (int sp = 0; sp < 4; ++sp) {
      for (int tx = 0; tx < 4; ++tx) {
        for (const auto& mode : modes) {
          for (const uint16_t layers : {uint16_t(0), TON, SON, uint16_t(TON | SON)}) {
            for (const uint16_t width : {uint16_t(768), uint16_t(504), uint16_t(8)}) {
              s.vc(mode[0], priorities(sp, tx, int(rng() % 4)), uint16_t(mode[1] | layers));
              s.show_sprites(uint16_t(0x0200 | (rng() & 0x1B)));
              s.s.width = width;
              s.s.line = uint16_t(rng() % 512);
              s.s.text_x = uint16_t(rng() % 1024);
              s.s.text_y = uint16_t(rng() % 1024);
              s.s.sp_line = int32_t(rng() % 48);
              for (int p = 0; p < 4; ++p) s.s.gr_y[p] = uint16_t(300 + p);  // rows left clear
              // The row holds the last line's pixels, as the frame does, and
              // keeps those past the width.
              std::vector<uint16_t> want = row;
              compose_reference::compose_line(s.s, memory, want.data());
              x68k_compose::line(s.s, memory, row.data());
              EXPECT_EQ(row, want) << form << ": sp " << sp << " tx " << tx << " R0 " << mode[0] << " R2 0x"
                                   << std::hex << (mode[1] | layers) << std::dec << " width " << width;
              row = want;
            }
          }
        }
      }
    }
  });
}

// A caller that counts its palette writes lets the compositor keep its
// converted palette without comparing: a new count, other palette memory or
// no count at all still brings the colours of the memory given.
TEST(ComposeTest, PaletteVersionsNeverKeepStaleColours) {
  in_every_form([](const char* form) {
    Scene a, b;
    for (Scene* s : {&a, &b}) {
      for (int x = 0; x < 64; ++x) s->text(x, 0, x % 16);
      s->vc(0, priorities(2, 0, 1), TON);
      s->s.width = 64;
    }
    for (int n = 0; n < 16; ++n) {
      a.text_colour(n, uint16_t(0x1111 * n + 0x0042));
      b.text_colour(n, uint16_t(0x0F0F * n + 0x2400));
    }
    const auto check_line = [&](Scene& s, uint64_t version, const char* step) {
      const x68k_video_memory memory{s.tvram.data(), s.gvram.data(), s.pcg.data(), s.sprite.data(),
                                     s.palette.data()};
      std::vector<uint16_t> want(800, 0x5555), got(800, 0x5555);
      compose_reference::compose_line(s.s, memory, want.data());
      x68k_compose::line(s.s, memory, got.data(), version);
      EXPECT_EQ(got, want) << form << ": " << step;
    };
    check_line(a, 7, "first line");
    check_line(a, 7, "same version, same palette");
    check_line(b, 7, "same version, other memory");
    check_line(a, 7, "back to the first memory");
    a.text_colour(3, 0x7C00);
    check_line(a, 8, "a write and a new version");
    a.text_colour(5, 0x03E0);
    check_line(a, 0, "a write and no version");
    check_line(a, 8, "an old version after a line without one");
  });
}

}  // namespace
