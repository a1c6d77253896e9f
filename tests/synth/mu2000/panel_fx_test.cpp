// Which parameter table an effect type finds, and the ranges those tables
// give the engine for clamping.
#include "synth/mu2000/panel/panel_fx.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>


namespace {

using zar2000::panel_fx::find;
using zar2000::panel_fx::param;
using zar2000::panel_fx::table_id;
namespace fx = zar2000::panel_fx;

// Packs msb above a 7-bit lsb: type_of(0x01, 0x00) is 128 and type_of(0x4E, 0x01) is 78 × 128 + 1
// = 9985; find receives and echoes this packed number.
int type_of(int msb, int lsb) { return msb << 7 | lsb; }

// find searches only the groups of the given table, so 0x05-0x00 finds NO_PARAMS under reverb, and
// a chorus-family code finds a CHO_ table under chorus but a VAR_ table under variation.
TEST(PanelFxFind, EachTypeFindsTheTableOfItsGroup) {
  struct Case {
    table_id table;
    int msb, lsb;
    const param* params;
    int count;
  };
  // Unused code slots in every group are 0 (expect_groups checks that padding), so the 0x00-0x00
  // case shows a zero type is not matched against the padding but yields NO_PARAMS with count 0.
  const Case cases[] = {
      {table_id::reverb, 0x01, 0x00, fx::REV_HALL, 10},
      {table_id::reverb, 0x04, 0x07, fx::REV_HALL, 10},  // last code of a full row
      {table_id::reverb, 0x13, 0x00, fx::REV_WHITE_ROOM, 14},
      {table_id::reverb, 0x05, 0x00, fx::NO_PARAMS, 0},  // a variation-only type
      {table_id::chorus, 0x42, 0x08, fx::CHO_CHORUS, 9},
      {table_id::chorus, 0x57, 0x00, fx::CHO_ENS_DETUNE, 3},
      {table_id::chorus, 0x45, 0x00, fx::NO_PARAMS, 0},
      {table_id::variation, 0x01, 0x07, fx::VAR_HALL, 11},
      {table_id::variation, 0x4E, 0x01, fx::VAR_A_WAH_DT, 14},
      {table_id::variation, 0x4E, 0x05, fx::NO_PARAMS, 0},
      {table_id::variation, 0x41, 0x08, fx::VAR_CHORUS, 13},
      {table_id::variation, 0x52, 0x08, fx::VAR_TOUCH_WAH_EQ, 14},
      {table_id::variation, 0x62, 0x03, fx::VAR_V_DT_H_DLY, 11},
      {table_id::variation, 0x76, 0x00, fx::VAR_D_SCRATCH, 11},
      {table_id::variation, 0x00, 0x00, fx::NO_PARAMS, 0},  // no effect: code 0 ends every row
  };
  // The returned type must equal the packed type asked for, also when nothing is found.
  for (const Case& c : cases) {
    const fx::type_table found = find(c.table, type_of(c.msb, c.lsb));
    EXPECT_EQ(found.type, type_of(c.msb, c.lsb));
    EXPECT_EQ(found.params, c.params) << std::hex << c.msb << "-" << c.lsb;
    EXPECT_EQ(found.count, c.count) << std::hex << c.msb << "-" << c.lsb;
  }
}

// Ranges the engine clamps to, as the parameter rows carry them.
TEST(PanelFxFind, TablesCarryTheRangesOfTheirParameters) {
  // Rows are searched by parameter number rather than index because tables skip numbers, REV_HALL
  // going 1..5 and then 11.
  struct Case {
    table_id table;
    int msb, lsb, number, min, max;
    bool two_bytes;
  };
  // Ranges above 127 appear only on two-byte rows, but two_bytes follows the parameter number, not
  // the range: 0x05-0x00 parameter 10 is two-byte with max 127, while parameter 13 is not.
  const Case cases[] = {
      {table_id::reverb, 0x01, 0x00, 1, 0, 69, false},
      {table_id::reverb, 0x01, 0x00, 5, 34, 60, false},
      {table_id::reverb, 0x01, 0x00, 13, 1, 127, false},
      {table_id::variation, 0x05, 0x00, 1, 1, 14860, true},
      {table_id::variation, 0x05, 0x00, 4, 1, 14860, true},
      {table_id::variation, 0x05, 0x00, 10, 1, 127, true},
      {table_id::variation, 0x05, 0x00, 13, 4, 40, false},
      {table_id::variation, 0x05, 0x00, 14, 52, 76, false},
      {table_id::variation, 0x07, 0x00, 7, 1, 7430, true},
      {table_id::variation, 0x76, 0x00, 2, 1, 4600, true},
      {table_id::variation, 0x76, 0x00, 11, 0, 52, false},
      {table_id::variation, 0x49, 0x00, 1, 0, 127, false},
      {table_id::chorus, 0x57, 0x00, 1, 14, 114, false},
  };
  for (const Case& c : cases) {
    const fx::type_table found = find(c.table, type_of(c.msb, c.lsb));
    const param* row = nullptr;
    // Stops at the first row with the number; a number absent from the table leaves row null.
    for (int i = 0; i < found.count && !row; ++i) {
      if (found.params[i].number == c.number) row = &found.params[i];
    }
    // ASSERT ends the whole test at the first missing row, since the checks below dereference row.
    ASSERT_NE(row, nullptr) << std::hex << c.msb << "-" << c.lsb << " parameter " << std::dec << c.number;
    EXPECT_EQ(row->min, c.min) << std::hex << c.msb << "-" << c.lsb << " parameter " << std::dec << c.number;
    EXPECT_EQ(row->max, c.max) << std::hex << c.msb << "-" << c.lsb << " parameter " << std::dec << c.number;
    EXPECT_EQ(row->two_bytes, c.two_bytes) << std::hex << c.msb << "-" << c.lsb << " parameter " << std::dec
                                           << c.number;
  }
}

// Every group's count is the length of its table, and the two-byte mark sits
// only on parameters 1-10 of the pair-addressed types.
TEST(PanelFxFind, GroupsAgreeWithTheirTables) {
  // A group counts as paired when its params pointer is one of these eleven tables, compared by
  // address, not by contents.
  const param* paired_tables[] = {fx::VAR_DELAY_LCR, fx::VAR_DELAY_L_R, fx::VAR_ECHO,      fx::VAR_CROSSDELAY,
                                  fx::VAR_DT_DELAY,  fx::VAR_CMP_DT_DLY, fx::VAR_WAH_DT_DLY, fx::VAR_V_DT_HARD,
                                  fx::VAR_V_DT_H_DLY, fx::VAR_V_FLANGER, fx::VAR_D_SCRATCH};
  for (const fx::type_group& group : fx::VAR_GROUPS) {
    bool is_paired = false;
    for (const param* table : paired_tables) is_paired = is_paired || table == group.params;
    // Each row needs a number in 1..16, min ≤ max, and two_bytes set exactly when the group is
    // paired and the number is at most 10, so a two-byte row 11 in a paired table fails, and so
    // does a two-byte row 3 in an unpaired one.
    for (int i = 0; i < group.count; ++i) {
      const param& row = group.params[i];
      EXPECT_GE(row.number, 1);
      EXPECT_LE(row.number, 16);
      EXPECT_LE(row.min, row.max);
      EXPECT_EQ(row.two_bytes, is_paired && row.number <= 10) << "type " << std::hex << group.codes[0];
    }
  }
  // Index 64 is the 65th and last group of the listing below; NO_PARAMS has a first row numbered 0
  // even though find reports its count as 0.
  EXPECT_EQ(fx::VAR_GROUPS[64].params, fx::VAR_D_SCRATCH);
  EXPECT_EQ(fx::NO_PARAMS[0].number, 0);
}

// Every group as the panel's tables list it: table, its row count, its type
// codes in order. The rows are written out here independently of the tables
// under test.
struct ListedGroup {
  // table is the array the group must point at, table_rows that array's std::size, rows the count
  // the group must report, codes its type codes in order.
  const char* name;
  const param* table;
  size_t table_rows;
  int rows;
  std::vector<uint16_t> codes;
};

// N comes from the array type, so adding or removing a group without updating the listing fails
// the size check.
template <size_t N>
void expect_groups(const fx::type_group (&groups)[N], const std::vector<ListedGroup>& listed) {
  // Checked first so listed[i] below never indexes past the listing.
  ASSERT_EQ(listed.size(), N);
  for (size_t i = 0; i < N; ++i) {
    const ListedGroup& l = listed[i];
    EXPECT_EQ(groups[i].params, l.table) << l.name;
    EXPECT_EQ(groups[i].count, l.rows) << l.name;
    // Tying table_rows to rows makes each group's count equal its array length, so count can cover
    // neither fewer nor more rows than exist.
    EXPECT_EQ(l.table_rows, size_t(l.rows)) << l.name;
    // Each group holds 18 code slots; listed codes fill them from slot 0 and every later slot must
    // be 0, e.g. CHO_SYMPHONIC lists only 0x4400, so slots 1..17 must all be 0.
    ASSERT_LE(l.codes.size(), 18u) << l.name;
    for (size_t k = 0; k < 18; ++k) {
      EXPECT_EQ(groups[i].codes[k], k < l.codes.size() ? l.codes[k] : 0) << l.name << " code " << k;
    }
  }
}

TEST(PanelFxTables, GroupsListEveryTypeInTheirOrder) {
  // Order inside codes matters: CHO_CHORUS lists 0x4108 before 0x4103, so a sorted group would
  // fail; REV_HALL and VAR_HALL carry the same 14 codes but tables of 10 and 11 rows.
  expect_groups(fx::REV_GROUPS, {
      {"REV_HALL", fx::REV_HALL, std::size(fx::REV_HALL), 10, {0x0100, 0x0101, 0x0106, 0x0107, 0x0200, 0x0201, 0x0202, 0x0205, 0x0206, 0x0207, 0x0300, 0x0301, 0x0400, 0x0407}},
      {"REV_WHITE_ROOM", fx::REV_WHITE_ROOM, std::size(fx::REV_WHITE_ROOM), 14, {0x1000, 0x1100, 0x1200, 0x1300}},
  });
  // CHO_GROUPS has five groups, the count the display loop in the format test also uses.
  expect_groups(fx::CHO_GROUPS, {
      {"CHO_CHORUS", fx::CHO_CHORUS, std::size(fx::CHO_CHORUS), 9, {0x4100, 0x4101, 0x4102, 0x4108, 0x4103, 0x4104, 0x4105, 0x4106, 0x4107, 0x4200, 0x4201, 0x4202, 0x4208}},
      {"CHO_FLANGER", fx::CHO_FLANGER, std::size(fx::CHO_FLANGER), 9, {0x4300, 0x4301, 0x4308, 0x4307}},
      {"CHO_SYMPHONIC", fx::CHO_SYMPHONIC, std::size(fx::CHO_SYMPHONIC), 7, {0x4400}},
      {"CHO_PHASER", fx::CHO_PHASER, std::size(fx::CHO_PHASER), 10, {0x4800}},
      {"CHO_ENS_DETUNE", fx::CHO_ENS_DETUNE, std::size(fx::CHO_ENS_DETUNE), 3, {0x5700}},
  });
  // Sixty-five groups; VAR_GROUPS[64] in the agreement test depends on this order ending with
  // VAR_D_SCRATCH.
  expect_groups(fx::VAR_GROUPS, {
      {"VAR_HALL", fx::VAR_HALL, std::size(fx::VAR_HALL), 11, {0x0100, 0x0101, 0x0106, 0x0107, 0x0200, 0x0201, 0x0202, 0x0205, 0x0206, 0x0207, 0x0300, 0x0301, 0x0400, 0x0407}},
      {"VAR_DELAY_LCR", fx::VAR_DELAY_LCR, std::size(fx::VAR_DELAY_LCR), 12, {0x0500}},
      {"VAR_DELAY_L_R", fx::VAR_DELAY_L_R, std::size(fx::VAR_DELAY_L_R), 11, {0x0600}},
      {"VAR_ECHO", fx::VAR_ECHO, std::size(fx::VAR_ECHO), 13, {0x0700}},
      {"VAR_CROSSDELAY", fx::VAR_CROSSDELAY, std::size(fx::VAR_CROSSDELAY), 10, {0x0800}},
      {"VAR_EARLY_REFLECTION", fx::VAR_EARLY_REFLECTION, std::size(fx::VAR_EARLY_REFLECTION), 11, {0x0900, 0x0901}},
      {"VAR_GATE_REV", fx::VAR_GATE_REV, std::size(fx::VAR_GATE_REV), 11, {0x0A00, 0x0B00}},
      {"VAR_WHITE_ROOM", fx::VAR_WHITE_ROOM, std::size(fx::VAR_WHITE_ROOM), 15, {0x1000, 0x1100, 0x1200, 0x1300}},
      {"VAR_KARAOKE", fx::VAR_KARAOKE, std::size(fx::VAR_KARAOKE), 5, {0x1400, 0x1401, 0x1402}},
      {"VAR_T_DELAY", fx::VAR_T_DELAY, std::size(fx::VAR_T_DELAY), 10, {0x1500, 0x1508}},
      {"VAR_T_CRS_DLY", fx::VAR_T_CRS_DLY, std::size(fx::VAR_T_CRS_DLY), 11, {0x1600}},
      {"VAR_CHORUS", fx::VAR_CHORUS, std::size(fx::VAR_CHORUS), 13, {0x4100, 0x4101, 0x4102, 0x4108, 0x4103, 0x4104, 0x4105, 0x4106, 0x4107, 0x4200, 0x4201, 0x4202, 0x4208}},
      {"VAR_FLANGER", fx::VAR_FLANGER, std::size(fx::VAR_FLANGER), 13, {0x4300, 0x4301, 0x4308, 0x4307}},
      {"VAR_SYMPHONIC", fx::VAR_SYMPHONIC, std::size(fx::VAR_SYMPHONIC), 11, {0x4400}},
      {"VAR_ROTARY_SP", fx::VAR_ROTARY_SP, std::size(fx::VAR_ROTARY_SP), 10, {0x4500}},
      {"VAR_DT_RTRY", fx::VAR_DT_RTRY, std::size(fx::VAR_DT_RTRY), 10, {0x4501, 0x4502}},
      {"VAR_AMP_RTRY", fx::VAR_AMP_RTRY, std::size(fx::VAR_AMP_RTRY), 11, {0x4503}},
      {"VAR_TREMOLO", fx::VAR_TREMOLO, std::size(fx::VAR_TREMOLO), 12, {0x4600}},
      {"VAR_AUTO_PAN", fx::VAR_AUTO_PAN, std::size(fx::VAR_AUTO_PAN), 11, {0x4700}},
      {"VAR_AUTO_PAN_WAVE", fx::VAR_AUTO_PAN_WAVE, std::size(fx::VAR_AUTO_PAN_WAVE), 13, {0x4701}},
      {"VAR_PHASER", fx::VAR_PHASER, std::size(fx::VAR_PHASER), 11, {0x4800}},
      {"VAR_PHASER_DEEP", fx::VAR_PHASER_DEEP, std::size(fx::VAR_PHASER_DEEP), 11, {0x4808}},
      {"VAR_DISTORTION", fx::VAR_DISTORTION, std::size(fx::VAR_DISTORTION), 10, {0x4900, 0x4908, 0x4A00, 0x4A08}},
      {"VAR_CMP_DT", fx::VAR_CMP_DT, std::size(fx::VAR_CMP_DT), 14, {0x4901}},
      {"VAR_AMP_SIM", fx::VAR_AMP_SIM, std::size(fx::VAR_AMP_SIM), 6, {0x4B00, 0x4B08}},
      {"VAR_AMP_SIM_TUBE", fx::VAR_AMP_SIM_TUBE, std::size(fx::VAR_AMP_SIM_TUBE), 5, {0x4B01}},
      {"VAR_THREE_BAND_EQ", fx::VAR_THREE_BAND_EQ, std::size(fx::VAR_THREE_BAND_EQ), 8, {0x4C00}},
      {"VAR_TWO_BAND_EQ", fx::VAR_TWO_BAND_EQ, std::size(fx::VAR_TWO_BAND_EQ), 4, {0x4D00}},
      {"VAR_AUTO_WAH", fx::VAR_AUTO_WAH, std::size(fx::VAR_AUTO_WAH), 10, {0x4E00}},
      {"VAR_A_WAH_DT", fx::VAR_A_WAH_DT, std::size(fx::VAR_A_WAH_DT), 14, {0x4E01, 0x4E02}},
      {"VAR_PITCH_CHANGE", fx::VAR_PITCH_CHANGE, std::size(fx::VAR_PITCH_CHANGE), 10, {0x5000, 0x5001}},
      {"VAR_HM_ENHNCER", fx::VAR_HM_ENHNCER, std::size(fx::VAR_HM_ENHNCER), 3, {0x5100}},
      {"VAR_TOUCH_WAH", fx::VAR_TOUCH_WAH, std::size(fx::VAR_TOUCH_WAH), 9, {0x5200, 0x5201}},
      {"VAR_TOUCH_WAH_EQ", fx::VAR_TOUCH_WAH_EQ, std::size(fx::VAR_TOUCH_WAH_EQ), 14, {0x5208}},
      {"VAR_T_WAH_ODRV", fx::VAR_T_WAH_ODRV, std::size(fx::VAR_T_WAH_ODRV), 14, {0x5202}},
      {"VAR_COMPRESSOR", fx::VAR_COMPRESSOR, std::size(fx::VAR_COMPRESSOR), 5, {0x5300}},
      {"VAR_NOISE_GATE", fx::VAR_NOISE_GATE, std::size(fx::VAR_NOISE_GATE), 4, {0x5400}},
      {"VAR_VOIC_CANCL", fx::VAR_VOIC_CANCL, std::size(fx::VAR_VOIC_CANCL), 2, {0x5500}},
      {"VAR_TWO_WAY_ROTARY", fx::VAR_TWO_WAY_ROTARY, std::size(fx::VAR_TWO_WAY_ROTARY), 10, {0x5600}},
      {"VAR_DRIVE_TWO_ROTARY", fx::VAR_DRIVE_TWO_ROTARY, std::size(fx::VAR_DRIVE_TWO_ROTARY), 13, {0x5601, 0x5602}},
      {"VAR_AMP_TWO_ROTARY", fx::VAR_AMP_TWO_ROTARY, std::size(fx::VAR_AMP_TWO_ROTARY), 14, {0x5603}},
      {"VAR_ENS_DETUNE", fx::VAR_ENS_DETUNE, std::size(fx::VAR_ENS_DETUNE), 8, {0x5700}},
      {"VAR_AMBIENCE", fx::VAR_AMBIENCE, std::size(fx::VAR_AMBIENCE), 7, {0x5800}},
      {"VAR_TALK_MOD", fx::VAR_TALK_MOD, std::size(fx::VAR_TALK_MOD), 4, {0x5D00}},
      {"VAR_LO_FI", fx::VAR_LO_FI, std::size(fx::VAR_LO_FI), 10, {0x5E00}},
      {"VAR_DT_DELAY", fx::VAR_DT_DELAY, std::size(fx::VAR_DT_DELAY), 10, {0x5F00, 0x5F01}},
      {"VAR_CMP_DT_DLY", fx::VAR_CMP_DT_DLY, std::size(fx::VAR_CMP_DT_DLY), 12, {0x6000, 0x6001}},
      {"VAR_WAH_DT_DLY", fx::VAR_WAH_DT_DLY, std::size(fx::VAR_WAH_DT_DLY), 12, {0x6100, 0x6101}},
      {"VAR_V_DT_HARD", fx::VAR_V_DT_HARD, std::size(fx::VAR_V_DT_HARD), 6, {0x6200, 0x6202}},
      {"VAR_V_DT_H_DLY", fx::VAR_V_DT_H_DLY, std::size(fx::VAR_V_DT_H_DLY), 11, {0x6201, 0x6203}},
      {"VAR_DUAL_ROTARY", fx::VAR_DUAL_ROTARY, std::size(fx::VAR_DUAL_ROTARY), 15, {0x6300, 0x6301}},
      {"VAR_V_FLANGER", fx::VAR_V_FLANGER, std::size(fx::VAR_V_FLANGER), 16, {0x6800}},
      {"VAR_MULTI_COMP", fx::VAR_MULTI_COMP, std::size(fx::VAR_MULTI_COMP), 5, {0x6900}},
      {"VAR_T_FLANGER", fx::VAR_T_FLANGER, std::size(fx::VAR_T_FLANGER), 14, {0x6B00}},
      {"VAR_T_PHASER", fx::VAR_T_PHASER, std::size(fx::VAR_T_PHASER), 12, {0x6C00}},
      {"VAR_DYNA_FLT", fx::VAR_DYNA_FLT, std::size(fx::VAR_DYNA_FLT), 14, {0x6D00}},
      {"VAR_DYNA_FLANG", fx::VAR_DYNA_FLANG, std::size(fx::VAR_DYNA_FLANG), 14, {0x6E00}},
      {"VAR_DYNA_PHASE", fx::VAR_DYNA_PHASE, std::size(fx::VAR_DYNA_PHASE), 14, {0x6F00}},
      {"VAR_DYNA_RING", fx::VAR_DYNA_RING, std::size(fx::VAR_DYNA_RING), 14, {0x7000}},
      {"VAR_RING_MOD", fx::VAR_RING_MOD, std::size(fx::VAR_RING_MOD), 12, {0x7100}},
      {"VAR_SLICE", fx::VAR_SLICE, std::size(fx::VAR_SLICE), 14, {0x7200}},
      {"VAR_ISOLATOR", fx::VAR_ISOLATOR, std::size(fx::VAR_ISOLATOR), 7, {0x7300}},
      {"VAR_LOW_RESO", fx::VAR_LOW_RESO, std::size(fx::VAR_LOW_RESO), 7, {0x7400}},
      {"VAR_D_TURNTBL", fx::VAR_D_TURNTBL, std::size(fx::VAR_D_TURNTBL), 11, {0x7500}},
      {"VAR_D_SCRATCH", fx::VAR_D_SCRATCH, std::size(fx::VAR_D_SCRATCH), 11, {0x7600}},
  });
}

}  // namespace
