/*
 * Joins the interface to the runtime's pad mapping: choices lists an input's targets and finds the
 * current one by its label, while choose and reset change the runtime's mapping and mirror it into
 * the saved settings.
 */
#include "app/pad_mapping.h"

#include <string>

#include "app/settings.h"
#include "app/settings_items.h"
#include "app/ui_model.h"
#include "runtime/emulator.h"

namespace pad_mapping {

std::vector<Choice> choices(int input, int* current) {
  std::vector<Choice> list;
  std::vector<std::string> labels;
  const int count = mac_pad_choice_count(input);
  for (int k = 0; k < count; ++k) {
    const char* text = mac_pad_choice_label(input, k);
    // A null label becomes empty, keeping labels aligned with the runtime's indices.
    labels.emplace_back(text ? text : "");
    list.push_back(Choice{k, labels.back()});
  }
  const char* target = mac_pad_target_label(input);
  *current = ui_model::pad_choice_selection(labels, target ? target : "");
  return list;
}

void choose(int input, int choice) {
  mac_pad_choose(input, choice);
  char text[2048];
  // The whole mapping is read back from the runtime after the change.
  if (mac_pad_mapping(text, sizeof text) >= 0) {
    ui_settings().padMap = text;
    ui_save_settings();
  }
}

void reset() {
  mac_pad_set_mapping(nullptr);
  ui_settings().padMap.clear();
  ui_save_settings();
}

}  // namespace pad_mapping
