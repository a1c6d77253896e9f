/*
 * Turns a path into a launch. plan_game reads an m3u list or takes a single image, resolves each
 * disk and asks the launch plan which drive gets which disk. ui_open_game hands those paths to the
 * runtime, mirrors the result in the slot labels and stores the user's boot choice once. Before
 * the runtime starts, the path waits in pending_game until ui_take_pending_game collects it.
 */
#include "app/game.h"

#include <filesystem>
#include <system_error>

#include "app/disk_slots.h"
#include "app/notice.h"
#include "app/session.h"
#include "app/settings.h"
#include "platform/file_names.h"
#include "runtime/emulator.h"

namespace fs = std::filesystem;

namespace {

std::string pending_game;

}  // namespace

std::vector<std::string> m3u_disk_paths(const std::string& list,
                                        const std::vector<std::string>& entries) {
  const fs::path folder = fs::path(list).parent_path();
  std::vector<std::string> paths;
  for (std::string entry : entries) {
    // Any entry that fails mac::m3u_relative rejects the whole list rather than dropping just that
    // disk.
    if (!mac::m3u_relative(entry)) return {};
    const fs::path path = (folder / entry).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(path, error) || error) return {};
    paths.push_back(path.string());
  }
  return paths;
}

std::string plan_game(const std::string& path, Game* game) {
  *game = Game{};
  const std::string name = file_names::base_name(path);
  const std::string error = "Cannot use " + name + ".";
  if (mac::is_m3u(name)) {
    std::string text;
    if (!mac::read_m3u(path, &text)) return error;
    const std::vector<std::string> entries = mac::parse_m3u(text);
    const std::vector<std::string> paths = m3u_disk_paths(path, entries);
    // An empty list is refused. So is a list with any unresolved entry, because m3u_disk_paths
    // then returns no paths and the size check fails.
    if (entries.empty() || paths.size() != entries.size()) return error;
    for (std::size_t i = 0; i < entries.size(); ++i) game->disks.emplace_back(entries[i], paths[i]);
    game->is_m3u = true;
  } else {
    game->disks.emplace_back(name, path);
  }
  std::vector<std::string> names;
  for (const auto& disk : game->disks) names.push_back(disk.first);
  if (!mac::launch_plan(names, &game->plan)) return error;
  return "";
}

void ui_open_game(const std::string& path) {
  if (!app_started()) {
    pending_game = path;
    return;
  }
  Game game;
  if (std::string error = plan_game(path, &game); !error.empty()) {
    ui_notice(error);
    return;
  }
  auto disk = [&game](int32_t index) -> const std::string* {
    // A negative plan index means no disk for that drive and becomes a null path for mac_launch.
    return index >= 0 ? &game.disks[static_cast<std::size_t>(index)].second : nullptr;
  };
  const std::string* fd0 = disk(game.plan.fd0);
  const std::string* fd1 = disk(game.plan.fd1);
  const std::string* hd0 = disk(game.plan.hd0);
  const std::string* scsi0 = disk(game.plan.scsi0);
  auto c_path = [](const std::string* p) { return p ? p->c_str() : nullptr; };
  if (mac_launch(c_path(fd0), c_path(fd1), c_path(hd0), c_path(scsi0),
                 game.plan.scsi_boot ? 1 : 0) != 0) {
    ui_notice(refused_disk_text(path));
    return;
  }
  // The launch emptied the floppy drives it names no disk for but left the
  // hard disks it does not name alone.
  ui_hold_disk(0, fd0 ? *fd0 : "");
  ui_hold_disk(1, fd1 ? *fd1 : "");
  // The hard disk and SCSI labels change only when the plan names a disk, since the launch leaves
  // those drives alone otherwise.
  if (hd0) ui_hold_disk(2, *hd0);
  if (scsi0) ui_hold_disk(4, *scsi0);
  ui_set_m3u_list(game.is_m3u ? game.disks : std::vector<std::pair<std::string, std::string>>{});
  // The launch changed the machine's boot device; the next start puts the
  // user's own choice back.
  Settings& s = ui_settings();
  // Saved only while no restore is pending, so a second launch does not replace the user's boot
  // choice with the one the first launch set.
  if (!s.has_bootRestore) {
    s.has_bootRestore = true;
    s.bootRestore = s.boot;
    ui_save_settings();
  }
}

std::string ui_take_pending_game() {
  std::string taken = std::move(pending_game);
  pending_game.clear();
  return taken;
}
