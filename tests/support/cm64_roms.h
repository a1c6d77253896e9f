// Synthetic ROMs for the CM-64 module, laid out as the real dumps are, with
// contents the tests choose: a CM-32L or MT-32 control ROM with its tables,
// timbres and setups, an LA PCM ROM of known words, reverb ROM programs
// assembled step by step, a CM-32P program ROM, wave ROMs and cards given in
// board order and stored the way the chips hold them, and the identity
// record that recognises exactly these images.
#pragma once

#include "support/cm32p_playing.h"
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "synth/cm64/la/cm32l_rom.h"
#include "synth/cm64/rom_identity.h"
#include "synth/cm64/rom_set.h"

namespace cm64_roms {

using Bytes = std::vector<uint8_t>;

// ---- LA control ROM --------------------------------------------------------

// Structures 0-12 of the test ROMs, as the structure table's flag bytes make
// them (bit 0 PCM partial, bit 7 its PCM slot mode, bit 5 ring): 0 synth +
// synth, 1 synth + synth
// ring, 2 PCM + synth, 3 PCM + synth ring, 4 synth + PCM ring, 5 PCM + PCM,
// 6 PCM + PCM ring, 7-12 as 0-5.
inline constexpr uint8_t kFlagPcm = 0x81;
inline constexpr uint8_t kFlagRing = 0x20;
inline constexpr int kStructureSynth = 0;
inline constexpr int kStructureSynthRing = 1;
inline constexpr int kStructurePcm = 5;

// One partial (58 bytes) and a whole timbre (14 common bytes and four
// partials), unpacked.
using Partial = std::array<uint8_t, cm64sim::kPartialBytes>;

struct TimbreSpec {
  std::string name;  // up to 10 characters
  uint8_t structure12 = 0;
  uint8_t structure34 = 0;
  uint8_t partialOn = 0x0F;  // bit k = partial k + 1 sounds
  uint8_t envMode = 0;
  std::array<Partial, 4> partials{};
  // The 246 bytes as given, partial after partial.
  cm64sim::Timbre bytes() const;
  // The 246 bytes a decoder gives before clamping: stored packed, a partial
  // that is off is not stored and its slot repeats the slot before it.
  cm64sim::Timbre decoded(bool packed) const;
};

// A partial that sounds with the playable tables: a short attack to a held
// sustain, a filter sweep and a flat pitch envelope.
Partial playablePartial(bool pcm);
// The partial with the playable envelope, level and pitch bytes written
// over it; bytes 0 and 5 (coarse pitch, PCM wave) are kept.
void makePlayable(Partial& p, bool pcm);

// Partial k of a timbre filled with the byte value (k + 1) * 16 + i % 16 at
// offset i, so that every partial's bytes are told apart.
Partial markedPartial(int k);
// A timbre of one structure with all four partials marked.
TimbreSpec timbreOf(const std::string& name, int structure);

// What fillPresets stores: bank timbres cycle through PCM, synthesised and
// ring-pair structures and through partial-on patterns 0011b, 0101b, 1111b
// and 0001b, each partial's byte 0 the timbre number and its sound bytes
// playable (makePlayable); rhythm timbres are PCM timbres with partial 1
// only.
TimbreSpec presetSpec(int group, int number);
std::array<uint8_t, 4> pcmEntryOf(uint32_t index);
std::array<uint8_t, 4> rhythmSetupOf(uint32_t index);

class ControlRom {
 public:
  // A 64 KiB image in the layout: every byte a pattern of its address
  // (patternAt), then the maxima at 7Fh, the structure table, the defaults,
  // every timbre number pointing at one silent timbre ("blank") and the PCM
  // and setup tables zero. A layout that packs its banks keeps all timbres
  // above its highest table; one that does not (the MT-32) keeps each
  // group's timbres after its own pointer table.
  explicit ControlRom(const cm64sim::RomLayout& layout = cm64sim::kCm32l);

  // Every timbre, PCM entry and rhythm setup as presetSpec, pcmEntryOf and
  // rhythmSetupOf give them.
  void fillPresets();
  // The LA control model's tables at the layout's addresses with values a
  // real module could hold: attenuations that leave full levels loud, ramp
  // rates, one octave of semitones, pitch offsets around middle C, counts
  // of partials by mute bits, an output duty of 0 at full volume.
  void setPlayableTables();

  static uint8_t patternAt(uint32_t address) { return uint8_t(address * 131u + (address >> 8)); }

  void put(uint32_t address, std::span<const uint8_t> bytes);
  void putWord(uint32_t address, uint16_t word);
  // Stores the timbre (packed when the layout packs that group; rhythm
  // timbres always) and points entry `number` of group 0 (bank A), 1 (bank
  // B) or 3 (rhythm) at it.
  void setTimbre(int group, int number, const TimbreSpec& timbre);
  void setPcmEntry(uint32_t index, std::array<uint8_t, 4> entry);
  void setRhythmSetup(uint32_t index, std::array<uint8_t, 4> setup);

  cm64sim::RomLayout layout;
  Bytes image;

 private:
  uint32_t& cursor(int group);
  // Where each group's next timbre goes (bank A, bank B, rhythm) and where
  // its room ends; a packing layout uses the first for all.
  std::array<uint32_t, 3> next_{};
  std::array<uint32_t, 3> end_{};
};

// An MT-32 version row that recognises `image` (whole and both interleaved
// chips) and gives it `layout`.
cm64sim::Mt32Version versionFor(const Bytes& image, const cm64sim::RomLayout& layout,
                                const char* name = "test");
// The even and the odd bytes of a control ROM, as its two chips hold them.
std::array<Bytes, 2> interleavedChips(const Bytes& image);

// ---- LA PCM and reverb ROMs ------------------------------------------------

// Little-endian 16-bit words, word i = pcmWord(i).
Bytes laPcmRom(size_t bytes = 1048576);
inline uint16_t pcmWord(uint32_t i) { return uint16_t(i * 40503u ^ (i >> 5)); }

// One step of a reverb microprogram, in the fields of the step word.
struct ReverbStep {
  uint16_t address = 0;      // 14-bit delay address
  bool fromInput = false;    // write source: the sample input
  bool read = true;          // memory direction
  bool noAccess = false;     // read: no access; write: not fed back
  bool negate1 = false, keep1 = false;
  bool negate2 = false, keep2 = false;
  uint8_t add1 = 0, add2 = 0;  // bit k: the half-step adds the read register when k = time & 3
  std::array<uint8_t, 4> encode() const;
};

// A 32 KiB reverb ROM whose programs are all no-access reads until set.
class ReverbRom {
 public:
  ReverbRom();
  // Step p (0-63) of the program of mode (0-3), level (0-7) and time bit 2.
  void setStep(int mode, int level, int timeHigh, int step, const ReverbStep& s);
  Bytes image;
};

// Program 29 (the one the LA part selects at power-on) as a plain echo:
// node 1 = right input + tap / 2, the tap `delay` samples (below 0x4000)
// behind node 1; both outputs that same sum. Every other program stays idle.
ReverbRom echoReverbRom(uint16_t delay = 1000);

// ---- CM-32P ----------------------------------------------------------------

// A 64 KiB program ROM of pattern bytes with the power-on defaults at
// 4802h-4893h and the 256 effect-DSP words (three bytes, high first) at
// 9644h.
class ProgramRom {
 public:
  ProgramRom();
  void setDefaults(std::span<const uint8_t> bytes);  // from 4802h, up to 146 bytes
  void setDspWord(int index, uint32_t word);
  Bytes image;
};

// Board-order bytes stored the way a wave ROM or card chip holds them: the
// inverse of the board's address and data wiring. `board` is at most 512 KiB
// and its size a power of two; the dump has the same size.
Bytes toDumpOrder(std::span<const uint8_t> board);
// 512 KiB of board-order wave bytes, byte i = waveByte(rom, i).
Bytes boardWaves(int rom);
inline uint8_t waveByte(int rom, uint32_t i) { return uint8_t((i * 29u + (i >> 9) + 77u * uint32_t(rom)) & 0xFF); }

// ---- CM-32P playing fixture --------------------------------------------------

// Names "TONE nnn  " for tones 0 .. count - 1, except `blank`, whose name is
// ten spaces (a missing tone).
void putToneRecords(Bytes& board, int count, int blank);
inline constexpr int kFixtureTones = 128;
inline constexpr int kBlankTone = 7;

// A sample of known deltas in wave ROM 0, board order: byte kSampleAt + i is
// sampleByte(i).
inline constexpr uint32_t kSampleAt = 0x20000;
inline constexpr uint32_t kSampleBytes = 256;
inline uint8_t sampleByte(uint32_t i) { return uint8_t(i < 128 ? 0x30 : 0xB0); }

// Effect-DSP step words (as the program ROM stores them) that carry voices
// 0-2 and 31 of each player to outputs 0 and 2 at unit gain: voice 31's
// first leg (step 254) lands in register 1 at the next frame's start (step
// 0), the first legs of voices 0-2 add theirs, and steps 25 and 90 read
// register 1 for the two outputs the power-on program patches (steps 28 and
// 92 add register 2, kept zero).
std::array<uint32_t, 256> voicesToOutputs();
// A reverb program of shape 0, the pattern of the effect programs the
// CM-32P loads, so that the effect DSP takes its faster routes: each
// voice's first leg adds it to register 6 (output 0, left), its second to
// register 5 (output 2, right), both also into the delay network, which
// runs with small gains; voice 31 reaches registers 16 and 18 through the
// late steps, voice 28 the network through the side chain; the taps lie
// 256 words apart, the writes the staged route leaves out on tap 53's cell.
std::array<uint32_t, 256> shapedReverb();

// ---- Sets and the identity record -----------------------------------------

// The images of a complete module and the identity record that knows them.
struct Module {
  Bytes cm32lControl;     // ControlRom(kCm32l) with its presets and playable tables
  Bytes cm32lPcm;         // 1 MiB
  Bytes cm32lReverb;      // 32 KiB
  Bytes cm32pProgram;     // 64 KiB
  std::array<Bytes, 3> waves;  // ic18, ic19, ic20 in dump order
  Bytes mt32Control;      // ControlRom(v1.07 layout) with its presets and playable tables, version row 0
  Bytes mt32Reverb;       // 32 KiB
  std::array<Bytes, 3> cards;  // dumps of 131072, 524288 and 1000 bytes
  cm64sim::RomIdentity identity;

  // The set a collector would take from whole images of `model`.
  cm64sim::RomSet set(cm64sim::SynthModel model) const;
};

// Builds every image from the builders above and the identity record in the
// real table's shape: the same roles, pairs and ranks, each digest that of
// the matching synthetic image or piece (other MT-32 versions get control
// ROMs of their own layouts, recognised but not built here).
Module makeModule();
// makeModule with wave ROM 0 carrying the tone records and the sample, and
// the program ROM carrying voicesToOutputs and part records that select
// internal tones 0-5; the identity record matches.
Module makePcmModule();
// makePcmModule with shapedReverb as the effect program, the routing and
// send words of note-ons and reverb reloads on a step the program does not
// read, and the taps a reverb reload clears set to the program's own.
Module makeShapedPcmModule();
// The identity record of the module with its rows rebuilt from the images
// (use after changing an image).
cm64sim::RomIdentity identityOf(const Module& module);

}  // namespace cm64_roms
