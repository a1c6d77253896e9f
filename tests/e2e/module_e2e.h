// The machine and a sound module as a user meets them: a test ROM plays a
// MIDI piece through the MIDI board, x68k_run_frame hands each message to the
// synth host (as the emulator thread does), and the synth thread drives the
// module the test selected through mac_select_synth. The module's ROMs lie in
// its folder of the machine's data folder.
//
// The capture is deterministic: the synth thread keeps its ring at the pace
// target, and the test runs a machine frame only while the ring is full and
// every message before it has reached the module, then takes as much audio
// as the frame lasted. So each message meets the module at a fixed place in
// the stream, whatever the threads' timing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "runtime/audio_out.h"
#include "runtime/emulator_commands.h"
#include "runtime/emulator_midi.h"
#include "runtime/synth_host.h"
#include "tests/support/built_rom_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/fnv1a.h"
#include "tests/support/tone_analysis.h"

namespace module_e2e {

using Bytes = std::vector<uint8_t>;

constexpr int kRate = 48000;
constexpr int kBlock = 96;  // the synth host's block

inline void write_file(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size()) << path;
  std::fclose(file);
}

// The machine's MIDI slot: the test host keeps a copy, the synth host
// takes the message.
inline const x68k_host* base_table = nullptr;
inline x68k_host wrapped_table{};
inline uint32_t messages_out = 0;
inline const x68k_host* wrap(const x68k_host* table) {
  base_table = table;
  wrapped_table = *table;
  wrapped_table.midi = [](const unsigned char* bytes, int length) {
    if (base_table->midi) base_table->midi(bytes, length);
    ++messages_out;
    mac::synth_midi(bytes, length);
  };
  return &wrapped_table;
}

class ModuleE2eTest : public machine_host::BuiltRomTest {
 protected:
  void TearDown() override {
    mac::synth_stop();
    mac::emulator_commands().drain();
  }

  std::string module_folder(const char* name) {
    const std::string path = dir.path() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
  }

  // Boots the ROM, starts the synth host over the data folder and selects
  // module `index` as the menu does; true once the module is driven.
  bool start_module(const char* iplrom, int index) {
    messages_out = 0;
    boot_built(iplrom, wrap);
    mac::connect_midi();
    mac::synth_set_dir(dir.path().c_str());
    mac::synth_start();
    mac_select_synth(index);
    test_wait::eventually([&] { return mac_synth_current() == index || *mac_synth_error() != '\0'; });
    mac::emulator_commands().drain();  // the route to the module's MIDI device
    return mac_synth_current() == index;
  }

  // Runs machine frames until `ms` of audio are captured; returns the
  // captured stereo samples in order.
  void play_ms(int ms) {
    const int64_t until = int64_t(ms) * kRate / 1000;
    mac::AudioRing& ring = mac::synth_ring();
    while (int64_t(audio.size() / 2) < until) {
      // The synth thread idles with a full ring and every message delivered.
      test_wait::eventually([&] {
        return ring.fill() >= mac::pace_target() && mac::synth_midi_delivered() == messages_out;
      });
      mac::emulator_commands().drain();
      x68k_frame f;
      x68k_run_frame(&f);
      machine_us += f.frame_us;
      test_wait::eventually([&] { return mac::synth_midi_delivered() == messages_out; });
      // As much audio as the machine has run, in whole blocks.
      const int64_t due = machine_us * kRate / 1000000 / kBlock * kBlock;
      while (int64_t(audio.size() / 2) < due) {
        test_wait::eventually([&] { return ring.fill() >= uint32_t(kBlock); });
        mac::StereoFrame frames[kBlock];
        ring.read(frames, kBlock);
        for (const mac::StereoFrame& frame : frames) {
          audio.push_back(frame.left);
          audio.push_back(frame.right);
        }
      }
    }
  }

  // One channel (0 left, 1 right) between two times, as doubles.
  std::vector<double> channel(int side, int from_ms, int to_ms) const {
    std::vector<double> x;
    for (size_t i = size_t(from_ms) * kRate / 1000; i < size_t(to_ms) * kRate / 1000 && 2 * i + 1 < audio.size(); ++i) {
      x.push_back(audio[2 * i + size_t(side)]);
    }
    return x;
  }

  int loudest(int from_ms, int to_ms) const {
    int peak = 0;
    for (int side = 0; side < 2; ++side) {
      for (double s : channel(side, from_ms, to_ms)) peak = std::max(peak, int(s < 0 ? -s : s));
    }
    return peak;
  }

  // The first frame at or after `from_ms` that is not silent.
  size_t onset(int from_ms) const {
    size_t i = size_t(from_ms) * kRate / 1000;
    while (2 * i + 1 < audio.size() && audio[2 * i] == 0 && audio[2 * i + 1] == 0) ++i;
    return i;
  }

  // How far `n` frames from frame b stray from those from frame a, as the
  // RMS of the difference over the RMS of the first, both channels.
  double difference(size_t a, size_t b, size_t n) const {
    double diff = 0.0, level = 0.0;
    for (size_t i = 0; i < 2 * n; ++i) {
      const double x = audio[2 * a + i], y = audio[2 * b + i];
      diff += (y - x) * (y - x);
      level += x * x;
    }
    return level > 0.0 ? std::sqrt(diff / level) : 0.0;
  }

  // The left channel of `n` frames from frame `from`.
  std::vector<double> left(size_t from, size_t n) const {
    std::vector<double> x;
    for (size_t i = from; i < from + n && 2 * i < audio.size(); ++i) x.push_back(audio[2 * i]);
    return x;
  }

  // The piece as both modules play it: messages the ROM sent, the machine
  // passed and the module took agree; silence until the first note; a tone
  // at `hz` (within 0.5 Hz) in `tone_n` frames from `tone_skip` frames after
  // its start; silence after its note-off; the same note after the effect
  // change sounds otherwise in `n` frames from `skip` (the note alone plays
  // the same samples each time, so any lasting difference is the effect's).
  // Returns the audio's fingerprint.
  uint64_t check_piece(double hz, size_t tone_skip, size_t tone_n, size_t skip, size_t n) {
    play_ms(3800);
    const uint32_t sent = x68k::bus()->read32(0x404);
    EXPECT_GT(sent, 20u);
    EXPECT_EQ(host->midi.size(), sent) << "every message the program sent left the machine once";
    EXPECT_EQ(mac::synth_midi_delivered(), sent) << "and reached the module once";
    EXPECT_EQ(mac::synth_midi_dropped(), 0u);

    EXPECT_EQ(loudest(0, 400), 0) << "silent before the first note";
    const size_t first = onset(400);
    EXPECT_LT(first, size_t(500) * kRate / 1000) << "the first note sounds";
    EXPECT_NEAR(tone_analysis::peak_hz(left(first + tone_skip, tone_n), kRate, hz - 50.0, hz + 50.0, 0.01), hz, 0.5)
        << "the tone the sample and key imply";
    EXPECT_LE(loudest(1120, 1200), 8) << "silent again after the note-off";
    const size_t second = onset(1180);
    EXPECT_LT(second, size_t(1300) * kRate / 1000) << "the second note sounds";
    EXPECT_GT(difference(first, second, skip + n), 0.01) << "the effect change is heard";
    EXPECT_LE(loudest(3600, 3800), 8) << "silent at the end";
    uint64_t hash = fnv1a::kOffsetBasis;
    for (int16_t s : audio) fnv1a::add(hash, uint16_t(s), 2);
    return hash;
  }

  std::vector<int16_t> audio;
  int64_t machine_us = 0;
};

}  // namespace module_e2e
