// What the guitar and bass multis (04 00 "GTR Multi 1", 04 01 "GTR Multi
// 2", 04 03 "Clean Gt Multi 1", 04 05 "Bass Multi") list alike: the right
// wrapper, the mono input and the compressor in front, the guitar drive
// stage and amplifier of 04 00 and 04 01, the chorus/flanger's lfo and
// taps, and the compressor's procedures.
// Cells the procedures write start at 0: the chain is silent until the
// load's procedures write it.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc88pro/insertion/insertion_drive_cells.h"
#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_build {

// The right wrapper, the mono input with its dc blocker, and the
// compressor (its delay write, envelope, smoother, make-up gain, fir, post
// gain and mix).
inline constexpr std::array<InsertionCell, 38> kGuitarMultiHeadCells =
    joinCells(wrapperCells<"Right">(), std::array<InsertionCell, 32>{{
                                           {"mix_1.gain", 64, false},
                                           {"mix_1.gain2", 64, false},
                                           {"gain_1.gain", 127, false},
                                           {"dcBlocker_1.gain", 32, false},
                                           {"dcBlocker_1.gain2", 127, false},
                                           {"dcBlocker_1.gain2Low", -64, false},
                                           {"dcBlocker_1.unity", 32, false},
                                           {"dcBlocker_1.k", -1, false},
                                           {"dcBlocker_1.kLow", -128, false},
                                           {"delayWrite_1.gain", 32, false},
                                           {"envelope_1.gain", 32, false},
                                           {"envelope_1.gain2", -128, false},
                                           {"envelope_1.gain3", 0, false},
                                           {"envelope_1.gain3Low", 0, false},
                                           {"envelope_1.gain4", 127, false},
                                           {"envelope_1.offset", -3, false},
                                           {"envelope_1.offsetLow", -7, false},
                                           {"envelope_1.offset2", 64, false},
                                           {"envelope_1.gain5", -128, false},
                                           {"envelope_1.gain6", -128, false},
                                           {"envelope_1.offset3", 0, false},
                                           {"envelope_1.offset3Low", 0, false},
                                           {"iir1_1.b0", 42, false},
                                           {"iir1_1.a1", 86, false},
                                           {"gain_2.gain", 0, false},
                                           {"gain_2.gainLow", 0, false},
                                           {"fir_1.gain", 64, false},
                                           {"fir_1.gain2", 64, false},
                                           {"gainChain_1.gain", 64, false},
                                           {"gainChain_1.gain2", 0, false},
                                           {"mix_2.gain", 0, false},
                                           {"mix_2.gain2", 0, false},
                                       }});

inline constexpr GuitarCompressorNames kGuitarMultiCompressor{"delayWrite_1", "delayTap_1", "envelope_1",  "iir1_1",
                                                              "gain_2",       "fir_1",      "gainChain_1", "mix_2"};

// 04 00 and 04 01: the drive stage behind the compressor, silent until the
// distortion type writes it, and the amplifier behind the drive (or the
// shelving pair), silent until the amplifier type writes it.
inline constexpr DriveStageInstances kGuitarMultiDrive{"dcBlocker_2", "iir1_2",      "iir1_3",   "iir1_4",
                                                       "gainChain_2", "piecewise_1", "offset_1", "offset_2",
                                                       "gain_3",      "iir1_5",      "biquad_1", "gain_4"};
inline constexpr DriveStageResting kSilentGuitarMultiDrive{
    {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, -128, -128, -128, 0, 0}, {0, 0, 0}, {0, 0, 0, 0, 0, Listing::reversed}, 0};
inline constexpr DriveProcedures::KindNames kGuitarMultiKind{"gainChain_2", "iir1_2", "iir1_3",
                                                             "iir1_4",      "iir1_5", "biquad_1"};
inline constexpr DriveProcedures::AmplifierNames kGuitarMultiAmplifier{"mix_3",    "iir1_6", "svf2_1",
                                                                       "biquad_2", "svf2_2", "fir_2"};

// The amplifier as the two guitar multis list it, and the distortion's
// switch (mix_4) after it.
inline constexpr std::array<InsertionCell, 45> kGuitarMultiAmplifierCells = {{
    {"iir1_6.b1", 0, false},
    {"iir1_6.b1Low", 0, false},
    {"iir1_6.b0", 0, false},
    {"iir1_6.b0Low", 0, false},
    {"iir1_6.a1", 0, false},
    {"iir1_6.a1Low", 0, false},
    {"svf2_1.k", 0, false},
    {"svf2_1.kLow", 0, false},
    {"svf2_1.unity", 32, false},
    {"svf2_1.gain", 32, false},
    {"svf2_1.gain2", -128, false},
    {"svf2_1.gain3", -128, false},
    {"svf2_1.gain4", 0, false},
    {"svf2_1.unity2", 32, false},
    {"svf2_1.k2", 0, false},
    {"svf2_1.k2Low", 0, false},
    {"biquad_2.b0", 0, false},
    {"biquad_2.b0Low", 0, false},
    {"biquad_2.sideGain", 0, false},
    {"biquad_2.b1", 0, false},
    {"biquad_2.b1Low", 0, false},
    {"biquad_2.b2", 0, false},
    {"biquad_2.b2Low", 0, false},
    {"biquad_2.a1", 0, false},
    {"biquad_2.a1Low", 0, false},
    {"biquad_2.a2", 0, false},
    {"biquad_2.a2Low", 0, false},
    {"svf2_2.k", 0, false},
    {"svf2_2.kLow", 0, false},
    {"svf2_2.unity", 32, false},
    {"svf2_2.gain", 0, false},
    {"svf2_2.gain2", -128, false},
    {"svf2_2.gain3", -128, false},
    {"svf2_2.gain4", 0, false},
    {"svf2_2.unity2", 32, false},
    {"svf2_2.k2", 0, false},
    {"svf2_2.k2Low", 0, false},
    {"fir_2.gain", 0, false},
    {"fir_2.gainLow", 0, false},
    {"fir_2.gain2", 0, false},
    {"fir_2.gain2Low", 0, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 0, false},
}};

// The chorus/flanger's lfo and its first tap, as the guitar and bass
// multis list them (04 02 lists a gain between the two).
inline constexpr std::array<InsertionCell, 13> kGuitarMultiLfoCells = {{
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain3", 0, false},
    {"lfo_1.value", 64, false},
    {"lfo_1.valueLow", 0, false},
    {"lfo_1.gain4", 32, false},
    {"lfo_1.gain5", 0, false},
    {"lfo_1.gain6", -128, false},
    {"lfo_1.gain7", 0, false},
    {"lfo_1.gain8", 0, false},
}};
inline constexpr std::array<InsertionCell, 4> kGuitarMultiFirstTapCells = {{
    {"interpTap_1.offset", 16, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
}};

// The chorus/flanger of 04 00 and 04 01: its dc blocker and line write in
// front of the lfo; each type's mix of the first tap stands between the
// lfo and the second tap.
inline constexpr std::array<InsertionCell, 7> kGuitarMultiLineCells = {{
    {"dcBlocker_3.gain", 32, false},
    {"dcBlocker_3.gain2", 127, false},
    {"dcBlocker_3.gain2Low", -64, false},
    {"dcBlocker_3.unity", 32, false},
    {"dcBlocker_3.k", -1, false},
    {"delayWrite_2.writePositionLow", -128, false},
    {"delayWrite_2.gain", 32, false},
}};
inline constexpr std::array<InsertionCell, 4> kGuitarMultiSecondTapCells = {{
    {"interpTap_2.offset", 16, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
}};

// The compressor's sensitivity, level and switch: each mutes the drive's
// chain, writes its cells, waits, and restores the drive from its work
// register (`driveRestored`).
consteval std::array<ProcedureCommand, 17> guitarMultiCompressorCommands(
    const Builder& b, const std::array<ProcedureCommand, 2>& driveRestored) {
  return join(std::array{b.stepCell("gainChain_2.gain", K(0)),
                         b.stepPair("envelope_1.gain3", "envelope_1.gain3Low", T(53)),
                         b.stepPair("gain_2.gain", "gain_2.gainLow", T(53)), b.wait(2)},
              driveRestored,
              std::array{b.stepCell("gainChain_2.gain", K(0)), b.stepCell("gainChain_1.gain2", T(217)), b.wait(2)},
              driveRestored,
              std::array{b.stepCell("gainChain_2.gain", K(0)), b.stepCell("mix_2.gain2", T(106)),
                         b.stepCell("mix_2.gain", T(105)), b.wait(2)},
              driveRestored);
}

}  // namespace gs88::insertion_build
