/*
 * Passes the dry mix cells to the main outputs two frames late and keeps GS effect values without
 * acting on them. processFrame stores the frame's cells, moves the previously stored pair into
 * m_pending, and returns what m_pending held before. DryEffectParameters keeps one 128-byte table
 * per module; resetting a module sets reverb, chorus and delay levels to 64.
 */
#include "synth/sc88pro/dry_effects.h"

namespace gs88 {

// Cells given on frame N come back on frame N+2: they are stored, moved into m_pending, then
// returned.
EffectOutput DryEffectProcessor::processFrame(const EffectParameterSet& set, std::span<const int32_t, 64> cells,
                                              StereoWord) {
  const EffectOutput result = m_pending;
  m_pending = EffectOutput{};
  m_pending.mainLeft = m_stored[0];
  m_pending.mainRight = m_stored[1];
  if (set.doubleModule) {
    m_stored = {cells[22] + cells[10], cells[23] + cells[11]};
  } else {
    m_stored = {cells[8], cells[9]};
  }
  return result;
}

bool DryEffectProcessor::restsInSilence(const EffectParameterSet&, StereoWord) const {
  // Silent only when idle skipping is on and both lag stages hold zeros.
  return m_idleSkipping && m_pending == EffectOutput{} && m_stored == std::array<int32_t, 2>{};
}

// One silent frame moves the stored pair into m_pending. Two or more leave both stages zero, and n
// below 1 changes nothing.
EffectOutput DryEffectProcessor::advanceSilentSamples(const EffectParameterSet&, int n) {
  if (n >= 1) {
    m_pending = EffectOutput{};
    m_pending.mainLeft = n >= 2 ? 0 : m_stored[0];
    m_pending.mainRight = n >= 2 ? 0 : m_stored[1];
    m_stored = {};
  }
  return m_pending;
}

void DryEffectProcessor::reset() {
  m_pending = EffectOutput{};
  m_stored = {};
}

DryEffectParameters::DryEffectParameters(const RomImage&) {
  for (int module = 0; module < 2; ++module) resetModule(module);
}

// Accepts 40 0b xx for modules 0 and 1 and blocks 1 to 3. Only block 1 is kept, indexed by the low
// 7 bits, so blocks 2 and 3 report success but store nothing.
bool DryEffectParameters::setGsParameter(uint32_t address, uint8_t value, DryEffectProcessor&, int module) {
  if (module < 0 || module > 1 || (address >> 16) != 0x40) return false;
  const int block = int(address >> 8 & 0xFF);
  if (block < 1 || block > 3) return false;
  if (block == 1) m_values[size_t(module)][address & 0x7F] = value;
  return true;
}

void DryEffectParameters::resetModule(int module) {
  // module & 1 maps any index onto one of the two tables.
  GsValues& v = m_values[size_t(module & 1)];
  v.fill(0);
  v[kDryReverbLevel] = 64;
  v[kDryChorusLevel] = 64;
  v[kDryDelayLevel] = 64;
}

// Switching layout resets both modules' values and empties the processor's lag stages.
void DryEffectParameters::setDoubleModuleProgram(bool doubleModule, DryEffectProcessor& processor) {
  m_registers.doubleModule = doubleModule;
  for (int module = 0; module < 2; ++module) resetModule(module);
  processor.reset();
}

void DryEffectParameters::setPartSends(int part, int chorusLevel, int delayLevel) {
  // Parts outside 0..31 are ignored.
  if (part < 0 || part >= 32) return;
  m_partSends[size_t(part)] = {chorusLevel, delayLevel};
}

void runEffectsUntilSettled(DryEffectParameters&, DryEffectProcessor&) {}

}  // namespace gs88
