// Note slots and voices: note on and off, assign modes, mono and legato,
// allocation and stealing, pedals, the end of a voice and the per-frame
// voice events.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

// Voices are grouped into bundles of this many consecutive indices; takeFreeVoice counts busy
// voices per bundle.
constexpr int kBundleVoices = VoiceBank::kLanes;

// Rounds up to a multiple of 8, e.g. 13 gives 16, 16 stays 16 and 0 stays 0.
int roundUpTo8(int count) { return (count + 7) / 8 * 8; }

}  // namespace

// --- Note on ---------------------------------------------------------------

void ControlLayer::noteOn(int part, int key, int velocity, int sourceKey) {
  // The raw velocity is first shaped by the part's parameters; triggerNote and its callees see
  // only the shaped value.
  triggerNote(part, key, effectiveVelocity(velocity, m_parts[size_t(part)].params), sourceKey);
}

// Builds a NewNote and sends it to the drum, mono or poly path. It returns with no sound when the
// part has no drum set or tone, the drum key maps to no tone, or no partial is chosen to start
// now.
void ControlLayer::triggerNote(int partIndex, int key, int velocity, int sourceKey) {
  PartState& part = m_parts[size_t(partIndex)];
  NewNote note;
  note.part = partIndex;
  note.key = key & 0x7F;
  note.velocity = velocity;
  note.pitchKey = note.key;
  note.exclusiveClass = -1;
  note.glide = true;
  if (part.drumPart) {
    if (!part.drumSet) return;
    const uint32_t entry = part.drumSet->tones[size_t(note.key)];
    std::optional<Tone> tone = m_sound.drumNoteTone(*part.drumSet, note.key);
    if (!tone) return;
    note.tone = *tone;
    // Moves the entry's low 5 bits up to bits 16 to 20 and its high 16 bits down, e.g. entry
    // 0x00050003 gives 0x30005.
    note.toneId = int32_t((entry & 0x1F) << 16 | entry >> 16);
    note.pitchKey = part.drumSet->playKey[size_t(note.key)] & 0x7F;
    // Melodic notes keep class -1; the mono and poly paths find melodic slots by a class below
    // zero.
    note.exclusiveClass = int8_t(part.drumSet->assignGroup[size_t(note.key)] & 0x7F);
  } else {
    if (!part.tone) return;
    note.tone = *part.tone;
    note.toneId = part.toneId;
  }
  // The first two chosen bytes start now and the last two are held back until the key is released
  // (startDeferredPartials). The random callback advances the generator and returns bit 9 of
  // m_random.
  std::array<uint8_t, 4> chosen = selectPartials(note.tone, velocity, [this] {
    random16();
    return int(m_random >> 9 & 1);
  });
  note.partials = {chosen[0], chosen[1]};
  note.deferred = {chosen[2], chosen[3]};
  // A note whose only partials are deferred ones is dropped.
  if (note.partials[0] == 0 && note.partials[1] == 0) return;
  if (part.drumPart) {
    // Class 0 means no exclusive group; otherwise the part's other keys in the same class are cut
    // off, while the same key is spared.
    if (note.exclusiveClass != 0) killExclusiveGroup(partIndex, note.key, note.exclusiveClass);
    applyAssignMode(note);
    allocate(note, note.pitchKey);
  } else if (part.mono) {
    melodicNoteOnMono(note, sourceKey);
  } else {
    melodicNoteOnPoly(note, sourceKey);
  }
}

// Mutes at once, then unregisters: the voice goes back to the free list (if below the voice count)
// and its slot is freed when left empty.
void ControlLayer::killVoice(int voice) {
  fastMute(voice);
  releaseVoice(voice);
}

void ControlLayer::killExclusiveGroup(int partIndex, int key, int exclusiveClass) {
  // Copied first because killVoice can free slots and so erase from the part's slot list while it
  // is walked.
  m_snapshot = m_parts[size_t(partIndex)].slots;
  for (uint8_t s : m_snapshot) {
    NoteSlot& slot = m_slots[s];
    if (!slot.inUse || slot.exclusiveClass != exclusiveClass || slot.key == key) continue;
    for (int i = 0; i < 2; ++i) {
      if (slot.voices[size_t(i)] != kNone) killVoice(slot.voices[size_t(i)]);
    }
  }
}

// Two notes match only on key, tone id and exclusive class together; velocity plays no part.
bool ControlLayer::sameNote(const NoteSlot& slot, const NewNote& note) const {
  return slot.inUse && slot.key == note.key && slot.toneId == note.toneId &&
         slot.exclusiveClass == note.exclusiveClass;
}

void ControlLayer::applyAssignMode(const NewNote& note) {
  PartState& part = m_parts[size_t(note.part)];
  switch (part.params.assignMode()) {
    // Only the first matching slot is reclaimed. Its voices go to the front of the free list, so
    // the allocation that follows takes them back first.
    case AssignMode::Single: {
      for (uint8_t s : part.slots) {
        NoteSlot& slot = m_slots[s];
        if (!sameNote(slot, note)) continue;
        for (int i = 0; i < 2; ++i) {
          const int v = slot.voices[size_t(i)];
          if (v == kNone) continue;
          fastMute(v);
          detachVoiceFromSlot(v);
          returnToFreeList(v, true);
          VoiceControl& voice = m_voices[size_t(v)];
          // Clearing registered makes a later releaseVoice on this voice a no-op.
          voice.startPending = voice.keyDown = voice.registered = false;
        }
        removeFromList(part.slots, s);
        slot.inUse = false;
        return;
      }
      return;
    }
    // A matching slot is only marked the first time it is met and is killed on a later call.
    // Killing stops once the freed voices cover the new note, e.g. needed 2 with two marked
    // one-voice slots kills both.
    case AssignMode::LimitedMulti: {
      const int needed = note.neededVoices();
      int freed = 0;
      m_snapshot = part.slots;
      for (uint8_t s : m_snapshot) {
        NoteSlot& slot = m_slots[s];
        if (!sameNote(slot, note)) continue;
        if (!slot.limitedMultiMarked) {
          slot.limitedMultiMarked = true;
          continue;
        }
        // Read before killing, since each killVoice lowers the slot's voice count.
        const int count = slot.voiceCount;
        for (int i = 0; i < 2; ++i) {
          if (slot.voices[size_t(i)] != kNone) killVoice(slot.voices[size_t(i)]);
        }
        freed += count;
        if (freed >= needed) return;
      }
      return;
    }
    case AssignMode::FullMulti: return;
  }
}

// A mono part plays through its first melodic slot, if any; drum-class slots in the same list are
// passed over.
void ControlLayer::melodicNoteOnMono(NewNote& note, int sourceKey) {
  PartState& part = m_parts[size_t(note.part)];
  part.heldKeys.set(size_t(note.key));
  int monoSlot = -1;
  for (uint8_t s : part.slots) {
    if (m_slots[s].exclusiveClass < 0) {
      monoSlot = s;
      break;
    }
  }
  // With no earlier note, the last key counts as the new key, so portamento has nothing to glide
  // from.
  const int lastKey = part.lastKey == kNone ? note.key : part.lastKey;
  if (monoSlot < 0) {
    int glideFrom;
    if (sourceKey == kNone) {
      if (part.portamentoOn) {
        glideFrom = lastKey;
      } else {
        glideFrom = note.key;
        note.glide = false;
      }
    } else {
      glideFrom = sourceKey;
    }
    allocate(note, glideFrom);
  } else {
    const NoteSlot& slot = m_slots[size_t(monoSlot)];
    // A slot counts as held while its key is down or either pedal keeps it sustained.
    const bool held = slot.keyDown || slot.sustainedByHold || slot.sustainedBySostenuto;
    const bool sameTone = slot.toneId == note.toneId;
    // With no source key: portamento off replaces without glide; same tone and held joins by
    // legato; same tone but released replaces with kNone, letting monoReplace keep the old glide
    // start; a new tone glides from the last key.
    if (sourceKey == kNone) {
      if (!part.portamentoOn) {
        note.glide = false;
        monoReplace(monoSlot, note, lastKey);
      } else if (sameTone) {
        if (held) {
          legatoRetrigger(monoSlot, note, lastKey);
        } else {
          monoReplace(monoSlot, note, kNone);
        }
      } else {
        monoReplace(monoSlot, note, lastKey);
      }
    } else if (sourceKey == slot.key && sameTone && held) {
      legatoRetrigger(monoSlot, note, sourceKey);
    } else {
      monoReplace(monoSlot, note, sourceKey);
    }
  }
  // Stored after the note so portamento and the mono note-off fallback use it next time.
  part.lastKey = uint8_t(note.key);
  part.lastVelocity = uint8_t(note.velocity);
}

void ControlLayer::melodicNoteOnPoly(const NewNote& note, int sourceKey) {
  PartState& part = m_parts[size_t(note.part)];
  if (sourceKey == kNone) {
    // Without portamento the note glides from its own key, that is, not at all.
    int glideFrom = note.key;
    if (part.portamentoOn) glideFrom = part.lastKey == kNone ? note.key : part.lastKey;
    applyAssignMode(note);
    allocate(note, glideFrom);
  } else {
    int found = -1;
    // Walks newest to oldest, so the most recent held melodic slot on the source key with the same
    // tone takes the legato.
    for (size_t i = part.slots.size(); i-- > 0;) {
      const NoteSlot& slot = m_slots[part.slots[i]];
      if (slot.key == sourceKey && slot.keyDown && slot.exclusiveClass < 0 && slot.toneId == note.toneId) {
        found = part.slots[i];
        break;
      }
    }
    if (found >= 0) {
      legatoRetrigger(found, note, sourceKey);
    } else {
      applyAssignMode(note);
      allocate(note, sourceKey);
    }
  }
  part.lastKey = uint8_t(note.key);
  part.lastVelocity = uint8_t(note.velocity);
}

void ControlLayer::allocate(const NewNote& note, int glideFromKey) {
  // The shortfall is stolen before a slot is sought.
  const int needed = note.neededVoices();
  const int free = int(m_freeList.size());
  if (needed > free) steal(needed - free);
  int s = 0;
  while (s < kSlots && m_slots[size_t(s)].inUse) ++s;
  if (s == kSlots) return;  // every slot holds a note: the note is refused
  NoteSlot& slot = m_slots[size_t(s)];
  // Resets the fields writeSlotContents does not set.
  slot.limitedMultiMarked = false;
  slot.voiceCount = 0;
  slot.inUse = true;
  slot.voices = {kNone, kNone};
  slot.randomLevel = -1;
  m_parts[size_t(note.part)].slots.push_back(uint8_t(s));
  writeSlotContents(s, note, glideFromKey);
  assignLfo1(s);
  // Partial 1 is taken before partial 0, the same order used when voices are started and replaced.
  for (int i : {1, 0}) {
    if (!note.partials[size_t(i)]) continue;
    const int v = takeFreeVoice();
    if (v == kNone) continue;  // no voice below the voice count could be freed
    registerVoice(s, i, v);
  }
  if (slot.voiceCount == 0) {
    // Nothing could be registered: the slot must not linger empty.
    freeSlot(s, true);
    return;
  }
  // Starts only voices that are idle; ones still muting start later from onAmpReachedZero.
  startPendingVoices(s);
}

void ControlLayer::writeSlotContents(int s, const NewNote& note, int glideFromKey) {
  NoteSlot& slot = m_slots[size_t(s)];
  slot.part = uint8_t(note.part);
  slot.key = uint8_t(note.key);
  slot.velocity = uint8_t(note.velocity);
  slot.glideFromKey = uint8_t(glideFromKey);
  slot.pitchKey = uint8_t(note.pitchKey);
  slot.tone = note.tone;
  slot.toneId = note.toneId;
  slot.exclusiveClass = note.exclusiveClass;
  slot.glide = note.glide;
  slot.deferred = {note.deferred[0] != 0, note.deferred[1] != 0};
  // legatoRetrigger clears or restores this after rewriting the slot.
  slot.freshAttack = true;
  slot.releaseAfterPedals = false;
  slot.keyDown = true;
  slot.sustainedByHold = false;
  slot.sustainedBySostenuto = false;
}

// Appending keeps the active list oldest first, which steal relies on. An envelope level of 255 is
// what monoReplace and legatoRetrigger read as never started.
void ControlLayer::registerVoice(int s, int partialIndex, int v) {
  NoteSlot& slot = m_slots[size_t(s)];
  VoiceControl& voice = m_voices[size_t(v)];
  m_activeList.push_back(uint8_t(v));
  slot.voices[size_t(partialIndex)] = uint8_t(v);
  ++slot.voiceCount;
  voice.part = slot.part;
  voice.slot = uint8_t(s);
  voice.partialIndex = uint8_t(partialIndex);
  voice.registered = true;
  voice.startPending = true;
  voice.keyDown = true;
  voice.releasePending = false;
  voice.sustainedByHold = false;
  voice.sustainedBySostenuto = false;
  voice.envelopeLevel = 255;
  assignLfo2(v);
}

void ControlLayer::startPendingVoices(int s) {
  for (int i : {1, 0}) {
    // Partial 0 is skipped if the slot is no longer in use once partial 1 has been started.
    if (i == 0 && !m_slots[size_t(s)].inUse) return;
    const int v = m_slots[size_t(s)].voices[size_t(i)];
    if (v == kNone) continue;
    const VoiceControl& voice = m_voices[size_t(v)];
    if (voice.startPending && voice.state == VoiceState::Idle) beginVoiceStart(v);
  }
}

// First kills released voices oldest first, then, if still short, the oldest voices of any kind.
// Only voices below the voice count are counted, since only those reach the free list. E.g. count
// 2, voice count 32, active [5 held, 9, 40, 12]: 9 counts, 40 does not, 12 ends it.
void ControlLayer::steal(int count) {
  size_t i = 0;
  while (i < m_activeList.size()) {
    const int v = m_activeList[i];
    if (m_voices[size_t(v)].keyDown) {
      ++i;
      continue;
    }
    killVoice(v);  // leaves the list: the walk stays where it is
    if (v < m_voiceCount) {
      if (count <= 1) return;
      --count;
    }
  }
  while (count > 0 && !m_activeList.empty()) {
    const int v = m_activeList.front();
    killVoice(v);
    if (v < m_voiceCount) --count;
  }
}

// Takes the front of the free list, unless that voice is fully quiet; then the quiet free voice
// whose bundle has the most busy voices is taken, the first one on a tie. E.g. bundle counts 3 and
// 5 pick from the second.
int ControlLayer::takeFreeVoice() {
  if (m_freeList.empty()) return kNone;
  auto quiet = [this](int v) {
    const VoiceBank::VoiceState& state = m_bank.voiceState(v);
    return m_voices[size_t(v)].state == VoiceState::Idle && state.resting && m_bank.amplifierGain(v) == 0 &&
           m_bank.voiceOutput(v) == 0;
  };
  size_t chosen = 0;
  if (quiet(m_freeList[0])) {
    std::array<int, VoiceBank::kBundles> busy{};
    for (int v = 0; v < kVoices; ++v) {
      const VoiceControl& voice = m_voices[size_t(v)];
      if (voice.state != VoiceState::Idle || voice.registered) ++busy[size_t(v / kBundleVoices)];
    }
    int best = -1;
    for (size_t i = 0; i < m_freeList.size(); ++i) {
      const int v = m_freeList[i];
      if (!quiet(v)) continue;
      const int count = busy[size_t(v / kBundleVoices)];
      if (count > best) {
        best = count;
        chosen = i;
      }
    }
  }
  const int v = m_freeList[chosen];
  m_freeList.erase(m_freeList.begin() + std::ptrdiff_t(chosen));
  return v;
}

// Reuses the slot's voices for partials the new note still wants, sends unwanted ones to the back
// of the free list, and takes fresh voices for wanted partials that had none.
void ControlLayer::monoReplace(int s, const NewNote& note, int glideFromKey) {
  NoteSlot& slot = m_slots[size_t(s)];
  // Saved before writeSlotContents overwrites it.
  const int previousGlideFrom = slot.glideFromKey;
  bool allNeverStarted = true;
  for (int i : {1, 0}) {
    const int v = slot.voices[size_t(i)];
    const bool wanted = note.partials[size_t(i)] != 0;
    if (v != kNone) {
      fastMute(v);
      detachVoiceFromSlot(v);
      VoiceControl& voice = m_voices[size_t(v)];
      if (!wanted) {
        returnToFreeList(v, false);
        voice.startPending = voice.keyDown = voice.registered = false;
      } else {
        // Read before registerVoice sets the level back to 255.
        const bool neverStarted = voice.envelopeLevel == 255;
        registerVoice(s, i, v);
        allNeverStarted = allNeverStarted && neverStarted;
      }
    } else if (wanted) {
      if (m_freeList.empty()) steal(1);
      // The steal can free this very slot, so it is marked in use and put back in the part's list.
      if (!slot.inUse) {
        slot.inUse = true;
        m_parts[size_t(slot.part)].slots.push_back(uint8_t(s));
      }
      const int fresh = takeFreeVoice();
      if (fresh != kNone) registerVoice(s, i, fresh);
    }
  }
  if (slot.voiceCount == 0) {
    // Every partial was refused for want of a voice.
    freeSlot(s, true);
    return;
  }
  // kNone keeps the old glide start only when no reused voice had started, e.g. a replace before
  // the first voice sounded; with no voice reused this also holds.
  const int key = glideFromKey == kNone && allNeverStarted ? previousGlideFrom : glideFromKey;
  writeSlotContents(s, note, key);
  startPendingVoices(s);
}

// Keeps the slot and restarts voices whose partial is still wanted; the rest are released. If that
// leaves the slot gone or empty, the note is allocated afresh.
void ControlLayer::legatoRetrigger(int s, const NewNote& note, int sourceKey) {
  NoteSlot& slot = m_slots[size_t(s)];
  bool anyNeverStarted = false;
  for (int i : {1, 0}) {
    const int v = slot.voices[size_t(i)];
    if (v == kNone) continue;
    fastMute(v);
    if (note.partials[size_t(i)]) {
      const bool neverStarted = m_voices[size_t(v)].envelopeLevel == 255;
      detachVoiceFromSlot(v);
      registerVoice(s, i, v);
      anyNeverStarted = anyNeverStarted || neverStarted;
    } else {
      releaseVoice(v);
    }
  }
  if (!slot.inUse || slot.voiceCount == 0) {
    applyAssignMode(note);
    allocate(note, sourceKey);
    return;
  }
  // If a reused voice never started, the note has not yet begun, so the slot keeps its attack,
  // glide, deferred flags and glide start; otherwise it is a true legato with no new attack.
  if (anyNeverStarted) {
    const bool fresh = slot.freshAttack, glide = slot.glide;
    const std::array<bool, 2> deferred = slot.deferred;
    writeSlotContents(s, note, slot.glideFromKey);
    slot.freshAttack = fresh;
    slot.glide = glide;
    slot.deferred = deferred;
  } else {
    writeSlotContents(s, note, kNone);
    slot.freshAttack = false;
  }
  startPendingVoices(s);
}

// --- Note off and pedals -----------------------------------------------------

void ControlLayer::noteOff(int partIndex, int key) {
  PartState& part = m_parts[size_t(partIndex)];
  key &= 0x7F;
  if (part.mono) {
    part.heldKeys.reset(size_t(key));
    // Releasing the last played key while others are held replays the highest held key at the last
    // velocity, e.g. hold 60 and 64, play then release 67: 64 sounds.
    if (key == part.lastKey && part.heldKeys.any()) {
      int highest = 127;
      while (!part.heldKeys.test(size_t(highest))) --highest;
      triggerNote(partIndex, highest, part.lastVelocity, kNone);
      return;
    }
  }
  // Only the first held slot on the key is released.
  for (uint8_t s : part.slots) {
    if (m_slots[s].key == key && m_slots[s].keyDown) {
      releaseSlot(s);
      return;
    }
  }
}

void ControlLayer::releaseSlot(int s) {
  NoteSlot& slot = m_slots[size_t(s)];
  const PartState& part = m_parts[slot.part];
  slot.keyDown = false;
  // Pedal state is taken at release; sostenuto applies only to keys captured when that pedal went
  // down.
  slot.sustainedByHold = part.holdOn;
  slot.sustainedBySostenuto = part.sostenutoOn && part.sostenutoKeys.test(slot.key);
  for (int v : slot.voices) {
    if (v == kNone) continue;
    VoiceControl& voice = m_voices[size_t(v)];
    voice.keyDown = false;
    voice.sustainedByHold = slot.sustainedByHold;
    voice.sustainedBySostenuto = slot.sustainedBySostenuto;
    voice.releasePending = true;
  }
  // Deferred partials start at release, or at pedal-off if a pedal sustains the note.
  if (!slot.sustainedByHold && !slot.sustainedBySostenuto) {
    startDeferredPartials(s);
  } else {
    slot.releaseAfterPedals = true;
  }
}

void ControlLayer::startDeferredPartials(int s) {
  NoteSlot& slot = m_slots[size_t(s)];
  // Each flag is cleared before its voice is taken, so a partial starts at most once; voices start
  // with the key up, so steal may take them.
  for (int i : {0, 1}) {
    if (!slot.deferred[size_t(i)]) continue;
    slot.deferred[size_t(i)] = false;
    if (m_freeList.empty()) steal(1);
    // The steal can free this slot; the rest is then dropped.
    if (!slot.inUse) return;
    const int v = takeFreeVoice();
    if (v == kNone) continue;
    registerVoice(s, i, v);
    m_voices[size_t(v)].keyDown = false;
  }
  startPendingVoices(s);
}

// Only the flag is set; releaseSlot reads it when a key is released.
void ControlLayer::holdOn(int part) { m_parts[size_t(part)].holdOn = true; }

void ControlLayer::holdOff(int partIndex) {
  PartState& part = m_parts[size_t(partIndex)];
  if (!part.holdOn) return;
  part.holdOn = false;
  // Copied because starting deferred partials can steal and change the part's slot list.
  m_snapshot = part.slots;
  for (uint8_t s : m_snapshot) {
    NoteSlot& slot = m_slots[s];
    if (!slot.inUse || !slot.sustainedByHold) continue;
    slot.sustainedByHold = false;
    for (int v : slot.voices) {
      if (v != kNone) m_voices[size_t(v)].sustainedByHold = false;
    }
    // A note still held by sostenuto waits for that pedal too.
    if (!slot.sustainedBySostenuto && slot.releaseAfterPedals) {
      slot.releaseAfterPedals = false;
      startDeferredPartials(s);
    }
  }
}

void ControlLayer::sostenutoOn(int partIndex) {
  PartState& part = m_parts[size_t(partIndex)];
  part.sostenutoOn = true;
  // Captures exactly the keys down at this moment; later presses are not sustained by it.
  part.sostenutoKeys.reset();
  for (uint8_t s : part.slots) {
    if (m_slots[s].keyDown) part.sostenutoKeys.set(m_slots[s].key);
  }
}

void ControlLayer::sostenutoOff(int partIndex) {
  PartState& part = m_parts[size_t(partIndex)];
  if (!part.sostenutoOn) return;
  part.sostenutoOn = false;
  m_snapshot = part.slots;
  for (uint8_t s : m_snapshot) {
    NoteSlot& slot = m_slots[s];
    if (!slot.inUse || !slot.sustainedBySostenuto) continue;
    slot.sustainedBySostenuto = false;
    for (int v : slot.voices) {
      if (v != kNone) m_voices[size_t(v)].sustainedBySostenuto = false;
    }
    // A note still held by the hold pedal waits for that pedal too.
    if (!slot.sustainedByHold && slot.releaseAfterPedals) {
      slot.releaseAfterPedals = false;
      startDeferredPartials(s);
    }
  }
}

void ControlLayer::allNotesOff(int partIndex) {
  // Behaves like releasing every held key, so the pedals still sustain.
  m_snapshot = m_parts[size_t(partIndex)].slots;
  for (uint8_t s : m_snapshot) {
    if (m_slots[s].inUse && m_slots[s].keyDown) releaseSlot(s);
  }
}

void ControlLayer::allSoundOff(int partIndex) {
  PartState& part = m_parts[size_t(partIndex)];
  m_snapshot = part.slots;
  // Copied because killVoice frees slots and erases them from the part's list.
  for (uint8_t s : m_snapshot) {
    NoteSlot& slot = m_slots[s];
    if (!slot.inUse) continue;
    for (int i = 0; i < 2; ++i) {
      if (slot.voices[size_t(i)] != kNone) killVoice(slot.voices[size_t(i)]);
    }
  }
  // Sostenuto and held keys are cleared; the hold pedal state is left as it is.
  sostenutoOff(partIndex);
  part.heldKeys.reset();
}

// --- Muting, release and the end of a voice ----------------------------------

void ControlLayer::fastMute(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  // A loaded voice that never sounded goes straight to idle. A sounding one gets a fast envelope
  // decay and waits in Muting for onAmpReachedZero; its current envelope, cutoff and resonance are
  // saved shifted down. Other states are untouched.
  if (voice.state == VoiceState::Loaded) {
    voice.state = VoiceState::Idle;
    voice.loaded = false;
    voice.amplitudeLevel = 0;
  } else if (voice.state == VoiceState::Sounding) {
    RampControl decay;
    decay.rate = 64;
    decay.rampMode = 2;
    decay.envelopeEndFlag = 1;
    m_bank.setRampControl(v, Ramp::Envelope, decay);
    voice.savedEnvelope = m_bank.rampCurrent(v, Ramp::Envelope) >> 1;
    voice.savedCutoff = m_bank.rampCurrent(v, Ramp::Cutoff) >> 3;
    voice.savedResonance = m_bank.rampCurrent(v, Ramp::Resonance) >> 4;
    voice.loaded = false;
    voice.state = VoiceState::Muting;
  }
}

void ControlLayer::removeFromList(std::vector<uint8_t>& list, int value) {
  // Removes the first match only; does nothing when the value is absent.
  auto at = std::find(list.begin(), list.end(), uint8_t(value));
  if (at != list.end()) list.erase(at);
}

// The voice stays registered; callers clear that or re-register it.
void ControlLayer::detachVoiceFromSlot(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  if (voice.slot != kNone) {
    NoteSlot& slot = m_slots[voice.slot];
    slot.voices[voice.partialIndex] = kNone;
    if (slot.voiceCount > 0) --slot.voiceCount;
    slot.randomLevel = -1;
  }
  voice.slot = kNone;
  releaseLfo2(voice.part, voice.partialIndex, v);
  removeFromList(m_activeList, v);
}

void ControlLayer::returnToFreeList(int v, bool front) {
  // Voices at or above the voice count never return to the free list.
  if (v >= m_voiceCount) return;
  if (front) {
    m_freeList.insert(m_freeList.begin(), uint8_t(v));
  } else {
    m_freeList.push_back(uint8_t(v));
  }
}

// The slot is dropped from its part's list before being marked unused.
void ControlLayer::freeSlot(int s, bool releaseLfo) {
  NoteSlot& slot = m_slots[size_t(s)];
  removeFromList(m_parts[slot.part].slots, s);
  slot.inUse = false;
  if (releaseLfo) releaseLfo1(s);
}

void ControlLayer::releaseVoice(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  // A no-op for unregistered voices, which keeps kills and note ends from freeing a voice twice.
  if (!voice.registered) return;
  const int s = voice.slot;
  detachVoiceFromSlot(v);
  returnToFreeList(v, false);
  voice.registered = voice.startPending = voice.keyDown = false;
  // The slot is freed only when this was its last voice.
  if (s != kNone && m_slots[size_t(s)].voiceCount == 0 && m_slots[size_t(s)].inUse) freeSlot(s, true);
}

void ControlLayer::onVoiceEnded(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  voice.loaded = voice.endsAtSampleEnd = voice.keyOnDelayRunning = voice.drumNote = false;
  voice.delayRouted = false;
  // A voice waiting to start belongs to a new note and is kept.
  if (voice.registered && !voice.startPending) releaseVoice(v);
}

// --- Voice events --------------------------------------------------------------

bool ControlLayer::notificationPending() const {
  // Uses the same tests as afterFrame over the bank's processed voices, so a true result means
  // afterFrame has work.
  const int count = m_bank.activeVoiceCount();
  for (int v = 0; v < count; ++v) {
    const VoiceControl& voice = m_voices[size_t(v)];
    if (voice.state == VoiceState::Sounding && !voice.sampleEndSeen && m_bank.sampleEndReached(v)) return true;
    if (voice.state == VoiceState::Muting && m_bank.ampRampFinished(v)) return true;
  }
  return false;
}

void ControlLayer::onSampleEndReached(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  voice.sampleEndSeen = true;
  // One-shot samples decay to silence here; others just note that they are now in their loop.
  if (voice.endsAtSampleEnd) {
    RampControl decay;
    decay.rate = 64;
    decay.rampMode = 2;
    decay.envelopeEndFlag = 1;
    m_bank.setRampControl(v, Ramp::Envelope, decay);
    voice.loaded = false;
    voice.state = VoiceState::Muting;
  } else {
    voice.inLoop = true;
  }
}

void ControlLayer::onAmpReachedZero(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  // Pitch ramp target goes to 0 before the voice is idle.
  m_bank.setRampDestination(v, Ramp::Pitch, 0);
  voice.amplitudeLevel = 0;
  voice.state = VoiceState::Idle;
  // A voice muted for reuse starts its new note only here, once it is silent.
  if (voice.startPending) {
    beginVoiceStart(v);
  } else if (voice.endsAtSampleEnd) {
    releaseVoice(v);
  }
}

void ControlLayer::afterFrame() {
  const int count = m_bank.activeVoiceCount();
  bool any = false;
  // Returns early when no processed voice is sounding or muting.
  for (int v = 0; v < count && !any; ++v) {
    any = m_voices[size_t(v)].state == VoiceState::Sounding || m_voices[size_t(v)].state == VoiceState::Muting;
  }
  if (!any) return;
  for (int v = 0; v < count; ++v) {
    VoiceControl& voice = m_voices[size_t(v)];
    // Checked before the muting test, so a voice muted by its sample end is tested for a finished
    // ramp in the same pass.
    if (voice.state == VoiceState::Sounding && !voice.sampleEndSeen && m_bank.sampleEndReached(v)) {
      onSampleEndReached(v);
    }
    if (voice.state == VoiceState::Muting && m_bank.ampRampFinished(v)) onAmpReachedZero(v);
  }
}

// --- Voice count -----------------------------------------------------------------

void ControlLayer::setVoiceCount(int count) {
  count = std::clamp(count, 0, kVoices);
  if (count == m_voiceCount) return;
  if (count < m_voiceCount) {
    // Shrinking removes only free voices; busy voices above the new count run on and are not
    // returned.
    std::erase_if(m_freeList, [count](uint8_t v) { return v >= count; });
  } else {
    // Growing adds the unregistered new voices, highest index first, to the back of the free list.
    for (int v = count - 1; v >= m_voiceCount; --v) {
      if (!m_voices[size_t(v)].registered) m_freeList.push_back(uint8_t(v));
    }
  }
  m_voiceCount = count;
  // The processed count never shrinks here, e.g. 24 to 30 voices with 24 processed sets 32.
  m_bank.setActiveVoiceCount(roundUpTo8(std::max(count, m_bank.activeVoiceCount())));
}

void ControlLayer::narrowProcessedVoices() {
  const int active = m_bank.activeVoiceCount();
  if (active <= m_voiceCount) return;
  // Narrows only when no voice above the count is registered, loaded or muting; e.g. voice count
  // 20 with 32 processed gives 24.
  for (int v = m_voiceCount; v < active; ++v) {
    const VoiceControl& voice = m_voices[size_t(v)];
    if (voice.registered || voice.state == VoiceState::Loaded || voice.state == VoiceState::Muting) return;
  }
  m_bank.setActiveVoiceCount(roundUpTo8(m_voiceCount));
}

}  // namespace gs88
