// The state of the CM-32P's control CPU, modelled as data rather than an
// emulated processor: parameter memory, effect images, voice bookkeeping,
// the receive ring and the event lists it sends to the board. The control
// routines that run over it are timed by the PCM scheduler.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "synth/cm64/pcm/cm32p_params.h"
#include "synth/cm64/pcm/cm32p_rom.h"
#include "synth/cm64/pcm/pcm_board.h"
#include "synth/cm64/pcm/program_rom.h"
#include "synth/cm64/pcm/rcc_image.h"

namespace cm64sim::pcm {

class Cm32pControl {
 public:
  static constexpr int kMinVoices = 31;
  static constexpr int kMaxVoices = 64;
  static constexpr uint32_t kToneRecords = 0x1000;  // within each 512 KiB area
  static constexpr uint32_t kToneBytes = 80;
  static constexpr uint32_t kAreaBytes = 0x80000;

  // Per-part line state: bytes 6-7 the pitch bend, byte 8 the bend range.
  struct MidiPart {
    std::array<uint8_t, 6> bytes{};
    uint16_t bend = 8192;
    uint8_t range = 12;
    uint8_t spare = 0;
  };
  struct Tone {
    uint8_t group = 0;  // 0 internal, else card
    uint8_t number = 0;
  };
  struct NoteState {
    uint16_t key = 0;
    uint8_t voice = 0;
  };

  Cm32pControl(const Cm32pRom& rom, PcmBoard& board);
  Cm32pControl(const Cm32pControl&) = delete;
  Cm32pControl& operator=(const Cm32pControl&) = delete;

  // Marks part p's tone missing when it names a card tone without a card or
  // a tone record with a blank name.
  void loadTone(int part);
  // Defaults from the program ROM, voice bookkeeping cleared, both DSPs
  // programmed at the work context's time.
  template <class Work>
  void powerOn(Work& work) {
    powerOnAt(work.time);
  }
  void powerOnAt(uint64_t time);
  // The voice limit, clamped to 31-64; a change silences every voice at
  // `time` (4 MHz units).
  void setVoiceLimit(int n, uint64_t time);

  const Cm32pRom* rom = nullptr;
  ProgramRom program;
  PcmBoard* board = nullptr;
  Cm32pParams params;
  std::array<RccImage, 2> effects;
  int32_t voiceLimit = kMinVoices;
  std::array<uint8_t, 838> voiceRecords{};  // bytes 192-255: each voice's owner, FFh none
  std::array<uint8_t, kParts> reserve{2, 8, 21, 0, 0, 0};
  std::array<uint8_t, kParts> partByte7{};
  std::array<uint8_t, kParts> partFlags{};
  std::array<uint8_t, kParts> toneMissing{};
  std::array<uint64_t, 3> voiceMasks{};
  int32_t activeLimit = kMinVoices;
  std::array<uint8_t, 2112> voiceTables{};
  std::array<MidiPart, kParts> midiParts{};
  std::array<uint16_t, kParts> toneSelect{};
  std::array<Tone, kParts> tone{};
  std::array<NoteState, kParts> noteState{};
  std::array<uint8_t, 8> partState{};
  std::vector<uint8_t> rxRing;
  uint16_t rxRead = 0;
  uint16_t rxWrite = 0;
  std::array<uint8_t, 9> parserBytes{};
  uint16_t parserWord = 0xFFFF;
  std::array<uint8_t, 267> sysexData{};
  int32_t sysexLength = 0;
  std::array<uint8_t, 2> passBytes{};
  std::array<RccEvent, RccImage::kPowerOnEvents> eventBuffer{};
  std::array<RccEvent, 193> passEvents{};
  std::array<RccEvent, 16> voiceEvents{};

 private:
  void resetVoiceBookkeeping();
};

}  // namespace cm64sim::pcm
