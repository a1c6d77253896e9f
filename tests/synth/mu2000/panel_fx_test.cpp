// Which parameter table an effect type finds, and the ranges those tables
// give the engine for clamping.
#include "synth/mu2000/panel/panel_fx.h"

#include <gtest/gtest.h>


namespace {

using zar2000::panel_fx::find;
using zar2000::panel_fx::param;
using zar2000::panel_fx::table_id;
namespace fx = zar2000::panel_fx;

int type_of(int msb, int lsb) { return msb << 7 | lsb; }

TEST(PanelFxFind, EachTypeFindsTheTableOfItsGroup) {
  struct Case {
    table_id table;
    int msb, lsb;
    const param* params;
    int count;
  };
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
  for (const Case& c : cases) {
    const fx::type_table found = find(c.table, type_of(c.msb, c.lsb));
    EXPECT_EQ(found.type, type_of(c.msb, c.lsb));
    EXPECT_EQ(found.params, c.params) << std::hex << c.msb << "-" << c.lsb;
    EXPECT_EQ(found.count, c.count) << std::hex << c.msb << "-" << c.lsb;
  }
}

// Ranges the engine clamps to, as the parameter rows carry them.
TEST(PanelFxFind, TablesCarryTheRangesOfTheirParameters) {
  struct Case {
    table_id table;
    int msb, lsb, number, min, max;
    bool two_bytes;
  };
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
    for (int i = 0; i < found.count && !row; ++i) {
      if (found.params[i].number == c.number) row = &found.params[i];
    }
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
  const param* paired_tables[] = {fx::VAR_DELAY_LCR, fx::VAR_DELAY_L_R, fx::VAR_ECHO,      fx::VAR_CROSSDELAY,
                                  fx::VAR_DT_DELAY,  fx::VAR_CMP_DT_DLY, fx::VAR_WAH_DT_DLY, fx::VAR_V_DT_HARD,
                                  fx::VAR_V_DT_H_DLY, fx::VAR_V_FLANGER, fx::VAR_D_SCRATCH};
  for (const fx::type_group& group : fx::VAR_GROUPS) {
    bool is_paired = false;
    for (const param* table : paired_tables) is_paired = is_paired || table == group.params;
    for (int i = 0; i < group.count; ++i) {
      const param& row = group.params[i];
      EXPECT_GE(row.number, 1);
      EXPECT_LE(row.number, 16);
      EXPECT_LE(row.min, row.max);
      EXPECT_EQ(row.two_bytes, is_paired && row.number <= 10) << "type " << std::hex << group.codes[0];
    }
  }
  EXPECT_EQ(fx::VAR_GROUPS[64].params, fx::VAR_D_SCRATCH);
  EXPECT_EQ(fx::NO_PARAMS[0].number, 0);
}

}  // namespace
