// The interface every insertion type's DSP program implements: one engine
// frame of processing over the coefficient block, its own state words and
// the shared delay memory, and the three rest operations that let a silent
// program cost almost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "synth/sc88pro/insertion/insertion_coefficients.h"
#include "synth/sc88pro/insertion/insertion_delay_memory.h"
#include "synth/sc88pro/stereo_word.h"

namespace gs88 {

class InsertionProgram {
 public:
  virtual ~InsertionProgram() = default;

  // Input samples have their six lowest bits clear; the output holds
  // saturated samples. Never changes the memory's frame counter.
  virtual StereoWord processFrame(const InsertionCoefficients& coefficients, InsertionDelayMemory& memory,
                                  StereoWord input) = 0;
  // True when the input is silent and every signal-path word (and, for a
  // program that delays, the memory) is zero.
  virtual bool atRest(const InsertionDelayMemory& memory, StereoWord input) const = 0;
  // What processFrame gives for silence while at rest: only the free-running
  // state moves and the delay memory is not touched.
  virtual StereoWord processFrameAtRest(const InsertionCoefficients& coefficients, InsertionDelayMemory& memory) = 0;
  // Zeroes the words atRest tests; free-running state keeps going.
  virtual void clearRestingState() = 0;
  // Every state word, for the tests that compare two runs word for word.
  virtual std::span<const int32_t> stateWords() const = 0;
};

// Where the engine keeps its one program: created at construction, so a type
// change builds the new program in place instead of allocating on the synth
// thread. Large enough for any type's state words; each type's factory
// checks its size while compiling.
class InsertionProgramStorage {
 public:
  static constexpr size_t kBytes = 16384;

  template <class Program>
  Program* emplace() {
    static_assert(sizeof(Program) <= kBytes, "the program's state does not fit the storage");
    static_assert(alignof(Program) <= alignof(std::max_align_t));
    return new (m_bytes) Program();
  }

 private:
  alignas(std::max_align_t) std::byte m_bytes[kBytes];
};

// Owns a program built in a storage: ends its life, frees nothing.
struct InsertionProgramEnd {
  void operator()(InsertionProgram* program) const { program->~InsertionProgram(); }
};
using InsertionProgramPointer = std::unique_ptr<InsertionProgram, InsertionProgramEnd>;

// A type's factory: a new program, every state word 0, in `storage` (which
// must hold no live program).
template <class Program>
InsertionProgramPointer createIn(InsertionProgramStorage& storage) {
  return InsertionProgramPointer(storage.emplace<Program>());
}

}  // namespace gs88
