// Helpers for the SC-88Pro effect parameter tests: the probe into the
// parameters' state, a driver that runs control ticks and frames the way
// the synth does, and a recorder of register-set changes as (tick, field,
// value) traces.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "synth/sc88pro/effects/effect_parameters.h"

namespace gs88 {

inline void PrintTo(const LineTap& tap, std::ostream* out) {
  *out << "{line " << int(tap.line) << ", length " << tap.length << "}";
}

// Friend of the parameters: the tests' only way into their state.
struct EffectParametersProbe {
  using P = EffectParameters;
  static int32_t waitTicks(const P& p) { return p.waitTicks; }
  static int32_t stepCount(const P& p) { return p.stepCount; }
  static const std::array<bool, kEffectBlockCount>& raised(const P& p) { return p.raisedRequests; }
  static const std::array<bool, kEffectBlockCount>& served(const P& p) { return p.servedRequests; }
  static bool resetPassPending(const P& p) { return p.resetPassPending; }
  static std::array<int32_t, kWritePoints>& writePoints(P& p, int module) {
    return p.writePointPositions[size_t(module)];
  }
  static std::array<int32_t, kReverbTaps>& tapPositions(P& p, int module) { return p.tapPositions[size_t(module)]; }
  static EffectParameterSet& registers(P& p) { return p.registers; }
  static GsEffectValues& values(P& p, int module) { return p.values[size_t(module)]; }
  static int32_t appliedReverbCharacter(const P& p, int module) { return p.appliedReverbCharacter[size_t(module)]; }
  static int32_t appliedChorusMacro(const P& p, int module) { return p.appliedChorusMacro[size_t(module)]; }
  static int32_t appliedDelayMacro(const P& p) { return p.appliedDelayMacro; }
  static uint8_t pendingTypeMsb(const P& p) { return p.pendingTypeMsb; }
};

}  // namespace gs88

namespace sc88pro_effect_parameters {

inline constexpr int kFramesPerTick = 256;

// The whole register set, member by member.
inline bool sameRegisters(const gs88::EffectParameterSet& a, const gs88::EffectParameterSet& b) {
  return a.insertion == b.insertion && a.reverb == b.reverb && a.chorus == b.chorus && a.delay == b.delay &&
         a.mainLeft == b.mainLeft && a.mainRight == b.mainRight && a.out2 == b.out2 &&
         a.levelTargets == b.levelTargets && a.doubleModule == b.doubleModule &&
         a.moduleBReverb == b.moduleBReverb && a.moduleBChorus == b.moduleBChorus &&
         a.moduleBDryLeftGain == b.moduleBDryLeftGain && a.moduleBDryRightGain == b.moduleBDryRightGain &&
         a.moduleBLevelTargets == b.moduleBLevelTargets && a.moduleBToMainLeft == b.moduleBToMainLeft &&
         a.moduleBToMainRight == b.moduleBToMainRight && a.moduleBToOut2Left == b.moduleBToOut2Left &&
         a.moduleBToOut2Right == b.moduleBToOut2Right && a.insertionToMainLeft == b.insertionToMainLeft &&
         a.insertionToMainRight == b.insertionToMainRight &&
         a.moduleBMasterLevelTarget == b.moduleBMasterLevelTarget;
}

// Runs the parameters as the synth does: a control tick, then 256 frames of
// silence through the processor and the insertion effect. Ticks are counted
// from 1; `frames` runs part of a tick.
class Driver {
 public:
  Driver(gs88::EffectParameters& parameters, gs88::EffectProcessor& processor)
      : m_parameters(parameters), m_processor(processor) {}

  void tick() {
    ++m_ticks;
    m_parameters.controlTick(m_processor);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      const gs88::EffectOutput out = m_processor.processFrame(m_parameters.registerSet(), m_silence, m_return);
      m_return = m_parameters.insertionFrame(out.insertionSend, m_processor);
      if (m_parameters.registerSet().delay.clearing) ++m_clearingFrames;
    }
  }
  void round() {
    tick();
    frames(kFramesPerTick);
  }
  int ticks() const { return m_ticks; }
  // Frames run while the delay line was being swept.
  int64_t clearingFrames() const { return m_clearingFrames; }

 private:
  gs88::EffectParameters& m_parameters;
  gs88::EffectProcessor& m_processor;
  std::array<int32_t, 64> m_silence{};
  gs88::StereoWord m_return{};
  int m_ticks = 0;
  int64_t m_clearingFrames = 0;
};

struct TraceEntry {
  int tick;
  std::string field;
  int64_t value;
  friend bool operator==(const TraceEntry&, const TraceEntry&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TraceEntry& e) {
    return out << "(" << e.tick << ", " << e.field << ", " << e.value << ")";
  }
};

inline std::string describe(const std::vector<TraceEntry>& trace) {
  std::ostringstream s;
  for (const TraceEntry& e : trace) s << e << " ";
  return s.str();
}

// Records every change of the named fields, stamped with the tick in which
// (or after which, for a GS byte between ticks) it happened.
class Tracer {
 public:
  using Field = std::pair<std::string, std::function<int64_t(const gs88::EffectParameterSet&)>>;

  Tracer(const gs88::EffectParameters& parameters, std::vector<Field> fields)
      : m_parameters(parameters), m_fields(std::move(fields)) {
    for (const Field& f : m_fields) m_last.push_back(f.second(parameters.registerSet()));
  }
  void record(int tick) {
    for (size_t i = 0; i < m_fields.size(); ++i) {
      const int64_t now = m_fields[i].second(m_parameters.registerSet());
      if (now != m_last[i]) m_trace.push_back({tick, m_fields[i].first, now});
      m_last[i] = now;
    }
  }
  const std::vector<TraceEntry>& trace() const { return m_trace; }

 private:
  const gs88::EffectParameters& m_parameters;
  std::vector<Field> m_fields;
  std::vector<int64_t> m_last;
  std::vector<TraceEntry> m_trace;
};

// Level target slot n of module A ("level n") or B ("B level n").
inline Tracer::Field level(int slot, int module = 0) {
  return {std::string(module == 0 ? "level " : "B level ") + std::to_string(slot),
          [slot, module](const gs88::EffectParameterSet& s) {
            return int64_t((module == 0 ? s.levelTargets : s.moduleBLevelTargets)[size_t(slot)]);
          }};
}
inline Tracer::Field field(std::string name, std::function<int64_t(const gs88::EffectParameterSet&)> read) {
  return {std::move(name), std::move(read)};
}

}  // namespace sc88pro_effect_parameters
