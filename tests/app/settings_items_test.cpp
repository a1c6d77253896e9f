// The settings item list: its 13 items with their choices in the order
// offered, and what reading and changing each one does to the record, the
// runtime and "settings.ini".
#include "app/settings_items.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/front_end_seams.h"
#include "support/recording_mac.h"

namespace {

using Calls = std::vector<std::string>;

// "value label" pairs, in the order offered; "-" when choices is empty.
std::string listed(const Item& item) {
  // The choices field is a callable that may be empty; items without one (the actions, the flag
  // and the slider) print as "-", which the row table uses to tell them from items that do offer a
  // list.
  if (!item.choices) return "-";
  std::string text;
  // The choices callable is called afresh on each listing, so lists built from runtime answers
  // (module folders, file names, the card slot) follow whatever the recorder answers at that
  // moment.
  for (const Choice& c : item.choices()) {
    if (!text.empty()) text += ", ";
    text += std::to_string(c.value) + " " + c.label;
  }
  return text;
}

// Each test gets a fresh record s and a list built over it; the save callback only counts, so a
// test can check that one save follows each stored change.
class ItemsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Clearing the recorder first keeps answers and calls left by an earlier test out of this one.
    recording_mac::reset();
    // The items read and write s itself rather than a copy, as ItemsReadTheRecordThroughItsFields
    // shows; the lambda captures this so saves counts for the whole test.
    items = settings_items(s, [this] { ++saves; });
  }
  // A linear search by label; on a miss it records a failure and still returns the first item, so
  // the calling expectation runs and fails visibly.
  const Item& find(const std::string& label) {
    for (const Item& item : items)
      if (item.label == label) return item;
    ADD_FAILURE() << "no item " << label;
    return items.front();
  }

  Settings s;
  int saves = 0;
  std::vector<Item> items;
};

TEST_F(ItemsTest, TheThirteenItemsInOrder) {
  struct Row {
    const char* section;
    const char* label;
    ItemKind kind;
    std::string choices;
  };
  // Choices are listed as "value label" in the order offered, so FD SPEED shows an order (0, 2, 1)
  // unlike value order; with a freshly reset recorder the MIDI rows offer only their fixed first
  // entry.
  const std::vector<Row> rows = {
      {"SYSTEM", "RESET", ItemKind::action, "-"},
      {"SYSTEM", "NMI RESET", ItemKind::action, "-"},
      {"SYSTEM", "BOOT", ItemKind::pick,
       "-1 STD, 0 SCSI0, 1 SCSI1, 2 SCSI2, 3 SCSI3, 4 SCSI4, 5 SCSI5, 6 SCSI6"},
      {"SYSTEM", "CPU", ItemKind::pick,
       "10 10MHZ, 16 16MHZ, 25 25MHZ, 33 33MHZ, 50 50MHZ, 100 100MHZ, 200 200MHZ, 300 300MHZ, "
       "0 NO WAIT"},
      {"SYSTEM", "RAM", ItemKind::pick,
       "0 FROM SRAM, 1 1MB, 2 2MB, 3 3MB, 4 4MB, 5 5MB, 6 6MB, 7 7MB, 8 8MB, 9 9MB, 10 10MB, "
       "11 11MB, 12 12MB"},
      {"SYSTEM", "FD FAST", ItemKind::flag, "-"},
      {"SYSTEM", "FD SPEED", ItemKind::pick, "0 FAST, 2 NO WAIT, 1 REAL"},
      {"SYSTEM", "KEYBOARD", ItemKind::pick, "1 JIS, 0 US"},
      {"MIDI", "MIDI", ItemKind::pick, "0 OFF"},
      {"MIDI", "MIDI VOL", ItemKind::slider, "-"},
      {"MIDI", "SC55 WAVE", ItemKind::pick, "-1 ROM"},
      {"MIDI", "CM64 CARD", ItemKind::pick, "-1 NONE"},
      {"CONTROLLERS", "MODE", ItemKind::pick, "0 JOYSTICK, 1 KEYBOARD"},
  };
  ASSERT_EQ(items.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(items[i].section, rows[i].section) << i;
    EXPECT_EQ(items[i].label, rows[i].label) << i;
    EXPECT_EQ(items[i].kind, rows[i].kind) << rows[i].label;
    EXPECT_EQ(listed(items[i]), rows[i].choices) << rows[i].label;
    // Only the slider carries a range and a unit, -24 to 24 with suffix DB; every other kind
    // leaves min and max at 0 and the suffix empty.
    const bool slider = items[i].kind == ItemKind::slider;
    EXPECT_EQ(items[i].min, slider ? -24 : 0) << rows[i].label;
    EXPECT_EQ(items[i].max, slider ? 24 : 0) << rows[i].label;
    EXPECT_EQ(items[i].suffix, slider ? "DB" : "") << rows[i].label;
  }
}

TEST_F(ItemsTest, ChangesStoreApplyAndSave) {
  struct Case {
    const char* label;
    int value;
    Calls calls;
    int got;  // what get returns afterwards
  };
  // CPU 0 means no wait: it turns no-wait on and runs at 10 MHz, yet reads back 0; FD FAST is a
  // flag, so 7 is applied as 1 and reads 1.
  const std::vector<Case> cases = {
      {"BOOT", 4, {"set_boot_device 4"}, 4},
      {"CPU", 0, {"set_cpu_nowait 1", "set_cpu_mhz 10"}, 0},
      {"CPU", 300, {"set_cpu_nowait 0", "set_cpu_mhz 300"}, 300},
      {"RAM", 12, {"set_ram_mb 12"}, 12},
      {"FD FAST", 7, {"set_fd_fast 1"}, 1},
      {"FD FAST", 0, {"set_fd_fast 0"}, 0},
      {"FD SPEED", 2, {"set_fd_wait 2"}, 2},
      {"KEYBOARD", 0, {"set_layout_jis 0"}, 0},
      {"MIDI", 3, {"select_synth 3"}, 3},
      {"MIDI VOL", -12, {"set_midi_gain_db -12"}, -12},
      {"MODE", 1, {"pad_set_mode 1"}, 1},
  };
  // The recorder is reset per case but s is not, so after the loop the record holds the last value
  // set per label, e.g. CPU 300 and FD FAST off.
  for (const Case& c : cases) {
    recording_mac::reset();
    const int before = saves;
    find(c.label).set(c.value);
    EXPECT_EQ(recording_mac::calls(), c.calls) << c.label << " " << c.value;
    EXPECT_EQ(find(c.label).get(), c.got) << c.label << " " << c.value;
    EXPECT_EQ(saves, before + 1) << c.label << " " << c.value;
  }
  EXPECT_EQ(s.boot, 4);
  EXPECT_EQ(s.cpu, 300);
  EXPECT_FALSE(s.fdFast);
  EXPECT_FALSE(s.jis);
  EXPECT_EQ(s.midi, 3);
  EXPECT_EQ(s.midiVolume, -12);
  EXPECT_EQ(s.padMode, 1);
}

// An action reads 0 and ignores its argument: set(5) on RESET still issues one reset call, and no
// action stores or saves anything.
TEST_F(ItemsTest, ActionsNeitherStoreNorSave) {
  EXPECT_EQ(find("RESET").get(), 0);
  find("RESET").set(5);
  find("NMI RESET").set(0);
  EXPECT_EQ(recording_mac::calls(), (Calls{"reset", "nmi"}));
  EXPECT_EQ(saves, 0);
}

TEST_F(ItemsTest, ItemsReadTheRecordThroughItsFields) {
  s.jis = true;
  s.fdWait = 1;
  EXPECT_EQ(find("KEYBOARD").get(), 1);
  EXPECT_EQ(find("FD SPEED").get(), 1);
  s = Settings{};  // a record loaded after the list was built is seen at once
  s.cpu = 25;
  EXPECT_EQ(find("CPU").get(), 25);
}

// synth_folders is a bit mask indexed by module value, so bits 1 and 4 offer modules 1 and 4; the
// chosen module 2 is listed with "(NO ROM)" though its bit is clear, and drops out once the choice
// moves to 1.
TEST_F(ItemsTest, ModuleListShowsTheChosenOneEvenWithoutItsFolder) {
  recording_mac::answers().synth_folders = (1u << 1) | (1u << 4);
  s.midi = 2;
  EXPECT_EQ(listed(find("MIDI")), "0 OFF, 1 SC-55, 2 SC-88PRO (NO ROM), 4 MU2000");
  s.midi = 1;
  EXPECT_EQ(listed(find("MIDI")), "0 OFF, 1 SC-55, 4 MU2000");
  recording_mac::answers().synth_folders = 0;
  s.midi = 0;
  EXPECT_EQ(listed(find("MIDI")), "0 OFF");
}

// The record stores a file name while get and set speak in list indices: set(1) stores the second
// name, and get looks the stored name up in the current list, answering -1 when it is absent.
TEST_F(ItemsTest, NamedListsStoreFileNames) {
  recording_mac::answers().soundfonts = {"GeneralUser.sf2", "Piano.sf2"};
  recording_mac::answers().cards = {"SN-U110-01.bin"};
  const Item& waves = find("SC55 WAVE");
  EXPECT_EQ(listed(waves), "-1 ROM, 0 GeneralUser.sf2, 1 Piano.sf2");
  EXPECT_EQ(waves.get(), -1);

  waves.set(1);
  EXPECT_EQ(s.sc55WavesName, "Piano.sf2");
  EXPECT_EQ(waves.get(), 1);
  // The list changed under the stored name: it follows the name.
  recording_mac::answers().soundfonts = {"Piano.sf2"};
  EXPECT_EQ(waves.get(), 0);
  // A name no longer listed reads as the ROM waves but stays stored.
  recording_mac::answers().soundfonts = {"Piano.sf"};
  // Names are compared whole: "Piano.sf" does not match the stored "Piano.sf2", and the stored
  // name is left as it was.
  EXPECT_EQ(waves.get(), -1);
  EXPECT_EQ(s.sc55WavesName, "Piano.sf2");
  waves.set(-1);
  EXPECT_EQ(s.sc55WavesName, "");
  // Each set forwards its index to the runtime and saves, so set(1) and set(-1) give two calls and
  // two saves.
  EXPECT_EQ(recording_mac::calls(), (Calls{"set_sc55_waves 1", "set_sc55_waves -1"}));
  EXPECT_EQ(saves, 2);

  const Item& card = find("CM64 CARD");
  EXPECT_EQ(listed(card), "-1 NONE, 0 SN-U110-01.bin");
  card.set(0);
  EXPECT_EQ(s.cm64CardName, "SN-U110-01.bin");
  EXPECT_EQ(card.get(), 0);
  // Without a card slot the list is NONE alone, whatever files exist.
  recording_mac::answers().card_slot = false;
  EXPECT_EQ(listed(card), "-1 NONE");
  // With no card slot, get falls back to -1 even though a card file was chosen.
  EXPECT_EQ(card.get(), -1);
}

// ui_items is one list built once over the interface's own record ui_settings(); each set writes
// settings.ini into the data folder made by seams::make_data_dir.
TEST(UiItems, OneListOverTheInterfaceRecordThatSavesEachChange) {
  const std::string dir = seams::make_data_dir();
  recording_mac::reset();
  std::vector<Item>& items = ui_items();
  EXPECT_EQ(&items, &ui_items());  // built once
  ASSERT_EQ(items.size(), 13u);
  // Replacing the whole record after the list exists is still seen, since the items go through the
  // record's fields; index 4 is RAM and index 3 is CPU, as in the item table.
  ui_settings() = Settings{};
  ui_settings().ram = 6;  // a record loaded after the list was built
  EXPECT_EQ(items[4].get(), 6);

  items[3].set(50);  // CPU
  EXPECT_EQ(ui_settings().cpu, 50);
  std::ifstream in(std::filesystem::path(dir) / "settings.ini", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The line feeds around the keys make the search match whole lines, and cpu directly followed by
  // ram matches the key order of the saved text.
  EXPECT_NE(text.str().find("\ncpu=50\nram=6\n"), std::string::npos) << text.str();
  seams::clear_data_dir();
}

}  // namespace
