#include "synth/cm64/cm64_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace cm64sim {

namespace {
constexpr uint32_t kQuietSaturation = 0x40000000;
constexpr float kAudible = 1e-7f;
}  // namespace

bool Cm64Sim::load(const RomSet& set, std::span<const uint8_t> card, SynthModel newModel,
                   const RomIdentity& identity) {
  if (newModel == SynthModel::None) return false;
  if (newModel == SynthModel::Cm64 && set[Cm32lReverbRom].empty()) return false;
  auto newLa = std::make_unique<Cm32lSim>();
  if (!newLa->load(set, newModel == SynthModel::Mt32, identity)) return false;
  std::unique_ptr<Cm32pSim> newPcm;
  if (newModel == SynthModel::Cm64) {
    newPcm = std::make_unique<Cm32pSim>();
    if (!newPcm->load(set, card, identity)) return false;
  }
  model = newModel;
  la = std::move(newLa);
  pcm = std::move(newPcm);

  pcmLeft.fill(0);
  pcmRight.fill(0);
  store.assign(kStoreBytes, 0);
  spare.assign(kStoreBytes, 0);
  events.clear();
  events.reserve(kMaxMessages);
  pendings.clear();
  pendings.reserve(kMaxMessages);
  droppedBytes = 0;
  la->scheduler->reset();
  la->clock = la->lastEventTime = 0;
  if (pcm && pcm->scheduler) pcm->scheduler->reset();
  if (pcm) pcm->clock = 0;
  used = 0;
  frames48 = base48 = now32 = base32 = 0;
  out.clearState();
  stream.restart();
  quietFrames = 0;
  silent = 0;
  return true;
}

void Cm64Sim::finish() {
  if (la && la->scheduler) la->scheduler->setVoiceLimit(32);
  if (pcm && pcm->control) pcm->control->setVoiceLimit(32, pcm->board->clock * pcm::PcmBoard::kUnitsPerFrame);
  stream.prepare(32000, 48000, 512);
  // Reads put off keep the read position past the kernel's memory by up to
  // the frames they consume: the chunks' reads are made as one only while
  // that position stays in the binade of the kernel's memory, where a
  // double steps in the same units with and without the whole frames
  // dropped, so every read sees the position (and the frames) it sees when
  // made at once. The history keeps room for the frames held meanwhile.
  readAhead = kChunk;
  const double floorPosition = double(stream.historyLength);
  for (uint32_t frames = 2 * kChunk; frames <= kMaxReadAhead; frames += kChunk) {
    const double reach = floorPosition + 1 + double(frames + 1) * stream.step + 2;
    if (stream.kernel && floorPosition >= 1 && std::ilogb(reach) == std::ilogb(floorPosition) &&
        uint64_t(reach) + 2 * kChunk <= 512) {
      readAhead = frames;
    }
  }
  outRate = 48000;
  base48 = frames48;
  base32 = now32;
  // The resampler's whole memory plus a chunk: after that many quiet frames
  // nothing it could still output is audible.
  quietLimit = (stream.kernel ? uint32_t(stream.kernel->taps) : 0) + kChunk;
  quietFrames = 0;
  silent = 0;
}

void Cm64Sim::midi(const uint8_t* bytes, uint32_t length, uint32_t frame) {
  if (length == 0 || !la) return;
  if (pendings.size() + events.size() >= kMaxMessages || !room(length)) {
    droppedBytes += length;
    return;
  }
  std::memcpy(store.data() + used, bytes, length);
  pendings.push_back({frame, uint32_t(used), length});
  used += length;
}

bool Cm64Sim::room(uint32_t length) {
  if (used + length <= kStoreBytes) return true;
  uint64_t live = 0;
  for (const Event& e : events) live += e.length;
  for (const Pending& p : pendings) live += p.length;
  if (live + length > kStoreBytes) return false;
  // Compaction: the live bytes move to the front of the spare store in queue
  // order, which then becomes the store.
  uint64_t at = 0;
  auto move = [&](uint32_t& offset, uint32_t n) {
    std::memcpy(spare.data() + at, store.data() + offset, n);
    offset = uint32_t(at);
    at += n;
  };
  for (Event& e : events) move(e.offset, e.length);
  for (Pending& p : pendings) move(p.offset, p.length);
  std::swap(store, spare);
  used = at;
  return true;
}

void Cm64Sim::stampPending(unsigned n) {
  // Stable insertion sort by frame: equal frames keep their arrival order.
  for (size_t i = 1; i < pendings.size(); ++i) {
    const Pending p = pendings[i];
    size_t j = i;
    for (; j > 0 && pendings[j - 1].frame > p.frame; --j) pendings[j] = pendings[j - 1];
    pendings[j] = p;
  }
  for (const Pending& p : pendings) {
    const uint64_t frame = std::min<uint64_t>(p.frame, n - 1);
    const uint64_t elapsed = frames48 + frame - base48;
    const uint64_t time = base32 + uint64_t(double(elapsed) * 32000.0 / outRate) + kMessageDelay;
    events.push_back({time, p.offset, p.length});
    for (size_t j = events.size() - 1; j > 0 && events[j - 1].time > time; --j) std::swap(events[j - 1], events[j]);
  }
  pendings.clear();
}

void Cm64Sim::process(float* left, float* right, unsigned n) {
  if (n == 0) return;
  if (!la || outRate <= 0) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    pendings.clear();
    if (events.empty()) used = 0;
    return;
  }
  stampPending(n);
  // The reads of consecutive sounding chunks are put off and made as one
  // (its frames share kernel rows in whole groups), up to readAhead frames.
  // `ahead` is the read position after the reads put off, advanced as the
  // reads advance it; until they are made, the consumed input stays, which
  // moves both the position and the frames held by the same whole frames.
  unsigned from = 0, putOff = 0;
  double ahead = stream.position;
  auto catchUp = [&] {
    if (putOff > 0) {
      stream.readBlock(left + from, right + from, putOff);
      putOff = 0;
    }
    stream.dropConsumed();
    ahead = stream.position;
  };
  const unsigned limit = batchReads ? readAhead : kChunk;
  for (unsigned done = 0; done < n;) {
    const unsigned m = std::min(n - done, kChunk);
    if (putOff + m > limit) catchUp();
    while (stream.framesHeld() < uint64_t(ahead + double(m - 1) * stream.step) + 2) runChunk();
    if (silent) {
      catchUp();
      std::fill(left + done, left + done + m, 0.0f);
      std::fill(right + done, right + done + m, 0.0f);
      stream.skip(m);
      catchUp();
    } else {
      if (putOff == 0) from = done;
      putOff += m;
      for (unsigned i = 0; i < m; ++i) ahead += stream.step;
    }
    if (!silent && quietFrames >= quietLimit) silent = 1;
    done += m;
  }
  catchUp();
  frames48 += n;
}

void Cm64Sim::runChunk() {
  const uint64_t t = now32;
  size_t due = 0;
  for (; due < events.size() && events[due].time < t + kChunk; ++due) {
    const Event& e = events[due];
    const std::span<const uint8_t> bytes(store.data() + e.offset, e.length);
    // Late events play at the chunk start.
    const uint64_t o = e.time > t ? e.time - t : 0;
    if (la->scheduler) {
      const uint64_t et = std::max(la->lastEventTime, la->clock + o);
      la->lastEventTime = et;
      la->scheduler->pacer.push(bytes, et);
    }
    // The PCM part's time is not clamped: a late message starts at once.
    if (pcm && pcm->pacer) pcm->pacer->push(bytes, pcm->clock + o);
  }
  events.erase(events.begin(), events.begin() + std::ptrdiff_t(due));
  if (events.empty() && pendings.empty()) used = 0;

  la->render(laLeft.data(), laRight.data(), kChunk);
  if (pcm) pcm->renderChunk(pcmLeft.data(), pcmRight.data());
  out.process(laLeft.data(), laRight.data(), pcmLeft.data(), pcmRight.data(), outLeft.data(), outRight.data(),
              kChunk);

  uint32_t k = 0;
  for (uint32_t i = 0; i < kChunk; ++i) {
    if (std::fabs(outLeft[i]) >= kAudible || std::fabs(outRight[i]) >= kAudible) k = i + 1;
  }
  if (k > 0) {
    silent = 0;
    quietFrames = kChunk - k;
  } else {
    quietFrames = std::min(quietFrames + kChunk, kQuietSaturation);
  }
  for (uint32_t i = 0; i < kChunk; ++i) {
    if (silent) {
      stream.push(0, 0);
    } else {
      stream.push(outLeft[i], outRight[i]);
    }
  }
  now32 += kChunk;
}

}  // namespace cm64sim
