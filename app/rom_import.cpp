/*
 * Runs a ROM import on a detached worker thread while the main thread polls its state.
 * start_import_into marks the shared record as importing under its mutex; the worker then passes
 * each path to the runtime, gathers its log lines privately and swaps them in at the end, clearing
 * importing and setting done. import_log, import_running and import_take_done read that record
 * under the same mutex, and import_shutdown cancels the runtime's copy and waits on the condition
 * variable for importing to clear.
 */
#include "app/rom_import.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/data_folder.h"
#include "app/ui_model.h"
#include "runtime/import.h"

namespace {

// Shared with the worker, which holds its own reference: the worker may
// still be finishing while the program's static objects are destroyed.
struct ImportState {
  std::mutex mutex;  // import_mutex: guards everything below
  std::condition_variable finished;
  std::vector<std::string> log;
  bool importing = false;
  bool done = false;
};

std::shared_ptr<ImportState>& state() {
  // The holder is allocated and never deleted, so state() still works while static objects are
  // destroyed; the worker's own shared_ptr keeps the record alive.
  static auto* shared = new std::shared_ptr<ImportState>(std::make_shared<ImportState>());
  return *shared;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string log_line(const std::string& dir, const std::string& path, const std::string& folder) {
  const std::string name = mac_import_name(path.c_str());
  // An empty folder means system ROMs, which take their own runtime call and log line.
  if (folder.empty()) return ui_model::system_rom_log_line(mac_import_system_rom(dir.c_str(), path.c_str()), name);
  const bool plain_file = !is_folder(path) && !ui_model::has_zip_extension(name);
  const int count = mac_import_file(dir.c_str(), folder.c_str(), path.c_str());
  std::string line = ui_model::module_log_line(folder, count, name, plain_file);
  return line;
}

}  // namespace

void start_import(const std::vector<std::string>& paths, const std::string& folder) {
  if (paths.empty()) return;
  start_import_into(data_dir(), paths, folder);
}

void start_import_into(const std::string& data_folder, const std::vector<std::string>& paths,
                       const std::string& folder) {
  if (paths.empty()) return;
  std::shared_ptr<ImportState> shared = state();
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    // A start while an import runs is ignored, and the running import keeps its paths.
    if (shared->importing) return;
    shared->log = {"IMPORTING…"};
    shared->importing = true;
  }
  // The worker captures its own copies of the folder and paths, so the caller's may go away at
  // once.
  std::thread([shared, data_folder, paths, folder] {
    std::vector<std::string> lines;
    for (const std::string& path : paths) {
      lines.push_back(log_line(data_folder, path, folder));
      // Why a file could not be used, in the runtime's words.
      const std::string why = mac_import_error();
      // The runtime's error text is added, indented, only under lines starting with "cannot use ".
      if (lines.back().rfind("cannot use ", 0) == 0 && !why.empty()) lines.push_back("  " + why);
      // Skipped entries are asked for only when importing into a module folder.
      const std::string skipped = folder.empty() ? "" : mac_import_skipped();
      if (!skipped.empty()) lines.push_back("  " + ui_model::skipped_log_line(skipped));
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->log = std::move(lines);
    shared->importing = false;
    shared->done = true;
    shared->finished.notify_all();
  }).detach();
}

std::vector<std::string> import_log() {
  std::lock_guard<std::mutex> lock(state()->mutex);
  return state()->log;
}

bool import_running() {
  std::lock_guard<std::mutex> lock(state()->mutex);
  return state()->importing;
}

bool import_take_done() {
  std::lock_guard<std::mutex> lock(state()->mutex);
  // Reading clears the flag, so each finished import is reported once.
  const bool done = state()->done;
  state()->done = false;
  return done;
}

void import_shutdown() {
  mac_import_cancel();
  std::shared_ptr<ImportState> shared = state();
  std::unique_lock<std::mutex> lock(shared->mutex);
  // Cancelled, the worker ends at its next 1 MiB step; the bound only
  // guards against a file system that does not answer.
  shared->finished.wait_for(lock, std::chrono::seconds(5), [&] { return !shared->importing; });
}
