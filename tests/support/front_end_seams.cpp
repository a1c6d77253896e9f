/*
 * Backs the front-end calls with file-scope state: the seams functions set the folder and the
 * started flag, the app code's calls fill in notices and the pending dialog, and the take
 * functions hand these out and empty them.
 */
#include "support/front_end_seams.h"

#include <stdlib.h>

#include <filesystem>
#include <utility>

#include "app/data_folder.h"
#include "app/dialogs.h"
#include "app/notice.h"
#include "app/session.h"

namespace {

std::string folder;
bool started = false;
std::vector<std::string> notices;
FilesPicked dialog;
std::string no_dialog_notice;

}  // namespace

namespace seams {

std::string make_data_dir() {
  char name[] = "/tmp/yantu_app_test.XXXXXX";
  // mkdtemp fills in the XXXXXX in place; on failure the folder is empty.
  folder = mkdtemp(name) ? name : "";
  return folder;
}

void clear_data_dir() {
  if (!folder.empty()) std::filesystem::remove_all(folder);
  folder.clear();
}

void set_started(bool on) { started = on; }

std::vector<std::string> take_notices() { return std::exchange(notices, {}); }

std::function<void(std::vector<std::string>)> take_dialog() { return std::exchange(dialog, {}); }

const std::string& dialog_notice() { return no_dialog_notice; }

}  // namespace seams

std::string data_dir() { return folder; }
bool app_started() { return started; }
void ui_notice(const std::string& text) { notices.push_back(text); }
// Opens no dialog; a second request made before take_dialog replaces the first.
void ask_files(bool, std::string notice, FilesPicked done) {
  dialog = std::move(done);
  no_dialog_notice = std::move(notice);
}
