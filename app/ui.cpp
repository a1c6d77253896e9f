/*
 * Draws the ImGui interface over the emulated picture each frame and turns what the user does into
 * calls on the emulator, settings, input and import models. ui_init loads a font, scales the style
 * and hands ui_draw and ui_picture_rect to the video layer, which calls them for every frame. Each
 * ui_draw first takes up finished imports, hand-copied ROM files and save failures. It then draws
 * either the handheld overlay or the desktop menu and windows, and the notice and update check
 * last. Which windows show and which ROM is missing live in the shared UiState; the file-scope
 * clocks below throttle ROM counting, ROM polling and the synth picture.
 */
#include "app/ui.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/dialogs.h"
#include "app/disk_slots.h"
#include "app/game.h"
#include "app/handheld_keyboard.h"
#include "app/handheld_ui.h"
#include "app/input.h"
#include "app/notice.h"
#include "app/pad_mapping.h"
#include "app/rom_import.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/settings_items.h"
#include "app/ui_model.h"
#include "app/ui_state.h"
#include "app/update_check.h"
#include "app/update_notice.h"
#include "app/update_server.h"
#include "app/video.h"
#include "runtime/emulator.h"
#include "runtime/pad_keys.h"
#include "runtime/save_failures.h"
#include "runtime/synth_host.h"

namespace {

using ui_model::MenuAction;
using ui_model::MenuTick;

// Orange marks warnings and hints, red a disk whose file is gone, and green a MIDI synth that is
// ready.
const ImVec4 kWarningOrange(1.0f, 0.6f, 0.2f, 1.0f);
const ImVec4 kMissingRed(1.0f, 0.4f, 0.4f, 1.0f);
const ImVec4 kReadyGreen(0.4f, 1.0f, 0.4f, 1.0f);

// The overlays only show text: they size to it, take no mouse or navigation input and never take
// focus.
constexpr ImGuiWindowFlags kOverlayFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

// These titles are also the window IDs that keep_panel_above_settings looks up, so they must stay
// equal to the names given to Begin.
constexpr const char* kSettingsTitle = "Yantu SETTINGS";
constexpr const char* kPanelTitle = "Yantu SYNTH PANEL";

#ifdef IMGUI_HAS_DOCK
// The settings window and the synth panel are platform windows of their
// own, which carry the title and the close button.
constexpr ImGuiWindowFlags kOwnWindowFlags = ImGuiWindowFlags_NoTitleBar;
#else
// Without platform windows they open inside the main window and keep their
// own title bar and close button.
constexpr ImGuiWindowFlags kOwnWindowFlags = 0;
#endif

// The shown windows and the missing ROM, kept in the interface's state.
UiState& ui = ui_state();
// Caches the statistics text between refreshes; StatsLine::due decides when to read it again.
ui_model::StatsLine stats_line;

// ROM section: the module folders' file counts.
std::array<int, 4> rom_counts{};
uint64_t rom_counted_ms = 0;
// False until the first count, so the first draw of the ROM section counts at once whatever the
// clock reads.
bool rom_counted = false;

// First screen: when the system ROM files were last looked at.
uint64_t roms_looked_ms = 0;
// False until the first look, so the first frame of the missing-ROM screen checks the files at
// once.
bool roms_looked = false;

// Synth panel.
struct Panel {
  // Allocated once at its largest size, so the buffer is never resized whatever size the panel
  // asks for.
  std::vector<uint16_t> lcd;  // 1280 x 480, made at first use
  // Size of the last picture asked for; only this w x h corner of the texture is shown.
  int w = 0, h = 0;
  // What mac_synth_lcd returned; 0 means there is no picture, and the panel then shows NO DISPLAY.
  int kind = 0;
  // Handle from video_update_lcd; 0 also counts as nothing to draw.
  int texture = 0;
  uint64_t at_ms = 0;
  bool refreshed = false;
  // Width over height of the picture, set again every frame from panel_aspect and read by
  // keep_panel_shape.
  float aspect = 741.0f / 268.0f;
  float title_height = 0;  // added to the shape while the panel has a title bar
} panel;

uint64_t now_ms() { return ui_now_ms(); }

float font_size() { return ImGui::GetFontSize(); }

// Places a free window at x, y from the main viewport's corner with a first size; FirstUseEver
// keeps any later move or resize by the user.
void own_window(float x, float y, float width, float height) {
  const ImGuiViewport* main = ImGui::GetMainViewport();
#ifdef IMGUI_HAS_DOCK
  // NoAutoMerge keeps the window in its own platform window even while it lies over the main
  // window.
  static const ImGuiWindowClass own = [] {
    ImGuiWindowClass c;
    c.ViewportFlagsOverrideSet = ImGuiViewportFlags_NoAutoMerge;
    return c;
  }();
  ImGui::SetNextWindowClass(&own);
#else
  // The window lives inside the main window: its first size must fit there.
  if (main->Size.x - x > 0) width = std::min(width, main->Size.x - x);
  if (main->Size.y - y > 0) height = std::min(height, main->Size.y - y);
#endif
  ImGui::SetNextWindowPos(ImVec2(main->Pos.x + x, main->Pos.y + y), ImGuiCond_FirstUseEver, ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_FirstUseEver);
}

// Status and error texts wrap at the window's edge: module messages and
// file names run longer than the narrowest settings window is wide.
void wrapped_text(const ImVec4& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

void wrapped_disabled(const std::string& text) {
  wrapped_text(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), text);
}

// Draws the label, moves to a fixed column 9 font sizes in so that controls line up, and returns a
// hidden ID, so the control shows no text of its own but stays unique by its label.
std::string left_label(const std::string& label) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label.c_str());
  ImGui::SameLine(9 * font_size());
  return "##" + label;
}

// The closed box shows the choice whose value equals *value, or nothing when none matches. The
// function returns true only when a different value is picked, so picking the current one again
// writes nothing.
bool combo(const std::string& label, int* value, const std::vector<Choice>& choices) {
  const std::string id = left_label(label);
  std::vector<int> values;
  for (const Choice& c : choices) values.push_back(c.value);
  const int selected = ui_model::combo_selection(values, *value);
  bool changed = false;
  if (ImGui::BeginCombo(id.c_str(), selected >= 0 ? choices[size_t(selected)].label.c_str() : "")) {
    for (size_t i = 0; i < choices.size(); ++i) {
      // Choices are told apart by index, so two choices with the same label do not clash.
      ImGui::PushID(int(i));
      if (ImGui::Selectable(choices[i].label.c_str(), choices[i].value == *value) && choices[i].value != *value) {
        *value = choices[i].value;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// Draws the items of one section in ui_items order, reading each value again every frame and
// writing back through set only when the control changed; after, when given, adds lines below each
// item.
void draw_section(const char* section, void (*after)(const Item&)) {
  bool previous_action = false;
  for (const Item& item : ui_items()) {
    if (item.section != section) continue;
    // Consecutive action buttons share a line.
    if (item.kind == ItemKind::action && previous_action) ImGui::SameLine(0, -1);
    previous_action = item.kind == ItemKind::action;
    int value = item.get();
    switch (item.kind) {
      case ItemKind::action:
        // An action has no value; set(0) triggers it.
        if (ImGui::Button(item.label.c_str())) item.set(0);
        break;
      case ItemKind::pick:
        // A pick without a choices function gets an empty list and shows an empty box.
        if (combo(item.label, &value, item.choices ? item.choices() : std::vector<Choice>{})) item.set(value);
        break;
      case ItemKind::flag: {
        const std::string id = left_label(item.label);
        bool on = value != 0;
        if (ImGui::Checkbox(id.c_str(), &on)) item.set(on ? 1 : 0);
        break;
      }
      case ItemKind::slider: {
        const std::string id = left_label(ui_model::slider_text(item.label, item.suffix));
        if (ImGui::SliderInt(id.c_str(), &value, item.min, item.max, "%d")) item.set(value);
        break;
      }
    }
    if (after) after(item);
  }
}

// Runs after every item of the MIDI section but draws only below the MIDI item.
void midi_status_line(const Item& item) {
  if (item.label != "MIDI") return;
  const int loading = mac_synth_loading();
  const std::string error = mac_synth_error();
  const int current = mac_synth_current();
  const int chosen = ui_settings().midi;
  const ui_model::MidiStatus status =
      ui_model::midi_status(loading, error, current, chosen, mac_synth_name(loading),
                            mac_synth_name(chosen < 0 ? 0 : chosen), unsigned(mac_midi_received()));
  if (!status.text.empty()) wrapped_text(status.ready ? kReadyGreen : kWarningOrange, status.text);
}

// One row per slot: the title, the disk's label (red when its file is missing), and the choose and
// remove buttons kept 10 font sizes from the right edge.
void disk_slots() {
  const float fs = font_size();
  bool any_scsi = false;
  for (int i = 0; i < ui_model::kDiskSlots; ++i) {
    ImGui::PushID(i);
    const std::string label = ui_disk_label(i);
    if (ui_model::is_scsi_slot(i) && !label.empty()) any_scsi = true;
    // Measured before drawing the row, so the buttons sit at the same x on every row.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(ui_model::kSlotTitles[size_t(i)]);
    ImGui::SameLine(9 * fs);
    // A long name wraps before the buttons; they stay on its first line.
    ImGui::PushTextWrapPos(right - 10 * fs - ImGui::GetStyle().ItemSpacing.x);
    if (ui_model::slot_missing(label))
      wrapped_text(kMissingRed, label);
    else
      ImGui::TextWrapped("%s", ui_model::slot_text(label).c_str());
    ImGui::PopTextWrapPos();
    ImGui::SameLine(right - 10 * fs);
    const auto& list = ui_m3u_list();
    // A floppy slot with an m3u list opens the list's disks; any other slot, or an empty list,
    // goes straight to the file chooser.
    if (ImGui::Button("CHOOSE…")) {
      if (ui_model::is_floppy_slot(i) && !list.empty())
        ImGui::OpenPopup("m3u");
      else
        ui_choose_disk(i);
    }
    // The popup ID lies inside PushID(i), so each slot has its own list.
    if (ImGui::BeginPopup("m3u")) {
      for (size_t k = 0; k < list.size(); ++k) {
        ImGui::PushID(int(k));
        if (ImGui::MenuItem(ui_model::m3u_entry_label(int(k), list[k].first).c_str())) {
          // A disk of the list changes the drive only; the settings keep the
          // user's own disk for the next start.
          if (mac_set_fd(i, list[k].second.c_str()) == 0) ui_hold_disk(i, list[k].second);
        }
        ImGui::PopID();
      }
      if (ImGui::MenuItem("OTHER FILE…")) ui_choose_disk(i);
      ImGui::EndPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(label.empty());
    if (ImGui::Button(ui_model::remove_label(i))) ui_remove_disk(i);
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  // The ROM check and the hint run only when some SCSI slot holds a disk.
  if (!any_scsi) return;
  struct stat st;
  // The ROM counts as present as soon as stat finds the file, whatever it holds.
  const bool rom_present = stat((data_dir() + "/scsiexrom.dat").c_str(), &st) == 0;
  // any_scsi is already known to be true here, hence the literal true.
  const std::string hint = ui_model::scsi_hint(true, rom_present, ui_settings().boot);
  if (!hint.empty()) wrapped_text(kWarningOrange, hint);
}

// Lists the connected pads, then the controller settings, then a mapping tree with one choice box
// for each pad input.
void controllers() {
  const int pads = input_pad_count();
  if (pads == 0) wrapped_disabled("NONE — connect a game controller");
  for (int i = 0; i < pads; ++i) ImGui::TextWrapped("%s", ui_model::pad_line(i, input_pad_name(i)).c_str());
  draw_section("CONTROLLERS", nullptr);
  wrapped_disabled("SELECT+START switches the mode.");
  if (!ImGui::TreeNode("MAPPING…")) return;
  for (int i = 0; i < input::kPadInputCount; ++i) {
    int selection = 0;
    // choices also fills selection, the value the box starts from.
    const std::vector<Choice> choices = pad_mapping::choices(i, &selection);
    ImGui::PushID(i);
    const char* name = mac_pad_input_name(i);
    if (combo(name ? name : "", &selection, choices)) pad_mapping::choose(i, selection);
    ImGui::PopID();
  }
  if (ImGui::Button("RESET MAPPING")) pad_mapping::reset();
  ImGui::TreePop();
}

// The notice for a system without file dialogs names the target folder, or the two system ROMs
// when folder is empty and a system ROM is missing; the chosen paths are imported into folder.
void ask_import(const std::string& folder) {
  ask_files(true, ui_model::no_file_dialog_notice(data_dir(), folder, !ui.missing_rom.empty()),
            [folder](std::vector<std::string> paths) { start_import(paths, folder); });
}

// Beside the prompt that names the data folder: typing a long path from the
// screen into a file manager is where copying by hand goes wrong.
void copy_path_button() {
  // The notice tells whether SDL took the text onto the clipboard.
  if (ImGui::Button("COPY PATH")) ui_notice(ui_model::copy_path_notice(SDL_SetClipboardText(data_dir().c_str())));
}

void roms_section() {
  // An empty folder imports system ROMs into the data folder itself.
  if (ImGui::Button("IPL/CG/SCSI ROM…")) ask_import("");
  const uint64_t now = now_ms();
  // Counting reads the folders, so the counts are refreshed at most once every kRomCountRefreshMs
  // instead of every frame.
  if (!rom_counted || now - rom_counted_ms > ui_model::kRomCountRefreshMs) {
    rom_counted = true;
    rom_counted_ms = now;
    // rom_counts has one entry for each row of kModuleRows, in the same order.
    for (size_t i = 0; i < rom_counts.size(); ++i) rom_counts[i] = ui_rom_count(ui_model::kModuleRows[i].folder);
  }
  for (size_t i = 0; i < ui_model::kModuleRows.size(); ++i) {
    if (ImGui::Button(ui_model::kModuleRows[i].button)) ask_import(ui_model::kModuleRows[i].folder);
    ImGui::SameLine();
    ImGui::TextDisabled("%s", ui_model::file_count_text(rom_counts[i]).c_str());
  }
  if (ImGui::Button("SOUNDFONTS…")) ask_import("fluidsynth");
  for (const std::string& line : import_log()) wrapped_disabled(line);
}

void settings_window() {
  // Sizes are given for a 16-pixel font and scale with the current one; for example, a 24-pixel
  // font gives s = 1.5 and a first size of 840 x 1080 at 60, 60.
  const float s = font_size() / 16;
  own_window(40 * s, 40 * s, 560 * s, 720 * s);
  if (ImGui::Begin(kSettingsTitle, &ui.window_open, kOwnWindowFlags)) {
    // While a system ROM is missing, the import comes first, above every section, and the ROMS
    // section further down is left out so that it is not drawn twice.
    if (!ui.missing_rom.empty()) {
      wrapped_text(kWarningOrange, ui_model::missing_rom_prompt(ui.missing_rom, ui.no_file_dialog, data_dir()));
      // Only without a file dialog, when the user has to copy the files by hand.
      if (ui.no_file_dialog) copy_path_button();
      roms_section();
      ImGui::Separator();
    }
    ImGui::PushItemWidth(12 * font_size());
    if (ImGui::CollapsingHeader("SYSTEM", ImGuiTreeNodeFlags_DefaultOpen)) draw_section("SYSTEM", nullptr);
    if (ImGui::CollapsingHeader("DISKS", ImGuiTreeNodeFlags_DefaultOpen)) disk_slots();
    if (ImGui::CollapsingHeader("MIDI", ImGuiTreeNodeFlags_DefaultOpen)) draw_section("MIDI", midi_status_line);
    if (ImGui::CollapsingHeader("CONTROLLERS", ImGuiTreeNodeFlags_DefaultOpen)) controllers();
    if (ui.missing_rom.empty() && ImGui::CollapsingHeader("ROMS", ImGuiTreeNodeFlags_DefaultOpen)) roms_section();
    ImGui::PopItemWidth();
  }
  ImGui::End();
}

// The panel keeps the shape of its picture while the user resizes it.
void keep_panel_shape(ImGuiSizeCallbackData* data) {
  data->DesiredSize.y = data->DesiredSize.x / panel.aspect + panel.title_height;
}

// In handheld mode the panel is pinned to the bottom right at 40% of the screen's width and takes
// no input; on the desktop it is a free window that keeps its shape. Its picture is fetched from
// the synth at most once every kLcdRefreshMs.
void synth_panel() {
  const int current = mac_synth_current();
  panel.aspect = ui_model::panel_aspect(current);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar;
  if (ui.handheld) {
    const ImGuiViewport* main = ImGui::GetMainViewport();
    // Pivot (1, 1) puts the window's bottom-right corner 8 pixels inside the viewport's.
    ImGui::SetNextWindowPos(ImVec2(main->Pos.x + main->Size.x - 8, main->Pos.y + main->Size.y - 8), ImGuiCond_Always,
                            ImVec2(1, 1));
    const float width = 0.4f * main->Size.x;
    // For example, a 1280-wide screen gives a 512-wide panel, and 512 / (741 / 268) is about 185
    // high.
    ImGui::SetNextWindowSize(ImVec2(width, width / panel.aspect), ImGuiCond_Always);
    flags |= ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
             ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  } else {
    const float s = font_size() / 16;
    own_window(80 * s, 80 * s, 741 * 0.8f * s, 268 * 0.8f * s);
    // Only a window that draws its own title bar adds that bar's height to the shape.
    panel.title_height = (kOwnWindowFlags & ImGuiWindowFlags_NoTitleBar) ? 0 : ImGui::GetFrameHeight();
    // Width is at least 160; keep_panel_shape then sets the height from the width.
    ImGui::SetNextWindowSizeConstraints(ImVec2(160, 0), ImVec2(FLT_MAX, FLT_MAX), keep_panel_shape);
    flags |= kOwnWindowFlags;
  }
  // No padding, so the picture fills the window to its edges; the style is popped right after
  // Begin, so only this window gets it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool visible = ImGui::Begin(kPanelTitle, &ui.show_synth, flags);
  ImGui::PopStyleVar();
  if (visible) {
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const uint64_t now = now_ms();
    if (!panel.refreshed || now - panel.at_ms >= ui_model::kLcdRefreshMs) {
      panel.refreshed = true;
      panel.at_ms = now;
      if (panel.lcd.empty()) panel.lcd.assign(size_t(ui_model::kLcdMaxWidth) * ui_model::kLcdMaxHeight, 0);
      // The picture is asked for at the width shown, so the texture matches the screen; MU2000 is
      // always 480 x 152.
      const ui_model::Size size = ui_model::lcd_request(current, available.x);
      panel.w = size.width;
      panel.h = size.height;
      panel.kind = mac_synth_lcd(panel.lcd.data(), panel.w, panel.h);
      // When no picture comes back, the old texture stays, but kind 0 keeps it hidden.
      if (panel.kind != 0) panel.texture = video_update_lcd(panel.lcd.data(), panel.w, panel.h);
    }
    if (panel.kind != 0 && panel.texture != 0) {
      // Fitted into the space left, keeping the picture's shape.
      const ui_model::SizeF shown = ui_model::lcd_shown({panel.w, panel.h}, available.x, available.y);
      // The UVs take only the w x h corner of a kLcdMaxWidth x kLcdMaxHeight texture; for example,
      // 640 x 231 gives (0.5, 0.48).
      ImGui::Image(ImTextureID(intptr_t(panel.texture)), ImVec2(shown.width, shown.height), ImVec2(0, 0),
                   ImVec2(float(panel.w) / ui_model::kLcdMaxWidth, float(panel.h) / ui_model::kLcdMaxHeight));
    } else {
      ImGui::TextDisabled("NO DISPLAY");
    }
  }
  ImGui::End();
}

// The settings window comes to the front whenever it is used; the synth
// panel, a small window the user opened to watch, stays above it. Lists
// opened from the settings window stand above both.
void keep_panel_above_settings() {
  ImGuiWindow* panel_w = ImGui::FindWindowByName(kPanelTitle);
  ImGuiWindow* settings_w = ImGui::FindWindowByName(kSettingsTitle);
  // Either window may not exist yet in its first frame; then nothing moves.
  if (!panel_w || !settings_w) return;
  // A higher display index is drawn later, on top; settings is moved just behind the panel only
  // when it lies above it.
  if (ImGui::FindWindowDisplayIndex(settings_w) > ImGui::FindWindowDisplayIndex(panel_w))
    ImGui::BringWindowToDisplayBehind(settings_w, panel_w);
}

// Ticks come from live state each time the menu draws, so they follow changes made by keys too.
bool ticked(MenuTick tick) {
  switch (tick) {
    case MenuTick::never: return false;
    case MenuTick::settings_open: return ui.window_open;
    case MenuTick::mouse_mode: return input_mouse_mode();
    case MenuTick::fullscreen: return app_fullscreen();
    case MenuTick::stats_shown: return ui.show_stats;
    case MenuTick::synth_panel_shown: return ui.show_synth;
  }
  // Reached only for a value outside the enum.
  return false;
}

void run(MenuAction action) {
  switch (action) {
    case MenuAction::none: break;
    case MenuAction::toggle_settings: ui.window_open = !ui.window_open; break;
    // The check is given the current time in seconds since the epoch.
    case MenuAction::check_updates: update_check_now(long(std::time(nullptr))); break;
    case MenuAction::reset: mac_reset(); break;
    case MenuAction::nmi_reset: mac_nmi(); break;
    case MenuAction::toggle_mouse_mode: input_set_mouse_mode(!input_mouse_mode()); break;
    case MenuAction::toggle_fullscreen: app_toggle_fullscreen(); break;
    case MenuAction::toggle_stats: ui.show_stats = !ui.show_stats; break;
    case MenuAction::toggle_synth_panel: ui.show_synth = !ui.show_synth; break;
    case MenuAction::quit: app_quit(); break;
  }
}

void right_click_menu() {
  // Opens only on a right click that ImGui did not take, and only while the mouse is not passed to
  // the machine.
  if (ui_model::menu_opens(input_mouse_mode(), ImGui::GetIO().WantCaptureMouse,
                           ImGui::IsMouseClicked(ImGuiMouseButton_Right, false)))
    ImGui::OpenPopup("menu");
  if (!ImGui::BeginPopup("menu")) return;
  for (const ui_model::MenuEntry& entry : ui_model::menu_entries()) {
    if (!entry.label)
      ImGui::Separator();
    else if (entry.action == MenuAction::check_updates && !*update_server())
      ImGui::MenuItem(update_menu_label(false), nullptr, false, false);
    else if (ImGui::MenuItem(entry.label, entry.shortcut, ticked(entry.tick)))
      run(entry.action);
  }
  ImGui::EndPopup();
}

void stats_overlay() {
  // The statistics are read at most once every kStatsRefreshMs; in between, the cached text is
  // drawn again.
  if (stats_line.due(now_ms())) {
    mac_stats stats{};
    mac_get_stats(&stats);
    stats_line.set(ui_model::stats_text(stats.underruns, stats.ring, stats.frame_us));
  }
  const ImGuiViewport* main = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(main->Pos.x + 8, main->Pos.y + 8), ImGuiCond_Always, ImVec2(0, 0));
#ifdef IMGUI_HAS_DOCK
  // Pinned to the main viewport, so it never floats as a platform window of its own.
  ImGui::SetNextWindowViewport(main->ID);
#endif
  ImGui::SetNextWindowBgAlpha(0.6f);
  if (ImGui::Begin("##stats", nullptr, kOverlayFlags)) ImGui::TextUnformatted(stats_line.text().c_str());
  ImGui::End();
}

void notice_overlay() {
  const ui_model::Notice& notice = ui_current_notice();
  if (!notice.visible(now_ms())) return;
  const ImGuiViewport* main = ImGui::GetMainViewport();
  // Centred across the screen, with its bottom edge 3 font sizes above the bottom of the screen.
  ImGui::SetNextWindowPos(ImVec2(main->Pos.x + main->Size.x * 0.5f, main->Pos.y + main->Size.y - 3 * font_size()),
                          ImGuiCond_Always, ImVec2(0.5f, 1.0f));
#ifdef IMGUI_HAS_DOCK
  ImGui::SetNextWindowViewport(main->ID);
#endif
  ImGui::SetNextWindowBgAlpha(0.75f);
  // Handheld screens get a larger font, a 24th of the screen height but at least 14; for example,
  // 720 high gives 30. It is popped after End.
  if (ui.handheld) ImGui::PushFont(nullptr, std::max(main->Size.y / 24, 14.0f));
  if (ImGui::Begin("##notice", nullptr, kOverlayFlags)) {
    // Over every window, whichever was used last: a notice that answers a
    // button of the settings window would otherwise be drawn under it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Long notices wrap at 80% of the screen's width.
    ImGui::PushTextWrapPos(0.8f * main->Size.x);
    ImGui::TextUnformatted(notice.text().c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::End();
  if (ui.handheld) ImGui::PopFont();
}

// Tries the start again while a system ROM is missing, and opens the game
// that waited for it.
void try_start_again() {
  // Remembers the ROM files this try saw, so that take_up_copied_roms tries again only after they
  // change.
  ui.rom_files_tried = system_rom_files();
  // Null means the machine started; otherwise it is the name of the ROM still missing.
  const char* result = app_try_start();
  ui.missing_rom = result ? result : "";
  if (result) return;
  // A game opened before the ROMs were there was held, and opens now.
  const std::string game = ui_take_pending_game();
  if (!game.empty()) ui_open_game(game);
}

// A finished import may bring the missing ROM.
void take_up_import() {
  // import_take_done is called first, so a finished import is taken even when no ROM is missing.
  if (import_take_done() && !ui.missing_rom.empty()) try_start_again();
}

// So may files copied into the data folder by hand, where no file dialog
// can open: once a second the first screen looks at them, and tries the
// start again when they changed since the last try (a copy in progress
// fails and is tried again once it has grown).
void take_up_copied_roms() {
  // Skipped while an import runs; take_up_import takes up its end.
  if (ui.missing_rom.empty() || import_running()) return;
  const uint64_t now = now_ms();
  if (roms_looked && now - roms_looked_ms < ui_model::kRomLookMs) return;
  roms_looked = true;
  roms_looked_ms = now;
  // Compared with the files of the last try, so unchanged files cost no new start.
  if (system_rom_files() != ui.rom_files_tried) try_start_again();
}

// What the machine could not save shows in the window, once per failure.
void show_save_failures() {
  char text[512];
  while (mac_take_save_failure(text, sizeof text)) ui_notice(text);
}

}  // namespace

void ui_draw() {
  // These run before drawing, so a ROM that has just arrived clears the missing-ROM screen in the
  // same frame.
  take_up_import();
  take_up_copied_roms();
  show_save_failures();
  // Handheld mode has no menu, statistics or settings window; the panel is drawn before the
  // handheld overlay.
  if (ui.handheld) {
    if (ui.show_synth) synth_panel();
    handheld_draw();
  } else {
    right_click_menu();
    if (ui.show_stats) stats_overlay();
    if (ui.show_synth) synth_panel();
    if (ui.window_open) settings_window();
    // Only when both are open, after both have begun in this frame.
    if (ui.show_synth && ui.window_open) keep_panel_above_settings();
  }
  // In both modes, notices and the update check are drawn last.
  notice_overlay();
  update_check_draw(ui_settings(), ui.handheld);
}

// The picture starts at the top left; in handheld mode the on-screen keyboard's height is taken
// off the bottom, so 720 high with a 200-high keyboard leaves 520.
void ui_picture_rect(int width, int height, int* x, int* y, int* w, int* h) {
  *x = 0;
  *y = 0;
  *w = width;
  *h = ui.handheld ? int(float(height) - handheld_keyboard_height(float(width), float(height))) : height;
}

void ui_shutdown() { import_shutdown(); }


void ui_init(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  // A damaged font file is skipped like a missing one, not a reason to stop.
  const bool assert_before = io.ConfigErrorRecoveryEnableAssert;
  // Restored after the loop, so the change lasts only while fonts are tried.
  io.ConfigErrorRecoveryEnableAssert = false;
  for (const std::string& path : font_candidates()) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    // Paths that cannot be checked or do not exist are skipped; the first font that loads ends the
    // search.
    if (!std::filesystem::status_known(status) ||
        status.type() == std::filesystem::file_type::not_found)
      continue;
    if (add_interface_font(path)) break;
  }
  io.ConfigErrorRecoveryEnableAssert = assert_before;
  ImGuiStyle& style = ImGui::GetStyle();
  // Spacing and font are both scaled by scale, so the layout keeps its proportions on dense
  // displays.
  style.ScaleAllSizes(scale);
  style.FontScaleDpi = scale;
  // Hands over the callbacks only once the font and style are ready.
  video_set_interface(ui_draw, ui_picture_rect);
}
