#include "synth/cm64/la/cm32l_sim.h"

#include <algorithm>

namespace cm64sim {

bool Cm32lSim::load(const RomSet& set, bool mt32, const RomIdentity& identity) {
  scheduler.reset();
  audio.reset();
  const Bytes& control = set[mt32 ? Mt32ControlRom : Cm32lControlRom];
  const Bytes& pcm = set[mt32 ? Mt32PcmRom : Cm32lPcmRom];
  if (control.empty() || pcm.empty()) return false;
  auto parsed = std::make_unique<Cm32lRom>();
  if (!parsed->load(control, mt32, identity)) return false;
  const Bytes& reverb = set[mt32 && !set[Mt32ReverbRom].empty() ? Mt32ReverbRom : Cm32lReverbRom];
  if (!reverb.empty() && reverb.size() != kReverbRomBytes) return false;
  auto sound = std::make_unique<LaAudio>();
  for (La32& chip : sound->chips) chip.setPcm(pcm);
  if (!reverb.empty() && !sound->reverb.load(reverb)) return false;
  sound->reset();
  rom = std::move(parsed);
  audio = std::move(sound);
  scheduler = std::make_unique<LaScheduler>();
  scheduler->observer = observer;
  scheduler->pacer.suppressRunningStatus = runningStatus;
  clock = 0;
  lastEventTime = 0;
  return true;
}

void Cm32lSim::render(float* left, float* right, unsigned n) {
  std::fill(left, left + n, 0.0f);
  std::fill(right, right + n, 0.0f);
  if (scheduler) clock += n;
}

}  // namespace cm64sim
