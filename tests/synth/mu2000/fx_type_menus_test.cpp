// The program-ROM check that builds the effect-type menus. The menus are
// installed once per process, so this program checks the refusals first and
// then the one installation.
#include "synth/mu2000/engine/fx_type_menus.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/mu2000_roms.h"

namespace {

using mu2000_roms::Program;

TEST(FxTypeMenus, CheckedOnceThenInstalledOnceForTheProcess) {
  EXPECT_TRUE(xg::fx_detail::current().variation.empty());

  // Refusals: nothing is installed.
  struct Refusal {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<uint8_t> short_image = Program().take();
  short_image.resize(2814362);  // one byte short of the name table's end
  std::vector<uint8_t> no_marker = Program().byte(0x2AEB6D, 0x41).take();
  std::vector<uint8_t> reverb_type = Program().byte(0x2AEA34, 0x01).take();
  std::vector<uint8_t> chorus_name = Program().effect_type(mu2000_roms::kFirstChorusType, 0, 0, "NO EFFECT.").take();
  std::vector<uint8_t> variation_name =
      Program().effect_type(mu2000_roms::kFirstVariationType, 0, 0, "NO EFFEC").take();
  const Refusal refusals[] = {
      {"2,814,362 bytes", short_image},
      {"marker 0x41", no_marker},
      {"first reverb type 00 01", reverb_type},
      {"chorus group's first name differs", chorus_name},
      {"variation group's first name differs", variation_name},
      {"empty image", {}},
  };
  for (const Refusal& r : refusals) {
    EXPECT_FALSE(xg::set_fx_type_rom(r.image)) << r.what;
    EXPECT_EQ(xg::fx_detail::installed().load(), nullptr) << r.what;
  }

  // With no menus every type goes by its number.
  EXPECT_EQ(xg::fx_name(0x01 << 7 | 0x00), "TYPE 01-00");
  EXPECT_EQ(xg::fx_name(0x4E << 7 | 0x05), "TYPE 4E-05");

  // Two builders at once: both succeed and one set of menus stays.
  Program program;
  program.effect_type(mu2000_roms::kFirstVariationType + 1, 0x01, 0x01, "V-HALL2");
  program.effect_type(1, 0x01, 0x00, "HALL1")
      .effect_type(2, 0x01, 0x01, "          ")  // ten blanks
      .effect_type(mu2000_roms::kFirstChorusType + 1, 0x41, 0x00, "CHORUS1")
      .effect_type(mu2000_roms::kEffectTypes - 1, 0x40, 0x00, "THRU");
  program.bytes(0x2AEB6F + 10 * 3, {'R', 'O', 'O', 'M', 0, 0, ' ', 0, ' ', 0});
  const std::vector<uint8_t>& image = program.image();
  bool results[2] = {};
  std::thread first([&] { results[0] = xg::set_fx_type_rom(image); });
  std::thread second([&] { results[1] = xg::set_fx_type_rom(image); });
  first.join();
  second.join();
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  const xg::fx_detail::menus* installed = xg::fx_detail::installed().load();
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(&xg::fx_detail::current(), installed);

  const xg::fx_detail::menus& m = *installed;
  ASSERT_EQ(m.reverb.size(), 19u);
  ASSERT_EQ(m.chorus.size(), 21u);
  ASSERT_EQ(m.variation.size(), 118u);
  struct Entry {
    const xg::fx_type& type;
    std::string name;
    int msb, lsb;
  };
  const Entry entries[] = {
      {m.reverb[0], "NO EFFECT", 0, 0},   {m.reverb[1], "HALL1", 1, 0},     {m.reverb[2], "", 1, 1},
      {m.reverb[3], "ROOM", 0, 0},        {m.chorus[1], "CHORUS1", 0x41, 0}, {m.variation[0], "NO EFFECT", 0, 0},
      {m.variation[117], "THRU", 0x40, 0},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(e.type.name, e.name);
    EXPECT_EQ(e.type.msb, e.msb) << e.name;
    EXPECT_EQ(e.type.lsb, e.lsb) << e.name;
  }

  // Names: the variation list first, then reverb, then chorus.
  EXPECT_EQ(xg::fx_name(0x01 << 7 | 0x00), "HALL1");
  EXPECT_EQ(xg::fx_name(0x01 << 7 | 0x01), "V-HALL2");
  EXPECT_EQ(xg::fx_name(0x41 << 7 | 0x00), "CHORUS1");
  EXPECT_EQ(xg::fx_name(0x40 << 7 | 0x00), "THRU");
  EXPECT_EQ(xg::fx_name(0x4E << 7 | 0x05), "TYPE 4E-05");

  // Once installed, any image passes without being looked at.
  EXPECT_TRUE(xg::set_fx_type_rom(no_marker));
  EXPECT_EQ(xg::fx_detail::installed().load(), installed);
}

}  // namespace
