// The state of the CM-32P's control CPU, modelled as data rather than an
// emulated processor: parameter memory, effect images, voice bookkeeping,
// the receive ring and the event lists it sends to the board. The control
// routines that run over it are timed by the PCM scheduler.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "synth/cm64/pcm/cm32p_alloc.h"
#include "synth/cm64/pcm/cm32p_params.h"
#include "synth/cm64/pcm/cm32p_pitch.h"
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

  static constexpr size_t kSysexBytes = 269;  // F0h, up to 264 data bytes, F7h, room to spare

  // The part's pitch-bend wheel, modulation and bend range (the LFO state
  // of the pitch pass lives here too).
  struct LfoPart {
    uint16_t lfoPhase = 0;
    int16_t lfoValue = 0;
    uint8_t modulation = 0;
    uint16_t bend = 0x2000;
    uint8_t bendRange = 12;
  };
  struct Tone {
    uint8_t group = 0;  // 0 internal, else card
    uint8_t number = 0;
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
    powerOnAt(work.clock);
  }
  void powerOnAt(uint64_t time);
  // The voice limit, clamped to 31-64; a change silences every voice at
  // `time` (4 MHz units) and frees it.
  void setVoiceLimit(int n, uint64_t time);

  // One received byte off the ring, and one main-loop pass; both charge
  // their costs to `work` (the PCM scheduler's context).
  template <class Work>
  void parseByte(Work& work);
  template <class Work>
  void pass(Work& work);

  // Message routines the parser calls.
  template <class Work>
  void noteOn(Work& work, int channel, uint8_t key, uint8_t velocity);
  template <class Work>
  void noteOff(Work& work, int channel, uint8_t key);
  template <class Work>
  void controlChange(Work& work, int channel, uint8_t number, uint8_t value);
  template <class Work>
  void programChange(Work& work);
  template <class Work>
  void sysex(Work& work, const uint8_t* message, int length);
  // Every playing note released, every part's controllers reset; free of
  // charge (the callers pay).
  void releaseAll();
  // A board segment-end event for voice v.
  template <class Work>
  void segmentEnd(Work& work, int v);
  template <class Work>
  void releaseStart(Work& work, int v);
  template <class Work>
  void pitchPass(Work& work);

  template <class Work>
  void retargetPart(Work& work, int part);
  template <class Work>
  void noteOnPart(Work& work, int part, uint8_t key, uint8_t velocity);
  template <class Work>
  void rccRamps(Work& work);
  template <class Work>
  int16_t voicePitch(Work& work, int v);
  // Frees voice v at the work's time: envelope to rest, player disabled,
  // bookkeeping cleared. Charges nothing.
  template <class Work>
  void silence(Work& work, int v);
  // Fades voice v out fast (phase 6); the segment end that follows frees it.
  void kill(uint64_t time, int v);
  // The random flag of the next envelope write (the firmware's generator).
  bool nextRandom();

  // Voices for a note of `n` layers: those to kill, to wait for, and to
  // assign (layer order).
  struct Choice {
    bool found = false;
    int killed = 0, waiting = 0, assigned = 0;
    std::array<uint8_t, 3> kill{};
    std::array<uint8_t, 3> wait{};
    std::array<uint8_t, 2> assign{};
  };
  Choice chooseAndKill(int part, int n);
  // The voice to steal for `part`, never `exclude` (255 none); 255 when
  // there is none.
  int victim(int part, int exclude) const;
  uint64_t usableVoices() const;

  // True while nothing a pass would do can change: no bytes, ticks, pitch
  // work or pending releases, effect images idle and ramps settled.
  bool quiet() const;

  const Cm32pRom* rom = nullptr;
  ProgramRom program;
  PcmBoard* board = nullptr;
  Cm32pParams params;
  std::array<RccImage, 2> effects;
  int32_t voiceLimit = kMinVoices;   // the limit last applied
  int32_t activeLimit = kMinVoices;  // voices in use; with 31 voice 0 stays unused
  Cm32pAlloc alloc;
  std::array<uint8_t, kParts> reserve{2, 8, 21, 0, 0, 0};  // partial reserve per part
  std::array<uint8_t, kParts> noteOrder{};                 // patch byte 7 per part
  std::array<uint8_t, kParts> toneMissing{};               // the part is off: no tone to play
  std::array<uint8_t, kParts> pedal{};
  std::array<uint8_t, kParts> rpnLsb{};
  std::array<uint8_t, kParts> rpnMsb{};
  std::array<uint8_t, kParts> rpnNull{};
  std::array<uint16_t, kParts> toneSelect{};  // patch bytes 0 and 1 as last loaded
  std::array<Tone, kParts> tone{};
  std::array<LfoPart, kParts> lfo{};

  // Per voice note state, written at note-on.
  std::array<uint8_t, Cm32pAlloc::kVoices> voiceLayer{};
  std::array<uint8_t, Cm32pAlloc::kVoices> voiceNoteKey{};
  std::array<uint8_t, Cm32pAlloc::kVoices> voiceVelocity{};
  std::array<uint8_t, Cm32pAlloc::kVoices> envLevel{};
  std::array<uint8_t, Cm32pAlloc::kVoices> envRate{};
  std::array<uint8_t, Cm32pAlloc::kVoices> sustainTarget{};
  std::array<std::array<uint8_t, 9>, Cm32pAlloc::kVoices> envBytes{};
  std::array<uint8_t, Cm32pAlloc::kVoices> voiceFlag{};    // one-shot sample
  std::array<uint8_t, Cm32pAlloc::kVoices> voiceRhythm{};  // rhythm tone
  std::array<uint16_t, Cm32pAlloc::kVoices> voiceLoop{};   // loop address in start-word units
  std::array<uint16_t, Cm32pAlloc::kVoices> voiceFine{};   // loop fine tune, added once the loop is entered
  std::array<int8_t, Cm32pAlloc::kVoices> voiceDetune{};
  std::array<int16_t, Cm32pAlloc::kVoices> basePitch{};
  std::array<uint8_t, Cm32pAlloc::kVoices> loopEntered{};
  std::array<LfoVoice, Cm32pAlloc::kVoices> lfoVoice{};
  std::array<uint8_t, 8> groupEnable{};  // sample-player enable bits per group of 8 voices
  uint32_t lcgState = 0;

  // Per voice: effect ramps A and B, each a current and a target byte.
  std::array<uint8_t, Cm32pAlloc::kVoices> rampA{};
  std::array<uint8_t, Cm32pAlloc::kVoices> rampTargetA{};
  std::array<uint8_t, Cm32pAlloc::kVoices> rampB{};
  std::array<uint8_t, Cm32pAlloc::kVoices> rampTargetB{};

  // Receive side and parser.
  std::vector<uint8_t> rxRing;
  uint16_t rxRead = 0;
  uint16_t rxWrite = 0;
  uint8_t rxOverflow = 0;
  uint8_t sensingCountdown = 0;
  uint8_t sensingSeen = 0;
  uint8_t sensingTimeout = 0;
  uint8_t runningStatus = 0;  // F0h while a system exclusive message is collected
  uint8_t data1 = 0xFF;
  uint8_t data2 = 0xFF;
  std::array<uint8_t, kSysexBytes> sysexBuffer{};
  int32_t sysexLength = 0;
  uint8_t timerTicks = 0;
  uint8_t pitchTicks = 0;

  std::array<RccEvent, RccImage::kPowerOnEvents> eventBuffer{};
  std::array<RccEvent, 193> passEvents{};
  std::array<RccEvent, 16> voiceEvents{};

 private:
  void resetVoiceBookkeeping();
};

}  // namespace cm64sim::pcm
