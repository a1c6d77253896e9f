// Tiny insertion types for the engine tests, each on Thru's program and
// wrapper layout (its first 14 cells) with a few cells, positions and
// procedures of its own:
// - 01 7E "Probe": parameter 1 steps "a_1.x" to T217, waits a tick and sets
//   "b_1.hi"; parameter 2 (deferred) sets "b_1.lo"; parameter 3 (0..100)
//   moves "p_1.pos" to T64; parameter 20 steps both levels. Its init
//   procedure waits two ticks and sets "b_1.hi" to 0x11. "c_1.init" takes
//   its initial value from the high byte of T64's element 3.
// - 03 00 "Rotary stand-in": Probe's data under the number 02 0C maps to.
// - 01 7D "Sticky": Probe's data on a program that never rests by itself.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type_builder.h"
#include "synth/sc88pro/insertion/types/insertion_type_0000_Thru.h"

namespace sc88pro_insertion {

using namespace gs88::insertion_build;

inline constexpr gs88::InsertionCell kProbeCells[] = {
    {"wrapper.levelRight", 127, false},         {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},   {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false}, {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 32, false},                 {"gain_2.gain", 32, false},
    {"wrapper.levelLeft", 127, false},          {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},  {"wrapper.outputFadeLeft", 0, false},
    {"a_1.x", 0, false},                        {"b_1.hi", 0, false},
    {"b_1.lo", 0, true},                        {"c_1.init", 0, false, 64, 3, 8},
};
inline constexpr gs88::InsertionPosition kProbePositions[] = {{"p_1.pos", 100}};
inline constexpr Builder kProbe{kProbeCells, kProbePositions};

inline constexpr gs88::ProcedureCommand kProbeCommands[] = {
    kProbe.stepCell("a_1.x", T(217)),  // 0: parameter 1
    kProbe.wait(1),
    kProbe.setCell("b_1.hi", K(0x22)),
    kProbe.setCell("b_1.lo", T(217)),  // 3: parameter 2
    kProbe.setPosition("p_1.pos", T(64)),  // 4: parameter 3
    kProbe.stepCell("wrapper.levelRight", T(217)),  // 5: parameter 20
    kProbe.stepCell("wrapper.levelLeft", T(217)),
    kProbe.wait(2),  // 7: init
    kProbe.setCell("b_1.hi", K(0x11)),
};
inline constexpr gs88::ProcedureRange kProbeProcedures[] = {{0, 3}, {3, 1}, {4, 1}, {5, 2}, {7, 2}};
inline constexpr std::array<int32_t, 0> kNoNumbers{};

constexpr std::array<gs88::InsertionParameterDef, 20> probeParameters() {
  std::array<gs88::InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 10, 0);
  p[1] = parameter(0, 127, 5, 1, true);
  p[2] = parameter(0, 100, 0, 2);
  p[19] = parameter(0, 127, 127, 3);
  return p;
}

// A program that keeps a word of residue until told to clear it: its output
// stands still on silence but it never reaches rest by itself.
class StickyProgram final : public gs88::InsertionProgram {
 public:
  gs88::StereoWord processFrame(const gs88::InsertionCoefficients&, gs88::InsertionDelayMemory&,
                                gs88::StereoWord input) override {
    if (input.bits != 0) m_words[0] = 3;
    return gs88::StereoWord::pack(128 + m_words[0], 128);
  }
  bool atRest(const gs88::InsertionDelayMemory&, gs88::StereoWord input) const override {
    return input.bits == 0 && m_words[0] == 0;
  }
  gs88::StereoWord processFrameAtRest(const gs88::InsertionCoefficients&, gs88::InsertionDelayMemory&) override {
    return gs88::StereoWord::pack(128, 128);
  }
  void clearRestingState() override { m_words[0] = 0; }
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, 1> m_words{};
};
inline gs88::InsertionProgramPointer createSticky(gs88::InsertionProgramStorage& storage) {
  return gs88::createIn<StickyProgram>(storage);
}

constexpr gs88::InsertionType probeType(uint8_t msb, uint8_t lsb, const char* name,
                                        gs88::InsertionProgramPointer (*create)(gs88::InsertionProgramStorage&)) {
  return {
      .msb = msb,
      .lsb = lsb,
      .name = name,
      .cells = kProbeCells,
      .positions = kProbePositions,
      .parameters = probeParameters(),
      .commands = kProbeCommands,
      .procedures = kProbeProcedures,
      .numberLists = kNoNumbers,
      .initProcedure = 4,
      .locked = false,
      .inputFadeCells = kProbe.inputFadeCells(),
      .outputFadeCells = kProbe.outputFadeCells(),
      .gainCells = kProbe.gainCells(),
      .inputFadeTargets = kFadeTargets,
      .outputFadeTargets = kFadeTargets,
      .gainValues = kUsualGains,
      .createProgram = create,
  };
}

inline constexpr gs88::InsertionType kProbeType =
    probeType(0x01, 0x7E, "Probe", gs88::insertion_types::type_0000_Thru::createProgram);
inline constexpr gs88::InsertionType kRotaryStandIn =
    probeType(0x03, 0x00, "Rotary stand-in", gs88::insertion_types::type_0000_Thru::createProgram);
inline constexpr gs88::InsertionType kStickyType = probeType(0x01, 0x7D, "Sticky", createSticky);

inline constexpr const gs88::InsertionType* kTinyRegistry[] = {
    &gs88::insertion_types::type_0000_Thru::kType, &kProbeType, &kRotaryStandIn, &kStickyType};

}  // namespace sc88pro_insertion
