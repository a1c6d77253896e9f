/*
 * Reads the data folder's files into the sound modules. offer_folder hands one module each file of
 * its folder, asking `current` before each file and once more at the end, so a build that is no
 * longer wanted discards its offers. rescan_module_files goes through every module row after kOff
 * and collects option candidates by file suffix or by content.
 */
#include "runtime/module_files.h"

#include <strings.h>

#include <cstring>
#include <utility>

#include "runtime/file_host.h"
#include "runtime/module_rows.h"
#include "runtime/synth_api.h"

namespace mac {

namespace {

using synth::OptionKind;

// The name must be longer than the suffix, so a name that is the suffix alone does not match.
bool ends_with_ignoring_case(const std::string& name, const char* suffix) {
  size_t n = std::strlen(suffix);
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

}  // namespace

bool offer_folder(synth::SoundModule& module, const std::string& dir, bool (*current)(), const char*& error) {
  // Kept per thread so that the pointer placed in `error` stays valid after the return, until this
  // thread fails again.
  thread_local std::string no_folder;
  std::vector<std::string> names;
  if (!list_files(dir, names)) {
    no_folder = std::string("no ") + module.folder() + " folder";
    error = no_folder.c_str();
    return false;
  }
  for (const std::string& name : names) {
    if (!current()) {
      module.discard_offers();
      return false;
    }
    synth::Bytes bytes;
    if (read_file(dir + "/" + name, bytes, module.file_limit())) module.offer(name.c_str(), std::move(bytes));
  }
  // The check after the loop also catches a change made while the last file was read.
  if (!current()) {
    module.discard_offers();
    return false;
  }
  return true;
}

void rescan_module_files(std::vector<std::string> (&found)[kOptionKinds]) {
  std::vector<std::string> names;
  for (int index = kOff + 1; index < kSynthModules; ++index) {
    synth::SoundModule& module = *module_of(index);
    const OptionKind kind = module.option_kind();
    // `names` is refilled by each list_files call; a suffix kind lists the option folder, not the
    // module folder.
    if (kind.value != OptionKind::kNone && kind.suffix && list_files(option_folder(index), names)) {
      for (const std::string& name : names) {
        if (ends_with_ignoring_case(name, kind.suffix)) found[kind.value].push_back(name);
      }
    }
    // Candidates known by content, and the files a module follows, are read.
    const bool by_content = kind.value != OptionKind::kNone && !kind.suffix;
    // Modules that neither follow files nor find options by content skip the read of their folder.
    if (!module.notices_files() && !by_content) continue;
    module.forget();
    if (!list_files(module_folder(index), names)) continue;
    for (const std::string& name : names) {
      synth::Bytes bytes;
      if (!read_file(module_folder(index) + "/" + name, bytes, module.file_limit())) continue;
      // A file for which notice returns true is never also listed as an option candidate.
      if (!module.notice(bytes) && by_content && module.is_option(bytes)) found[kind.value].push_back(name);
    }
  }
}

}  // namespace mac
