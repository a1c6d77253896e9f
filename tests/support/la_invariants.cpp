/*
 * Walks the free partial list, each part's note list and partial chains, then the free note-slot
 * list, and returns the first broken rule as text, or an empty string. Each walk bounds its steps
 * by kLaPartials, so a cycle becomes a message instead of an endless loop. Count arrays filled
 * along the way are then compared with the free flags, the per-part counts and n.
 */
#include "support/la_invariants.h"

#include <cstdio>

namespace la_invariants {

using namespace cm64sim;

namespace {

// Messages longer than 159 characters are cut off by snprintf.
std::string fail(const char* format, int a = 0, int b = 0, int c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Partial p owns elements 2p and 2p + 1; the even one holds the free state.
bool isFree(const LaState& s, int p) { return s.element[2 * p].slotState == kSlotFree; }

}  // namespace

std::string check(const LaState& s) {
  const int n = s.partialCount;
  // n must be even and from 32 to 64.
  if (n < 32 || n > 64 || (n & 1)) return fail("partialCount %d", n);

  // Free partial list.
  int inFree[kLaPartials] = {};
  int count = 0;
  bool pairs = false;
  uint8_t link = s.freeHead;
  for (int steps = 0; link != kNone; ++steps) {
    if (steps > kLaPartials) return fail("free list does not end");
    const int e = link & 0x7F;
    if (e & 1) return fail("free list holds odd element %d", e);
    const int p = e / 2;
    if (p >= n) return fail("free list holds partial %d beyond the count %d", p, n);
    // Bit 7 of a link starts a pair, e.g. 0x88 is element 8, so partials 4 and 5, and element 8
    // must link on to 10.
    if (link & 0x80) {
      pairs = true;
      if (e % 4) return fail("pair starts at element %d", e);
      const uint8_t second = s.element[e].link;
      if (second != e + 2) return fail("pair at element %d continues with %d", e, second);
      if (++inFree[p] > 1 || ++inFree[p + 1] > 1) return fail("partial %d twice in the free list", p);
      count += 2;
      link = s.element[e + 2].link;
      continue;
    }
    // Singles come before pairs, and a single's neighbour p ^ 1 must be busy.
    if (pairs) return fail("single element %d after the pairs", e);
    if (isFree(s, p ^ 1)) return fail("single partial %d has a free neighbour", p);
    if (++inFree[p] > 1) return fail("partial %d twice in the free list", p);
    ++count;
    link = s.element[e].link;
  }
  // The walked count must equal freeCount, and each free flag must match membership in the list,
  // both ways.
  if (count != s.freeCount) return fail("freeCount %d, free list %d", s.freeCount, count);
  for (int p = 0; p < n; ++p) {
    if (isFree(s, p) != (inFree[p] == 1)) return fail("partial %d free state %d, in free list %d", p, isFree(s, p), inFree[p]);
  }

  // Note lists and partial chains.
  int inChain[kLaPartials] = {};
  int listed[kLaPartials] = {};
  for (int part = 0; part < kLaParts; ++part) {
    int used = 0, active = 0;
    uint8_t prev = kNone;
    uint8_t slot = s.parts[part].noteHead;
    // Any link with bit 7 set ends a note list, and two prev values with bit 7 set count as equal.
    for (int steps = 0; !(slot & 0x80); ++steps) {
      if (steps > kLaPartials || slot >= n) return fail("note list of part %d broken at %d", part, slot);
      const NoteSlot& note = s.note[slot];
      if (listed[slot]++) return fail("note slot %d in two lists", slot);
      if (note.prev != prev && !((note.prev & 0x80) && (prev & 0x80)))
        return fail("note slot %d prev %d, expected %d", slot, note.prev, prev);
      if (note.part != part) return fail("note slot %d in part %d's list names part %d", slot, part, note.part);
      if (note.partials == kNone) return fail("listed note slot %d has no partials", slot);
      // back names the previous element, or kChainStart for the first; links must be even elements
      // below 0x80 that name a partial under n.
      uint8_t back = kChainStart;
      uint8_t e = note.partials;
      for (int k = 0; e != kNone; ++k) {
        if (k > kLaPartials || (e & 0x81) || e / 2 >= n) return fail("chain of note %d broken at %d", slot, e);
        const int p = e / 2;
        if (s.element[e].back != back) return fail("element %d back %d, expected %d", e, s.element[e].back, back);
        if (isFree(s, p)) return fail("free partial %d in the chain of note %d", p, slot);
        if (inChain[p]++) return fail("partial %d in two chains", p);
        if (s.partial[p].noteSlot != slot) return fail("partial %d names note %d, is in %d", p, s.partial[p].noteSlot, slot);
        if (s.partial[p].part != part) return fail("partial %d names part %d, is in %d", p, s.partial[p].part, part);
        ++used;
        // Every chained partial counts toward used, only sounding ones toward active.
        if (s.element[e].slotState == kSlotSounding) ++active;
        back = e;
        e = s.element[e].link;
      }
      prev = slot;
      slot = note.next;
    }
    if (used != s.parts[part].used) return fail("part %d used %d, counted %d", part, s.parts[part].used, used);
    if (active != s.parts[part].active) return fail("part %d active %d, counted %d", part, s.parts[part].active, active);
  }
  // Free partials were already matched against the free list; each busy one must sit in exactly
  // one chain.
  for (int p = 0; p < n; ++p) {
    if (!isFree(s, p) && inChain[p] != 1) return fail("busy partial %d in %d chains", p, inChain[p]);
  }

  // Free note slots.
  int freeNotes = 0;
  // Free slots are counted in the same listed array as the note lists, so a slot that is in both
  // is caught.
  for (uint8_t slot = s.freeNotes; !(slot & 0x80); slot = s.note[slot].next) {
    if (slot >= n || freeNotes > kLaPartials) return fail("free note list broken at %d", slot);
    if (listed[slot]++) return fail("note slot %d both free and listed", slot);
    ++freeNotes;
  }
  int total = 0;
  for (int i = 0; i < kLaPartials; ++i) total += listed[i];
  // With duplicates rejected and every slot below n, a total of n means each slot is in exactly
  // one list.
  if (total != n) return fail("%d note slots accounted for, %d expected", total, n);
  return {};
}

}  // namespace la_invariants
