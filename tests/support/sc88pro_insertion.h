// Helpers for the SC-88Pro insertion effect tests: the probe into the
// engine's state, a driver that starts passes and control ticks the way the
// effect parameters do, and the image the tests read tables from.
#pragma once

#include <cstdint>
#include <span>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "synth/sc88pro/insertion/insertion_effect.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88 {

// Friend of the engine: the tests' only way into its state.
struct InsertionEffectProbe {
  using E = InsertionEffect;
  static void execute(E& e, const ProcedureCommand& c) { e.execute(c); }
  static bool advanceOneWrite(E& e) { return e.advanceOneWrite(); }
  static std::span<const E::MicroWrite> queued(const E& e) { return {e.writeQueue.data(), e.writeCount}; }
  static void emptyQueue(E& e) { e.emptyQueue(); }
  static int32_t& reg(E& e, int index) { return e.procedureRegisters[size_t(index)]; }
  static InsertionCoefficients& coefficients(E& e) { return e.coefficients; }
  static InsertionDelayMemory& memory(E& e) { return e.delayMemory; }
  static InsertionProgram* program(E& e) { return e.program.get(); }
  static const InsertionType* activeType(const E& e) { return e.activeType; }
  static const InsertionType* requestedType(const E& e) { return e.requestedType; }
  static bool typeChangeRequested(const E& e) { return e.typeChangeRequested; }
  static bool parameterChanged(const E& e, int number) { return e.parameterChanged[size_t(number - 1)]; }
  static bool outputOn(const E& e) { return e.outputOn; }
  static bool resting(const E& e) { return e.resting; }
  static int32_t stableFrames(const E& e) { return e.stableFrames; }
  static int32_t waitTicks(const E& e) { return e.waitTicks; }
  static double writeBudget(const E& e) { return e.writeBudget; }
  static int32_t callDepth(const E& e) { return e.callDepth; }
  static ProcedureFrame top(const E& e) { return e.callStack[size_t(e.callDepth - 1)]; }
  static void callProcedure(E& e, int index) { e.callProcedure(index); }
  static uint16_t pitchRate(const E& e, const ProcedureCommand& c) { return e.pitchRate(c); }
  static void setDirectWrites(E& e, bool direct) { e.directWrites = direct; }
};

}  // namespace gs88

namespace sc88pro_insertion {

inline constexpr int kFramesPerTick = 256;

// Runs frames of `input` the way the effect parameters drive the engine: a
// pass starts whenever none runs and there is work, a control tick comes
// every 256 frames. Counts frames across calls for the tick phase.
class Driver {
 public:
  explicit Driver(gs88::InsertionEffect& effect) : m_effect(effect) {}

  gs88::StereoWord frame(gs88::StereoWord input = {}) {
    if (m_effect.stage == gs88::InsertionEffect::Stage::Idle && m_effect.hasPendingWork()) m_effect.beginPass();
    const gs88::StereoWord out = m_effect.processFrame(input);
    if (++m_frames % kFramesPerTick == 0) m_effect.controlTick();
    return out;
  }
  // Frames until no pass runs and none is due; false if `limit` ran out.
  bool settle(int limit = 200000) {
    for (int i = 0; i < limit; ++i) {
      if (m_effect.stage == gs88::InsertionEffect::Stage::Idle && !m_effect.hasPendingWork()) return true;
      frame();
    }
    return false;
  }
  uint64_t frames() const { return m_frames; }

 private:
  gs88::InsertionEffect& m_effect;
  uint64_t m_frames = 0;
};

}  // namespace sc88pro_insertion

namespace sc88pro_insertion {

// The index of a named cell of a type, -1 if it has none.
// The models look cells up by name on every frame, so each type's names are
// indexed once (the first cell of a name wins, as a search from the front
// would find it): a scan of C strings per lookup made the models, not the
// programs under test, most of these tests' work.
inline int cellIndex(const gs88::InsertionType& type, std::string_view name) {
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Index {
    const gs88::InsertionCell* cells = nullptr;
    size_t count = 0;
    std::unordered_map<std::string_view, int, NameHash, std::equal_to<>> names;
  };
  thread_local std::unordered_map<const gs88::InsertionType*, Index> indexes;
  Index& index = indexes[&type];
  if (index.cells != type.cells.data() || index.count != type.cells.size()) {
    index = Index{type.cells.data(), type.cells.size(), {}};
    for (size_t i = 0; i < type.cells.size(); ++i) index.names.try_emplace(type.cells[i].name, int(i));
  }
  const auto found = index.names.find(name);
  return found == index.names.end() ? -1 : found->second;
}

// A type's cells as a load leaves them before any procedure, with the
// wrapper opened the way the stage machine opens it (fades at their
// targets, gains at their values): what a program sees in steady use.
inline gs88::InsertionCoefficients openedCells(const gs88::InsertionType& type) {
  gs88::InsertionCoefficients c;
  for (size_t i = 0; i < type.cells.size(); ++i) {
    c.cells[i] = type.cells[i].initialValue;
    c.scalerFlags[i] = type.cells[i].initialScaler ? 1 : 0;
  }
  for (size_t i = 0; i < type.positions.size(); ++i) c.positions[i] = type.positions[i].initialValue;
  for (size_t i = 0; i < 2; ++i) {
    c.cells[size_t(type.inputFadeCells[i])] = int8_t(type.inputFadeTargets[i]);
    c.cells[size_t(type.outputFadeCells[i])] = int8_t(type.outputFadeTargets[i]);
  }
  for (size_t i = 0; i < 4; ++i) c.cells[size_t(type.gainCells[i])] = int8_t(type.gainValues[i]);
  return c;
}

}  // namespace sc88pro_insertion
