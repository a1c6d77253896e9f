// The wave pass of a bundle's batch lanes side by side, for x86-64
// processors with AVX2: gain glide, interpolation, phase and cell fetch of
// all eight lanes in one set of registers per frame, after the ramp slots
// have run lane by lane over the block. It gives exactly what
// `runBatchLane` gives lane by lane; the equivalence tests hold it to the
// per-voice path.
#include "synth/sc88pro/voice_bank.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <climits>

namespace gs88 {
namespace {

#define GS88_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The packed taps of each frame's phase row (bits 7-13): `track` holds a
// frame's phases at [0, 8) and takes its words at [8, 16), frames `stride`
// apart.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void lookUpTapsAvx512(int32_t* track, size_t stride,
                                                                                 int frames) {
  __m512i table[8];
  for (int k = 0; k < 8; ++k) table[k] = _mm512_loadu_si512(&kPackedTaps[size_t(16 * k)]);
  for (int i = 0; i < frames; ++i, track += stride) {
    const __m256i phase = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(track));
    const __m512i row = _mm512_castsi256_si512(_mm256_and_si256(_mm256_srai_epi32(phase, 7), _mm256_set1_epi32(0x7F)));
    const __m512i quarter0 = _mm512_permutex2var_epi32(table[0], row, table[1]);
    const __m512i quarter1 = _mm512_permutex2var_epi32(table[2], row, table[3]);
    const __m512i quarter2 = _mm512_permutex2var_epi32(table[4], row, table[5]);
    const __m512i quarter3 = _mm512_permutex2var_epi32(table[6], row, table[7]);
    const __mmask16 bit5 = _mm512_test_epi32_mask(row, _mm512_set1_epi32(32));
    const __mmask16 bit6 = _mm512_test_epi32_mask(row, _mm512_set1_epi32(64));
    const __m512i word = _mm512_mask_blend_epi32(bit6, _mm512_mask_blend_epi32(bit5, quarter0, quarter1),
                                                 _mm512_mask_blend_epi32(bit5, quarter2, quarter3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(track + 8), _mm512_maskz_extracti64x4_epi64(__mmask8(0xF), word, 0));
  }
}

GS88_AVX2 __m256i loadRow(const VoiceBank::Bundle& bundle, int row) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bundle.rows[row]));
}

GS88_AVX2 void storeLanes(VoiceBank::Bundle& bundle, int row, __m256i mask, __m256i value) {
  _mm256_maskstore_epi32(bundle.rows[row], mask, value);
}

GS88_AVX2 __m256i select(__m256i mask, __m256i whenSet, __m256i otherwise) {
  return _mm256_blendv_epi8(otherwise, whenSet, mask);
}

GS88_AVX2 __m256i constant(int32_t value) { return _mm256_set1_epi32(value); }

GS88_AVX2 __m256i loadLanes(const int32_t* values) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(values));
}

// Byte reads of the wave memory, four at a time: each lane gathers the
// aligned-down dword that holds its bytes and still lies inside the memory,
// then shifts them down. Lanes outside the memory read offset 0.
struct WaveReader {
  const int* base;
  __m256i limit;  // size of the memory, below 2^31
  __m256i last;   // the last offset a dword can start at

  GS88_AVX2 __m256i bytesAt(__m256i offset, __m256i inside) const {
    const __m256i start = _mm256_and_si256(_mm256_min_epi32(offset, last), inside);
    const __m256i dword = _mm256_i32gather_epi32(base, start, 1);
    return _mm256_srlv_epi32(dword, _mm256_slli_epi32(_mm256_sub_epi32(offset, start), 3));
  }

  // The cell's delta and shift; silence outside the memory and for shift
  // nibbles above 10. The shift word is read again only when some lane has
  // moved on to another one (every 64 cells).
  GS88_AVX2 void readCell(__m256i waveBase, __m256i position, __m256i& cachedWord, __m256i& exponents,
                          __m256i& delta, __m256i& shift) const {
    const __m256i cell = _mm256_add_epi32(waveBase, position);
    const __m256i word = _mm256_add_epi32(waveBase, _mm256_slli_epi32(_mm256_srli_epi32(position, 6), 1));
    const __m256i wordInside =
        _mm256_and_si256(_mm256_cmpgt_epi32(word, constant(-1)), _mm256_cmpgt_epi32(limit, _mm256_add_epi32(word, constant(1))));
    const __m256i sameWord = _mm256_cmpeq_epi32(word, cachedWord);
    if (!_mm256_testc_si256(sameWord, constant(-1))) {
      exponents = _mm256_and_si256(bytesAt(word, wordInside), constant(0xFFFF));
      cachedWord = word;
    }
    // Positions from 2^31 on (a reverse walk past cell 0) and sums past
    // 2^31 lie outside the memory, as they do in 64 bits.
    const __m256i positive = _mm256_and_si256(_mm256_cmpgt_epi32(position, constant(-1)),
                                              _mm256_cmpgt_epi32(cell, constant(-1)));
    const __m256i inside = _mm256_and_si256(_mm256_and_si256(positive, wordInside), _mm256_cmpgt_epi32(limit, cell));
    const __m256i nibbleShift = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(position, 4), constant(3)), 2);
    const __m256i nibble = _mm256_and_si256(_mm256_srlv_epi32(exponents, nibbleShift), constant(0xF));
    const __m256i sounding = _mm256_and_si256(inside, _mm256_cmpgt_epi32(constant(11), nibble));
    const __m256i byte = _mm256_srai_epi32(_mm256_slli_epi32(bytesAt(cell, inside), 24), 24);
    delta = _mm256_and_si256(byte, sounding);
    shift = _mm256_and_si256(nibble, sounding);
  }
};

// The phase after frame `t`: the remainder of step / 4 is spread in
// bit-reversed frame order.
GS88_AVX2 __m256i advancePhase(__m256i fraction, __m256i step, uint32_t t) {
  const int32_t reversed = int32_t((t & 1) << 1 | ((t >> 1) & 1));
  const __m256i carry = _mm256_cmpgt_epi32(_mm256_and_si256(step, constant(3)), constant(reversed));
  return _mm256_sub_epi32(_mm256_add_epi32(fraction, _mm256_srai_epi32(step, 2)), carry);
}

// A cell taken by the lanes in `take`: the accumulator takes the oldest of
// the window's three cells, and the window moves on to the fetched one.
GS88_AVX2 void consumeOldestCell(__m256i take, __m256i& accumulator, const __m256i (&delta)[3],
                                 const __m256i (&shift)[3]) {
  const __m256i consumed =
      _mm256_and_si256(_mm256_add_epi32(accumulator, _mm256_sllv_epi32(delta[0], shift[0])), constant(0x3FFFF));
  accumulator = select(take, consumed, accumulator);
}

GS88_AVX2 void pushCell(__m256i take, __m256i fetchedDelta, __m256i fetchedShift, __m256i (&delta)[3],
                        __m256i (&shift)[3]) {
  delta[0] = select(take, delta[1], delta[0]);
  delta[1] = select(take, delta[2], delta[1]);
  delta[2] = select(take, fetchedDelta, delta[2]);
  shift[0] = select(take, shift[1], shift[0]);
  shift[1] = select(take, shift[2], shift[1]);
  shift[2] = select(take, fetchedShift, shift[2]);
}

// One cell for every lane in `take`, straight from the memory: the lanes'
// cells lie inside it and their cursors meet no end or turn. The
// accumulator takes the oldest cell, the window moves on by one.
GS88_AVX2 void takeCellsDirect(const WaveReader& reader, __m256i take, __m256i waveBase, __m256i direction,
                               __m256i& position, __m256i& cachedWord, __m256i& exponents, __m256i& accumulator,
                               __m256i (&delta)[3], __m256i (&shift)[3]) {
  consumeOldestCell(take, accumulator, delta, shift);
  // Only taking lanes read.
  const __m256i cell = _mm256_add_epi32(waveBase, position);
  const __m256i word = _mm256_add_epi32(waveBase, _mm256_slli_epi32(_mm256_srli_epi32(position, 6), 1));
  const __m256i stale = _mm256_andnot_si256(_mm256_cmpeq_epi32(word, cachedWord), take);
  if (!_mm256_testz_si256(stale, stale)) {
    const __m256i fetched = _mm256_mask_i32gather_epi32(exponents, reader.base, word, take, 1);
    exponents = select(take, _mm256_and_si256(fetched, constant(0xFFFF)), exponents);
    cachedWord = select(take, word, cachedWord);
  }
  const __m256i nibbleShift = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(position, 4), constant(3)), 2);
  const __m256i nibble = _mm256_and_si256(_mm256_srlv_epi32(exponents, nibbleShift), constant(0xF));
  const __m256i sounding = _mm256_cmpgt_epi32(constant(11), nibble);
  const __m256i bytes = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reader.base, cell, take, 1);
  const __m256i fetchedDelta = _mm256_and_si256(_mm256_srai_epi32(_mm256_slli_epi32(bytes, 24), 24), sounding);
  const __m256i fetchedShift = _mm256_and_si256(nibble, sounding);
  position = _mm256_add_epi32(position, _mm256_and_si256(direction, take));
  pushCell(take, fetchedDelta, fetchedShift, delta, shift);
}

}  // namespace

template <bool kTapsAhead>
__attribute__((target("avx2"), always_inline)) inline bool VoiceBank::batchBundlePass(int bundleIndex, int frames,
                                                                                      int32_t* inputs,
                                                                                      int& firstEvent) {
  if (m_wave.size() < 4 || m_wave.size() > size_t(INT_MAX)) return false;
  Bundle& bundle = m_bundles[bundleIndex];
  VoiceState* voices = &m_voices[size_t(bundleIndex) * kLanes];
  const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m_laneMasks[bundleIndex]));
  const int laneBits = _mm256_movemask_ps(_mm256_castsi256_ps(mask));
  const uint32_t frameCounter = m_frameCounter;  // not reloaded after every store

  alignas(32) int32_t lanePosition[kLanes], laneDirection[kLanes], laneEnd[kLanes], laneBase[kLanes],
      laneLoopStart[kLanes], laneEndPosition[kLanes], laneAlternate[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) {
    const VoiceState& state = voices[lane];
    // Wave bases stay below 2^31 (256 banks of 4 MiB at most).
    lanePosition[lane] = int32_t(state.position);
    laneDirection[lane] = state.direction;
    laneEnd[lane] = state.endReached ? -1 : 0;
    laneBase[lane] = int32_t(state.waveBase);
    laneLoopStart[lane] = int32_t(state.loopStart);
    laneEndPosition[lane] = int32_t(state.endPosition);
    laneAlternate[lane] = state.alternateLoop ? -1 : 0;
  }
  __m256i position = loadLanes(lanePosition);
  __m256i direction = loadLanes(laneDirection);
  __m256i endReached = loadLanes(laneEnd);
  const __m256i waveBase = loadLanes(laneBase);
  const __m256i loopStart = loadLanes(laneLoopStart);
  const __m256i endPosition = loadLanes(laneEndPosition);
  const __m256i alternate = loadLanes(laneAlternate);

  const int32_t limit = int32_t(m_wave.size());
  const WaveReader reader{reinterpret_cast<const int*>(m_wave.data()), constant(limit), constant(limit - 4)};
  // Shift words are offsets from 0 up, so -1 reads the first one.
  __m256i cachedWord = constant(-1);
  __m256i exponents = _mm256_setzero_si256();

  __m256i accumulator = loadRow(bundle, kDeltaAccumulator);
  __m256i tap[3], delta[3], shift[3];
  for (int k = 0; k < 3; ++k) {
    tap[k] = loadRow(bundle, kTapCoefficient + k);
    delta[k] = loadRow(bundle, kCellDelta + k);
    shift[k] = loadRow(bundle, kCellShift + k);
  }
  // The 20-bit sum's sign extension and the output shift in one arithmetic
  // shift of the sum moved to the top.
  const __m256i outputShift = _mm256_sub_epi32(constant(15), loadRow(bundle, kOutputShift));
  __m256i fraction = loadRow(bundle, kPhaseFraction);
  __m256i step = loadRow(bundle, kPhaseStep);
  __m256i gain = loadRow(bundle, kAmplifierGain);
  __m256i wave = loadRow(bundle, kWaveOutput);

  // The ramp slots first, lane by lane over the whole block: each lane
  // keeps its own turn through the rotation, and none of them reads what
  // the wave pass writes.
  constexpr size_t kFrameStride = size_t(kSignalInputs) * kLanes;
  constexpr size_t kTrackStride = size_t(kRampTrackRows) * kLanes;
  // Every frame starts out with the rows as they stand, which lanes along
  // for the ride keep and settled lanes keep until a ramp is due.
  int32_t* const trackRows = m_rampTrack.data();  // once: the stores below could alias the vector's pointer
  const int32_t* track = trackRows;
  {
    const __m256i target = loadRow(bundle, kAmpTarget), stepNow = loadRow(bundle, kPhaseStep);
    const __m256i cutoff = loadRow(bundle, kCutoffCoefficient);
    const __m256i resonance = loadRow(bundle, kRampCurrent + int(Ramp::Resonance));
    for (int i = 0; i < frames; ++i) {
      int32_t* trackRow = trackRows + size_t(i) * kTrackStride;
      int32_t* inputRow = inputs + size_t(i) * kFrameStride;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(trackRow), target);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(trackRow + kLanes), stepNow);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(inputRow + kLanes), cutoff);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(inputRow + 2 * kLanes), resonance);
    }
  }
  int finishedFirst = frames;
  alignas(32) int32_t stepQuarters[kLanes] = {};  // the recorded steps / 4 of each lane, below 2^25
  bool negativeSteps = false;
  // Steps below 4 x 4000h move the phase less than a whole cell a frame:
  // with the spread remainder and a fraction below 4000h it crosses at most
  // one cell boundary.
  bool oneCell = true;
  for (int bits = laneBits; bits != 0; bits &= bits - 1) {
    const int lane = __builtin_ctz(bits);
    const int32_t stepBefore = bundle.rows[kPhaseStep][lane];
    int finishedAt = frames;
    StepTotal steps;
    if (!runRampSlots(voices[lane], frames, inputs + lane, trackRows + lane, finishedAt, &steps)) return false;
    finishedFirst = std::min(finishedFirst, finishedAt);
    stepQuarters[lane] = int32_t(steps.quarters);
    negativeSteps |= steps.negative;
    oneCell &= std::max(stepBefore, steps.largest) < 0x10000;
  }

  // Most frames no lane's cursor can reach its end or the turn of an
  // alternate loop, nor leave the memory. Each lane can take so many cells
  // before it meets one of those; counting the cells it can take at most
  // (the whole-cell part of its fraction plus every frame's step, one more
  // per frame for the spread remainder), the frames up to the first in
  // which some lane could meet one fetch their cells straight, without the
  // cursor's and the bounds' checks.
  int directFrames = frames;
  {
    alignas(32) int32_t safeCells[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      int64_t safe = INT_MAX;  // lanes along for the ride take no cells
      if (laneBits >> lane & 1) {
        const int64_t at = lanePosition[lane];
        auto before = [&](int64_t cell) {  // cells taken before reaching `cell`
          const int64_t distance = laneDirection[lane] > 0 ? cell - at : at - cell;
          if (distance >= 0) safe = std::min(safe, distance);
        };
        before(laneEndPosition[lane]);
        if (laneAlternate[lane] && laneDirection[lane] < 0) before(laneLoopStart[lane]);
        // The memory: cells from 0 up to where a dword still fits.
        before(laneDirection[lane] > 0 ? int64_t(limit) - 4 - int64_t(laneBase[lane]) + 1 : -1);
        if (at < 0 || int64_t(laneBase[lane]) + at > int64_t(limit) - 4) safe = 0;
      }
      safeCells[lane] = int32_t(safe);
    }
    const __m256i safe = loadLanes(safeCells);
    // The whole block at once first: frame i takes the step the slot of
    // frame i - 1 left, so the first frame takes the step as it stood and
    // the last slot's step is not taken.
    const __m256i lastStep =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(track + size_t(frames - 1) * kTrackStride + kLanes));
    const __m256i wholeBlock =
        _mm256_add_epi32(_mm256_add_epi32(fraction, constant(frames)),
                         _mm256_sub_epi32(_mm256_add_epi32(_mm256_srai_epi32(step, 2), loadLanes(stepQuarters)),
                                          _mm256_srai_epi32(lastStep, 2)));
    const __m256i wholeOver =
        _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_srai_epi32(wholeBlock, 14), safe), _mm256_srai_epi32(step, 31));
    const bool scan = negativeSteps || !_mm256_testz_si256(wholeOver, mask);
    __m256i bound = fraction;
    __m256i signs = _mm256_setzero_si256();
    __m256i used = step;
    for (int i = 0; i < frames && scan; ++i) {
      // Frames [0, i] take at most bound >> 14 cells; a negative step ends
      // the count.
      signs = _mm256_or_si256(signs, _mm256_srai_epi32(used, 31));
      bound = _mm256_add_epi32(bound, _mm256_add_epi32(_mm256_srai_epi32(used, 2), constant(1)));
      const __m256i over = _mm256_cmpgt_epi32(_mm256_srai_epi32(bound, 14), safe);
      if (!_mm256_testz_si256(_mm256_or_si256(over, signs), mask)) {
        directFrames = i;
        break;
      }
      used = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(track + size_t(i) * kTrackStride + kLanes));
    }
  }

  // Where the taps come from permutes, every frame's phase and the taps
  // its fraction picks for the next one are worked out ahead of the cells
  // (they depend only on the steps); elsewhere each frame gathers its own.
  constexpr bool tapsAhead = kTapsAhead;
  int32_t* phases = m_phaseTrack.data();
  constexpr size_t kPhaseStride = size_t(kPhaseTrackRows) * kLanes;
  if constexpr (tapsAhead) {
    // The fraction after a frame is the running sum of every frame's
    // advance (whole quarter step and spread remainder) modulo 4000h: kept
    // as a plain sum, each frame waits on one add instead of the whole
    // phase step before it.
    const __m256i reversedFrame[4] = {constant(0), constant(2), constant(1), constant(3)};
    __m256i stepNow = step, advanced = fraction;
    int32_t* row = phases;
    for (int i = 0; i < frames; ++i, row += kPhaseStride) {
      const __m256i carry = _mm256_cmpgt_epi32(_mm256_and_si256(stepNow, constant(3)),
                                               reversedFrame[(frameCounter + uint32_t(i)) & 3]);
      const __m256i advance = _mm256_sub_epi32(_mm256_srai_epi32(stepNow, 2), carry);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row),
                          _mm256_add_epi32(_mm256_and_si256(advanced, constant(0x3FFF)), advance));
      advanced = _mm256_add_epi32(advanced, advance);
      stepNow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(track + size_t(i) * kTrackStride + kLanes));
    }
    lookUpTapsAvx512(phases, kPhaseStride, frames);
  }
  const int* packedTaps = reinterpret_cast<const int*>(kPackedTaps.data());

  const __m256i minusOne = constant(-1);
  // In a local: through the reference every store to `inputs` would
  // reload it.
  int event = frames;
  for (int i = 0; i < frames; ++i, inputs += kFrameStride, track += kTrackStride, phases += kPhaseStride) {
    const __m256i endBefore = endReached;
    const bool direct = i < directFrames;

    // Gain glide toward the amplitude target.
    const __m256i target = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(track)), 4);
    const __m256i glide = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(target, gain), 1), constant(7));
    gain = _mm256_add_epi32(gain, _mm256_srai_epi32(glide, 4));

    // Wave output from the accumulator and the next three deltas.
    __m256i sum = _mm256_slli_epi32(accumulator, 2);
    for (int k = 0; k < 3; ++k) {
      const __m256i product = _mm256_and_si256(_mm256_mullo_epi32(tap[k], delta[k]), constant(~3));
      sum = _mm256_add_epi32(sum, _mm256_srav_epi32(product, _mm256_sub_epi32(constant(10), shift[k])));
    }
    wave = _mm256_srav_epi32(_mm256_slli_epi32(sum, 12), outputShift);

    const __m256i p = tapsAhead ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phases))
                                : advancePhase(fraction, step, frameCounter + uint32_t(i));

    // Cells: every lane with cells left takes one per round. Where no lane
    // can take two in a frame, straight frames take at most one round and
    // need no count. (A gather under an empty mask costs as much as a full
    // one, so frames where no lane takes skip it.)
    if (direct && oneCell) {
      const __m256i take = _mm256_and_si256(_mm256_cmpgt_epi32(p, constant(0x3FFF)), mask);
      if (!_mm256_testz_si256(take, take)) {
        takeCellsDirect(reader, take, waveBase, direction, position, cachedWord, exponents, accumulator, delta, shift);
      }
    }
    __m256i remaining = _mm256_srai_epi32(p, 14);
    for (; !(direct && oneCell);) {
      const __m256i take = _mm256_and_si256(_mm256_cmpgt_epi32(remaining, _mm256_setzero_si256()), mask);
      if (_mm256_testz_si256(take, take)) break;
      remaining = _mm256_add_epi32(remaining, take);
      if (direct) {
        takeCellsDirect(reader, take, waveBase, direction, position, cachedWord, exponents, accumulator, delta, shift);
        continue;
      }
      consumeOldestCell(take, accumulator, delta, shift);
      __m256i fetchedDelta, fetchedShift;
      reader.readCell(waveBase, position, cachedWord, exponents, fetchedDelta, fetchedShift);
      pushCell(take, fetchedDelta, fetchedShift, delta, shift);

      // The cursor: the loop jump, the turns of the alternate loop (each
      // turn cell read twice) and the end flag.
      const __m256i atEnd = _mm256_and_si256(_mm256_cmpeq_epi32(position, endPosition), take);
      endReached = _mm256_or_si256(endReached, atEnd);
      const __m256i jump = _mm256_andnot_si256(alternate, atEnd);
      const __m256i turnDown = _mm256_and_si256(_mm256_and_si256(atEnd, alternate), _mm256_cmpeq_epi32(direction, constant(1)));
      const __m256i onward = _mm256_andnot_si256(_mm256_or_si256(jump, turnDown), take);
      const __m256i turnUp =
          _mm256_and_si256(_mm256_and_si256(onward, alternate),
                           _mm256_and_si256(_mm256_cmpeq_epi32(direction, minusOne), _mm256_cmpeq_epi32(position, loopStart)));
      const __m256i move = _mm256_andnot_si256(turnUp, onward);
      position = select(jump, loopStart, select(move, _mm256_add_epi32(position, direction), position));
      direction = select(turnDown, minusOne, select(turnUp, constant(1), direction));
    }
    // The taps of the new fraction.
    fraction = _mm256_and_si256(p, constant(0x3FFF));
    const __m256i taps =
        tapsAhead ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phases + kLanes))
                  : _mm256_i32gather_epi32(packedTaps, _mm256_and_si256(_mm256_srai_epi32(p, 7), constant(0x7F)), 4);
    step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(track + kLanes));
    tap[0] = _mm256_add_epi32(_mm256_and_si256(taps, constant(0x3FF)), constant(kTapWordBase));
    tap[1] = _mm256_and_si256(_mm256_srli_epi32(taps, 10), constant(0xFFF));
    tap[2] = _mm256_srli_epi32(taps, 22);

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(inputs), wave);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(inputs + 3 * kLanes), gain);
    // Straight frames meet no end.
    if (!direct && event == frames) {
      const __m256i ended = _mm256_and_si256(_mm256_andnot_si256(endBefore, endReached), mask);
      if (!_mm256_testz_si256(ended, ended)) event = i;
    }
  }
  firstEvent = std::min(event, finishedFirst);

  storeLanes(bundle, kDeltaAccumulator, mask, accumulator);
  for (int k = 0; k < 3; ++k) {
    storeLanes(bundle, kTapCoefficient + k, mask, tap[k]);
    storeLanes(bundle, kCellDelta + k, mask, delta[k]);
    storeLanes(bundle, kCellShift + k, mask, shift[k]);
  }
  storeLanes(bundle, kPhaseFraction, mask, fraction);
  storeLanes(bundle, kAmplifierGain, mask, gain);
  storeLanes(bundle, kWaveOutput, mask, wave);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanePosition), position);
  _mm256_store_si256(reinterpret_cast<__m256i*>(laneDirection), direction);
  _mm256_store_si256(reinterpret_cast<__m256i*>(laneEnd), endReached);
  for (int bits = laneBits; bits != 0; bits &= bits - 1) {
    VoiceState& state = voices[__builtin_ctz(bits)];
    const int lane = __builtin_ctz(bits);
    state.position = uint32_t(lanePosition[lane]);
    state.direction = laneDirection[lane];
    state.endReached = laneEnd[lane] ? 1 : 0;
  }
  return true;
}

// The same pass twice: processors with AVX-512 run it with their 32 vector
// registers (the AVX2 form spills its window and constants to the stack
// every frame) and their tap permutes.
__attribute__((target("avx2"))) bool VoiceBank::runBatchBundleAvx2(int bundleIndex, int frames, int32_t* inputs,
                                                                   int& firstEvent) {
  return batchBundlePass<false>(bundleIndex, frames, inputs, firstEvent);
}

__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) bool VoiceBank::runBatchBundleAvx512(int bundleIndex,
                                                                                              int frames,
                                                                                              int32_t* inputs,
                                                                                              int& firstEvent) {
  return batchBundlePass<true>(bundleIndex, frames, inputs, firstEvent);
}

}  // namespace gs88

#endif
