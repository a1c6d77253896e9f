/*
 * Builds the LA part from a ROM set and renders its output. load parses the control ROM and sets
 * up the audio side with the PCM and reverb ROMs. It then creates the control firmware over the
 * parsed ROM, and the scheduler over control and audio. render runs the scheduler ahead in
 * 32-sample steps and drains the audio ring, or skips whole idle stretches at once.
 */
#include "synth/cm64/la/cm32l_sim.h"

#include <algorithm>

namespace cm64sim {

bool Cm32lSim::load(const RomSet& set, bool mt32, const RomIdentity& identity) {
  // All four parts are dropped first, so a failed load leaves the part empty and render outputs
  // silence.
  scheduler.reset();
  control.reset();
  audio.reset();
  const Bytes& controlImage = set[mt32 ? Mt32ControlRom : Cm32lControlRom];
  const Bytes& pcm = set[mt32 ? Mt32PcmRom : Cm32lPcmRom];
  if (controlImage.empty() || pcm.empty()) return false;
  auto parsed = std::make_unique<Cm32lRom>();
  if (!parsed->load(controlImage, mt32, identity)) return false;
  const Bytes& reverb = set[mt32 && !set[Mt32ReverbRom].empty() ? Mt32ReverbRom : Cm32lReverbRom];
  if (!reverb.empty() && reverb.size() != kReverbRomBytes) return false;
  auto sound = std::make_unique<LaAudio>();
  for (La32& chip : sound->chips) chip.setPcm(pcm);
  if (!reverb.empty() && !sound->reverb.load(reverb)) return false;
  sound->reset();
  rom = std::move(parsed);
  audio = std::move(sound);
  // The control keeps a reference to *rom, and the scheduler to control and audio, so rom and
  // audio must be in place before these are built.
  control = std::make_unique<Cm32lControl>(*rom);
  scheduler = std::make_unique<LaScheduler>(*control, *audio);
  scheduler->observer = observer;
  scheduler->pacer.suppressRunningStatus = runningStatus;
  clock = 0;
  lastEventTime = 0;
  return true;
}

void Cm32lSim::render(float* left, float* right, unsigned n) {
  if (!scheduler) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    return;
  }
  unsigned done = 0;
  while (done < n) {
    const uint64_t c = clock;
    const unsigned left_frames = n - done;
    if (c % 32 == 0 && audio->ringFill == 0) {
      // Only whole 32-sample blocks are skipped: with 40 frames left the target is c + 32, and
      // with fewer than 32 left it is c itself.
      const uint64_t skipped = scheduler->skipIdle(c + (left_frames & ~31u));
      if (skipped > 0) {
        std::fill(left + done, left + done + skipped, 0.0f);
        std::fill(right + done, right + done + skipped, 0.0f);
        done += unsigned(skipped);
        clock += skipped;
        continue;
      }
    }
    const unsigned m = std::min(left_frames, 2048u);
    // The scheduler's time runs at 125 units per sample, rounded up to the next 32-sample boundary
    // past the block: c = 0 and m = 40 give 64 * 125 = 8000.
    scheduler->runUntil((c + m + 31) / 32 * 32 * 125);
    const uint64_t r = std::min<uint64_t>(m, audio->ringFill);
    for (uint64_t i = 0; i < r; ++i) {
      // The ring wraps by masking with kRingFrames - 1.
      const uint64_t at = (audio->ringRead + i) & (LaAudio::kRingFrames - 1);
      left[done + i] = audio->ringLeft[at];
      right[done + i] = audio->ringRight[at];
    }
    // Frames the audio side has not produced yet read as silence.
    std::fill(left + done + r, left + done + m, 0.0f);
    std::fill(right + done + r, right + done + m, 0.0f);
    audio->ringRead = (audio->ringRead + r) & (LaAudio::kRingFrames - 1);
    audio->ringFill -= r;
    clock += m;
    done += m;
  }
}

}  // namespace cm64sim
