// SoundFont banks that Debian packages ship, made with other people's
// editors: the bootstrap installs them as test data for the SC-55's
// SoundFont path. Tests find them at their Debian paths and skip, saying
// which package to install, when one is absent. A bank is read as the synth
// host reads a user's choice: from the open file, seeking for every read.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace debian_soundfonts {

struct Bank {
  const char* name;     // for test names: letters and digits only
  const char* package;  // the Debian package that installs it
  const char* path;
  bool compressed;  // samples stored compressed (a SoundFont 3 file)
};

inline constexpr Bank kTimGM6mb{"TimGM6mb", "timgm6mb-soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", false};
inline constexpr Bank kCsoundGMBank{"CsoundGMBank", "csound-soundfont", "/usr/share/sounds/sf2/sf_GMbank.sf2", false};
inline constexpr Bank kMuseScoreLite{"MuseScoreGeneralLite", "musescore-general-soundfont-small",
                                     "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3", true};
inline constexpr std::array<Bank, 3> kBanks = {kTimGM6mb, kCsoundGMBank, kMuseScoreLite};

// Empty when the bank is there; else the reason to skip.
inline std::string missing(const Bank& bank) {
  struct stat info;
  if (stat(bank.path, &info) == 0 && S_ISREG(info.st_mode)) return "";
  return std::string(bank.path) + " is absent: install the Debian package " + bank.package +
         " (scripts/bootstrap installs it)";
}

// The open file behind the SoundFont source callback, with the bytes it
// delivered.
class File {
 public:
  explicit File(const char* path) : m_file(std::fopen(path, "rb")) {}
  ~File() {
    if (m_file) std::fclose(m_file);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return m_file != nullptr; }
  uint64_t size() const {
    struct stat info;
    return m_file && fstat(fileno(m_file), &info) == 0 ? uint64_t(info.st_size) : 0;
  }
  uint64_t bytesRead() const { return m_bytesRead; }

  static bool read(void* user, uint64_t offset, void* destination, size_t length) {
    File& f = *static_cast<File*>(user);
    if (!f.m_file || offset > uint64_t(INT64_MAX) || fseeko(f.m_file, off_t(offset), SEEK_SET) != 0) return false;
    if (std::fread(destination, 1, length, f.m_file) != length) return false;
    f.m_bytesRead += length;
    return true;
  }

 private:
  std::FILE* m_file;
  uint64_t m_bytesRead = 0;
};

}  // namespace debian_soundfonts
